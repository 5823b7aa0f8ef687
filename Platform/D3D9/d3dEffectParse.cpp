// Parser of the effect container language into an effect description.
#include "Platform/D3D9/d3dEffectParse.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

#include "Platform/D3D9/d3dStates.h"
#include "Platform/D3D9/d3dTypes.h"

namespace D3D9 {

namespace {

// The value names a state accepts.
enum class Domain { Number, Bool, Float, Compare, Blend, BlendOp, Cull, Fill, StencilOp, Filter, Address };

// One word an effect may write for a state, and the number stored in its place.
struct NamedValue {
    const char* name;
    uint32_t value;
};
struct DomainValues {
    Domain domain;
    std::vector<NamedValue> values;
};
// The same word can differ by domain: Zero is 1 as a blend and 2 as a stencil operation, None is 1
// for culling and 0 for a filter. Number, Bool and Float have no entry, so FindValue gives them no
// words beyond true and false, and Float not even those.
const DomainValues kDomainValues[] = {
    {Domain::Compare,
     {{"Never", 1}, {"Less", 2}, {"Equal", 3}, {"LessEqual", 4}, {"Greater", 5}, {"NotEqual", 6}, {"GreaterEqual", 7}, {"Always", 8}}},
    {Domain::Blend,
     {{"Zero", 1}, {"One", 2}, {"SrcColor", 3}, {"InvSrcColor", 4}, {"SrcAlpha", 5}, {"InvSrcAlpha", 6}, {"DestAlpha", 7},
      {"InvDestAlpha", 8}, {"DestColor", 9}, {"InvDestColor", 10}, {"SrcAlphaSat", 11}, {"BlendFactor", 14}, {"InvBlendFactor", 15}}},
    {Domain::BlendOp, {{"Add", 1}, {"Subtract", 2}, {"RevSubtract", 3}, {"Min", 4}, {"Max", 5}}},
    {Domain::Cull, {{"None", 1}, {"CW", 2}, {"CCW", 3}}},
    {Domain::Fill, {{"Point", 1}, {"Wireframe", 2}, {"Solid", 3}}},
    {Domain::StencilOp,
     {{"Keep", 1}, {"Zero", 2}, {"Replace", 3}, {"IncrSat", 4}, {"DecrSat", 5}, {"Invert", 6}, {"Incr", 7}, {"Decr", 8}}},
    {Domain::Filter, {{"None", 0}, {"Point", 1}, {"Linear", 2}, {"Anisotropic", 3}}},
    {Domain::Address, {{"Wrap", 1}, {"Mirror", 2}, {"Clamp", 3}, {"Border", 4}, {"MirrorOnce", 5}}},
};

// One assignable state: its spelling, whether it belongs to the device's render states or to a
// sampler, its number there, and the domain that decides how its value is read.
struct StateName {
    const char* name;
    StateTarget target;
    uint32_t id;
    Domain domain;
};
// The enumerator's own name becomes the spelling looked up in effects, so text and number cannot
// drift apart.
#define RS(n, d) {#n, StateTarget::Render, uint32_t(RenderState::n), Domain::d}
#define SS(n, d) {#n, StateTarget::Sampler, uint32_t(SamplerState::n), Domain::d}
// A state absent from this table is an unknown state to the parser. The domain given here also
// drives IsFloatState, so a state marked Float is both parsed and later recognised as float bits.
const StateName kStates[] = {
    RS(ZEnable, Bool), RS(FillMode, Fill), RS(ZWriteEnable, Bool), RS(AlphaTestEnable, Bool), RS(SrcBlend, Blend),
    RS(DestBlend, Blend), RS(CullMode, Cull), RS(ZFunc, Compare), RS(AlphaRef, Number), RS(AlphaFunc, Compare),
    RS(AlphaBlendEnable, Bool), RS(FogEnable, Bool), RS(StencilEnable, Bool), RS(StencilFail, StencilOp),
    RS(StencilZFail, StencilOp), RS(StencilPass, StencilOp), RS(StencilFunc, Compare), RS(StencilRef, Number),
    RS(StencilMask, Number), RS(StencilWriteMask, Number), RS(TextureFactor, Number), RS(ClipPlaneEnable, Number),
    RS(PointSpriteEnable, Bool), RS(MultisampleAntialias, Bool), RS(ColorWriteEnable, Number), RS(BlendOp, BlendOp),
    RS(ScissorTestEnable, Bool), RS(SlopeScaleDepthBias, Float), RS(TwoSidedStencilMode, Bool),
    RS(CcwStencilFail, StencilOp), RS(CcwStencilZFail, StencilOp), RS(CcwStencilPass, StencilOp),
    RS(CcwStencilFunc, Compare), RS(BlendFactor, Number), RS(SrgbWriteEnable, Bool), RS(DepthBias, Float),
    RS(SeparateAlphaBlendEnable, Bool), RS(SrcBlendAlpha, Blend), RS(DestBlendAlpha, Blend), RS(BlendOpAlpha, BlendOp),
    SS(AddressU, Address), SS(AddressV, Address), SS(AddressW, Address), SS(BorderColor, Number),
    SS(MagFilter, Filter), SS(MinFilter, Filter), SS(MipFilter, Filter), SS(MipMapLodBias, Float),
    SS(MaxMipLevel, Number), SS(MaxAnisotropy, Number), SS(SrgbTexture, Bool),
};
#undef RS
#undef SS

// Ignores case. samplerOnly hides the render states, so ZEnable inside a sampler_state block or
// with an index is unknown. The result points into the static table and stays valid.
const StateName* FindState(const std::string& name, bool samplerOnly) {
    for (const StateName& s : kStates)
        if ((!samplerOnly || s.target == StateTarget::Sampler) && strcasecmp(s.name, name.c_str()) == 0) return &s;
    return nullptr;
}

// Ignores case, and leaves out alone when the word is not one of the domain's: "one" gives 2 for a
// blend and fails for a comparison.
bool FindValue(Domain d, const std::string& name, uint32_t& out) {
    if (d == Domain::Bool || d == Domain::Number) {
        if (strcasecmp(name.c_str(), "true") == 0 || strcasecmp(name.c_str(), "false") == 0) {
            out = strcasecmp(name.c_str(), "true") == 0;
            return true;
        }
    }
    for (const DomainValues& dv : kDomainValues)
        if (dv.domain == d)
            for (const NamedValue& v : dv.values)
                if (strcasecmp(v.name, name.c_str()) == 0) {
                    out = v.value;
                    return true;
                }
    return false;
}

// Braces and constructor calls nested in one initialiser. Each level is a nested call of the
// parser, so a file of a few thousand '{' would otherwise run the reader's thread off its stack;
// real values nest two or three deep.
constexpr uint32_t kMaxInitialiserDepth = 128;

enum class Tok { End, Ident, Number, String, Punct };

// A string token keeps its quotes in text, so a quoted brace or keyword never compares equal to
// the real one.
struct Token {
    Tok kind = Tok::End;
    std::string text;
    uint32_t line = 0;  // index into the source lines
    uint32_t column = 0;  // 0-based within that line's text
};

// Works line by line, so no token crosses a line end. Line and column are kept with each token
// both for messages and for cutting stage code out of the source text.
std::vector<Token> Tokenise(const PreprocessedSource& src) {
    std::vector<Token> out;
    for (uint32_t li = 0; li < src.lines.size(); ++li) {
        const std::string& s = src.lines[li].text;
        size_t i = 0;
        while (i < s.size()) {
            // The character functions are undefined for negative values, which a plain char may
            // hold for bytes above 127.
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (std::isspace(c)) {
                ++i;
                continue;
            }
            // Starts as a single punctuation character; the branches below widen it. A doubled
            // sign such as "==" therefore becomes two tokens.
            Token t{Tok::Punct, {}, li, uint32_t(i)};
            size_t j = i + 1;
            if (std::isalpha(c) || c == '_') {
                t.kind = Tok::Ident;
                while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
            } else if (std::isdigit(c) || (c == '.' && j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))) {
                // Takes letters too, so "0x1F" and "1.5f" stay whole and the parser judges them
                // later. A sign joins only straight after an e: "1e-3" is one token, "1-3" is
                // three.
                t.kind = Tok::Number;
                while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                                        ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
                    ++j;
            } else if (c == '"') {
                t.kind = Tok::String;
                while (j < s.size() && s[j] != '"') ++j;
                // Steps over the closing quote, but not past the end of the line when there is
                // none. A backslash has no special meaning within the quotes.
                j = std::min(j + 1, s.size());
            }
            t.text = s.substr(i, j - i);
            out.push_back(std::move(t));
            i = j;
        }
    }
    return out;
}

// Recursive descent over a token list made up front, with m_pos as the only cursor. Each rule
// consumes its own tokens, adds its result to m_effect and answers false after reporting an error,
// which unwinds the whole parse, so at most one error is reported per run. Names resolve only
// against what is already parsed, so parameters and stages must be declared before a sampler or
// pass uses them. Stage bodies are not parsed: their braces are counted and their text is copied
// from the source lines.
class Parser {
public:
    Parser(const PreprocessedSource& src, EffectMessages& messages)
        : m_src(src), m_messages(messages), m_tokens(Tokenise(src)) {}

