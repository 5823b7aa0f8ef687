// The GL back end on the renderer's hottest call sequence (two streams, the indices, three render
// states and an indexed draw of one small triangle, 1000 draws a scene and glFinish), against the
// same work written as raw GL calls: the back end's own program, its uniforms, attribute arrays re-specified for
// the moved stream offset, the toggled cull and blend states and the draw. Items are draws; the
// ratio of the two times per item is the back end's cost over GL's own. Draws from memory
// (DrawPrimitiveUP) go against raw GL streaming the same triangles through unsynchronised mappings
// of a streaming buffer. Each run has a context of its own; the side-by-side ones alternate their
// scenes and print the ratio. Runs on a surfaceless context (Mesa's llvmpipe without a GPU).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "BenchGL.h"
#include "BenchRatio.h"

#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLDevice.h"

using namespace D3D9;

namespace {

constexpr uint32_t kDrawsPerScene = 1000;
constexpr uint32_t kVertices = 64;
constexpr uint32_t kPackedStride = 16;

void Require(bool ok, const char* step) {
    if (ok) return;
    std::fprintf(stderr, "benchmark set-up failed: %s\n", step);
    std::exit(1);
}

// A context of its own for every run: state one run leaves behind never reaches the other, also
// when the runs are interleaved.
std::shared_ptr<CGLContext> Context() {
    std::string why;
    std::shared_ptr<CGLContext> context = CreateSurfacelessGLContext(why);
    if (!context) std::fprintf(stderr, "no GL context: %s\n", why.c_str());
    return context;
}

// Small triangles inside a 64 x 64 target, so that the draws, not the pixels, cost.
struct Geometry {
    Geometry() {
        for (uint32_t i = 0; i < kVertices; ++i) {
            const float x = float(i % 8) / 4.0f - 1.0f, y = float(i / 8) / 4.0f - 1.0f;
            positions.insert(positions.end(), {x, y, 0.5f});
            colours.push_back(0xFF000000u | i * 0x030201u);
        }
        for (uint32_t i = 0; i + 2 < kVertices; i += 3) indices.insert(indices.end(), {uint16_t(i), uint16_t(i + 1), uint16_t(i + 9)});
        // The indexed triangles written out, each vertex its position and colour in 16 bytes.
        for (uint16_t index : indices) {
            uint32_t words[4];
            std::memcpy(words, &positions[index * 3u], 12);
            words[3] = colours[index];
            packed.insert(packed.end(), std::begin(words), std::end(words));
        }
    }
    // The triangle of draw i in the packed vertices.
    const void* Packed(uint32_t i) const { return packed.data() + (i % (indices.size() / 3)) * 3 * 4; }
    std::vector<float> positions;
    std::vector<uint32_t> colours;
    std::vector<uint16_t> indices;
    std::vector<uint32_t> packed;
};

template <class T>
void Fill(T* buffer, const void* data, size_t bytes) {
    void* p = nullptr;
    Require(Succeeded(buffer->Lock(0, 0, p, 0)), "Lock");
    std::memcpy(p, data, bytes);
    Require(Succeeded(buffer->Unlock()), "Unlock");
}

// The back end's device over a context of its own, with the geometry in managed buffers and a
// declaration of a position and a colour stream.
struct EngineDraws {
    EngineDraws() {
        context = Context();
        if (!context) return;
        adapter = CreateGLAdapter(context, GLProfile(context->Info()));
        PresentParams params;
        params.backBufferWidth = params.backBufferHeight = 64;
        params.backBufferFormat = Format::A8R8G8B8;
        Require(Succeeded(adapter->CreateDevice(DeviceType::Hal, nullptr, params, d)), "CreateDevice");
        const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                          {1, 0, DeclType::Color, 0, DeclUsage::Color, 0},
                                          kDeclEnd};
        const VertexElement packed[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                        {0, 12, DeclType::Color, 0, DeclUsage::Color, 0},
                                        kDeclEnd};
        Require(Succeeded(d->CreateVertexDeclaration(elements, declaration)), "declaration");
        Require(Succeeded(d->CreateVertexDeclaration(packed, packedDeclaration)), "declaration");
        Require(Succeeded(d->CreateVertexBuffer(uint32_t(g.positions.size() * 4), 0, Pool::Managed, positions)), "vb");
        Require(Succeeded(d->CreateVertexBuffer(uint32_t(g.colours.size() * 4), 0, Pool::Managed, colours)), "vb");
        Require(Succeeded(d->CreateIndexBuffer(uint32_t(g.indices.size() * 2), 0, Format::Index16, Pool::Managed,
                                               indices)),
                "ib");
        Fill(positions, g.positions.data(), g.positions.size() * 4);
        Fill(colours, g.colours.data(), g.colours.size() * 4);
        Fill(indices, g.indices.data(), g.indices.size() * 2);
        (void)d->SetRenderState(RenderState::ZEnable, 0);
    }
    ~EngineDraws() {
        if (!context) return;
        (void)context->MakeCurrent();
        for (IObject* o : std::initializer_list<IObject*>{indices, colours, positions, packedDeclaration, declaration, d,
                                                          adapter}) {
            (void)o->Release();
        }
    }
    void Begin() {
        Require(context->MakeCurrent(), "MakeCurrent");
        (void)d->BeginScene();
    }
    void End() {
        (void)d->EndScene();
        (void)d->Present();
        context->GL().Finish();
    }
    // Indexed draws from the buffers, the stream offset and two states changing every draw.
    void Scene() {
        Begin();
        (void)d->SetVertexDeclaration(declaration);
        for (uint32_t i = 0; i < kDrawsPerScene; ++i) {
            (void)d->SetStreamSource(0, positions, (i & 7) * 12, 12);
            (void)d->SetStreamSource(1, colours, 0, 4);
            (void)d->SetIndices(indices);
            (void)d->SetRenderState(RenderState::CullMode, i & 1 ? 2 : 3);
            (void)d->SetRenderState(RenderState::AlphaBlendEnable, i & 1);
            (void)d->SetRenderState(RenderState::ZWriteEnable, 1);
            (void)d->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, kVertices - 8, (i & 15) * 3, 1);
        }
        End();
    }
    // Triangles drawn from memory, as the interface's quads and the immediate drawer's lines are.
    void MemoryScene() {
        Begin();
        (void)d->SetVertexDeclaration(packedDeclaration);
        (void)d->SetRenderState(RenderState::CullMode, 1);
        (void)d->SetRenderState(RenderState::AlphaBlendEnable, 0);
        for (uint32_t i = 0; i < kDrawsPerScene; ++i)
            (void)d->DrawPrimitiveUP(PrimitiveType::TriangleList, 1, g.Packed(i), kPackedStride);
        End();
    }
    const Geometry g;
    std::shared_ptr<CGLContext> context;
    IAdapter* adapter = nullptr;
    IDevice* d = nullptr;
    IVertexDeclaration* declaration = nullptr;
    IVertexDeclaration* packedDeclaration = nullptr;
    IVertexBuffer* positions = nullptr;
    IVertexBuffer* colours = nullptr;
    IIndexBuffer* indices = nullptr;
};

