// Effects from source and from compiled bytes: the preprocessor (macros, conditionals, includes
// through the handler, errors with their lines), the container language, the compiled form's
// determinism and its refusal of damaged bytes, reflection and the value setters.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "Platform/D3D9/d3dEffect.h"
#include "Platform/D3D9/d3dEffectParse.h"
#include "Platform/Sys/sysThread.h"
#include "RecordingDevice.h"

namespace {

using namespace D3D9;

// Include files by their path from the effect's folder; a name is resolved against the folder of
// the file that includes it, as the renderer's handler does.
class MemoryIncludes : public IEffectInclude {
public:
    // Map nodes do not move when other files are added, so the text pointers handed out by Open
    // stay good for as long as the entry is neither erased nor changed.
    std::map<std::string, std::string> files;
    // Number of files opened and not yet closed. The tests expect 0 after a compile, whether it
    // succeeded or failed.
    int open = 0;

    // The parent is recognised by its address: it is the same data pointer that an earlier Open
    // returned for the including file. When no stored text matches, as for an include in the
    // effect source itself, dir stays empty and the name is looked up from the root. For a parent
    // without a slash, rfind gives npos, and npos + 1 wraps to 0, which also yields an empty
    // folder.
    Result Open(IncludeType, const char* name, const void* parent, const void*& data, uint32_t& bytes) override {
        std::string dir;
        for (const auto& [path, text] : files)
            if (parent == text.data()) dir = path.substr(0, path.rfind('/') + 1);
        const auto it = files.find(dir + name);
        if (it == files.end()) return Result::Fail;
        data = it->second.data();
        bytes = uint32_t(it->second.size());
        // Counted only on success. A failed Open hands out no data, so no Close is owed for it.
        ++open;
        return Result::Ok;
    }
    Result Close(const void*) override {
        --open;
        return Result::Ok;
    }
};

// What one compile leaves behind. The result starts as Fail, so a Built that was never filled in
// cannot pass for a success.
struct Built {
    Result result = Result::Fail;
    std::vector<uint8_t> bytes;
    std::string messages;
};

// Hands the source over by pointer and length, not as a terminated string. With the default
// arguments the compiler gets a macro count of 0 and a null include handler, which suits sources
// that include nothing.
Built Compile(const std::string& src, std::vector<EffectMacro> macros = {}, IEffectInclude* include = nullptr) {
    Built b;
    b.result = CompileEffect(src.data(), uint32_t(src.size()), macros.data(), uint32_t(macros.size()), include, b.bytes,
                             &b.messages);
    return b;
}

// Creates the effect with a null device, enough for reflection and values but not for Begin. The
// check does not stop the test, so the result may be null after a failure. The caller owns the one
// reference and must Release it.
IEffect* Load(const std::vector<uint8_t>& bytes) {
    IEffect* e = nullptr;
    EXPECT_EQ(CreateEffectFromCompiled(nullptr, bytes.data(), uint32_t(bytes.size()), e), Result::Ok);
    return e;
}

// Several tests depend on exact details here. Without FOG the parameters are, in order, World 0,
// SunDirModel 1, DiffuseMap 2, ZFunc 3, Fade 4 and DiffuseSampler 5, and the damage test uses
// index 3. The comments inside the text are there to be searched for in the compiled bytes, and
// the spacing of both shader bodies is compared letter by letter.
const char* const kScene = R"(// scene values
float4x4 World : WORLD;
float4 SunDirModel[32] : SUNDIR <string UIName = "sun";>;
texture DiffuseMap;
int ZFunc = 4;
float Fade = 0.5;
#ifdef FOG
float4 FogColor = {0.5, 0.25, 1, 1};
#endif
sampler DiffuseSampler = sampler_state { Texture = <DiffuseMap>; MinFilter = Linear; AddressU = Clamp; };

vertex_shader MainVS {
    uniform mat4 World; /* the object's placement */
    void main() { gl_Position = World * vec4(0.0); }  // unused
}
pixel_shader MainPS { void main() { } }

technique Main {
    pass P0 {
        VertexShader = MainVS;
        PixelShader = MainPS;
        CullMode = None;
        ZFunc = <ZFunc>;
        DepthBias = -0.5;
        Sampler[0] = <DiffuseSampler>;
    }
    pass Shadow { CullMode = CW; ZWriteEnable = false; }
}
)";