    // Meant for one call, since it moves the finished effect out. Any word that opens neither a
    // technique nor a stage is tried as a parameter, so a stray word is reported as an unknown
    // type. A source without tokens gives an effect without declarations, and succeeds.
    bool Run(EffectData& out) {
        while (Peek().kind != Tok::End) {
            const std::string& word = Peek().text;
            bool ok;
            if (word == "technique") ok = Technique();
            else if (word == "vertex_shader" || word == "pixel_shader") ok = Stage();
            else ok = Parameter();
            if (!ok) return false;
        }
        // Stage lines refer to files by index, so the list is taken over whole and in the same
        // order.
        m_effect.files = m_src.files;
        out = std::move(m_effect);
        return true;
    }

private:
    // Past the last token this gives an End token with empty text, so rules can look ahead without
    // testing the range. The reference stays valid because the token list does not change after
    // construction.
    const Token& Peek(size_t ahead = 0) const {
        static const Token kEnd;
        return m_pos + ahead < m_tokens.size() ? m_tokens[m_pos + ahead] : kEnd;
    }
    // At the end it keeps returning End without moving. Loops that consume tokens must therefore
    // test for End or fail on it, or they would never stop.
    Token Next() {
        Token t = Peek();
        if (m_pos < m_tokens.size()) ++m_pos;
        return t;
    }
    // Compares the text only, whatever the token's kind, and exactly: keywords are case sensitive,
    // unlike the state names.
    bool Is(const char* text) const { return Peek().kind != Tok::End && Peek().text == text; }
    bool Accept(const char* text) {
        if (!Is(text)) return false;
        ++m_pos;
        return true;
    }