void BM_GLBackEndDraws(benchmark::State& state) {
    EngineDraws engine;
    if (!engine.context) {
        state.SkipWithError("no GL context");
        return;
    }
    engine.Scene();  // the driver compiles its code for the states at the first draws: not measured
    for (auto _ : state) engine.Scene();
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerScene);
}
BENCHMARK(BM_GLBackEndDraws)->Unit(benchmark::kMicrosecond);

// The same frames in raw GL over a context of its own, each call straight through the entry-point
// table.
struct RawDraws {
    RawDraws() {
        context = Context();
        if (!context) return;
        Require(context->MakeCurrent(), "MakeCurrent");
        const GLFunctions& gl = context->GL().Table();
        gl.GenTextures(1, &target);
        gl.BindTexture(GL_TEXTURE_2D, target);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        gl.GenFramebuffers(1, &fbo);
        gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
        gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        gl.Viewport(0, 0, 64, 64);
        gl.GenVertexArrays(1, &vao);
        gl.BindVertexArray(vao);
        gl.GenBuffers(4, buffers);
        gl.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.positions.size() * 4), g.positions.data(), GL_STATIC_DRAW);
        gl.BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.colours.size() * 4), g.colours.data(), GL_STATIC_DRAW);
        gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
        gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * 2), g.indices.data(), GL_STATIC_DRAW);
        gl.BindBuffer(GL_ARRAY_BUFFER, buffers[3]);
        gl.BufferData(GL_ARRAY_BUFFER, kStreamBytes, nullptr, GL_STREAM_DRAW);
        gl.EnableVertexAttribArray(0);
        gl.EnableVertexAttribArray(2);
        program = BenchGL::LinkProgram(context->GL(), kGLOwnVertexShader, kGLOwnPixelShader);
        gl.UseProgram(program);
        transform = gl.GetUniformLocation(program, "uTransform");
        viewport = gl.GetUniformLocation(program, "uViewport");
        pretransformed = gl.GetUniformLocation(program, "uPretransformed");
        textured = gl.GetUniformLocation(program, "uTextured");
        alphaFunc = gl.GetUniformLocation(program, "uAlphaFunc");
        alphaRef = gl.GetUniformLocation(program, "uAlphaRef");
        clipPlane = gl.GetUniformLocation(program, "uClipPlane0");
        gl.Uniform1i(gl.GetUniformLocation(program, "uTexture"), 0);
        gl.Uniform1i(gl.GetUniformLocation(program, "uFlipY"), context->Info().clipControl ? 0 : 1);
        if (context->Info().clipControl) gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        gl.Disable(GL_DEPTH_TEST);
    }
    ~RawDraws() {
        if (!context) return;
        (void)context->MakeCurrent();
        const GLFunctions& gl = context->GL().Table();
        gl.DeleteProgram(program);
        gl.DeleteBuffers(4, buffers);
        gl.DeleteVertexArrays(1, &vao);
        gl.DeleteFramebuffers(1, &fbo);
        gl.DeleteTextures(1, &target);
    }
    void Uniforms(const GLFunctions& gl) const {
        static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        static const float view[4] = {0, 0, 64, 64};
        static const float kNoPlane[4] = {0, 0, 0, 0};
        gl.UniformMatrix4fv(transform, 1, GL_FALSE, identity);
        gl.Uniform4fv(viewport, 1, view);
        gl.Uniform1i(pretransformed, 0);
        gl.Uniform1i(textured, 0);
        gl.Uniform1i(alphaFunc, 0);
        gl.Uniform1f(alphaRef, 0.0f);
        gl.Uniform4fv(clipPlane, 1, kNoPlane);
    }
    void Scene() {
        Require(context->MakeCurrent(), "MakeCurrent");
        const GLFunctions& gl = context->GL().Table();
        gl.Enable(GL_CULL_FACE);
        for (uint32_t i = 0; i < kDrawsPerScene; ++i) {
            Uniforms(gl);
            gl.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
            gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, reinterpret_cast<const void*>(uintptr_t((i & 7) * 12)));
            gl.BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
            gl.VertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4, nullptr);
            if (i & 1) {
                gl.Enable(GL_BLEND);
                gl.CullFace(GL_FRONT);
            } else {
                gl.Disable(GL_BLEND);
                gl.CullFace(GL_BACK);
            }
            gl.DrawElementsBaseVertex(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT,
                                      reinterpret_cast<const void*>(uintptr_t((i & 15) * 3 * 2)), 0);
        }
        gl.Finish();
    }
    // Each triangle written into the streaming buffer through an unsynchronised mapping of its
    // range, the buffer orphaned when it is full.
    void MemoryScene() {
        Require(context->MakeCurrent(), "MakeCurrent");
        const GLFunctions& gl = context->GL().Table();
        gl.Disable(GL_CULL_FACE);
        gl.Disable(GL_BLEND);
        constexpr GLsizeiptr bytes = 3 * kPackedStride;
        for (uint32_t i = 0; i < kDrawsPerScene; ++i) {
            Uniforms(gl);
            gl.BindBuffer(GL_ARRAY_BUFFER, buffers[3]);
            if (streamAt + bytes > kStreamBytes) {
                gl.BufferData(GL_ARRAY_BUFFER, kStreamBytes, nullptr, GL_STREAM_DRAW);
                streamAt = 0;
            }
            void* to = gl.MapBufferRange(GL_ARRAY_BUFFER, streamAt, bytes,
                                         GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
            Require(to != nullptr, "MapBufferRange");
            std::memcpy(to, g.Packed(i), size_t(bytes));
            (void)gl.UnmapBuffer(GL_ARRAY_BUFFER);
            const auto at = uintptr_t(streamAt);
            gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, kPackedStride, reinterpret_cast<const void*>(at));
            gl.VertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, kPackedStride,
                                   reinterpret_cast<const void*>(at + 12));
            gl.DrawArrays(GL_TRIANGLES, 0, 3);
            streamAt += (bytes + 15) / 16 * 16;
        }
        gl.Finish();
    }
    static constexpr GLsizeiptr kStreamBytes = 4 << 20;
    const Geometry g;
    std::shared_ptr<CGLContext> context;
    GLuint fbo = 0, target = 0, vao = 0, buffers[4] = {}, program = 0;
    GLint transform = -1, viewport = -1, pretransformed = -1, textured = -1, alphaFunc = -1, alphaRef = -1,
          clipPlane = -1;
    GLintptr streamAt = 0;
};

