// Fuzzes the nine-slice marker reader: the size check against the image limits, the decode to
// 32-bit pixels and the scan of the top row and left column for the centre rectangle.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZQ/UI/zqUILCommon.h"
#include "ZQ/UI/zqUILImageCache.h"
#include "fuzz/fuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    FuzzInput::OnEngineThread([&] {
        int32_t width = 0, height = 0;
        if (!ZQ::UILImageSizeFromBytes(data, size, width, height)) return;
        const std::vector<uint8_t> file(data, data + size);
        std::vector<uint32_t> pixels;
        if (ZQ::UILDecodeImage(file, width, height, pixels)) (void)ZQ::UILCenterRectangleOfPixels(pixels.data(), width, height);
    });
    return 0;
}