TEST(D3DEffect, ReflectionOfClassTypeAndElements) {
    const Built b = Compile(kScene);
    ASSERT_EQ(b.result, Result::Ok) << b.messages;
    IEffect* e = Load(b.bytes);
    ASSERT_NE(e, nullptr);
    // One expected description per kind of parameter. An element count of 0 means the parameter is
    // no array, while SunDirModel[32] reports 32 elements of one row and four columns. A parameter
    // declared without a semantic reports an empty string, not null.
    struct Case {
        const char* name;
        ParameterClass cls;
        ParameterType type;
        uint32_t rows, columns, elements;
        const char* semantic;
    } const cases[] = {
        {"World", ParameterClass::MatrixRows, ParameterType::Float, 4, 4, 0, "WORLD"},
        {"SunDirModel", ParameterClass::Vector, ParameterType::Float, 1, 4, 32, "SUNDIR"},
        {"DiffuseMap", ParameterClass::Object, ParameterType::Texture, 1, 1, 0, ""},
        {"ZFunc", ParameterClass::Scalar, ParameterType::Int, 1, 1, 0, ""},
        {"DiffuseSampler", ParameterClass::Object, ParameterType::Sampler, 1, 1, 0, ""},
    };
    for (const Case& c : cases) {
        const EffectHandle h = e->GetParameterByName({}, c.name);
        // A fatal check, because the description that follows would be meaningless for a null
        // handle.
        ASSERT_TRUE(h) << c.name;
        ParameterDesc d;
        ASSERT_EQ(e->GetParameterDesc(h, d), Result::Ok);
        EXPECT_EQ(d.cls, c.cls) << c.name;
        EXPECT_EQ(d.type, c.type) << c.name;
        EXPECT_EQ(d.rows, c.rows) << c.name;
        EXPECT_EQ(d.columns, c.columns) << c.name;
        EXPECT_EQ(d.elements, c.elements) << c.name;
        EXPECT_STREQ(d.semantic, c.semantic) << c.name;
    }
    EXPECT_FALSE(e->GetParameterByName({}, "FogColor"));  // absent without FOG: a null handle
    int32_t z = 0;
    EXPECT_EQ(e->GetInt(e->GetParameterByName({}, "ZFunc"), z), Result::Ok);
    EXPECT_EQ(z, 4);
    // No technique has been selected, so this also shows that a freshly loaded effect already has
    // a current one.
    const EffectHandle t = e->GetCurrentTechnique();
    TechniqueDesc td;
    ASSERT_EQ(e->GetTechniqueDesc(t, td), Result::Ok);
    EXPECT_STREQ(td.name, "Main");
    EXPECT_EQ(td.passes, 2u);
    PassDesc pd;
    ASSERT_EQ(e->GetPassDesc(e->GetPassByName(t, "Shadow"), pd), Result::Ok);
    EXPECT_STREQ(pd.name, "Shadow");
    // Lookup by name and by index must give equal handles, so callers may mix the two. Shadow is
    // the second pass and therefore index 1; index 2 is one past the end and gives a null handle.
    EXPECT_EQ(e->GetPassByName(t, "Shadow"), e->GetPass(t, 1));
    EXPECT_FALSE(e->GetPass(t, 2));
    // Release returns the references left. Zero shows that none of the lookups above added one
    // that the caller would have to give back.
    EXPECT_EQ(e->Release(), 0u);
}

TEST(D3DEffect, DefinesChooseParametersAndBytes) {
    const Built plain = Compile(kScene);
    const Built again = Compile(kScene);
    const Built unused = Compile(kScene, {{"UNUSED_FLAG", "1"}});
    // A macro with a null value still counts as defined, which is all that #ifdef FOG asks for.
    const Built fog = Compile(kScene, {{"FOG", nullptr}});
    ASSERT_EQ(fog.result, Result::Ok) << fog.messages;
    EXPECT_EQ(plain.bytes, again.bytes);
    EXPECT_EQ(plain.bytes, unused.bytes);  // a define that changes nothing gives the same bytes
    EXPECT_NE(plain.bytes, fog.bytes);
    IEffect* e = Load(fog.bytes);
    const EffectHandle h = e->GetParameterByName({}, "FogColor");
    ASSERT_TRUE(h);
    // FogColor is four floats, so the buffer and the size passed to GetValue match it exactly. Its
    // second component, 0.25, has an exact binary form and can be compared without a tolerance.
    float v[4] = {};
    ASSERT_EQ(e->GetValue(h, v, sizeof v), Result::Ok);
    EXPECT_EQ(v[1], 0.25f);
    e->Release();
}

TEST(D3DEffect, CompiledBytesKeepEverythingAndStageTextsLoseComments) {
    const Built b = Compile(kScene);
    EffectData data;
    // Reading the bytes into EffectData and writing them out again must give the same bytes, so a
    // field that either side drops or reorders shows up here.
    ASSERT_TRUE(ReadCompiledEffect(b.bytes.data(), b.bytes.size(), data));
    std::vector<uint8_t> rewritten;
    WriteCompiledEffect(data, rewritten);
    EXPECT_EQ(rewritten, b.bytes);
    ASSERT_EQ(data.stages.size(), 2u);
    // A stage's text is what stands between its braces. Indentation is kept, but the line break
    // after the opening brace and the blanks left where comments stood are gone.
    EXPECT_EQ(data.stages[0].text, "    uniform mat4 World;\n    void main() { gl_Position = World * vec4(0.0); }\n");
    // The body sits on one line in the source. Its leading space survives, the one before the
    // closing brace is trimmed, and the text ends with a line break.
    EXPECT_EQ(data.stages[1].text, " void main() { }\n");
    EXPECT_TRUE(data.stages[1].pixel);
    // The source's words appear nowhere but where they belong: no comment survives.
    const std::string all(b.bytes.begin(), b.bytes.end());
    EXPECT_EQ(all.find("placement"), std::string::npos);
    EXPECT_EQ(all.find("scene values"), std::string::npos);
    EXPECT_EQ(std::string(b.bytes.begin(), b.bytes.begin() + 4), "FXLB");
}

