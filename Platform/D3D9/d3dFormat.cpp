// Format table and image sizes.
#include "Platform/D3D9/d3dFormat.h"

namespace D3D9 {

namespace {
// Answers questions about pixel formats from one constant table: size, kind, stencil bits and log
// name. The size helpers go through DescribeFormat, so block formats are counted in rows of 4 x 4
// blocks and the rest in pixels, and ImageBytes is the product of the two. A format without a row
// yields a default FormatInfo, whose zero bytes make its images measure zero, so callers test the
// known flag. Vertex element sizes and mip chain lengths are computed here too, without the table.
struct FormatRow {
    Format format;
    const char* name;
    FormatInfo info;
};
constexpr FormatInfo Colour(uint32_t bytes) { return {bytes, false, false, 0, true}; }
constexpr FormatInfo Block(uint32_t bytes) { return {bytes, true, false, 0, true}; }
constexpr FormatInfo Depth(uint32_t bytes, uint8_t stencil) { return {bytes, false, true, stencil, true}; }

// RESZ and NULL have rows with zero bytes: they are known formats that take no memory, unlike a
// format that has no row.
constexpr FormatRow kFormats[] = {
    {Format::R8G8B8, "R8G8B8", Colour(3)},
    {Format::A8R8G8B8, "A8R8G8B8", Colour(4)},
    {Format::X8R8G8B8, "X8R8G8B8", Colour(4)},
    {Format::R5G6B5, "R5G6B5", Colour(2)},
    {Format::X1R5G5B5, "X1R5G5B5", Colour(2)},
    {Format::A1R5G5B5, "A1R5G5B5", Colour(2)},
    {Format::A4R4G4B4, "A4R4G4B4", Colour(2)},
    {Format::A8, "A8", Colour(1)},
    {Format::A2B10G10R10, "A2B10G10R10", Colour(4)},
    {Format::A8B8G8R8, "A8B8G8R8", Colour(4)},
    {Format::X8B8G8R8, "X8B8G8R8", Colour(4)},
    {Format::G16R16, "G16R16", Colour(4)},
    {Format::A16B16G16R16, "A16B16G16R16", Colour(8)},
    {Format::L8, "L8", Colour(1)},
    {Format::A8L8, "A8L8", Colour(2)},
    {Format::V8U8, "V8U8", Colour(2)},
    {Format::L16, "L16", Colour(2)},
    {Format::R16F, "R16F", Colour(2)},
    {Format::G16R16F, "G16R16F", Colour(4)},
    {Format::A16B16G16R16F, "A16B16G16R16F", Colour(8)},
    {Format::R32F, "R32F", Colour(4)},
    {Format::G32R32F, "G32R32F", Colour(8)},
    {Format::A32B32G32R32F, "A32B32G32R32F", Colour(16)},
    {Format::DXT1, "DXT1", Block(8)},
    {Format::DXT2, "DXT2", Block(16)},
    {Format::DXT3, "DXT3", Block(16)},
    {Format::DXT4, "DXT4", Block(16)},
    {Format::DXT5, "DXT5", Block(16)},
    {Format::D16, "D16", Depth(2, 0)},
    {Format::D24S8, "D24S8", Depth(4, 8)},
    {Format::D24X8, "D24X8", Depth(4, 0)},
    {Format::D24FS8, "D24FS8", Depth(4, 8)},
    {Format::D32, "D32", Depth(4, 0)},
    {Format::D32FLockable, "D32F_LOCKABLE", Depth(4, 0)},
    {Format::INTZ, "INTZ", Depth(4, 8)},
    {Format::RAWZ, "RAWZ", Depth(4, 8)},
    {Format::DF24, "DF24", Depth(4, 0)},
    {Format::DF16, "DF16", Depth(2, 0)},
    {Format::RESZ, "RESZ", {0, false, false, 0, true}},
    {Format::Null, "NULL", {0, false, false, 0, true}},
    {Format::Index16, "INDEX16", Colour(2)},
    {Format::Index32, "INDEX32", Colour(4)},
    {Format::VertexData, "VERTEXDATA", Colour(1)},
};

const FormatRow* Find(Format f) {
    for (const FormatRow& row : kFormats) {
        if (row.format == f) return &row;
    }
    return nullptr;
}
}  // namespace

FormatInfo DescribeFormat(Format f) {
    const FormatRow* row = Find(f);
    return row ? row->info : FormatInfo{};
}

const char* FormatName(Format f) {
    const FormatRow* row = Find(f);
    return row ? row->name : "UNKNOWN";
}

// Widths round up to whole blocks: a DXT1 row 10 pixels wide is (10 + 3) / 4 = 3 blocks of 8
// bytes, so 24. Widening before the sum and the product keeps both from wrapping at 32 bits.
uint64_t RowPitch(Format f, uint32_t width) {
    const FormatInfo info = DescribeFormat(f);
    if (info.compressed) return (uint64_t(width) + 3) / 4 * info.bytes;
    return uint64_t(width) * info.bytes;
}

// A compressed image 10 pixels high is stored as 3 rows, and one of height 1 or 2 still takes a
// full row of blocks.
uint32_t StoredRows(Format f, uint32_t height) {
    return DescribeFormat(f).compressed ? uint32_t((uint64_t(height) + 3) / 4) : height;
}

uint64_t ImageBytes(Format f, uint32_t width, uint32_t height) { return RowPitch(f, width) * StoredRows(f, height); }

// Halves the longer edge until it is 1 and counts the steps: 256 x 64 goes 256, 128, ... 1, which
// makes 9 levels. An edge of 0 also answers 1.
uint32_t FullChainLength(uint32_t width, uint32_t height) {
    uint32_t edge = width > height ? width : height, levels = 1;
    while (edge > 1) {
        edge >>= 1;
        ++levels;
    }
    return levels;
}

}  // namespace D3D9

namespace D3D9 {

// Bytes one vertex element takes. Zero, for Unused or a value outside the enum, is how
// CreateVertexDeclaration recognises an element of no type.
uint32_t DeclTypeSize(DeclType type) {
    switch (type) {
    case DeclType::Float1:
    case DeclType::Color:
    case DeclType::UByte4:
    case DeclType::Short2:
    case DeclType::UByte4N:
    case DeclType::Short2N:
    case DeclType::UShort2N:
    case DeclType::Float16x2: return 4;
    case DeclType::Float2:
    case DeclType::Short4:
    case DeclType::Short4N:
    case DeclType::UShort4N:
    case DeclType::Float16x4: return 8;
    case DeclType::Float3: return 12;
    case DeclType::Float4: return 16;
    case DeclType::Unused: return 0;
    }
    return 0;
}

}  // namespace D3D9