    bool Fail(const Token& at, uint32_t code, const std::string& text) {
        if (at.kind == Tok::End) {
            const SourceLine* last = m_src.lines.empty() ? nullptr : &m_src.lines.back();
            m_messages.Error(last ? m_src.files[last->file] : "memory", last ? last->line : 1,
                             last ? uint32_t(last->text.size() + 1) : 1, code, text);
        } else {
            const SourceLine& l = m_src.lines[at.line];
            m_messages.Error(m_src.files[l.file], l.line, at.column + 1, code, text);
        }
        return false;
    }
    // On a mismatch nothing is consumed, and the error points at the token found in place of the
    // expected one.
    bool Expect(const char* text) {
        if (Accept(text)) return true;
        return Fail(Peek(), EffectError::Syntax,
                    std::string("syntax error: expected '") + text + "' before '" + (Peek().kind == Tok::End ? "end of file" : Peek().text) + "'");
    }
    // Accepts any identifier, keywords included.
    bool Name(std::string& out) {
        if (Peek().kind != Tok::Ident)
            return Fail(Peek(), EffectError::Syntax, "syntax error: expected a name before '" + (Peek().kind == Tok::End ? std::string("end of file") : Peek().text) + "'");
        out = Next().text;
        return true;
    }

    // Names are looked up by hash: an effect may declare tens of thousands of parameters, and a
    // scan per declaration made loading such a file quadratic.
    int FindParameter(const std::string& name) const {
        const auto it = m_parameterIndex.find(name);
        return it == m_parameterIndex.end() ? -1 : int(it->second);
    }
    // An index into the effect's stages, or -1. StageRef adds one to it for the stored form.
    int FindStage(const std::string& name) const {
        const auto it = m_stageIndex.find(name);
        return it == m_stageIndex.end() ? -1 : int(it->second);
    }

