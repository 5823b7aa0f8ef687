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
// The back end's own program: what a draw without effect programs can show.

const char* const kOwnVertexShader = R"(#version 330 core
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

const char* const kOwnPixelShader = R"(#version 330 core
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
    GLuint buffers[kMaxStreams] = {};
    uint64_t offsets[kMaxStreams] = {};
    uint32_t strides[kMaxStreams] = {};
    uint32_t divisors[kMaxStreams] = {};
    bool operator==(const Layout&) const = default;
};

constexpr uint32_t kStreamBytes = 4u << 20;  // the streaming buffer of draws from memory
// EXT_texture_sRGB_decode's sampler parameter and values.
constexpr GLenum kSrgbDecode = 0x8A48, kDecode = 0x8A49, kSkipDecode = 0x8A4A;
// A divisor no instance count reaches: every vertex and instance reads element 0.
constexpr uint32_t kRepeatOne = 0x7FFFFFFF;

class CGLDevice final : public CDeviceFront {
public:
    CGLDevice(IAdapter& adapter, const PresentParams& params, std::shared_ptr<CGLContext> context)
        : CDeviceFront(adapter, params), context_(std::move(context)), gl_(context_->GL()) {
        context_->MutableGL().SetErrorSink([this](const std::string& line) { BackEndViolation(line); });
    }
    ~CGLDevice() override {
        context_->MutableGL().SetErrorSink(nullptr);
        GLuint fbos[] = {drawFbo_, workFbo_, readFbo_};
        gl_.DeleteFramebuffers(3, fbos);
        gl_.DeleteSamplers(GLsizei(kSamplerSlots), samplers_);
        gl_.DeleteVertexArrays(1, &vao_);
        gl_.DeleteBuffers(1, &stream_);
        gl_.DeleteProgram(own_.program);
    }

    Result Open() override {
        gl_.GenFramebuffers(1, &drawFbo_);
        gl_.GenFramebuffers(1, &workFbo_);
        gl_.GenFramebuffers(1, &readFbo_);
        gl_.GenSamplers(GLsizei(kSamplerSlots), samplers_);
        gl_.GenVertexArrays(1, &vao_);
        gl_.BindVertexArray(vao_);
        gl_.GenBuffers(1, &stream_);
        gl_.BindBuffer(GL_ARRAY_BUFFER, stream_);
        gl_.BufferData(GL_ARRAY_BUFFER, kStreamBytes, nullptr, GL_STREAM_DRAW);
        streamSize_ = kStreamBytes;
        if (context_->Info().clipControl) {
            gl_.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        } else if (gl_.Table().ClipControl) {
            gl_.ClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);  // GL's own, whatever was set before
        }
        gl_.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
        if (!MakeOwnProgram()) return Result::NotAvailable;
        return Start();
    }

    void SetPrograms(IGLPrograms* programs) { programs_ = programs; }

    // Managed textures and buffers give up their GL storage; their bytes in memory bring it back at
    // their next use.
    Result EvictManagedResources() override {
        const Result r = CDeviceFront::EvictManagedResources();
        if (Failed(r)) return r;
        for (auto& [owner, name] : textures_) {
            if (owner->pool != Pool::Managed || !name) continue;
            staleMips_.erase(name);
            gl_.DeleteTextures(1, &name);
            name = 0;
            evicted_.insert(owner);
        }
        for (auto& [surface, image] : images_)
            if (evicted_.count(&surface->owner)) image.texture = 0;
        for (auto& [data, name] : buffers_) {
            if (data->desc.pool != Pool::Managed || !name) continue;
            gl_.DeleteBuffers(1, &name);
            name = 0;
        }
        // GL unbinds what it deletes, and may hand the names out again: units and the vertex layout
        // are set afresh at the next draw.
        std::fill(std::begin(boundTextures_), std::end(boundTextures_), 0);
        layout_ = Layout{};
        return Result::Ok;
    }

