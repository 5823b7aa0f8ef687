// Recording adapter profiles and the device that keeps bytes in memory.
#include "Platform/D3D9/d3dRecording.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dFront.h"

namespace D3D9 {

namespace {

// ---------------------------------------------------------------------------------------------
// Profiles.

using Row = AdapterProfile::FormatRow;
namespace U = FormatUse;
// Uses shared by every colour format that can be sampled. sRGB and vertex-texture use are left out
// because rows grant them one by one, so a query for them fails unless a row adds the bit.
constexpr uint32_t kSampled = U::Texture | U::CubeTexture | U::Filter | U::Dynamic;

// Assigns the whole list rather than appending, so it has to run before a profile inserts its own
// rows; called later it would wipe them. The depth formats here are surfaces only: a readable
// depth texture needs an extra row carrying DepthTexture.
void AddCommonFormats(AdapterProfile& p) {
    p.formats = {
        {Format::A8R8G8B8, kSampled | U::RenderTarget | U::Blending | U::SrgbRead | U::SrgbWrite},
        {Format::X8R8G8B8, kSampled | U::RenderTarget | U::Blending},
        {Format::R5G6B5, kSampled | U::RenderTarget | U::Blending},
        {Format::A1R5G5B5, kSampled},
        {Format::A4R4G4B4, kSampled},
        {Format::A8, kSampled},
        {Format::L8, kSampled},
        {Format::A8L8, kSampled},
        {Format::DXT1, kSampled | U::SrgbRead},
        {Format::DXT3, kSampled | U::SrgbRead},
        {Format::DXT5, kSampled | U::SrgbRead},
        {Format::D16, U::DepthSurface},
        {Format::D24S8, U::DepthSurface},
        {Format::D24X8, U::DepthSurface},
    };
}

// snprintf with each field's size cuts a long text to fit and still ends it with a zero, so a
// longer description can't run past the identifier.
void SetName(AdapterIdentifier& id, const char* description, uint32_t vendor, uint32_t device) {
    std::snprintf(id.driver, sizeof id.driver, "%s", "recording");
    std::snprintf(id.description, sizeof id.description, "%s", description);
    std::snprintf(id.deviceName, sizeof id.deviceName, "%s", "display0");
    id.vendorId = vendor;
    id.deviceId = device;
    id.driverVersion = 0x0001000100010001ull;
}

// Baseline limits for all profiles. A profile calls this first and then overwrites single fields,
// since every field set here would replace an earlier override.
void BaseCaps(Caps& c, uint32_t maxEdge, uint32_t streams) {
    c.maxTextureWidth = c.maxTextureHeight = maxEdge;
    c.maxStreams = streams;
    c.maxStreamStride = 508;
    c.maxAnisotropy = 16;
    c.maxPrimitiveCount = 0xFFFFF;
    c.maxVertexIndex = 0xFFFFFF;
    c.maxSimultaneousTextures = 8;
    c.numSimultaneousRTs = 1;
    c.maxVertexShaderConst = 256;
    c.maxPointSize = 256.0f;
    c.textureCaps = TextureCaps::CubeMap;
}

AdapterProfile Sm3() {
    AdapterProfile p;
    AddCommonFormats(p);
    // Carries neither Filter nor Blending, so on this profile the 32-bit float formats can be
    // drawn to and sampled, but a filter or blending query on them is refused. The 16-bit float
    // rows add both bits back.
    const uint32_t floatTarget = U::Texture | U::CubeTexture | U::RenderTarget | U::VertexTexture;
    p.formats.insert(p.formats.end(), {
                                          {Format::R32F, floatTarget},
                                          {Format::G32R32F, floatTarget},
                                          {Format::A32B32G32R32F, floatTarget},
                                          {Format::R16F, floatTarget | U::Filter | U::Blending},
                                          {Format::G16R16F, floatTarget | U::Filter | U::Blending},
                                          {Format::A16B16G16R16F, floatTarget | U::Filter | U::Blending},
                                          {Format::A16B16G16R16, U::Texture | U::RenderTarget | U::Filter},
                                          {Format::INTZ, U::DepthTexture | U::Filter},
                                          {Format::Null, U::RenderTarget},
                                      });
    BaseCaps(p.caps, 4096, 16);
    p.caps.vertexShaderVersion = VertexShaderVersion(3, 0);
    p.caps.pixelShaderVersion = PixelShaderVersion(3, 0);
    p.caps.devCaps2 = DevCaps2::StreamOffset;
    // Must follow BaseCaps, which sets this to 1.
    p.caps.numSimultaneousRTs = 4;
    // Types without a row are refused by CheckDeviceMultiSampleType. None needs no row, as it is
    // answered before the table is read.
    p.multisample = {{MultisampleType::NonMaskable, 8}, {MultisampleType::Samples2, 1}, {MultisampleType::Samples4, 8}};
    SetName(p.identifier, "Recording adapter, shader model 3", 0, 0x0300);
    return p;
}

// Narrower than Sm3: R32F and A16B16G16R16F lose cube, vertex-texture, filter and blending use,
// the two-channel float formats are absent, and readable depth comes through DF24 and DF16 instead
// of INTZ.
AdapterProfile Sm2() {
    AdapterProfile p;
    AddCommonFormats(p);
    p.formats.insert(p.formats.end(), {
                                          {Format::R32F, U::Texture | U::RenderTarget},
                                          {Format::A16B16G16R16F, U::Texture | U::RenderTarget},
                                          {Format::DF24, U::DepthTexture | U::Filter},
                                          {Format::DF16, U::DepthTexture | U::Filter},
                                      });
    BaseCaps(p.caps, 2048, 16);
    p.caps.vertexShaderVersion = VertexShaderVersion(2, 0);
    p.caps.pixelShaderVersion = PixelShaderVersion(2, 0);
    p.caps.devCaps2 = DevCaps2::StreamOffset;
    p.caps.numSimultaneousRTs = 4;
    p.multisample = {{MultisampleType::NonMaskable, 4}, {MultisampleType::Samples2, 1}, {MultisampleType::Samples4, 1}};
    SetName(p.identifier, "Recording adapter, shader model 2", 0, 0x0200);
    return p;
}

AdapterProfile Ps14() {
    AdapterProfile p;
    AddCommonFormats(p);
    BaseCaps(p.caps, 2048, 8);
    p.caps.vertexShaderVersion = VertexShaderVersion(1, 1);
    p.caps.pixelShaderVersion = PixelShaderVersion(1, 4);
    // In Direct3D 9 a limit of 0xFFFF means no 32-bit indices, so this profile and the one without
    // shaders take callers down the 16-bit index path. Both also leave devCaps2 and the
    // multisample table as constructed.
    p.caps.maxVertexIndex = 0xFFFF;
    p.caps.maxAnisotropy = 8;
    SetName(p.identifier, "Recording adapter 9200", 0x1002, 0x5964);
    return p;
}

// Sets no shader versions, so they keep whatever a fresh Caps holds. Only the common formats are
// offered, which leaves this profile without float targets or readable depth.
AdapterProfile NoShaders() {
    AdapterProfile p;
    AddCommonFormats(p);
    BaseCaps(p.caps, 1024, 4);
    p.caps.maxVertexIndex = 0xFFFF;
    p.caps.maxAnisotropy = 1;
    p.caps.maxVertexShaderConst = 0;
    p.caps.maxSimultaneousTextures = 2;
    SetName(p.identifier, "Recording adapter without shaders", 0, 0x0100);
    return p;
}

// ---------------------------------------------------------------------------------------------
// Pixels.

uint16_t HalfBits(float f) {
    // Rebuilds the 32-bit float's fields at half width: the exponent is rebiased from 127 to 15
    // and the mantissa loses its low 13 bits, truncated and not rounded. For 1.0f the exponent
    // becomes 15 and the result is 15 << 10 = 0x3C00; 0.5f gives 0x3800.
    uint32_t x;
    std::memcpy(&x, &f, 4);
    const uint32_t sign = (x >> 16) & 0x8000;
    const int32_t exponent = int32_t((x >> 23) & 0xFF) - 127 + 15;
    const uint32_t mantissa = x & 0x7FFFFF;
    // Magnitudes below 2^-14 have no normal half form and become a zero of the same sign; half
    // denormals are not produced.
    if (exponent <= 0) return uint16_t(sign);
    // An exponent of 31 is reserved in the half format, so values too large for it turn into
    // infinity with the sign kept.
    if (exponent >= 31) return uint16_t(sign | 0x7C00);
    return uint16_t(sign | uint32_t(exponent) << 10 | mantissa >> 13);
}

// The colour (ARGB bytes) as one pixel of the format; the number of bytes written, 0 when the
// format has no colour to write.
uint32_t EncodeColour(Format f, uint32_t argb, uint8_t out[16]) {
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    const float channels[4] = {r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
    // The type of the argument decides how many bytes are written and returned, so the casts to
    // uint16_t and uint8_t in the cases below are what make a pixel two bytes or one. Dropping a
    // cast would write four.
    auto put = [&](auto value) {
        std::memcpy(out, &value, sizeof value);
        return uint32_t(sizeof value);
    };
    switch (f) {
    case Format::A8R8G8B8:
    case Format::X8R8G8B8: return put(argb);
    case Format::A8B8G8R8:
    case Format::X8B8G8R8: return put(a << 24 | b << 16 | g << 8 | r);
    case Format::R8G8B8:
        // Three bytes have no integer type to go through put, so they are stored singly, blue
        // first, in the same order as the low three bytes of an A8R8G8B8 pixel on a little-endian
        // machine.
        out[0] = uint8_t(b);
        out[1] = uint8_t(g);
        out[2] = uint8_t(r);
        return 3;
    // Channels are narrowed by dropping low bits. For 0xFFFF8000, red 255 becomes 31, green 128
    // becomes 32 and blue stays 0, giving 0xF800 | 0x0400 = 0xFC00.
    case Format::R5G6B5: return put(uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3));
    case Format::X1R5G5B5:
    case Format::A1R5G5B5: return put(uint16_t((a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3));
    case Format::A4R4G4B4: return put(uint16_t((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4));
    case Format::A8: return put(uint8_t(a));
    // Luminance is taken from red alone; green and blue do not contribute.
    case Format::L8: return put(uint8_t(r));
    case Format::R32F: return put(channels[0]);
    case Format::G32R32F:
        put(channels[0]);
        std::memcpy(out + 4, &channels[1], 4);
        return 8;
    case Format::A32B32G32R32F: std::memcpy(out, channels, 16); return 16;
    case Format::R16F: return put(HalfBits(channels[0]));
    case Format::G16R16F:
    case Format::A16B16G16R16F: {
        const uint32_t n = f == Format::G16R16F ? 2 : 4;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t h = HalfBits(channels[i]);
            std::memcpy(out + 2 * i, &h, 2);
        }
        return 2 * n;
    }
    case Format::A16B16G16R16:
    case Format::G16R16: {
        const uint32_t n = f == Format::G16R16 ? 2 : 4;
        for (uint32_t i = 0; i < n; ++i) {
            // Rounding keeps the full range exact: 255 maps to 65535, and 128 maps to 32896, which
            // is 0x8080.
            const uint16_t v = uint16_t(std::lround(channels[i] * 65535.0f));
            std::memcpy(out + 2 * i, &v, 2);
        }
        return 2 * n;
    }
    default: return 0;
    }
}

// Clears fill whole rows: the area's first row is built once (a byte fill when the pixel's bytes
// are all one value, else the pixel doubled run by run), then copied into the rows below.
void Fill(CSurface& s, const Rect& area, const uint8_t* pixel, uint32_t size) {
    // An empty or inverted area would make run wrap to a huge unsigned size, so it is turned away
    // before any arithmetic. A size of 0 covers formats EncodeColour can't write, whose surfaces
    // may hold no memory.
    if (area.right <= area.left || area.bottom <= area.top || size == 0) return;
    const size_t run = size_t(area.right - area.left) * size;
    uint8_t* first = s.Pixel(uint32_t(area.left), uint32_t(area.top));
    if (std::all_of(pixel, pixel + size, [&](uint8_t b) { return b == pixel[0]; })) {
        std::memset(first, pixel[0], run);
    } else {
        std::memcpy(first, pixel, size);
        // The filled part doubles each round and the last round is cut to fit: a 3-byte pixel over
        // a 30-byte run grows 3, 6, 12, 24, 30. Since n never exceeds done, source and destination
        // don't overlap and memcpy is allowed.
        for (size_t done = size; done < run;) {
            const size_t n = std::min(done, run - done);
            std::memcpy(first + done, first, n);
            done += n;
        }
    }
    // Each row is addressed through Pixel because the pitch can be wider than the run; bytes
    // outside the area stay untouched.
    for (int32_t y = area.top + 1; y < area.bottom; ++y) std::memcpy(s.Pixel(uint32_t(area.left), uint32_t(y)), first, run);
}

// A clear of some bits of 32-bit pixels (depth without stencil, or the reverse): the bits of keep
// stay, value goes into the others.
void FillKeeping(CSurface& s, const Rect& area, uint32_t value, uint32_t keep) {
    uint8_t pixel[4];
    std::memcpy(pixel, &value, 4);
    // With nothing to keep there is no need to read the old pixels, so the faster row fill does
    // the work.
    if (keep == 0) return Fill(s, area, pixel, 4);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        uint8_t* p = s.Pixel(uint32_t(area.left), uint32_t(y));
        for (int32_t x = area.left; x < area.right; ++x, p += 4) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            // A depth-only clear to 1.0 of a 24-bit depth pixel comes in with value 0xFFFFFF00 and
            // keep 0xFF, so an old pixel 0x12345678 becomes 0xFFFFFF78: new depth, same stencil.
            v = (v & keep) | value;
            std::memcpy(p, &v, 4);
        }
    }
}

// Bilinear blend of one byte channel: a and b are the upper pair, c and d the lower, fx runs
// across and fy down. The bytes are promoted to int before subtracting, so b - a may be negative.
// With 10, 20, 30, 40 and both weights 0.5, the rows give 15 and 35 and the result is 25.
uint8_t Mix(uint8_t a, uint8_t b, uint8_t c, uint8_t d, float fx, float fy) {
    const float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return uint8_t(std::lround(top + (bottom - top) * fy));
}

// The same blend for float pixels, without rounding, so values outside 0 to 1 survive.
float MixF(float a, float b, float c, float d, float fx, float fy) {
    const float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

// The source position and weight for a destination pixel centre.
struct Tap {
    // The two neighbouring source positions on one axis, already offset into the source surface,
    // and the weight of i1; i0 gets 1 - f.
    uint32_t i0, i1;
    float f;
};
Tap LinearTap(int32_t d, int32_t destStart, int32_t destSize, int32_t srcStart, int32_t srcSize) {
    // Maps pixel centres, hence the half added before scaling and taken off after. Stretching 2
    // pixels to 4, destination 1 lands at 1.5 * 2 / 4 - 0.5 = 0.25, a quarter of the way from
    // source 0 to source 1.
    const float u = (float(d - destStart) + 0.5f) * float(srcSize) / float(destSize) - 0.5f;
    // Centres near the edges fall outside the source, such as -0.25 for destination 0 in that
    // stretch. Clamping, together with the min on i1, repeats the edge pixel and keeps both reads
    // inside the source rectangle.
    const float clamped = std::clamp(u, 0.0f, float(srcSize - 1));
    const uint32_t i0 = uint32_t(clamped);
    const uint32_t i1 = std::min(i0 + 1, uint32_t(srcSize - 1));
    return {uint32_t(srcStart) + i0, uint32_t(srcStart) + i1, clamped - float(i0)};
}
uint32_t PointTap(int32_t d, int32_t destStart, int32_t destSize, int32_t srcStart, int32_t srcSize) {
    // The centre (d + 0.5) * srcSize / destSize with both sides doubled, so it stays in integers
    // and has no float rounding. Shrinking 8 pixels to 2 picks 1 * 8 / 4 = 2 and 3 * 8 / 4 = 6.
    // The 64-bit type keeps the product from overflowing.
    const int64_t i = (int64_t(d - destStart) * 2 + 1) * srcSize / (int64_t(destSize) * 2);
    return uint32_t(srcStart + std::min<int64_t>(i, srcSize - 1));
}

// ---------------------------------------------------------------------------------------------
// The device.

class CRecordingDevice final : public CDeviceFront {
public:
    CRecordingDevice(IAdapter& adapter, const PresentParams& params) : CDeviceFront(adapter, params) {}
    const char* BackEndName() const override { return "Recording device"; }

protected:
    Result AllocateImage(CSurface& surface) override { return Allocate(surface.bytes, surface.size); }
    Result AllocateBuffer(BufferData& buffer) override { return Allocate(buffer.bytes, buffer.desc.size); }

    void ClearColour(CSurface& target, const Rect& area, uint32_t colour) override {
        uint8_t pixel[16];
        const uint32_t size = EncodeColour(target.desc.format, colour, pixel);
        // A format EncodeColour doesn't know returns 0: either that differs from the surface's
        // pixel size, or both are 0 and Fill returns at once. Such a clear leaves the surface as
        // it was.
        if (size == target.bytesPerPixel) Fill(target, area, pixel, size);
    }

    void ClearDepth(CSurface& s, const Rect& area, uint32_t flags, float z, uint32_t stencil) override {
        const bool depth = flags & ClearFlag::ZBuffer, stencils = flags & ClearFlag::Stencil;
        uint8_t pixel[2] = {};
        // Two-byte depth has no stencil bits, so a stencil-only clear changes nothing. Depth is
        // scaled to 16 bits with halves rounded up: 0.5 gives 32767.5 and is stored as 32768.
        if (s.bytesPerPixel == 2) {
            const uint16_t v = uint16_t(std::lround(z * 65535.0f));
            std::memcpy(pixel, &v, 2);
            if (depth) Fill(s, area, pixel, 2);
            return;
        }
        // mask collects the bits to preserve, value the new ones. When depth and stencil are both
        // cleared in a packed format the mask is 0 and FillKeeping takes its fast path.
        uint32_t value = 0, mask = 0;
        if (s.desc.format == Format::D32) {
            // Needs double: 4294967295 is not representable as a float and would round to 2^32, so
            // a depth of 1.0 would wrap to 0 when narrowed to 32 bits.
            value = depth ? uint32_t(std::llround(double(z) * 4294967295.0)) : 0;
            mask = depth ? 0 : 0xFFFFFFFFu;
        } else if (s.desc.format == Format::D32FLockable) {
            std::memcpy(&value, &z, 4);
            mask = depth ? 0 : 0xFFFFFFFFu;
        } else {
            // Depth in the upper 24 bits, stencil in the lowest 8.
            value = (depth ? uint32_t(std::lround(z * 16777215.0f)) << 8 : 0) | (stencils ? stencil & 0xFF : 0);
            mask = (depth ? 0 : 0xFFFFFF00u) | (stencils ? 0 : 0xFFu);
        }
        FillKeeping(s, area, value, mask);
    }

    void Copy(CSurface& from, const Rect& a, CSurface& to, int32_t x, int32_t y) override {
        CopyImageBytes(from, a, to, x, y);
    }

    void Stretch(CSurface& from, const Rect& a, CSurface& to, const Rect& b, TextureFilter filter) override {
        // Block-compressed surfaces have bytesPerPixel 0 and are left alone here, even at equal
        // size, as are surfaces without memory.
        if (!from.bytes || !to.bytes || !from.bytesPerPixel) return;
        const int32_t aw = a.right - a.left, ah = a.bottom - a.top, bw = b.right - b.left, bh = b.bottom - b.top;
        // Equal sizes need no resampling, so whole rows are moved and the filter has no effect.
        if (aw == bw && ah == bh) {
            Copy(from, a, to, b.left, b.top);
            return;
        }
        const Format f = from.desc.format;
        const bool bytes8 = f == Format::A8R8G8B8 || f == Format::X8R8G8B8;
        // Only these formats have blending code below; a linear request on another format falls
        // back to point sampling. Neither path converts pixels, so the destination must share the
        // source's pixel layout.
        const bool linear = filter == TextureFilter::Linear && (bytes8 || f == Format::R32F);
        for (int32_t y = b.top; y < b.bottom; ++y) {
            for (int32_t x = b.left; x < b.right; ++x) {
                uint8_t* out = to.Pixel(uint32_t(x), uint32_t(y));
                if (!linear) {
                    const uint32_t sx = PointTap(x, b.left, bw, a.left, aw), sy = PointTap(y, b.top, bh, a.top, ah);
                    std::memcpy(out, from.Pixel(sx, sy), from.bytesPerPixel);
                    continue;
                }
                const Tap tx = LinearTap(x, b.left, bw, a.left, aw), ty = LinearTap(y, b.top, bh, a.top, ah);
                const uint8_t *p00 = from.Pixel(tx.i0, ty.i0), *p10 = from.Pixel(tx.i1, ty.i0);
                const uint8_t *p01 = from.Pixel(tx.i0, ty.i1), *p11 = from.Pixel(tx.i1, ty.i1);
                if (bytes8) {
                    // Channels are blended alike, so their order in memory doesn't matter; for
                    // X8R8G8B8 the unused byte is blended too.
                    for (int c = 0; c < 4; ++c) out[c] = Mix(p00[c], p10[c], p01[c], p11[c], tx.f, ty.f);
                } else {
                    float v[4];
                    std::memcpy(&v[0], p00, 4);
                    std::memcpy(&v[1], p10, 4);
                    std::memcpy(&v[2], p01, 4);
                    std::memcpy(&v[3], p11, 4);
                    const float r = MixF(v[0], v[1], v[2], v[3], tx.f, ty.f);
                    std::memcpy(out, &r, 4);
                }
            }
        }
    }

    // Nothing is rasterised: a draw leaves the bytes of its targets as they were, so reading one
    // back shows only clears, copies, stretches and writes through locks.
    void Draw(const DrawRecord&, const MemoryVertices*) override {}
    void Show() override {}

private:
    static Result Allocate(DeviceBytes& bytes, uint64_t size) {
        // Leaves bytes null, which Stretch and CopyImageBytes take as a surface with nothing to
        // move.
        if (size == 0) return Result::Ok;  // formats without memory (NULL, RESZ)
        bytes = AllocateZeroedBytes(size);
        return bytes ? Result::Ok : Result::OutOfMemory;
    }
};

// ---------------------------------------------------------------------------------------------
// The adapter.

class CRecordingAdapter final : public CCountedAdapter {
public:
    // Keeps its own copy of the profile, so later changes to the caller's have no effect on the
    // adapter.
    explicit CRecordingAdapter(const AdapterProfile& profile) : m_profile(profile) {}
    Result GetIdentifier(AdapterIdentifier& out) const override {
        out = m_profile.identifier;
        return Result::Ok;
    }
    Result GetCaps(Caps& out) const override {
        out = m_profile.caps;
        return Result::Ok;
    }
    Result GetDisplayMode(DisplayMode& out) const override {
        out = m_profile.mode;
        return Result::Ok;
    }
    uint64_t GetVideoMemory() const override { return m_profile.videoMemory; }

    Result CheckDeviceFormat(Format, uint32_t usage, ResourceType type, Format format) const override {
        // The request is turned into the set of FormatUse bits it needs, and the format must have
        // them all. The adapter format in the first parameter plays no part.
        const uint32_t uses = Uses(format);
        uint32_t need = 0;
        if (type == ResourceType::Texture) need |= U::Texture;
        if (type == ResourceType::CubeTexture) need |= U::CubeTexture;
        if (usage & Usage::RenderTarget) need |= U::RenderTarget;
        if (usage & Usage::DepthStencil) {
            // Depth replaces the plain texture bits instead of adding to them, because rows such
            // as INTZ carry DepthTexture but not Texture. A depth-stencil INTZ texture thus needs
            // DepthTexture alone and passes on sm3, while an INTZ depth surface is refused.
            need = (need & ~(U::Texture | U::CubeTexture)) |
                   (type == ResourceType::Surface ? U::DepthSurface : U::DepthTexture);
        }
        if (usage & Usage::Dynamic) need |= U::Dynamic;
        if (usage & Usage::QueryFilter) need |= U::Filter;
        if (usage & Usage::QuerySrgbRead) need |= U::SrgbRead;
        if (usage & Usage::QuerySrgbWrite) need |= U::SrgbWrite;
        if (usage & Usage::QueryPostPixelShaderBlending) need |= U::Blending;
        if (usage & Usage::QueryVertexTexture) need |= U::VertexTexture;
        // A request that maps to no use, such as a plain surface without usage flags, is refused;
        // without the first test, need 0 would match every format, even unlisted ones.
        return need && (uses & need) == need ? Result::Ok : Result::NotAvailable;
    }

    Result CheckDeviceMultiSampleType(Format format, bool, MultisampleType type, uint32_t* qualities) const override {
        // Only formats that can be drawn to or used as a depth surface have sample counts at all,
        // so even None is refused for the rest. On refusal qualities is left unwritten.
        if (!(Uses(format) & (U::RenderTarget | U::DepthSurface))) return Result::NotAvailable;
        if (type == MultisampleType::None) {
            if (qualities) *qualities = 1;
            return Result::Ok;
        }
        for (const AdapterProfile::MultisampleRow& row : m_profile.multisample) {
            if (row.type == type && row.qualities > 0) {
                if (qualities) *qualities = row.qualities;
                return Result::Ok;
            }
        }
        return Result::NotAvailable;
    }

    Result CreateDevice(DeviceType type, void*, const PresentParams& params, IDevice*& out) override {
        // The shared front runs the creation and calls back for the object itself, so the lambda
        // is the only place that picks the device class. It captures this because the device is
        // built on this adapter.
        return CDeviceFront::CreateAndOpen(
            type, params, m_profile.mode.format,
            [this](const PresentParams& p) { return new CRecordingDevice(*this, p); }, out);
    }

private:
    uint32_t Uses(Format format) const {
        for (const Row& row : m_profile.formats) {
            if (row.format == format) return row.uses;
        }
        // An unlisted format has no uses, which makes both checks above refuse it.
        return 0;
    }

    AdapterProfile m_profile;
};

}  // namespace

bool RecordingProfile(const std::string& name, AdapterProfile& out) {
    if (name == "sm3") {
        out = Sm3();
    } else if (name == "sm2") {
        out = Sm2();
    } else if (name == "ps14") {
        out = Ps14();
    } else if (name == "none") {
        out = NoShaders();
    } else {
        // Leaves out untouched for an unknown name.
        return false;
    }
    // Set after the choice because assigning a profile replaces all of out, including the mode,
    // and none of the builders fills it in.
    out.mode = DisplayMode{1024, 768, 60, Format::X8R8G8B8};
    return true;
}

// The count starts at 1, so the caller owns the first reference and ends it with Release, not
// delete.
IAdapter* CreateRecordingAdapter(const AdapterProfile& profile) { return new CRecordingAdapter(profile); }

}  // namespace D3D9