    // "float4x4" and the like into class, type and shape.
    bool ParseType(const std::string& word, ParameterData& p) {
        static const struct {
            const char* base;
            ParameterType type;
        } kBases[] = {{"float", ParameterType::Float}, {"half", ParameterType::Float}, {"int", ParameterType::Int},
                      {"bool", ParameterType::Bool}};
        static const struct {
            const char* name;
            ParameterType type;
        } kObjects[] = {{"texture", ParameterType::Texture}, {"sampler", ParameterType::Sampler},
                        {"sampler2D", ParameterType::Sampler2D}, {"samplerCUBE", ParameterType::SamplerCube},
                        {"string", ParameterType::String}};
        for (const auto& o : kObjects)
            if (word == o.name) {
                // Rows and columns keep their default of 1, which the compiled form's reader
                // requires even of objects.
                p.cls = ParameterClass::Object;
                p.type = o.type;
                return true;
            }
        for (const auto& b : kBases) {
            const size_t n = std::strlen(b.base);
            // The base is matched as a prefix and the remainder must be a shape: "float3" leaves
            // "3", a vector of 3 columns and 1 row; "float3x4" leaves "3x4", 3 rows and 4 columns;
            // "float5" matches no shape and ends in false.
            if (word.compare(0, n, b.base) != 0) continue;
            const std::string dims = word.substr(n);
            // Set before the shape is known to be good, so p means something only when the result
            // is true.
            p.type = b.type;
            if (dims.empty()) {
                p.cls = ParameterClass::Scalar;
                return true;
            }
            if (dims.size() == 1 && dims[0] >= '1' && dims[0] <= '4') {
                p.cls = ParameterClass::Vector;
                p.columns = uint32_t(dims[0] - '0');
                return true;
            }
            if (dims.size() == 3 && dims[1] == 'x' && dims[0] >= '1' && dims[0] <= '4' && dims[2] >= '1' && dims[2] <= '4') {
                p.cls = ParameterClass::MatrixRows;
                p.rows = uint32_t(dims[0] - '0');
                p.columns = uint32_t(dims[2] - '0');
                return true;
            }
        }
        return false;
    }

    bool Parameter() {
        while (Is("uniform") || Is("shared") || Is("static") || Is("const") || Is("extern")) Next();
        // Copied before it is consumed, so the error for an unknown type points at the type word.
        // The storage words skipped above leave no trace in the effect.
        const Token typeTok = Peek();
        ParameterData p;
        if (typeTok.kind != Tok::Ident || !ParseType(typeTok.text, p))
            return Fail(typeTok, EffectError::UnknownType, "unknown type '" + typeTok.text + "'");
        Next();
        const Token nameTok = Peek();
        if (!Name(p.name)) return false;
        if (FindParameter(p.name) >= 0) return Fail(nameTok, EffectError::Redefinition, "redefinition of '" + p.name + "'");
        if (Accept("[")) {
            const Token n = Next();
            char* end = nullptr;
            const unsigned long v = n.kind == Tok::Number ? std::strtoul(n.text.c_str(), &end, 10) : 0;
            // The kind is tested first because end stays null for anything but a number. "4"
            // passes; "4.5" and "4f" stop short of the end of the text and are refused, as is 0,
            // which would otherwise mean "not an array".
            if (n.kind != Tok::Number || *end || v < 1 || v > 65536)
                return Fail(n, EffectError::BadArraySize, "array size must be a number from 1 to 65536");
            p.elements = uint32_t(v);
            if (!Expect("]")) return false;
        }
        if (Accept(":") && !Name(p.semantic)) return false;
        if (Is("<") && !Annotations(p.annotations)) return false;
        // Sized before the initialiser, because Values writes by position and treats this size as
        // the limit. Cells it does not reach stay 0: a float4 given {1, 2} holds 1, 2, 0, 0.
        p.value.assign(p.Cells(), 0);
        if (Accept("=") && !Initialiser(p)) return false;
        if (!Expect(";")) return false;
        // The index is the size before the append, and the name must be read before p is moved
        // from. Since this follows the initialiser, a sampler cannot refer to itself.
        m_parameterIndex.emplace(p.name, m_effect.parameters.size());
        m_effect.parameters.push_back(std::move(p));
        return true;
    }