protected:
    // -----------------------------------------------------------------------------------------
    // Storage.

    Result AllocateImage(CSurface& s) override {
        const bool memory = s.lockable || s.desc.pool != Pool::Default;
        if (memory && s.size) {
            s.bytes.reset(new (std::nothrow) uint8_t[size_t(s.size)]());
            if (!s.bytes) return Result::OutOfMemory;
        }
        if (s.desc.pool == Pool::SystemMem || s.desc.pool == Pool::Scratch || s.desc.format == Format::Null) {
            return Result::Ok;
        }
        GLImage image;
        image.format = ToGLImageFormat(s.desc.format, context_->Info().srgbDecode, context_->Info().compressedSrgb);
        if (!image.format.internal) return Result::InvalidCall;
        const uint32_t samples = uint32_t(s.desc.multisample);
        if (auto* texture = dynamic_cast<CTextureBase*>(&s.owner)) {
            MakeLevel(*texture, s, image);
        } else if (samples > 1 || (s.desc.usage & Usage::DepthStencil)) {
            gl_.GenRenderbuffers(1, &image.renderbuffer);
            gl_.BindRenderbuffer(GL_RENDERBUFFER, image.renderbuffer);
            gl_.RenderbufferStorageMultisample(GL_RENDERBUFFER, samples > 1 ? GLsizei(samples) : 0,
                                               image.format.internal, GLsizei(s.desc.width),
                                               GLsizei(s.desc.height));
        } else {
            gl_.GenTextures(1, &image.texture);
            BindTexture(GL_TEXTURE_2D, image.texture);
            gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            Define(image, s.desc.width, s.desc.height);
        }
        images_[&s] = image;
        return Result::Ok;
    }

    // Buffers in the default pool live in GL storage only, which their locks map; the others keep
    // their bytes in memory (managed ones come back from them after an evict).
    Result AllocateBuffer(BufferData& b) override {
        const bool memory = b.desc.pool != Pool::Default;
        std::unique_ptr<uint8_t[]> zeros(new (std::nothrow) uint8_t[b.desc.size]());
        if (!zeros) return Result::OutOfMemory;
        if (b.desc.pool == Pool::SystemMem) {
            b.bytes = std::move(zeros);
            return Result::Ok;
        }
        GLuint name = 0;
        gl_.GenBuffers(1, &name);
        gl_.BindBuffer(GL_COPY_WRITE_BUFFER, name);
        gl_.BufferData(GL_COPY_WRITE_BUFFER, b.desc.size, zeros.get(),
                       (b.desc.usage & Usage::Dynamic) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        buffers_[&b] = name;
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
            gl_.BindBuffer(GL_COPY_WRITE_BUFFER, name);
            void* at = gl_.MapBufferRange(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(b.desc.size), access);
            if (!at) return nullptr;
            mapped_[&b] = static_cast<uint8_t*>(at);
        }
        const auto it = mapped_.find(&b);
        return it == mapped_.end() ? nullptr : it->second + offset;
    }

    void OnRelease(CObjectCore& object) override {
        if (auto* texture = dynamic_cast<CTextureBase*>(&object)) {
            for (auto& level : texture->surfaces) images_.erase(level.get());
            evicted_.erase(&object);
            auto it = textures_.find(&object);
            if (it != textures_.end()) {
                staleMips_.erase(it->second);
                gl_.DeleteTextures(1, &it->second);
                textures_.erase(it);
            }
        } else if (auto* surface = dynamic_cast<CSurfaceObject*>(&object)) {
            auto it = images_.find(&surface->surface);
            if (it != images_.end()) {
                gl_.DeleteTextures(1, &it->second.texture);
                gl_.DeleteRenderbuffers(1, &it->second.renderbuffer);
                images_.erase(it);
            }
        } else if (BufferData* data = Data(object)) {
            mapped_.erase(data);  // deleting the buffer ends its mapping
            auto it = buffers_.find(data);
            if (it != buffers_.end()) {
                gl_.DeleteBuffers(1, &it->second);
                buffers_.erase(it);
            }
        }
        // Attachments and layouts may name what went.
        std::fill(std::begin(drawn_), std::end(drawn_), nullptr);
        drawnDepth_ = nullptr;
        layout_ = Layout{};
    }

    bool HasImage(const CSurface& s) const override { return s.bytes || images_.count(&s); }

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
        gl_.BindBuffer(GL_COPY_WRITE_BUFFER, name);
        if (mapped_.erase(&b)) {
            if (size > 0) gl_.FlushMappedBufferRange(GL_COPY_WRITE_BUFFER, GLintptr(b.dirtyBegin), size);
            // GL answers false when the storage was lost while mapped (the driver's mode change):
            // what the locks wrote is gone.
            if (gl_.UnmapBuffer(GL_COPY_WRITE_BUFFER) != GL_TRUE) BackEndViolation("a locked buffer lost its contents");
        } else if (size > 0 && b.bytes) {
            gl_.BufferSubData(GL_COPY_WRITE_BUFFER, b.dirtyBegin, size, b.bytes.get() + b.dirtyBegin);
        }
    }

    // -----------------------------------------------------------------------------------------
    // Clears and copies.

    void ClearColour(CSurface& target, const Rect& area, uint32_t colour) override {
        const GLImage* image = Image(target);
        if (!image) return;
        BindWork(GL_DRAW_FRAMEBUFFER, workFbo_, image, nullptr);
        PrepareClear(area);
        float rgba[4];
        Colour(colour, rgba);
        gl_.ClearBufferfv(GL_COLOR, 0, rgba);
        Written(target);
        stateKnown_ = false;
    }

    void ClearDepth(CSurface& surface, const Rect& area, uint32_t flags, float z, uint32_t stencil) override {
        const GLImage* image = Image(surface);
        if (!image) return;
        BindWork(GL_DRAW_FRAMEBUFFER, workFbo_, nullptr, image);
        PrepareClear(area);
        gl_.DepthMask(GL_TRUE);
        gl_.StencilMaskSeparate(GL_FRONT_AND_BACK, 0xFF);
        const bool depth = flags & ClearFlag::ZBuffer, stencils = (flags & ClearFlag::Stencil) && image->format.stencil;
        if (depth && stencils) {
            gl_.ClearBufferfi(GL_DEPTH_STENCIL, 0, z, GLint(stencil & 0xFF));
        } else if (depth) {
            gl_.ClearBufferfv(GL_DEPTH, 0, &z);
        } else if (stencils) {
            const GLint s = GLint(stencil & 0xFF);
            gl_.ClearBufferiv(GL_STENCIL, 0, &s);
        }
        stateKnown_ = false;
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
            gl_.DeleteTextures(1, &resolved.texture);
        } else {
            Blit(*source, a, *dest, b, f);
        }
        Written(to);
        stateKnown_ = false;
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
        if (!BindLayout(memory)) return;
        const GLenum mode = Primitive(draw.type);
        const GLsizei instances = GLsizei(draw.instances);
        // Each instance draws its share of the counts (the front sized the buffers for it).
        const uint32_t primitives = draw.instancePrimitives;
        if (draw.kind == DrawKind::IndexedPrimitive) {
            const CIndexBuffer* ib = Bound().indices;
            const GLuint indices = BufferName(ib->data);
            if (!indices) return;
            gl_.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices);
            const bool wide = ib->data.desc.format == Format::Index32;
            const GLenum type = wide ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
            const auto offset = reinterpret_cast<const void*>(uintptr_t(draw.startIndex) * (wide ? 4 : 2));
            const GLsizei count = GLsizei(VerticesFor(draw.type, primitives));
            if (instances > 1) {
                gl_.DrawElementsInstancedBaseVertex(mode, count, type, offset, instances, draw.baseVertex);
            } else {
                gl_.DrawElementsBaseVertex(mode, count, type, offset, draw.baseVertex);
            }
        } else {
            const GLint first = draw.kind == DrawKind::PrimitiveFromMemory ? 0 : GLint(draw.baseVertex);
            if (instances > 1) {
                gl_.DrawArraysInstanced(mode, first, GLsizei(VerticesFor(draw.type, primitives)), instances);
            } else {
                gl_.DrawArrays(mode, first, GLsizei(draw.numVertices));
            }
        }
    }

    void Show() override {
        if (context_->HasWindow()) {
            const CSurface* back = BackBufferSurface();
            const GLImage* image = back ? Image(*back) : nullptr;
            if (image) {
                // Our images keep their top row first; the window shows its lowest row first. A
                // window of another size than the back buffer (until the reset that follows a
                // resize) gets it stretched.
                const int32_t w = int32_t(back->desc.width), h = int32_t(back->desc.height);
                int32_t ww = w, wh = h;
                if (!context_->DrawableSize(ww, wh)) {
                    ww = w;
                    wh = h;
                }
                // A multisampled back buffer is resolved first: such a blit may not flip or scale.
                const bool multisampled = back->desc.multisample != MultisampleType::None;
                const GLImage resolved = multisampled ? Resolve(*image, *back) : *image;
                BindWork(GL_READ_FRAMEBUFFER, readFbo_, &resolved, nullptr);
                gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
                PrepareCopy();
                gl_.BlitFramebuffer(0, 0, w, h, 0, wh, ww, 0, GL_COLOR_BUFFER_BIT,
                                    ww == w && wh == h ? GL_NEAREST : GL_LINEAR);
                if (multisampled) gl_.DeleteTextures(1, &resolved.texture);
                stateKnown_ = false;
                drawnValid_ = false;
            }
            // The presentation interval as the swap interval, again after a reset that changed it.
            const uint32_t interval = Params().presentationInterval;
            if (interval != appliedInterval_) {
                (void)context_->SetSwapInterval(interval == kPresentIntervalImmediate ? 0 : 1);  // a hint
                appliedInterval_ = interval;
            }
            context_->SwapBuffers();
        }
        if (!gl_.ChecksEveryCall()) (void)gl_.CheckErrors("frame");
        if (gl_.ContextLost()) LoseDevice();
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
        if (image && image->texture && image->level == 0) staleMips_.insert(image->texture);
    }

    const GLImage* Image(const CSurface& s) {
        if (!evicted_.empty() && evicted_.count(&s.owner)) Restore(s.owner);
        auto it = images_.find(&s);
        return it == images_.end() ? nullptr : &it->second;
    }

    const CSurface* BackBufferSurface() {
        ISurface* back = nullptr;
        if (Failed(GetBackBuffer(back))) return nullptr;
        (void)back->Release();  // the device keeps its own reference
        return static_cast<const CSurface*>(back);
    }

    void BindTexture(GLenum target, GLuint texture) {
        gl_.ActiveTexture(GL_TEXTURE0);
        gl_.BindTexture(target, texture);
        boundTextures_[0] = 0;  // unit 0 no longer holds what a draw bound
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
        if (s.desc.usage & Usage::AutoGenMipMap) staleMips_.insert(image.texture);
    }

    // The texture's GL name, bound on unit 0: made with its first level (or again after an evict).
    GLuint TextureName(const CTextureBase& texture, const CObjectCore& owner, const GLFormat& format) {
        const GLenum target = texture.faces == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        GLuint& name = textures_[&owner];
        if (!name) {
            gl_.GenTextures(1, &name);
            BindTexture(target, name);
            gl_.TexParameteri(target, GL_TEXTURE_MAX_LEVEL, GLint(texture.chain - 1));
            gl_.TexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
        } else {
            BindTexture(target, name);
        }
        return name;
    }

    // An evicted managed texture back on the GPU, every level from its bytes in memory.
    void Restore(const CObjectCore& owner) {
        evicted_.erase(&owner);
        const auto* texture = dynamic_cast<const CTextureBase*>(&owner);
        if (!texture) return;
        for (const auto& level : texture->surfaces) {
            auto it = images_.find(level.get());
            if (it == images_.end()) continue;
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
        if (context_->Info().srgbDecode) gl_.TexParameteri(target, kSrgbDecode, GLint(kSkipDecode));
        gl_.GenerateMipmap(target);
    }

    // The GL buffer of a buffer of the device (0 for one in system memory); an evicted managed one
    // comes back from its bytes in memory.
    GLuint BufferName(const BufferData& b) {
        auto it = buffers_.find(&b);
        if (it == buffers_.end()) return 0;
        if (!it->second && b.bytes) {
            gl_.GenBuffers(1, &it->second);
            gl_.BindBuffer(GL_COPY_WRITE_BUFFER, it->second);
            gl_.BufferData(GL_COPY_WRITE_BUFFER, b.desc.size, b.bytes.get(), GL_STATIC_DRAW);
        }
        return it->second;
    }

    // Storage of a bound texture image, its bytes undefined until written.
    void Define(const GLImage& image, uint32_t width, uint32_t height) {
        const GLFormat& f = image.format;
        if (f.compressed) {
            const GLsizei size = GLsizei(GLCompressedBytes(f, width, height));
            std::vector<uint8_t> zero(size_t(size), 0);
            gl_.CompressedTexImage2D(image.target, image.level, f.internal, GLsizei(width), GLsizei(height), 0, size,
                                     zero.data());
        } else {
            gl_.TexImage2D(image.target, image.level, GLint(f.internal), GLsizei(width), GLsizei(height), 0, f.format,
                           f.type, nullptr);
        }
    }

    // Writes rectangle a of from's bytes at (x, y) of the image.
    void Upload(const GLImage& image, const CSurface& from, const Rect& a, int32_t x, int32_t y) {
        if (!image.texture || !from.bytes) return;
        BindTexture(image.target == GL_TEXTURE_2D ? GL_TEXTURE_2D : GL_TEXTURE_CUBE_MAP, image.texture);
        const GLsizei w = a.right - a.left, h = a.bottom - a.top;
        const FormatInfo info = DescribeFormat(from.desc.format);
        gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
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
            gl_.CompressedTexSubImage2D(image.target, image.level, x, y, w, h, image.format.internal,
                                        GLsizei(blocks.size()), blocks.data());
            return;
        }
        gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, GLint(from.pitch / info.bytes));
        const uint8_t* start = from.bytes.get() + uint64_t(a.top) * from.pitch + uint64_t(a.left) * info.bytes;
        gl_.TexSubImage2D(image.target, image.level, x, y, w, h, image.format.format, image.format.type, start);
        gl_.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }

    // Reads rectangle a of the image into to's bytes at (x, y).
    void ReadBack(const GLImage& image, const CSurface& from, const Rect& a, CSurface& to, int32_t x, int32_t y) {
        if (!to.bytes || image.format.compressed) return;
        const FormatInfo info = DescribeFormat(from.desc.format);
        BindWork(GL_READ_FRAMEBUFFER, readFbo_, &image, nullptr);
        // The bytes as stored: some drivers decode an sRGB image read while sRGB writes are on.
        gl_.Disable(GL_FRAMEBUFFER_SRGB);
        stateKnown_ = false;
        gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
        gl_.PixelStorei(GL_PACK_ROW_LENGTH, GLint(to.pitch / info.bytes));
        uint8_t* start = to.bytes.get() + uint64_t(y) * to.pitch + uint64_t(x) * info.bytes;
        gl_.ReadPixels(a.left, a.top, a.right - a.left, a.bottom - a.top, image.format.format, image.format.type,
                       start);
        gl_.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    }

    // A multisampled image resolves only at its own size and unflipped: into a plain texture of
    // the surface's size, which the caller deletes.
    GLImage Resolve(const GLImage& image, const CSurface& s) {
        GLImage resolved;
        resolved.format = image.format;
        gl_.GenTextures(1, &resolved.texture);
        BindTexture(GL_TEXTURE_2D, resolved.texture);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        Define(resolved, s.desc.width, s.desc.height);
        const Rect whole{0, 0, int32_t(s.desc.width), int32_t(s.desc.height)};
        Blit(image, whole, resolved, whole, GL_NEAREST);
        return resolved;
    }

    void Blit(const GLImage& from, const Rect& a, const GLImage& to, const Rect& b, GLenum filter) {
        BindWork(GL_READ_FRAMEBUFFER, readFbo_, &from, nullptr);
        BindWork(GL_DRAW_FRAMEBUFFER, workFbo_, &to, nullptr);
        PrepareCopy();
        gl_.BlitFramebuffer(a.left, a.top, a.right, a.bottom, b.left, b.top, b.right, b.bottom, GL_COLOR_BUFFER_BIT,
                            filter);
    }

    void Attach(GLenum fbo, GLenum attachment, const GLImage* image) {
        if (image && image->renderbuffer) {
            gl_.FramebufferTexture2D(fbo, attachment, GL_TEXTURE_2D, 0, 0);
            gl_.FramebufferRenderbuffer(fbo, attachment, GL_RENDERBUFFER, image->renderbuffer);
        } else {
            gl_.FramebufferRenderbuffer(fbo, attachment, GL_RENDERBUFFER, 0);
            gl_.FramebufferTexture2D(fbo, attachment, image ? image->target : GL_TEXTURE_2D, image ? image->texture : 0,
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
        gl_.BindFramebuffer(binding, fbo);
        Attach(binding, GL_COLOR_ATTACHMENT0, colour);
        AttachDepth(binding, depth);
        if (binding == GL_READ_FRAMEBUFFER) {
            gl_.ReadBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        } else {
            gl_.DrawBuffer(colour ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        }
        drawnValid_ = drawnValid_ && fbo != drawFbo_;
    }

    // Clears and copies write the bytes they are given: no sRGB encoding (only draws follow the
    // device's sRGB write state), all channels. The next draw sets its states again.
    void PrepareClear(const Rect& area) {
        gl_.Disable(GL_FRAMEBUFFER_SRGB);
        gl_.ColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl_.Enable(GL_SCISSOR_TEST);
        gl_.Scissor(area.left, area.top, area.right - area.left, area.bottom - area.top);
    }
    void PrepareCopy() {
        gl_.Disable(GL_FRAMEBUFFER_SRGB);
        gl_.ColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl_.Disable(GL_SCISSOR_TEST);
    }

    // The bound targets on the draw framebuffer; false when it is not complete.
    bool BindTargets() {
        const Binding& bound = Bound();
        gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFbo_);
        bool same = drawnValid_ && bound.depth == drawnDepth_;
        for (uint32_t i = 0; i < kMaxRenderTargets; ++i) same = same && bound.targets[i] == drawn_[i];
        if (same) return drawComplete_;
        GLenum buffers[kMaxRenderTargets];
        for (uint32_t i = 0; i < kMaxRenderTargets; ++i) {
            const GLImage* image = bound.targets[i] ? Image(*bound.targets[i]) : nullptr;
            Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, image);
            buffers[i] = image ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
            drawn_[i] = bound.targets[i];
        }
        AttachDepth(GL_DRAW_FRAMEBUFFER, bound.depth ? Image(*bound.depth) : nullptr);
        drawnDepth_ = bound.depth;
        gl_.DrawBuffers(GLsizei(kMaxRenderTargets), buffers);
        drawnValid_ = true;
        drawComplete_ = gl_.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!drawComplete_) BackEndViolation("draw skipped: the bound targets make no complete framebuffer");
        return drawComplete_;
    }

    void Toggle(GLenum cap, bool on) {
        if (on) {
            gl_.Enable(cap);
        } else {
            gl_.Disable(cap);
        }
    }

    // Every state a draw depends on; each group of GL calls is made only when one of its device
    // states differs from what the last draw set (all of them after a clear, copy or present).
    void ApplyStates() {
        const DeviceValues& v = Values();
        const auto& r = v.render;
        auto rs = [&](RenderState s) { return r[uint32_t(s)]; };
        auto differs = [&](std::initializer_list<RenderState> states) {
            if (!stateKnown_) return true;
            for (RenderState s : states) {
                if (r[uint32_t(s)] != appliedRender_[uint32_t(s)]) return true;
            }
            return false;
        };
        const Viewport& vp = v.viewport;
        if (!stateKnown_ || vp.x != appliedViewport_.x || vp.y != appliedViewport_.y ||
            vp.width != appliedViewport_.width || vp.height != appliedViewport_.height || vp.minZ != appliedViewport_.minZ ||
            vp.maxZ != appliedViewport_.maxZ) {
            gl_.Viewport(GLint(vp.x), GLint(vp.y), GLsizei(vp.width), GLsizei(vp.height));
            gl_.DepthRange(vp.minZ, vp.maxZ);
            appliedViewport_ = vp;
        }
        const Rect& sc = v.scissor;
        if (!stateKnown_ || sc.left != appliedScissor_.left || sc.top != appliedScissor_.top ||
            sc.right != appliedScissor_.right || sc.bottom != appliedScissor_.bottom) {
            gl_.Scissor(sc.left, sc.top, sc.right - sc.left, sc.bottom - sc.top);
            appliedScissor_ = sc;
        }
        if (differs({RenderState::ScissorTestEnable})) Toggle(GL_SCISSOR_TEST, rs(RenderState::ScissorTestEnable));
        if (differs({RenderState::ZEnable})) Toggle(GL_DEPTH_TEST, rs(RenderState::ZEnable) != 0);
        if (differs({RenderState::ZWriteEnable})) gl_.DepthMask(rs(RenderState::ZWriteEnable) ? GL_TRUE : GL_FALSE);
        if (differs({RenderState::ZFunc})) gl_.DepthFunc(CompareFunc(rs(RenderState::ZFunc)));
        if (differs({RenderState::CullMode})) ApplyCull(rs(RenderState::CullMode));
        if (differs({RenderState::FillMode})) {
            const uint32_t fill = rs(RenderState::FillMode);
            gl_.PolygonMode(GL_FRONT_AND_BACK, fill == 1 ? GL_POINT : fill == 2 ? GL_LINE : GL_FILL);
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
                gl_.ColorMaski(i, masks[i] & 1 ? GL_TRUE : GL_FALSE, masks[i] & 2 ? GL_TRUE : GL_FALSE,
                               masks[i] & 4 ? GL_TRUE : GL_FALSE, masks[i] & 8 ? GL_TRUE : GL_FALSE);
            }
        }
        if (differs({RenderState::DepthBias, RenderState::SlopeScaleDepthBias})) {
            // Depth bias counts in units of the depth range; GL's units are the depth buffer's steps.
            const float bias = AsFloat(rs(RenderState::DepthBias));
            const float slope = AsFloat(rs(RenderState::SlopeScaleDepthBias));
            Toggle(GL_POLYGON_OFFSET_FILL, bias != 0.0f || slope != 0.0f);
            gl_.PolygonOffset(slope, bias * float(1 << 24));
        }
        if (differs({RenderState::ClipPlaneEnable})) Toggle(GL_CLIP_DISTANCE0, rs(RenderState::ClipPlaneEnable) & 1);
        if (differs({RenderState::MultisampleAntialias})) {
            Toggle(GL_MULTISAMPLE, rs(RenderState::MultisampleAntialias) != 0);
        }
        if (differs({RenderState::SrgbWriteEnable})) Toggle(GL_FRAMEBUFFER_SRGB, rs(RenderState::SrgbWriteEnable) != 0);
        if (differs({RenderState::PointSize})) gl_.PointSize(std::max(1.0f, AsFloat(rs(RenderState::PointSize))));
        appliedRender_ = r;
        stateKnown_ = true;
    }

    void ApplyCull(uint32_t cull) {
        Toggle(GL_CULL_FACE, cull != uint32_t(CullMode::None));
        // Window y runs down as the device's does. Clip control's upper-left origin also turns GL's
        // sense of facing, so the device's clockwise faces are GL's back faces with it and its front
        // faces without it (the generated shaders flip y themselves then).
        gl_.FrontFace(GL_CCW);
        const bool clockwiseIsFront = !context_->Info().clipControl;
        gl_.CullFace((cull == uint32_t(CullMode::Clockwise)) == clockwiseIsFront ? GL_FRONT : GL_BACK);
    }

    template <class Read>
    void ApplyBlend(Read rs) {
        const bool separate = rs(RenderState::SeparateAlphaBlendEnable) != 0;
        const uint32_t src = rs(RenderState::SrcBlend), dst = rs(RenderState::DestBlend);
        gl_.BlendFuncSeparate(BlendFactor(src), BlendFactor(dst),
                              BlendFactor(separate ? rs(RenderState::SrcBlendAlpha) : src),
                              BlendFactor(separate ? rs(RenderState::DestBlendAlpha) : dst));
        const uint32_t op = rs(RenderState::BlendOp);
        gl_.BlendEquationSeparate(BlendOp(op), BlendOp(separate ? rs(RenderState::BlendOpAlpha) : op));
        float factor[4];
        Colour(rs(RenderState::BlendFactor), factor);
        gl_.BlendColor(factor[0], factor[1], factor[2], factor[3]);
    }

    template <class Read>
    void ApplyStencil(Read rs) {
        const GLint ref = GLint(rs(RenderState::StencilRef));
        const GLuint mask = rs(RenderState::StencilMask), write = rs(RenderState::StencilWriteMask);
        const bool twoSided = rs(RenderState::TwoSidedStencilMode) != 0;
        // The device's clockwise faces by GL's sense of facing (see the cull mapping).
        const GLenum clockwise = context_->Info().clipControl ? GL_BACK : GL_FRONT;
        const GLenum counterClockwise = clockwise == GL_BACK ? GL_FRONT : GL_BACK;
        gl_.StencilFuncSeparate(clockwise, CompareFunc(rs(RenderState::StencilFunc)), ref, mask);
        gl_.StencilOpSeparate(clockwise, StencilOperation(rs(RenderState::StencilFail)),
                              StencilOperation(rs(RenderState::StencilZFail)),
                              StencilOperation(rs(RenderState::StencilPass)));
        const RenderState backFunc = twoSided ? RenderState::CcwStencilFunc : RenderState::StencilFunc;
        gl_.StencilFuncSeparate(counterClockwise, CompareFunc(rs(backFunc)), ref, mask);
        gl_.StencilOpSeparate(counterClockwise,
                              StencilOperation(rs(twoSided ? RenderState::CcwStencilFail : RenderState::StencilFail)),
                              StencilOperation(rs(twoSided ? RenderState::CcwStencilZFail : RenderState::StencilZFail)),
                              StencilOperation(rs(twoSided ? RenderState::CcwStencilPass : RenderState::StencilPass)));
        gl_.StencilMaskSeparate(GL_FRONT_AND_BACK, write);
    }

    GLuint UseProgram() {
        const Binding& bound = Bound();
        GLuint program = 0;
        if (programs_) program = programs_->Program(bound.vertexShader, bound.pixelShader);
        if (program) {
            if (program != usedProgram_) gl_.UseProgram(program);
            usedProgram_ = program;
            programs_->Upload(program, Values());
            return program;
        }
        if (usedProgram_ != own_.program) gl_.UseProgram(own_.program);
        usedProgram_ = own_.program;
        UploadOwn();
        return own_.program;
    }

    bool MakeOwnProgram() {
        const GLuint vs = Compile(GL_VERTEX_SHADER, kOwnVertexShader);
        const GLuint ps = Compile(GL_FRAGMENT_SHADER, kOwnPixelShader);
        own_.program = gl_.CreateProgram();
        gl_.AttachShader(own_.program, vs);
        gl_.AttachShader(own_.program, ps);
        gl_.LinkProgram(own_.program);
        gl_.DeleteShader(vs);
        gl_.DeleteShader(ps);
        GLint linked = 0;
        gl_.GetProgramiv(own_.program, GL_LINK_STATUS, &linked);
        if (!linked) return false;
        own_.transform = gl_.GetUniformLocation(own_.program, "uTransform");
        own_.viewport = gl_.GetUniformLocation(own_.program, "uViewport");
        own_.pretransformed = gl_.GetUniformLocation(own_.program, "uPretransformed");
        own_.flipY = gl_.GetUniformLocation(own_.program, "uFlipY");
        own_.textured = gl_.GetUniformLocation(own_.program, "uTextured");
        own_.alphaFunc = gl_.GetUniformLocation(own_.program, "uAlphaFunc");
        own_.alphaRef = gl_.GetUniformLocation(own_.program, "uAlphaRef");
        own_.clipPlane = gl_.GetUniformLocation(own_.program, "uClipPlane0");
        gl_.UseProgram(own_.program);
        gl_.Uniform1i(gl_.GetUniformLocation(own_.program, "uTexture"), 0);
        gl_.Uniform1i(own_.flipY, context_->Info().clipControl ? 0 : 1);
        usedProgram_ = own_.program;
        return true;
    }

    GLuint Compile(GLenum kind, const char* source) {
        const GLuint shader = gl_.CreateShader(kind);
        gl_.ShaderSource(shader, 1, &source, nullptr);
        gl_.CompileShader(shader);
        return shader;
    }

    void UploadOwn() {
        const DeviceValues& v = Values();
        const Matrix wvp = MatrixMultiply(MatrixMultiply(v.transform[size_t(TransformSlot(TransformState::World))],
                                                         v.transform[size_t(TransformSlot(TransformState::View))]),
                                          v.transform[size_t(TransformSlot(TransformState::Projection))]);
        gl_.UniformMatrix4fv(own_.transform, 1, GL_FALSE, &wvp.m[0][0]);
        gl_.Uniform4fv(own_.viewport, 1,
                       std::array<float, 4>{float(v.viewport.x), float(v.viewport.y), float(v.viewport.width),
                                            float(v.viewport.height)}
                           .data());
        bool pretransformed = false;
        for (const VertexElement& e : Bound().declaration->elements) {
            pretransformed = pretransformed || e.usage == DeclUsage::PositionT;
        }
        gl_.Uniform1i(own_.pretransformed, pretransformed ? 1 : 0);
        gl_.Uniform1i(own_.textured, Bound().textures[0] ? 1 : 0);
        const bool alphaTest = v.render[uint32_t(RenderState::AlphaTestEnable)] != 0;
        gl_.Uniform1i(own_.alphaFunc, alphaTest ? GLint(v.render[uint32_t(RenderState::AlphaFunc)]) : 0);
        gl_.Uniform1f(own_.alphaRef, float(v.render[uint32_t(RenderState::AlphaRef)] & 0xFF) / 255.0f);
        gl_.Uniform4fv(own_.clipPlane, 1, v.clipPlane[0].data());
    }

    // Textures by sampler slot on units 0-15 (pixel samplers) and 16-19 (vertex samplers), each
    // with its sampler object.
    void BindTextures(GLuint) {
        const Binding& bound = Bound();
        const DeviceValues& v = Values();
        for (uint32_t slot = 0; slot < kSamplerSlots; ++slot) {
            const auto* core = bound.textures[slot] ? dynamic_cast<const CObjectCore*>(bound.textures[slot]) : nullptr;
            if (core && !evicted_.empty() && evicted_.count(core)) Restore(*core);
            auto it = core ? textures_.find(core) : textures_.end();
            const GLuint name = it == textures_.end() ? 0 : it->second;
            const bool cube = core && core->type == ResourceType::CubeTexture;
            const bool regenerate = name && !staleMips_.empty() && staleMips_.erase(name);
            if (name != boundTextures_[slot] || regenerate) {
                gl_.ActiveTexture(GL_TEXTURE0 + slot);
                gl_.BindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, name);
                boundTextures_[slot] = name;
                if (regenerate) GenerateMipmaps(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D);
            }
            if (name && (!samplerKnown_[slot] || v.sampler[slot] != appliedSampler_[slot])) {
                ApplySampler(slot, v.sampler[slot]);
            }
        }
    }

    void ApplySampler(uint32_t slot, const std::array<uint32_t, kSamplerStateLimit>& s) {
        const GLuint sampler = samplers_[slot];
        auto at = [&](SamplerState state) { return s[uint32_t(state)]; };
        gl_.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(at(SamplerState::AddressU))));
        gl_.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(at(SamplerState::AddressV))));
        gl_.SamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(at(SamplerState::AddressW))));
        gl_.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER,
                              at(SamplerState::MagFilter) >= uint32_t(TextureFilter::Linear) ? GL_LINEAR : GL_NEAREST);
        gl_.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER,
                              GLint(MinFilter(at(SamplerState::MinFilter), at(SamplerState::MipFilter))));
        gl_.SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, AsFloat(at(SamplerState::MipMapLodBias)));
        gl_.SamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(at(SamplerState::MaxMipLevel)));
        float border[4];
        Colour(at(SamplerState::BorderColor), border);
        gl_.SamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
        if (context_->Info().srgbDecode) {
            // Images that have an sRGB form are made with it: the sampler says whether it decodes.
            gl_.SamplerParameteri(sampler, kSrgbDecode, at(SamplerState::SrgbTexture) ? kDecode : kSkipDecode);
        }
        if (context_->Info().anisotropy) {
            const bool anisotropic = at(SamplerState::MinFilter) == uint32_t(TextureFilter::Anisotropic);
            gl_.SamplerParameterf(sampler, 0x84FE /* max anisotropy */,
                                  anisotropic ? float(std::max<uint32_t>(1, at(SamplerState::MaxAnisotropy))) : 1.0f);
        }
        gl_.BindSampler(slot, sampler);
        appliedSampler_[slot] = s;
        samplerKnown_[slot] = true;
    }

    // The declaration's elements as attribute arrays over the bound streams (or the streaming
    // buffer of a draw from memory); re-specified only when something differs from the last draw.
    bool BindLayout(const MemoryVertices* memory) {
        const Binding& bound = Bound();
        const DeviceValues& v = Values();
        Layout layout;
        layout.declaration = bound.declaration;
        if (memory) {
            layout.buffers[0] = stream_;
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
        if (layout == layout_) return true;
        layout_ = layout;
        uint32_t enabled = 0;
        const uint32_t inputs = std::min(uint32_t(std::max(context_->Info().maxVertexAttribs, 0)), kGLAttributeCount);
        for (const VertexElement& e : bound.declaration->elements) {
            // Pre-transformed positions feed the position input too.
            const int location = e.usage == DeclUsage::PositionT ? (e.usageIndex == 0 ? 0 : -1)
                                                                 : GLAttributeLocation(e.usage, e.usageIndex);
            // An input past the context's has no place: a stage reading it failed when it was made.
            if (location < 0 || location >= int(inputs) || !layout.buffers[e.stream]) continue;
            const AttributeType t = Attribute(e.type);
            gl_.BindBuffer(GL_ARRAY_BUFFER, layout.buffers[e.stream]);
            gl_.VertexAttribPointer(GLuint(location), t.size, t.type, t.normalized, GLsizei(layout.strides[e.stream]),
                                    reinterpret_cast<const void*>(uintptr_t(layout.offsets[e.stream] + e.offset)));
            gl_.VertexAttribDivisor(GLuint(location), layout.divisors[e.stream]);
            enabled |= 1u << location;
        }
        // Only the inputs whose switch changed. Written as one mask of changes: g++ 12 at -O1 with
        // ThreadSanitizer compiled the comparison of the two bits per input as a test of the old bit
        // alone, so a fresh device's first draw enabled nothing and drew nothing.
        const uint32_t changed = enabled ^ enabledAttributes_;
        for (GLuint location = 0; location < inputs; ++location) {
            if (!(changed >> location & 1u)) continue;
            if (enabled >> location & 1u) {
                gl_.EnableVertexAttribArray(location);
            } else {
                gl_.DisableVertexAttribArray(location);
            }
        }
        enabledAttributes_ = enabled;
        // A colour the declaration lacks reads as opaque white, as the device's would.
        if (!(enabled & (1u << 2))) gl_.VertexAttrib4f(2, 1.0f, 1.0f, 1.0f, 1.0f);
        return true;
    }

    // Copies a draw's vertices into the streaming buffer; their offset there.
    uint64_t Stream(const MemoryVertices& memory) {
        gl_.BindBuffer(GL_ARRAY_BUFFER, stream_);
        const uint64_t aligned = (streamAt_ + 15) / 16 * 16;
        if (memory.bytes > streamSize_ || aligned + memory.bytes > streamSize_) {
            // Orphaned: draws still reading the old storage keep it.
            streamSize_ = std::max<uint64_t>(streamSize_, (memory.bytes + 15) / 16 * 16);
            gl_.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(streamSize_), nullptr, GL_STREAM_DRAW);
            streamAt_ = 0;
        } else {
            streamAt_ = aligned;
        }
        void* to = gl_.MapBufferRange(GL_ARRAY_BUFFER, GLintptr(streamAt_), GLsizeiptr(memory.bytes),
                                      GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        if (to) {
            std::memcpy(to, memory.data, size_t(memory.bytes));
            (void)gl_.UnmapBuffer(GL_ARRAY_BUFFER);  // a lost mapping shows as an error
        }
        const uint64_t at = streamAt_;
        streamAt_ += memory.bytes;
        return at;
    }

    struct OwnProgram {
        GLuint program = 0;
        GLint transform = -1, viewport = -1, pretransformed = -1, flipY = -1, textured = -1, alphaFunc = -1,
              alphaRef = -1, clipPlane = -1;
    };

    std::shared_ptr<CGLContext> context_;
    const CGLCalls& gl_;
    IGLPrograms* programs_ = nullptr;
    std::unordered_map<const CSurface*, GLImage> images_;
    std::unordered_map<const CObjectCore*, GLuint> textures_;
    std::unordered_map<const BufferData*, GLuint> buffers_;
    std::unordered_map<const BufferData*, uint8_t*> mapped_;  // default-pool buffers while locked
    std::unordered_set<GLuint> staleMips_;  // textures whose level 0 changed since their mipmaps were made
    std::unordered_set<const CObjectCore*> evicted_;  // managed textures without GL storage
    GLuint drawFbo_ = 0, workFbo_ = 0, readFbo_ = 0, vao_ = 0, stream_ = 0;
    uint64_t streamSize_ = 0, streamAt_ = 0;
    GLuint samplers_[kSamplerSlots] = {};
    OwnProgram own_;
    GLuint usedProgram_ = 0;
    // What the last draw left bound, so that the next one sets only what differs.
    const CSurface* drawn_[kMaxRenderTargets] = {};
    const CSurface* drawnDepth_ = nullptr;
    bool drawnValid_ = false, drawComplete_ = false;
    bool stateKnown_ = false;
    std::array<uint32_t, kRenderStateLimit> appliedRender_{};
    Viewport appliedViewport_;
    Rect appliedScissor_;
    GLuint boundTextures_[kSamplerSlots] = {};
    std::array<std::array<uint32_t, kSamplerStateLimit>, kSamplerSlots> appliedSampler_{};
    bool samplerKnown_[kSamplerSlots] = {};
    Layout layout_;
    uint32_t enabledAttributes_ = 0;
    uint32_t appliedInterval_ = 0xFFFFFFFFu;  // none yet
};