TEST(D3DEffect, EveryTruncationAndDamageIsRefused) {
    const Built b = Compile(kScene);
    IEffect* e = nullptr;
    // Tries every proper prefix, from no bytes at all to one byte short. The loop stops at the
    // first prefix that is accepted or gives another result, and prints its length.
    for (size_t n = 0; n < b.bytes.size(); ++n)
        ASSERT_EQ(CreateEffectFromCompiled(nullptr, b.bytes.data(), uint32_t(n), e), Result::InvalidData) << n;
    // One spare byte at the end is refused too, so the loader has to use up exactly the bytes it
    // is given.
    std::vector<uint8_t> longer = b.bytes;
    longer.push_back(0);
    EXPECT_EQ(CreateEffectFromCompiled(nullptr, longer.data(), uint32_t(longer.size()), e), Result::InvalidData);
    // Each entry overwrites a single byte of an otherwise good file. The offsets tie the test to
    // the layout: magic at 0, version at 4, parameter count at 8 and the first name's length at
    // 12. If the header changes, they must move with it.
    struct Damage {
        const char* what;
        size_t at;
        uint8_t value;
    } const damages[] = {
        {"magic", 0, 'X'},
        {"version", 4, 9},
        {"parameter count past the end", 8, 0xFF},
        {"first name's length", 12, 0xF0},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bad = b.bytes;
        bad[d.at] = d.value;
        EXPECT_EQ(CreateEffectFromCompiled(nullptr, bad.data(), uint32_t(bad.size()), e), Result::InvalidData) << d.what;
    }
    // A pass naming a parameter the effect lacks, or a texture slot fed by an int.
    EffectData data;
    ASSERT_TRUE(ReadCompiledEffect(b.bytes.data(), b.bytes.size(), data));
    // Valid indices end at size() - 1, so size() is the first one that names nothing. Index 3 does
    // exist but has the wrong type, so a range check alone would let it through.
    for (uint32_t value : {uint32_t(data.parameters.size()), 3u /* ZFunc, an int */}) {
        // A fresh copy each round keeps exactly one bad assignment in the effect. Otherwise the
        // second round would be refused for the first round's fault.
        EffectData broken = data;
        broken.techniques[0].passes[0].states.push_back(StateAssignment{StateTarget::Texture, true, 0, 0, value});
        std::vector<uint8_t> bytes;
        WriteCompiledEffect(broken, bytes);
        EXPECT_EQ(CreateEffectFromCompiled(nullptr, bytes.data(), uint32_t(bytes.size()), e), Result::InvalidData) << value;
    }
}

TEST(D3DEffect, IncludesResolveAgainstTheIncludingFilesFolder) {
    MemoryIncludes inc;
    // B_VALUE is defined only in sub/b.fh, so FromA can become 3 only if that file was found and
    // its macro stays visible in the file that included it.
    inc.files["sub/a.fh"] = "#include \"b.fh\"\nfloat FromA = B_VALUE;\n";
    inc.files["sub/b.fh"] = "#define B_VALUE 3\n";
    // A decoy: if b.fh were looked up from the root instead of from sub, this #error would end the
    // compile.
    inc.files["b.fh"] = "#error the effect's folder is not where sub/a.fh looks\n";
    const Built b = Compile("#include \"sub/a.fh\"\ntechnique T { pass P { } }\n", {}, &inc);
    ASSERT_EQ(b.result, Result::Ok) << b.messages;
    EXPECT_EQ(inc.open, 0);  // every Open closed
    IEffect* e = Load(b.bytes);
    float v = 0;
    EXPECT_EQ(e->GetFloat(e->GetParameterByName({}, "FromA"), v), Result::Ok);
    EXPECT_EQ(v, 3.0f);
    e->Release();
}

TEST(D3DEffect, ErrorsNameFileLineAndColumn) {
    MemoryIncludes inc;
    inc.files["sub/a.fh"] = "float Good;\n#include \"b.fh\"\n";
    inc.files["sub/b.fh"] = "\n  floot Bad;\n";
    inc.files["self.fh"] = "#include \"self.fh\"\n";
    inc.files["d/deep.fh"] = "#include \"../d/deep2.fh\"\n";
    // Positions count from 1 and belong to the file that holds the fault; the source itself goes
    // by the name memory. Parser errors point at the offending word: in "float B = ;" the
    // semicolon is column 11. Errors of directives and macros give column 1, as for F(1, 2), which
    // really starts at column 11. The Cullmode case shows that a state's name is matched
    // regardless of letter case and reported in its canonical spelling.
    struct Case {
        const char* source;
        const char* message;
    } const cases[] = {
        {"#include \"sub/a.fh\"\n", "sub/b.fh(2,3): error X3001: unknown type 'floot'\n"},
        {"float A;\n\nfloat B = ;\n", "memory(3,11): error X3020: bad value ';' for 'B'\n"},
        {"#include \"missing.fh\"\n", "memory(1,1): error X1505: cannot open include file 'missing.fh'\n"},
        {"#include \"self.fh\"\n", "self.fh(1,1): error X1506: 'self.fh' includes itself\n"},
        {"#if 1\n", "memory(1,1): error X1503: unexpected end of file in a conditional (missing #endif)\n"},
        {"#if 1 / 0\n#endif\n", "memory(1,1): error X1504: division by zero in #if\n"},
        {"#error stop here\n", "memory(1,1): error X1507: #error stop here\n"},
        {"#pragma once\n", "memory(1,1): error X1501: unknown directive #pragma\n"},
        {"/* open\n\n", "memory(1,1): error X1510: unterminated comment\n"},
        {"#define F(a) a\nfloat x = F(1, 2);\n", "memory(2,1): error X1509: macro 'F' takes 1 arguments, not 2\n"},
        {"technique T { pass P { Cullmode = Sideways; } }\n", "memory(1,35): error X3031: bad value 'Sideways' for state 'CullMode'\n"},
        {"technique T { pass P { Wobble = 1; } }\n", "memory(1,24): error X3030: unknown state 'Wobble'\n"},
        {"technique T { pass P { ZFunc = <Nothing>; } }\n", "memory(1,33): error X3004: undeclared identifier 'Nothing'\n"},
        {"float X[0];\n", "memory(1,9): error X3018: array size must be a number from 1 to 65536\n"},
        {"float X;\nint X;\n", "memory(2,5): error X3003: redefinition of 'X'\n"},
        {"pixel_shader S { }\nvertex_shader S { }\n", "memory(2,15): error X3003: redefinition of 'S'\n"},
        {"technique T { }\ntechnique T { }\n", "memory(2,11): error X3003: redefinition of 'T'\n"},
        {"technique T { pass P { } pass P { } }\n", "memory(1,31): error X3003: redefinition of pass 'P'\n"},
        {"pixel_shader S { }\ntechnique T { pass P { VertexShader = S; } }\n",
         "memory(2,39): error X3031: 'S' is not a vertex shader\n"},
    };
    for (const Case& c : cases) {
        const Built b = Compile(c.source, {}, &inc);
        EXPECT_EQ(b.result, Result::Fail) << c.source;
        // The whole text is compared, not searched, so each source must give exactly one message
        // with no follow-on errors.
        EXPECT_EQ(b.messages, c.message) << c.source;
        // Holds on failure too: the fault in sub/b.fh is met with two files open, and both must be
        // closed on the way out.
        EXPECT_EQ(inc.open, 0);
    }
}

