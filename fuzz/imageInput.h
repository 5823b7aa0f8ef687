// The image fuzz targets share this: the input behind a file format's signature goes through the
// image information, the decoder and, when it decodes, the mip chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Platform/D3D9/d3dImage.h"
#include "fuzz/fuzzInput.h"

namespace FuzzInput {

inline int Image(const char* signature, const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const size_t n = std::strlen(signature);
    std::vector<uint8_t> file(n + size);
    std::memcpy(file.data(), signature, n);
    if (size) std::memcpy(file.data() + n, data, size);
    // Decoded where the texture loaders decode: on a reader thread of the engine's stack size.
    OnEngineThread([&] {
        D3D9::ImageInfo info;
        (void)D3D9::GetImageInfoFromMemory(file.data(), uint32_t(file.size()), info);  // the decode below checks it again
        D3D9::ImageData img, chain;
        if (D3D9::Succeeded(D3D9::LoadImageFromMemory(file.data(), uint32_t(file.size()), img)) && img.width * img.height <= 4096)
            (void)D3D9::ConvertImage(img, D3D9::Format::A8R8G8B8, img.width, img.height, 0, chain);  // may refuse a format
    });
    return 0;
}

}  // namespace FuzzInput
