// The GLSL generator and the reader of the GLSL compiler's logs.
#include "Platform/D3D9/d3dGLShader.h"

#include <cctype>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <string_view>
#include <utility>

namespace D3D9 {

// The epilogues below spell these names out inside their strings, so renaming one here means
// changing it there too.
const char* const kGLDeviceUniformNames[3] = {"zq_AlphaTest", "zq_ClipPlane0", "zq_PixelOffset"};

namespace {

// The position in this table is the attribute location, and GLAttributeLocation must return the
// same numbers: inTexCoord0 stands at 4, inBlendIndices at 12, inBinormal at 16.
const char* const kAttributeNames[kGLAttributeCount] = {
    "inPosition",  "inNormal",    "inColor0",    "inColor1",    "inTexCoord0", "inTexCoord1",    "inTexCoord2",
    "inTexCoord3", "inTexCoord4", "inTexCoord5", "inTexCoord6", "inTexCoord7", "inBlendIndices", "inBlendWeight",
    "inTangent",   "inPointSize", "inBinormal",
};
constexpr uint32_t kColourOutputs = 4;  // one per render target

// Helpers a body may call as it would in the effect languages it was ported from; declared only
// when the body names them.
const struct {
    const char* name;
    const char* definition;
} kHelperMacros[] = {
    {"saturate", "#define saturate(x) clamp((x), 0.0, 1.0)"},
    {"lerp", "#define lerp(a, b, t) mix((a), (b), (t))"},
    {"frac", "#define frac(x) fract(x)"},
    {"mul", "#define mul(v, m) ((m) * (v))"},
};

// D3D compares the alpha the pixel stage wrote, as a byte, against the reference.
const char* const kPixelEpilogue[] = {
    "bool zq_AlphaPasses(float alpha) {",
    "    float a = floor(clamp(alpha, 0.0, 1.0) * 255.0 + 0.5), r = zq_AlphaTest.z;",
    "    int f = int(zq_AlphaTest.y + 0.5);",
    "    return f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r : f == 5 ? a > r : f == 6 ? a != r",
    "         : f == 7 ? a >= r : f != 1;",
    "}",
    "void main() {",
    "    zq_main();",
    "    if (zq_AlphaTest.x != 0.0 && !zq_AlphaPasses(outColor0.a)) discard;",
    "}",
};

// The clip plane works on the stage's own clip-space position; then the position moves by half a
// pixel so that pixel centres fall where D3D puts them (on integer coordinates), which is what the
// renderer's full-screen quads expect when they shift themselves the other way.
const char* const kVertexEpilogue[] = {
    "void main() {",
    "    zq_main();",
    "    gl_ClipDistance[0] = dot(gl_Position, zq_ClipPlane0);",
    "    gl_Position.xy += zq_PixelOffset.xy * gl_Position.w;",
};
// Goes in after the clip distance and the pixel shift, which both work in D3D's orientation;
// flipping y earlier would turn the shift the wrong way. The depth line takes D3D's range 0..w to
// GL's -w..w: z = 0 becomes -w and z = w stays w.
const char* const kClipRemap[] = {
    "    gl_Position.y = -gl_Position.y;",
    "    gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;",
};

// Gathers each distinct name in the text without parsing it, so words inside comments and member
// names such as xyz are in the set too. The transparent comparator lets callers look up plain C
// strings without building a std::string.
std::set<std::string, std::less<>> Identifiers(std::string_view text) {
    std::set<std::string, std::less<>> out;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isalpha(c) || c == '_') {
            size_t j = i + 1;
            while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
            out.emplace(text.substr(i, j - i));
            i = j;
        } else if (std::isdigit(c)) {  // 1e5, 0x1F: not names
            while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '.')) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// Appends text and line origins in step: entry n - 1 of lines tells where line n of the text came
// from. MapLog indexes by that rule, so each call must be given exactly one line, with no newline
// inside.
class Emitter {
public:
    explicit Emitter(GlslShader& out) : m_out(out) {}
    void Line(std::string_view text) {
        m_out.text.append(text).push_back('\n');
        // A generated line records its own 1-based number, since the size is read before the push;
        // MapLog prints it as "in generated line N".
        m_out.lines.push_back(StageLine{kGeneratedFile, uint32_t(m_out.lines.size() + 1), 0});
    }
    // A line of the effect, indented as far as it stood in its file so that columns agree.
    void Source(std::string_view text, const StageLine& origin) {
        // The padding makes a column in the generated text equal the column in the effect's file,
        // so a driver's column can be reported unchanged.
        m_out.text.append(origin.column, ' ').append(text).push_back('\n');
        m_out.lines.push_back(origin);
    }

private:
    GlslShader& m_out;
};

// An array keeps its brackets even with one element: count 1 with array set gives "[1]", while a
// plain value gets none.
std::string UniformDeclaration(const ParameterData& p, const GlslUniform& u) {
    std::string line = "uniform " + u.type + " " + p.name;
    if (u.array) line += "[" + std::to_string(u.count) + "]";
    return line + ";";
}

// Where a vertex stage reading the names finds input i: its own location when the context has it;
// the binormal past the context's inputs borrows the highest input the stage leaves unread; -1
// when there is none.
int32_t InputLocation(uint32_t i, const GlslOptions& options, const std::set<std::string, std::less<>>& names) {
    // With 16 inputs, locations 0 to 15 are the attribute's own and only the binormal, at 16, goes
    // on to the search below.
    if (i < options.vertexInputs) return int32_t(i);
    if (i != kGLBinormalAttribute) return -1;
    // The decrement happens after the test, so with 16 inputs k runs from 15 down to 1. Location
    // 0, the position, is never lent out. A stage that names inBinormal but not inPointSize gets
    // 15.
    for (uint32_t k = std::min(options.vertexInputs, kGLBinormalAttribute); k-- > 1;)
        if (!names.count(kAttributeNames[k])) return int32_t(k);
    return -1;
}

// Writes declarations for what the body names, plus the few things the epilogues need regardless.
// It also records in the result where the binormal ended up and whether the point size is named.
void Declarations(Emitter& e, const EffectData& effect, bool pixel, const GlslOptions& options,
                  const std::set<std::string, std::less<>>& names, GlslShader& out) {
    for (const auto& h : kHelperMacros)
        if (names.count(h.name)) e.Line(h.definition);
    // Declared whether or not the body names them, because the epilogue appended later reads them.
    for (const char* name : kGLDeviceUniformNames) e.Line(std::string("uniform vec4 ") + name + ";");
    if (!pixel) {
        for (uint32_t i = 0; i < kGLAttributeCount; ++i) {
            if (!names.count(kAttributeNames[i])) continue;
            const int32_t location = InputLocation(i, options, names);
            // Set only when the stage names the binormal, and -1 if no input was free. Whoever
            // binds the vertex data needs this, since the location can differ from the one
            // GLAttributeLocation gives.
            if (i == kGLBinormalAttribute) out.binormalLocation = location;
            // Without a location the shader gets an #error line instead, so the failure surfaces
            // through the compiler's log like any other error.
            if (location >= 0)
                e.Line("layout(location = " + std::to_string(location) + ") in vec4 " + kAttributeNames[i] + ";");
            else
                e.Line("#error " + std::string(kAttributeNames[i]) + " needs vertex input " + std::to_string(i) +
                       " and this context has " + std::to_string(options.vertexInputs) + ", every one read");
        }
        out.writesPointSize = names.count("gl_PointSize") != 0;
    } else {
        for (uint32_t i = 0; i < kColourOutputs; ++i) {
            const std::string name = "outColor" + std::to_string(i);
            // Output 0 is declared even if the body never names it, because the alpha test in the
            // epilogue reads outColor0.a.
            if (i == 0 || names.count(name))
                e.Line("layout(location = " + std::to_string(i) + ") out vec4 " + name + ";");
        }
    }
    for (const ParameterData& p : effect.parameters) {
        // Parameters the body doesn't name are left out, and so are those that DescribeGlslUniform
        // can't express in GLSL.
        if (!names.count(p.name)) continue;
        GlslUniform u;
        if (DescribeGlslUniform(p, u)) e.Line(UniformDeclaration(p, u));
    }
}

// Reads decimal digits at i and moves past them; false means there were none. Values stop growing
// at the 32-bit limit and are clamped to it, so a long run of digits can't wrap round to a
// plausible line number.
bool ParseNumber(std::string_view s, size_t& i, uint32_t& out) {
    const size_t start = i;
    uint64_t v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && v < 0xFFFFFFFFu)
        v = v * 10 + uint32_t(s[i++] - '0');
    out = uint32_t(std::min<uint64_t>(v, 0xFFFFFFFFu));
    return i > start;
}