TEST(D3DEffect, PreprocessorMacrosAndConditionals) {
    // Worked through with LEVEL as 3: SQUARE(LEVEL) is 9 and LOW is undefined, so the first branch
    // is taken, and PAIR(2) becomes the two values a float2 needs. In the second #if, 16 % 5 is 1,
    // so the conditional yields -7; ~0 & 0xF0 is 0xF0, which shifted right by 4 is 15; and an
    // unknown name counts as 0.
    const char* src = R"(#define SQUARE(x) ((x) * (x))
#define PAIR(x) x, x
#define A B
#define B A
#define LEVEL 3
#if defined(LEVEL) && LEVEL >= 3 && SQUARE(LEVEL) == 9 && !defined LOW
float2 High = {PAIR(2)};
float A;
#elif LEVEL == 2
float Mid;
#else
float Low;
#endif
#undef LEVEL
#if !defined(LEVEL) && ((1 << 4) % 5 ? -7 : 0) == -7 && (~0 & 0xF0) >> 4 == 15 && UNKNOWN_NAME == 0
int Gone = -7;
#endif
)";
    const Built b = Compile(src);
    ASSERT_EQ(b.result, Result::Ok) << b.messages;
    IEffect* e = Load(b.bytes);
    EXPECT_TRUE(e->GetParameterByName({}, "High"));
    // Only one branch of the chain may be compiled, so neither the #elif nor the #else parameter
    // may exist.
    EXPECT_FALSE(e->GetParameterByName({}, "Mid"));
    EXPECT_FALSE(e->GetParameterByName({}, "Low"));
    EXPECT_TRUE(e->GetParameterByName({}, "A"));  // A -> B -> A stops where it started
    int32_t gone = 0;
    EXPECT_EQ(e->GetInt(e->GetParameterByName({}, "Gone"), gone), Result::Ok);
    EXPECT_EQ(gone, -7);
    e->Release();
    // 33 macros are more than the compiler takes.
    std::vector<EffectMacro> many(33, EffectMacro{"M", "1"});
    std::vector<uint8_t> out;
    // Too many macros is a caller's mistake and gives InvalidCall, unlike Fail for a faulty
    // source. The message pointer may be null.
    EXPECT_EQ(CompileEffect("", 0, many.data(), 33, nullptr, out, nullptr), Result::InvalidCall);
}

TEST(D3DEffect, IncludeDepthIsBounded) {
    MemoryIncludes inc;
    // Each file includes the next: f0 to f39 lead on to f40, which holds the only declaration.
    // That makes 41 nested files and no cycle, so only the depth limit can stop the compile, not
    // the check for a file including itself.
    for (int i = 0; i < 40; ++i)
        inc.files["f" + std::to_string(i) + ".fh"] = "#include \"f" + std::to_string(i + 1) + ".fh\"\n";
    inc.files["f40.fh"] = "float Deep;\n";
    const Built b = Compile("#include \"f0.fh\"\n", {}, &inc);
    EXPECT_EQ(b.result, Result::Fail);
    // Only part of the message is sought, so the test does not fix which file reaches the limit.
    EXPECT_NE(b.messages.find("error X1506: includes nested too deeply"), std::string::npos) << b.messages;
    EXPECT_EQ(inc.open, 0);
}