    bool Annotations(std::vector<Annotation>& out) {
        Next();  // '<'
        while (!Accept(">")) {
            // Only lends ParseType a place to write. The type is kept and the shape dropped, so a
            // float4 annotation is recorded as Float.
            ParameterData shape;
            Annotation a;
            // At the end of the source this is an End token, which fails the test below and so
            // ends the loop.
            const Token t = Next();
            if (t.kind != Tok::Ident || !ParseType(t.text, shape))
                return Fail(t, EffectError::UnknownType, "unknown annotation type '" + t.text + "'");
            a.type = shape.type;
            // The value is then gathered token by token up to the semicolon, without the blanks
            // between tokens: { 1, 2 } is kept as {1,2}. A string keeps its quotes and inner
            // blanks.
            if (!Name(a.name) || !Expect("=")) return false;
            while (!Is(";") && Peek().kind != Tok::End) a.value += Next().text;
            if (!Expect(";")) return false;
            out.push_back(std::move(a));
        }
        return true;
    }

    // The declared type picks the form: quoted text, a sampler_state block, or numbers. A texture
    // accepts none.
    bool Initialiser(ParameterData& p) {
        if (p.type == ParameterType::String) {
            const Token t = Next();
            if (t.kind != Tok::String) return Fail(t, EffectError::BadInitialiser, "a string parameter needs a \"text\"");
            p.text = t.text.substr(1, t.text.size() >= 2 ? t.text.size() - 2 : 0);
            return true;
        }
        if (p.IsSampler()) {
            if (!Expect("sampler_state") || !Expect("{")) return false;
            while (!Accept("}"))
                if (!Assignment(p.samplerStates, true)) return false;
            return true;
        }
        if (!p.Numeric()) return Fail(Peek(), EffectError::BadInitialiser, "'" + p.name + "' cannot have a value");
        // One counter is shared by all nesting levels, which is what flattens nested braces into
        // consecutive cells.
        size_t cell = 0;
        return Values(p, cell, 0);
    }

    // Numbers, nested braces and constructor calls (float4(...)) flattened into the cells.
    bool Values(ParameterData& p, size_t& cell, uint32_t depth) {
        // The comma expression consumes the constructor's name and its parenthesis, so in both
        // cases the token just passed is the opening one. The name itself is not compared with the
        // parameter's type.
        if (Accept("{") || (Peek().kind == Tok::Ident && Peek(1).text == "(" && (Next(), Next(), true))) {
            const Token open = m_tokens[m_pos - 1];
            if (depth >= kMaxInitialiserDepth)
                return Fail(open, EffectError::Syntax, "initialiser of '" + p.name + "' too deeply nested");
            const char* close = open.text == "{" ? "}" : ")";
            while (!Accept(close)) {
                if (!Values(p, cell, depth + 1)) return false;
                // A comma is required between values but also allowed after the last: {1, 2,} is
                // read like {1, 2}.
                if (!Is(close) && !Expect(",")) return false;
            }
            return true;
        }
        // The tokeniser never puts a leading minus into a number, so it is taken separately.
        const bool negative = Accept("-");
        const Token t = Next();
        uint32_t bits = 0;
        if (t.kind == Tok::Ident && (t.text == "true" || t.text == "false")) {
            bits = t.text == "true";
            // The cell holds the parameter's own representation: true becomes the bits of 1.0 for
            // a float, and plain 1 for an int or bool.
            if (p.type == ParameterType::Float) bits = FloatBits(float(bits));
        } else if (t.kind == Tok::Number) {
            char* end = nullptr;
            const double v = std::strtod(t.text.c_str(), &end);
            // One suffix letter may follow the number: "1.5f" and "2h" pass, "1.5ff" and "2x" do
            // not.
            if (*end && !((*end == 'f' || *end == 'F' || *end == 'h') && end[1] == '\0'))
                return Fail(t, EffectError::BadInitialiser, "bad number '" + t.text + "'");
            const double s = negative ? -v : v;
            // Integers are clamped before the cast, since converting a double outside the int
            // range is undefined: 3000000000 is stored as 2147483647. Fractions are cut towards
            // zero, so 2.7 becomes 2. A bool is 1 for anything but zero.
            if (p.type == ParameterType::Float) bits = FloatBits(float(s));
            else if (p.type == ParameterType::Bool) bits = s != 0;
            else bits = uint32_t(int32_t(s < -2147483648.0 ? -2147483648.0 : s > 2147483647.0 ? 2147483647.0 : s));
        } else {
            return Fail(t, EffectError::BadInitialiser, "bad value '" + t.text + "' for '" + p.name + "'");
        }
        // Tested for each single value, so the limit holds at any nesting depth: the third value
        // for a float2 fails here.
        if (cell >= p.value.size()) return Fail(t, EffectError::BadInitialiser, "too many values for '" + p.name + "'");
        p.value[cell++] = bits;
        return true;
    }

