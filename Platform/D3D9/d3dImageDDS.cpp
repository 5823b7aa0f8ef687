// DDS reading and writing.
#include "Platform/D3D9/d3dImageDDS.h"

#include <cstring>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/Sys/sysBytes.h"

namespace D3D9 {

namespace {

// Header fields by byte offset from the start of the file.
constexpr size_t kFlags = 8, kHeight = 12, kWidth = 16, kPitch = 20, kMipCount = 28, kPixelFlags = 80, kFourCC = 84,
                 kBitCount = 88, kRedMask = 92, kGreenMask = 96, kBlueMask = 100, kAlphaMask = 104, kCaps = 108,
                 kCaps2 = 112;
// Bits of the flags field. WriteDDS sets them to say which fields hold values; when reading, only
// the mip-count bit is looked at.
constexpr uint32_t kHeaderCaps = 0x1, kHeaderHeight = 0x2, kHeaderWidth = 0x4, kHeaderPitch = 0x8,
                   kHeaderPixelFormat = 0x1000, kHeaderMipCount = 0x20000, kHeaderLinearSize = 0x80000;
constexpr uint32_t kPixelAlpha = 0x1, kPixelFourCC = 0x4, kPixelRGB = 0x40;
constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipMap = 0x400000;
// 0xFC00 is six bits, one for each cube face.
constexpr uint32_t kCaps2Cube = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

struct MaskedFormat {
    Format format;
    uint32_t bits, r, g, b, a;
};
// One table for both directions: PixelFormat looks a format up by its masks and WriteDDS writes
// the masks out. A match needs the bit count and all four masks to be equal.
const MaskedFormat kMasked[] = {
    {Format::A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {Format::X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {Format::R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {Format::R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0},
    {Format::A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000},
};

// Has no bounds check of its own; ReadDDSHeader makes sure of the full header size before the
// first call.
uint32_t Field(const uint8_t* p, size_t offset) { return Sys::LoadLE32(p + offset); }

Format PixelFormat(const uint8_t* h) {
    const uint32_t flags = Field(h, kPixelFlags);
    if (flags & kPixelFourCC) {
        // The DXT enumerators have their four-character codes as values, so the field is cast
        // directly and WriteDDS can store the format back the same way. Any other code becomes
        // Unknown.
        const Format f = Format(Field(h, kFourCC));
        for (Format dxt : {Format::DXT1, Format::DXT2, Format::DXT3, Format::DXT4, Format::DXT5})
            if (f == dxt) return f;
        return Format::Unknown;
    }
    if (!(flags & kPixelRGB)) return Format::Unknown;
    // The alpha mask counts only when its flag is set: 32-bit pixels with mask 0xFF000000 but no
    // flag are read as X8R8G8B8.
    const uint32_t alpha = flags & kPixelAlpha ? Field(h, kAlphaMask) : 0;
    for (const MaskedFormat& m : kMasked)
        if (Field(h, kBitCount) == m.bits && Field(h, kRedMask) == m.r && Field(h, kGreenMask) == m.g &&
            Field(h, kBlueMask) == m.b && alpha == m.a)
            return m.format;
    return Format::Unknown;
}

}  // namespace

Result ReadDDSHeader(const void* data, size_t size, ImageData& out) {
    const uint8_t* h = static_cast<const uint8_t*>(data);
    // The size test must come first, as the others read the header. 124 is the header's own size
    // field, which does not count the 4 signature bytes.
    if (!h || size < kDDSHeaderBytes || std::memcmp(h, "DDS ", 4) != 0 || Field(h, 4) != 124) return Result::InvalidData;
    ImageData img;
    img.width = Field(h, kWidth);
    img.height = Field(h, kHeight);
    img.format = PixelFormat(h);
    const uint32_t caps2 = Field(h, kCaps2);
    img.cube = (caps2 & kCaps2Cube) != 0;
    // Without the flag the count field is ignored, and a count of 0 also means one level.
    img.levels = Field(h, kFlags) & kHeaderMipCount ? Field(h, kMipCount) : 1;
    if (img.levels == 0) img.levels = 1;
    // A cube must be square and have all six faces, since ReadDDS expects data for each. The level
    // count is bounded here, so the loop below cannot run for billions of passes.
    if (img.format == Format::Unknown || img.width == 0 || img.height == 0 || img.width > kMaxImageEdge ||
        img.height > kMaxImageEdge || (caps2 & kCaps2Volume) || (img.cube && (caps2 & kCaps2AllFaces) != kCaps2AllFaces) ||
        (img.cube && img.width != img.height) || img.levels > FullChainLength(img.width, img.height))
        return Result::InvalidData;
    // What the decoded pixels would take, checked before anything is allocated.
    uint64_t decoded = 0;
    // Counted at 4 bytes a pixel over the chain: 256 x 256 with 9 levels comes to 349524 bytes,
    // and a cube takes six times that.
    for (uint32_t l = 0; l < img.levels; ++l) decoded += uint64_t(LevelEdge(img.width, l)) * LevelEdge(img.height, l) * 4;
    if (decoded * img.Faces() > kMaxImageBytes) return Result::InvalidData;
    out = std::move(img);
    return Result::Ok;
}

Result ReadDDS(const void* data, size_t size, ImageData& out) {
    ImageData img;
    if (Failed(ReadDDSHeader(data, size, img))) return Result::InvalidData;
    uint64_t need = 0;
    for (uint32_t l = 0; l < img.levels; ++l)
        need += ImageBytes(img.format, LevelEdge(img.width, l), LevelEdge(img.height, l));
    // The subtraction cannot wrap, because ReadDDSHeader has refused files shorter than the
    // header. Once this passes, the copies below stay inside the file.
    if (need * img.Faces() > size - kDDSHeaderBytes) return Result::InvalidData;
    // 24-bit pixels are widened to X8R8G8B8 as they are read.
    const bool widen = img.format == Format::R8G8B8;
    // Keeps the file's own format for stepping through its bytes after img.format has been changed
    // to the widened one.
    const Format stored = img.format;
    if (widen) img.format = Format::X8R8G8B8;
    const uint8_t* p = static_cast<const uint8_t*>(data) + kDDSHeaderBytes;
    img.surfaces.resize(size_t(img.Faces()) * img.levels);
    for (uint32_t face = 0; face < img.Faces(); ++face)
        for (uint32_t l = 0; l < img.levels; ++l) {
            const uint32_t w = LevelEdge(img.width, l), hgt = LevelEdge(img.height, l);
            const size_t bytes = size_t(ImageBytes(stored, w, hgt));
            std::vector<uint8_t>& s = img.Surface(face, l);
            if (widen) {
                // Rows in the file are packed at 3 bytes a pixel: a row of 5 pixels goes from 15
                // bytes to 20.
                s.resize(size_t(w) * hgt * 4);
                (void)DecodePixels(stored, w, hgt, p, size_t(w) * 3, s.data());  // R8G8B8 always decodes
            } else {
                s.assign(p, p + bytes);
            }
            // Advances by the stored size, not the widened one. Faces follow each other, each with
            // its whole mip chain, without gaps.
            p += bytes;
        }
    out = std::move(img);
    return Result::Ok;
}

void WriteDDS(const ImageData& img, std::vector<uint8_t>& out) {
    // Zeroing the header first leaves each field not set below at 0.
    out.assign(kDDSHeaderBytes, 0);
    uint8_t* h = out.data();
    std::memcpy(h, "DDS ", 4);
    const bool compressed = DescribeFormat(img.format).compressed;
    Sys::StoreLE32(h + 4, 124);
    Sys::StoreLE32(h + kFlags, kHeaderCaps | kHeaderHeight | kHeaderWidth | kHeaderPixelFormat |
                                   (compressed ? kHeaderLinearSize : kHeaderPitch) | (img.levels > 1 ? kHeaderMipCount : 0));
    Sys::StoreLE32(h + kHeight, img.height);
    Sys::StoreLE32(h + kWidth, img.width);
    // Holds the size of the whole top level when compressed, otherwise the bytes in one row: 2048
    // for a 64 x 64 DXT1 image, 256 for A8R8G8B8.
    Sys::StoreLE32(h + kPitch, uint32_t(compressed ? ImageBytes(img.format, img.width, img.height) : RowPitch(img.format, img.width)));
    Sys::StoreLE32(h + kMipCount, img.levels);
    Sys::StoreLE32(h + 76, 32);  // pixel format size
    if (compressed) {
        Sys::StoreLE32(h + kPixelFlags, kPixelFourCC);
        Sys::StoreLE32(h + kFourCC, uint32_t(img.format));
    } else {
        for (const MaskedFormat& m : kMasked)
            if (m.format == img.format) {
                Sys::StoreLE32(h + kPixelFlags, kPixelRGB | (m.a ? kPixelAlpha : 0));
                Sys::StoreLE32(h + kBitCount, m.bits);
                Sys::StoreLE32(h + kRedMask, m.r);
                Sys::StoreLE32(h + kGreenMask, m.g);
                Sys::StoreLE32(h + kBlueMask, m.b);
                Sys::StoreLE32(h + kAlphaMask, m.a);
            }
    }
    const bool complex = img.levels > 1 || img.cube;
    Sys::StoreLE32(h + kCaps, kCapsTexture | (complex ? kCapsComplex : 0) | (img.levels > 1 ? kCapsMipMap : 0));
    Sys::StoreLE32(h + kCaps2, img.cube ? kCaps2Cube | kCaps2AllFaces : 0);
    // Must stay last: growing out may move its buffer, after which h would point at freed memory.
    // The surfaces already lie in the face-then-level order that ReadDDS expects.
    for (const std::vector<uint8_t>& s : img.surfaces) out.insert(out.end(), s.begin(), s.end());
}

}  // namespace D3D9