TEST(D3DEffect, ExpansionIsBounded) {
    // Each macro doubles the one before: a line, or the whole effect, would grow without end.
    std::string doubling = "#define X0 ab\n";
    for (int i = 1; i <= 16; ++i)
        doubling += "#define X" + std::to_string(i) + " X" + std::to_string(i - 1) + " X" + std::to_string(i - 1) + "\n";
    const Built line = Compile(doubling + "X16\n");
    EXPECT_EQ(line.result, Result::Fail);
    EXPECT_NE(line.messages.find("memory(18,1): error X1508: macro expansion too large"), std::string::npos) << line.messages;
    std::string many = doubling;
    // X13 stands for 8192 copies, about 24 KiB, which a single line may hold. Only the sum of 800
    // such lines, over 19 million characters, crosses the limit for the whole effect.
    for (int i = 0; i < 800; ++i) many += "X13\n";
    const Built whole = Compile(many);
    EXPECT_EQ(whole.result, Result::Fail);
    EXPECT_NE(whole.messages.find("error X1508: the effect grows too large"), std::string::npos) << whole.messages;
}

TEST(D3DEffect, InitialiserBracesNestOnlySoDeep) {
    // Builds an initialiser with n openings around a single 1 and n matching closings, so depth is
    // the only thing that can be wrong with it.
    const auto nested = [](int n, const char* open, const char* close) {
        std::string s = "float4 X = ";
        for (int i = 0; i < n; ++i) s += open;
        s += "1";
        for (int i = 0; i < n; ++i) s += close;
        return s + ";\n";
    };
    // Column 12 holds the first opening; the 129th is the one too many.
    const std::string tooDeep = "memory(1,140): error X3000: initialiser of 'X' too deeply nested\n";
    struct Case {
        std::string source;
        std::string message;  // empty: compiles
    } const cases[] = {
        {nested(128, "{", "}"), ""},
        {nested(129, "{", "}"), tooDeep},
        {nested(100000, "{", "}"), tooDeep},
        {nested(100000, "float4(", ")"), "memory(1,914): error X3000: initialiser of 'X' too deeply nested\n"},
    };
    // On the stack the engine gives its reader threads, where effects are compiled.
    std::vector<Built> built;
    Sys::Thread reader;
    ASSERT_TRUE(reader.Start("AsyncReader", Sys::Thread::kReaderStack, [&] {
        // The thread only collects results; all checks are made on the test's own thread
        // afterwards.
        for (const Case& c : cases) built.push_back(Compile(c.source));
    }));
    ASSERT_TRUE(reader.Join());
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(built.size(), std::size(cases));
    for (size_t i = 0; i < built.size(); ++i) {
        // An empty expected message stands for success, and the text must then be empty as well.
        EXPECT_EQ(built[i].result, cases[i].message.empty() ? Result::Ok : Result::Fail) << i;
        EXPECT_EQ(built[i].messages, cases[i].message) << i;
    }
}

TEST(D3DEffect, LongLinesWithoutMacrosAreNoExpansion) {
    // A line far past the expansion limit that expands nothing, or expands a little, still compiles.
    const std::string pad(100000, ' ');
    const Built plain = Compile("float A = 1" + pad + ";\n");
    EXPECT_EQ(plain.result, Result::Ok) << plain.messages;
    // Here a macro is expanded on the long line, but it shrinks the text from three characters to
    // one, so this must not count as runaway growth either.
    const Built macro = Compile("#define ONE 1\nfloat A = ONE" + pad + ";\n");
    EXPECT_EQ(macro.result, Result::Ok) << macro.messages;
}

TEST(D3DEffect, IfExpressionsNestOnlySoDeep) {
    // The parts may be empty, which gives unclosed brackets or bare chains of unary operators. X
    // sits inside the conditional, so the accepted cases also parse a declaration.
    const auto nested = [](int n, const char* open, const char* inner, const char* close) {
        std::string s = "#if ";
        for (int i = 0; i < n; ++i) s += open;
        s += inner;
        for (int i = 0; i < n; ++i) s += close;
        return s + "\nfloat X;\n#endif\n";
    };
    const std::string tooDeep = "memory(1,1): error X1504: #if expression nests too deeply\n";
    // 63 brackets pass and 64 do not, which pins the limit. The long cases stay below 65536
    // characters, for example 7000 * 4 + 1 + 7000 * 4 = 56001 for the nested conditionals, so the
    // depth check answers and not the one for line length. Unclosed brackets must also report the
    // depth, before the missing operand is noticed.
    struct Case {
        std::string source;
        std::string message;  // empty: compiles
    } const cases[] = {
        {nested(63, "(", "1", ")"), ""},
        {nested(64, "(", "1", ")"), tooDeep},
        // Longest lines a line may be after expansion (64 KiB); each used to run off the stack.
        {nested(30000, "(", "1", ")"), tooDeep},
        {nested(60000, "(", "", ""), tooDeep},
        {nested(60000, "!", "0", ""), tooDeep},
        {nested(60000, "-", "1", ""), tooDeep},
        {nested(7000, "1 ? ", "1", " : 0"), tooDeep},
        {nested(20, "1 ? ", "1", " : 0"), ""},
    };
    for (const Case& c : cases) {
        const Built b = Compile(c.source);
        // Only the first 40 characters are printed on failure, since some of these sources run to
        // 60000.
        EXPECT_EQ(b.result, c.message.empty() ? Result::Ok : Result::Fail) << c.source.substr(0, 40);
        EXPECT_EQ(b.messages, c.message) << c.source.substr(0, 40);
    }
}

