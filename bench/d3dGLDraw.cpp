// The GL back end on the renderer's hottest call sequence (two streams, the indices, three render
// states and an indexed draw of one small triangle, 1000 draws a scene and glFinish), against the
// same work written as raw GL calls: the same program, uniforms, attribute arrays re-specified for
// the moved stream offset, the toggled cull and blend states and the draw. Items are draws; the
// ratio of the two times per item is the back end's cost over GL's own. Runs on a surfaceless
// context (Mesa's llvmpipe without a GPU).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "BenchGL.h"
#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLDevice.h"

using namespace D3D9;

namespace {

constexpr uint32_t kDrawsPerScene = 1000;
constexpr uint32_t kVertices = 64;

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
    }
    std::vector<float> positions;
    std::vector<uint32_t> colours;
    std::vector<uint16_t> indices;
};

template <class T>
void Fill(T* buffer, const void* data, size_t bytes) {
    void* p = nullptr;
    Require(Succeeded(buffer->Lock(0, 0, p, 0)), "Lock");
    std::memcpy(p, data, bytes);
    Require(Succeeded(buffer->Unlock()), "Unlock");
}

void BM_GLBackEndDraws(benchmark::State& state) {
    std::shared_ptr<CGLContext> context = Context();
    if (!context) {
        state.SkipWithError("no GL context");
        return;
    }
    IAdapter* adapter = CreateGLAdapter(context, GLProfile(context->Info()));
    PresentParams params;
    params.backBufferWidth = params.backBufferHeight = 64;
    params.backBufferFormat = Format::A8R8G8B8;
    IDevice* d = nullptr;
    Require(Succeeded(adapter->CreateDevice(DeviceType::Hal, nullptr, params, d)), "CreateDevice");
    const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                      {1, 0, DeclType::Color, 0, DeclUsage::Color, 0},
                                      kDeclEnd};
    const Geometry g;
    IVertexDeclaration* declaration = nullptr;
    IVertexBuffer* positions = nullptr;
    IVertexBuffer* colours = nullptr;
    IIndexBuffer* indices = nullptr;
    Require(Succeeded(d->CreateVertexDeclaration(elements, declaration)), "declaration");
    Require(Succeeded(d->CreateVertexBuffer(uint32_t(g.positions.size() * 4), 0, Pool::Managed, positions)), "vb");
    Require(Succeeded(d->CreateVertexBuffer(uint32_t(g.colours.size() * 4), 0, Pool::Managed, colours)), "vb");
    Require(Succeeded(d->CreateIndexBuffer(uint32_t(g.indices.size() * 2), 0, Format::Index16, Pool::Managed, indices)),
            "ib");
    Fill(positions, g.positions.data(), g.positions.size() * 4);
    Fill(colours, g.colours.data(), g.colours.size() * 4);
    Fill(indices, g.indices.data(), g.indices.size() * 2);
    (void)d->SetVertexDeclaration(declaration);
    (void)d->SetRenderState(RenderState::ZEnable, 0);
    auto scene = [&] {
        (void)d->BeginScene();
        for (uint32_t i = 0; i < kDrawsPerScene; ++i) {
            (void)d->SetStreamSource(0, positions, (i & 7) * 12, 12);
            (void)d->SetStreamSource(1, colours, 0, 4);
            (void)d->SetIndices(indices);
            (void)d->SetRenderState(RenderState::CullMode, i & 1 ? 2 : 3);
            (void)d->SetRenderState(RenderState::AlphaBlendEnable, i & 1);
            (void)d->SetRenderState(RenderState::ZWriteEnable, 1);
            (void)d->DrawIndexedPrimitive(PrimitiveType::TriangleList, 0, 0, kVertices - 8, (i & 15) * 3, 1);
        }
        (void)d->EndScene();
        (void)d->Present();
        context->GL().Finish();
    };
    scene();  // the driver compiles its code for the states at the first draws: not measured
    for (auto _ : state) scene();
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerScene);
    for (IObject* o : std::initializer_list<IObject*>{indices, colours, positions, declaration, d, adapter}) {
        (void)o->Release();
    }
}
BENCHMARK(BM_GLBackEndDraws)->Unit(benchmark::kMicrosecond);

