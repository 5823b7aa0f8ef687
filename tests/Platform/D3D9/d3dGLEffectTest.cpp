// Effects on the OpenGL back end. As text: the GLSL each stage becomes (preamble, body at its
// effect lines, epilogue), the shapes uniforms take, the device uniforms' values, the compiler's
// logs read back to the effect's files and lines, and the bundled effects' stages generated for
// every pass. On a surfaceless context (beside a recording device, whose values the programs
// read): every bundled effect links every pass, values reach the draws as committed (matrices as
// stored), the alpha test, clip plane and half-pixel placement act as on D3D with and without clip
// control, and GLSL errors fail the creation at their line of the effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BuildInfo.h"
#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dGLDevice.h"
#include "Platform/D3D9/d3dGLEffect.h"
#include "Platform/D3D9/d3dGLShader.h"
#include "RecordingDevice.h"
#include "support/GLTestContext.h"
#include "support/GoldenImage.h"

namespace {

using namespace D3D9;

EffectData Parse(const std::string& source, std::vector<EffectMacro> macros = {}) {
    std::vector<uint8_t> bytes;
    std::string messages;
    EXPECT_EQ(CompileEffect(source.data(), uint32_t(source.size()), macros.data(), uint32_t(macros.size()), nullptr,
                            bytes, &messages),
              Result::Ok)
        << messages;
    EffectData data;
    EXPECT_TRUE(ReadCompiledEffect(bytes.data(), bytes.size(), data));
    return data;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool Has(const std::string& text, const std::string& line) {
    for (const std::string& l : Lines(text))
        if (l == line) return true;
    return false;
}

const char* const kLit = R"(float4x4 World;
float4x4 WorldViewProjection;
float4x3 Bones[20];
float4 SunDir;
float Unused;
int Mode;
texture DiffuseMap;
sampler2D DiffuseSampler = sampler_state { Texture = <DiffuseMap>; };

vertex_shader LitVS {
    out vec3 normal;
    void main() {
        gl_Position = WorldViewProjection * inPosition;
        normal = (World * vec4(Bones[0] * inNormal, 0.0)).xyz;
    }
}
pixel_shader LitPS {
    in vec3 normal;
    void main() { outColor0 = texture(DiffuseSampler, vec2(0.5)) * saturate(dot(normal, SunDir.xyz)) * float(Mode); }
}
technique T { pass P { VertexShader = LitVS; PixelShader = LitPS; Sampler[0] = <DiffuseSampler>; } }
)";

TEST(GLShader, VertexStageHasPreambleBodyAtItsLinesAndEpilogue) {
    const EffectData e = Parse(kLit);
    ASSERT_EQ(e.stages.size(), 2u);
    const GlslShader vs = GenerateGlsl(e, &e.stages[0], false, {});
    const std::vector<std::string> lines = Lines(vs.text);
    ASSERT_EQ(lines.size(), vs.lines.size());
    EXPECT_EQ(lines.front(), "#version 330 core");
    // Only what the body names is declared; matrices keep their stored shape.
    for (const char* want :
         {"uniform mat4 World;", "uniform mat4 WorldViewProjection;", "uniform mat4x3 Bones[20];",
          "layout(location = 0) in vec4 inPosition;", "layout(location = 1) in vec4 inNormal;", "#define main zq_main",
          "#undef main", "    gl_ClipDistance[0] = dot(gl_Position, zq_ClipPlane0);",
          "    gl_Position.xy += zq_PixelOffset.xy * gl_Position.w;"})
        EXPECT_TRUE(Has(vs.text, want)) << want << "\n" << vs.text;
    for (const char* absent :
         {"Unused", "SunDir", "DiffuseSampler", "inColor0", "outColor0", "gl_Position.y = -gl_Position.y;"})
        EXPECT_EQ(vs.text.find(absent), std::string::npos) << absent;
    // Every body line stands at its line and column of the effect.
    const std::vector<std::string> source = Lines(kLit);
    uint32_t bodyLines = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (vs.lines[i].file == kGeneratedFile) continue;
        ++bodyLines;
        EXPECT_EQ(vs.lines[i].file, 0u);
        ASSERT_LE(vs.lines[i].line, source.size());
        EXPECT_EQ(lines[i], source[vs.lines[i].line - 1].substr(0, lines[i].size())) << i;
    }
    EXPECT_EQ(bodyLines, 5u);
}

TEST(GLShader, PixelStageDeclaresSamplersOutputsAndTheAlphaTest) {
    const EffectData e = Parse(kLit);
    const GlslShader ps = GenerateGlsl(e, &e.stages[1], true, {});
    for (const char* want : {"uniform sampler2D DiffuseSampler;", "uniform vec4 SunDir;", "uniform int Mode;",
                             "layout(location = 0) out vec4 outColor0;", "#define saturate(x) clamp((x), 0.0, 1.0)",
                             "    if (zq_AlphaTest.x != 0.0 && !zq_AlphaPasses(outColor0.a)) discard;"})
        EXPECT_TRUE(Has(ps.text, want)) << want << "\n" << ps.text;
    for (const char* absent : {"inPosition", "World", "outColor1", "DiffuseMap", "#define lerp"})
        EXPECT_EQ(ps.text.find(absent), std::string::npos) << absent;
    // The one-line body keeps its column: it stood after "pixel_shader LitPS {" on its own line.
    const std::vector<std::string> lines = Lines(ps.text);
    for (size_t i = 0; i < lines.size(); ++i)
        if (ps.lines[i].file == 0 && lines[i].find("main") != std::string::npos) {
            EXPECT_EQ(lines[i].rfind("    void main()", 0), 0u) << lines[i];
        }
}

TEST(GLShader, TheClipSpaceRemapIsAddedOnlyWithoutClipControl) {
    const EffectData e = Parse(kLit);
    GlslOptions remap;
    remap.remapClipSpace = true;
    const GlslShader with = GenerateGlsl(e, &e.stages[0], false, remap);
    const GlslShader without = GenerateGlsl(e, &e.stages[0], false, {});
    const std::string y = "    gl_Position.y = -gl_Position.y;";
    const std::string z = "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;";
    EXPECT_TRUE(Has(with.text, y) && Has(with.text, z));
    EXPECT_FALSE(Has(without.text, y) || Has(without.text, z));
    // The half-pixel offset comes first: it is measured in D3D's clip space.
    EXPECT_LT(with.text.find("zq_PixelOffset.xy"), with.text.find(y));
    // A pixel stage never remaps.
    EXPECT_FALSE(Has(GenerateGlsl(e, &e.stages[1], true, remap).text, y));
}

TEST(GLShader, MissingStagesAreTheGeneratorsOwn) {
    const EffectData e = Parse("technique T { pass P { } }\n");
    const GlslShader vs = GenerateGlsl(e, nullptr, false, {});
    const GlslShader ps = GenerateGlsl(e, nullptr, true, {});
    EXPECT_TRUE(Has(vs.text, "void main() { gl_Position = inPosition; }"));
    EXPECT_TRUE(Has(vs.text, "layout(location = 0) in vec4 inPosition;"));
    EXPECT_TRUE(Has(ps.text, "void main() { outColor0 = vec4(1.0); }"));
    for (const StageLine& l : vs.lines) EXPECT_EQ(l.file, kGeneratedFile);
}

TEST(GLShader, AttributeLocationsByUsage) {
    struct Case {
        DeclUsage usage;
        uint32_t index;
        int location;
        const char* name;
    } const cases[] = {
        {DeclUsage::Position, 0, 0, "inPosition"},
        {DeclUsage::Normal, 0, 1, "inNormal"},
        {DeclUsage::Color, 0, 2, "inColor0"},
        {DeclUsage::Color, 1, 3, "inColor1"},
        {DeclUsage::TexCoord, 0, 4, "inTexCoord0"},
        {DeclUsage::TexCoord, 7, 11, "inTexCoord7"},
        {DeclUsage::BlendIndices, 0, 12, "inBlendIndices"},
        {DeclUsage::BlendWeight, 0, 13, "inBlendWeight"},
        {DeclUsage::Tangent, 0, 14, "inTangent"},
        {DeclUsage::PSize, 0, 15, "inPointSize"},
        {DeclUsage::Binormal, 0, 16, "inBinormal"},
        {DeclUsage::Position, 1, -1, nullptr},
        {DeclUsage::Color, 2, -1, nullptr},
        {DeclUsage::TexCoord, 8, -1, nullptr},
        {DeclUsage::Tangent, 1, -1, nullptr},
        {DeclUsage::Fog, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GLAttributeLocation(c.usage, c.index), c.location) << int(c.usage) << " " << c.index;
        if (c.location >= 0) { EXPECT_STREQ(GLAttributeName(uint32_t(c.location)), c.name); }
    }
    EXPECT_EQ(GLAttributeName(kGLAttributeCount), nullptr);
    // Past the context's 16 inputs the binormal borrows the highest input the stage does not read;
    // with 17 it has its own; a stage reading all 16 others has no place for it and fails to
    // compile, saying so.
    const EffectData e = Parse(
        "vertex_shader VS { void main() { gl_Position = inPosition + inPointSize + inBinormal; } }\n"
        "technique T { pass P { VertexShader = VS; } }\n");
    GlslOptions options;
    const GlslShader sixteen = GenerateGlsl(e, &e.stages[0], false, options);
    EXPECT_TRUE(Has(sixteen.text, "layout(location = 15) in vec4 inPointSize;")) << sixteen.text;
    EXPECT_TRUE(Has(sixteen.text, "layout(location = 14) in vec4 inBinormal;")) << sixteen.text;
    EXPECT_EQ(sixteen.binormalLocation, 14);
    EXPECT_FALSE(sixteen.writesPointSize);
    options.vertexInputs = 17;
    const GlslShader own = GenerateGlsl(e, &e.stages[0], false, options);
    EXPECT_TRUE(Has(own.text, "layout(location = 16) in vec4 inBinormal;"));
    EXPECT_EQ(own.binormalLocation, 16);
    options.vertexInputs = 16;
    std::string every = "vertex_shader VS { void main() { gl_PointSize = 2.0; gl_Position = inBinormal";
    for (uint32_t i = 0; i < kGLGuaranteedAttributes; ++i) every += std::string(" + ") + GLAttributeName(i);
    const EffectData full = Parse(every + "; } }\ntechnique T { pass P { VertexShader = VS; } }\n");
    const GlslShader none = GenerateGlsl(full, &full.stages[0], false, options);
    EXPECT_TRUE(Has(none.text, "#error inBinormal needs vertex input 16 and this context has 16, every one read"))
        << none.text;
    EXPECT_EQ(none.binormalLocation, -1);
    EXPECT_TRUE(none.writesPointSize);
    // Nothing of the kind for a stage that does not read the binormal.
    const EffectData plain = Parse(
        "vertex_shader VS { void main() { gl_Position = inPosition; } }\ntechnique T { pass P { VertexShader = VS; } }\n");
    EXPECT_EQ(GenerateGlsl(plain, &plain.stages[0], false, options).binormalLocation, -1);
}