// Moves i only on a match. As i never passes the end of s, substr can't throw; at the very end it
// yields an empty view.
bool Skip(std::string_view s, size_t& i, std::string_view what) {
    if (s.substr(i, what.size()) != what) return false;
    i += what.size();
    return true;
}

// The text is a view into the log, so a LogLine must not outlive the string it was parsed from.
struct LogLine {
    bool placed = false;
    uint32_t line = 0, column = 0;  // column 0: unknown
    bool error = false;
    bool warning = false;
    std::string_view text;
};

// The drivers' forms: Mesa "0:12(7): error: text", NVIDIA "0(12) : error C1008: text", others
// "ERROR: 0:12: text"; a linker's "error: text" has no place.
LogLine ParseLogLine(std::string_view s) {
    LogLine out;
    size_t i = 0;
    uint32_t source = 0, line = 0, column = 0;
    for (const bool error : {true, false}) {
        // A failed attempt leaves i wherever it stopped, so each form starts again from 0.
        i = 0;
        if (Skip(s, i, error ? "ERROR: " : "WARNING: ") && ParseNumber(s, i, source) && Skip(s, i, ":") &&
            ParseNumber(s, i, line) && Skip(s, i, ": ")) {
            return LogLine{true, line, 0, error, !error, s.substr(i)};
        }
    }
    i = 0;
    if (ParseNumber(s, i, source) && Skip(s, i, ":") && ParseNumber(s, i, line) && Skip(s, i, "(") &&
        ParseNumber(s, i, column) && Skip(s, i, "): ")) {
        out = LogLine{true, line, column, false, false, {}};  // Mesa counts columns from 1, as we do
    } else if (i = 0; ParseNumber(s, i, source) && Skip(s, i, "(") && ParseNumber(s, i, line) && Skip(s, i, ") : ")) {
        out = LogLine{true, line, 0, false, false, {}};
    } else {
        // No place was recognised, so the whole line is searched for a severity word, which is how
        // a linker's "error: text" gets through.
        i = 0;
    }
    const std::string_view rest = s.substr(i);
    // The word must open the rest of the line. A line without one, such as a note or a summary,
    // comes back as neither error nor warning, and MapLog skips it.
    for (std::string_view word : {"error", "ERROR", "warning", "WARNING"}) {
        if (rest.substr(0, word.size()) != word) continue;
        size_t j = word.size();
        while (j < rest.size() && rest[j] != ':') ++j;  // "error C1008:" keeps only the text
        out.error = word[0] == 'e' || word[0] == 'E';
        out.warning = !out.error;
        out.text = j < rest.size() ? rest.substr(j + 1) : std::string_view();
        while (!out.text.empty() && out.text.front() == ' ') out.text.remove_prefix(1);
        return out;
    }
    return out;
}

}  // namespace

