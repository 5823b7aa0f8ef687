// Fuzzes the normal-map reader (".norm.tga" read raw, or unpacked when run-length packed): a TGA it takes is compressed level after
// level as the texture table does, without a device.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZQ/Texture/txNormalMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    std::vector<uint8_t> file(data, data + size);
    ZQ::NormalMapImage image;
    std::vector<uint8_t> unpacked;
    if (!ZQ::ParseNormalMapTGA(file.data(), file.size(), image) &&
        !ZQ::UnpackNormalMapTGA(file.data(), file.size(), unpacked, image))
        return 0;
    uint8_t* pixels = unpacked.empty() ? file.data() + (image.pixels - file.data()) : unpacked.data();
    uint32_t w = image.width, h = image.height;
    for (uint32_t level = 0;; ++level) {
        const size_t pitch = size_t((w + 3) / 4) * 16;
        std::vector<uint8_t> blocks(pitch * ((h + 3) / 4));
        ZQ::EncodeNormalMapLevel(pixels, w, h, image.bytesPerPixel, image.flip, blocks.data(), pitch);
        if (w < 8 || h < 8) break;
        const uint32_t nw = std::max(1u, image.width >> (level + 1)), nh = std::max(1u, image.height >> (level + 1));
        ZQ::ReduceNormalMap(pixels, w, h, image.bytesPerPixel, nw, nh);
        w = nw;
        h = nh;
    }
    return 0;
}