    // Reads "vertex_shader Name { ... }" and keeps the body as text. Vertex and pixel shaders
    // share one set of names, so the same name cannot serve for both.
    bool Stage() {
        StageData s;
        s.pixel = Next().text == "pixel_shader";
        const Token nameTok = Peek();
        if (!Name(s.name)) return false;
        if (FindStage(s.name) >= 0) return Fail(nameTok, EffectError::Redefinition, "redefinition of '" + s.name + "'");
        if (!Expect("{")) return false;
        const Token open = m_tokens[m_pos - 1];
        // Counts the opening brace just accepted. The loop ends on the brace that brings the count
        // back to 0, so blocks within the code do not close the stage early.
        int level = 1;
        while (level > 0) {
            const Token t = Next();
            if (t.kind == Tok::End) return Fail(t, EffectError::Syntax, "syntax error: '" + s.name + "' has no closing '}'");
            if (t.text == "{") ++level;
            if (t.text == "}") --level;
        }
        // The loop has just consumed the closing brace, so it sits directly before the cursor.
        // Both braces bound the copied text without being part of it.
        TextBetween(open, m_tokens[m_pos - 1], s);
        // The name and the index are taken before the stage is moved and the list grows.
        m_stageIndex.emplace(s.name, m_effect.stages.size());
        m_effect.stages.push_back(std::move(s));
        return true;
    }

    // The text after token a up to token b, line by line, trailing blanks and empty lines dropped;
    // each kept line remembers where it came from.
    void TextBetween(const Token& a, const Token& b, StageData& out) const {
        for (uint32_t li = a.line; li <= b.line; ++li) {
            const std::string& t = m_src.lines[li].text;
            // The first line starts behind the opening brace and the last stops before the closing
            // one. When both are on one line both limits apply, and for "{}" they meet, which the
            // from < to test below turns into an empty part.
            const size_t from = li == a.line ? a.column + 1 : 0;
            const size_t to = li == b.line ? b.column : t.size();
            std::string part = from < to ? t.substr(from, to - from) : std::string();
            while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
            // Only wholly blank lines are dropped. Leading blanks of a kept line stay, so a column
            // within the text plus the recorded start gives the column in the source line.
            if (part.find_first_not_of(" \t") == std::string::npos) continue;
            out.text += part;
            out.text += '\n';
            // Must be added together with the newline above: ReadStage refuses a stage whose count
            // of origins differs from its count of lines.
            out.lines.push_back(StageLine{m_src.lines[li].file, m_src.lines[li].line, uint32_t(from)});
        }
    }

    bool Technique() {
        Next();
        TechniqueData t;
        const Token nameTok = Peek();
        if (!Name(t.name)) return false;
        // The insert both tests and records the name. Technique names are kept apart from those of
        // parameters and stages, so a technique may share a name with either.
        if (!m_techniqueNames.insert(t.name).second)
            return Fail(nameTok, EffectError::Redefinition, "redefinition of '" + t.name + "'");
        // Annotations of techniques and passes must be well formed, but they are not stored in the
        // effect.
        std::vector<Annotation> ignored;
        if (Is("<") && !Annotations(ignored)) return false;
        if (!Expect("{")) return false;
        // Lives for one technique, so two techniques may each have a pass called P0.
        std::unordered_set<std::string> passNames;
        while (!Accept("}")) {
            PassData p;
            if (!Expect("pass")) return false;
            const Token passTok = Peek();
            if (!Name(p.name)) return false;
            if (!passNames.insert(p.name).second)
                return Fail(passTok, EffectError::Redefinition, "redefinition of pass '" + p.name + "'");
            if (Is("<") && !Annotations(ignored)) return false;
            if (!Expect("{")) return false;
            while (!Accept("}"))
                if (!Assignment(p.states, false)) return false;
            t.passes.push_back(std::move(p));
        }
        m_effect.techniques.push_back(std::move(t));
        return true;
    }