TEST(GLShader, UniformShapes) {
    const EffectData e = Parse(R"(float4x4 M44; float4x3 M43[3]; float3x4 M34; float1x4 Row; float4x1 Column;
float F; float3 V3[7]; int I; int2 I2; bool B; bool3 B3; int3x3 IM; bool2x4 BM[2];
sampler S; sampler2D S2; samplerCUBE SC; texture T; string Name = "x";
technique X { pass P { } }
)");
    struct Case {
        const char* name;
        bool declared;
        const char* type;
        bool matrix, array;
        uint32_t count;
    } const cases[] = {
        {"M44", true, "mat4", true, false, 1},      {"M43", true, "mat4x3", true, true, 3},
        {"M34", true, "mat3x4", true, false, 1},    {"Row", true, "vec4", false, false, 1},
        {"Column", true, "vec4", false, false, 1},  {"F", true, "float", false, false, 1},
        {"V3", true, "vec3", false, true, 7},       {"I", true, "int", false, false, 1},
        {"I2", true, "ivec2", false, false, 1},     {"B", true, "bool", false, false, 1},
        {"B3", true, "bvec3", false, false, 1},     {"IM", true, "ivec3", false, true, 3},
        {"BM", true, "bvec4", false, true, 4},      {"S", true, "sampler2D", false, false, 1},
        {"S2", true, "sampler2D", false, false, 1}, {"SC", true, "samplerCube", false, false, 1},
        {"T", false, "", false, false, 1},          {"Name", false, "", false, false, 1},
    };
    ASSERT_EQ(e.parameters.size(), std::size(cases));
    for (size_t i = 0; i < e.parameters.size(); ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(e.parameters[i].name, c.name);
        GlslUniform u;
        ASSERT_EQ(DescribeGlslUniform(e.parameters[i], u), c.declared) << c.name;
        if (!c.declared) continue;
        EXPECT_EQ(u.type, c.type) << c.name;
        EXPECT_EQ(u.matrix, c.matrix) << c.name;
        EXPECT_EQ(u.array, c.array) << c.name;
        EXPECT_EQ(u.count, c.count) << c.name;
    }
}

TEST(GLShader, DeviceUniformsFollowTheStates) {
    DeviceValues v;
    SetDefaults(v, 64, 32, true);
    GLDeviceUniforms b = MakeGLDeviceUniforms(v);
    EXPECT_EQ(b.alphaTest[0], 0.0f);  // off on a fresh device, compare Always, reference 0
    EXPECT_EQ(b.alphaTest[1], 8.0f);
    EXPECT_EQ(b.alphaTest[2], 0.0f);
    EXPECT_EQ(b.pixelOffset[0], 1.0f / 64);
    EXPECT_EQ(b.pixelOffset[1], -1.0f / 32);
    v.render[size_t(RenderState::AlphaTestEnable)] = 1;
    v.render[size_t(RenderState::AlphaFunc)] = 7;
    v.render[size_t(RenderState::AlphaRef)] = 0x180;  // only the low byte counts
    v.clipPlane[0] = {0.0f, 1.0f, 0.0f, -0.5f};
    v.viewport.width = 0;  // no target yet: no offset rather than a division by zero
    b = MakeGLDeviceUniforms(v);
    EXPECT_EQ(b.alphaTest[0], 1.0f);
    EXPECT_EQ(b.alphaTest[1], 7.0f);
    EXPECT_EQ(b.alphaTest[2], 128.0f);
    EXPECT_EQ(b.clipPlane0[1], 1.0f);
    EXPECT_EQ(b.clipPlane0[3], -0.5f);
    EXPECT_EQ(b.pixelOffset[0], 0.0f);
}

// Logs of the three families of drivers land on the effect's line, errors and warnings; other
// lines are dropped, and a log without a place lands on the stage's first line.
TEST(GLShader, CompilerLogsPointIntoTheEffect) {
    const EffectData e = Parse(kLit);
    const GlslShader vs = GenerateGlsl(e, &e.stages[0], false, {});
    uint32_t at = 0;  // the GLSL line of "gl_Position = WorldViewProjection * inPosition;", line 13 of the effect
    for (uint32_t i = 0; i < vs.lines.size(); ++i)
        if (vs.lines[i].file == 0 && vs.lines[i].line == 13) at = i + 1;
    ASSERT_NE(at, 0u);
    const std::string n = std::to_string(at);
    struct Case {
        std::string log;
        const char* messages;
    } const cases[] = {
        {"0:" + n + "(9): error: `foo' undeclared\n0:" + n + "(9): warning: unused\n",
         "memory(13,9): error X3550: `foo' undeclared\nmemory(13,9): warning X3550: unused\n"},
        {"0(" + n + ") : warning C7050: \"c\" might be used before being initialized\n0(" + n +
             ") : error C1008: undefined variable \"foo\"\n",
         "memory(13,1): warning X3550: \"c\" might be used before being initialized\n"
         "memory(13,1): error X3550: undefined variable \"foo\"\n"},
        {"WARNING: 0:" + n + ": 'x' : unused\nERROR: 0:" + n + ": 'foo' : undeclared identifier\n",
         "memory(13,1): warning X3550: 'x' : unused\nmemory(13,1): error X3550: 'foo' : undeclared identifier\n"},
        {"0(" + n + ") : error C1008: undefined variable \"foo\"\n",
         "memory(13,1): error X3550: undefined variable \"foo\"\n"},
        {"ERROR: 0:" + n + ": 'foo' : undeclared identifier\nERROR: 1 compilation errors.  No code generated.\n",
         "memory(13,1): error X3550: 'foo' : undeclared identifier\nmemory(11,1): error X3550: 1 compilation errors.  "
         "No code generated.\n"},
        {"0:1(1): error: bad version\n", "memory(11,1): error X3550: in generated line 1: bad version\n"},
        {"0:9999(1): error: past the end\n", "memory(11,1): error X3550: past the end\n"},
        {"something went wrong\nmore\n", "memory(11,1): error X3550: something went wrong\n"},
        {"", "memory(11,1): error X3550: the shader did not build\n"},
    };
    for (const Case& c : cases) {
        EffectMessages m;
        MapGlslLog(c.log, &vs, e, &e.stages[0], m);
        EXPECT_TRUE(m.Failed());
        EXPECT_EQ(m.Text(), c.messages) << c.log;
    }
    // A log of a stage that built holds only its warnings: they fail nothing.
    EffectMessages built;
    MapGlslLog("0:" + n + "(5): warning: `c' used uninitialized\n", &vs, e, &e.stages[0], built, false);
    EXPECT_FALSE(built.Failed());
    EXPECT_EQ(built.Text(), "memory(13,5): warning X3550: `c' used uninitialized\n");
    EffectMessages quiet;
    MapGlslLog("", &vs, e, &e.stages[0], quiet, false);
    EXPECT_EQ(quiet.Text(), "");
}

// A link log's lines land in the stage they name, or the stage whose section they stand in (at
// their line there when they carry one); others on the vertex stage's first line.
TEST(GLShader, LinkLogsLandInTheStageTheyName) {
    const EffectData e = Parse(kLit);
    const GlslShader vs = GenerateGlsl(e, &e.stages[0], false, {});
    const GlslShader ps = GenerateGlsl(e, &e.stages[1], true, {});
    uint32_t at = 0;  // the GLSL line of the pixel stage's main, line 19 of the effect
    for (uint32_t i = 0; i < ps.lines.size(); ++i)
        if (ps.lines[i].file == 0 && ps.lines[i].line == 19) at = i + 1;
    ASSERT_NE(at, 0u);
    struct Case {
        std::string log;
        const char* messages;
    } const cases[] = {
        {"error: fragment shader varying v not written by vertex shader\n",
         "memory(18,1): error X3550: fragment shader varying v not written by vertex shader\n"},
        {"error: vertex shader output `normal' has no matching input\n",
         "memory(11,1): error X3550: vertex shader output `normal' has no matching input\n"},
        {"error: too many uniforms\n", "memory(11,1): error X3550: too many uniforms\n"},
        {"Vertex info\n-----------\n0(3) : warning C7050: unused\n\nFragment info\n-------------\n0(" +
             std::to_string(at) + ") : error C1008: undefined variable \"foo\"\n",
         "memory(11,1): warning X3550: in generated line 3: unused\n"
         "memory(19,1): error X3550: undefined variable \"foo\"\n"},
        {"Link failed for no reason given\n", "memory(11,1): error X3550: Link failed for no reason given\n"},
    };
    for (const Case& c : cases) {
        EffectMessages m;
        MapGlslLinkLog(c.log, e, {&vs, &e.stages[0]}, {&ps, &e.stages[1]}, m);
        EXPECT_TRUE(m.Failed());
        EXPECT_EQ(m.Text(), c.messages) << c.log;
    }
    // Without an effect vertex stage (the generator's own) the pixel stage takes the unnamed lines.
    EffectMessages own;
    MapGlslLinkLog("error: too many uniforms\n", e, {nullptr, nullptr}, {&ps, &e.stages[1]}, own);
    EXPECT_EQ(own.Text(), "memory(18,1): error X3550: too many uniforms\n");
}