TEST(D3DEffect, SettersRefuseWrongHandlesClassesAndSizes) {
    const Built b = Compile(kScene);
    IEffect* e = Load(b.bytes);
    const EffectHandle world = e->GetParameterByName({}, "World");
    const EffectHandle sun = e->GetParameterByName({}, "SunDirModel");
    const EffectHandle tex = e->GetParameterByName({}, "DiffuseMap");
    const EffectHandle fade = e->GetParameterByName({}, "Fade");
    const EffectHandle zfunc = e->GetParameterByName({}, "ZFunc");
    // One more than SunDirModel's 32 elements. The buffer really holds 33, so the refused call is
    // about the count and not about unreadable memory.
    std::vector<Vec4> vectors(33);
    std::vector<Matrix> matrices(2);
    int32_t i = 0;
    // The calls run while the table is being built, from top to bottom as a braced list
    // guarantees, and the loop below only compares. Their effects therefore stay: the last
    // accepted write to ZFunc is the 7 read back afterwards. Fade is a single float of 4 bytes, so
    // writing 8 is refused, while a null texture is a valid value.
    struct Case {
        const char* what;
        Result got;
        Result want;
    } const cases[] = {
        {"matrix", e->SetMatrix(world, MatrixIdentity()), Result::Ok},
        {"null handle", e->SetMatrix({}, MatrixIdentity()), Result::InvalidCall},
        {"technique as parameter", e->SetFloat(e->GetCurrentTechnique(), 1), Result::InvalidCall},
        {"two matrices into one", e->SetMatrixArray(world, matrices.data(), 2), Result::InvalidCall},
        {"matrix into a vector", e->SetMatrix(sun, MatrixIdentity()), Result::InvalidCall},
        {"32 vectors", e->SetVectorArray(sun, vectors.data(), 32), Result::Ok},
        {"33 vectors", e->SetVectorArray(sun, vectors.data(), 33), Result::InvalidCall},
        {"float into an int", e->SetFloat(zfunc, 1), Result::InvalidCall},
        {"int into a float", e->SetInt(fade, 1), Result::InvalidCall},
        {"float", e->SetFloat(fade, 0.25f), Result::Ok},
        {"GetInt of a float", e->GetInt(fade, i), Result::InvalidCall},
        {"GetInt of a texture", e->GetInt(tex, i), Result::InvalidCall},
        {"texture into a float", e->SetTexture(fade, nullptr), Result::InvalidCall},
        {"no texture", e->SetTexture(tex, nullptr), Result::Ok},
        {"int", e->SetInt(zfunc, 7), Result::Ok},
        {"too many bytes", e->SetValue(fade, vectors.data(), 8), Result::InvalidCall},
        {"begin without a device", [&] { uint32_t n; return e->Begin(n, 0); }(), Result::InvalidCall},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(e->GetInt(zfunc, i), Result::Ok);
    EXPECT_EQ(i, 7);
    EXPECT_FALSE(e->GetParameterByName(world, "World"));  // parameters have no members
    e->Release();
}

// Adds an effect built from kScene to the recording device. The base creates the device first and
// tears it down last, so the effect never outlives the device it was created on.
class D3DEffectOnDevice : public RecordingDeviceTest {
protected:
    void SetUp() override {
        RecordingDeviceTest::SetUp();
        std::string messages;
        ASSERT_EQ(CreateEffect(device, kScene, uint32_t(std::strlen(kScene)), nullptr, 0, nullptr, effect, &messages), Result::Ok)
            << messages;
    }
    void TearDown() override {
        // gtest runs TearDown even when SetUp failed, so effect may still be null. A count of 0
        // shows that the test body left no extra reference behind.
        if (effect) { EXPECT_EQ(effect->Release(), 0u); }
        RecordingDeviceTest::TearDown();
    }
    // Draws one point so that the device records the states set since the last draw.
    std::vector<StateChange> DrawAndTakeChanges() {
        // Drops earlier draws, so the last entry read below can only come from this call.
        control->ClearDraws();
        // The smallest usable layout: one three-float position at offset 0 of stream 0, matching
        // the 12-byte stride of the draw.
        const VertexElement elements[] = {{0, 0, DeclType::Float3, 0, DeclUsage::Position, 0}, kDeclEnd};
        IVertexDeclaration* decl = nullptr;
        EXPECT_EQ(device->CreateVertexDeclaration(elements, decl), Result::Ok);
        EXPECT_EQ(device->SetVertexDeclaration(decl), Result::Ok);
        const float point[3] = {};
        EXPECT_EQ(device->BeginScene(), Result::Ok);
        EXPECT_EQ(device->DrawPrimitiveUP(PrimitiveType::PointList, 1, point, 12), Result::Ok);
        EXPECT_EQ(device->EndScene(), Result::Ok);
        // Unbinds the declaration before giving up the reference, so the device is not left with
        // this temporary one as its current state.
        EXPECT_EQ(device->SetVertexDeclaration(nullptr), Result::Ok);
        decl->Release();
        // Calling back() on an empty list is undefined, so a draw that was not recorded yields no
        // changes and the caller's own check fails instead.
        return control->Draws().empty() ? std::vector<StateChange>{} : control->Draws().back().changes;
    }

    IEffect* effect = nullptr;
};

TEST_F(D3DEffectOnDevice, FlagsZeroRestoreWhatThePassesSet) {
    const uint32_t cull = RenderState(RenderState::CullMode);
    for (uint32_t flags : {0u, 7u}) {
        // Starts both rounds from the same value, whatever the round before left on the device.
        ASSERT_EQ(device->SetRenderState(RenderState::CullMode, cull), Result::Ok);
        uint32_t passes = 0;
        ASSERT_EQ(effect->Begin(passes, flags), Result::Ok);
        EXPECT_EQ(passes, 2u);
        ASSERT_EQ(effect->BeginPass(0), Result::Ok);
        EXPECT_EQ(RenderState(RenderState::CullMode), uint32_t(CullMode::None));
        EXPECT_EQ(RenderState(RenderState::ZFunc), 4u);  // from the parameter's default
        // Render states are 32-bit integers, so a float state is stored as its bit pattern and
        // must be compared that way.
        EXPECT_EQ(RenderState(RenderState::DepthBias), FloatBits(-0.5f));
        // This value takes a detour: the pass assigns Sampler[0] from DiffuseSampler, whose
        // sampler_state block sets MinFilter.
        uint32_t filter = 0;
        EXPECT_EQ(device->GetSamplerState(0, SamplerState::MinFilter, filter), Result::Ok);
        EXPECT_EQ(filter, uint32_t(TextureFilter::Linear));
        ASSERT_EQ(effect->EndPass(), Result::Ok);
        ASSERT_EQ(effect->End(), Result::Ok);
        // With flags 0, End puts back the value from before Begin; with flags 7 the pass's value
        // stays on the device.
        EXPECT_EQ(RenderState(RenderState::CullMode), flags == 0 ? cull : uint32_t(CullMode::None)) << flags;
    }
}

TEST_F(D3DEffectOnDevice, CommitChangesReappliesParameterDrivenStates) {
    control->SetLogging(true);
    const EffectHandle zfunc = effect->GetParameterByName({}, "ZFunc");
    uint32_t passes = 0;
    ASSERT_EQ(effect->Begin(passes, 0), Result::Ok);
    ASSERT_EQ(effect->BeginPass(0), Result::Ok);
    ASSERT_EQ(effect->SetInt(zfunc, int32_t(Compare::Always)), Result::Ok);
    EXPECT_EQ(RenderState(RenderState::ZFunc), 4u);  // nothing reaches the device before the commit
    ASSERT_EQ(effect->CommitChanges(), Result::Ok);
    EXPECT_EQ(RenderState(RenderState::ZFunc), uint32_t(Compare::Always));
    const std::vector<StateChange> changes = DrawAndTakeChanges();
    // A change is matched in all its fields, so a ZFunc change to another value would not count.
    // The commit must be seen by a draw, not only by reading the state back.
    const StateChange want{StateChange::Kind::Render, 0, uint32_t(RenderState::ZFunc), uint32_t(Compare::Always)};
    EXPECT_NE(std::find(changes.begin(), changes.end(), want), changes.end());
    ASSERT_EQ(effect->EndPass(), Result::Ok);
    ASSERT_EQ(effect->End(), Result::Ok);
    EXPECT_EQ(RenderState(RenderState::ZFunc), uint32_t(Compare::LessEqual));  // the device's own value again
}

TEST_F(D3DEffectOnDevice, PassesBindTexturesAndShaders) {
    control->SetLogging(true);
    ITexture* tex = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, Format::A8R8G8B8, Pool::Managed, tex), Result::Ok);
    ASSERT_EQ(effect->SetTexture(effect->GetParameterByName({}, "DiffuseMap"), tex), Result::Ok);
    // Release reports one reference left, so the effect keeps the texture alive. The pointer may
    // be used below only because the effect still has it set.
    EXPECT_EQ(tex->Release(), 1u);  // the effect holds the other reference
    uint32_t passes = 0;
    ASSERT_EQ(effect->Begin(passes, 0), Result::Ok);
    ASSERT_EQ(effect->BeginPass(0), Result::Ok);
    const std::vector<StateChange> changes = DrawAndTakeChanges();
    auto has = [&](StateChange::Kind kind, uint32_t slot, uint32_t value) {
        for (const StateChange& c : changes)
            if (c.kind == kind && c.slot == slot && c.value == value) return true;
        return false;
    };
    // Slot 0 follows from the chain in kScene: Sampler[0] takes DiffuseSampler, and its Texture
    // entry names DiffuseMap.
    EXPECT_TRUE(has(StateChange::Kind::Texture, 0, control->IdOf(tex)));
    // The test does not know the shaders' values, so any non-zero one proves that a shader was
    // bound.
    bool vertex = false, pixel = false;
    for (const StateChange& c : changes) {
        vertex = vertex || (c.kind == StateChange::Kind::VertexShader && c.value != 0);
        pixel = pixel || (c.kind == StateChange::Kind::PixelShader && c.value != 0);
    }
    EXPECT_TRUE(vertex);
    EXPECT_TRUE(pixel);
    ASSERT_EQ(effect->EndPass(), Result::Ok);
    ASSERT_EQ(effect->End(), Result::Ok);
    // The unbinding shows up only in the changes recorded with a draw, so one more draw is needed
    // after End.
    EXPECT_TRUE([&] {
        for (const StateChange& c : DrawAndTakeChanges())
            if (c.kind == StateChange::Kind::Texture && c.value == 0) return true;
        return false;
    }());  // the texture the pass bound is unbound at End
}

