// Effects on the GL back end, on the renderer's per-object sequence: a matrix set on the effect,
// CommitChanges and a draw of one triangle (1000 a scene, then glFinish), the program's uniform
// upload made by the effect programs at the draw; against the same program fed by raw GL calls
// (glUniformMatrix4fv and glDrawArrays). Items are draws; the ratio of the two times per item is
// what the effect layer and the back end add to GL's own work. Runs on a surfaceless context.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLDevice.h"
#include "Platform/D3D9/d3dGLEffect.h"

using namespace D3D9;

namespace {

constexpr uint32_t kDraws = 1000;

const char kEffect[] = R"(float4x4 WorldViewProjection;
float4 Colour = {1, 0.5, 0.25, 1};
vertex_shader VS { void main() { gl_Position = WorldViewProjection * inPosition; } }
pixel_shader PS { void main() { outColor0 = Colour; } }
technique T { pass P { VertexShader = VS; PixelShader = PS; CullMode = None; ZEnable = False; } }
)";
const float kTriangle[9] = {-0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f, 0.0f, 0.5f, 0.5f};

void Check(bool ok, const char* step) {
    if (ok) return;
    std::fprintf(stderr, "benchmark set-up failed: %s\n", step);
    std::exit(1);
}

// Both runs share one context, one device and one effect: the raw run feeds the effect's own
// program.
struct Scene {
    Scene() {
        std::string why;
        context = CreateSurfacelessGLContext(why);
        if (!context) return;
        adapter = CreateGLAdapter(context, GLProfile(context->Info()));
        PresentParams params;
        params.backBufferWidth = params.backBufferHeight = 64;
        params.backBufferFormat = Format::A8R8G8B8;
        Check(Succeeded(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device)), "CreateDevice");
        programs = std::make_unique<CGLEffectPrograms>(context);
        Check(programs->Attach(device), "Attach");
        Check(Succeeded(CreateEffect(device, kEffect, sizeof kEffect - 1, nullptr, 0, nullptr, effect, nullptr)), "effect");
        const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, kDeclEnd};
        Check(Succeeded(device->CreateVertexDeclaration(elements, declaration)), "declaration");
        Check(Succeeded(device->CreateVertexBuffer(sizeof kTriangle, 0, Pool::Managed, vertices)), "vertices");
        void* p = nullptr;
        Check(Succeeded(vertices->Lock(0, 0, p, 0)), "Lock");
        std::copy(std::begin(kTriangle), std::end(kTriangle), static_cast<float*>(p));
        Check(Succeeded(vertices->Unlock()), "Unlock");
        matrix = effect->GetParameterByName({}, "WorldViewProjection");
    }
    ~Scene() {
        if (!context) return;
        effect->Release();
        programs.reset();
        vertices->Release();
        declaration->Release();
        device->Release();
        adapter->Release();
    }

    std::shared_ptr<CGLContext> context;
    IAdapter* adapter = nullptr;
    IDevice* device = nullptr;
    std::unique_ptr<CGLEffectPrograms> programs;
    IEffect* effect = nullptr;
    IVertexDeclaration* declaration = nullptr;
    IVertexBuffer* vertices = nullptr;
    EffectHandle matrix;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_GLEffectDraws(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.context) {
        state.SkipWithError("no GL context");
        return;
    }
    IDevice* d = s.device;
    Matrix m = MatrixIdentity();
    auto scene = [&] {
        (void)d->BeginScene();
        uint32_t passes = 0;
        (void)s.effect->Begin(passes, 0);
        (void)s.effect->BeginPass(0);
        (void)d->SetVertexDeclaration(s.declaration);
        (void)d->SetStreamSource(0, s.vertices, 0, 12);
        for (uint32_t i = 0; i < kDraws; ++i) {
            m.m[3][0] = float(i & 7) * 0.01f;
            (void)s.effect->SetMatrix(s.matrix, m);
            (void)s.effect->CommitChanges();
            (void)d->DrawPrimitive(PrimitiveType::TriangleList, 0, 1);
        }
        (void)s.effect->EndPass();
        (void)s.effect->End();
        (void)d->EndScene();
        s.context->GL().Finish();
    };
    scene();  // the driver compiles its code for the states at the first draws: not measured
    for (auto _ : state) scene();
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
}
BENCHMARK(BM_GLEffectDraws)->Unit(benchmark::kMicrosecond);

// The same draws in raw GL with the effect's program: the matrix uploaded and the triangle drawn.
void BM_RawGLUniformDraws(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.context) {
        state.SkipWithError("no GL context");
        return;
    }
    uint32_t passes = 0;
    (void)s.effect->Begin(passes, 0);
    (void)s.effect->BeginPass(0);
    const GLuint program = s.programs->SelectedProgram();
    (void)s.effect->EndPass();
    (void)s.effect->End();
    const GLFunctions& gl = s.context->GL().Table();
    // The device keeps what it last bound: the bindings go back as they were after this run, so
    // a device run after it (also interleaved) draws with its own.
    GLint program0 = 0, vao0 = 0, buffer0 = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &program0);
    gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao0);
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer0);
    GLuint vao = 0, buffer = 0;
    gl.GenVertexArrays(1, &vao);
    gl.BindVertexArray(vao);
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    gl.BufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    gl.UseProgram(program);
    const GLint at = gl.GetUniformLocation(program, "WorldViewProjection");
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    auto scene = [&] {
        for (uint32_t i = 0; i < kDraws; ++i) {
            m[12] = float(i & 7) * 0.01f;
            gl.UniformMatrix4fv(at, 1, GL_FALSE, m);
            gl.DrawArrays(GL_TRIANGLES, 0, 3);
        }
        gl.Finish();
    };
    scene();
    for (auto _ : state) scene();
    state.SetItemsProcessed(int64_t(state.iterations()) * kDraws);
    gl.DeleteBuffers(1, &buffer);
    gl.DeleteVertexArrays(1, &vao);
    gl.UseProgram(GLuint(program0));
    gl.BindVertexArray(GLuint(vao0));
    gl.BindBuffer(GL_ARRAY_BUFFER, GLuint(buffer0));
}
BENCHMARK(BM_RawGLUniformDraws)->Unit(benchmark::kMicrosecond);

}  // namespace
