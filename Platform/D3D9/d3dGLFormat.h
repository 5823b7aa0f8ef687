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
};

// The mapping; internal is 0 for formats the GL back end never offers (RAWZ, DF16, DXT2, DXT4,
// RESZ, NULL, ...).
GLFormat ToGLFormat(Format format);
// Whether the context can hold the format: mapped, and S3TC offered where compressed.
bool GLOffers(Format format, bool s3tc);

}  // namespace D3D9