void BM_RawGLDraws(benchmark::State& state) {
    RawDraws raw;
    if (!raw.context) {
        state.SkipWithError("no GL context");
        return;
    }
    raw.Scene();
    for (auto _ : state) raw.Scene();
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerScene);
}
BENCHMARK(BM_RawGLDraws)->Unit(benchmark::kMicrosecond);

// Both runs in one benchmark, a scene of each in turn on their own contexts, timed by this thread's
// processor time: the ratio is what the back end adds on the thread that draws (llvmpipe's
// rasterising threads are not counted, their work is the same for both). The scenes draw from
// buffers, or from memory (DrawPrimitiveUP against the raw streaming of the same triangles).
void SideBySideScenes(benchmark::State& state, bool memory) {
    EngineDraws engine;
    RawDraws raw;
    if (!engine.context || !raw.context) {
        state.SkipWithError("no GL context");
        return;
    }
    auto engineScene = [&] { memory ? engine.MemoryScene() : engine.Scene(); };
    auto rawScene = [&] { memory ? raw.MemoryScene() : raw.Scene(); };
    engineScene();
    rawScene();
    bench::SideBySide(state, engineScene, rawScene);
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerScene);
}
void BM_GLDrawsSideBySide(benchmark::State& state) { SideBySideScenes(state, false); }
BENCHMARK(BM_GLDrawsSideBySide)->Unit(benchmark::kMicrosecond);
void BM_GLMemoryDrawsSideBySide(benchmark::State& state) { SideBySideScenes(state, true); }
BENCHMARK(BM_GLMemoryDrawsSideBySide)->Unit(benchmark::kMicrosecond);

}  // namespace
