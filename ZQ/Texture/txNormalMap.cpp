// Normal maps from raw TGA pixels into DXT5 blocks, level after level.
#include "ZQ/Texture/txNormalMap.h"

#include <algorithm>
#include <cmath>

#include <limits>
#include <utility>

#include "Platform/D3D9/d3dImage.h"
#include "QAR/crBytes.h"
#include "ZQ/Device/reLog.h"

namespace ZQ {

namespace {

// Turns the X and Y of a TGA normal map into DXT5 blocks. One of the two TGA readers describes the
// pixels in a NormalMapImage, which points into the file's bytes or into the caller's storage and
// owns nothing. CompressNormalMap then alternates between encoding the current level and halving
// the same pixel buffer for the next one, so the source pixels are used up on the way. Row order
// and bytes per pixel stay those of the image for every level.
constexpr size_t kTGAHeaderBytes = 18;
constexpr uint8_t kTGATrueColour = 2;
constexpr uint8_t kTGARunLengthTrueColour = 10;
constexpr uint8_t kTGATopDown = 0x20;  // bit 5 of the descriptor: the first row is the top one

// The 3-bit alpha code of each of the eight steps from the smallest X (step 0) to the largest (7):
// with alpha0 the largest, code 0 is alpha0, code 1 alpha1 and codes 2 to 7 lie between, from
// alpha0 down.
constexpr uint8_t kAlphaCodes[8] = {1, 7, 6, 5, 4, 3, 2, 0};

struct Block {
    uint8_t x[16], y[16];
};

// Takes X from the red byte and Y from the green one. Coordinates are clamped before the row is
// flipped, so the repeated edge is the picture's bottom row in either storage order: with height
// 6, rows 6 and 7 of the second block row become row 5, which is stored row 0 in a bottom-up
// image.
Block GatherBlock(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bpp, bool flip, uint32_t bx,
                  uint32_t by) {
    Block b;
    for (uint32_t j = 0; j < 4; ++j) {
        const uint32_t py = std::min(by * 4 + j, height - 1);
        const uint32_t row = flip ? height - 1 - py : py;
        for (uint32_t i = 0; i < 4; ++i) {
            const uint32_t px = std::min(bx * 4 + i, width - 1);
            const uint8_t* p = pixels + (size_t(row) * width + px) * bpp;
            b.x[j * 4 + i] = p[2];
            b.y[j * 4 + i] = p[1];
        }
    }
    return b;
}

// Writes the largest and smallest X as end values, then sixteen 3-bit codes. With the larger value
// first, DXT5 interpolates six values between the two. When all X are equal the codes stay 0 and
// every pixel takes the first end value.
void EncodeAlpha(const uint8_t (&x)[16], uint8_t* out) {
    const uint8_t hi = *std::max_element(x, x + 16), lo = *std::min_element(x, x + 16);
    out[0] = hi;
    out[1] = lo;
    uint64_t codes = 0;
    if (hi != lo) {
        // Fixed point with 10000 to a step, and 5000 added to round. For X from 60 to 200 the
        // factor is 500, so X = 100 gives 20000 + 5000, step 2 and code 6, which decodes to 100.
        // The result cannot exceed 7, because the product is at most 70000.
        const uint32_t step = 70000 / uint32_t(hi - lo);
        for (int k = 0; k < 16; ++k) codes |= uint64_t(kAlphaCodes[((x[k] - lo) * step + 5000) / 10000]) << (3 * k);
    }
    // The 48 code bits go out lowest byte first, pixel 0 in the lowest three.
    for (int k = 0; k < 6; ++k) out[2 + k] = uint8_t(codes >> (8 * k));
}

// Y alone, in the six green bits of both end colours; the codes pick the nearest of the four
// colours the block spans (code 1 the smallest, 3 and 2 the thirds, 0 the largest).
void EncodeColour(const uint8_t (&y)[16], uint8_t* out) {
    const uint8_t hi = *std::max_element(y, y + 16), lo = *std::min_element(y, y + 16);
    // Keeps the upper six bits of Y and places them in bits 5 to 10, the green field of a 5:6:5
    // colour; red and blue stay 0.
    QAR::StoreLE16(out, uint16_t((hi << 3) & 0x7E0));
    QAR::StoreLE16(out + 2, uint16_t((lo << 3) & 0x7E0));
    uint32_t codes = 0;
    if (hi != lo) {
        const uint32_t step = 10000 / uint32_t(hi - lo);
        for (int k = 0; k < 16; ++k) {
            const uint32_t f = uint32_t(y[k] - lo) * step;
            // The limits lie at one sixth, one half and five sixths of the span, midway between
            // neighbouring colours. For Y from 80 to 200 the factor is 83, so Y = 120 gives 3320
            // and code 3, one third of the way up.
            const uint32_t code = f <= 1666 ? 1 : f <= 4999 ? 3 : f < 8333 ? 2 : 0;
            codes |= code << (2 * k);
        }
    }
    QAR::StoreLE32(out + 4, codes);
}

// Maps -1 to 0 and 1 to 255. A zero-length sum has no direction and gives 127 in each channel
// instead of a division by zero.
uint8_t Renormalised(float c, float length) {
    const float unit = length > 0.0f ? c / length : 0.0f;
    return uint8_t(std::clamp((unit + 1.0f) * 127.5f, 0.0f, 255.0f));
}

}  // namespace

// The pixels are not copied: out points into data, which must outlive it. On false, out is left
// untouched.
bool ParseNormalMapTGA(const uint8_t* data, size_t size, NormalMapImage& out) {
    if (!data || size < kTGAHeaderBytes) return false;
    const uint32_t bits = data[16];
    if (data[2] != kTGATrueColour || data[1] != 0 || (bits != 24 && bits != 32)) return false;
    const uint32_t width = QAR::LoadLE16(data + 12), height = QAR::LoadLE16(data + 14);
    // The first header byte is the length of the identifier that lies between header and pixels.
    const uint64_t start = kTGAHeaderBytes + data[0];
    // Computed in 64 bits, since two 16-bit edges times 4 bytes can exceed 32 bits.
    if (width == 0 || height == 0 || start + uint64_t(width) * height * (bits / 8) > size) return false;
    out.width = width;
    out.height = height;
    out.bytesPerPixel = bits / 8;
    out.flip = (data[17] & kTGATopDown) == 0;
    out.pixels = data + start;
    return true;
}

bool UnpackNormalMapTGA(const uint8_t* data, size_t size, std::vector<uint8_t>& storage, NormalMapImage& out) {
    // The decoder takes a 32-bit size, so a larger one is refused before the cast.
    if (!data || size < kTGAHeaderBytes || size > std::numeric_limits<uint32_t>::max()) return false;
    const uint32_t bits = data[16];
    if (data[2] != kTGARunLengthTrueColour || data[1] != 0 || (bits != 24 && bits != 32)) return false;
    // The shared image decoder checks every packet against the file and the claimed size.
    D3D9::ImageData image;
    if (D3D9::Failed(D3D9::LoadImageFromMemory(data, uint32_t(size), image)) || image.surfaces.empty()) return false;
    if (image.format != D3D9::Format::A8R8G8B8 && image.format != D3D9::Format::X8R8G8B8) return false;
    // The encoder indexes width x height x 4 bytes without further checks, so the surface must
    // have exactly that size.
    if (image.width == 0 || image.height == 0 || image.surfaces[0].size() != size_t(image.width) * image.height * 4)
        return false;
    // The decoded bytes move into the caller's storage before the pointer is taken; out.pixels is
    // valid only while storage is left unchanged.
    storage = std::move(image.surfaces[0]);
    out.width = image.width;
    out.height = image.height;
    out.bytesPerPixel = 4;  // blue, green, red, alpha, as the raw reader's pixels
    out.flip = false;
    out.pixels = storage.data();
    return true;
}

void EncodeNormalMapLevel(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel, bool flip,
                          uint8_t* blocks, size_t pitch) {
    // Rounded up, so an edge of 5 pixels takes two blocks. The caller's memory must hold that many
    // block rows of pitch bytes.
    for (uint32_t by = 0; by < (height + 3) / 4; ++by) {
        uint8_t* row = blocks + by * pitch;
        for (uint32_t bx = 0; bx < (width + 3) / 4; ++bx) {
            const Block b = GatherBlock(pixels, width, height, bytesPerPixel, flip, bx, by);
            EncodeAlpha(b.x, row + bx * 16);
            EncodeColour(b.y, row + bx * 16 + 8);
        }
    }
}

void ReduceNormalMap(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint32_t newWidth,
                     uint32_t newHeight) {
    // Each written pixel lies before every pixel still to be read, so the halving runs in place.
    for (uint32_t y = 0; y < newHeight; ++y) {
        // For an odd or single-pixel edge the second index falls back to the last row, which then
        // counts twice.
        const uint32_t y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
        for (uint32_t x = 0; x < newWidth; ++x) {
            const uint32_t x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
            const uint8_t* q[4] = {pixels + (size_t(y0) * width + x0) * bytesPerPixel,
                                   pixels + (size_t(y0) * width + x1) * bytesPerPixel,
                                   pixels + (size_t(y1) * width + x0) * bytesPerPixel,
                                   pixels + (size_t(y1) * width + x1) * bytesPerPixel};
            float v[3];
            // Subtracting 510, four times 127.5, centres the sum of four bytes on zero: four bytes
            // of 255 give 510, four of 0 give -510. All three sums are taken before any write,
            // because at x = 0, y = 0 the output pixel is q[0] itself.
            for (int c = 0; c < 3; ++c) v[c] = float(q[0][c] + q[1][c] + q[2][c] + q[3][c] - 510);
            const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Alpha is no part of the vector and is taken from the first of the four pixels, not
            // averaged.
            const uint8_t alpha = bytesPerPixel == 4 ? q[0][3] : 0;
            // Rows are packed at the new width, so the next call has to pass newWidth as its
            // width.
            uint8_t* out = pixels + (size_t(y) * newWidth + x) * bytesPerPixel;
            for (int c = 0; c < 3; ++c) out[c] = Renormalised(v[c], length);
            if (bytesPerPixel == 4) out[3] = alpha;
        }
    }
}

// On Ok the caller receives the texture and must release it; on an error out is null. The pixels
// argument is the writable buffer that is encoded and reduced, while image supplies only sizes and
// layout.
D3D9::Result CompressNormalMap(D3D9::IDevice* device, const NormalMapImage& image, uint8_t* pixels,
                               D3D9::ITexture*& out) {
    out = nullptr;
    if (!device) return D3D9::Result::InvalidCall;
    D3D9::ITexture* texture = nullptr;
    const D3D9::Result made = device->CreateTexture(image.width, image.height, 0, 0, D3D9::Format::DXT5,
                                                    D3D9::Pool::Managed, texture);
    if (D3D9::Failed(made)) return made;
    uint32_t width = image.width, height = image.height;
    for (uint32_t level = 0; level < texture->GetLevelCount(); ++level) {
        D3D9::LockedRect rect;
        // A level that cannot be locked is passed over, but the pixels are still halved below so
        // that later levels get the right content.
        if (D3D9::Succeeded(ZQ_CHECK(texture->LockRect(level, rect, nullptr, 0)))) {
            EncodeNormalMapLevel(pixels, width, height, image.bytesPerPixel, image.flip, static_cast<uint8_t*>(rect.bits),
                                 size_t(rect.pitch));
            (void)ZQ_CHECK(texture->UnlockRect(level));  // logged; the level keeps what was written
        }
        // Tested after encoding, so the first level below 8 is still filled: 64 x 64 fills 64, 32,
        // 16, 8 and 4, while 16 x 4 fills level 0 alone.
        if (width < 8 || height < 8) break;
        const uint32_t next = level + 1;
        // Shifted from the full size and kept at 1 or more, as Direct3D sizes its mip levels: an
        // edge of 100 gives 50, 25, 12 and 6.
        const uint32_t w = std::max(1u, image.width >> next), h = std::max(1u, image.height >> next);
        ReduceNormalMap(pixels, width, height, image.bytesPerPixel, w, h);
        width = w;
        height = h;
    }
    out = texture;
    return D3D9::Result::Ok;
}

}  // namespace ZQ
