// Lexer: scanning of names, numerals, strings, long brackets and comments, line counting, and the
// compile-time error messages.
#include "llex.h"

#include "ldo.h"
#include "lparser.h"
#include "lstate.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"

#include <cstdint>
#include <cstring>

namespace {

// Display texts of the tokens from FIRST_RESERVED on.
const char* const kTokenTexts[] = {
    "and", "break", "do", "else", "elseif", "end", "false", "for", "function", "if", "in", "local",
    "nil", "not", "or", "repeat", "return", "then", "true", "until", "while",
    "..", "...", "==", ">=", "<=", "~=", "<number>", "<name>", "<string>", "<eof>",
};
static_assert(sizeof(kTokenTexts) / sizeof(kTokenTexts[0]) == TK_EOS - FIRST_RESERVED + 1);

// The largest line number and token buffer; at this size a buffer can no longer double.
constexpr int kMaxInt = 2147483645;
constexpr size_t kMaxBuffer = 2147483646u;
// Size of the chunk id in compile-time messages.
constexpr int kMaxSource = 80;

// Character classes are the ASCII ones whatever the process locale is, so a script scans the same
// on every machine.
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsControl(int c) { return (c >= 0 && c < 32) || c == 127; }
bool IsNewline(int c) { return c == '\n' || c == '\r'; }

void Next(LexState* ls) { ls->current = zgetc(ls->z); }

void Save(LexState* ls, int c)
{
    Mbuffer* b = ls->buff;
    if (luaZ_bufflen(b) + 1 > luaZ_sizebuffer(b)) {
        if (luaZ_sizebuffer(b) >= kMaxBuffer) luaX_lexerror(ls, "lexical element too long", 0);
        luaZ_resizebuffer(ls->L, b, luaZ_sizebuffer(b) * 2);
    }
    b->buffer[b->n++] = static_cast<char>(c);
}

void SaveAndNext(LexState* ls)
{
    Save(ls, ls->current);
    Next(ls);
}

bool CheckNext(LexState* ls, const char* set)
{
    if (ls->current == EOZ || !std::strchr(set, ls->current)) return false;
    SaveAndNext(ls);
    return true;
}

// Counts one line break: CR LF and LF CR are one break, LF LF two.
void IncLineNumber(LexState* ls)
{
    int old = ls->current;
    Next(ls);
    if (IsNewline(ls->current) && ls->current != old) Next(ls);
    if (++ls->linenumber >= kMaxInt) luaX_syntaxerror(ls, "chunk has too many lines");
}

// Text shown after "near" for a token: the raw text scanned for names, strings and numerals.
const char* TokenText(LexState* ls, int token)
{
    switch (token) {
    case TK_NAME:
    case TK_STRING:
    case TK_NUMBER:
        Save(ls, '\0');
        return luaZ_buffer(ls->buff);
    default:
        return luaX_token2str(ls, token);
    }
}

// At a '[' or ']': counts the '=' that follow. Returns the level when the same bracket closes the
// sequence, else -(level) - 1.
int SkipSeparator(LexState* ls)
{
    int count = 0;
    int bracket = ls->current;
    SaveAndNext(ls);
    while (ls->current == '=') {
        SaveAndNext(ls);
        count++;
    }
    return ls->current == bracket ? count : (-count) - 1;
}

// Reads a long string (seminfo set) or a long comment (seminfo null) of the given level, starting
// at its second '['.
void ReadLongString(LexState* ls, SemInfo* seminfo, int sep)
{
    SaveAndNext(ls);
    if (IsNewline(ls->current)) IncLineNumber(ls);
    for (;;) {
        switch (ls->current) {
        case EOZ:
            luaX_lexerror(ls, seminfo ? "unfinished long string" : "unfinished long comment", TK_EOS);
        case '[':
            if (SkipSeparator(ls) == sep) {
                SaveAndNext(ls);
                if (sep == 0) luaX_lexerror(ls, "nesting of [[...]] is deprecated", '[');
            }
            break;
        case ']':
            if (SkipSeparator(ls) == sep) {
                SaveAndNext(ls);
                if (seminfo) {
                    size_t skip = static_cast<size_t>(2 + sep);
                    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + skip,
                                                 luaZ_bufflen(ls->buff) - 2 * skip);
                }
                return;
            }
            break;
        case '\n':
        case '\r':
            Save(ls, '\n');
            IncLineNumber(ls);
            // A comment keeps nothing, so its buffer need not grow with it.
            if (!seminfo) luaZ_resetbuffer(ls->buff);
            break;
        default:
            if (seminfo) SaveAndNext(ls);
            else Next(ls);
            break;
        }
    }
}