TEST_F(D3DEffectOnDevice, UnpairedCallsAreRefused) {
    uint32_t passes = 0;
    // One sequence, not a set of separate cases: each step relies on the state its predecessors
    // left. The calls are stored and run later, so BeginPass(passes) sees the 2 that Begin wrote,
    // one past the last pass. A refused call must leave the state as it was, or the accepted steps
    // after it would fail.
    struct Step {
        const char* what;
        std::function<Result()> call;
        Result want;
    } const steps[] = {
        {"BeginPass before Begin", [&] { return effect->BeginPass(0); }, Result::InvalidCall},
        {"End before Begin", [&] { return effect->End(); }, Result::InvalidCall},
        {"Begin", [&] { return effect->Begin(passes, 0); }, Result::Ok},
        {"Begin again", [&] { return effect->Begin(passes, 0); }, Result::InvalidCall},
        {"EndPass without a pass", [&] { return effect->EndPass(); }, Result::InvalidCall},
        {"CommitChanges without a pass", [&] { return effect->CommitChanges(); }, Result::InvalidCall},
        {"BeginPass(passes)", [&] { return effect->BeginPass(passes); }, Result::InvalidCall},
        {"BeginPass(1)", [&] { return effect->BeginPass(1); }, Result::Ok},
        {"BeginPass inside a pass", [&] { return effect->BeginPass(0); }, Result::InvalidCall},
        {"End inside a pass", [&] { return effect->End(); }, Result::InvalidCall},
        {"SetTechnique inside Begin", [&] { return effect->SetTechnique(effect->GetTechnique(0)); }, Result::InvalidCall},
        {"EndPass", [&] { return effect->EndPass(); }, Result::Ok},
        {"End", [&] { return effect->End(); }, Result::Ok},
        {"End again", [&] { return effect->End(); }, Result::InvalidCall},
    };
    for (const Step& s : steps) EXPECT_EQ(s.call(), s.want) << s.what;
}