// Stage lines keep their origin through the compiled form, included files by name.
TEST(GLShader, StageLinesSurviveTheCompiledForm) {
    struct Include : IEffectInclude {
        std::string text = "\nvertex_shader VS {\n    void main() { gl_Position = inPosition; }\n}\n";
        Result Open(IncludeType, const char*, const void*, const void*& data, uint32_t& bytes) override {
            data = text.data();
            bytes = uint32_t(text.size());
            return Result::Ok;
        }
        Result Close(const void*) override { return Result::Ok; }
    } include;
    const std::string src = "#include \"stages/vs.fh\"\ntechnique T { pass P { VertexShader = VS; } }\n";
    std::vector<uint8_t> bytes;
    ASSERT_EQ(CompileEffect(src.data(), uint32_t(src.size()), nullptr, 0, &include, bytes, nullptr), Result::Ok);
    EffectData e;
    ASSERT_TRUE(ReadCompiledEffect(bytes.data(), bytes.size(), e));
    ASSERT_EQ(e.stages.size(), 1u);
    ASSERT_EQ(e.stages[0].lines.size(), 1u);
    EXPECT_EQ(e.files.at(e.stages[0].lines[0].file), "stages/vs.fh");
    EXPECT_EQ(e.stages[0].lines[0].line, 3u);
    EffectMessages m;
    const GlslShader vs = GenerateGlsl(e, &e.stages[0], false, {});
    uint32_t at = 0;
    for (uint32_t i = 0; i < vs.lines.size(); ++i)
        if (vs.lines[i].file != kGeneratedFile) at = i + 1;
    MapGlslLog("0:" + std::to_string(at) + "(19): error: nope\n", &vs, e, &e.stages[0], m);
    EXPECT_EQ(m.Text(), "stages/vs.fh(3,19): error X3550: nope\n");
    // Origins that do not fit the text are refused.
    for (int damage = 0; damage < 3; ++damage) {
        EffectData broken = e;
        if (damage == 0) broken.stages[0].lines.push_back(broken.stages[0].lines[0]);
        if (damage == 1) broken.stages[0].lines[0].file = uint32_t(broken.files.size());
        if (damage == 2) broken.stages[0].text.pop_back();  // a last line without its end
        std::vector<uint8_t> out;
        WriteCompiledEffect(broken, out);
        EffectData back;
        EXPECT_FALSE(ReadCompiledEffect(out.data(), out.size(), back)) << damage;
    }
}

// The bundled effects, in the variants the renderer asks for: every pass's stages generate, and
// each body names only inputs, outputs and parameters the preamble declares for it.
struct Bundled {
    const char* file;
    std::vector<EffectMacro> macros;
    const char* technique;
    uint32_t passes;
};
const Bundled kBundled[] = {
    {"ErrorShader.fx", {}, "Error", 1},
    {"lineardepth.fx", {}, "LinearDepth", 1},
    {"PostProcCommon.fx", {}, "PostProc", 4},
    {"ssprocess.fx", {}, "ScreenshotProcessing", 3},
    {"object.fx", {}, "Lit", 1},
    {"StaticMesh.fx", {}, "Lit", 1},
    {"StaticMesh.fx", {{"NORMALMAP", "1"}}, "Lit", 1},
    {"gr.fx", {{"DIFFUSE", "1"}, {"CLR_DIFF", "1"}}, "Gr", 1},
    {"gr.fx", {{"TEX0", "1"}, {"CAMERASPACE", "1"}, {"CLR_TEX", "1"}, {"ALPHA_TEX", "1"}}, "Gr", 1},
    {"gr.fx", {{"PPSPACE", "1"}}, "Gr", 1},
};

std::string ReadBundled(const char* file) {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GLShader, BundledEffectsGenerateEveryPass) {
    for (const Bundled& b : kBundled) {
        const std::string source = ReadBundled(b.file);
        ASSERT_FALSE(source.empty()) << b.file;
        const EffectData e = Parse(source, b.macros);
        ASSERT_EQ(e.techniques.size(), 1u) << b.file;
        EXPECT_EQ(e.techniques[0].name, b.technique);
        ASSERT_EQ(e.techniques[0].passes.size(), b.passes) << b.file;
        for (const PassData& pass : e.techniques[0].passes) {
            const StageData* stages[2] = {};
            for (const StateAssignment& a : pass.states)
                if ((a.target == StateTarget::VertexShader || a.target == StateTarget::PixelShader) && a.value)
                    stages[a.target == StateTarget::PixelShader] = &e.stages[a.value - 1];
            ASSERT_TRUE(stages[0] && stages[1]) << b.file << " " << pass.name;
            for (int pixel = 0; pixel < 2; ++pixel) {
                const GlslShader g = GenerateGlsl(e, stages[pixel], pixel != 0, {});
                // Bodies declare no uniform and no vertex input of their own: the preamble does.
                for (const std::string& line : Lines(stages[pixel]->text)) {
                    EXPECT_EQ(line.find("uniform "), std::string::npos) << b.file << ": " << line;
                    EXPECT_EQ(line.find("layout("), std::string::npos) << b.file << ": " << line;
                }
                EXPECT_EQ(Lines(g.text).size(), g.lines.size());
                if (!pixel) { EXPECT_EQ(g.text.find("uniform sampler"), std::string::npos) << b.file; }
            }
        }
    }
}

// ---- on a context ----

// A 64 x 32 colour target the size of the recording device's viewport, a quad of float4 positions
// and float2 texture coordinates at the locations the preamble gives them, and the programs of the
// recording device. With clip control the context takes D3D's conventions; without, the
// generated code remaps.
class GLEffectTest : public GLContextTest, public RecordingDevice {
protected:
    static constexpr int kWidth = 64, kHeight = 32;

    void SetUp() override {
        GLContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Open();
        UseClipControl(context->Info().clipControl);
        gl().GenTextures(1, &target);
        gl().BindTexture(GL_TEXTURE_2D, target);
        gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl().GenFramebuffers(1, &framebuffer);
        gl().BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl().FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        ASSERT_EQ(gl().CheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        gl().Viewport(0, 0, kWidth, kHeight);
        gl().GenVertexArrays(1, &vertexArray);
        gl().BindVertexArray(vertexArray);
        gl().GenBuffers(1, &vertexBuffer);
        gl().BindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
        gl().EnableVertexAttribArray(0);
        gl().VertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(0));
        gl().EnableVertexAttribArray(4);
        gl().VertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
    }
    void TearDown() override {
        for (auto& e : effects)
            if (e) e->Release();
        effects.clear();
        programs.reset();
        if (context) {
            gl().DeleteBuffers(1, &vertexBuffer);
            gl().DeleteVertexArrays(1, &vertexArray);
            gl().DeleteFramebuffers(1, &framebuffer);
            gl().DeleteTextures(1, &target);
            EXPECT_TRUE(glErrors.empty()) << glErrors.front();
        }
        Close();
    }

    // With clip control the context flips to D3D's conventions itself; without, the code remaps.
    void UseClipControl(bool on) {
        programs.reset();
        GlslOptions options;
        options.remapClipSpace = !on;
        programs = std::make_unique<CGLEffectPrograms>(context, options);
        EXPECT_FALSE(programs->Attach(device));  // a recording device: its effects link, it draws nothing
        if (context->Info().clipControl)
            gl().ClipControl(on ? GL_UPPER_LEFT : GL_LOWER_LEFT, on ? GL_ZERO_TO_ONE : GL_NEGATIVE_ONE_TO_ONE);
    }

    IEffect* Create(const std::string& source, std::string* messages = nullptr, std::vector<EffectMacro> macros = {}) {
        std::vector<uint8_t> bytes;
        std::string m;
        if (CompileEffect(source.data(), uint32_t(source.size()), macros.data(), uint32_t(macros.size()), nullptr,
                          bytes, &m) != Result::Ok) {
            ADD_FAILURE() << m;
            return nullptr;
        }
        IEffect* e = nullptr;
        const Result r = CreateEffectFromCompiled(device, bytes.data(), uint32_t(bytes.size()), e, &m);
        if (messages)
            *messages = m;
        else
            EXPECT_EQ(r, Result::Ok) << m;
        effects.push_back(e);
        return e;
    }

    // The quad (x0, y0)-(x1, y1) in clip space with texture coordinates 0..1 from the top left,
    // drawn with the effect's program for the pass the effect has begun.
    void Draw(float x0, float y0, float x1, float y1) {
        const float v[4][6] = {
            {x0, y1, 0.5f, 1, 0, 0}, {x1, y1, 0.5f, 1, 1, 0}, {x0, y0, 0.5f, 1, 0, 1}, {x1, y0, 0.5f, 1, 1, 1}};
        gl().BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
        const GLuint program = programs->SelectedProgram();
        ASSERT_NE(program, 0u);
        gl().UseProgram(program);
        programs->Upload(program, static_cast<CDeviceFront*>(device)->Values());
        gl().DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    void Clear() {
        gl().ClearColor(0, 0, 0, 0);
        gl().Clear(GL_COLOR_BUFFER_BIT);
    }
    std::vector<uint32_t> Read() {
        std::vector<uint32_t> pixels(kWidth * kHeight);
        gl().ReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;  // row 0 is D3D's top row in both conventions
    }
    static uint32_t Rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return r | g << 8 | b << 16 | a << 24; }

    void Begin(IEffect* e, uint32_t pass) {
        uint32_t passes = 0;
        ASSERT_EQ(e->Begin(passes, 0), Result::Ok);
        ASSERT_EQ(e->BeginPass(pass), Result::Ok);
    }
    void End(IEffect* e) {
        ASSERT_EQ(e->EndPass(), Result::Ok);
        ASSERT_EQ(e->End(), Result::Ok);
    }

    std::unique_ptr<CGLEffectPrograms> programs;
    std::vector<IEffect*> effects;
    GLuint target = 0, framebuffer = 0, vertexArray = 0, vertexBuffer = 0;
};

