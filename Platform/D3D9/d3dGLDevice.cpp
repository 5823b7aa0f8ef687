// The GL adapter and device.
#include "Platform/D3D9/d3dGLDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/D3D9/d3dFormat.h"
#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLFormat.h"
#include "Platform/D3D9/d3dGLShader.h"

namespace D3D9 {

// ---------------------------------------------------------------------------------------------
// The back end's own program: what a draw without effect programs can show.

const char* const kGLOwnVertexShader = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 2) in vec4 aColour;
layout(location = 4) in vec4 aTexCoord;
uniform mat4 uTransform;
uniform vec4 uViewport;   // x, y, width, height of the viewport in pixels
uniform int uPretransformed;
uniform int uFlipY;       // no clip control: y and z are remapped here
uniform vec4 uClipPlane0; // in clip space; pre-transformed positions are past clipping
out vec4 vColour;
out vec2 vTexCoord;
void main() {
    vec4 p;
    // The device's pixel centres lie on whole numbers, GL's half a pixel further: positions move
    // by just under half a pixel, so that an edge on a centre takes it on the left and top sides
    // only, as the device's fill rule does.
    const float shift = 0.5 - 1.0 / 64.0;
    if (uPretransformed != 0) {
        // Pixel positions with 1/w.
        float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
        vec2 ndc = vec2((aPosition.x + shift - uViewport.x) / uViewport.z * 2.0 - 1.0,
                        1.0 - (aPosition.y + shift - uViewport.y) / uViewport.w * 2.0);
        p = vec4(ndc * w, aPosition.z * w, w);
        gl_ClipDistance[0] = 1.0;
    } else {
        p = uTransform * vec4(aPosition.xyz, 1.0);
        gl_ClipDistance[0] = dot(p, uClipPlane0);
        p.xy += vec2(2.0 / uViewport.z, -2.0 / uViewport.w) * shift * p.w;
    }
    if (uFlipY != 0) p = vec4(p.x, -p.y, p.z * 2.0 - p.w, p.w);
    gl_Position = p;
    vColour = aColour;
    vTexCoord = aTexCoord.xy;
}
)";

const char* const kGLOwnPixelShader = R"(#version 330 core
in vec4 vColour;
in vec2 vTexCoord;
uniform sampler2D uTexture;
uniform int uTextured;
uniform int uAlphaFunc;   // 0: no alpha test; else the compare function's number
uniform float uAlphaRef;
layout(location = 0) out vec4 oColour;
void main() {
    vec4 c = uTextured != 0 ? texture(uTexture, vTexCoord) * vColour : vColour;
    float a = c.a, r = uAlphaRef;
    bool pass = uAlphaFunc == 0 || uAlphaFunc == 8 || (uAlphaFunc == 2 && a < r) || (uAlphaFunc == 3 && a == r) ||
                (uAlphaFunc == 4 && a <= r) || (uAlphaFunc == 5 && a > r) || (uAlphaFunc == 6 && a != r) ||
                (uAlphaFunc == 7 && a >= r);
    if (!pass) discard;
    oColour = c;
}
)";