// The returned numbers are indices into kAttributeNames, and -1 marks a usage or index the
// generated shaders have no input for. TexCoord 3 gives 4 + 3 = 7, which is inTexCoord3.
int GLAttributeLocation(DeclUsage usage, uint32_t index) {
    switch (usage) {
    case DeclUsage::Position: return index == 0 ? 0 : -1;
    case DeclUsage::Normal: return index == 0 ? 1 : -1;
    case DeclUsage::Color: return index < 2 ? int(2 + index) : -1;
    case DeclUsage::TexCoord: return index < 8 ? int(4 + index) : -1;
    case DeclUsage::BlendIndices: return index == 0 ? 12 : -1;
    case DeclUsage::BlendWeight: return index == 0 ? 13 : -1;
    case DeclUsage::Tangent: return index == 0 ? 14 : -1;
    case DeclUsage::PSize: return index == 0 ? 15 : -1;
    case DeclUsage::Binormal: return index == 0 ? 16 : -1;
    default: return -1;
    }
}

const char* GLAttributeName(uint32_t location) {
    return location < kGLAttributeCount ? kAttributeNames[location] : nullptr;
}

GLDeviceUniforms MakeGLDeviceUniforms(const DeviceValues& v) {
    GLDeviceUniforms b{};
    // The layout must match what kPixelEpilogue reads: x enables the test, y is the comparison's
    // number, z the reference as 0 to 255. With function 7 and reference 128, an alpha of 0.5
    // rounds to 128 and passes, while 0.49 rounds to 125 and is discarded.
    b.alphaTest[0] = v.render[size_t(RenderState::AlphaTestEnable)] ? 1.0f : 0.0f;
    b.alphaTest[1] = float(v.render[size_t(RenderState::AlphaFunc)]);
    b.alphaTest[2] = float(v.render[size_t(RenderState::AlphaRef)] & 0xFF);
    for (int i = 0; i < 4; ++i) b.clipPlane0[i] = v.clipPlane[0][size_t(i)];
    // Clip space is 2 units wide, so 1 / width is half a pixel: for 800 pixels, 0.00125 against a
    // pixel of 0.0025. The y offset is negative because clip space points up while D3D's rows run
    // down. An empty viewport gives no shift instead of a division by zero.
    b.pixelOffset[0] = v.viewport.width ? 1.0f / float(v.viewport.width) : 0.0f;
    b.pixelOffset[1] = v.viewport.height ? -1.0f / float(v.viewport.height) : 0.0f;
    return b;
}