// Every pass of every bundled effect, in every variant, compiles and links; passes with the same
// stages and sampler places share one program, cached with the effect.
TEST_F(GLEffectTest, EveryBundledEffectLinksEveryPass) {
    for (bool clipControl : {true, false}) {
        UseClipControl(clipControl);
        for (const Bundled& b : kBundled) {
            std::vector<uint8_t> bytes;
            const std::string source = ReadBundled(b.file);
            std::string m;
            ASSERT_EQ(CompileEffect(source.data(), uint32_t(source.size()), b.macros.data(), uint32_t(b.macros.size()),
                                    nullptr, bytes, &m),
                      Result::Ok)
                << m;
            EffectData data;
            ASSERT_TRUE(ReadCompiledEffect(bytes.data(), bytes.size(), data));
            EffectMessages messages;
            const std::vector<IShader*> noShaders(data.stages.size(), nullptr);
            const auto passes = CGLEffectPasses::Create(*programs, data, noShaders, messages);
            ASSERT_TRUE(passes) << b.file << "\n" << messages.Text();
            for (uint32_t p = 0; p < b.passes; ++p) EXPECT_NE(passes->PassProgram(0, p), 0u) << b.file << " " << p;
            if (std::string(b.file) == "ssprocess.fx") {
                EXPECT_EQ(passes->ProgramCount(), 2u);  // copy and add differ only in blending
                EXPECT_EQ(passes->PassProgram(0, 0), passes->PassProgram(0, 1));
            }
            if (std::string(b.file) == "PostProcCommon.fx") { EXPECT_EQ(passes->ProgramCount(), 4u); }
        }
    }
}

// The back end finds a pass's program by the stage shaders it has bound, the pass begun last
// first; a pass without shaders has none, and the programs leave with their effect.
TEST_F(GLEffectTest, ProgramsAreFoundByTheirStageShaders) {
    const EffectData e = Parse(R"(texture T;
sampler2D S = sampler_state { Texture = <T>; };
vertex_shader VS { void main() { gl_Position = inPosition; } }
pixel_shader PS { void main() { outColor0 = texture(S, vec2(0.5)); } }
technique P { pass A { VertexShader = VS; PixelShader = PS; Sampler[3] = <S>; } }
technique U { pass A { VertexShader = VS; PixelShader = PS; } pass B { } }
)");
    int shaderA = 0, shaderB = 0;  // stand-ins: only their addresses matter
    const std::vector<IShader*> stages = {reinterpret_cast<IShader*>(&shaderA), reinterpret_cast<IShader*>(&shaderB)};
    EffectMessages m;
    auto passes = CGLEffectPasses::Create(*programs, e, stages, m);
    ASSERT_TRUE(passes) << m.Text();
    const GLuint placed = passes->PassProgram(0, 0), unplaced = passes->PassProgram(1, 0);
    EXPECT_NE(placed, unplaced);  // technique U's pass places no sampler
    EXPECT_EQ(passes->PassProgram(1, 1), 0u);
    passes->Select(1, 0);
    EXPECT_EQ(programs->Program(stages[0], stages[1]), unplaced);
    passes->Select(0, 0);
    EXPECT_EQ(programs->Program(stages[0], stages[1]), placed);
    EXPECT_EQ(programs->SelectedProgram(), placed);
    passes->Select(1, 1);
    EXPECT_EQ(programs->SelectedProgram(), 0u);
    EXPECT_EQ(programs->Program(stages[1], stages[0]), 0u);
    passes.reset();
    EXPECT_EQ(programs->Program(stages[0], stages[1]), 0u);
}

// Every numeric shape reaches the draw with its values where the body reads them: int and bool
// vectors (bools through the int calls), int matrices as arrays of their rows, and float matrices
// of every size as stored, so that M * v gives D3D's v * M.
TEST_F(GLEffectTest, IntBoolVectorsAndEveryMatrixShapeReachTheDraw) {
    struct Case {
        std::string declaration, expression;
        std::vector<uint32_t> cells;  // as SetValue takes them: ints, bools 0/1, floats as bits
        uint32_t expected;            // RGBA bytes
    };
    std::vector<Case> cases = {
        {"int2 V;", "vec4(vec2(V) / 255.0, 0.0, 1.0)", {10, 20}, Rgba(10, 20, 0, 255)},
        {"int3 V;", "vec4(vec3(V) / 255.0, 1.0)", {10, 20, 30}, Rgba(10, 20, 30, 255)},
        {"int4 V;", "vec4(V) / 255.0", {10, 20, 30, 40}, Rgba(10, 20, 30, 40)},
        {"int2 V[2];", "vec4(vec2(V[1]) / 255.0, 0.0, 1.0)", {1, 2, 30, 40}, Rgba(30, 40, 0, 255)},
        {"int2x3 V;", "vec4(vec3(V[1]) / 255.0, 1.0)", {1, 2, 3, 10, 20, 30}, Rgba(10, 20, 30, 255)},
        {"bool2 V;", "vec4(vec2(V), 0.0, 1.0)", {1, 0}, Rgba(255, 0, 0, 255)},
        {"bool3 V;", "vec4(vec3(V), 1.0)", {0, 1, 1}, Rgba(0, 255, 255, 255)},
        {"bool4 V;", "vec4(V)", {1, 0, 1, 1}, Rgba(255, 0, 255, 255)},
    };
    // float<r>x<c> M with cell (i, j) = i * c + j + 1 (the second of an array adds r * c), times
    // the row vector (1, 2, 4, 8): channel j is the sum over i of v[i] * cell (i, j).
    const float v[4] = {1, 2, 4, 8};
    const auto bits = [](float f) {
        uint32_t b;
        std::memcpy(&b, &f, 4);
        return b;
    };
    for (const auto [rows, columns, elements] : std::vector<std::array<uint32_t, 3>>{
             {2, 2, 0}, {3, 3, 0}, {2, 3, 0}, {3, 2, 0}, {2, 4, 0}, {4, 2, 0}, {3, 4, 0}, {4, 3, 0}, {3, 2, 2}}) {
        const std::string r = std::to_string(rows), c = std::to_string(columns);
        Case k;
        k.declaration = "float" + r + "x" + c + " V" + (elements ? "[" + std::to_string(elements) + "]" : "") + ";";
        std::string vector = "vec" + r + "(";
        for (uint32_t i = 0; i < rows; ++i) vector += (i ? ", " : "") + std::to_string(int(v[i])) + ".0";
        k.expression = "vec4(" + std::string(elements ? "V[1]" : "V") + " * " + vector + ")";
        for (uint32_t j = columns; j < 4; ++j) k.expression += ", 255.0";
        k.expression += ") / 255.0";
        const uint32_t first = elements ? rows * columns : 0;
        for (uint32_t cell = 0; cell < rows * columns * std::max(elements, 1u); ++cell) k.cells.push_back(bits(float(cell + 1)));
        uint32_t channels[4] = {255, 255, 255, 255};
        for (uint32_t j = 0; j < columns; ++j) {
            channels[j] = 0;
            for (uint32_t i = 0; i < rows; ++i) channels[j] += uint32_t(v[i]) * (first + i * columns + j + 1);
        }
        k.expected = Rgba(channels[0], channels[1], channels[2], channels[3]);
        cases.push_back(k);
    }
    for (const Case& k : cases) {
        IEffect* e = Create(k.declaration + R"(
vertex_shader VS { void main() { gl_Position = inPosition; } }
pixel_shader PS { void main() { outColor0 = )" + k.expression + R"(; } }
technique T { pass P { VertexShader = VS; PixelShader = PS; CullMode = None; } }
)");
        ASSERT_NE(e, nullptr) << k.declaration;
        ASSERT_EQ(e->SetValue(e->GetParameterByName({}, "V"), k.cells.data(), uint32_t(k.cells.size() * 4)), Result::Ok)
            << k.declaration;
        Clear();
        Begin(e, 0);
        Draw(-1, -1, 1, 1);
        End(e);
        EXPECT_EQ(Read()[16 * kWidth + 32], k.expected) << k.declaration << " " << k.expression;
    }
}

const char* const kValues = R"(float4x4 Transform;
float4 Colour = {0, 1, 0, 1};
int Scale = 1;
float Gains[2] = {0.5, 1};
vertex_shader VS {
    void main() { gl_Position = Transform * inPosition; }
}
pixel_shader PS {
    void main() { outColor0 = Colour * float(Scale) * Gains[1]; }
}
technique T { pass P { VertexShader = VS; PixelShader = PS; CullMode = None; } }
)";

// A matrix set as D3D keeps it (translation in the fourth row) moves the quad the same way with
// the body's M * v; values reach the draw once committed, in both clip conventions.
TEST_F(GLEffectTest, CommittedValuesReachTheDraw) {
    for (bool clipControl : {true, false}) {
        UseClipControl(clipControl);
        IEffect* e = Create(kValues);
        ASSERT_NE(e, nullptr);
        Matrix move = MatrixIdentity();
        move.m[3][0] = 1.0f;  // one to the right: the left half of the target moves to the right half
        ASSERT_EQ(e->SetMatrix(e->GetParameterByName({}, "Transform"), move), Result::Ok);
        Clear();
        Begin(e, 0);
        Draw(-1, -1, 0, 1);
        std::vector<uint32_t> image = Read();
        EXPECT_EQ(image[16 * kWidth + 16], 0u) << clipControl;
        EXPECT_EQ(image[16 * kWidth + 48], Rgba(0, 255, 0, 255)) << clipControl;
        // A change not yet committed is not drawn; once committed it is.
        ASSERT_EQ(e->SetVector(e->GetParameterByName({}, "Colour"), {0.5f, 0, 0, 1}), Result::Ok);
        ASSERT_EQ(e->SetInt(e->GetParameterByName({}, "Scale"), 2), Result::Ok);
        Draw(-1, -1, 0, 1);
        EXPECT_EQ(Read()[16 * kWidth + 48], Rgba(0, 255, 0, 255));
        ASSERT_EQ(e->CommitChanges(), Result::Ok);
        Draw(-1, -1, 0, 1);
        EXPECT_EQ(Read()[16 * kWidth + 48], Rgba(255, 0, 0, 255));
        // The top half of clip space is the top rows of the target.
        ASSERT_EQ(e->SetMatrix(e->GetParameterByName({}, "Transform"), MatrixIdentity()), Result::Ok);
        ASSERT_EQ(e->CommitChanges(), Result::Ok);
        Clear();
        Draw(-1, 0, 1, 1);
        image = Read();
        EXPECT_EQ(image[4 * kWidth + 32], Rgba(255, 0, 0, 255)) << clipControl;
        EXPECT_EQ(image[28 * kWidth + 32], 0u) << clipControl;
        End(e);
    }
}

