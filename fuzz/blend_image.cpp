// Fuzzes blend-image loading: the input as a TGA and as an rledxt5 file. Every rledxt5 file the
// validator takes decodes row by row inside the input; every TGA taken has sides of multiples of 4
// and all its pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZQ/Texture/txBlend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const std::vector<uint8_t> file(data, data + size);  // exact size: a read past it is caught
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;
    if (ZQ::DecodeBlendTGA(file.data(), file.size(), width, height, bgra) &&
        (width % 4 || height % 4 || bgra.size() != size_t(width) * size_t(height) * 4))
        __builtin_trap();
    if (ZQ::ValidateRleDxt5(file.data(), file.size(), width, height)) {
        const uint32_t blocksPerRow = uint32_t(width) / 4;
        std::vector<uint8_t> blocks(blocksPerRow * 16), empty(blocksPerRow);
        size_t pos = ZQ::kRleDxt5HeaderSize;
        for (int32_t row = 0; row < height / 4; ++row) {
            pos = ZQ::DecodeRleDxt5Row(file.data(), pos, blocksPerRow, blocks.data(), empty.data());
            if (pos > size) __builtin_trap();
        }
    }
    return 0;
}