namespace {

// ---------------------------------------------------------------------------------------------
// Mappings of device values.

GLenum Primitive(PrimitiveType type) {
    switch (type) {
    case PrimitiveType::PointList: return GL_POINTS;
    case PrimitiveType::LineList: return GL_LINES;
    case PrimitiveType::LineStrip: return GL_LINE_STRIP;
    case PrimitiveType::TriangleList: return GL_TRIANGLES;
    case PrimitiveType::TriangleStrip: return GL_TRIANGLE_STRIP;
    case PrimitiveType::TriangleFan: return GL_TRIANGLE_FAN;
    }
    return GL_TRIANGLES;
}

GLenum CompareFunc(uint32_t v) {
    static const GLenum kFuncs[] = {GL_NEVER,   GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                    GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return v < std::size(kFuncs) ? kFuncs[v] : GL_ALWAYS;
}

GLenum BlendFactor(uint32_t v) {
    switch (v) {
    case 1: return GL_ZERO;
    case 2: return GL_ONE;
    case 3: return GL_SRC_COLOR;
    case 4: return GL_ONE_MINUS_SRC_COLOR;
    case 5: return GL_SRC_ALPHA;
    case 6: return GL_ONE_MINUS_SRC_ALPHA;
    case 7: return GL_DST_ALPHA;
    case 8: return GL_ONE_MINUS_DST_ALPHA;
    case 9: return GL_DST_COLOR;
    case 10: return GL_ONE_MINUS_DST_COLOR;
    case 11: return GL_SRC_ALPHA_SATURATE;
    case 14: return GL_CONSTANT_COLOR;
    case 15: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

GLenum BlendOp(uint32_t v) {
    switch (v) {
    case 2: return GL_FUNC_SUBTRACT;
    case 3: return GL_FUNC_REVERSE_SUBTRACT;
    case 4: return GL_MIN;
    case 5: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

GLenum StencilOperation(uint32_t v) {
    static const GLenum kOps[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP,
                                  GL_DECR_WRAP};
    return v < std::size(kOps) ? kOps[v] : GL_KEEP;
}

GLenum AddressMode(uint32_t v) {
    switch (v) {
    case 2: return GL_MIRRORED_REPEAT;
    case 3: return GL_CLAMP_TO_EDGE;
    case 4: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
    }
}

GLenum MinFilter(uint32_t min, uint32_t mip) {
    const bool linear = min >= uint32_t(TextureFilter::Linear);
    if (mip == uint32_t(TextureFilter::None)) return linear ? GL_LINEAR : GL_NEAREST;
    if (mip == uint32_t(TextureFilter::Point)) return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

float AsFloat(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void Colour(uint32_t argb, float out[4]) {
    out[0] = float((argb >> 16) & 0xFF) / 255.0f;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f;
    out[2] = float(argb & 0xFF) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

struct AttributeType {
    GLint size;
    GLenum type;
    GLboolean normalized;
};

AttributeType Attribute(DeclType type) {
    switch (type) {
    case DeclType::Float1: return {1, GL_FLOAT, GL_FALSE};
    case DeclType::Float2: return {2, GL_FLOAT, GL_FALSE};
    case DeclType::Float3: return {3, GL_FLOAT, GL_FALSE};
    case DeclType::Float4: return {4, GL_FLOAT, GL_FALSE};
    // Colours are B, G, R, A bytes, read as normalised BGRA.
    case DeclType::Color: return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
    case DeclType::UByte4: return {4, GL_UNSIGNED_BYTE, GL_FALSE};
    case DeclType::Short2: return {2, GL_SHORT, GL_FALSE};
    case DeclType::Short4: return {4, GL_SHORT, GL_FALSE};
    case DeclType::UByte4N: return {4, GL_UNSIGNED_BYTE, GL_TRUE};
    case DeclType::Short2N: return {2, GL_SHORT, GL_TRUE};
    case DeclType::Short4N: return {4, GL_SHORT, GL_TRUE};
    case DeclType::UShort2N: return {2, GL_UNSIGNED_SHORT, GL_TRUE};
    case DeclType::UShort4N: return {4, GL_UNSIGNED_SHORT, GL_TRUE};
    case DeclType::Float16x2: return {2, GL_HALF_FLOAT, GL_FALSE};
    case DeclType::Float16x4: return {4, GL_HALF_FLOAT, GL_FALSE};
    case DeclType::Unused: break;
    }
    return {4, GL_FLOAT, GL_FALSE};
}

// ---------------------------------------------------------------------------------------------
// The device.

// Where a surface's image lives on the GPU: a texture level or face, or a renderbuffer.
struct GLImage {
    GLuint texture = 0;
    GLenum target = GL_TEXTURE_2D;  // or a cube face
    GLint level = 0;
    GLuint renderbuffer = 0;
    GLFormat format;
};

struct Layout {
    const CVertexDeclaration* declaration = nullptr;
    int32_t binormalAt = -1;  // where the program reads the binormal; -1 none
    GLuint buffers[kMaxStreams] = {};
    uint64_t offsets[kMaxStreams] = {};
    uint32_t strides[kMaxStreams] = {};
    uint32_t divisors[kMaxStreams] = {};
    bool operator==(const Layout&) const = default;
};

// One input's attribute array as last specified: its buffer, shape and place in the buffer.
struct AttributeArray {
    GLuint buffer = 0;  // 0: not known (no layout names buffer 0)
    GLint size = 0;
    GLenum type = 0;
    GLboolean normalized = GL_FALSE;
    GLsizei stride = 0;
    uintptr_t offset = 0;
    bool operator==(const AttributeArray&) const = default;
};

constexpr uint32_t kStreamBytes = 4u << 20;  // the streaming buffer of draws from memory
// EXT_texture_sRGB_decode's sampler parameter and values.
constexpr GLenum kSrgbDecode = 0x8A48, kDecode = 0x8A49, kSkipDecode = 0x8A4A;
// A divisor no instance count reaches: every vertex and instance reads element 0.
constexpr uint32_t kRepeatOne = 0x7FFFFFFF;

class CGLDevice final : public CDeviceFront {
public:
    CGLDevice(IAdapter& adapter, const PresentParams& params, std::shared_ptr<CGLContext> context)
        : CDeviceFront(adapter, params), m_context(std::move(context)), m_gl(m_context->GL()) {
        m_context->MutableGL().SetErrorSink([this](const std::string& line) { BackEndViolation(line); });
    }
    const char* BackEndName() const override { return "OpenGL device"; }
    ~CGLDevice() override {
        m_context->MutableGL().SetErrorSink(nullptr);
        GLuint fbos[] = {m_drawFbo, m_workFbo, m_readFbo};
        m_gl.DeleteFramebuffers(3, fbos);
        m_gl.DeleteSamplers(GLsizei(kSamplerSlots), m_samplers);
        m_gl.DeleteVertexArrays(1, &m_vao);
        m_gl.DeleteBuffers(1, &m_stream);
        m_gl.DeleteProgram(m_own.program);
    }

    Result Open() override {
        m_gl.GenFramebuffers(1, &m_drawFbo);
        m_gl.GenFramebuffers(1, &m_workFbo);
        m_gl.GenFramebuffers(1, &m_readFbo);
        m_gl.GenSamplers(GLsizei(kSamplerSlots), m_samplers);
        m_gl.GenVertexArrays(1, &m_vao);
        m_gl.BindVertexArray(m_vao);
        m_gl.GenBuffers(1, &m_stream);
        BindArrayBuffer(m_stream);
        m_gl.BufferData(GL_ARRAY_BUFFER, kStreamBytes, nullptr, GL_STREAM_DRAW);
        m_streamSize = kStreamBytes;
        if (m_context->Info().clipControl) {
            m_gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        } else if (m_gl.Table().ClipControl) {
            m_gl.ClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);  // GL's own, whatever was set before
        }
        m_gl.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
        // Window y runs down as the device's does; culling picks the faces by CullFace alone.
        m_gl.FrontFace(GL_CCW);
        if (!MakeOwnProgram()) return Result::NotAvailable;
        return Start();
    }

    void SetPrograms(IGLPrograms* programs) { m_programs = programs; }

    // Managed textures and buffers give up their GL storage; their bytes in memory bring it back at
    // their next use.
    Result EvictManagedResources() override {
        const Result r = CDeviceFront::EvictManagedResources();
        if (Failed(r)) return r;
        for (auto& [owner, name] : m_textures) {
            if (owner->pool != Pool::Managed || !name) continue;
            m_staleMips.erase(name);
            m_gl.DeleteTextures(1, &name);
            name = 0;
            m_evicted.insert(owner);
        }
        for (auto& [surface, image] : m_images)
            if (m_evicted.count(&surface->owner)) image.texture = 0;
        for (auto& [data, name] : m_buffers) {
            if (data->desc.pool != Pool::Managed || !name) continue;
            m_gl.DeleteBuffers(1, &name);
            name = 0;
        }
        // GL unbinds what it deletes, and may hand the names out again: units and the vertex layout
        // are set afresh at the next draw.
        std::fill(std::begin(m_boundTextures), std::end(m_boundTextures), 0);
        ForgetLayout();
        return Result::Ok;
    }

protected:
    // -----------------------------------------------------------------------------------------
    // Storage.

    Result AllocateImage(CSurface& s) override {
        const bool memory = s.lockable || s.desc.pool != Pool::Default;
        if (memory && s.size) {
            s.bytes = AllocateZeroedBytes(s.size);
            if (!s.bytes) return Result::OutOfMemory;
        }
        if (s.desc.pool == Pool::SystemMem || s.desc.pool == Pool::Scratch || s.desc.format == Format::Null) {
            return Result::Ok;
        }
        GLImage image;
        image.format = ToGLImageFormat(s.desc.format, m_context->Info().srgbDecode, m_context->Info().compressedSrgb);
        if (!image.format.internal) return Result::InvalidCall;
        const uint32_t samples = uint32_t(s.desc.multisample);
        if (auto* texture = dynamic_cast<CTextureBase*>(&s.owner)) {
            MakeLevel(*texture, s, image);
        } else if (samples > 1 || (s.desc.usage & Usage::DepthStencil)) {
            m_gl.GenRenderbuffers(1, &image.renderbuffer);
            m_gl.BindRenderbuffer(GL_RENDERBUFFER, image.renderbuffer);
            m_gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples > 1 ? GLsizei(samples) : 0,
                                               image.format.internal, GLsizei(s.desc.width),
                                               GLsizei(s.desc.height));
        } else {
            m_gl.GenTextures(1, &image.texture);
            BindTexture(GL_TEXTURE_2D, image.texture);
            m_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            Define(image, s.desc.width, s.desc.height);
        }
        m_images[&s] = image;
        return Result::Ok;
    }

    // Buffers in the default pool live in GL storage only, which their locks map; the others keep
    // their bytes in memory (managed ones come back from them after an evict).
    Result AllocateBuffer(BufferData& b) override {
        const bool memory = b.desc.pool != Pool::Default;
        DeviceBytes zeros = AllocateZeroedBytes(b.desc.size);
        if (!zeros) return Result::OutOfMemory;
        if (b.desc.pool == Pool::SystemMem) {
            b.bytes = std::move(zeros);
            return Result::Ok;
        }
        GLuint name = 0;
        m_gl.GenBuffers(1, &name);
        m_gl.BindBuffer(GL_COPY_WRITE_BUFFER, name);
        m_gl.BufferData(GL_COPY_WRITE_BUFFER, b.desc.size, zeros.get(),
                       (b.desc.usage & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        m_buffers[&b] = name;
        if (memory) b.bytes = std::move(zeros);
        return Result::Ok;
    }

    // The first of nested locks of a default-pool buffer maps it whole: discarding orphans its
    // storage, no-overwrite does not wait for queued draws, any other lock may read what is there.
    // Unlock flushes only the bytes the locks may have written.
    uint8_t* OnLockBuffer(BufferData& b, uint32_t offset, uint32_t flags) override {
        if (b.desc.pool != Pool::Default) return CDeviceFront::OnLockBuffer(b, offset, flags);
        if (b.locks == 0) {
            const GLuint name = BufferName(b);
            if (!name) return nullptr;
            GLbitfield access = GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT;
            if (flags & LockFlag::Discard) {
                access |= GL_MAP_INVALIDATE_BUFFER_BIT;
            } else if (flags & LockFlag::NoOverwrite) {
                access |= GL_MAP_UNSYNCHRONIZED_BIT;
            } else {
                access |= GL_MAP_READ_BIT;
            }
            m_gl.BindBuffer(GL_COPY_WRITE_BUFFER, name);
            void* at = m_gl.MapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(b.desc.size), access);
            if (!at) return nullptr;
            m_mapped[&b] = static_cast<uint8_t*>(at);
        }
        const auto it = m_mapped.find(&b);
        return it == m_mapped.end() ? nullptr : it->second + offset;
    }

    void OnRelease(CObjectCore& object) override {
        if (auto* texture = dynamic_cast<CTextureBase*>(&object)) {
            for (auto& level : texture->surfaces) m_images.erase(level.get());
            m_evicted.erase(&object);
            auto it = m_textures.find(&object);
            if (it != m_textures.end()) {
                m_staleMips.erase(it->second);
                m_gl.DeleteTextures(1, &it->second);
                m_textures.erase(it);
            }
        } else if (auto* surface = dynamic_cast<CSurfaceObject*>(&object)) {
            auto it = m_images.find(&surface->surface);
            if (it != m_images.end()) {
                m_gl.DeleteTextures(1, &it->second.texture);
                m_gl.DeleteRenderbuffers(1, &it->second.renderbuffer);
                m_images.erase(it);
            }
        } else if (BufferData* data = Data(object)) {
            m_mapped.erase(data);  // deleting the buffer ends its mapping
            auto it = m_buffers.find(data);
            if (it != m_buffers.end()) {
                m_gl.DeleteBuffers(1, &it->second);
                m_buffers.erase(it);
            }
        }
        // Attachments and layouts may name what went.
        std::fill(std::begin(m_drawn), std::end(m_drawn), nullptr);
        m_drawnDepth = nullptr;
        ForgetLayout();
    }

    bool HasImage(const CSurface& s) const override { return s.bytes || m_images.count(&s); }

    void OnLockImage(CSurface& s) override {
        // What the GPU drew is fetched; other images keep their copy in memory current.
        if (!(s.desc.usage & Usage::RenderTarget) || !s.bytes) return;
        const GLImage* image = Image(s);
        if (image) ReadBack(*image, s, Rect{0, 0, int32_t(s.desc.width), int32_t(s.desc.height)}, s, 0, 0);
    }

    void OnUnlockImage(CSurface& s) override {
        if (s.lockFlags & LockFlag::ReadOnly) return;
        const GLImage* image = Image(s);
        if (image) Upload(*image, s, s.lockArea, s.lockArea.left, s.lockArea.top);
        Written(s);
    }

    void OnUnlockBuffer(BufferData& b) override {
        const GLuint name = BufferName(b);
        if (!name) return;
        const GLsizeiptr size = GLsizeiptr(b.dirtyEnd) - GLsizeiptr(b.dirtyBegin);
        m_gl.BindBuffer(GL_COPY_WRITE_BUFFER, name);
        if (m_mapped.erase(&b)) {
            if (size > 0) m_gl.FlushMappedBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(b.dirtyBegin), size);
            // GL answers false when the storage was lost while mapped (the driver's mode change):
            // what the locks wrote is gone.
            if (m_gl.UnmapBuffer(GL_COPY_WRITE_BUFFER) != GL_TRUE) BackEndViolation("a locked buffer lost its contents");
        } else if (size > 0 && b.bytes) {
            m_gl.BufferSubData(GL_COPY_WRITE_BUFFER, b.dirtyBegin, size, b.bytes.get() + b.dirtyBegin);
        }
    }

    // -----------------------------------------------------------------------------------------
    // Clears and copies.

    void ClearColour(CSurface& target, const Rect& area, uint32_t colour) override {
        const GLImage* image = Image(target);
        if (!image) return;
        BindWork(GL_DRAW_FRAMEBUFFER, m_workFbo, image, nullptr);
        PrepareClear(area);
        float rgba[4];
        Colour(colour, rgba);
        m_gl.ClearBufferfv(GL_COLOR, 0, rgba);
        Written(target);
        m_stateKnown = false;
    }

    void ClearDepth(CSurface& surface, const Rect& area, uint32_t flags, float z, uint32_t stencil) override {
        const GLImage* image = Image(surface);
        if (!image) return;
        BindWork(GL_DRAW_FRAMEBUFFER, m_workFbo, nullptr, image);
        PrepareClear(area);
        m_gl.DepthMask(GL_TRUE);
        m_gl.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
        const bool depth = flags & ClearFlag::ZBuffer, stencils = (flags & ClearFlag::Stencil) && image->format.stencil;
        if (depth && stencils) {
            m_gl.ClearBufferfi(GL_DEPTH_STENCIL, 0, z, GLint(stencil & 0xFF));
        } else if (depth) {
            m_gl.ClearBufferfv(GL_DEPTH, 0, &z);
        } else if (stencils) {
            const GLint s = GLint(stencil & 0xFF);
            m_gl.ClearBufferiv(GL_STENCIL, 0, &s);
        }
        m_stateKnown = false;
    }

    void Copy(CSurface& from, const Rect& a, CSurface& to, int32_t x, int32_t y) override {
        const GLImage* source = Image(from);
        const GLImage* dest = Image(to);
        if (dest && from.bytes) {
            Upload(*dest, from, a, x, y);
            Written(to);
        } else if (source && to.bytes) {
            ReadBack(*source, from, a, to, x, y);
            return;
        }
        CopyImageBytes(from, a, to, x, y);
    }

    void Stretch(CSurface& from, const Rect& a, CSurface& to, const Rect& b, TextureFilter filter) override {
        const GLImage* source = Image(from);
        const GLImage* dest = Image(to);
        if (!source || !dest) return;
        const GLenum f = filter == TextureFilter::Linear ? GL_LINEAR : GL_NEAREST;
        const bool sameSize = a.right - a.left == b.right - b.left && a.bottom - a.top == b.bottom - b.top;
        if (from.desc.multisample != MultisampleType::None && !sameSize) {
            const GLImage resolved = Resolve(*source, from);
            Blit(resolved, a, *dest, b, f);
            m_gl.DeleteTextures(1, &resolved.texture);
        } else {
            Blit(*source, a, *dest, b, f);
        }
        Written(to);
        m_stateKnown = false;
    }

    // -----------------------------------------------------------------------------------------
    // Draws.

    void Draw(const DrawRecord& draw, const MemoryVertices* memory) override {
        if (!BindTargets()) return;
        for (const CSurface* target : Bound().targets)
            if (target) Written(*target);
        ApplyStates();
        const GLuint program = UseProgram();
        if (!program) return;
        BindTextures(program);
        const GLProgramInputs inputs =
            m_programs && program != m_own.program ? m_programs->Inputs(program) : GLProgramInputs{};
        ApplyProgramPointSize(inputs.writesPointSize);
        if (!BindLayout(memory, inputs.binormalLocation)) return;
        const GLenum mode = Primitive(draw.type);
        const GLsizei instances = GLsizei(draw.instances);
        // Each instance draws its share of the counts (the front sized the buffers for it).
        const uint32_t primitives = draw.instancePrimitives;
        if (draw.kind == DrawKind::IndexedPrimitive) {
            const CIndexBuffer* ib = Bound().indices;
            const GLuint indices = BufferName(ib->data);
            if (!indices) return;
            if (indices != m_boundIndices) {
                m_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
                m_boundIndices = indices;
            }
            const bool wide = ib->data.desc.format == Format::Index32;
            const GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
            const auto offset = reinterpret_cast<const void*>(uintptr_t(draw.startIndex) * (wide ? 4 : 2));
            const GLsizei count = GLsizei(VerticesFor(draw.type, primitives));
            if (instances > 1) {
                m_gl.DrawElementsInstancedBaseVertex(mode, count, type, offset, instances, draw.baseVertex);
            } else {
                m_gl.DrawElementsBaseVertex(mode, count, type, offset, draw.baseVertex);
            }
        } else {
            const GLint first = draw.kind == DrawKind::PrimitiveFromMemory ? 0 : GLint(draw.baseVertex);
            if (instances > 1) {
                m_gl.DrawArraysInstanced(mode, first, GLsizei(VerticesFor(draw.type, primitives)), instances);
            } else {
                m_gl.DrawArrays(mode, first, GLsizei(draw.numVertices));
            }
        }
    }

    void Show() override {
        if (m_context->HasWindow()) {
            const CSurface* back = BackBufferSurface();
            const GLImage* image = back ? Image(*back) : nullptr;
            if (image) {
                // Our images keep their top row first; the window shows its lowest row first. A
                // window of another size than the back buffer (until the reset that follows a
                // resize) gets it stretched.
                const int32_t w = int32_t(back->desc.width), h = int32_t(back->desc.height);
                int32_t ww = w, wh = h;
                if (!m_context->DrawableSize(ww, wh)) {
                    ww = w;
                    wh = h;
                }
                // A multisampled back buffer is resolved first: such a blit may not flip or scale.
                const bool multisampled = back->desc.multisample != MultisampleType::None;
                const GLImage resolved = multisampled ? Resolve(*image, *back) : *image;
                BindWork(GL_READ_FRAMEBUFFER, m_readFbo, &resolved, nullptr);
                m_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
                m_drawFboBound = false;
                PrepareCopy();
                m_gl.BlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                                    ww == w && wh == h ? GL_NEAREST : GL_LINEAR);
                if (multisampled) m_gl.DeleteTextures(1, &resolved.texture);
                m_stateKnown = false;
                m_drawnValid = false;
            }
            // The presentation interval as the swap interval, again after a reset that changed it.
            const uint32_t interval = Params().presentationInterval;
            if (interval != m_appliedInterval) {
                (void)m_context->SetSwapInterval(interval == kPresentIntervalImmediate ? 0 : 1);  // a hint
                m_appliedInterval = interval;
            }
            m_context->SwapBuffers();
        }
        if (!m_gl.ChecksEveryCall()) (void)m_gl.CheckErrors("frame");
        if (m_gl.ContextLost()) LoseDevice();
    }

private:
    static BufferData* Data(CObjectCore& object) {
        if (auto* vb = dynamic_cast<CVertexBuffer*>(&object)) return &vb->data;
        if (auto* ib = dynamic_cast<CIndexBuffer*>(&object)) return &ib->data;
        return nullptr;
    }

    // The image was written. Level 0 of a texture that makes its own mipmaps makes them again before
    // it is next sampled.
    void Written(const CSurface& s) {
        if (!(s.desc.usage & Usage::AutoGenMipMap)) return;
        const GLImage* image = Image(s);
        if (image && image->texture && image->level == 0) m_staleMips.insert(image->texture);
    }

    const GLImage* Image(const CSurface& s) {
        if (!m_evicted.empty() && m_evicted.count(&s.owner)) Restore(s.owner);
        auto it = m_images.find(&s);
        return it == m_images.end() ? nullptr : &it->second;
    }

    const CSurface* BackBufferSurface() {
        ISurface* back = nullptr;
        if (Failed(GetBackBuffer(back))) return nullptr;
        (void)back->Release();  // the device keeps its own reference
        return static_cast<const CSurface*>(back);
    }

    void BindTexture(GLenum target, GLuint texture) {
        m_gl.ActiveTexture(GL_TEXTURE0);
        m_gl.BindTexture(target, texture);
        m_boundTextures[0] = 0;  // unit 0 no longer holds what a draw bound
    }

    // The texture of a texture's level or face: made with its first level, complete to its last.
    void MakeLevel(CTextureBase& texture, const CSurface& s, GLImage& image) {
        const size_t index = texture.surfaces.size() - 1;
        const uint32_t face = uint32_t(index / texture.levels), level = uint32_t(index % texture.levels);
        image.texture = TextureName(texture, s.owner, image.format);
        image.target = texture.faces == 6 ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : GL_TEXTURE_2D;
        image.level = GLint(level);
        Define(image, s.desc.width, s.desc.height);
        // Levels below the first of a texture that makes its own mipmaps are made before it is
        // first sampled: until then the texture would sample as incomplete.
        if (s.desc.usage & Usage::AutoGenMipMap) m_staleMips.insert(image.texture);
    }

    // The texture's GL name, bound on unit 0: made with its first level (or again after an evict).
    GLuint TextureName(const CTextureBase& texture, const CObjectCore& owner, const GLFormat& format) {
        const GLenum target = texture.faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        GLuint& name = m_textures[&owner];
        if (!name) {
            m_gl.GenTextures(1, &name);
            BindTexture(target, name);
            m_gl.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(texture.chain - 1));
            m_gl.TexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
        } else {
            BindTexture(target, name);
        }
        return name;
    }

    // An evicted managed texture back on the GPU, every level from its bytes in memory.
    void Restore(const CObjectCore& owner) {
        m_evicted.erase(&owner);
        const auto* texture = dynamic_cast<const CTextureBase*>(&owner);
        if (!texture) return;
        for (const auto& level : texture->surfaces) {
            auto it = m_images.find(level.get());
            if (it == m_images.end()) continue;
            GLImage& image = it->second;
            image.texture = TextureName(*texture, owner, image.format);
            Define(image, level->desc.width, level->desc.height);
            Upload(image, *level, Rect{0, 0, int32_t(level->desc.width), int32_t(level->desc.height)}, 0, 0);
            Written(*level);  // automatic mipmaps are made again, not taken from memory
        }
    }

    // Mipmaps of the bound texture from its level 0, averaged as stored: an image in its sRGB form
    // is not decoded for it (the device averages the bytes).
    void GenerateMipmaps(GLenum target) {
        if (m_context->Info().srgbDecode) m_gl.TexParameteri(target, kSrgbDecode, GLint(kSkipDecode));
        m_gl.GenerateMipmap(target);
    }

    // The GL buffer of a buffer of the device (0 for one in system memory); an evicted managed one
    // comes back from its bytes in memory.
    GLuint BufferName(const BufferData& b) {
        auto it = m_buffers.find(&b);
        if (it == m_buffers.end()) return 0;
        if (!it->second && b.bytes) {
            m_gl.GenBuffers(1, &it->second);
            m_gl.BindBuffer(GL_COPY_WRITE_BUFFER, it->second);
            m_gl.BufferData(GL_COPY_WRITE_BUFFER, b.desc.size, b.bytes.get(), GL_STATIC_DRAW);
        }
        return it->second;
    }

    // Storage of a bound texture image, its bytes undefined until written.
    void Define(const GLImage& image, uint32_t width, uint32_t height) {
        const GLFormat& f = image.format;
        if (f.compressed) {
            const GLsizei size = GLsizei(GLCompressedBytes(f, width, height));
            std::vector<uint8_t> zero(size_t(size), 0);
            m_gl.CompressedTexImage2D(image.target, image.level, f.internal, GLsizei(width), GLsizei(height), 0, size,
                                     zero.data());
        } else {
            m_gl.TexImage2D(image.target, image.level, GLint(f.internal), GLsizei(width), GLsizei(height), 0, f.format,
                           f.type, nullptr);
        }
    }

    // Writes rectangle a of from's bytes at (x, y) of the image.
    void Upload(const GLImage& image, const CSurface& from, const Rect& a, int32_t x, int32_t y) {
        if (!image.texture || !from.bytes) return;
        BindTexture(image.target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, image.texture);
        const GLsizei w = a.right - a.left, h = a.bottom - a.top;
        const FormatInfo info = DescribeFormat(from.desc.format);
        m_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (image.format.compressed) {
            // Whole blocks, rows gathered into one run.
            const uint64_t rowBytes = uint64_t((w + 3) / 4) * info.bytes;
            const uint32_t rows = uint32_t((h + 3) / 4);
            std::vector<uint8_t> blocks(size_t(rowBytes * rows));
            for (uint32_t r = 0; r < rows; ++r) {
                std::memcpy(blocks.data() + r * rowBytes,
                            from.bytes.get() + (uint64_t(a.top) / 4 + r) * from.pitch + uint64_t(a.left) / 4 * info.bytes,
                            size_t(rowBytes));
            }
            m_gl.CompressedTexSubImage2D(image.target, image.level, x, y, w, h, image.format.internal,
                                        GLsizei(blocks.size()), blocks.data());
            return;
        }
        m_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(from.pitch / info.bytes));
        const uint8_t* start = from.bytes.get() + uint64_t(a.top) * from.pitch + uint64_t(a.left) * info.bytes;
        m_gl.TexSubImage2D(image.target, image.level, x, y, w, h, image.format.format, image.format.type, start);
        m_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    // Reads rectangle a of the image into to's bytes at (x, y).
    void ReadBack(const GLImage& image, const CSurface& from, const Rect& a, CSurface& to, int32_t x, int32_t y) {
        if (!to.bytes || image.format.compressed) return;
        const FormatInfo info = DescribeFormat(from.desc.format);
        BindWork(GL_READ_FRAMEBUFFER, m_readFbo, &image, nullptr);
        // The bytes as stored: some drivers decode an sRGB image read while sRGB writes are on.
        m_gl.Disable(GL_FRAMEBUFFER_SRGB);
        m_stateKnown = false;
        m_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        m_gl.PixelStorei(GL_PACK_ROW_LENGTH, GLint(to.pitch / info.bytes));
        uint8_t* start = to.bytes.get() + uint64_t(y) * to.pitch + uint64_t(x) * info.bytes;
        m_gl.ReadPixels(a.left, a.top, a.right - a.left, a.bottom - a.top, image.format.format, image.format.type,
                       start);
        m_gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    }

    // A multisampled image resolves only at its own size and unflipped: into a plain texture of
    // the surface's size, which the caller deletes.
    GLImage Resolve(const GLImage& image, const CSurface& s) {
        GLImage resolved;
        resolved.format = image.format;
        m_gl.GenTextures(1, &resolved.texture);
        BindTexture(GL_TEXTURE_2D, resolved.texture);
        m_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        Define(resolved, s.desc.width, s.desc.height);
        const Rect whole{0, 0, int32_t(s.desc.width), int32_t(s.desc.height)};
        Blit(image, whole, resolved, whole, GL_NEAREST);
        return resolved;
    }

    void Blit(const GLImage& from, const Rect& a, const GLImage& to, const Rect& b, GLenum filter) {
        BindWork(GL_READ_FRAMEBUFFER, m_readFbo, &from, nullptr);
        BindWork(GL_DRAW_FRAMEBUFFER, m_workFbo, &to, nullptr);
        PrepareCopy();
        m_gl.BlitFramebuffer(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom, GL_COLOR_BUFFER_BIT,
                            filter);
    }

    void Attach(GLenum fbo, GLenum attachment, const GLImage* image) {
        if (image && image->renderbuffer) {
            m_gl.FramebufferTexture2D(fbo, attachment, GL_TEXTURE_2D, 0, 0);
            m_gl.FramebufferRenderbuffer(fbo, attachment, GL_RENDERBUFFER, image->renderbuffer);
        } else {
            m_gl.FramebufferRenderbuffer(fbo, attachment, GL_RENDERBUFFER, 0);
            m_gl.FramebufferTexture2D(fbo, attachment, image ? image->target : GL_TEXTURE_2D, image ? image->texture : 0,
                                     image ? image->level : 0);
        }
    }

    void AttachDepth(GLenum fbo, const GLImage* depth) {
        const bool stencil = depth && depth->format.stencil;
        Attach(fbo, stencil ? GL_DEPTH_ATTACHMENT : GL_DEPTH_STENCIL_ATTACHMENT, nullptr);
        Attach(fbo, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, depth);
    }

    // The work framebuffers hold one colour image or one depth image.
    void BindWork(GLenum binding, GLuint fbo, const GLImage* colour, const GLImage* depth) {
        m_gl.BindFramebuffer(binding, fbo);
        if (binding == GL_DRAW_FRAMEBUFFER) m_drawFboBound = fbo == m_drawFbo;
        Attach(binding, GL_COLOR_ATTACHMENT0, colour);
        AttachDepth(binding, depth);
        if (binding == GL_READ_FRAMEBUFFER) {
            m_gl.ReadBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        } else {
            m_gl.DrawBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        }
        m_drawnValid = m_drawnValid && fbo != m_drawFbo;
    }

    // Clears and copies write the bytes they are given: no sRGB encoding (only draws follow the
    // device's sRGB write state), all channels. The next draw sets its states again.
    void PrepareClear(const Rect& area) {
        m_gl.Disable(GL_FRAMEBUFFER_SRGB);
        m_gl.ColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_gl.Enable(GL_SCISSOR_TEST);
        m_gl.Scissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
    }
    void PrepareCopy() {
        m_gl.Disable(GL_FRAMEBUFFER_SRGB);
        m_gl.ColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        m_gl.Disable(GL_SCISSOR_TEST);
    }

    // The bound targets on the draw framebuffer; false when it is not complete.
    bool BindTargets() {
        const Binding& bound = Bound();
        if (!m_drawFboBound) {
            m_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
            m_drawFboBound = true;
        }
        bool same = m_drawnValid && bound.depth == m_drawnDepth;
        for (uint32_t i = 0; i < kMaxRenderTargets; ++i) same = same && bound.targets[i] == m_drawn[i];
        if (same) return m_drawComplete;
        GLenum buffers[kMaxRenderTargets];
        for (uint32_t i = 0; i < kMaxRenderTargets; ++i) {
            const GLImage* image = bound.targets[i] ? Image(*bound.targets[i]) : nullptr;
            Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, image);
            buffers[i] = image ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
            m_drawn[i] = bound.targets[i];
        }
        AttachDepth(GL_DRAW_FRAMEBUFFER, bound.depth ? Image(*bound.depth) : nullptr);
        m_drawnDepth = bound.depth;
        m_gl.DrawBuffers(GLsizei(kMaxRenderTargets), buffers);
        m_drawnValid = true;
        m_drawComplete = m_gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!m_drawComplete) BackEndViolation("draw skipped: the bound targets make no complete framebuffer");
        return m_drawComplete;
    }

    void Toggle(GLenum cap, bool on) {
        if (on) {
            m_gl.Enable(cap);
        } else {
            m_gl.Disable(cap);
        }
    }

    // Every state a draw depends on; each group of GL calls is made only when one of its device
    // states differs from what the last draw set (all of them after a clear, copy or present).
    void ApplyStates() {
        const DeviceValues& v = Values();
        const auto& r = v.render;
        auto rs = [&](RenderState s) { return r[uint32_t(s)]; };
        auto differs = [&](std::initializer_list<RenderState> states) {
            if (!m_stateKnown) return true;
            for (RenderState s : states) {
                if (r[uint32_t(s)] != m_appliedRender[uint32_t(s)]) return true;
            }
            return false;
        };
        const Viewport& vp = v.viewport;
        if (!m_stateKnown || vp.x != m_appliedViewport.x || vp.y != m_appliedViewport.y ||
            vp.width != m_appliedViewport.width || vp.height != m_appliedViewport.height || vp.minZ != m_appliedViewport.minZ ||
            vp.maxZ != m_appliedViewport.maxZ) {
            m_gl.Viewport(GLint(vp.x), GLint(vp.y), GLsizei(vp.width), GLsizei(vp.height));
            m_gl.DepthRange(vp.minZ, vp.maxZ);
            m_appliedViewport = vp;
        }
        const Rect& sc = v.scissor;
        if (!m_stateKnown || sc.left != m_appliedScissor.left || sc.top != m_appliedScissor.top ||
            sc.right != m_appliedScissor.right || sc.bottom != m_appliedScissor.bottom) {
            m_gl.Scissor(sc.left, sc.top, sc.right - sc.left, sc.bottom - sc.top);
            m_appliedScissor = sc;
        }
        if (differs({RenderState::ScissorTestEnable})) Toggle(GL_SCISSOR_TEST, rs(RenderState::ScissorTestEnable));
        if (differs({RenderState::ZEnable})) Toggle(GL_DEPTH_TEST, rs(RenderState::ZEnable) != 0);
        if (differs({RenderState::ZWriteEnable})) m_gl.DepthMask(rs(RenderState::ZWriteEnable) ? GL_TRUE : GL_FALSE);
        if (differs({RenderState::ZFunc})) m_gl.DepthFunc(CompareFunc(rs(RenderState::ZFunc)));
        if (differs({RenderState::CullMode})) ApplyCull(rs(RenderState::CullMode));
        if (differs({RenderState::FillMode})) {
            const uint32_t fill = rs(RenderState::FillMode);
            m_gl.PolygonMode(GL_FRONT_AND_BACK, fill == 1 ? GL_POINT : fill == 2 ? GL_LINE : GL_FILL);
        }
        if (differs({RenderState::AlphaBlendEnable})) Toggle(GL_BLEND, rs(RenderState::AlphaBlendEnable) != 0);
        if (differs({RenderState::SeparateAlphaBlendEnable, RenderState::SrcBlend, RenderState::DestBlend,
                     RenderState::SrcBlendAlpha, RenderState::DestBlendAlpha, RenderState::BlendOp,
                     RenderState::BlendOpAlpha, RenderState::BlendFactor})) {
            ApplyBlend(rs);
        }
        if (differs({RenderState::StencilEnable})) Toggle(GL_STENCIL_TEST, rs(RenderState::StencilEnable) != 0);
        if (differs({RenderState::StencilRef, RenderState::StencilMask, RenderState::StencilWriteMask,
                     RenderState::TwoSidedStencilMode, RenderState::StencilFunc, RenderState::StencilFail,
                     RenderState::StencilZFail, RenderState::StencilPass, RenderState::CcwStencilFunc,
                     RenderState::CcwStencilFail, RenderState::CcwStencilZFail, RenderState::CcwStencilPass})) {
            ApplyStencil(rs);
        }
        if (differs({RenderState::ColorWriteEnable, RenderState::ColorWriteEnable1, RenderState::ColorWriteEnable2,
                     RenderState::ColorWriteEnable3})) {
            const uint32_t masks[] = {rs(RenderState::ColorWriteEnable), rs(RenderState::ColorWriteEnable1),
                                      rs(RenderState::ColorWriteEnable2), rs(RenderState::ColorWriteEnable3)};
            for (GLuint i = 0; i < 4; ++i) {
                m_gl.ColorMaski(i, masks[i] & 1 ? GL_TRUE : GL_FALSE, masks[i] & 2 ? GL_TRUE : GL_FALSE,
                               masks[i] & 4 ? GL_TRUE : GL_FALSE, masks[i] & 8 ? GL_TRUE : GL_FALSE);
            }
        }
        if (differs({RenderState::DepthBias, RenderState::SlopeScaleDepthBias})) {
            // Depth bias counts in units of the depth range; GL's units are the depth buffer's steps.
            const float bias = AsFloat(rs(RenderState::DepthBias));
            const float slope = AsFloat(rs(RenderState::SlopeScaleDepthBias));
            Toggle(GL_POLYGON_OFFSET_FILL, bias != 0.0f || slope != 0.0f);
            m_gl.PolygonOffset(slope, bias * float(1 << 24));
        }
        if (differs({RenderState::ClipPlaneEnable})) Toggle(GL_CLIP_DISTANCE0, rs(RenderState::ClipPlaneEnable) & 1);
        if (differs({RenderState::MultisampleAntialias})) {
            Toggle(GL_MULTISAMPLE, rs(RenderState::MultisampleAntialias) != 0);
        }
        if (differs({RenderState::SrgbWriteEnable})) Toggle(GL_FRAMEBUFFER_SRGB, rs(RenderState::SrgbWriteEnable) != 0);
        if (differs({RenderState::PointSize})) m_gl.PointSize(std::max(1.0f, AsFloat(rs(RenderState::PointSize))));
        m_appliedRender = r;
        m_stateKnown = true;
    }

    void ApplyCull(uint32_t cull) {
        Toggle(GL_CULL_FACE, cull != uint32_t(CullMode::None));
        // Counter-clockwise faces are GL's front (set once when the device opens). Clip control's
        // upper-left origin turns GL's sense of facing, so the device's clockwise faces are GL's back
        // faces with it and its front faces without it (the generated shaders flip y themselves then).
        const bool clockwiseIsFront = !m_context->Info().clipControl;
        m_gl.CullFace((cull == uint32_t(CullMode::Clockwise)) == clockwiseIsFront ? GL_FRONT : GL_BACK);
    }

    template <class Read>
    void ApplyBlend(Read rs) {
        const bool separate = rs(RenderState::SeparateAlphaBlendEnable) != 0;
        const uint32_t src = rs(RenderState::SrcBlend), dst = rs(RenderState::DestBlend);
        m_gl.BlendFuncSeparate(BlendFactor(src), BlendFactor(dst),
                              BlendFactor(separate ? rs(RenderState::SrcBlendAlpha) : src),
                              BlendFactor(separate ? rs(RenderState::DestBlendAlpha) : dst));
        const uint32_t op = rs(RenderState::BlendOp);
        m_gl.BlendEquationSeparate(BlendOp(op), BlendOp(separate ? rs(RenderState::BlendOpAlpha) : op));
        float factor[4];
        Colour(rs(RenderState::BlendFactor), factor);
        m_gl.BlendColor(factor[0], factor[1], factor[2], factor[3]);
    }

    template <class Read>
    void ApplyStencil(Read rs) {
        const GLint ref = GLint(rs(RenderState::StencilRef));
        const GLuint mask = rs(RenderState::StencilMask), write = rs(RenderState::StencilWriteMask);
        const bool twoSided = rs(RenderState::TwoSidedStencilMode) != 0;
        // The device's clockwise faces by GL's sense of facing (see the cull mapping).
        const GLenum clockwise = m_context->Info().clipControl ? GL_BACK : GL_FRONT;
        const GLenum counterClockwise = clockwise == GL_BACK ? GL_FRONT : GL_BACK;
        m_gl.StencilFuncSeparate(clockwise, CompareFunc(rs(RenderState::StencilFunc)), ref, mask);
        m_gl.StencilOpSeparate(clockwise, StencilOperation(rs(RenderState::StencilFail)),
                              StencilOperation(rs(RenderState::StencilZFail)),
                              StencilOperation(rs(RenderState::StencilPass)));
        const RenderState backFunc = twoSided ? RenderState::CcwStencilFunc : RenderState::StencilFunc;
        m_gl.StencilFuncSeparate(counterClockwise, CompareFunc(rs(backFunc)), ref, mask);
        m_gl.StencilOpSeparate(counterClockwise,
                              StencilOperation(rs(twoSided ? RenderState::CcwStencilFail : RenderState::StencilFail)),
                              StencilOperation(rs(twoSided ? RenderState::CcwStencilZFail : RenderState::StencilZFail)),
                              StencilOperation(rs(twoSided ? RenderState::CcwStencilPass : RenderState::StencilPass)));
        m_gl.StencilMaskSeparate(GL_FRONT_AND_BACK, write);
    }

    GLuint UseProgram() {
        const Binding& bound = Bound();
        GLuint program = 0;
        if (m_programs) program = m_programs->Program(bound.vertexShader, bound.pixelShader);
        if (program) {
            if (program != m_usedProgram) m_gl.UseProgram(program);
            m_usedProgram = program;
            m_programs->Upload(program, Values());
            return program;
        }
        if (m_usedProgram != m_own.program) m_gl.UseProgram(m_own.program);
        m_usedProgram = m_own.program;
        UploadOwn();
        return m_own.program;
    }

    bool MakeOwnProgram() {
        const GLuint vs = Compile(GL_VERTEX_SHADER, kGLOwnVertexShader);
        const GLuint ps = Compile(GL_FRAGMENT_SHADER, kGLOwnPixelShader);
        m_own.program = m_gl.CreateProgram();
        m_gl.AttachShader(m_own.program, vs);
        m_gl.AttachShader(m_own.program, ps);
        m_gl.LinkProgram(m_own.program);
        m_gl.DeleteShader(vs);
        m_gl.DeleteShader(ps);
        GLint linked = 0;
        m_gl.GetProgramiv(m_own.program, GL_LINK_STATUS, &linked);
        if (!linked) return false;
        m_own.transform = m_gl.GetUniformLocation(m_own.program, "uTransform");
        m_own.viewport = m_gl.GetUniformLocation(m_own.program, "uViewport");
        m_own.pretransformed = m_gl.GetUniformLocation(m_own.program, "uPretransformed");
        m_own.flipY = m_gl.GetUniformLocation(m_own.program, "uFlipY");
        m_own.textured = m_gl.GetUniformLocation(m_own.program, "uTextured");
        m_own.alphaFunc = m_gl.GetUniformLocation(m_own.program, "uAlphaFunc");
        m_own.alphaRef = m_gl.GetUniformLocation(m_own.program, "uAlphaRef");
        m_own.clipPlane = m_gl.GetUniformLocation(m_own.program, "uClipPlane0");
        m_gl.UseProgram(m_own.program);
        m_gl.Uniform1i(m_gl.GetUniformLocation(m_own.program, "uTexture"), 0);
        m_gl.Uniform1i(m_own.flipY, m_context->Info().clipControl ? 0 : 1);
        m_usedProgram = m_own.program;
        return true;
    }

    GLuint Compile(GLenum kind, const char* source) {
        const GLuint shader = m_gl.CreateShader(kind);
        m_gl.ShaderSource(shader, 1, &source, nullptr);
        m_gl.CompileShader(shader);
        return shader;
    }

    void UploadOwn() {
        const DeviceValues& v = Values();
        const Matrix wvp = MatrixMultiply(MatrixMultiply(v.transform[size_t(TransformSlot(TransformState::World))],
                                                         v.transform[size_t(TransformSlot(TransformState::View))]),
                                          v.transform[size_t(TransformSlot(TransformState::Projection))]);
        m_gl.UniformMatrix4fv(m_own.transform, 1, GL_FALSE, &wvp.m[0][0]);
        m_gl.Uniform4fv(m_own.viewport, 1,
                       std::array<float, 4>{float(v.viewport.x), float(v.viewport.y), float(v.viewport.width),
                                            float(v.viewport.height)}
                           .data());
        bool pretransformed = false;
        for (const VertexElement& e : Bound().declaration->elements) {
            pretransformed = pretransformed || e.usage == DeclUsage::PositionT;
        }
        m_gl.Uniform1i(m_own.pretransformed, pretransformed ? 1 : 0);
        m_gl.Uniform1i(m_own.textured, Bound().textures[0] ? 1 : 0);
        const bool alphaTest = v.render[uint32_t(RenderState::AlphaTestEnable)] != 0;
        m_gl.Uniform1i(m_own.alphaFunc, alphaTest ? GLint(v.render[uint32_t(RenderState::AlphaFunc)]) : 0);
        m_gl.Uniform1f(m_own.alphaRef, float(v.render[uint32_t(RenderState::AlphaRef)] & 0xFF) / 255.0f);
        m_gl.Uniform4fv(m_own.clipPlane, 1, v.clipPlane[0].data());
    }

    // Textures by sampler slot on units 0-15 (pixel samplers) and 16-19 (vertex samplers), each
    // with its sampler object.
    void BindTextures(GLuint) {
        const Binding& bound = Bound();
        const DeviceValues& v = Values();
        for (uint32_t slot = 0; slot < kSamplerSlots; ++slot) {
            const auto* core = bound.textures[slot] ? dynamic_cast<const CObjectCore*>(bound.textures[slot]) : nullptr;
            if (core && !m_evicted.empty() && m_evicted.count(core)) Restore(*core);
            auto it = core ? m_textures.find(core) : m_textures.end();
            const GLuint name = it == m_textures.end() ? 0 : it->second;
            const bool cube = core && core->type == ResourceType::CubeTexture;
            const bool regenerate = name && !m_staleMips.empty() && m_staleMips.erase(name);
            if (name != m_boundTextures[slot] || regenerate) {
                m_gl.ActiveTexture(GL_TEXTURE0 + slot);
                m_gl.BindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, name);
                m_boundTextures[slot] = name;
                if (regenerate) GenerateMipmaps(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D);
            }
            if (name && (!m_samplerKnown[slot] || v.sampler[slot] != m_appliedSampler[slot])) {
                ApplySampler(slot, v.sampler[slot]);
            }
        }
    }

    void ApplySampler(uint32_t slot, const std::array<uint32_t, kSamplerStateLimit>& s) {
        const GLuint sampler = m_samplers[slot];
        auto at = [&](SamplerState state) { return s[uint32_t(state)]; };
        m_gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(at(SamplerState::AddressU))));
        m_gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(at(SamplerState::AddressV))));
        m_gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(at(SamplerState::AddressW))));
        m_gl.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER,
                              at(SamplerState::MagFilter) >= uint32_t(TextureFilter::Linear) ? GL_LINEAR : GL_NEAREST);
        m_gl.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER,
                              GLint(MinFilter(at(SamplerState::MinFilter), at(SamplerState::MipFilter))));
        m_gl.SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, AsFloat(at(SamplerState::MipMapLodBias)));
        m_gl.SamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(at(SamplerState::MaxMipLevel)));
        float border[4];
        Colour(at(SamplerState::BorderColor), border);
        m_gl.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        if (m_context->Info().srgbDecode) {
            // Images that have an sRGB form are made with it: the sampler says whether it decodes.
            m_gl.SamplerParameteri(sampler, kSrgbDecode, at(SamplerState::SrgbTexture) ? kDecode : kSkipDecode);
        }
        if (m_context->Info().anisotropy) {
            const bool anisotropic = at(SamplerState::MinFilter) == uint32_t(TextureFilter::Anisotropic);
            m_gl.SamplerParameterf(sampler, 0x84FE /* max anisotropy */,
                                  anisotropic ? float(std::max<uint32_t>(1, at(SamplerState::MaxAnisotropy))) : 1.0f);
        }
        m_gl.BindSampler(slot, sampler);
        m_appliedSampler[slot] = s;
        m_samplerKnown[slot] = true;
    }

    // The declaration's elements as attribute arrays over the bound streams (or the streaming
    // buffer of a draw from memory); re-specified only when something differs from the last draw.
    // A vertex stage writing gl_PointSize sizes its points only with GL_PROGRAM_POINT_SIZE on;
    // others keep the device's point size state.
    void ApplyProgramPointSize(bool on) {
        if (m_programPointSize == int(on)) return;
        Toggle(GL_PROGRAM_POINT_SIZE, on);
        m_programPointSize = int(on);
    }

    // The declaration's elements at their inputs; a binormal the program reads at a borrowed input
    // goes there, and the element whose own input that is stays unbound.
    bool BindLayout(const MemoryVertices* memory, int32_t binormalAt) {
        const Binding& bound = Bound();
        const DeviceValues& v = Values();
        Layout layout;
        layout.declaration = bound.declaration;
        layout.binormalAt = binormalAt;
        if (memory) {
            layout.buffers[0] = m_stream;
            layout.offsets[0] = Stream(*memory);
            layout.strides[0] = memory->stride;
        } else {
            for (uint32_t s = 0; s < kMaxStreams; ++s) {
                if (!(bound.declaration->streamMask & (1u << s)) || !bound.streams[s]) continue;
                layout.buffers[s] = BufferName(bound.streams[s]->data);
                if (!layout.buffers[s]) return false;
                layout.offsets[s] = bound.offsets[s];
                layout.strides[s] = bound.strides[s];
                const uint32_t freq = v.streamFreq[s];
                layout.divisors[s] = (freq & StreamFreq::InstanceData) ? freq & 0x3FFFFFFF : 0;
                // A stride of 0 repeats one element for every vertex; GL would read packed elements.
                if (layout.strides[s] == 0) layout.divisors[s] = kRepeatOne;
            }
        }
        if (layout == m_layout) return true;
        m_layout = layout;
        uint32_t enabled = 0;
        const uint32_t inputs = std::min(uint32_t(std::max(m_context->Info().maxVertexAttribs, 0)), kGLAttributeCount);
        for (const VertexElement& e : bound.declaration->elements) {
            // Pre-transformed positions feed the position input too.
            int location = e.usage == DeclUsage::PositionT ? (e.usageIndex == 0 ? 0 : -1)
                                                           : GLAttributeLocation(e.usage, e.usageIndex);
            if (location == int(kGLBinormalAttribute))
                location = binormalAt;
            else if (location >= 0 && location == binormalAt)
                continue;
            // An input past the context's has no place: a stage reading it failed when it was made.
            if (location < 0 || location >= int(inputs) || !layout.buffers[e.stream]) continue;
            const AttributeType t = Attribute(e.type);
            // Inputs whose array stays as it was are not specified again (a change of another
            // stream's buffer, such as the instance rows, leaves them alone).
            const AttributeArray array{layout.buffers[e.stream], t.size, t.type, t.normalized,
                                       GLsizei(layout.strides[e.stream]), uintptr_t(layout.offsets[e.stream] + e.offset)};
            if (!(array == m_arrays[location])) {
                BindArrayBuffer(array.buffer);
                m_gl.VertexAttribPointer(GLuint(location), array.size, array.type, array.normalized, array.stride,
                                        reinterpret_cast<const void*>(array.offset));
                m_arrays[location] = array;
            }
            if (m_divisors[location] != layout.divisors[e.stream]) {
                m_gl.VertexAttribDivisor(GLuint(location), layout.divisors[e.stream]);
                m_divisors[location] = layout.divisors[e.stream];
            }
            enabled |= 1u << location;
        }
        // Only the inputs whose switch changed. Written as one mask of changes: g++ 12 at -O1 with
        // ThreadSanitizer compiled the comparison of the two bits per input as a test of the old bit
        // alone, so a fresh device's first draw enabled nothing and drew nothing.
        const uint32_t changed = enabled ^ m_enabledAttributes;
        for (GLuint location = 0; location < inputs; ++location) {
            if (!(changed >> location & 1u)) continue;
            if (enabled >> location & 1u) {
                m_gl.EnableVertexAttribArray(location);
            } else {
                m_gl.DisableVertexAttribArray(location);
            }
        }
        m_enabledAttributes = enabled;
        // A colour the declaration lacks reads as opaque white, as the device's would.
        if (!(enabled & (1u << 2))) m_gl.VertexAttrib4f(2, 1.0f, 1.0f, 1.0f, 1.0f);
        return true;
    }

    // Copies a draw's vertices into the streaming buffer; their offset there.
    uint64_t Stream(const MemoryVertices& memory) {
        BindArrayBuffer(m_stream);
        const uint64_t aligned = (m_streamAt + 15) / 16 * 16;
        if (memory.bytes > m_streamSize || aligned + memory.bytes > m_streamSize) {
            // Orphaned: draws still reading the old storage keep it.
            m_streamSize = std::max<uint64_t>(m_streamSize, (memory.bytes + 15) / 16 * 16);
            m_gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(m_streamSize), nullptr, GL_STREAM_DRAW);
            m_streamAt = 0;
        } else {
            m_streamAt = aligned;
        }
        void* to = m_gl.MapBufferRange(GL_ARRAY_BUFFER, GLintptr(m_streamAt), GLsizeiptr(memory.bytes),
                                      GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        if (to) {
            std::memcpy(to, memory.data, size_t(memory.bytes));
            (void)m_gl.UnmapBuffer(GL_ARRAY_BUFFER);  // a lost mapping shows as an error
        }
        const uint64_t at = m_streamAt;
        m_streamAt += memory.bytes;
        return at;
    }

    void BindArrayBuffer(GLuint buffer) {
        if (buffer == m_arrayBuffer) return;
        m_gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
        m_arrayBuffer = buffer;
    }

    // GL unbinds what it deletes and may hand the names out again: the next draw sets its vertex
    // layout, its inputs' arrays and its index buffer afresh.
    void ForgetLayout() {
        m_layout = Layout{};
        m_boundIndices = 0;
        std::fill(std::begin(m_arrays), std::end(m_arrays), AttributeArray{});
        m_arrayBuffer = 0;
    }

    struct OwnProgram {
        GLuint program = 0;
        GLint transform = -1, viewport = -1, pretransformed = -1, flipY = -1, textured = -1, alphaFunc = -1,
              alphaRef = -1, clipPlane = -1;
    };

    std::shared_ptr<CGLContext> m_context;
    const CGLCalls& m_gl;
    IGLPrograms* m_programs = nullptr;
    std::unordered_map<const CSurface*, GLImage> m_images;
    std::unordered_map<const CObjectCore*, GLuint> m_textures;
    std::unordered_map<const BufferData*, GLuint> m_buffers;
    std::unordered_map<const BufferData*, uint8_t*> m_mapped;  // default-pool buffers while locked
    std::unordered_set<GLuint> m_staleMips;  // textures whose level 0 changed since their mipmaps were made
    std::unordered_set<const CObjectCore*> m_evicted;  // managed textures without GL storage
    GLuint m_drawFbo = 0, m_workFbo = 0, m_readFbo = 0, m_vao = 0, m_stream = 0;
    uint64_t m_streamSize = 0, m_streamAt = 0;
    GLuint m_samplers[kSamplerSlots] = {};
    OwnProgram m_own;
    GLuint m_usedProgram = 0;
    int m_programPointSize = -1;  // GL_PROGRAM_POINT_SIZE as last set; -1 not yet
    // What the last draw left bound, so that the next one sets only what differs.
    const CSurface* m_drawn[kMaxRenderTargets] = {};
    const CSurface* m_drawnDepth = nullptr;
    bool m_drawnValid = false, m_drawComplete = false;
    bool m_stateKnown = false;
    std::array<uint32_t, kRenderStateLimit> m_appliedRender{};
    Viewport m_appliedViewport;
    Rect m_appliedScissor;
    GLuint m_boundTextures[kSamplerSlots] = {};
    std::array<std::array<uint32_t, kSamplerStateLimit>, kSamplerSlots> m_appliedSampler{};
    bool m_samplerKnown[kSamplerSlots] = {};
    Layout m_layout;
    uint32_t m_enabledAttributes = 0;
    uint32_t m_divisors[kGLAttributeCount] = {};  // per input, as last set (GL starts them at 0)
    GLuint m_boundIndices = 0;                     // the vertex array's index buffer
    AttributeArray m_arrays[kGLAttributeCount] = {};  // per input, as last specified
    GLuint m_arrayBuffer = 0;                          // GL_ARRAY_BUFFER as last bound; 0 not known
    bool m_drawFboBound = false;                   // the draw framebuffer is bound for drawing
    uint32_t m_appliedInterval = 0xFFFFFFFFu;  // none yet
};