const char* const kTwoPrograms = R"(float4 Colour = {0, 1, 0, 1};
vertex_shader VS {
    void main() { gl_Position = inPosition; }
}
pixel_shader First { void main() { outColor0 = Colour; } }
pixel_shader Second { void main() { outColor0 = Colour.rgba * 1.0; } }
technique T {
    pass A { VertexShader = VS; PixelShader = First; CullMode = None; }
    pass B { VertexShader = VS; PixelShader = Second; CullMode = None; }
}
)";

// Each pass of the effect has a program of its own, which keeps its uniforms between draws: a
// value set again unchanged is not uploaded again, yet every program draws the value last set,
// including one that has not drawn since it changed.
TEST_F(GLEffectTest, EachProgramDrawsTheValueLastSetWhenItIsSetAgainUnchanged) {
    IEffect* e = Create(kTwoPrograms);
    ASSERT_NE(e, nullptr);
    const EffectHandle colour = e->GetParameterByName({}, "Colour");
    const auto drawn = [&](uint32_t pass, const Vec4& value) {
        EXPECT_EQ(e->SetVector(colour, value), Result::Ok);
        Clear();
        Begin(e, pass);
        Draw(-1, -1, 1, 1);
        End(e);
        return Read()[16 * kWidth + 32];
    };
    const Vec4 red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    const uint32_t redPixel = Rgba(255, 0, 0, 255), bluePixel = Rgba(0, 0, 255, 255);
    EXPECT_EQ(drawn(0, red), redPixel);
    EXPECT_EQ(drawn(1, red), redPixel);  // the second program's first draw
    EXPECT_EQ(drawn(1, blue), bluePixel);
    EXPECT_EQ(drawn(0, blue), bluePixel);  // the first program still held red
    EXPECT_EQ(drawn(0, blue), bluePixel);
    EXPECT_EQ(drawn(1, red), redPixel);
    EXPECT_EQ(drawn(0, red), redPixel);
    // Within a pass, a change committed between draws reaches the second draw.
    Begin(e, 1);
    ASSERT_EQ(e->SetVector(colour, blue), Result::Ok);
    ASSERT_EQ(e->CommitChanges(), Result::Ok);
    Clear();
    Draw(-1, -1, 1, 1);
    EXPECT_EQ(Read()[16 * kWidth + 32], bluePixel);
    ASSERT_EQ(e->SetVector(colour, blue), Result::Ok);
    ASSERT_EQ(e->CommitChanges(), Result::Ok);
    Draw(-1, -1, 1, 1);
    EXPECT_EQ(Read()[16 * kWidth + 32], bluePixel);
    End(e);
}

// The device's alpha test (as a byte against the reference) and clip plane 0 act on the draw.
TEST_F(GLEffectTest, AlphaTestAndClipPlaneFollowTheDevice) {
    IEffect* e = Create(kValues);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->SetMatrix(e->GetParameterByName({}, "Transform"), MatrixIdentity()), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaTestEnable, 1), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaFunc, 7), Result::Ok);  // greater or equal
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaRef, 0x80), Result::Ok);
    for (uint32_t alpha : {0x7Fu, 0x80u}) {
        ASSERT_EQ(e->SetVector(e->GetParameterByName({}, "Colour"), {0, 0, 1, float(alpha) / 255.0f}), Result::Ok);
        Clear();
        Begin(e, 0);
        Draw(-1, -1, 1, 1);
        End(e);
        EXPECT_EQ(Read()[16 * kWidth + 32], alpha == 0x80 ? Rgba(0, 0, 255, 0x80) : 0u) << alpha;
    }
    ASSERT_EQ(device->SetRenderState(RenderState::AlphaTestEnable, 0), Result::Ok);
    const float plane[4] = {1, 0, 0, -0.5f};  // keeps x >= 0.5 of clip space
    ASSERT_EQ(device->SetClipPlane(0, plane), Result::Ok);
    gl().Enable(GL_CLIP_DISTANCE0);
    Clear();
    Begin(e, 0);
    Draw(-1, -1, 1, 1);
    End(e);
    gl().Disable(GL_CLIP_DISTANCE0);
    const std::vector<uint32_t> image = Read();
    EXPECT_EQ(image[16 * kWidth + 40], 0u);                     // x 0.25
    EXPECT_EQ(image[16 * kWidth + 56], Rgba(0, 0, 255, 0x80));  // x 0.75
}

// The renderer's full-screen quad, shifted by half a pixel as D3D wants, copies a texture pixel
// for pixel with point filtering through the bundled copy pass: the generated offset puts pixel
// centres where D3D has them. The blur passes keep a flat image flat.
TEST_F(GLEffectTest, FullScreenQuadCopiesPixelForPixel) {
    std::vector<uint32_t> source(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            source[size_t(y * kWidth + x)] = Rgba(uint32_t(x * 4), uint32_t(y * 8), uint32_t((x ^ y) & 1) * 255, 255);
    GLuint texture = 0;
    gl().GenTextures(1, &texture);
    gl().ActiveTexture(GL_TEXTURE0);
    gl().BindTexture(GL_TEXTURE_2D, texture);
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, source.data());
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl().TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    const float w = 1.0f / kWidth, h = 1.0f / kHeight;
    for (bool clipControl : {true, false}) {
        UseClipControl(clipControl);
        IEffect* e = Create(ReadBundled("PostProcCommon.fx"));
        ASSERT_NE(e, nullptr);
        Clear();
        Begin(e, 0);  // copy
        Draw(-1 - w, -1 + h, 1 - w, 1 + h);
        End(e);
        EXPECT_EQ(Read(), source) << clipControl;
    }
    std::vector<uint32_t> flat(kWidth * kHeight, Rgba(40, 80, 120, 255));
    gl().TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, flat.data());
    IEffect* e = Create(ReadBundled("PostProcCommon.fx"));
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->SetVector(e->GetParameterByName({}, "data"), {float(kWidth), float(kHeight), 0, 0}), Result::Ok);
    for (uint32_t pass : {2u, 3u}) {  // vgauss, hgauss
        Clear();
        Begin(e, pass);
        Draw(-1 - w, -1 + h, 1 - w, 1 + h);
        End(e);
        const std::vector<uint32_t> image = Read();
        for (size_t i = 0; i < image.size(); i += 97)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(int(image[i] >> (8 * c) & 0xFF), int(flat[i] >> (8 * c) & 0xFF), 1) << pass << " " << i;
    }
    gl().DeleteTextures(1, &texture);
}

// A GLSL error fails the creation (from source and from compiled bytes) with its place in the
// effect's files; so does a pair of stages that does not link.
TEST_F(GLEffectTest, GlslErrorsFailTheCreationAtTheirLine) {
    const std::string tail =
        "pixel_shader PS { void main() { outColor0 = C; } }\n"
        "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n";
    struct Case {
        std::string source;
        const char* place;
    } const cases[] = {
        {"float4 C;\nvertex_shader VS {\n    void main() {\n        gl_Position = inPosition + undefinedThing;\n    "
         "}\n}\n" +
             tail,
         "memory(4,"},
        {"float4 C;\n\n\nvertex_shader VS { void main() { gl_Position = inPosition; } }\n"
         "pixel_shader PS { void main() { outColor0 = C * nothing; } }\n"
         "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n",
         "memory(5,"},
        {"float4 C;\nvertex_shader VS {\n    out vec3 v;\n    void main() { gl_Position = inPosition; v = vec3(1.0); "
         "}\n}\n"
         "pixel_shader PS {\n    in vec2 v;\n    void main() { outColor0 = C * v.x; }\n}\n"
         "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n",
         "memory(3,1): error X3550: "},  // a link error ("vertex shader output `v' ...") at the vertex stage's first line
    };
    for (const Case& c : cases) {
        std::string fromSource;
        IEffect* e = nullptr;
        EXPECT_EQ(CreateEffect(device, c.source.data(), uint32_t(c.source.size()), nullptr, 0, nullptr, e, &fromSource),
                  Result::Fail);
        EXPECT_EQ(e, nullptr);
        EXPECT_EQ(fromSource.rfind(c.place, 0), 0u) << fromSource;
        std::string fromBytes;
        EXPECT_EQ(Create(c.source, &fromBytes), nullptr);
        EXPECT_EQ(fromBytes, fromSource);
        EXPECT_NE(fromBytes.find("error X3550: "), std::string::npos);
    }
    glErrors.clear();  // failed compiles and links raise no GL error, but be sure none is blamed on them
}

// The compiler's warnings reach the messages at their line of the effect, and fail nothing. Drivers
// keep built shaders in a cache on disk and give no log for one found there: each effect here is
// new text (its number), so that it is compiled.
TEST_F(GLEffectTest, GlslWarningsReachTheMessagesAtTheirLine) {
    std::random_device random;
    const auto source = [&] {
        return "vertex_shader VS { void main() { gl_Position = inPosition; } }\n"
               "pixel_shader PS {\n"
               "    void main() {\n"
               "        vec4 c;\n"
               "        outColor0 = c * " +
               std::to_string(random() % 1000000 + 2) +
               ".0;\n"
               "    }\n"
               "}\n"
               "technique T { pass P { VertexShader = VS; PixelShader = PS; } }\n";
    };
    const std::string first = source();
    std::string fromSource;
    IEffect* e = nullptr;
    ASSERT_EQ(CreateEffect(device, first.data(), uint32_t(first.size()), nullptr, 0, nullptr, e, &fromSource),
              Result::Ok);
    ASSERT_NE(e, nullptr);
    e->Release();
    std::string fromBytes;
    EXPECT_NE(Create(source(), &fromBytes), nullptr);
    for (const std::string& m : {fromSource, fromBytes}) {
        EXPECT_EQ(m.rfind("memory(5,", 0), 0u) << m;
        EXPECT_NE(m.find("warning X3550: "), std::string::npos) << m;
        EXPECT_EQ(m.find("error"), std::string::npos) << m;
    }
}

