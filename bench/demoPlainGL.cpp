// The demo's OpenGL frame against a plain GL program of the same size. The demo runs through OpenGL
// on an EGL surfaceless context (DemoRun.h) and reports its draws and triangles per presented frame
// and the device thread's processor time per frame (its submit step: the frame's set-up, passes,
// composition and present). The plain program then draws a frame of that many draws, each of an
// equal share of the triangles, into a 1280 x 720 colour and depth target on a context of its own:
// per draw a program change every eighth draw, a texture bind, two uniforms and an indexed draw;
// then glFinish. It rebuilds the frame from the demo's statistics, not from a recording of its
// calls: the shaders, textures, state changes, render targets and passes of the demo's frame are
// not replayed, so the ratio says what the engine's device thread costs over GL calls of the same
// number of draws and triangles. Both sides are timed by their own thread's processor time
// (llvmpipe's rasterising threads count on neither side); goal: within 1.3x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchGL.h"
#include "BenchRatio.h"
#include "DemoRun.h"
#include "Platform/D3D9/d3dGLContext.h"

using namespace D3D9;

namespace {

constexpr int32_t kWidth = 1280, kHeight = 720;
constexpr int32_t kDrawsPerProgram = 8;

const char* const kVertex = R"(#version 330 core
layout(location = 0) in vec2 aPosition;
uniform vec4 uPlace;
out vec2 vUv;
void main() {
    gl_Position = vec4(aPosition * uPlace.zw + uPlace.xy, 0.5, 1.0);
    vUv = aPosition;
}
)";
const char* const kPixel = R"(#version 330 core
in vec2 vUv;
uniform sampler2D uTexture;
uniform vec4 uTint;
layout(location = 0) out vec4 oColour;
void main() { oColour = texture(uTexture, vUv) * uTint; }
)";

// Ends the benchmark program when the plain program does not link: nothing it drew would count.
GLuint Program(const CGLCalls& gl) {
    const GLuint program = BenchGL::LinkProgram(gl, kVertex, kPixel);
    GLint linked = 0;
    gl.Table().GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        std::fprintf(stderr, "benchmark set-up failed: the plain program does not link\n");
        std::exit(1);
    }
    return program;
}

// The plain frame's objects: a target, two programs, two textures and a grid of at least the
// triangles one draw takes.
class PlainFrame {
public:
    PlainFrame(std::shared_ptr<CGLContext> context, uint32_t draws, uint32_t trianglesPerDraw)
        : m_context(std::move(context)), m_gl(m_context->GL().Table()), m_draws(draws), m_indices(trianglesPerDraw * 3) {
        MakeTarget();
        MakeGrid(trianglesPerDraw);
        const uint32_t texels[4] = {0xFF808080u, 0xFFA0A0A0u, 0xFFC0C0C0u, 0xFF606060u};
        m_gl.GenTextures(2, m_textures);
        for (GLuint texture : m_textures) {
            m_gl.BindTexture(GL_TEXTURE_2D, texture);
            m_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
            m_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        }
        for (GLuint& program : m_programs) {
            program = Program(m_context->GL());
            m_gl.UseProgram(program);
            m_gl.Uniform1i(m_gl.GetUniformLocation(program, "uTexture"), 0);
        }
        m_place = m_gl.GetUniformLocation(m_programs[0], "uPlace");
        m_tint = m_gl.GetUniformLocation(m_programs[0], "uTint");
        m_gl.Enable(GL_DEPTH_TEST);
        m_gl.DepthFunc(GL_LEQUAL);
    }
    ~PlainFrame() {
        for (GLuint program : m_programs) m_gl.DeleteProgram(program);
        m_gl.DeleteTextures(2, m_textures);
        m_gl.DeleteBuffers(2, m_buffers);
        m_gl.DeleteVertexArrays(1, &m_vao);
        m_gl.DeleteRenderbuffers(2, m_targets);
        m_gl.DeleteFramebuffers(1, &m_fbo);
    }

