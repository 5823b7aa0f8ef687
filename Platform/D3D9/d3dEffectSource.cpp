// The effect preprocessor: comments, line joins, #define (object- and function-like), #undef, the
// #if family with defined() and integer expressions, #include through the caller's handler, #error.
#include "Platform/D3D9/d3dEffectSource.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace D3D9 {

namespace {
void AppendEffectMessage(std::string& to, const char* kind, std::string_view file, uint32_t line, uint32_t column,
                   uint32_t code, std::string_view text) {
    // Three ten-digit numbers and "warning" make a head of 46 characters, so 64 is enough. The
    // file name and text have no fixed length and are appended outside this buffer.
    char head[64];
    std::snprintf(head, sizeof head, "(%u,%u): %s X%04u: ", line, column, kind, code);
    to.append(file).append(head).append(text).push_back('\n');
}
}  // namespace

// Besides adding the text, an error sets m_failed, which a warning leaves alone.
void EffectMessages::Error(std::string_view file, uint32_t line, uint32_t column, uint32_t code,
                           std::string_view text) {
    AppendEffectMessage(m_text, "error", file, line, column, code, text);
    m_failed = true;
}

void EffectMessages::Warning(std::string_view file, uint32_t line, uint32_t column, uint32_t code,
                             std::string_view text) {
    AppendEffectMessage(m_text, "warning", file, line, column, code, text);
}

