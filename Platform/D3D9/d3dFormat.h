// Facts about pixel formats: bytes per pixel or per 4 x 4 block, depth and stencil bits, names for
// the logs, and the sizes of images and mip levels, computed in 64 bits so that a huge request is
// refused before anything is allocated.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dTypes.h"

namespace D3D9 {

struct FormatInfo {
    uint32_t bytes = 0;       // per pixel, or per 4 x 4 block when compressed; 0: no memory (NULL, RESZ)
    bool compressed = false;  // stored as 4 x 4 blocks
    bool depth = false;
    uint8_t stencilBits = 0;
    bool known = false;
};

FormatInfo DescribeFormat(Format f);
// "A8R8G8B8", "DXT5", "INTZ", ...; "UNKNOWN" for a format the layer does not know.
const char* FormatName(Format f);

// Bytes of one row of pixels, or of one row of 4 x 4 blocks.
uint64_t RowPitch(Format f, uint32_t width);
// Rows of the image as stored: its height, or its rows of blocks.
uint32_t StoredRows(Format f, uint32_t height);
uint64_t ImageBytes(Format f, uint32_t width, uint32_t height);

// The edge of a mip level (never below 1) and the length of a full chain down to 1 x 1.
constexpr uint32_t LevelEdge(uint32_t edge, uint32_t level) {
    return level >= 32 || (edge >> level) == 0 ? 1 : edge >> level;
}
uint32_t FullChainLength(uint32_t width, uint32_t height);

}  // namespace D3D9
