// Pixel conversion and the box filter.
#include "Platform/D3D9/d3dImagePixels.h"

#include <squish.h>

#include <algorithm>
#include <cstring>

#include "Platform/D3D9/d3dFormat.h"

namespace D3D9 {

namespace {

// A packed 16-bit format: bit widths and shifts of B, G, R, A (width 0: the channel is absent;
// absent alpha reads as opaque).
struct Packed16 {
    Format format;
    uint8_t bits[4], shift[4];
};
const Packed16 kPacked16[] = {
    {Format::R5G6B5, {5, 6, 5, 0}, {0, 5, 11, 0}},
    {Format::X1R5G5B5, {5, 5, 5, 0}, {0, 5, 10, 0}},
    {Format::A1R5G5B5, {5, 5, 5, 1}, {0, 5, 10, 15}},
    {Format::A4R4G4B4, {4, 4, 4, 4}, {0, 4, 8, 12}},
};

// The null result doubles as a "not packed" test: CanDecodePixels uses it as a truth value, and
// both conversion loops branch on it.
const Packed16* FindPacked16(Format f) {
    for (const Packed16& p : kPacked16)
        if (p.format == f) return &p;
    return nullptr;
}

// A result of 0 means the format is not DXT, so callers test the flags directly. DXT2 and DXT4
// share the block layouts of DXT3 and DXT5; their colours are handed on as stored, without
// dividing out alpha.
int SquishFlags(Format f) {
    switch (f) {
    case Format::DXT1: return squish::kDxt1;
    case Format::DXT2:
    case Format::DXT3: return squish::kDxt3;
    case Format::DXT4:
    case Format::DXT5: return squish::kDxt5;
    default: return 0;
    }
}

// Scales a channel of the given width to 0..255, rounding to nearest: 5-bit 16 gives (4080 + 15) /
// 31 = 132. The test for width 0 comes first because the divisor would otherwise be 0.
uint8_t Expand(uint32_t v, uint32_t bits) { return bits == 0 ? 255 : uint8_t((v * 255 + ((1u << bits) - 1) / 2) / ((1u << bits) - 1)); }
// The rounded inverse of Expand: 132 at 5 bits gives (4092 + 127) / 255 = 16 again. A width of 0
// would yield 0, but EncodePixels skips such channels.
uint32_t Quantise(uint8_t v, uint32_t bits) { return (uint32_t(v) * ((1u << bits) - 1) + 127) / 255; }

}  // namespace

bool CanDecodePixels(Format f) {
    switch (f) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8:
    case Format::R8G8B8:
    case Format::L8:
    case Format::A8: return true;
    default: return FindPacked16(f) || SquishFlags(f);
    }
}

bool CanEncodePixels(Format f) {
    // Narrower than the decodable set: X1R5G5B5 and A1R5G5B5 are in the packed table yet are
    // refused here, as are DXT2 and DXT4.
    return f == Format::A8R8G8B8 || f == Format::X8R8G8B8 || f == Format::R5G6B5 || f == Format::A4R4G4B4 ||
           f == Format::DXT1 || f == Format::DXT3 || f == Format::DXT5;
}

void CompressDXT5Block(const uint8_t* bgra, uint8_t* block, DxtFit fit) {
    uint8_t rgba[16 * 4];
    // libsquish works in R, G, B, A order, so bytes 0 and 2 of each pixel change places while
    // green and alpha stay.
    for (int i = 0; i < 16; ++i)
        rgba[i * 4] = bgra[i * 4 + 2], rgba[i * 4 + 1] = bgra[i * 4 + 1], rgba[i * 4 + 2] = bgra[i * 4],
        rgba[i * 4 + 3] = bgra[i * 4 + 3];
    const int fitFlag = fit == DxtFit::Range     ? squish::kColourRangeFit
                        : fit == DxtFit::Cluster ? squish::kColourClusterFit
                                                 : squish::kColourIterativeClusterFit;
    squish::Compress(rgba, block, squish::kDxt5 | squish::kWeightColourByAlpha | fitFlag);
}

