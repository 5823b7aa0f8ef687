// DDS files, read and written whole: 2D textures and cube maps with their mip chains, in DXT1 to
// DXT5, A8R8G8B8, X8R8G8B8, R5G6B5 and A4R4G4B4; 24-bit files are read as X8R8G8B8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dImagePixels.h"
#include "Platform/D3D9/d3dResult.h"

namespace D3D9 {

constexpr size_t kDDSHeaderBytes = 128;  // "DDS " and the 124-byte header

// The header alone: format, size, level count and cube flag (no surfaces). InvalidData for a
// header this reader does not take.
Result ReadDDSHeader(const void* data, size_t size, ImageData& out);
// The whole file. Level sizes follow from the size and format (the header's pitch is not trusted),
// the data must hold every level of every face, a chain has at most log2(edge) + 1 levels and a cube
// all six faces; anything else, or an image above the size limits, is InvalidData.
Result ReadDDS(const void* data, size_t size, ImageData& out);
void WriteDDS(const ImageData& image, std::vector<uint8_t>& out);

}  // namespace D3D9
