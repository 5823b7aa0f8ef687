// Script values: numerals, number text, raw equality, size codes, the message formatter and
// chunk names.
#include "lobject.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

#include "ldo.h"
#include "lmem.h"
#include "lstate.h"
#include "lstring.h"

const TValue luaO_nilobject_ = {0};

int luaO_int2fb(unsigned int x) {
    int e = 0;
    while (x >= 16) {
        x = (x + 1) >> 1;
        e++;
    }
    if (x < 8) return int(x);
    return ((e + 1) << 3) | (int(x) - 8);
}

int luaO_log2(unsigned int x) {
    static const lu_byte log2tab[256] = {
        0, 1, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5,
        6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
        8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
    int l = -1;
    while (x >= 256) {
        l += 8;
        x >>= 8;
    }
    return l + log2tab[x];
}

// Every value has one word (nil is zero, booleans 0 or 1, numbers and pointers held whole), so
// two values are the same exactly when their words are.
int luaO_rawequalObj(const TValue* t1, const TValue* t2) { return t1->bits == t2->bits; }

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Signed decimal with 32-bit saturation; *end is s when no digit was read.
int32_t ParseDecimal(const char* s, const char** end) {
    const char* p = s;
    while (IsSpace(*p)) p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    if (DigitValue(*p) >= 10) {
        *end = s;
        return 0;
    }
    int64_t v = 0;
    bool over = false;
    for (; DigitValue(*p) < 10; p++) {
        v = v * 10 + DigitValue(*p);
        if (v > int64_t(INT32_MAX) + 1) {
            over = true;
            v = int64_t(INT32_MAX) + 1;
        }
    }
    *end = p;
    if (neg) return over || v > INT32_MAX ? INT32_MIN : int32_t(-v);
    return over || v > INT32_MAX ? INT32_MAX : int32_t(v);
}

// Unsigned hexadecimal (optional 0x prefix) as a 32-bit pattern saturating at 0xFFFFFFFF;
// a minus sign negates the pattern.
uint32_t ParseHex(const char* s, const char** end) {
    const char* p = s;
    while (IsSpace(*p)) p++;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
    if (DigitValue(*p) >= 16) {
        *end = s;
        return 0;
    }
    uint64_t v = 0;
    for (; DigitValue(*p) < 16; p++) {
        v = v * 16 + uint64_t(DigitValue(*p));
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;
    }
    *end = p;
    uint32_t r = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(v);
    return neg ? 0u - r : r;
}

}  // namespace

int luaO_str2d(const char* s, lua_Number* result) {
    const char* endptr;
    lua_Number r = ParseDecimal(s, &endptr);
    if (endptr == s) return 0;
    if (*endptr == 'x' || *endptr == 'X') r = lua_Number(ParseHex(s, &endptr));
    if (*endptr == '\0') {
        *result = r;
        return 1;
    }
    while (IsSpace(*endptr)) endptr++;
    if (*endptr != '\0') return 0;
    *result = r;
    return 1;
}

// The same text as "%d", without the cost of a format parser: numbers become text in every
// concatenation and every table.concat.
int luaO_num2str(char* buf, lua_Number n) { return int(std::to_chars(buf, buf + LUAI_MAXNUMBER2STR, n).ptr - buf); }

lua_Number luai_double2num(double d) {
    d = std::trunc(d);
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return INT32_MIN;
    return lua_Number(d);
}

lua_Number luai_numpow(lua_Number a, lua_Number b) { return luai_double2num(std::pow(double(a), double(b))); }

namespace {

// Appends the text of one directive's result to the message being built.
void AppendNumber(std::string& out, lua_Number n) {
    char buf[LUAI_MAXNUMBER2STR];
    out.append(buf, size_t(luaO_num2str(buf, n)));
}

}  // namespace

const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
    // The pieces are gathered outside the script heap and interned once at the end; only the
    // result is observable, and it equals the concatenation of the pieces.
    std::string out;
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            const char* q = strchr(p, '%');
            size_t len = q ? size_t(q - p) : strlen(p);
            out.append(p, len);
            p += len;
            continue;
        }
        char d = p[1];
        switch (d) {
            case 's': {
                const char* s = va_arg(argp, const char*);
                out += s ? s : "(null)";
                break;
            }
            case 'c': out += char(va_arg(argp, int)); break;
            case 'd': AppendNumber(out, lua_Number(va_arg(argp, int))); break;
            case 'f': {
                AppendNumber(out, luai_double2num(va_arg(argp, double)));
                break;
            }
            case 'p': {
                char buf[4 * sizeof(void*) + 8];
                snprintf(buf, sizeof(buf), "%p", va_arg(argp, void*));
                out += buf;
                break;
            }
            case '%': out += '%'; break;
            case '\0': out += '%'; p += 1; continue;  // a lone '%' ends the format
            default: out += '%'; out += d; break;      // unknown directives are copied unchanged
        }
        p += 2;
    }
    TString* ts = luaS_newlstr(L, out.data(), out.size());
    setsvalue2s(L, L->top, ts);
    incr_top(L);
    return getstr(ts);
}

const char* luaO_pushfstring(lua_State* L, const char* fmt, ...) {
    va_list argp;
    va_start(argp, fmt);
    const char* msg = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return msg;
}

void luaO_chunkid(char* out, const char* source, size_t bufflen) {
    std::string id;
    if (source[0] == '=') {
        id.assign(source + 1, strnlen(source + 1, bufflen - 1));
    } else if (source[0] == '@') {
        // A file name: keep its end, which says the most.
        const char* name = source + 1;
        size_t len = strlen(name);
        size_t keep = bufflen - 8;
        if (len > keep) id = std::string("...") + (name + len - keep);
        else id = name;
    } else {
        // Chunk text: its first line, shortened.
        size_t line = strcspn(source, "\n\r");
        size_t keep = bufflen - 17;
        size_t len = line < keep ? line : keep;
        id = "[string \"";
        id.append(source, len);
        if (source[len] != '\0') id += "...";
        id += "\"]";
    }
    size_t n = id.size() < bufflen ? id.size() : bufflen - 1;
    memcpy(out, id.data(), n);
    out[n] = '\0';
}
