// The effect compiler's first stage: the preprocessor of effect sources (".fx" with ".fh" includes).
// It takes the source, the caller's macros and an include handler, and yields the text lines that
// survive the conditionals, macros expanded and comments gone, each tagged with its file and line
// for messages. Messages read "file(line,col): error Xnnnn: text"; the main source is "memory" and
// an included file is named by its path from the effect's folder ("sub/b.fh").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/D3D9/d3dResult.h"

namespace D3D9 {

// A macro handed in by the caller, as "#define name definition" before the first line.
struct EffectMacro {
    const char* name = nullptr;
    const char* definition = nullptr;  // null: defined as empty
};
constexpr uint32_t kMaxEffectMacros = 32;

enum class IncludeType : uint32_t { Local = 0, System = 1 };

// Opens the files named by #include. parentData is the data of the including file (null for the
// main source), so a handler can resolve the name against that file's folder. Open answers Ok
// with the whole file, or Fail; every successful Open is paired with one Close of its data.
class IEffectInclude {
public:
    virtual Result Open(IncludeType type, const char* name, const void* parentData, const void*& data,
                        uint32_t& bytes) = 0;
    virtual Result Close(const void* data) = 0;

protected:
    ~IEffectInclude() = default;
};

// Collects compiler messages in the form the renderer's log rewrites.
class EffectMessages {
public:
    void Error(std::string_view file, uint32_t line, uint32_t column, uint32_t code, std::string_view text);
    // A message that fails nothing, in the same form ("warning" for "error").
    void Warning(std::string_view file, uint32_t line, uint32_t column, uint32_t code, std::string_view text);
    bool Failed() const { return m_failed; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
    bool m_failed = false;
};

struct SourceLine {
    uint32_t file = 0;  // index into PreprocessedSource::files
    uint32_t line = 0;  // 1-based line in that file
    std::string text;
};

struct PreprocessedSource {
    std::vector<std::string> files;  // "memory" first
    std::vector<SourceLine> lines;
};

// Message codes of the preprocessor.
namespace EffectError {
constexpr uint32_t UnknownDirective = 1501;
constexpr uint32_t BadDefine = 1502;
constexpr uint32_t BadConditional = 1503;
constexpr uint32_t BadExpression = 1504;
constexpr uint32_t IncludeNotFound = 1505;
constexpr uint32_t IncludeLoop = 1506;
constexpr uint32_t UserError = 1507;
constexpr uint32_t ExpansionTooLarge = 1508;
constexpr uint32_t BadMacroCall = 1509;
constexpr uint32_t UnterminatedComment = 1510;
constexpr uint32_t TooManyMacros = 1511;
// Of the container parser (d3dEffectParse).
constexpr uint32_t Syntax = 3000;
constexpr uint32_t UnknownType = 3001;
constexpr uint32_t Undeclared = 3004;
constexpr uint32_t Redefinition = 3003;
constexpr uint32_t BadArraySize = 3018;
constexpr uint32_t BadInitialiser = 3020;
constexpr uint32_t UnknownState = 3030;
constexpr uint32_t BadStateValue = 3031;
// Of a back end compiling the stages (its compiler's own text follows).
constexpr uint32_t StageCompile = 3550;
}  // namespace EffectError

// Includes nest at most this deep; a file that includes itself, directly or not, is an error.
constexpr uint32_t kMaxIncludeDepth = 32;

// False with the messages when the source has errors.
bool PreprocessEffect(std::string_view source, const EffectMacro* macros, uint32_t macroCount,
                      IEffectInclude* include, PreprocessedSource& out, EffectMessages& messages);

}  // namespace D3D9