// ---------------------------------------------------------------------------------------------
// The adapter.

// The profile's adapter answers what the profile says; this one also asks the context.
class CGLAdapter final : public CCountedAdapter {
public:
    CGLAdapter(std::shared_ptr<CGLContext> context, const AdapterProfile& profile)
        : context_(std::move(context)), profile_(profile), recording_(CreateRecordingAdapter(profile)) {}
    ~CGLAdapter() override { (void)recording_->Release(); }
    Result GetIdentifier(AdapterIdentifier& out) const override { return recording_->GetIdentifier(out); }
    Result GetCaps(Caps& out) const override { return recording_->GetCaps(out); }
    Result GetDisplayMode(DisplayMode& out) const override { return recording_->GetDisplayMode(out); }
    uint64_t GetVideoMemory() const override { return recording_->GetVideoMemory(); }

    // The profile's answer (its uses per format) where GL holds the format too.
    Result CheckDeviceFormat(Format adapterFormat, uint32_t usage, ResourceType type, Format format) const override {
        if (!context_) return Result::NotAvailable;
        if (format != Format::Null && !GLOffers(format, context_->Info().s3tc)) return Result::NotAvailable;
        return recording_->CheckDeviceFormat(adapterFormat, usage, type, format);
    }

    Result CheckDeviceMultiSampleType(Format format, bool windowed, MultisampleType type,
                                      uint32_t* qualities) const override {
        if (!context_ || (format != Format::Null && !GLOffers(format, context_->Info().s3tc))) {
            return Result::NotAvailable;
        }
        if (uint32_t(type) > uint32_t(std::max(context_->Info().maxSamples, 1))) return Result::NotAvailable;
        return recording_->CheckDeviceMultiSampleType(format, windowed, type, qualities);
    }

    Result CreateDevice(DeviceType type, void* window, const PresentParams& params, IDevice*& out) override {
        if (!context_ || !context_->AttachWindow(window) || !context_->MakeCurrent()) return Result::NotAvailable;
        return CDeviceFront::CreateAndOpen(
            type, params, profile_.mode.format,
            [this](const PresentParams& p) { return new CGLDevice(*this, p, context_); }, out);
    }

private:
    std::shared_ptr<CGLContext> context_;
    AdapterProfile profile_;
    // The profile's own answers about formats, uses and multisampling.
    IAdapter* recording_;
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