// ---- on a device of the GL back end ----

// The 64 x height back buffer of a device, read through a system-memory copy that goes with the
// read; the back buffer's last reference stays with the device.
std::vector<uint32_t> ReadBackBuffer(IDevice* device, uint32_t height = 32) {
    ISurface* back = nullptr;
    ISurface* copy = nullptr;
    EXPECT_EQ(device->GetBackBuffer(back), Result::Ok);
    EXPECT_EQ(device->CreateOffscreenPlainSurface(64, height, Format::A8R8G8B8, Pool::SystemMem, copy), Result::Ok);
    EXPECT_EQ(device->GetRenderTargetData(back, copy), Result::Ok);
    std::vector<uint32_t> pixels(64 * height);
    LockedRect lr;
    EXPECT_EQ(copy->LockRect(lr, nullptr, LockFlag::ReadOnly), Result::Ok);
    for (uint32_t y = 0; y < height; ++y)
        std::memcpy(&pixels[y * 64], static_cast<const uint8_t*>(lr.bits) + y * lr.pitch, 64 * 4);
    EXPECT_EQ(copy->UnlockRect(), Result::Ok);
    EXPECT_EQ(copy->Release(), 0u);
    EXPECT_EQ(back->Release(), 1u);
    return pixels;
}

// A 64 x 32 device of the GL back end with effect programs attached: effects made on it draw
// through its own state, samplers and vertex layouts.
class GLEffectOnDevice : public GLContextTest {
protected:
    struct QuadVertex {
        float x, y, z, w, u, v;
    };
    struct ObjectVertex {
        float x, y, z, nx, ny, nz, u, v;
    };

    void SetUp() override {
        GLContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        adapter = CreateGLAdapter(context, GLProfile(context->Info()));
        PresentParams params;
        params.backBufferWidth = 64;
        params.backBufferHeight = backHeight;
        params.backBufferFormat = Format::A8R8G8B8;
        ASSERT_EQ(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device), Result::Ok);
        programs = std::make_unique<CGLEffectPrograms>(context);
        ASSERT_TRUE(programs->Attach(device));
        const VertexElement quad[] = {{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0},
                                      {0, 16, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
                                      kDeclEnd};
        const VertexElement object[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                        {0, 12, DeclType::Float3, 0, DeclUsage::Normal, 0},
                                        {0, 24, DeclType::Float2, 0, DeclUsage::TexCoord, 0},
                                        kDeclEnd};
        ASSERT_EQ(device->CreateVertexDeclaration(quad, quadLayout), Result::Ok);
        ASSERT_EQ(device->CreateVertexDeclaration(object, objectLayout), Result::Ok);
    }
    void TearDown() override {
        for (IObject* o : released)
            if (o) o->Release();
        programs.reset();  // after the effects, before the device
        if (device) {
            EXPECT_EQ(DeviceControl(device)->Counters().violations, 0u);
            EXPECT_EQ(device->Release(), 0u);
        }
        if (adapter) { EXPECT_EQ(adapter->Release(), 0u); }
    }

    IEffect* Make(const std::string& source, const std::vector<EffectMacro>& macros = {}) {
        IEffect* e = nullptr;
        std::string m;
        EXPECT_EQ(CreateEffect(device, source.data(), uint32_t(source.size()), macros.data(), uint32_t(macros.size()),
                               nullptr, e, &m),
                  Result::Ok)
            << m;
        released.insert(released.begin(), e);  // effects go before the textures they hold
        return e;
    }
    ITexture* Texture(const std::vector<uint32_t>& argb) {
        ITexture* t = nullptr;
        EXPECT_EQ(device->CreateTexture(64, 32, 1, 0, Format::A8R8G8B8, Pool::Managed, t), Result::Ok);
        LockedRect lr;
        EXPECT_EQ(t->LockRect(0, lr, nullptr, 0), Result::Ok);
        for (uint32_t y = 0; y < 32; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.bits) + y * lr.pitch, &argb[y * 64], 64 * 4);
        EXPECT_EQ(t->UnlockRect(0), Result::Ok);
        released.push_back(t);
        return t;
    }
    // The whole target, as the renderer's full-screen quad places it: shifted half a pixel.
    void FullScreenQuad() {
        const float w = 1.0f / 64, h = 1.0f / 32;
        const QuadVertex v[4] = {{-1 - w, 1 + h, 0.5f, 1, 0, 0}, {1 - w, 1 + h, 0.5f, 1, 1, 0},
                                 {-1 - w, -1 + h, 0.5f, 1, 0, 1}, {1 - w, -1 + h, 0.5f, 1, 1, 1}};
        ASSERT_EQ(device->SetVertexDeclaration(quadLayout), Result::Ok);
        ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(QuadVertex)), Result::Ok);
    }
    void RunPass(IEffect* e, uint32_t pass, const std::function<void()>& draw) {
        uint32_t passes = 0;
        ASSERT_EQ(e->Begin(passes, 0), Result::Ok);
        ASSERT_EQ(e->BeginPass(pass), Result::Ok);
        draw();
        ASSERT_EQ(e->EndPass(), Result::Ok);
        ASSERT_EQ(e->End(), Result::Ok);
    }

    uint32_t backHeight = 32;
    IAdapter* adapter = nullptr;
    IDevice* device = nullptr;
    std::unique_ptr<CGLEffectPrograms> programs;
    IVertexDeclaration* quadLayout = nullptr;
    IVertexDeclaration* objectLayout = nullptr;
    std::vector<IObject*> released;
};

// Tangents, point sizes and binormals of the vertex layout reach a stage that reads them, also
// where the context has no input past the 16 every context has (the binormal then borrows one).
TEST_F(GLEffectOnDevice, TangentBinormalAndPointSizeReachTheStage) {
    released = {quadLayout, objectLayout};
    const std::string source = R"(
vertex_shader VS {
    out vec4 colour;
    void main() {
        gl_Position = inPosition;
        colour = vec4(inTangent.x, inBinormal.y, inPointSize.x, inTangent.w);
    }
}
pixel_shader PS { in vec4 colour; void main() { outColor0 = colour; } }
technique T { pass P { VertexShader = VS; PixelShader = PS; CullMode = None; } }
)";
    struct Vertex {
        float x, y, z, w, tangent[3], binormal[3], size;
    };
    const VertexElement elements[] = {{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0},
                                      {0, 16, DeclType::Float3, 0, DeclUsage::Tangent, 0},
                                      {0, 28, DeclType::Float3, 0, DeclUsage::Binormal, 0},
                                      {0, 40, DeclType::Float1, 0, DeclUsage::PSize, 0},
                                      kDeclEnd};
    IVertexDeclaration* layout = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, layout), Result::Ok);
    released.push_back(layout);
    IEffect* e = Make(source);
    ASSERT_NE(e, nullptr);
    const Vertex v[4] = {{-1, 1, 0.5f, 1, {0.2f, 0, 0}, {0, 0.6f, 0}, 0.4f},
                         {1, 1, 0.5f, 1, {0.2f, 0, 0}, {0, 0.6f, 0}, 0.4f},
                         {-1, -1, 0.5f, 1, {0.2f, 0, 0}, {0, 0.6f, 0}, 0.4f},
                         {1, -1, 0.5f, 1, {0.2f, 0, 0}, {0, 0.6f, 0}, 0.4f}};
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
    RunPass(e, 0, [&] {
        ASSERT_EQ(device->SetVertexDeclaration(layout), Result::Ok);
        ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(Vertex)), Result::Ok);
    });
    ASSERT_EQ(device->EndScene(), Result::Ok);
    // Red 0.2, green 0.6, blue 0.4 and the alpha a three-component stream leaves at 1.
    const uint32_t pixel = ReadBackBuffer(device)[16 * 64 + 32];
    const uint32_t expected = 0xFF339966u;
    for (int shift : {0, 8, 16, 24})
        EXPECT_LE(std::abs(int(pixel >> shift & 0xFF) - int(expected >> shift & 0xFF)), 1) << std::hex << pixel;
    EXPECT_TRUE(glErrors.empty()) << glErrors.front();
}

// A 64 x 64 back buffer, for the golden frames.
class GLEffectOnSquareDevice : public GLEffectOnDevice {
protected:
    GLEffectOnSquareDevice() { backHeight = 64; }
};