    // "<P>" or "(P)": a parameter of a fitting kind.
    bool ParameterRef(StateAssignment& a, bool (*fits)(const ParameterData&), const char* wanted) {
        // Callers have already seen "<" or "(". When it is not the first, the second is consumed
        // here, and the closing sign must be of the same kind.
        const char* close = Accept("<") ? ">" : (Next(), ")");
        const Token t = Peek();
        std::string name;
        if (!Name(name)) return false;
        const int index = FindParameter(name);
        if (index < 0) return Fail(t, EffectError::Undeclared, "undeclared identifier '" + name + "'");
        if (!fits(m_effect.parameters[size_t(index)]))
            return Fail(t, EffectError::BadStateValue, "'" + name + "' is not " + wanted);
        a.fromParameter = true;
        // Stores which parameter, not its present value, so a later change of the parameter
        // reaches the pass when it is applied.
        a.value = uint32_t(index);
        return Expect(close);
    }

    // Reads one "State = value;" for both passes and sampler_state blocks; inSampler narrows which
    // states are open. Assignments are appended in written order and repeats are kept. Nothing is
    // appended until the closing semicolon has been accepted.
    bool Assignment(std::vector<StateAssignment>& out, bool inSampler) {
        const Token stateTok = Peek();
        std::string state;
        if (!Name(state)) return false;
        StateAssignment a;
        bool indexed = false;
        if (Accept("[")) {
            const Token n = Next();
            char* end = nullptr;
            const unsigned long v = n.kind == Tok::Number ? std::strtoul(n.text.c_str(), &end, 10) : 0;
            // SamplerSlot sees only the low 32 bits, so the test on the full v is also needed:
            // where long has 64 bits, 4294967296 would otherwise pass as sampler 0.
            if (n.kind != Tok::Number || *end || SamplerSlot(uint32_t(v)) < 0 || v > 0xFFFF)
                return Fail(n, EffectError::BadArraySize, "bad sampler number '" + n.text + "'");
            a.index = uint32_t(v);
            indexed = true;
            if (!Expect("]")) return false;
        }
        if (!Expect("=")) return false;
        // Only looks ahead; ParameterRef consumes the bracket. It must be asked here, behind the
        // equals sign.
        const bool ref = Is("<") || Is("(");
        // In a pass a texture needs its sampler number, as in Texture[0] = <T>. Without one the
        // name falls through to the state table and is reported as unknown.
        if (strcasecmp(state.c_str(), "Texture") == 0 && (inSampler || indexed)) {
            a.target = StateTarget::Texture;
            if (!ref) return Fail(Peek(), EffectError::BadStateValue, "Texture takes a texture parameter <T>");
            if (!ParameterRef(a, [](const ParameterData& p) { return p.type == ParameterType::Texture; }, "a texture"))
                return false;
        } else if (!inSampler && indexed && strcasecmp(state.c_str(), "Sampler") == 0) {
            // Stores only the link to the sampler parameter; its own list of assignments is not
            // copied into the pass.
            a.target = StateTarget::SamplerBlock;
            if (!ref) return Fail(Peek(), EffectError::BadStateValue, "Sampler takes a sampler parameter <S>");
            if (!ParameterRef(a, [](const ParameterData& p) { return p.IsSampler(); }, "a sampler")) return false;
        } else if (!inSampler && !indexed &&
                   (strcasecmp(state.c_str(), "VertexShader") == 0 || strcasecmp(state.c_str(), "PixelShader") == 0)) {
            if (!StageRef(a, strcasecmp(state.c_str(), "PixelShader") == 0)) return false;
        } else {
            // In a pass, a sampler state written without an index is found too and applies to
            // sampler 0, the default index.
            const StateName* s = FindState(state, inSampler || indexed);
            if (!s) return Fail(stateTok, EffectError::UnknownState, "unknown state '" + state + "'");
            a.target = s->target;
            a.state = s->id;
            if (ref) {
                // A state holds a single value, so vectors, matrices and arrays are refused, even
                // an array of one element.
                if (!ParameterRef(a, [](const ParameterData& p) { return p.Numeric() && p.cls == ParameterClass::Scalar && !p.elements; },
                                  "a scalar"))
                    return false;
            } else if (!StateValue(*s, a)) {
                return false;
            }
        }
        if (!Expect(";")) return false;
        out.push_back(a);
        return true;
    }