namespace {

// A macro's expanded text may not grow a line by more than this, nor nest deeper: a self-feeding
// definition ends in an error instead of eating memory. A long line that expands nothing is
// no expansion and passes (the whole effect's limit still holds it).
constexpr size_t kMaxExpandedLine = 1 << 16;
// Counts nested Expand calls. The line itself is depth 0, and each macro body or argument inside
// it is one deeper.
constexpr uint32_t kMaxExpansionDepth = 64;
// All lines of an effect together, after expansion.
constexpr size_t kMaxPreprocessedBytes = 16 << 20;
// Brackets, unary operators and ?: nested in one #if expression, a bracket counting twice (itself
// and the expression inside): 63 levels of brackets, C's own least limit. Each level is a dozen
// nested calls of the evaluator; a line of a few thousand '(' would otherwise run off the stack.
constexpr uint32_t kMaxExpressionDepth = 128;

// The cast matters: the cctype functions are undefined for negative values, which a plain char
// above 127 may be.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns the index of the first character that is not a blank, or s.size() when the rest is
// blank, so callers must check the bound before reading s[i]. A newline is not skipped.
size_t SkipSpaces(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v')) ++i;
    return i;
}

std::string_view Trim(std::string_view s) {
    const size_t b = SkipSpaces(s, 0);
    size_t e = s.size();
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The length of the token that starts at i: an identifier, a number (letters, digits, dots and
// signed exponents), a quoted string, or one character.
size_t TokenLength(std::string_view s, size_t i) {
    // The caller must pass i < s.size(). The result is at least 1, which is what lets the token
    // loops below move forward.
    size_t j = i;
    if (IsIdentStart(s[i])) {
        while (j < s.size() && IsIdentChar(s[j])) ++j;
    } else if (std::isdigit(static_cast<unsigned char>(s[i])) ||
               (s[i] == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
        // Taking letters into the number keeps a macro named f or e3 from being replaced inside
        // 1.0f or 1e3. In "1.5e-3f+x" the '-' follows an 'e' and belongs to the token, while the
        // '+' follows an 'f' and ends it, giving length 7. The first character is a digit or a
        // dot, so s[j - 1] is not read before j has moved past i.
        while (j < s.size() && (IsIdentChar(s[j]) || s[j] == '.' ||
                                ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
            ++j;
    } else if (s[i] == '"') {
        ++j;
        while (j < s.size() && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
        // An escape steps over two characters and may land past the end, and an unclosed string
        // has no quote to count, so the length is clamped to the text.
        j = std::min(j + 1, s.size());
    } else {
        ++j;
    }
    return j - i;
}

// The function flag is needed apart from params: a macro defined as F() has no parameters but
// still expands only where a '(' follows its name.
struct Macro {
    bool function = false;
    std::vector<std::string> params;
    std::string body;
};

// A logical line of one file: continuation lines joined, comments replaced by a space.
struct LogicalLine {
    uint32_t line;
    std::string text;
};

struct FileFrame {
    uint32_t fileIndex;
    std::string dir;  // folder of the file, from the effect's folder, with a trailing '/' or empty
    // The buffer the include handler returned for this file, handed back to it as the parent when
    // this file includes another. Null for the effect's own text.
    const void* data;
};

// Splits a file into logical lines; false when a block comment never closes.
bool SplitLines(std::string_view src, std::vector<LogicalLine>& out, uint32_t& badLine) {
    // A newline inside a block comment does not end the logical line, so a directive that has such
    // a comment in its middle still goes on after it.
    bool inComment = false;
    uint32_t line = 1;
    size_t i = 0;
    while (i < src.size()) {
        LogicalLine ll{line, {}};
        // Remembers where the latest block comment opened, so that an unclosed one is reported at
        // its start and not at the end of the file.
        uint32_t commentStart = line;
        while (i < src.size()) {
            const char c = src[i];
            if (inComment) {
                if (c == '*' && i + 1 < src.size() && src[i + 1] == '/') {
                    inComment = false;
                    i += 2;
                    continue;
                }
                if (c == '\n') ++line;
                ++i;
                continue;
            }
            // A backslash before LF or CRLF is dropped with the line end. The line count still
            // advances, so later messages keep the right number.
            if (c == '\\' && i + 1 < src.size() && (src[i + 1] == '\n' || (src[i + 1] == '\r' && i + 2 < src.size() && src[i + 2] == '\n'))) {
                i += src[i + 1] == '\n' ? 2 : 3;
                ++line;
                continue;
            }
            if (c == '\n') {
                ++i;
                ++line;
                break;
            }
            if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
                while (i < src.size() && src[i] != '\n') ++i;
                // The newline is left in place, so the next turn of the loop ends the logical line
                // in the usual way.
                continue;
            }
            if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
                inComment = true;
                commentStart = line;
                ll.text.push_back(' ');
                i += 2;
                continue;
            }
            if (c == '"') {
                const size_t n = TokenLength(src, i);
                ll.text.append(src.substr(i, n));
                i += n;
                continue;
            }
            ll.text.push_back(c == '\r' ? ' ' : c);
            ++i;
        }
        if (inComment && i >= src.size()) {
            badLine = commentStart;
            return false;
        }
        out.push_back(std::move(ll));
    }
    return true;
}

// Makes one spelling of a path, since the include loop check compares names as text. Both slashes
// separate parts, "." and empty parts vanish, and ".." removes the part before it:
// "shaders/../common/x.fxh" becomes "common/x.fxh".
std::string NormalisePath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is kept, so a path that climbs above the effect's
            // folder stays distinct: "../x.fxh" does not turn into "x.fxh".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Runs one effect. RunFile and RunLines walk a file, Directive handles the # lines, and ExpandLine
// writes the others to the output. Include calls RunFile again, so the macro table, the file stack
// and the size total are shared by the whole include tree, while open conditionals belong to one
// file.
class Preprocessor {
public:
    Preprocessor(IEffectInclude* include, PreprocessedSource& out, EffectMessages& messages)
        : m_include(include), m_out(out), m_messages(messages) {}

    // Adds an object-like macro from the caller; a null definition means an empty body. It shares
    // the table with #define, so the effect can redefine or #undef it. It returns false without a
    // message, because Fail needs a file on the stack and none is there yet.
    bool Define(const char* name, const char* definition) {
        if (!name || !IsIdentStart(name[0])) return false;
        m_macros[name] = Macro{false, {}, definition ? definition : ""};
        return true;
    }

    bool RunFile(std::string_view text, const std::string& displayName, const std::string& dir, const void* data) {
        // A file included twice gets two entries here. Output lines refer to a file by this index,
        // so entries must not be removed or reordered.
        m_out.files.push_back(displayName);
        m_stack.push_back(FileFrame{uint32_t(m_out.files.size() - 1), dir, data});
        const bool ok = RunLines(text);
        m_stack.pop_back();
        return ok;
    }

private:
    // One open #if group. At most one of its branches becomes active, and none does when the
    // enclosing group is not live.
    struct Conditional {
        bool active;      // this branch's lines are kept
        bool taken;       // some branch of the group was taken
        bool parentLive;  // the enclosing group was live
        bool sawElse;
    };

    // Valid only while RunFile has a frame on the stack, which makes Fail subject to the same
    // rule.
    const std::string& FileName() const { return m_out.files[m_stack.back().fileIndex]; }

    // Returns false in every case, so a caller can report and give up in one return statement.
    bool Fail(uint32_t line, uint32_t column, uint32_t code, std::string_view text) {
        m_messages.Error(FileName(), line, column, code, text);
        return false;
    }

    bool RunLines(std::string_view text) {
        std::vector<LogicalLine> lines;
        uint32_t badLine = 0;
        if (!SplitLines(text, lines, badLine))
            return Fail(badLine, 1, EffectError::UnterminatedComment, "unterminated comment");
        // Local to the file, so an #if must be closed in the file that opened it; an included file
        // cannot end a group of its parent.
        std::vector<Conditional> conds;
        for (const LogicalLine& ll : lines) {
            const bool live = conds.empty() || conds.back().active;
            const size_t hash = SkipSpaces(ll.text, 0);
            if (hash < ll.text.size() && ll.text[hash] == '#') {
                // Directives are handled in dropped branches too, because nested #if and #endif
                // lines must still be matched there.
                if (!Directive(ll, hash + 1, conds, live)) return false;
                continue;
            }
            if (!live) continue;
            std::string expanded;
            if (!ExpandLine(ll.text, expanded, ll.line)) return false;
            // Summed over all files and after expansion, so many modest lines or repeated includes
            // run into the limit as well as one huge line.
            m_total += expanded.size();
            if (m_total > kMaxPreprocessedBytes)
                return Fail(ll.line, 1, EffectError::ExpansionTooLarge, "the effect grows too large");
            // The output carries file index and line number with each line, so dropped lines and
            // directives need no filler to keep later positions right.
            m_out.lines.push_back(SourceLine{m_stack.back().fileIndex, ll.line, std::move(expanded)});
        }
        if (!conds.empty())
            return Fail(lines.empty() ? 1 : lines.back().line, 1, EffectError::BadConditional,
                        "unexpected end of file in a conditional (missing #endif)");
        return true;
    }

    bool Directive(const LogicalLine& ll, size_t pos, std::vector<Conditional>& conds, bool live) {
        const std::string_view s = ll.text;
        size_t i = SkipSpaces(s, pos);
        size_t e = i;
        while (e < s.size() && IsIdentChar(s[e])) ++e;
        const std::string_view name = s.substr(i, e - i);
        const std::string_view rest = Trim(s.substr(e));
        // pos is the index just after '#', which equals the column of '#' counted from 1: a '#' at
        // index 2 gives pos 3 and column 3.
        const uint32_t col = uint32_t(pos);
        if (name == "if" || name == "ifdef" || name == "ifndef") {
            bool value = false;
            // In a dropped region the condition is not evaluated, so names or syntax that make no
            // sense there cause no error. The group is still pushed, to pair with its #endif.
            if (live && !Condition(name, rest, ll.line, value)) return false;
            conds.push_back(Conditional{live && value, live && value, live, false});
            return true;
        }
        if (name == "elif" || name == "else" || name == "endif") {
            if (conds.empty() || (name != "endif" && conds.back().sawElse))
                return Fail(ll.line, col, EffectError::BadConditional, "#" + std::string(name) + " without #if");
            Conditional& c = conds.back();
            if (name == "endif") {
                conds.pop_back();
            } else if (name == "else") {
                c.sawElse = true;
                // With #if 0, taken is false and this branch becomes active. After #if 1 it stays
                // off, and inside a dropped group parentLive keeps it off whatever came before.
                c.active = c.parentLive && !c.taken;
                c.taken = c.taken || c.active;
            } else {
                bool value = false;
                // Once a branch was taken, later #elif conditions are not evaluated and cannot
                // fail.
                if (c.parentLive && !c.taken && !Condition("if", rest, ll.line, value)) return false;
                c.active = c.parentLive && !c.taken && value;
                c.taken = c.taken || c.active;
            }
            return true;
        }
        // Past the conditionals, directives in a dropped branch have no effect, so an unknown one
        // or an #error there passes. A lone '#' is accepted as an empty directive.
        if (!live || name.empty()) return true;
        if (name == "define") return DefineLine(rest, ll.line, col);
        if (name == "undef") {
            m_macros.erase(std::string(Trim(rest)));
            return true;
        }
        if (name == "include") return Include(rest, ll.line, col);
        if (name == "error") return Fail(ll.line, col, EffectError::UserError, "#error " + std::string(rest));
        return Fail(ll.line, col, EffectError::UnknownDirective, "unknown directive #" + std::string(name));
    }

    bool DefineLine(std::string_view rest, uint32_t line, uint32_t col) {
        size_t e = 0;
        while (e < rest.size() && IsIdentChar(rest[e])) ++e;
        if (e == 0 || !IsIdentStart(rest[0])) return Fail(line, col, EffectError::BadDefine, "#define needs a name");
        Macro m;
        size_t i = e;
        // The '(' must touch the name: "F(x) x" defines a function-like macro, while "F (x)"
        // defines an object-like one with the body "(x)".
        if (i < rest.size() && rest[i] == '(') {
            m.function = true;
            const size_t close = rest.find(')', i);
            if (close == std::string_view::npos)
                return Fail(line, col, EffectError::BadDefine, "missing ')' in the macro's parameter list");
            std::string_view list = rest.substr(i + 1, close - i - 1);
            while (!Trim(list).empty()) {
                const size_t comma = list.find(',');
                const std::string_view p = Trim(list.substr(0, comma));
                if (p.empty() || !IsIdentStart(p[0])) return Fail(line, col, EffectError::BadDefine, "bad macro parameter");
                m.params.emplace_back(p);
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
            i = close + 1;
        }
        m.body = std::string(Trim(rest.substr(i)));
        // A second definition of a name replaces the first without a message.
        m_macros[std::string(rest.substr(0, e))] = std::move(m);
        return true;
    }

    bool Include(std::string_view rest, uint32_t line, uint32_t col) {
        if (rest.size() < 2 || !((rest.front() == '"' && rest.back() == '"') || (rest.front() == '<' && rest.back() == '>')))
            return Fail(line, col, EffectError::IncludeNotFound, "#include needs a \"file\" or <file> name");
        const std::string name(rest.substr(1, rest.size() - 2));
        const std::string display = NormalisePath(m_stack.back().dir + name);
        // Checks just the files now open, so a file may be included again after it has ended; only
        // a cycle is refused.
        for (const FileFrame& f : m_stack)
            if (m_out.files[f.fileIndex] == display)
                return Fail(line, col, EffectError::IncludeLoop, "'" + display + "' includes itself");
        // The stack also holds the effect itself, so kMaxIncludeDepth includes can be nested below
        // it. The loop check cannot see a file that goes by several names, and this limit stops
        // such a chain.
        if (m_stack.size() > kMaxIncludeDepth)
            return Fail(line, col, EffectError::IncludeLoop, "includes nested too deeply");
        const void* data = nullptr;
        uint32_t bytes = 0;
        const IncludeType type = rest.front() == '<' ? IncludeType::System : IncludeType::Local;
        // The handler receives the name as written and the parent's buffer, not the normalised
        // path, which serves messages, loop checks and the folder of nested includes.
        if (!m_include || Failed(m_include->Open(type, name.c_str(), m_stack.back().data, data, bytes)))
            return Fail(line, col, EffectError::IncludeNotFound, "cannot open include file '" + name + "'");
        const size_t slash = display.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : display.substr(0, slash + 1);
        const std::string text(static_cast<const char*>(data), bytes);
        // The buffer stays open until the file has been processed, because nested includes pass it
        // to the handler as their parent. Close follows on failure too, since Open has succeeded
        // by then.
        const bool ok = RunFile(text, display, dir, data);
        (void)m_include->Close(data);  // the handler only frees its buffer; nothing to report
        return ok;
    }

    bool Condition(std::string_view kind, std::string_view rest, uint32_t line, bool& value) {
        if (kind != "if") {
            const std::string name(Trim(rest));
            if (name.empty() || !IsIdentStart(name[0]))
                return Fail(line, 1, EffectError::BadConditional, "#" + std::string(kind) + " needs a name");
            // Comparing the two truths serves both directives: a defined name gives true for ifdef
            // and false for ifndef, an undefined one the reverse.
            value = (m_macros.count(name) != 0) == (kind == "ifdef");
            return true;
        }
        std::string replaced;
        // This must come before expansion, or X in defined(X) would be replaced by its body. With
        // X defined as 5, "defined(X) && X > 3" becomes "1 && X > 3", then "1 && 5 > 3", and the
        // value is 1.
        if (!ReplaceDefined(rest, replaced, line)) return false;
        std::string expanded;
        if (!ExpandLine(replaced, expanded, line)) return false;
        int64_t v = 0;
        if (!Evaluate(expanded, v, line)) return false;
        value = v != 0;
        return true;
    }

    // "defined X" and "defined(X)" become 1 or 0 before macros expand.
    bool ReplaceDefined(std::string_view s, std::string& out, uint32_t line) {
        size_t i = 0;
        while (i < s.size()) {
            const size_t n = TokenLength(s, i);
            if (s.substr(i, n) != "defined") {
                out.append(s.substr(i, n));
                i += n;
                continue;
            }
            i = SkipSpaces(s, i + n);
            const bool paren = i < s.size() && s[i] == '(';
            if (paren) i = SkipSpaces(s, i + 1);
            size_t e = i;
            while (e < s.size() && IsIdentChar(s[e])) ++e;
            if (e == i) return Fail(line, 1, EffectError::BadExpression, "defined needs a name");
            // The spaces keep the digit from joining a neighbouring token.
            out += m_macros.count(std::string(s.substr(i, e - i))) ? " 1 " : " 0 ";
            i = SkipSpaces(s, e);
            if (paren) {
                if (i >= s.size() || s[i] != ')') return Fail(line, 1, EffectError::BadExpression, "missing ')' after defined");
                ++i;
            }
        }
        return true;
    }

    // The names of the macros being expanded around a text, which do not expand again inside it:
    // a stack of the names' keys in the macro table, so an expansion pushes one pointer instead of
    // copying a set of names (a doubling macro chain expands tens of thousands of times a line).
    using Hidden = std::vector<const std::string*>;
    // Compares addresses, not text, so name must be the key inside m_macros; a copy of the string
    // would not be found.
    static bool IsHidden(const Hidden& hidden, const std::string& name) {
        return std::find(hidden.begin(), hidden.end(), &name) != hidden.end();
    }

    // Expands the macros of a whole line; what expansion adds to it is bounded.
    bool ExpandLine(std::string_view s, std::string& out, uint32_t line) {
        // Set afresh for each line or condition: a line of 100 characters may grow to 65636.
        m_lineLimit = s.size() + kMaxExpandedLine;
        Hidden hidden;
        return Expand(s, hidden, 0, out, line);
    }

    // Expands the macros of s into out.
    bool Expand(std::string_view s, Hidden& hidden, uint32_t depth, std::string& out, uint32_t line) {
        // The line starts at depth 0, so 64 levels of macros inside it still pass and the next one
        // fails.
        if (depth > kMaxExpansionDepth) return Fail(line, 1, EffectError::ExpansionTooLarge, "macros nest too deeply");
        size_t i = 0;
        while (i < s.size()) {
            const size_t n = TokenLength(s, i);
            const std::string_view token = s.substr(i, n);
            // The whole token is looked up, so a macro named x does not touch max, and strings and
            // numbers are copied as they are.
            const auto it = IsIdentStart(s[i]) ? m_macros.find(token) : m_macros.end();
            if (it == m_macros.end() || IsHidden(hidden, it->first)) {
                out += token;
                i += n;
            } else if (!it->second.function) {
                const std::string& word = it->first;
                hidden.push_back(&word);
                // The body is expanded straight into out with its own name hidden. For A defined
                // as "A+1", the inner A is copied and the result is "A+1" instead of an endless
                // loop.
                const bool expanded = Expand(it->second.body, hidden, depth + 1, out, line);
                hidden.pop_back();
                if (!expanded) return false;
                i += n;
            } else {
                const std::string& word = it->first;
                const size_t open = SkipSpaces(s, i + n);
                // A function-like name without a '(' after it is plain text. The '(' is looked for
                // in s alone, so it must stand in the same text as the name.
                if (open >= s.size() || s[open] != '(') {
                    out += word;
                    i += n;
                    continue;
                }
                std::vector<std::string> args;
                size_t end = 0;
                if (!SplitArguments(s, open, args, end))
                    return Fail(line, uint32_t(i + 1), EffectError::BadMacroCall, "unterminated call of macro '" + word + "'");
                if (!CallMacro(word, it->second, args, hidden, depth, out, line)) return false;
                i = end;
            }
            if (out.size() > m_lineLimit) return Fail(line, 1, EffectError::ExpansionTooLarge, "macro expansion too large");
        }
        return true;
    }

    // Splits a call at its top-level commas; open is the index of '(' and end becomes the index
    // after the matching ')'. Returns false when s ends first, so a call must close on its own
    // logical line.
    static bool SplitArguments(std::string_view s, size_t open, std::vector<std::string>& args, size_t& end) {
        int level = 0;
        std::string cur;
        for (size_t i = open + 1; i < s.size();) {
            const size_t n = TokenLength(s, i);
            const char c = s[i];
            if (n == 1 && c == '(') ++level;
            // In "(a,(b,c))" the ')' after c finds level 1 and is copied, lowering it to 0; the
            // next finds 0 and ends the call, giving "a" and "(b,c)".
            if (n == 1 && c == ')' && level-- == 0) {
                // "()" gives no arguments, which fits a macro without parameters, but "(,)" gives
                // two empty ones.
                if (!args.empty() || !Trim(cur).empty()) args.emplace_back(Trim(cur));
                end = i + 1;
                return true;
            }
            if (n == 1 && c == ',' && level == 0) {
                args.emplace_back(Trim(cur));
                cur.clear();
            } else {
                cur.append(s.substr(i, n));
            }
            i += n;
        }
        return false;
    }

    // name must be the key in m_macros, as its address goes on the hidden stack. Arguments are
    // expanded first, put into the body, and the result is scanned again for more macros.
    bool CallMacro(const std::string& name, const Macro& m, const std::vector<std::string>& args,
                   Hidden& hidden, uint32_t depth, std::string& out, uint32_t line) {
        if (args.size() != m.params.size())
            return Fail(line, 1, EffectError::BadMacroCall, "macro '" + name + "' takes " + std::to_string(m.params.size()) +
                                                                  " arguments, not " + std::to_string(args.size()));
        std::vector<std::string> expandedArgs(args.size());
        // The macro's own name is not hidden yet, so calls may nest: with F(x) as "(x+1)", F(F(1))
        // first expands its argument to "(1+1)" and ends as "((1+1)+1)".
        for (size_t a = 0; a < args.size(); ++a)
            if (!Expand(args[a], hidden, depth + 1, expandedArgs[a], line)) return false;
        std::string body;
        const std::string_view b = m.body;
        for (size_t i = 0; i < b.size();) {
            const size_t n = TokenLength(b, i);
            size_t p = 0;
            while (p < m.params.size() && b.substr(i, n) != m.params[p]) ++p;
            if (p < m.params.size()) body += expandedArgs[p];
            else body.append(b.substr(i, n));
            i += n;
            // Checked while the body is being built, since a parameter used many times could grow
            // it greatly before Expand gets to look at its size.
            if (body.size() > m_lineLimit) return Fail(line, 1, EffectError::ExpansionTooLarge, "macro expansion too large");
        }
        hidden.push_back(&name);
        const bool expanded = Expand(body, hidden, depth + 1, out, line);
        hidden.pop_back();
        return expanded;
    }

    // Integer expressions of #if: C's operators on 64-bit values; names left after expansion are 0.
    class Evaluator {
    public:
        Evaluator(std::string_view s) : m_s(s) {}
        // Succeeds only if nothing but blanks is left, so "1 2" is rejected.
        bool Run(int64_t& v) { return Ternary(v) && (Skip(), m_i == m_s.size()); }
        std::string error = "bad #if expression";

    private:
        void Skip() { m_i = SkipSpaces(m_s, m_i); }
        // Skips blanks and takes op if it is next. On false, only blanks were consumed, so the
        // caller can go on to try another operator.
        bool Eat(std::string_view op) {
            Skip();
            if (m_s.substr(m_i, op.size()) != op) return false;
            // "<" must not take the first half of "<<" or "<=", and so on.
            const char next = m_i + op.size() < m_s.size() ? m_s[m_i + op.size()] : '\0';
            if (op.size() == 1 && (next == op[0] || next == '=') && std::string_view("<>&|=").find(op[0]) != std::string_view::npos)
                return false;
            // Leaves "!=" whole for the comparison level.
            if ((op == "!" || op == "=") && next == '=') return false;
            m_i += op.size();
            return true;
        }
        // Counts one level of nesting for as long as it lives; Deeper() says whether it went too far.
        struct Level {
            // The destructor undoes the count on each way out, so the depth measures nesting and
            // not the number of operands. Ternary and Unary each add one: 63 brackets need 2 + 2 *
            // 63 = 128, which still passes.
            explicit Level(Evaluator& e) : e(e) { ++e.m_depth; }
            ~Level() { --e.m_depth; }
            bool Deeper() {
                if (e.m_depth <= kMaxExpressionDepth) return false;
                e.error = "#if expression nests too deeply";
                return true;
            }
            Evaluator& e;
        };
        bool Ternary(int64_t& v) {
            Level level(*this);
            if (level.Deeper() || !Binary(v, 0)) return false;
            if (!Eat("?")) return true;
            int64_t a = 0, b = 0;
            if (!Ternary(a) || !Eat(":") || !Ternary(b)) return false;
            // Both branches have been parsed by now, as the text of the unused one must be
            // consumed too. The last operand is a Ternary again, so a ? b : c ? d : e groups to
            // the right.
            v = v ? a : b;
            return true;
        }
        bool Binary(int64_t& v, int level) {
            // Ordered from the loosest binding to the tightest; the index is the level passed to
            // Binary, and past the last one comes Unary.
            static const std::vector<std::vector<std::string_view>> kLevels = {
                {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"}};
            if (level == int(kLevels.size())) return Unary(v);
            if (!Binary(v, level + 1)) return false;
            for (;;) {
                std::string_view op;
                for (std::string_view o : kLevels[level])
                    if (Eat(o)) {
                        op = o;
                        break;
                    }
                if (op.empty()) return true;
                int64_t r = 0;
                // The right operand is read one level tighter and folded into v at once, which
                // groups to the left: 10 - 4 - 3 goes 10, 6, 3.
                if (!Binary(r, level + 1) || !Apply(op, v, r)) return false;
            }
        }
        bool Apply(std::string_view op, int64_t& v, int64_t r) {
            // Sums, products and shifts are done unsigned, where overflow wraps instead of being
            // undefined. Shift counts keep their low six bits, so 1 << 65 gives 2.
            const uint64_t a = uint64_t(v), b = uint64_t(r);
            // The smallest value divided by -1 does not fit in 64 bits and is undefined in C++, so
            // it is refused together with a zero divisor.
            if ((op == "/" || op == "%") && (r == 0 || (v == INT64_MIN && r == -1))) {
                error = "division by zero in #if";
                return false;
            }
            if (op == "||") v = v || r;
            else if (op == "&&") v = v && r;
            else if (op == "|") v = int64_t(a | b);
            else if (op == "^") v = int64_t(a ^ b);
            else if (op == "&") v = int64_t(a & b);
            else if (op == "==") v = v == r;
            else if (op == "!=") v = v != r;
            else if (op == "<=") v = v <= r;
            else if (op == ">=") v = v >= r;
            else if (op == "<") v = v < r;
            else if (op == ">") v = v > r;
            else if (op == "<<") v = int64_t(a << (b & 63));
            else if (op == ">>") v = v >> (b & 63);
            else if (op == "+") v = int64_t(a + b);
            else if (op == "-") v = int64_t(a - b);
            else if (op == "*") v = int64_t(a * b);
            else if (op == "/") v = v / r;
            else v = v % r;
            return true;
        }
        bool Unary(int64_t& v) {
            Level level(*this);
            // Each unary operator recurses, so a long run of '!' or '-' is limited here just as
            // brackets are.
            if (level.Deeper()) return false;
            if (Eat("!")) return Unary(v) && (v = !v, true);
            if (Eat("~")) return Unary(v) && (v = ~v, true);
            // Subtracting unsigned keeps the negation of the smallest value defined.
            if (Eat("-")) return Unary(v) && (v = int64_t(0 - uint64_t(v)), true);
            if (Eat("+")) return Unary(v);
            if (Eat("(")) return Ternary(v) && Eat(")");
            Skip();
            if (m_i >= m_s.size()) return false;
            const size_t n = TokenLength(m_s, m_i);
            const std::string tok(m_s.substr(m_i, n));
            m_i += n;
            if (IsIdentStart(tok[0])) {
                v = 0;
                return true;
            }
            if (!std::isdigit(static_cast<unsigned char>(tok[0]))) return false;
            char* end = nullptr;
            // Base 0 follows C's prefixes: 0x1F is 31 and 017 is 15. The loop below passes over
            // suffixes such as UL, and anything else left, as in 1.5, makes the number invalid.
            v = int64_t(std::strtoull(tok.c_str(), &end, 0));
            while (*end == 'u' || *end == 'U' || *end == 'l' || *end == 'L') ++end;
            return *end == '\0';
        }

        std::string_view m_s;
        size_t m_i = 0;
        uint32_t m_depth = 0;
    };

    bool Evaluate(const std::string& s, int64_t& v, uint32_t line) {
        Evaluator e(s);
        if (!e.Run(v)) return Fail(line, 1, EffectError::BadExpression, e.error);
        return true;
    }

    IEffectInclude* m_include;
    PreprocessedSource& m_out;
    EffectMessages& m_messages;
    // std::less<> lets find take a string_view without building a string. Map keys stay at their
    // addresses when others are added, which the hidden stack needs, and no directive changes the
    // table during an expansion.
    std::map<std::string, Macro, std::less<>> m_macros;
    // The files now open, the effect first and the current one last; relative includes and
    // messages use the last.
    std::vector<FileFrame> m_stack;
    size_t m_total = 0;
    size_t m_lineLimit = kMaxExpandedLine;  // of the line being expanded
};

}  // namespace

bool PreprocessEffect(std::string_view source, const EffectMacro* macros, uint32_t macroCount,
                      IEffectInclude* include, PreprocessedSource& out, EffectMessages& messages) {
    // Output of an earlier run is discarded first. After a failure out may hold the lines read up
    // to that point, so callers must go by the result.
    out = PreprocessedSource{};
    Preprocessor pp(include, out, messages);
    if (macroCount > kMaxEffectMacros) {
        // Reported directly and not through Fail, because no file is on the preprocessor's stack
        // before RunFile.
        messages.Error("memory", 1, 1, EffectError::TooManyMacros, "more than 32 macros");
        return false;
    }
    for (uint32_t i = 0; i < macroCount; ++i)
        if (!pp.Define(macros[i].name, macros[i].definition)) {
            messages.Error("memory", 1, 1, EffectError::BadDefine, "a macro without a valid name");
            return false;
        }
    return pp.RunFile(source, "memory", "", nullptr);
}

}  // namespace D3D9