// Works out the GLSL type and array shape of a parameter. On false, only the array fields have
// been filled in and the type is empty or default, so u should not be used.
bool DescribeGlslUniform(const ParameterData& p, GlslUniform& u) {
    u = GlslUniform{};
    u.array = p.elements != 0;
    // Zero elements means a plain value, held as a count of 1; one element is still an array.
    u.count = p.elements ? p.elements : 1;
    if (p.type == ParameterType::Sampler || p.type == ParameterType::Sampler2D) {
        u.type = "sampler2D";
        u.base = p.type;
        return true;
    }
    if (p.type == ParameterType::SamplerCube) {
        u.type = "samplerCube";
        u.base = p.type;
        return true;
    }
    if (!p.Numeric()) return false;
    u.base = p.type;
    const char* prefix = p.type == ParameterType::Float ? "" : p.type == ParameterType::Int ? "i" : "b";
    const char* scalar = p.type == ParameterType::Float ? "float" : p.type == ParameterType::Int ? "int" : "bool";
    const bool isMatrix = p.cls == ParameterClass::MatrixRows && p.rows > 1 && p.columns > 1;
    if (isMatrix && p.type == ParameterType::Float) {
        u.matrix = true;
        u.rows = p.rows;
        u.columns = p.columns;
        // GLSL's matCxR puts the column count first, so a 4-row, 3-column matrix becomes mat4x3:
        // each D3D row is stored as a GLSL column. That transposition is why the mul macro swaps
        // its operands, and a vec4 times this matrix still yields a vec3.
        u.type = p.rows == p.columns ? "mat" + std::to_string(p.rows)
                                     : "mat" + std::to_string(p.rows) + "x" + std::to_string(p.columns);
        return true;
    }
    // Vectors, a one-row or one-column matrix as a vector of its cells, other int and bool matrices
    // as arrays of their rows.
    const uint32_t width = isMatrix ? p.columns : p.cls == ParameterClass::MatrixRows ? p.rows * p.columns : p.columns;
    if (isMatrix) {
        // Each element contributes all its rows: an array of 4 bool matrices of 2 rows and 3
        // columns becomes 8 bvec3, with row r of element e at index e * 2 + r.
        u.count *= p.rows;
        u.array = true;
    }
    u.columns = width;
    // GLSL has no one-component vector type, so width 1 must use the scalar name.
    u.type = width == 1 ? std::string(scalar) : std::string(prefix) + "vec" + std::to_string(width);
    return true;
}