    bool StageRef(StateAssignment& a, bool pixel) {
        a.target = pixel ? StateTarget::PixelShader : StateTarget::VertexShader;
        const Token t = Peek();
        std::string name;
        if (!Name(name)) return false;
        // The value keeps its default of 0, which stands for no shader.
        if (name == "NULL" || name == "null") return true;
        const int i = FindStage(name);
        if (i < 0) return Fail(t, EffectError::Undeclared, "undeclared identifier '" + name + "'");
        if (m_effect.stages[size_t(i)].pixel != pixel)
            return Fail(t, EffectError::BadStateValue, "'" + name + "' is not a " + (pixel ? "pixel" : "vertex") + " shader");
        // Shifted by one to leave 0 free: the first declared stage is stored as 1.
        a.value = uint32_t(i + 1);
        return true;
    }

    // Reads a literal into the state's bits. A number is accepted in every domain, so CullMode = 3
    // stores the same as CullMode = CCW; a word must belong to the state's own domain.
    bool StateValue(const StateName& s, StateAssignment& a) {
        const bool negative = Accept("-");
        const Token t = Next();
        if (t.kind == Tok::Number) {
            char* end = nullptr;
            const double v = std::strtod(t.text.c_str(), &end);
            const bool hex = t.text.size() > 2 && t.text[0] == '0' && (t.text[1] == 'x' || t.text[1] == 'X');
            // Hexadecimal goes through integer parsing, which keeps all 32 bits of a value such as
            // 0xFF00FF00, and replaces end as well. A final f is then a digit and not a suffix:
            // 0x1f is 31.
            if (hex) a.value = uint32_t(std::strtoul(t.text.c_str(), &end, 16));
            if (*end && !((*end == 'f' || *end == 'F') && end[1] == '\0'))
                return Fail(t, EffectError::BadStateValue, "bad number '" + t.text + "'");
            // A float state stores the bits of the float, so DepthBias = 1 gives the bits of 1.0.
            // For other states a decimal passes through a signed 64-bit value, because a negative
            // double cannot be converted to unsigned directly: -1 becomes 0xFFFFFFFF.
            if (s.domain == Domain::Float) a.value = FloatBits(float(negative ? -v : v));
            else if (!hex) a.value = uint32_t(int64_t(negative ? -v : v));
            return true;
        }
        if (t.kind == Tok::Ident && !negative && FindValue(s.domain, t.text, a.value)) return true;
        return Fail(t, EffectError::BadStateValue, "bad value '" + t.text + "' for state '" + s.name + "'");
    }

    // Held by reference, like the messages below, so both must outlive the parser.
    const PreprocessedSource& m_src;
    EffectMessages& m_messages;
    std::vector<Token> m_tokens;
    // Never exceeds the number of tokens. The token before it exists only once something has been
    // consumed, so m_pos - 1 is used only after a successful Accept, Expect or Next.
    size_t m_pos = 0;
    EffectData m_effect;
    // From name to position in m_effect's parameters and stages. Each entry is added together with
    // its element, and since elements are never removed or reordered the positions stay right.
    std::unordered_map<std::string, size_t> m_parameterIndex, m_stageIndex;
    std::unordered_set<std::string> m_techniqueNames;
};

}  // namespace

// On failure out is left untouched and the messages hold the reason.
bool ParseEffect(const PreprocessedSource& source, EffectData& out, EffectMessages& messages) {
    return Parser(source, messages).Run(out);
}

// Answers from the parser's own table, so it agrees with how StateValue encoded literals: true for
// DepthBias or MipMapLodBias, false for a state not listed. The target is compared as well because
// render and sampler states are numbered separately.
bool IsFloatState(StateTarget target, uint32_t state) {
    for (const StateName& s : kStates)
        if (s.target == target && s.id == state) return s.domain == Domain::Float;
    return false;
}

}  // namespace D3D9
