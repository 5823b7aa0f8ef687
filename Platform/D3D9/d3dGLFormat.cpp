// The format table of the GL back end.
#include "Platform/D3D9/d3dGLFormat.h"

namespace D3D9 {

namespace {
// Each device format maps to one GLFormat value, and the size and image-format helpers below work
// from it. ToGLFormat is the single table: its switch builds an entry with Plain, Swizzled,
// Compressed or DepthStencil, and WithSrgb adds the sRGB twin. GLOffers and ToGLImageFormat start
// from that entry and apply what the context supports, while GLCompressedBytes takes the finished
// entry. An internal format of 0 is the shared sign for "not mapped".
constexpr GLenum kDxt1 = 0x83F1, kDxt3 = 0x83F2, kDxt5 = 0x83F3;  // EXT_texture_compression_s3tc
// Their sRGB forms (EXT_texture_sRGB).
constexpr GLenum kSrgbDxt1 = 0x8C4D, kSrgbDxt3 = 0x8C4E, kSrgbDxt5 = 0x8C4F;

// The entry is taken by value and returned, so it can wrap any of the builders below without
// changing their result otherwise.
GLFormat WithSrgb(GLFormat f, GLenum srgb) {
    f.srgbInternal = srgb;
    return f;
}

GLFormat Plain(GLenum internal, GLenum format, GLenum type) {
    GLFormat f;
    f.internal = internal;
    f.format = format;
    f.type = type;
    return f;
}
// Each argument names the stored channel, or constant, that the shader reads as r, g, b or a.
GLFormat Swizzled(GLenum internal, GLenum format, GLenum type, GLint r, GLint g, GLint b, GLint a) {
    GLFormat f = Plain(internal, format, type);
    f.swizzle[0] = r;
    f.swizzle[1] = g;
    f.swizzle[2] = b;
    f.swizzle[3] = a;
    return f;
}
// The client format and type stay 0, because compressed uploads pass a byte count instead.
GLFormat Compressed(GLenum internal) {
    GLFormat f;
    f.internal = internal;
    f.compressed = true;
    return f;
}
GLFormat DepthStencil(GLenum internal, bool stencil) {
    GLFormat f = Plain(internal, stencil ? GL_DEPTH_STENCIL : GL_DEPTH_COMPONENT,
                       stencil ? GL_UNSIGNED_INT_24_8 : GL_UNSIGNED_INT);
    f.depth = true;
    f.stencil = stencil;
    return f;
}
}  // namespace

GLFormat ToGLFormat(Format format) {
    switch (format) {
    // 32-bit ARGB is B, G, R, A in memory: BGRA bytes.
    case Format::A8R8G8B8: return WithSrgb(Plain(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV), GL_SRGB8_ALPHA8);
    // The unused byte may hold anything, so alpha is read as GL_ONE: bytes 10 20 30 00 sample as
    // blue 10, green 20, red 30 and alpha 1.
    case Format::X8R8G8B8:
        return WithSrgb(Swizzled(GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_RED, GL_GREEN, GL_BLUE, GL_ONE),
                        GL_SRGB8_ALPHA8);
    case Format::A8B8G8R8: return WithSrgb(Plain(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE), GL_SRGB8_ALPHA8);
    case Format::X8B8G8R8:
        return WithSrgb(Swizzled(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, GL_RED, GL_GREEN, GL_BLUE, GL_ONE),
                        GL_SRGB8_ALPHA8);
    case Format::R8G8B8: return Plain(GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE);
    case Format::R5G6B5: return Plain(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
    // The _REV type with GL_BGRA puts blue in the low five bits and alpha in bit 15, so 0x7C00 is
    // full red.
    case Format::X1R5G5B5:
        return Swizzled(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_RED, GL_GREEN, GL_BLUE, GL_ONE);
    case Format::A1R5G5B5: return Plain(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
    case Format::A4R4G4B4: return Plain(GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV);
    case Format::A2B10G10R10: return Plain(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV);
    case Format::A8: return Swizzled(GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_ZERO, GL_ZERO, GL_ZERO, GL_RED);
    case Format::L8: return Swizzled(GL_R8, GL_RED, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_ONE);
    case Format::L16: return Swizzled(GL_R16, GL_RED, GL_UNSIGNED_SHORT, GL_RED, GL_RED, GL_RED, GL_ONE);
    // Luminance is the low byte, stored first and so red; alpha is the second, so green.
    case Format::A8L8: return Swizzled(GL_RG8, GL_RG, GL_UNSIGNED_BYTE, GL_RED, GL_RED, GL_RED, GL_GREEN);
    case Format::V8U8: return Plain(GL_RG8_SNORM, GL_RG, GL_BYTE);
    case Format::G16R16: return Plain(GL_RG16, GL_RG, GL_UNSIGNED_SHORT);
    case Format::A16B16G16R16: return Plain(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT);
    case Format::R16F: return Plain(GL_R16F, GL_RED, GL_HALF_FLOAT);
    case Format::G16R16F: return Plain(GL_RG16F, GL_RG, GL_HALF_FLOAT);
    case Format::A16B16G16R16F: return Plain(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT);
    case Format::R32F: return Plain(GL_R32F, GL_RED, GL_FLOAT);
    case Format::G32R32F: return Plain(GL_RG32F, GL_RG, GL_FLOAT);
    case Format::A32B32G32R32F: return Plain(GL_RGBA32F, GL_RGBA, GL_FLOAT);
    case Format::DXT1: return WithSrgb(Compressed(kDxt1), kSrgbDxt1);
    case Format::DXT3: return WithSrgb(Compressed(kDxt3), kSrgbDxt3);
    case Format::DXT5: return WithSrgb(Compressed(kDxt5), kSrgbDxt5);
    case Format::D16: return DepthStencil(GL_DEPTH_COMPONENT16, false);
    case Format::D24X8:
    case Format::DF24: return DepthStencil(GL_DEPTH_COMPONENT24, false);
    case Format::D24S8:
    case Format::D24FS8:
    case Format::INTZ: return DepthStencil(GL_DEPTH24_STENCIL8, true);
    case Format::D32: return DepthStencil(GL_DEPTH_COMPONENT32, false);
    // The bytes are floats, so the integer client type set by DepthStencil has to be replaced.
    case Format::D32FLockable: {
        GLFormat f = DepthStencil(GL_DEPTH_COMPONENT32F, false);
        f.type = GL_FLOAT;
        return f;
    }
    default: return GLFormat{};
    }
}

bool GLOffers(Format format, bool s3tc) {
    const GLFormat f = ToGLFormat(format);
    return f.internal != 0 && (!f.compressed || s3tc);
}

GLFormat ToGLImageFormat(Format format, bool srgbDecode, bool compressedSrgb) {
    GLFormat f = ToGLFormat(format);
    // Just the internal format changes; the client format and type stay, so the same bytes upload
    // either way. A DXT1 image keeps its linear format when compressedSrgb is false.
    if (srgbDecode && f.srgbInternal && (!f.compressed || compressedSrgb)) f.internal = f.srgbInternal;
    return f;
}

uint64_t GLCompressedBytes(const GLFormat& f, uint32_t width, uint32_t height) {
    // Partial blocks count as whole ones: 5 x 5 gives 2 * 2 = 4 blocks, or 32 bytes for DXT1, and
    // a 1 x 1 level still takes one block. The 64-bit casts keep the + 3 and the product from
    // wrapping.
    const uint64_t blocks = (uint64_t(width) + 3) / 4 * ((uint64_t(height) + 3) / 4);
    // Both DXT1 values are tested because ToGLImageFormat may have put the sRGB one in internal.
    return blocks * (f.internal == kDxt1 || f.internal == kSrgbDxt1 ? 8 : 16);
}

}  // namespace D3D9
