// Normal maps (".norm.tga") compressed for the shaders: an uncompressed TGA read raw (a run-length
// packed one, as the image saver writes them, unpacked first), its X in the alpha part and its Y in
// the green bits of DXT5 blocks, with a mip chain of renormalised 2 x 2 averages down to the first
// level narrower or lower than 8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"

namespace ZQ {

// The pixels of an uncompressed true-colour TGA, as stored.
struct NormalMapImage {
    uint32_t width = 0, height = 0;
    uint32_t bytesPerPixel = 0;  // 3 or 4; a pixel's bytes are blue, green, red (and alpha)
    bool flip = false;           // rows stored bottom-up
    const uint8_t* pixels = nullptr;
};

// Takes only image type 2 without colour map, 24 or 32 bits per pixel, a size above 0 and all
// width x height x bytesPerPixel pixel bytes behind the header and the identifier.
bool ParseNormalMapTGA(const uint8_t* data, size_t size, NormalMapImage& out);
// Takes only image type 10 (run-length true colour) without colour map, 24 or 32 bits per pixel,
// whose packets hold every pixel: unpacked into `storage` as 32-bit pixels, top row first.
bool UnpackNormalMapTGA(const uint8_t* data, size_t size, std::vector<uint8_t>& storage, NormalMapImage& out);

// One level as DXT5 blocks: rows of ceil(width / 4) 16-byte blocks, pitch bytes apart. A block
// reaching past the right or the bottom edge repeats the edge pixels.
void EncodeNormalMapLevel(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel, bool flip,
                          uint8_t* blocks, size_t pitch);
// Halves the image in place: every 2 x 2 square (repeating the edge for an odd size) becomes its
// renormalised average. The pixels keep their row order and size.
void ReduceNormalMap(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint32_t newWidth,
                     uint32_t newHeight);

// A managed DXT5 texture of the image's size with a full chain, filled level by level until a level
// narrower or lower than 8 (the levels below stay as created). The pixels are reduced in place.
// InvalidCall without a device; the device's error when it cannot make the texture.
D3D9::Result CompressNormalMap(D3D9::IDevice* device, const NormalMapImage& image, uint8_t* pixels,
                               D3D9::ITexture*& out);

}  // namespace ZQ
