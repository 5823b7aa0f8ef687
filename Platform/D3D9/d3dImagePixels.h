// Pixels of the helper library's image work: one level of an image in a device format converted to
// and from 8-bit B, G, R, A pixels (the byte order of A8R8G8B8 in memory), DXT through libsquish,
// and the box filter that makes smaller levels. The image loaders, savers and the mip filter all
// go through here, so a format is taught once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dTypes.h"

namespace D3D9 {

// A8R8G8B8, X8R8G8B8, R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4, L8, A8 and DXT1 to DXT5.
bool CanDecodePixels(Format format);
// A8R8G8B8, X8R8G8B8, R5G6B5, A4R4G4B4, DXT1, DXT3, DXT5.
bool CanEncodePixels(Format format);

// src holds rows of pitch bytes (rows of 4 x 4 blocks for DXT); bgra gets width x height pixels.
// False for a format it cannot read.
bool DecodePixels(Format format, uint32_t width, uint32_t height, const uint8_t* src, size_t pitch, uint8_t* bgra);
// The reverse: width x height pixels into rows of pitch bytes of the format. DXT picks each block's
// colours with libsquish's cluster fit (the colour error weighted by alpha for DXT3 and DXT5).
bool EncodePixels(Format format, uint32_t width, uint32_t height, const uint8_t* bgra, uint8_t* dst, size_t pitch);

// One DXT5 block of 16 B, G, R, A pixels (four rows of four), and back. The colour error is weighted
// by alpha; the fit trades speed for quality.
enum class DxtFit { Range, Cluster, IterativeCluster };
void CompressDXT5Block(const uint8_t* bgra, uint8_t* block, DxtFit fit);
void DecompressDXT5Block(const uint8_t* block, uint8_t* bgra);

// Box filter: each destination pixel is the rounded mean of the source pixels its area covers (a
// plain 2 x 2 mean when halving). Sizes of 0 do nothing.
void BoxResample(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint8_t* dst, uint32_t dstWidth,
                 uint32_t dstHeight);

// A whole image in memory: one surface per face and level, face by face, each level's rows of
// RowPitch(format, width) bytes (rows of blocks for DXT) without padding.
struct ImageData {
    Format format = Format::Unknown;
    uint32_t width = 0, height = 0, levels = 0;
    bool cube = false;
    std::vector<std::vector<uint8_t>> surfaces;  // [face * levels + level]

    uint32_t Faces() const { return cube ? 6 : 1; }
    std::vector<uint8_t>& Surface(uint32_t face, uint32_t level) { return surfaces[face * levels + level]; }
    const std::vector<uint8_t>& Surface(uint32_t face, uint32_t level) const { return surfaces[face * levels + level]; }
};

// Images larger than this are refused before a byte is decoded: 16384 pixels a side, 256 MB of
// B, G, R, A pixels for all levels and faces.
constexpr uint32_t kMaxImageEdge = 16384;
constexpr uint64_t kMaxImageBytes = uint64_t(256) << 20;

}  // namespace D3D9