void ReadString(LexState* ls, int delimiter, SemInfo* seminfo)
{
    SaveAndNext(ls);
    while (ls->current != delimiter) {
        switch (ls->current) {
        case EOZ:
            luaX_lexerror(ls, "unfinished string", TK_EOS);
        case '\n':
        case '\r':
            luaX_lexerror(ls, "unfinished string", TK_STRING);
        case '\\': {
            int c;
            Next(ls);  // the backslash itself is not kept
            switch (ls->current) {
            case 'a': c = '\a'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'v': c = '\v'; break;
            case '\n':
            case '\r':
                Save(ls, '\n');
                IncLineNumber(ls);
                continue;
            case EOZ:
                continue;  // the loop reports the unfinished string
            default:
                if (!IsDigit(ls->current)) {
                    SaveAndNext(ls);  // any other character stands for itself
                    continue;
                }
                c = 0;
                for (int i = 0; i < 3 && IsDigit(ls->current); i++) {
                    c = 10 * c + (ls->current - '0');
                    Next(ls);
                }
                if (c > 255) luaX_lexerror(ls, "escape sequence too large", TK_STRING);
                Save(ls, c);
                continue;
            }
            Next(ls);
            Save(ls, c);
            continue;
        }
        default:
            SaveAndNext(ls);
        }
    }
    SaveAndNext(ls);  // closing delimiter
    seminfo->ts = luaX_newstring(ls, luaZ_buffer(ls->buff) + 1, luaZ_bufflen(ls->buff) - 2);
}

// Whether a numeral of decimal digits stands for more than the largest integer.
bool DecimalAboveMax(const char* digits)
{
    while (*digits == '0') digits++;
    const size_t count = strlen(digits);
    for (size_t i = 0; i < count; i++)
        if (!IsDigit(digits[i])) return false;
    return count > 10 || (count == 10 && strcmp(digits, "2147483647") > 0);
}

// Collects everything that could belong to a numeral, so that "1.5", "1e3" or "5x" are reported
// whole as malformed rather than split into several tokens.
void ReadNumeral(LexState* ls, SemInfo* seminfo)
{
    do {
        SaveAndNext(ls);
    } while (IsDigit(ls->current) || ls->current == '.');
    if (CheckNext(ls, "Ee")) CheckNext(ls, "+-");
    while (IsAlnum(ls->current) || ls->current == '_') SaveAndNext(ls);
    Save(ls, '\0');
    const char* text = luaZ_buffer(ls->buff);
    if (!luaO_str2d(text, &seminfo->r)) luaX_lexerror(ls, "malformed number", TK_NUMBER);
    seminfo->saturated = seminfo->r == INT32_MAX && DecimalAboveMax(text);
}