// Builds the shader in a fixed order: version, declarations, the body with its main renamed, then
// an epilogue whose real main calls it. A null stage gets a small built-in body that passes the
// position through or writes white.
GlslShader GenerateGlsl(const EffectData& effect, const StageData* stage, bool pixel, const GlslOptions& options) {
    static const StageData kOwnVertex{
        false, "", "void main() { gl_Position = inPosition; }\n", {{kGeneratedFile, 0, 0}}};
    static const StageData kOwnPixel{true, "", "void main() { outColor0 = vec4(1.0); }\n", {{kGeneratedFile, 0, 0}}};
    const StageData& s = stage ? *stage : pixel ? kOwnPixel : kOwnVertex;
    GlslShader out;
    Emitter e(out);
    // GLSL allows only comments and white space before #version, so this must be the first line
    // emitted.
    e.Line("#version 330 core");
    Declarations(e, effect, pixel, options, Identifiers(s.text), out);
    // The body's main becomes zq_main, which the epilogue calls before its own work. The #undef
    // after the body is needed, or the epilogue's main would be renamed as well.
    e.Line("#define main zq_main");
    size_t at = 0;
    // Walks the text and its line origins together, so s.lines needs one entry per line of text;
    // the loop ends when either runs out.
    for (size_t i = 0; i < s.lines.size() && at < s.text.size(); ++i) {
        const size_t end = s.text.find('\n', at);
        // On a last line without a newline, end is npos and the length is huge; substr cuts it to
        // what is left.
        const std::string_view line = std::string_view(s.text).substr(at, end - at);
        if (s.lines[i].file == kGeneratedFile)
            e.Line(line);
        else
            e.Source(line, s.lines[i]);
        at = end == std::string::npos ? s.text.size() : end + 1;
    }
    e.Line("#undef main");
    if (pixel) {
        for (const char* l : kPixelEpilogue) e.Line(l);
        return out;
    }
    for (const char* l : kVertexEpilogue) e.Line(l);
    if (options.remapClipSpace)
        for (const char* l : kClipRemap) e.Line(l);
    // kVertexEpilogue leaves main open so that the clip-space remap can be added inside it; this
    // closes it in both cases.
    e.Line("}");
    return out;
}