// An effect colouring by the binormal draws a quad and three points that its vertex stage sizes
// from their point size input (4, 8 and 12 pixels): the binormal reaches the stage beside every
// other input the layout feeds, and the points take the stage's size rather than the device's 1.
TEST_F(GLEffectOnSquareDevice, BinormalColouredQuadAndSizedPointsMatchTheGolden) {
    released = {quadLayout, objectLayout};
    IEffect* e = Make(R"(
vertex_shader VS {
    out vec4 colour;
    void main() {
        gl_Position = inPosition;
        gl_PointSize = inPointSize.x;
        colour = vec4(inBinormal.xyz, 1.0) + inTangent * 0.0;
    }
}
pixel_shader PS { in vec4 colour; void main() { outColor0 = colour; } }
technique T { pass P { VertexShader = VS; PixelShader = PS; CullMode = None; ZEnable = false; } }
)");
    ASSERT_NE(e, nullptr);
    struct Vertex {
        float x, y, z, w, binormal[3], size, tangent[3];
    };
    const VertexElement elements[] = {{0, 0, DeclType::Float4, 0, DeclUsage::Position, 0},
                                      {0, 16, DeclType::Float3, 0, DeclUsage::Binormal, 0},
                                      {0, 28, DeclType::Float1, 0, DeclUsage::PSize, 0},
                                      {0, 32, DeclType::Float3, 0, DeclUsage::Tangent, 0},
                                      kDeclEnd};
    IVertexDeclaration* layout = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(elements, layout), Result::Ok);
    released.push_back(layout);
    // The top half, shifted by half a pixel as the renderer's quads are.
    const float w = 1 / 64.0f;
    const Vertex quad[4] = {{-1 - w, 1 + w, 0.5f, 1, {1, 0, 0}, 1, {}},
                            {1 - w, 1 + w, 0.5f, 1, {0, 1, 0}, 1, {}},
                            {-1 - w, w, 0.5f, 1, {0, 0, 1}, 1, {}},
                            {1 - w, w, 0.5f, 1, {1, 1, 1}, 1, {}}};
    // Points centred on pixel corners' middles: x 16, 32, 48 and y 48 of the 64 x 64 target.
    const Vertex points[3] = {{-0.5f + 1 / 64.0f, -0.5f - 1 / 64.0f, 0.5f, 1, {1, 1, 0}, 4, {}},
                              {0.0f + 1 / 64.0f, -0.5f - 1 / 64.0f, 0.5f, 1, {0, 1, 1}, 8, {}},
                              {0.5f + 1 / 64.0f, -0.5f - 1 / 64.0f, 0.5f, 1, {1, 0, 1}, 12, {}}};
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000u, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    RunPass(e, 0, [&] {
        ASSERT_EQ(device->SetVertexDeclaration(layout), Result::Ok);
        ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(Vertex)), Result::Ok);
        ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::PointList, 3, points, sizeof(Vertex)), Result::Ok);
    });
    ASSERT_EQ(device->EndScene(), Result::Ok);
    const std::vector<uint32_t> frame = ReadBackBuffer(device, 64);
    EXPECT_TRUE(glErrors.empty()) << glErrors.front();
    // Each point covers its size squared in pixels of its colour.
    const struct {
        uint32_t colour, size;
    } sized[] = {{0xFFFFFF00u, 4}, {0xFF00FFFFu, 8}, {0xFFFF00FFu, 12}};
    for (const auto& p : sized)
        EXPECT_EQ(uint32_t(std::count(frame.begin(), frame.end(), p.colour)), p.size * p.size) << std::hex << p.colour;
    // The top left pixel's centre lies next to the corner whose binormal is (1, 0, 0).
    EXPECT_GE(frame[0] >> 16 & 0xFF, 0xF0u) << std::hex << frame[0];
    EXPECT_LE(frame[0] & 0xFFFF, 0x0F0Fu) << std::hex << frame[0];
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_binormal_points", 64, 64, frame));
}

// Each element of a sampler array reads a texture unit of its own: from the unit the pass places
// the array at on, or on the first free units in a row.
TEST_F(GLEffectOnDevice, EachElementOfASamplerArrayHasItsUnit) {
    released = {quadLayout, objectLayout};
    ITexture* red = Texture(std::vector<uint32_t>(64 * 32, 0xFFFF0000u));
    ITexture* green = Texture(std::vector<uint32_t>(64 * 32, 0xFF00FF00u));
    for (const std::string placement : {"Sampler[2] = <S>;", ""}) {
        const uint32_t first = placement.empty() ? 0 : 2;
        IEffect* e = Make(R"(
sampler2D S[2];
vertex_shader VS { out vec2 uv; void main() { gl_Position = inPosition; uv = inTexCoord0.xy; } }
pixel_shader PS {
    in vec2 uv;
    void main() { outColor0 = vec4(texture(S[0], uv).r, texture(S[1], uv).g, 0.0, 1.0); }
}
technique T { pass P { VertexShader = VS; PixelShader = PS; CullMode = None; )" +
                          placement + " } }\n");
        ASSERT_NE(e, nullptr) << placement;
        ASSERT_EQ(device->BeginScene(), Result::Ok);
        ASSERT_EQ(device->SetRenderState(RenderState::ZEnable, 0), Result::Ok);
        ASSERT_EQ(device->SetTexture(first, red), Result::Ok);
        ASSERT_EQ(device->SetTexture(first + 1, green), Result::Ok);
        RunPass(e, 0, [&] { FullScreenQuad(); });
        ASSERT_EQ(device->EndScene(), Result::Ok);
        EXPECT_EQ(ReadBackBuffer(device)[16 * 64 + 32], 0xFFFFFF00u) << placement;  // red from one, green from the other
        for (uint32_t unit : {first, first + 1}) ASSERT_EQ(device->SetTexture(unit, nullptr), Result::Ok);
    }
    EXPECT_TRUE(glErrors.empty()) << glErrors.front();
}

// Every bundled effect is made on the device and draws every pass without a refusal or a GL error.
TEST_F(GLEffectOnDevice, BundledEffectsDrawEveryPass) {
    released = {quadLayout, objectLayout};
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    for (const Bundled& b : kBundled) {
        IEffect* e = Make(ReadBundled(b.file), b.macros);
        ASSERT_NE(e, nullptr) << b.file;
        for (uint32_t pass = 0; pass < b.passes; ++pass) RunPass(e, pass, [&] { FullScreenQuad(); });
    }
    ASSERT_EQ(device->EndScene(), Result::Ok);
    EXPECT_TRUE(glErrors.empty()) << glErrors.front();
}

// The copy pass with the renderer's shifted quad gives the source back pixel for pixel; the error
// effect paints magenta; the lit object effect cuts texels below its alpha reference.
TEST_F(GLEffectOnDevice, FramesThroughTheBundledEffects) {
    released = {quadLayout, objectLayout};
    std::vector<uint32_t> source(64 * 32);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) source[y * 64 + x] = 0xFF000000u | (x * 4) << 16 | (y * 8) << 8 | ((x ^ y) & 1) * 255;
    IEffect* copy = Make(ReadBundled("PostProcCommon.fx"));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->SetTexture(copy->GetParameterByName({}, "tex0"), Texture(source)), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    RunPass(copy, 0, [&] { FullScreenQuad(); });
    EXPECT_EQ(ReadBackBuffer(device), source);

    IEffect* error = Make(ReadBundled("ErrorShader.fx"));
    ASSERT_NE(error, nullptr);
    ASSERT_EQ(error->SetMatrix(error->GetParameterByName({}, "WorldViewProjection"), MatrixIdentity()), Result::Ok);
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000u, 1.0f, 0), Result::Ok);
    RunPass(error, 0, [&] { FullScreenQuad(); });
    EXPECT_EQ(ReadBackBuffer(device)[16 * 64 + 32], 0xFFFF00FFu);

    // Left half alpha 0x7F, right half 0x80: the effect's reference is 128, compared greater-or-equal.
    std::vector<uint32_t> leaves(64 * 32);
    for (uint32_t i = 0; i < leaves.size(); ++i) leaves[i] = (i % 64 < 32 ? 0x7F000000u : 0x80000000u) | 0x00FFFFFFu;
    IEffect* lit = Make(ReadBundled("object.fx"));
    ASSERT_NE(lit, nullptr);
    for (const char* m : {"World", "WorldViewProjection"})
        ASSERT_EQ(lit->SetMatrix(lit->GetParameterByName({}, m), MatrixIdentity()), Result::Ok);
    ASSERT_EQ(lit->SetTexture(lit->GetParameterByName({}, "DiffuseMap"), Texture(leaves)), Result::Ok);
    const float w = 1.0f / 64, h = 1.0f / 32;
    const ObjectVertex v[4] = {{-1 - w, 1 + h, 0.5f, 0, 0, -1, 0, 0}, {1 - w, 1 + h, 0.5f, 0, 0, -1, 1, 0},
                               {-1 - w, -1 + h, 0.5f, 0, 0, -1, 0, 1}, {1 - w, -1 + h, 0.5f, 0, 0, -1, 1, 1}};
    ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target, 0xFF000000u, 1.0f, 0), Result::Ok);
    ASSERT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
    RunPass(lit, 0, [&] {
        ASSERT_EQ(device->SetRenderState(RenderState::CullMode, uint32_t(CullMode::None)), Result::Ok);
        ASSERT_EQ(device->SetVertexDeclaration(objectLayout), Result::Ok);
        ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(ObjectVertex)), Result::Ok);
    });
    const std::vector<uint32_t> image = ReadBackBuffer(device);
    EXPECT_EQ(image[16 * 64 + 16], 0xFF000000u);  // cut
    EXPECT_NE(image[16 * 64 + 48] & 0x00FFFFFFu, 0u);  // lit
    ASSERT_EQ(device->EndScene(), Result::Ok);
}

// With a context named for effects, a GL device without attached programs gets shared ones from
// its first effect, draws with them, and loses them with its last effect; a recording device gets
// none.
TEST_F(GLEffectOnDevice, EffectsShareProgramsMadeOverTheNamedContext) {
    released = {quadLayout, objectLayout};
    programs.reset();  // detached: the device draws with its own program again
    ASSERT_EQ(GLEffectPrograms(device), nullptr);
    SetGLEffectContext(context);
    const std::string source = ReadBundled("ErrorShader.fx");
    IEffect* first = nullptr;
    IEffect* second = nullptr;
    ASSERT_EQ(CreateEffect(device, source.data(), uint32_t(source.size()), nullptr, 0, nullptr, first, nullptr), Result::Ok);
    CGLEffectPrograms* shared = GLEffectPrograms(device);
    ASSERT_NE(shared, nullptr);
    ASSERT_EQ(CreateEffect(device, source.data(), uint32_t(source.size()), nullptr, 0, nullptr, second, nullptr), Result::Ok);
    EXPECT_EQ(GLEffectPrograms(device), shared);
    ASSERT_EQ(first->SetMatrix(first->GetParameterByName({}, "WorldViewProjection"), MatrixIdentity()), Result::Ok);
    ASSERT_EQ(device->BeginScene(), Result::Ok);
    RunPass(first, 0, [&] { FullScreenQuad(); });
    ASSERT_EQ(device->EndScene(), Result::Ok);
    EXPECT_EQ(ReadBackBuffer(device)[16 * 64 + 32], 0xFFFF00FFu);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(GLEffectPrograms(device), shared);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(GLEffectPrograms(device), nullptr);

    RecordingDevice recording;
    recording.Open();
    IEffect* onRecording = nullptr;
    ASSERT_EQ(CreateEffect(recording.device, source.data(), uint32_t(source.size()), nullptr, 0, nullptr, onRecording,
                           nullptr),
              Result::Ok);
    EXPECT_EQ(GLEffectPrograms(recording.device), nullptr);
    EXPECT_EQ(onRecording->Release(), 0u);
    recording.Close();
    SetGLEffectContext(nullptr);
}