// Reads 16 bytes from block and writes 64 to bgra, swapping red and blue back after libsquish.
void DecompressDXT5Block(const uint8_t* block, uint8_t* bgra) {
    uint8_t rgba[16 * 4];
    squish::Decompress(rgba, block, squish::kDxt5);
    for (int i = 0; i < 16; ++i)
        bgra[i * 4] = rgba[i * 4 + 2], bgra[i * 4 + 1] = rgba[i * 4 + 1], bgra[i * 4 + 2] = rgba[i * 4],
        bgra[i * 4 + 3] = rgba[i * 4 + 3];
}

// The source advances by pitch, but the output is tightly packed at w * 4 bytes a row. An
// unsupported format returns false before bgra is written.
bool DecodePixels(Format f, uint32_t w, uint32_t h, const uint8_t* src, size_t pitch, uint8_t* bgra) {
    if (const int flags = SquishFlags(f)) {
        const size_t blockBytes = f == Format::DXT1 ? 8 : 16;
        uint8_t rgba[16 * 4];
        // Block counts round up, so a level 6 pixels wide has 2 blocks per row. libsquish always
        // writes 16 pixels, hence the temporary; the inner bounds then drop columns 2 and 3 of the
        // second block, which would otherwise spill into the next row.
        for (uint32_t by = 0; by < (h + 3) / 4; ++by)
            for (uint32_t bx = 0; bx < (w + 3) / 4; ++bx) {
                squish::Decompress(rgba, src + by * pitch + bx * blockBytes, flags);
                for (uint32_t y = 0; y < 4 && by * 4 + y < h; ++y)
                    for (uint32_t x = 0; x < 4 && bx * 4 + x < w; ++x) {
                        const uint8_t* s = rgba + (y * 4 + x) * 4;
                        // The cast widens the whole product to size_t, so the pixel offset does
                        // not wrap at 32 bits where size_t is wider.
                        uint8_t* d = bgra + ((size_t(by) * 4 + y) * w + bx * 4 + x) * 4;
                        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
                    }
            }
        return true;
    }
    const Packed16* packed = FindPacked16(f);
    if (!CanDecodePixels(f)) return false;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + y * pitch;
        uint8_t* d = bgra + size_t(y) * w * 4;
        for (uint32_t x = 0; x < w; ++x, d += 4) {
            if (packed) {
                // Joins the bytes low first, which needs neither an aligned row nor a
                // little-endian host.
                const uint32_t v = uint32_t(s[x * 2] | s[x * 2 + 1] << 8);
                // The table lists channels as B, G, R, A, the same order as the output bytes. For
                // R5G6B5, 0xF800 gives blue 0, green 0 and red 31, expanded to 255; alpha has a
                // mask of 0 and Expand returns 255.
                for (int c = 0; c < 4; ++c) d[c] = Expand(v >> packed->shift[c] & ((1u << packed->bits[c]) - 1), packed->bits[c]);
            } else if (f == Format::A8R8G8B8 || f == Format::X8R8G8B8) {
                std::memcpy(d, s + x * 4, 4);
                // The X byte carries no meaning, so it is replaced with opaque alpha instead of
                // being passed on.
                if (f == Format::X8R8G8B8) d[3] = 255;
            } else if (f == Format::R8G8B8) {
                d[0] = s[x * 3], d[1] = s[x * 3 + 1], d[2] = s[x * 3 + 2], d[3] = 255;
            } else if (f == Format::L8) {
                d[0] = d[1] = d[2] = s[x], d[3] = 255;
            } else {  // A8
                d[0] = d[1] = d[2] = 0, d[3] = s[x];
            }
        }
    }
    return true;
}

