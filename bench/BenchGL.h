// Raw GL helpers of the benchmarks that compare the GL back end with plain GL calls.
#pragma once

#include <utility>

#include "Platform/D3D9/d3dGLFunctions.h"

namespace BenchGL {

// A program linked from a vertex and a pixel shader's text, straight through the entry points.
inline GLuint LinkProgram(const D3D9::CGLCalls& gl, const char* vertex, const char* pixel) {
    const GLuint program = gl.CreateProgram();
    for (auto [kind, text] : {std::pair{GLenum(GL_VERTEX_SHADER), vertex}, std::pair{GLenum(GL_FRAGMENT_SHADER), pixel}}) {
        const GLuint shader = gl.CreateShader(kind);
        gl.ShaderSource(shader, 1, &text, nullptr);
        gl.CompileShader(shader);
        gl.AttachShader(program, shader);
        gl.DeleteShader(shader);
    }
    gl.LinkProgram(program);
    return program;
}

}  // namespace BenchGL
