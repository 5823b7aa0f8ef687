// Device formats as OpenGL sees them: the internal format of a texture or renderbuffer, the
// client format and type of its bytes as the device lays them out (BGRA for the ARGB formats),
// and the swizzle that makes one-channel formats read as luminance or alpha.
#pragma once

#include <GL/glcorearb.h>

#include "Platform/D3D9/d3dTypes.h"

namespace D3D9 {

struct GLFormat {
    GLenum internal = 0;  // 0: OpenGL has no such format here
    GLenum format = 0;    // client layout of the bytes; 0 for compressed formats
    GLenum type = 0;
    bool compressed = false;  // S3TC: needs EXT_texture_compression_s3tc
    bool depth = false, stencil = false;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
    // The same bytes read as sRGB (0: none). Images of such formats are made with it where the
    // context can switch the decoding per sampler, so that one image serves sampling with and
    // without sRGB conversion, and sRGB writes, as the device's images do.
    GLenum srgbInternal = 0;
};

// The mapping; internal is 0 for formats the GL back end never offers (RAWZ, DF16, DXT2, DXT4,
// RESZ, NULL, ...).
GLFormat ToGLFormat(Format format);
// Whether the context can hold the format: mapped, and S3TC offered where compressed.
bool GLOffers(Format format, bool s3tc);
// The format an image of the device is made with: the mapping, with its sRGB twin as the
// internal format when the context decodes per sampler (compressed twins need compressedSrgb).
GLFormat ToGLImageFormat(Format format, bool srgbDecode, bool compressedSrgb);
// The bytes of a compressed image of the size (DXT1 8 per 4 x 4 block, DXT3 and DXT5 16).
uint64_t GLCompressedBytes(const GLFormat& f, uint32_t width, uint32_t height);

}  // namespace D3D9