// Every upload writes a changed value to the vertex registers as to the pixel registers, though the
// device's register count is read only once: an upload refused off the device's thread must not
// leave the vertex registers closed to the later ones.
TEST_F(D3DEffectOnDevice, ValuesReachTheVertexRegistersAtEveryUpload) {
    const EffectHandle sun = effect->GetParameterByName({}, "SunDirModel");
    // A reference, not a copy, so each check reads the registers as they are at that moment.
    const DeviceValues& values = static_cast<CDeviceFront*>(device)->Values();
    std::array<Vec4, 32> vectors{};
    uint32_t passes = 0;
    // Gives the 32 vectors distinct first components, first to first + 31. Uploads from 100 and
    // from 200 cover separate ranges, so values left from the first can never be counted for the
    // second.
    const auto uploadWith = [&](float first) {
        for (size_t i = 0; i < vectors.size(); ++i) vectors[i] = {first + float(i), 1, 2, 3};
        EXPECT_EQ(effect->SetVectorArray(sun, vectors.data(), uint32_t(vectors.size())), Result::Ok);
        EXPECT_EQ(effect->CommitChanges(), Result::Ok);
    };
    const auto expectBothSidesHold = [&](float first) {
        size_t found = 0;
        // Scans all the pixel registers, so the test needs no knowledge of where SunDirModel is
        // placed. Exactly 32 must fall into the range, and each register must hold the same on the
        // vertex side.
        for (size_t r = 0; r < kPixelConstants; ++r) {
            EXPECT_EQ(values.vertexConstant[r], values.pixelConstant[r]) << "register " << r;
            found += values.pixelConstant[r][0] >= first && values.pixelConstant[r][0] < first + 32;
        }
        EXPECT_EQ(found, vectors.size());
    };
    ASSERT_EQ(effect->Begin(passes, 0), Result::Ok);
    Sys::Thread other;
    // No BeginPass follows on this thread, yet CommitChanges and EndPass are expected to succeed,
    // so the test counts on this call having opened the pass although its upload was refused.
    ASSERT_TRUE(other.Start("Other", Sys::Thread::kReaderStack, [&] { (void)effect->BeginPass(0); }));  // refused
    // Joined before the first upload, so the two threads never use the effect at the same time.
    ASSERT_TRUE(other.Join());
    uploadWith(100);
    expectBothSidesHold(100);
    uploadWith(200);
    expectBothSidesHold(200);
    ASSERT_EQ(effect->EndPass(), Result::Ok);
    ASSERT_EQ(effect->End(), Result::Ok);
}

TEST_F(D3DEffectOnDevice, ParametersReachTheConstantsAgainAfterAReset) {
    // The order matters: the effect is told of the loss before Reset and of the recovery after it,
    // because Direct3D 9 refuses a reset while default-pool resources are still held.
    ASSERT_EQ(effect->OnLostDevice(), Result::Ok);
    D3D9::PresentParams params;
    params.backBufferWidth = 64;
    params.backBufferHeight = 32;
    params.backBufferFormat = Format::A8R8G8B8;
    ASSERT_EQ(device->Reset(params), Result::Ok);
    ASSERT_EQ(effect->OnResetDevice(), Result::Ok);
    uint32_t passes = 0;
    ASSERT_EQ(effect->Begin(passes, 0), Result::Ok);
    ASSERT_EQ(effect->BeginPass(0), Result::Ok);
    // The same effect object is used again without reloading, and its pass must still set its
    // state on the reset device.
    EXPECT_EQ(RenderState(RenderState::CullMode), uint32_t(CullMode::None));
    ASSERT_EQ(effect->EndPass(), Result::Ok);
    ASSERT_EQ(effect->End(), Result::Ok);
}

}  // namespace