    void Draw() {
        m_gl.ClearColor(0.2f, 0.3f, 0.4f, 1.0f);
        m_gl.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (uint32_t i = 0; i < m_draws; ++i) {
            // Both programs were linked from the same text, so their uniforms sit at the same places.
            if (i % kDrawsPerProgram == 0) m_gl.UseProgram(m_programs[(i / kDrawsPerProgram) & 1]);
            m_gl.BindTexture(GL_TEXTURE_2D, m_textures[i & 1]);
            const float place[4] = {float(i % 16) / 8.0f - 1.0f, float(i / 16 % 16) / 8.0f - 1.0f, 0.125f, 0.125f};
            const float tint[4] = {1.0f, float(i & 3) / 4.0f, 1.0f, 1.0f};
            m_gl.Uniform4fv(m_place, 1, place);
            m_gl.Uniform4fv(m_tint, 1, tint);
            m_gl.DrawElementsBaseVertex(GL_TRIANGLES, GLsizei(m_indices), GL_UNSIGNED_INT, nullptr, 0);
        }
        m_gl.Finish();
    }

private:
    void MakeTarget() {
        m_gl.GenFramebuffers(1, &m_fbo);
        m_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_fbo);
        m_gl.GenRenderbuffers(2, m_targets);
        m_gl.BindRenderbuffer(GL_RENDERBUFFER, m_targets[0]);
        m_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
        m_gl.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_targets[0]);
        m_gl.BindRenderbuffer(GL_RENDERBUFFER, m_targets[1]);
        m_gl.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kWidth, kHeight);
        m_gl.FramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_targets[1]);
        m_gl.Viewport(0, 0, kWidth, kHeight);
    }
    // A square grid in [0, 1] of at least the triangles asked for, two to a cell.
    void MakeGrid(uint32_t triangles) {
        uint32_t cells = 1;
        while (2 * cells * cells < triangles) ++cells;
        std::vector<float> positions;
        for (uint32_t y = 0; y <= cells; ++y)
            for (uint32_t x = 0; x <= cells; ++x) positions.insert(positions.end(), {float(x) / float(cells), float(y) / float(cells)});
        std::vector<uint32_t> indices;
        for (uint32_t y = 0; y < cells; ++y)
            for (uint32_t x = 0; x < cells; ++x) {
                const uint32_t a = y * (cells + 1) + x, b = a + 1, c = a + cells + 1, d = c + 1;
                indices.insert(indices.end(), {a, b, c, b, d, c});
            }
        m_gl.GenVertexArrays(1, &m_vao);
        m_gl.BindVertexArray(m_vao);
        m_gl.GenBuffers(2, m_buffers);
        m_gl.BindBuffer(GL_ARRAY_BUFFER, m_buffers[0]);
        m_gl.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 4), positions.data(), GL_STATIC_DRAW);
        m_gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_buffers[1]);
        m_gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * 4), indices.data(), GL_STATIC_DRAW);
        m_gl.EnableVertexAttribArray(0);
        m_gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    }

    std::shared_ptr<CGLContext> m_context;
    const GLFunctions& m_gl;
    uint32_t m_draws;
    uint32_t m_indices;
    GLuint m_fbo = 0, m_targets[2] = {}, m_vao = 0, m_buffers[2] = {}, m_textures[2] = {}, m_programs[2] = {};
    GLint m_place = -1, m_tint = -1;
};

void BM_DemoFrameAgainstPlainGL(benchmark::State& state) {
    bench::DemoFigures f;
    std::string error;
    if (!bench::RunDemo(state.range(0), true, f, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    if (f.drawn == 0 || f.draws < 1) {
        state.SkipWithError("the demo reported no presented frame with draws");
        return;
    }
    std::shared_ptr<CGLContext> context = CreateSurfacelessGLContext(error);
    if (!context || !context->MakeCurrent()) {
        state.SkipWithError(("no GL context: " + error).c_str());
        return;
    }
    const uint32_t draws = uint32_t(f.draws + 0.5);
    const uint32_t perDraw = std::max(1u, uint32_t(f.triangles / f.draws + 0.5));
    PlainFrame frame(context, draws, perDraw);
    frame.Draw();  // the driver's first use of the programs and buffers
    double plainNs = 0;
    for (auto _ : state) {
        const double t0 = bench::ThreadNanos();
        frame.Draw();
        plainNs += bench::ThreadNanos() - t0;
    }
    const double plainUs = plainNs / double(state.iterations()) * 1e-3;
    state.counters["draws"] = double(draws);
    state.counters["triangles_per_draw"] = double(perDraw);
    state.counters["engine_us"] = f.submit;
    state.counters["plain_us"] = plainUs;
    state.counters["ratio"] = plainUs > 0 ? f.submit / plainUs : 0;
}
BENCHMARK(BM_DemoFrameAgainstPlainGL)->ArgNames({"workers"})->Arg(50)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