int Scan(LexState* ls, SemInfo* seminfo)
{
    luaZ_resetbuffer(ls->buff);
    for (;;) {
        switch (ls->current) {
        case '\n':
        case '\r':
            IncLineNumber(ls);
            continue;
        case '-':
            Next(ls);
            if (ls->current != '-') return '-';
            Next(ls);
            if (ls->current == '[') {
                int sep = SkipSeparator(ls);
                luaZ_resetbuffer(ls->buff);  // SkipSeparator may have saved characters
                if (sep >= 0) {
                    ReadLongString(ls, nullptr, sep);
                    luaZ_resetbuffer(ls->buff);
                    continue;
                }
            }
            while (!IsNewline(ls->current) && ls->current != EOZ) Next(ls);
            continue;
        case '[': {
            int sep = SkipSeparator(ls);
            if (sep >= 0) {
                ReadLongString(ls, seminfo, sep);
                return TK_STRING;
            }
            if (sep == -1) return '[';
            luaX_lexerror(ls, "invalid long string delimiter", TK_STRING);
        }
        case '=':
            Next(ls);
            if (ls->current != '=') return '=';
            Next(ls);
            return TK_EQ;
        case '<':
            Next(ls);
            if (ls->current != '=') return '<';
            Next(ls);
            return TK_LE;
        case '>':
            Next(ls);
            if (ls->current != '=') return '>';
            Next(ls);
            return TK_GE;
        case '~':
            Next(ls);
            if (ls->current != '=') return '~';
            Next(ls);
            return TK_NE;
        case '"':
        case '\'':
            ReadString(ls, ls->current, seminfo);
            return TK_STRING;
        case '.':
            SaveAndNext(ls);
            if (CheckNext(ls, ".")) return CheckNext(ls, ".") ? TK_DOTS : TK_CONCAT;
            if (!IsDigit(ls->current)) return '.';
            ReadNumeral(ls, seminfo);
            return TK_NUMBER;
        case EOZ:
            return TK_EOS;
        default:
            if (IsSpace(ls->current)) {
                Next(ls);
                continue;
            }
            if (IsDigit(ls->current)) {
                ReadNumeral(ls, seminfo);
                return TK_NUMBER;
            }
            if (IsAlpha(ls->current) || ls->current == '_') {
                do {
                    SaveAndNext(ls);
                } while (IsAlnum(ls->current) || ls->current == '_');
                TString* ts = luaX_newstring(ls, luaZ_buffer(ls->buff), luaZ_bufflen(ls->buff));
                if (ts->reserved > 0) return ts->reserved - 1 + FIRST_RESERVED;
                seminfo->ts = ts;
                return TK_NAME;
            }
            int c = ls->current;
            Next(ls);
            return c;
        }
    }
}

}  // namespace

void luaX_init(lua_State* L)
{
    for (int i = 0; i < NUM_RESERVED; i++) {
        TString* ts = luaS_new(L, kTokenTexts[i]);
        luaS_fix(ts);
        ts->reserved = static_cast<lu_byte>(i + 1);
    }
}

void luaX_setinput(lua_State* L, LexState* ls, ZIO* z, TString* source)
{
    ls->L = L;
    ls->lookahead.token = TK_EOS;
    ls->z = z;
    ls->fs = nullptr;
    ls->linenumber = 1;
    ls->lastline = 1;
    ls->source = source;
    luaZ_resizebuffer(L, ls->buff, 32);
    Next(ls);
}

TString* luaX_newstring(LexState* ls, const char* str, size_t l)
{
    lua_State* L = ls->L;
    TString* ts = luaS_newlstr(L, str, l);
    // Anchor the string in the function's constant-lookup table so the collector keeps it until the
    // function is finished; an entry that is already there (a constant index) stays as it is.
    TValue* o = luaH_setstr(L, ls->fs->h, ts);
    if (ttisnil(o)) setbvalue(o, 1);
    return ts;
}

void luaX_next(LexState* ls)
{
    ls->lastline = ls->linenumber;
    if (ls->lookahead.token != TK_EOS) {
        ls->t = ls->lookahead;
        ls->lookahead.token = TK_EOS;
    } else {
        ls->t.token = Scan(ls, &ls->t.seminfo);
    }
}

void luaX_lookahead(LexState* ls)
{
    ls->lookahead.token = Scan(ls, &ls->lookahead.seminfo);
}

const char* luaX_token2str(LexState* ls, int token)
{
    if (token < FIRST_RESERVED) {
        return IsControl(token) ? luaO_pushfstring(ls->L, "char(%d)", token)
                                : luaO_pushfstring(ls->L, "%c", token);
    }
    return kTokenTexts[token - FIRST_RESERVED];
}

void luaX_lexerror(LexState* ls, const char* msg, int token)
{
    char chunk[kMaxSource];
    luaO_chunkid(chunk, getstr(ls->source), kMaxSource);
    msg = luaO_pushfstring(ls->L, "%s:%d: %s", chunk, ls->linenumber, msg);
    if (token) luaO_pushfstring(ls->L, "%s near '%s'", msg, TokenText(ls, token));
    luaD_throw(ls->L, LUA_ERRSYNTAX);
}

void luaX_syntaxerror(LexState* ls, const char* msg)
{
    luaX_lexerror(ls, msg, ls->t.token);
}