bool EncodePixels(Format f, uint32_t w, uint32_t h, const uint8_t* bgra, uint8_t* dst, size_t pitch) {
    if (!CanEncodePixels(f)) return false;
    if (const int flags = SquishFlags(f)) {
        // libsquish takes R, G, B, A and writes its blocks row after row without a gap: a
        // rectangle of a larger level (a pitch wider than its own blocks) is written aside, then
        // row of blocks by row of blocks.
        std::vector<uint8_t> rgba(bgra, bgra + size_t(w) * h * 4);
        for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
        // DXT1 is left unweighted; libsquish treats its pixels with alpha below 128 as
        // transparent.
        const int weight = f == Format::DXT1 ? 0 : squish::kWeightColourByAlpha;
        const size_t blockRow = size_t(RowPitch(f, w)), blockRows = (size_t(h) + 3) / 4;
        // With no gap between block rows, libsquish can write straight into dst.
        if (pitch == blockRow) {
            squish::CompressImage(rgba.data(), int(w), int(h), dst, flags | weight | squish::kColourClusterFit);
            return true;
        }
        std::vector<uint8_t> blocks(blockRow * blockRows);
        squish::CompressImage(rgba.data(), int(w), int(h), blocks.data(), flags | weight | squish::kColourClusterFit);
        // Copies blockRow bytes per row, not pitch, so blocks to the right of the rectangle in a
        // larger level keep their contents.
        for (size_t by = 0; by < blockRows; ++by) std::memcpy(dst + by * pitch, &blocks[by * blockRow], blockRow);
        return true;
    }
    const Packed16* packed = FindPacked16(f);
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = bgra + size_t(y) * w * 4;
        uint8_t* d = dst + y * pitch;
        for (uint32_t x = 0; x < w; ++x, s += 4) {
            // After the DXT branch, the formats left are two packed ones and two 32-bit ones, so a
            // null entry means a plain 4-byte copy.
            if (packed) {
                uint32_t v = 0;
                for (int c = 0; c < 4; ++c)
                    if (packed->bits[c]) v |= Quantise(s[c], packed->bits[c]) << packed->shift[c];
                // Low byte first, matching how DecodePixels joins the two bytes.
                d[x * 2] = uint8_t(v), d[x * 2 + 1] = uint8_t(v >> 8);
            } else {
                std::memcpy(d + x * 4, s, 4);
                if (f == Format::X8R8G8B8) d[x * 4 + 3] = 255;
            }
        }
    }
    return true;
}

namespace {
// The common case of a mip chain, without the general loop's area bookkeeping.
void Halve(const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw, uint32_t dh) {
    for (uint32_t y = 0; y < dh; ++y) {
        // Destination row y averages source rows 2y (a) and 2y + 1 (b).
        const uint8_t* a = src + size_t(y) * 2 * sw * 4;
        const uint8_t* b = a + size_t(sw) * 4;
        uint8_t* d = dst + size_t(y) * dw * 4;
        for (uint32_t x = 0; x < dw * 4; ++x) {
            // x counts bytes, not pixels: the pixel's start is doubled and the channel added back.
            // For x = 5 (pixel 1, green) i is 9, and i + 4 = 13 is green of the next source pixel.
            const uint32_t i = (x & ~3u) * 2 + (x & 3);
            d[x] = uint8_t((a[i] + a[i + 4] + b[i] + b[i + 4] + 2) >> 2);
        }
    }
}
}  // namespace

void BoxResample(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh) {
    if (!sw || !sh || !dw || !dh) return;
    // Both sides must halve exactly; 4 x 1 to 2 x 1, as at the tail of a mip chain, goes through
    // the general loop.
    if (sw == 2 * dw && sh == 2 * dh) return Halve(src, sw, dst, dw, dh);
    for (uint32_t y = 0; y < dh; ++y) {
        // Source rows are split by integer bounds without gaps when shrinking: 5 rows into 2 gives
        // rows 0-1 and 2-4. The 64-bit product keeps large sizes from wrapping.
        const uint32_t y0 = uint32_t(uint64_t(y) * sh / dh);
        // When enlarging, the two bounds can coincide; taking at least one row keeps n above 0 and
        // repeats source pixels.
        const uint32_t y1 = std::max(y0 + 1, uint32_t((uint64_t(y) + 1) * sh / dh));
        for (uint32_t x = 0; x < dw; ++x) {
            const uint32_t x0 = uint32_t(uint64_t(x) * sw / dw);
            const uint32_t x1 = std::max(x0 + 1, uint32_t((uint64_t(x) + 1) * sw / dw));
            uint32_t sum[4] = {};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += src[(size_t(sy) * sw + sx) * 4 + c];
            const uint32_t n = (y1 - y0) * (x1 - x0);
            // Adding n / 2 before the division rounds to nearest instead of down.
            for (int c = 0; c < 4; ++c) dst[(size_t(y) * dw + x) * 4 + c] = uint8_t((sum[c] + n / 2) / n);
        }
    }
}

}  // namespace D3D9