namespace {

// Which stage a link log line speaks of: 1 vertex, 2 pixel, 0 neither. The first named wins.
int NamedStage(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    // npos is the largest value, so a missing word loses each comparison. In "fragment input not
    // written by vertex shader" the fragment is found first and the answer is 2.
    const size_t vertex = lower.find("vertex"), pixel = std::min(lower.find("fragment"), lower.find("pixel"));
    if (vertex == std::string::npos && pixel == std::string::npos) return 0;
    return vertex < pixel ? 1 : 2;
}

// A section header of a link log ("Vertex info", "Fragment info"): the stage its lines speak of.
int SectionStage(std::string_view raw) {
    const size_t info = raw.find(" info");
    // Only a line that ends in " info" and has no colon counts, so a message that merely contains
    // the word isn't taken for a header.
    if (info == std::string_view::npos || info + 5 != raw.size() || raw.find(':') != std::string_view::npos) return 0;
    return NamedStage(raw.substr(0, info));
}

// The log's lines into messages. stageOf picks, for a line (with the header stage it stands under),
// the generated shader its place refers to and the stage whose first line takes it otherwise.
template <typename StageOf>
void MapLog(const std::string& log, const EffectData& effect, const StageData* first, EffectMessages& messages,
            bool failed, StageOf stageOf) {
    const auto fileName = [&](uint32_t file) -> std::string_view {
        // An index outside the effect's file list, kept here for code that came from no listed
        // file, is shown as "memory".
        return file < effect.files.size() ? std::string_view(effect.files[file]) : std::string_view("memory");
    };
    const auto firstLine = [](const StageData* stage) {
        return stage && !stage->lines.empty() ? stage->lines.front() : StageLine{0, 1, 0};
    };
    bool reported = false;
    int section = 0;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        std::string_view raw = std::string_view(log).substr(at, end - at);
        at = end + 1;
        while (!raw.empty() && (raw.back() == '\r' || raw.back() == ' ')) raw.remove_suffix(1);
        if (const int header = SectionStage(raw)) {
            section = header;
            continue;
        }
        const LogLine l = ParseLogLine(raw);
        if (!l.error && !l.warning) continue;
        // Warnings don't count: a failed build that logged only warnings must still produce an
        // error below.
        reported = reported || l.error;
        const std::pair<const GlslShader*, const StageData*> where = stageOf(l.text, section);
        const GlslShader* shader = where.first;
        const StageLine base = firstLine(where.second);
        const StageLine* origin =
            shader && l.placed && l.line >= 1 && l.line <= shader->lines.size() ? &shader->lines[l.line - 1] : nullptr;
        auto add = [&](std::string_view file, uint32_t line, uint32_t column, std::string_view text) {
            if (l.error)
                messages.Error(file, line, column, EffectError::StageCompile, text);
            else
                messages.Warning(file, line, column, EffectError::StageCompile, text);
        };
        // The driver's line was looked up in the shader's origins and belongs to the effect, so
        // its place there is reported. Without a driver column, the start of the line is used;
        // origins count columns from 0 and messages from 1, hence the + 1.
        if (origin && origin->file != kGeneratedFile) {
            add(fileName(origin->file), origin->line, l.column ? l.column : origin->column + 1, l.text);
        } else if (origin) {  // the generator's own code, which the body's names can break
            add(fileName(base.file), base.line, base.column + 1,
                "in generated line " + std::to_string(origin->line) + ": " + std::string(l.text));
        } else {
            add(fileName(base.file), base.line, base.column + 1, l.text);
        }
    }
    // A failed build always leaves at least one error, even if the log is empty or in an unknown
    // form: the log's first non-blank line is used, or a stock phrase.
    if (failed && !reported) {
        const StageLine base = firstLine(first);
        std::string_view text = log;
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
        if (const size_t nl = text.find('\n'); nl != std::string_view::npos) text = text.substr(0, nl);
        messages.Error(fileName(base.file), base.line, base.column + 1, EffectError::StageCompile,
                       text.empty() ? std::string_view("the shader did not build") : text);
    }
}

}  // namespace

// A compile log concerns a single shader, so each line maps to the same pair and section headers
// make no difference.
void MapGlslLog(const std::string& log, const GlslShader* shader, const EffectData& effect, const StageData* fallback,
                EffectMessages& messages, bool failed) {
    MapLog(log, effect, fallback, messages, failed,
           [&](std::string_view, int) { return std::make_pair(shader, fallback); });
}

void MapGlslLinkLog(const std::string& log, const EffectData& effect, const GlslLinkedStage& vertex,
                    const GlslLinkedStage& pixel, EffectMessages& messages, bool failed) {
    // Takes the messages that name no stage, and those for a stage that has no StageData of its
    // own; it is null only when both stages lack one.
    const StageData* first = vertex.stage ? vertex.stage : pixel.stage;
    MapLog(log, effect, first, messages, failed, [&](std::string_view text, int section) {
        // The header a line stands under outranks the words in it, since a line in the vertex
        // section may well mention the fragment stage.
        const int named = section ? section : NamedStage(text);
        if (named == 1) return std::make_pair(vertex.shader, vertex.stage ? vertex.stage : first);
        if (named == 2) return std::make_pair(pixel.shader, pixel.stage ? pixel.stage : first);
        // The cast keeps the pair's type equal to that of the other returns, which the lambda's
        // deduced return type requires. A null shader makes MapLog ignore the line number, as it
        // can't tell whose text it counts in.
        return std::make_pair(static_cast<const GlslShader*>(nullptr), first);
    });
}

}  // namespace D3D9
