// Fuzzes the interface layer's image reader (UILReadImageInfo's measuring of a file in memory):
// any bytes, a DDS signature or none; an image it measures is decoded at that size when small.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZQ/UI/zqUILImageCache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    int32_t width = 0, height = 0;
    if (!ZQ::UILImageSizeFromBytes(data, size, width, height)) return 0;
    if (width <= 0 || height <= 0) __builtin_trap();  // a measured image has a size
    if (int64_t(width) * height <= 4096) {
        std::vector<uint32_t> pixels;
        const std::vector<uint8_t> file(data, data + size);
        (void)ZQ::UILDecodeImage(file, width, height, pixels);  // may refuse what it cannot decode
    }
    return 0;
}