// ---------------------------------------------------------------------------------------------
// The adapter.

// The profile's adapter answers what the profile says; this one also asks the context.
class CGLAdapter final : public CCountedAdapter {
public:
    CGLAdapter(std::shared_ptr<CGLContext> context, const AdapterProfile& profile)
        : m_context(std::move(context)), m_profile(profile), m_recording(CreateRecordingAdapter(profile)) {}
    ~CGLAdapter() override { (void)m_recording->Release(); }
    Result GetIdentifier(AdapterIdentifier& out) const override { return m_recording->GetIdentifier(out); }
    Result GetCaps(Caps& out) const override { return m_recording->GetCaps(out); }
    Result GetDisplayMode(DisplayMode& out) const override { return m_recording->GetDisplayMode(out); }
    uint64_t GetVideoMemory() const override { return m_recording->GetVideoMemory(); }

    // The profile's answer (its uses per format) where GL holds the format too.
    Result CheckDeviceFormat(Format adapterFormat, uint32_t usage, ResourceType type, Format format) const override {
        if (!m_context) return Result::NotAvailable;
        if (format != Format::Null && !GLOffers(format, m_context->Info().s3tc)) return Result::NotAvailable;
        return m_recording->CheckDeviceFormat(adapterFormat, usage, type, format);
    }

