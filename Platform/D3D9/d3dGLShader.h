// GLSL for the OpenGL back end, as text: an effect's vertex and pixel stages become GLSL 330 shaders
// behind a generated preamble (uniforms named after the effect's parameters, vertex inputs at fixed
// locations by declaration usage, the device's own uniforms) and epilogue (alpha test, clip plane 0, the
// rasteriser's half-pixel offset, the clip-space remap when the driver cannot change its clip
// conventions), and the compiler's log is read back into the effect's own "file(line,col)"
// messages. No GL call is made here; d3dGLEffect compiles what this writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dEffectData.h"
#include "Platform/D3D9/d3dEffectSource.h"
#include "Platform/D3D9/d3dStates.h"

namespace D3D9 {

// Vertex inputs by declaration usage: POSITION 0, NORMAL 1, COLOR0-1 2-3, TEXCOORD0-7 4-11,
// BLENDINDICES 12, BLENDWEIGHT 13, TANGENT 14, PSIZE 15 (the 16 inputs every 3.3 context has; the
// renderer's own point lists carry sizes), BINORMAL 16 where the context has more. A context with
// 16 (Mesa's) gives a stage reading the binormal the highest input that stage does not read
// itself, and the device feeds the binormal there for that program (GLBinormalLocation). A stage
// reads them as vec4 inPosition, inNormal, inColor0..1, inTexCoord0..7, inBlendIndices,
// inBlendWeight, inTangent, inPointSize, inBinormal (components a stream lacks read as 0, 0, 0, 1).
constexpr uint32_t kGLAttributeCount = 17;
constexpr uint32_t kGLGuaranteedAttributes = 16;
constexpr uint32_t kGLBinormalAttribute = 16;
// -1 for a usage (or index) that feeds no input.
int GLAttributeLocation(DeclUsage usage, uint32_t index);
// The name a stage reads the input at the location by; null past the last.
const char* GLAttributeName(uint32_t location);

// What the generated code reads of the device's states at every draw, as three vec4 uniforms:
// zq_AlphaTest, zq_ClipPlane0 and zq_PixelOffset. The back end uploads them before a draw when the
// alpha test, clip plane 0 or the viewport changed since the program last saw them.
extern const char* const kGLDeviceUniformNames[3];
struct GLDeviceUniforms {
    float alphaTest[4];    // enabled (0 or 1), the compare function (1 Never .. 8 Always), reference 0..255, 0
    float clipPlane0[4];   // in clip space, as SetClipPlane gave it
    float pixelOffset[4];  // 1 / viewport width, -1 / viewport height, 0, 0
    bool operator==(const GLDeviceUniforms&) const = default;
};
GLDeviceUniforms MakeGLDeviceUniforms(const DeviceValues& values);

struct GlslOptions {
    // Without GL 4.5 or ARB_clip_control the code turns D3D's clip space (y down the target,
    // depth 0..1) into GL's itself.
    bool remapClipSpace = false;
    // The context's vertex inputs: a stage reading one at a location past them fails to compile,
    // saying so, instead of reading nothing.
    uint32_t vertexInputs = kGLGuaranteedAttributes;
};

// A generated shader, and for each of its lines where it came from: a line of the effect
// (StageLine into EffectData::files) or, with file kGeneratedFile, the generator's own.
constexpr uint32_t kGeneratedFile = 0xFFFFFFFFu;
struct GlslShader {
    std::string text;
    std::vector<StageLine> lines;
    // A vertex stage's: where it reads the binormal (-1: it does not), and whether it writes
    // gl_PointSize (the device then lets the program size its points).
    int32_t binormalLocation = -1;
    bool writesPointSize = false;
};

// How a numeric parameter is declared and uploaded: a float, int or bool scalar or vector of
// `components`, or a matrix of `rows` x `columns` as stored (GLSL sees the stored rows as its
// columns, so a body writes M * v), `count` of them (an array when the parameter is one). Int and
// bool matrices become arrays of their rows.
struct GlslUniform {
    std::string type;  // "vec4", "mat4x3", "ivec2", "bool" ...
    bool matrix = false;
    ParameterType base = ParameterType::Float;
    uint32_t rows = 1, columns = 1;  // a matrix's; a vector has rows 1
    uint32_t count = 1;              // array length (1: declared without brackets unless the parameter is an array)
    bool array = false;
};
// False for parameters GLSL cannot hold (strings, textures).
bool DescribeGlslUniform(const ParameterData& p, GlslUniform& out);

// The shader for the stage (null: the generator's own, a vertex stage passing inPosition through or
// a pixel stage writing white). Only the parameters and inputs the body names are declared.
GlslShader GenerateGlsl(const EffectData& effect, const StageData* stage, bool pixel, const GlslOptions& options);

// Reads a compile log of the shader into messages, one "file(line,col): error X3550: text" per
// error line and "... warning X3550: text" per warning; a line without a place is reported at the
// first line of `fallback` (or the effect's main file). With `failed` and no error line read, the
// log's first line (or "the shader did not build") is reported as the error.
void MapGlslLog(const std::string& log, const GlslShader* shader, const EffectData& effect, const StageData* fallback,
                EffectMessages& messages, bool failed = true);

// One stage of a linked program: its generated shader and the effect's stage (null: the generator's own).
struct GlslLinkedStage {
    const GlslShader* shader = nullptr;
    const StageData* stage = nullptr;
};
// Reads a link log likewise. A line that names a stage ("vertex shader ...", "fragment shader
// ...") or stands under a header naming one ("Vertex info") is placed in that stage: at its line
// when it carries one, else at the stage's first line; other lines at the vertex stage's (or, without one, the
// pixel stage's) first line.
void MapGlslLinkLog(const std::string& log, const EffectData& effect, const GlslLinkedStage& vertex,
                    const GlslLinkedStage& pixel, EffectMessages& messages, bool failed = true);

}  // namespace D3D9