// ---- without clip control ----

// One scene drawn on a device over a context with clip control and over one answering as a driver
// without it (the generated y and z remap, the back end's own remap, the facing its culling and
// two-sided stencil use): the frames are equal. The scene: an effect's quads depth-tested against
// each other and the back end's own transformed quad, one wound the other way culled, and a
// two-sided stencil pass whose clockwise and counter-clockwise marks are painted apart.
class GLClipConventions : public GLContextTest {
protected:
    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };

    // D3D's clockwise on the screen (top left, top right, bottom left, bottom right as a strip) in
    // clip space, y up; counter-clockwise swaps the middle two.
    static std::vector<Vertex> Quad(float x0, float y0, float x1, float y1, float z, uint32_t colour, bool clockwise) {
        std::vector<Vertex> v = {{x0, y1, z, colour}, {x1, y1, z, colour}, {x0, y0, z, colour}, {x1, y0, z, colour}};
        if (!clockwise) std::swap(v[1], v[2]);
        return v;
    }

    std::vector<uint32_t> Scene(bool clipControl) {
        std::string why;
        std::shared_ptr<CGLContext> own = CreateSurfacelessGLContext(why);
        if (!own) {
            ADD_FAILURE() << why;
            return {};
        }
        if (!clipControl) own->ForgoClipControl();
        IAdapter* adapter = CreateGLAdapter(own, GLProfile(own->Info()));
        PresentParams params;
        params.backBufferWidth = 64;
        params.backBufferHeight = 32;
        params.backBufferFormat = Format::A8R8G8B8;
        params.autoDepthStencil = true;
        params.autoDepthStencilFormat = Format::D24S8;
        IDevice* device = nullptr;
        EXPECT_EQ(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device), Result::Ok);
        std::vector<uint32_t> pixels;
        if (device) {
            {
                auto programs = std::make_unique<CGLEffectPrograms>(own);
                EXPECT_TRUE(programs->Attach(device));
                EXPECT_EQ(programs->Options().remapClipSpace, !clipControl);
                Draw(device);
            }
            pixels = ReadBackBuffer(device);
            EXPECT_EQ(DeviceControl(device)->Counters().violations, 0u) << clipControl;
            EXPECT_EQ(device->Release(), 0u);
        }
        EXPECT_EQ(adapter->Release(), 0u);
        return pixels;
    }

    void Strip(IDevice* device, const std::vector<Vertex>& v) {
        ASSERT_EQ(device->DrawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v.data(), sizeof(Vertex)), Result::Ok);
    }

    void Draw(IDevice* device) {
        const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0},
                                          {0, 12, DeclType::Color, 0, DeclUsage::Color, 0},
                                          kDeclEnd};
        IVertexDeclaration* layout = nullptr;
        ASSERT_EQ(device->CreateVertexDeclaration(elements, layout), Result::Ok);
        const std::string source = R"(
vertex_shader VS {
    out vec4 colour;
    void main() { gl_Position = vec4(inPosition.xyz, 1.0); colour = inColor0; }
}
pixel_shader PS {
    in vec4 colour;
    void main() { outColor0 = colour; }
}
technique T { pass P { VertexShader = VS; PixelShader = PS; } }
)";
        IEffect* effect = nullptr;
        std::string m;
        ASSERT_EQ(CreateEffect(device, source.data(), uint32_t(source.size()), nullptr, 0, nullptr, effect, &m),
                  Result::Ok)
            << m;
        auto set = [&](RenderState s, uint32_t v) { ASSERT_EQ(device->SetRenderState(s, v), Result::Ok); };
        ASSERT_EQ(device->Clear(0, nullptr, ClearFlag::Target | ClearFlag::ZBuffer | ClearFlag::Stencil, 0xFF000000,
                                1.0f, 0),
                  Result::Ok);
        ASSERT_EQ(device->BeginScene(), Result::Ok);
        ASSERT_EQ(device->SetVertexDeclaration(layout), Result::Ok);
        set(RenderState::ZEnable, 1);
        set(RenderState::ZWriteEnable, 1);
        set(RenderState::ZFunc, uint32_t(Compare::LessEqual));
        uint32_t passes = 0;
        ASSERT_EQ(effect->Begin(passes, 0), Result::Ok);
        ASSERT_EQ(effect->BeginPass(0), Result::Ok);
        Strip(device, Quad(-0.9f, -0.7f, 0.1f, 0.7f, 0.5f, 0xFFFF0000, true));   // red
        Strip(device, Quad(-0.3f, -0.4f, 0.7f, 0.3f, 0.3f, 0xFF00FF00, true));   // green, nearer: over red
        Strip(device, Quad(-0.6f, 0.2f, 0.9f, 0.9f, 0.7f, 0xFF0000FF, true));    // blue, farther: under both
        Strip(device, Quad(0.2f, -0.9f, 0.9f, -0.5f, 0.1f, 0xFFFFFF00, false));  // yellow, culled
        ASSERT_EQ(effect->EndPass(), Result::Ok);
        ASSERT_EQ(effect->End(), Result::Ok);
        // The back end's own program, through the device's transforms: nearer than red, farther
        // than green.
        Matrix squeeze = MatrixIdentity();
        squeeze.m[0][0] = 0.5f;
        ASSERT_EQ(device->SetTransform(TransformState::World, squeeze), Result::Ok);
        Strip(device, Quad(-1.3f, -0.9f, -0.5f, 0.1f, 0.4f, 0xFFFF00FF, true));  // magenta, x -0.65..-0.25
        ASSERT_EQ(device->SetTransform(TransformState::World, MatrixIdentity()), Result::Ok);
        // Two-sided stencil: clockwise faces write 1, counter-clockwise ones 2; colour untouched.
        set(RenderState::ZEnable, 0);
        set(RenderState::CullMode, uint32_t(CullMode::None));
        set(RenderState::ColorWriteEnable, 0);
        set(RenderState::StencilEnable, 1);
        set(RenderState::TwoSidedStencilMode, 1);
        set(RenderState::StencilFunc, uint32_t(Compare::Always));
        set(RenderState::CcwStencilFunc, uint32_t(Compare::Always));
        set(RenderState::StencilPass, uint32_t(StencilOp::Replace));
        set(RenderState::CcwStencilPass, uint32_t(StencilOp::Replace));
        set(RenderState::StencilRef, 1);
        Strip(device, Quad(0.3f, -0.95f, 0.6f, -0.6f, 0.5f, 0, true));
        set(RenderState::StencilRef, 2);
        Strip(device, Quad(0.65f, -0.95f, 0.95f, -0.6f, 0.5f, 0, false));
        // Each mark painted in its colour by a full-screen quad, the stencil only compared.
        set(RenderState::TwoSidedStencilMode, 0);
        set(RenderState::ColorWriteEnable, 0xF);
        set(RenderState::StencilFunc, uint32_t(Compare::Equal));
        set(RenderState::StencilPass, uint32_t(StencilOp::Keep));
        for (const auto& [ref, colour] : {std::pair{1u, 0xFF00FFFFu}, std::pair{2u, 0xFFFFFFFFu}}) {
            set(RenderState::StencilRef, ref);
            Strip(device, Quad(-1.5f, -1.5f, 1.5f, 1.5f, 0.5f, colour, true));
        }
        set(RenderState::StencilEnable, 0);
        ASSERT_EQ(device->EndScene(), Result::Ok);
        ASSERT_EQ(device->Present(), Result::Ok);
        EXPECT_EQ(effect->Release(), 0u);
        EXPECT_EQ(layout->Release(), 0u);
    }
};

TEST_F(GLClipConventions, TheSameSceneDrawsAlikeWithoutClipControl) {
    if (!context->Info().clipControl) GTEST_SKIP() << "the driver has no clip control to compare with";
    const std::vector<uint32_t> with = Scene(true);
    const std::vector<uint32_t> without = Scene(false);
    ASSERT_EQ(with.size(), 64u * 32u);
    // Pixel (x, y) of clip point (cx, cy): x = (cx + 1) * 32, y = (1 - cy) * 16.
    const auto at = [&](float cx, float cy) { return with[size_t((1 - cy) * 16) * 64 + size_t((cx + 1) * 32)]; };
    EXPECT_EQ(at(-0.8f, 0.0f), 0xFFFF0000u);   // red alone
    EXPECT_EQ(at(0.0f, 0.0f), 0xFF00FF00u);    // green over red
    EXPECT_EQ(at(-0.4f, 0.5f), 0xFFFF0000u);   // red over blue
    EXPECT_EQ(at(0.8f, 0.6f), 0xFF0000FFu);    // blue alone
    EXPECT_EQ(at(-0.45f, -0.5f), 0xFFFF00FFu); // the own program's magenta over red
    EXPECT_EQ(at(-0.27f, -0.2f), 0xFF00FF00u); // green over magenta
    EXPECT_EQ(at(0.5f, -0.55f), 0xFF000000u);  // the culled yellow
    EXPECT_EQ(at(0.45f, -0.8f), 0xFF00FFFFu);  // the clockwise stencil mark
    EXPECT_EQ(at(0.8f, -0.8f), 0xFFFFFFFFu);   // the counter-clockwise one
    EXPECT_EQ(with, without);
}

}  // namespace