const char* const kVertex = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 2) in vec4 aColour;
uniform mat4 uTransform;
uniform vec4 uViewport;
uniform int uPretransformed;
out vec4 vColour;
void main() {
    gl_Position = uTransform * vec4(aPosition.xyz, 1.0) + vec4(uViewport.x * 0.0, 0.0, 0.0, float(uPretransformed) * 0.0);
    vColour = aColour;
}
)";
const char* const kPixel = R"(#version 330 core
in vec4 vColour;
uniform int uTextured;
uniform int uAlphaFunc;
uniform float uAlphaRef;
layout(location = 0) out vec4 oColour;
void main() {
    if (uAlphaFunc == 1 && vColour.a < uAlphaRef) discard;
    oColour = uTextured != 0 ? vColour * 0.5 : vColour;
}
)";

// The same frame in raw GL, each call straight through the entry-point table.
void BM_RawGLDraws(benchmark::State& state) {
    std::shared_ptr<CGLContext> context = Context();
    if (!context) {
        state.SkipWithError("no GL context");
        return;
    }
    Require(context->MakeCurrent(), "MakeCurrent");
    const GLFunctions& gl = context->GL().Table();
    const Geometry g;
    GLuint fbo = 0, target = 0, vao = 0, buffers[3] = {};
    gl.GenTextures(1, &target);
    gl.BindTexture(GL_TEXTURE_2D, target);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &fbo);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    gl.Viewport(0, 0, 64, 64);
    gl.GenVertexArrays(1, &vao);
    gl.BindVertexArray(vao);
    gl.GenBuffers(3, buffers);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.positions.size() * 4), g.positions.data(), GL_STATIC_DRAW);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(g.colours.size() * 4), g.colours.data(), GL_STATIC_DRAW);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(g.indices.size() * 2), g.indices.data(), GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.EnableVertexAttribArray(2);
    const GLuint program = BenchGL::LinkProgram(context->GL(), kVertex, kPixel);
    gl.UseProgram(program);
    const GLint transform = gl.GetUniformLocation(program, "uTransform");
    const GLint viewport = gl.GetUniformLocation(program, "uViewport");
    const GLint pretransformed = gl.GetUniformLocation(program, "uPretransformed");
    const GLint textured = gl.GetUniformLocation(program, "uTextured");
    const GLint alphaFunc = gl.GetUniformLocation(program, "uAlphaFunc");
    const GLint alphaRef = gl.GetUniformLocation(program, "uAlphaRef");
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const float view[4] = {0, 0, 64, 64};
    gl.Disable(GL_DEPTH_TEST);
    gl.Enable(GL_CULL_FACE);
    auto scene = [&] {
        for (uint32_t i = 0; i < kDrawsPerScene; ++i) {
            gl.UniformMatrix4fv(transform, 1, GL_FALSE, identity);
            gl.Uniform4fv(viewport, 1, view);
            gl.Uniform1i(pretransformed, 0);
            gl.Uniform1i(textured, 0);
            gl.Uniform1i(alphaFunc, 0);
            gl.Uniform1f(alphaRef, 0.0f);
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
    };
    scene();
    for (auto _ : state) scene();
    state.SetItemsProcessed(int64_t(state.iterations()) * kDrawsPerScene);
    gl.DeleteProgram(program);
    gl.DeleteBuffers(3, buffers);
    gl.DeleteVertexArrays(1, &vao);
    gl.DeleteFramebuffers(1, &fbo);
    gl.DeleteTextures(1, &target);
}
BENCHMARK(BM_RawGLDraws)->Unit(benchmark::kMicrosecond);

}  // namespace