    Result CheckDeviceMultiSampleType(Format format, bool windowed, MultisampleType type,
                                      uint32_t* qualities) const override {
        if (!m_context || (format != Format::Null && !GLOffers(format, m_context->Info().s3tc))) {
            return Result::NotAvailable;
        }
        if (uint32_t(type) > uint32_t(std::max(m_context->Info().maxSamples, 1))) return Result::NotAvailable;
        return m_recording->CheckDeviceMultiSampleType(format, windowed, type, qualities);
    }

    Result CreateDevice(DeviceType type, void* window, const PresentParams& params, IDevice*& out) override {
        if (!m_context || !m_context->AttachWindow(window) || !m_context->MakeCurrent()) return Result::NotAvailable;
        return CDeviceFront::CreateAndOpen(
            type, params, m_profile.mode.format,
            [this](const PresentParams& p) { return new CGLDevice(*this, p, m_context); }, out);
    }

private:
    std::shared_ptr<CGLContext> m_context;
    AdapterProfile m_profile;
    // The profile's own answers about formats, uses and multisampling.
    IAdapter* m_recording;
};

}  // namespace

AdapterProfile GLProfile(const GLContextInfo& info) {
    AdapterProfile p;
    (void)RecordingProfile("sm3", p);  // the named profile always exists
    std::erase_if(p.formats, [&](const AdapterProfile::FormatRow& row) {
        return row.format != Format::Null && !GLOffers(row.format, info.s3tc);
    });
    // sRGB reads and writes need the image's sRGB form and per-sampler decoding.
    for (AdapterProfile::FormatRow& row : p.formats) {
        const GLFormat f = ToGLImageFormat(row.format, info.srgbDecode, info.compressedSrgb);
        if (!f.srgbInternal || f.internal != f.srgbInternal) row.uses &= ~(FormatUse::SrgbRead | FormatUse::SrgbWrite);
    }
    p.formats.push_back({Format::DF24, FormatUse::DepthTexture | FormatUse::Filter});
    p.formats.push_back({Format::D32, FormatUse::DepthSurface});
    const uint32_t edge = uint32_t(std::clamp(info.maxTextureSize, 2048, 8192));
    p.caps.maxTextureWidth = p.caps.maxTextureHeight = edge;
    p.caps.numSimultaneousRTs = uint32_t(std::clamp(info.maxDrawBuffers, 1, 4));
    std::erase_if(p.multisample, [&](const AdapterProfile::MultisampleRow& row) {
        return uint32_t(row.type) > uint32_t(std::max(info.maxSamples, 1));
    });
    p.videoMemory = info.videoMemory ? info.videoMemory : uint64_t(256) << 20;
    std::snprintf(p.identifier.driver, sizeof p.identifier.driver, "OpenGL %s", info.version.c_str());
    std::snprintf(p.identifier.description, sizeof p.identifier.description, "%s", info.renderer.c_str());
    return p;
}

IAdapter* CreateGLAdapter(std::shared_ptr<CGLContext> context, const AdapterProfile& profile) {
    return new CGLAdapter(std::move(context), profile);
}

bool SetGLPrograms(IDevice* device, IGLPrograms* programs) {
    auto* gl = dynamic_cast<CGLDevice*>(device);
    if (!gl) return false;
    gl->SetPrograms(programs);
    return true;
}

}  // namespace D3D9
