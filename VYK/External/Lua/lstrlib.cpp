// String library: the "string" table (slicing, byte values, case mapping, patterns, format)
// and the metatable that makes it the method table of every string value.
#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "lobject.h"
#include "lstate.h"
#include "lualib.h"

namespace {

// Positions are 32-bit script integers; lengths are sizes. The arithmetic between them runs
// in 64 bits so that clamping never wraps.
typedef long long Pos;

// The library's functions read their usual arguments (strings and numbers) from the frame in
// place; any other value goes through the checked conversion, with its coercion and its error.
inline const TValue* StrArg(lua_State* L, int narg)
{
    const TValue* o = L->base + (narg - 1);
    return o < L->top ? o : nullptr;
}

inline const char* StrCheckString(lua_State* L, int narg, size_t* len)
{
    const TValue* o = StrArg(L, narg);
    if (o != nullptr && ttisstring(o)) {
        *len = tsvalue(o)->len;
        return svalue(o);
    }
    return luaL_checklstring(L, narg, len);
}

inline lua_Integer StrCheckInteger(lua_State* L, int narg)
{
    const TValue* o = StrArg(L, narg);
    if (o != nullptr && ttisnumber(o)) return nvalue(o);
    return luaL_checkinteger(L, narg);
}

inline lua_Integer StrOptInteger(lua_State* L, int narg, lua_Integer def)
{
    const TValue* o = StrArg(L, narg);
    if (o == nullptr || ttisnil(o)) return def;
    if (ttisnumber(o)) return nvalue(o);
    return luaL_optinteger(L, narg, def);
}

// A negative position counts from the end of a string of length len.
Pos RelativePosition(lua_Integer pos, size_t len)
{
    return pos >= 0 ? Pos(pos) : Pos(len) + Pos(pos) + 1;
}

// Character classes and case mappings follow the ASCII rules, whatever the process locale.
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsLower(int c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool IsAlpha(int c) { return IsLower(c) || IsUpper(c); }
bool IsAlnum(int c) { return IsAlpha(c) || IsDigit(c); }
bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsControl(int c) { return c < 32 || c == 127; }
bool IsPunct(int c) { return c > 32 && c < 127 && !IsAlnum(c); }
bool IsHexDigit(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int ToLower(int c) { return IsUpper(c) ? c + ('a' - 'A') : c; }
int ToUpper(int c) { return IsLower(c) ? c - ('a' - 'A') : c; }

int str_len(lua_State* L)
{
    size_t l;
    StrCheckString(L, 1, &l);
    lua_pushinteger(L, lua_Integer(l));
    return 1;
}

int str_sub(lua_State* L)
{
    size_t l;
    const char* s = StrCheckString(L, 1, &l);
    Pos start = RelativePosition(StrCheckInteger(L, 2), l);
    Pos end = RelativePosition(StrOptInteger(L, 3, -1), l);
    if (start < 1) start = 1;
    if (end > Pos(l)) end = Pos(l);
    if (start <= end)
        lua_pushlstring(L, s + start - 1, size_t(end - start + 1));
    else
        lua_pushliteral(L, "");
    return 1;
}

int str_reverse(lua_State* L)
{
    size_t l;
    const char* s = StrCheckString(L, 1, &l);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (l > 0) luaL_addchar(&b, s[--l]);
    luaL_pushresult(&b);
    return 1;
}

// Results are built in a buffer on the stack: one of at most this length is interned in one call,
// a longer one goes through a luaL_Buffer a buffer at a time.
const size_t kShortResult = 256;

int MapCase(lua_State* L, int (*map)(int))
{
    size_t l;
    const char* s = StrCheckString(L, 1, &l);
    char out[kShortResult];
    luaL_Buffer b;
    luaL_buffinit(L, &b);  // three stores; used only past the short length
    for (size_t done = 0;;) {
        size_t n = l - done < kShortResult ? l - done : kShortResult;
        for (size_t i = 0; i < n; i++) out[i] = char(map((unsigned char)s[done + i]));
        done += n;
        if (l <= kShortResult) {
            lua_pushlstring(L, out, n);
            return 1;
        }
        luaL_addlstring(&b, out, n);
        if (done == l) break;
    }
    luaL_pushresult(&b);
    return 1;
}

int str_lower(lua_State* L) { return MapCase(L, ToLower); }
int str_upper(lua_State* L) { return MapCase(L, ToUpper); }

int str_rep(lua_State* L)
{
    size_t l;
    const char* s = StrCheckString(L, 1, &l);
    lua_Integer n = StrCheckInteger(L, 2);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (l > 0)
        while (n-- > 0) luaL_addlstring(&b, s, l);
    luaL_pushresult(&b);
    return 1;
}

int str_byte(lua_State* L)
{
    size_t l;
    const char* s = StrCheckString(L, 1, &l);
    lua_Integer first = StrOptInteger(L, 2, 1);
    Pos start = RelativePosition(first, l);
    Pos end = RelativePosition(StrOptInteger(L, 3, lua_Integer(start)), l);
    // The slice length is counted in 32 bits: a range reaching the largest position cannot
    // be counted and is refused whatever the string's length.
    if (end == 2147483647) luaL_error(L, "string slice too long");
    if (start < 1) start = 1;
    if (end > Pos(l)) end = Pos(l);
    if (start > end) return 0;
    int n = int(end - start + 1);
    luaL_checkstack(L, n, "string slice too long");
    for (int i = 0; i < n; i++) lua_pushinteger(L, (unsigned char)s[start - 1 + i]);
    return n;
}

int str_char(lua_State* L)
{
    int n = lua_gettop(L);
    char out[kShortResult];
    size_t used = 0;
    luaL_Buffer b;
    luaL_buffinit(L, &b);  // three stores; used only past the short length
    for (int i = 1; i <= n; i++) {
        lua_Integer c = StrCheckInteger(L, i);
        luaL_argcheck(L, c >= 0 && c <= 255, i, "invalid value");
        if (used == kShortResult) {
            luaL_addlstring(&b, out, used);
            used = 0;
        }
        out[used++] = char(c);
    }
    if (size_t(n) <= kShortResult) {
        lua_pushlstring(L, out, used);
        return 1;
    }
    luaL_addlstring(&b, out, used);
    luaL_pushresult(&b);
    return 1;
}

int DumpWriter(lua_State*, const void* p, size_t sz, void* ud)
{
    luaL_addlstring(static_cast<luaL_Buffer*>(ud), static_cast<const char*>(p), sz);
    return 0;
}

int str_dump(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (lua_dump(L, DumpWriter, &b) != 0) luaL_error(L, "unable to dump given function");
    luaL_pushresult(&b);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pattern matching

const int kMaxCaptures = 32;
const ptrdiff_t kCapUnfinished = -1;
const ptrdiff_t kCapPosition = -2;
const char kEsc = '%';
const char kSpecials[] = "^$*+?.([%-";

// Native recursion allowed per match attempt. The matcher recurses for captures, optional
// items and repetitions; a long pattern must raise a script error, not exhaust the stack.
const int kMaxMatchDepth = 200;

struct Capture {
    const char* init;
    ptrdiff_t len;
};

struct MatchState {
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int level;  // captures opened so far
    int depth;  // recursion left
    Capture capture[kMaxCaptures];
};

class Matcher {
public:
    Matcher(lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
    {
        ms.src_init = s;
        ms.src_end = s + ls;
        ms.p_end = p + lp;
        ms.L = L;
        Reset();
    }

    void Reset()
    {
        ms.level = 0;
        ms.depth = kMaxMatchDepth;
    }

    // End of the match of pattern p at subject position s, or null.
    const char* Match(const char* s, const char* p);

    // Pushes capture i of the match s..e (the whole match stands in for capture 0 when the
    // pattern has none).
    void PushCapture(int i, const char* s, const char* e);
    // Pushes all captures (or the whole match); returns how many.
    int PushCaptures(const char* s, const char* e);

    // The first single item of pattern p (its end in *ep) when every match must begin with one
    // byte of it (captures opening before it take no text); null when a match may begin anywhere
    // (an optional or repeated-from-zero first item, a back-reference, a balance, a frontier,
    // an empty pattern). Call it only after a Match from p, which reports a malformed item.
    const char* FirstItem(const char* p, const char** ep);
    // Whether byte c matches the single item from p to ep.
    bool ItemMatches(int c, const char* p, const char* ep) const;

    MatchState ms;

private:
    const char* ClassEnd(const char* p);
    bool MatchBracket(int c, const char* p, const char* ec) const;
    bool SingleMatch(const char* s, const char* p, const char* ep) const;
    const char* MatchBalance(const char* s, const char* p) const;
    const char* MaxExpand(const char* s, const char* p, const char* ep);
    const char* MinExpand(const char* s, const char* p, const char* ep);
    const char* StartCapture(const char* s, const char* p, ptrdiff_t what);
    const char* EndCapture(const char* s, const char* p);
    const char* MatchCapture(const char* s, int l);
    int CaptureToClose();
    int CheckCapture(int l);
};

bool MatchClass(int c, int cl)
{
    bool res;
    switch (ToLower(cl)) {
    case 'a': res = IsAlpha(c); break;
    case 'c': res = IsControl(c); break;
    case 'd': res = IsDigit(c); break;
    case 'l': res = IsLower(c); break;
    case 'p': res = IsPunct(c); break;
    case 's': res = IsSpace(c); break;
    case 'u': res = IsUpper(c); break;
    case 'w': res = IsAlnum(c); break;
    case 'x': res = IsHexDigit(c); break;
    case 'z': res = (c == 0); break;
    default: return cl == c;
    }
    return IsUpper(cl) ? !res : res;
}

// The end of the single item starting at p.
const char* Matcher::ClassEnd(const char* p)
{
    char c = *p++;
    if (c == kEsc) {
        if (p >= ms.p_end) luaL_error(ms.L, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (c == '[') {
        if (p < ms.p_end && *p == '^') p++;
        // The first byte of a set belongs to it even when it is ']'.
        do {
            if (p >= ms.p_end) luaL_error(ms.L, "malformed pattern (missing ']')");
            c = *p++;
            if (c == kEsc && p < ms.p_end) p++;
        } while (p >= ms.p_end || *p != ']');
        return p + 1;
    }
    return p;
}

// Whether byte c is in the set [..] from p (at '[') to ec (at its ']').
bool Matcher::MatchBracket(int c, const char* p, const char* ec) const
{
    bool in = true;
    if (p[1] == '^') {
        in = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEsc) {
            p++;
            if (MatchClass(c, (unsigned char)*p)) return in;
        } else if (p[1] == '-' && p + 2 < ec) {
            p += 2;
            if ((unsigned char)p[-2] <= c && c <= (unsigned char)*p) return in;
        } else if ((unsigned char)*p == c) {
            return in;
        }
    }
    return !in;
}

bool Matcher::SingleMatch(const char* s, const char* p, const char* ep) const
{
    if (s >= ms.src_end) return false;
    return ItemMatches((unsigned char)*s, p, ep);
}

bool Matcher::ItemMatches(int c, const char* p, const char* ep) const
{
    switch (*p) {
    case '.': return true;
    case kEsc: return MatchClass(c, (unsigned char)p[1]);
    case '[': return MatchBracket(c, p, ep - 1);
    default: return (unsigned char)*p == c;
    }
}

// %bxy at p (pointing at x): the end of a balanced x..y run starting at s, or null.
const char* Matcher::MatchBalance(const char* s, const char* p) const
{
    if (s >= ms.src_end || *s != p[0]) return nullptr;
    char open = p[0];
    char close = p[1];
    int depth = 1;
    while (++s < ms.src_end) {
        if (*s == close) {
            if (--depth == 0) return s + 1;
        } else if (*s == open) {
            depth++;
        }
    }
    return nullptr;
}

const char* Matcher::MaxExpand(const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (SingleMatch(s + i, p, ep)) i++;
    for (; i >= 0; i--) {
        const char* res = Match(s + i, ep + 1);
        if (res) return res;
    }
    return nullptr;
}

const char* Matcher::MinExpand(const char* s, const char* p, const char* ep)
{
    for (;;) {
        const char* res = Match(s, ep + 1);
        if (res) return res;
        if (!SingleMatch(s, p, ep)) return nullptr;
        s++;
    }
}

const char* Matcher::StartCapture(const char* s, const char* p, ptrdiff_t what)
{
    if (ms.level >= kMaxCaptures) luaL_error(ms.L, "too many captures");
    ms.capture[ms.level].init = s;
    ms.capture[ms.level].len = what;
    ms.level++;
    const char* res = Match(s, p);
    if (!res) ms.level--;
    return res;
}

int Matcher::CaptureToClose()
{
    for (int l = ms.level - 1; l >= 0; l--)
        if (ms.capture[l].len == kCapUnfinished) return l;
    luaL_error(ms.L, "invalid pattern capture");
}

const char* Matcher::EndCapture(const char* s, const char* p)
{
    int l = CaptureToClose();
    ms.capture[l].len = s - ms.capture[l].init;
    const char* res = Match(s, p);
    if (!res) ms.capture[l].len = kCapUnfinished;
    return res;
}

int Matcher::CheckCapture(int l)
{
    l -= '1';
    if (l < 0 || l >= ms.level || ms.capture[l].len == kCapUnfinished) luaL_error(ms.L, "invalid capture index");
    return l;
}

// A back-reference: the text of a closed capture again at s. A position capture has no text
// and never matches.
const char* Matcher::MatchCapture(const char* s, int l)
{
    l = CheckCapture(l);
    ptrdiff_t len = ms.capture[l].len;
    if (len >= 0 && ms.src_end - s >= len && memcmp(ms.capture[l].init, s, size_t(len)) == 0) return s + len;
    return nullptr;
}

const char* Matcher::Match(const char* s, const char* p)
{
    if (--ms.depth == 0) luaL_error(ms.L, "pattern too complex");
    struct DepthGuard {
        int& d;
        ~DepthGuard() { d++; }
    } guard{ms.depth};

    // Items that cannot backtrack advance in this loop; only branching items recurse.
    while (p < ms.p_end) {
        switch (*p) {
        case '(':
            if (p + 1 < ms.p_end && p[1] == ')') return StartCapture(s, p + 2, kCapPosition);
            return StartCapture(s, p + 1, kCapUnfinished);
        case ')':
            return EndCapture(s, p + 1);
        case '$':
            if (p + 1 == ms.p_end) return s == ms.src_end ? s : nullptr;
            break;
        case kEsc:
            if (p + 1 >= ms.p_end) break;  // ClassEnd reports the lone '%'
            if (p[1] == 'b') {
                if (p + 3 >= ms.p_end) luaL_error(ms.L, "unbalanced pattern");
                s = MatchBalance(s, p + 2);
                if (!s) return nullptr;
                p += 4;
                continue;
            }
            if (p[1] == 'f') {
                p += 2;
                if (p >= ms.p_end || *p != '[') luaL_error(ms.L, "missing '[' after '%%f' in pattern");
                const char* ep = ClassEnd(p);
                int prev = (s == ms.src_init) ? 0 : (unsigned char)s[-1];
                int cur = (s < ms.src_end) ? (unsigned char)*s : 0;
                if (MatchBracket(prev, p, ep - 1) || !MatchBracket(cur, p, ep - 1)) return nullptr;
                p = ep;
                continue;
            }
            if (IsDigit((unsigned char)p[1])) {
                s = MatchCapture(s, (unsigned char)p[1]);
                if (!s) return nullptr;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }

        // A single item, perhaps followed by a repetition.
        const char* ep = ClassEnd(p);
        char suffix = ep < ms.p_end ? *ep : '\0';
        switch (suffix) {
        case '?': {
            if (SingleMatch(s, p, ep)) {
                const char* res = Match(s + 1, ep + 1);
                if (res) return res;
            }
            p = ep + 1;
            continue;
        }
        case '*': return MaxExpand(s, p, ep);
        case '+': return SingleMatch(s, p, ep) ? MaxExpand(s + 1, p, ep) : nullptr;
        case '-': return MinExpand(s, p, ep);
        default:
            if (!SingleMatch(s, p, ep)) return nullptr;
            s++;
            p = ep;
            continue;
        }
    }
    return s;
}

const char* Matcher::FirstItem(const char* p, const char** ep)
{
    while (p < ms.p_end && *p == '(') p += (p + 1 < ms.p_end && p[1] == ')') ? 2 : 1;
    if (p >= ms.p_end || *p == ')' || *p == '.') return nullptr;
    if (*p == '$' && p + 1 == ms.p_end) return nullptr;
    if (*p == kEsc && (p[1] == 'b' || p[1] == 'f' || IsDigit((unsigned char)p[1]))) return nullptr;
    *ep = ClassEnd(p);
    if (*ep < ms.p_end && (**ep == '?' || **ep == '*' || **ep == '-')) return nullptr;
    return p;
}

// Which bytes can begin a match of a pattern, learnt as the scan meets them: the positions
// where the first item cannot match are passed over with one look-up each instead of a failed
// attempt at a match. Set up after the first attempt, so a malformed pattern is reported as
// before and a first match needs no set-up at all.
class StartFilter {
public:
    explicit StartFilter(Matcher& m) : m_(m) {}

    void Prepare(const char* p)
    {
        if (tried_) return;
        tried_ = true;
        item_ = m_.FirstItem(p, &itemEnd_);
        if (item_ != nullptr) std::memset(known_, 0, sizeof known_);
    }

    bool Active() const { return item_ != nullptr; }

    // The first position from s on where a match can begin, or end.
    const char* Skip(const char* s, const char* end)
    {
        if (item_ == nullptr) return s;
        for (; s < end; s++) {
            unsigned char c = (unsigned char)*s;
            if (known_[c] == 0) known_[c] = m_.ItemMatches(c, item_, itemEnd_) ? 1 : 2;
            if (known_[c] == 1) break;
        }
        return s;
    }

private:
    Matcher& m_;
    bool tried_ = false;
    const char* item_ = nullptr;
    const char* itemEnd_ = nullptr;
    unsigned char known_[256];  // 0 not yet seen, 1 can begin a match, 2 cannot
};

void Matcher::PushCapture(int i, const char* s, const char* e)
{
    if (i >= ms.level) {
        if (i != 0) luaL_error(ms.L, "invalid capture index");
        lua_pushlstring(ms.L, s, size_t(e - s));
        return;
    }
    ptrdiff_t l = ms.capture[i].len;
    if (l == kCapUnfinished) luaL_error(ms.L, "unfinished capture");
    if (l == kCapPosition)
        lua_pushinteger(ms.L, lua_Integer(ms.capture[i].init - ms.src_init + 1));
    else
        lua_pushlstring(ms.L, ms.capture[i].init, size_t(l));
}

int Matcher::PushCaptures(const char* s, const char* e)
{
    int n = (ms.level == 0 && s) ? 1 : ms.level;
    luaL_checkstack(ms.L, n, "too many captures");
    for (int i = 0; i < n; i++) PushCapture(i, s, e);
    return n;
}

// The first occurrence of the plain bytes p in s, or null.
const char* FindPlain(const char* s, size_t ls, const char* p, size_t lp)
{
    if (lp == 0) return s;
    if (lp > ls) return nullptr;
    const char* last = s + (ls - lp);
    while (s <= last) {
        const char* hit = static_cast<const char*>(memchr(s, *p, size_t(last - s) + 1));
        if (!hit) return nullptr;
        if (memcmp(hit + 1, p + 1, lp - 1) == 0) return hit;
        s = hit + 1;
    }
    return nullptr;
}

bool HasSpecials(const char* p, size_t lp)
{
    for (size_t i = 0; i < lp; i++)
        if (p[i] != '\0' && strchr(kSpecials, p[i])) return true;
    return false;
}

// find (positions and captures) and match (captures only).
int FindOrMatch(lua_State* L, bool find)
{
    size_t ls, lp;
    const char* s = StrCheckString(L, 1, &ls);
    const char* p = StrCheckString(L, 2, &lp);
    Pos init = RelativePosition(StrOptInteger(L, 3, 1), ls) - 1;
    if (init < 0) init = 0;
    if (init > Pos(ls)) init = Pos(ls);
    if (find && (lua_toboolean(L, 4) || !HasSpecials(p, lp))) {
        const char* hit = FindPlain(s + init, ls - size_t(init), p, lp);
        if (hit) {
            lua_pushinteger(L, lua_Integer(hit - s + 1));
            lua_pushinteger(L, lua_Integer(hit - s + Pos(lp)));
            return 2;
        }
    } else {
        bool anchor = lp > 0 && *p == '^';
        if (anchor) {
            p++;
            lp--;
        }
        Matcher m(L, s, ls, p, lp);
        const char* s1 = s + init;
        StartFilter start(m);
        for (;;) {
            m.Reset();
            const char* e = m.Match(s1, p);
            if (e) {
                if (!find) return m.PushCaptures(s1, e);
                lua_pushinteger(L, lua_Integer(s1 - s + 1));
                lua_pushinteger(L, lua_Integer(e - s));
                return m.PushCaptures(nullptr, nullptr) + 2;
            }
            if (anchor || s1 >= m.ms.src_end) break;
            start.Prepare(p);
            // Positions where no match can begin are passed over; one at the end would fail too.
            s1 = start.Skip(s1 + 1, m.ms.src_end);
            if (start.Active() && s1 >= m.ms.src_end) break;
        }
    }
    lua_pushnil(L);
    return 1;
}

int str_find(lua_State* L) { return FindOrMatch(L, true); }
int str_match(lua_State* L) { return FindOrMatch(L, false); }

int gmatch_aux(lua_State* L)
{
    size_t ls, lp;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
    // The debug library can replace a host closure's upvalues: refuse what is not a string.
    if (s == nullptr || p == nullptr) return luaL_error(L, "invalid gmatch state");
    Pos pos = lua_tointeger(L, lua_upvalueindex(3));
    Matcher m(L, s, ls, p, lp);
    StartFilter start(m);
    for (; pos >= 0 && pos <= Pos(ls); pos++) {
        const char* src = start.Skip(s + pos, m.ms.src_end);
        if (start.Active() && src == m.ms.src_end) break;  // no match can begin before the end
        pos = src - s;
        m.Reset();
        const char* e = m.Match(src, p);
        if (e) {
            Pos next = e - s;
            if (e == src) next++;  // an empty match moves on by one
            lua_pushinteger(L, lua_Integer(next));
            lua_replace(L, lua_upvalueindex(3));
            return m.PushCaptures(src, e);
        }
        start.Prepare(p);
    }
    return 0;
}

int str_gmatch(lua_State* L)
{
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, gmatch_aux, 3);
    return 1;
}

int str_gfind(lua_State* L) { return luaL_error(L, "'string.gfind' was renamed to 'string.gmatch'"); }

// Expands a replacement string: %0 the whole match, %1-%9 the captures, % before anything
// else is that byte.
void AddExpanded(Matcher& m, luaL_Buffer* b, const char* s, const char* e)
{
    size_t l;
    const char* news = lua_tolstring(m.ms.L, 3, &l);
    for (size_t i = 0; i < l; i++) {
        if (news[i] != kEsc) {
            luaL_addchar(b, news[i]);
            continue;
        }
        i++;
        // A '%' at the very end escapes the string's terminating zero byte.
        char c = i < l ? news[i] : '\0';
        if (!IsDigit((unsigned char)c)) {
            luaL_addchar(b, c);
        } else if (c == '0') {
            luaL_addlstring(b, s, size_t(e - s));
        } else {
            m.PushCapture(c - '1', s, e);
            luaL_addvalue(b);
        }
    }
}

void AddReplacement(Matcher& m, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = m.ms.L;
    switch (lua_type(L, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        AddExpanded(m, b, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(L, 3);
        int n = m.PushCaptures(s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        m.PushCapture(0, s, e);
        lua_gettable(L, 3);
        break;
    default:
        luaL_argerror(L, 3, "string/function/table expected");
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, s, size_t(e - s));  // keep the matched text
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

// The byte every match of pattern p must start with when the pattern begins with a plain byte
// that is not optional ('?', '*' and '-' allow zero of it), else -1.
int RequiredFirstByte(const char* p, size_t lp)
{
    if (lp == 0 || std::memchr("()$%[.", p[0], 6) != nullptr) return -1;
    if (lp > 1 && (p[1] == '?' || p[1] == '*' || p[1] == '-')) return -1;
    return (unsigned char)p[0];
}

int str_gsub(lua_State* L)
{
    size_t ls, lp;
    const char* src = StrCheckString(L, 1, &ls);
    const char* p = StrCheckString(L, 2, &lp);
    lua_Integer max_s = StrOptInteger(L, 4, lua_Integer(ls + 1));
    bool anchor = lp > 0 && *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    Matcher m(L, src, ls, p, lp);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    lua_Integer n = 0;
    int first = anchor ? -1 : RequiredFirstByte(p, lp);
    StartFilter start(m);  // for a first item that is a class rather than a plain byte
    while (n < max_s) {
        if (first >= 0 || start.Active()) {
            // No match can start before the next copy of the first byte (or the next byte of
            // the first item's class): copy up to it at once.
            const char* stop;
            if (first >= 0) {
                const void* next = std::memchr(src, first, size_t(m.ms.src_end - src));
                stop = next ? static_cast<const char*>(next) : m.ms.src_end;
            } else {
                stop = start.Skip(src, m.ms.src_end);
            }
            luaL_addlstring(&b, src, size_t(stop - src));
            src = stop;
            if (src == m.ms.src_end) break;
        }
        m.Reset();
        const char* e = m.Match(src, p);
        if (first < 0 && !anchor) start.Prepare(p);
        if (e) {
            n++;
            AddReplacement(m, &b, src, e);
        }
        if (e && e > src)
            src = e;
        else if (src < m.ms.src_end)
            luaL_addchar(&b, *src++);
        else
            break;
        if (anchor) break;
    }
    luaL_addlstring(&b, src, size_t(m.ms.src_end - src));
    luaL_pushresult(&b);
    lua_pushinteger(L, n);
    return 2;
}

// ---------------------------------------------------------------------------------------------
// format

const char kFormatFlags[] = "-+ #0";
const size_t kFormatItem = 512;  // room for one formatted item
const size_t kDirectiveSize = 32;   // room for one directive like "%-+ #012.34d"

void AddQuoted(lua_State* L, luaL_Buffer* b, int arg)
{
    size_t l;
    const char* s = StrCheckString(L, arg, &l);
    luaL_addchar(b, '"');
    for (size_t i = 0; i < l; i++) {
        switch (s[i]) {
        case '"':
        case '\\':
        case '\n':
            luaL_addchar(b, '\\');
            luaL_addchar(b, s[i]);
            break;
        case '\r': luaL_addlstring(b, "\\r", 2); break;
        case '\0': luaL_addlstring(b, "\\000", 4); break;
        default: luaL_addchar(b, s[i]); break;
        }
    }
    luaL_addchar(b, '"');
}

// Reads one directive (flags, width, precision) from p and copies it, after a '%', into
// directive; returns where the conversion character is.
const char* ScanFormat(lua_State* L, const char* p, const char* end, char* directive)
{
    const char* start = p;
    if (p < end && IsAlpha((unsigned char)*p)) {  // the usual bare directive: nothing to scan
        directive[0] = '%';
        directive[1] = '\0';
        return p;
    }
    while (p < end && *p != '\0' && strchr(kFormatFlags, *p)) p++;
    if (size_t(p - start) >= sizeof(kFormatFlags)) luaL_error(L, "invalid format (repeated flags)");
    for (int i = 0; i < 2 && p < end && IsDigit((unsigned char)*p); i++) p++;
    if (p < end && *p == '.') {
        p++;
        for (int i = 0; i < 2 && p < end && IsDigit((unsigned char)*p); i++) p++;
    }
    if (p < end && IsDigit((unsigned char)*p)) luaL_error(L, "invalid format (width or precision too long)");
    *directive++ = '%';
    memcpy(directive, start, size_t(p - start));
    directive[p - start] = '\0';
    return p;
}

// Appends the conversion character to the directive.
void EndDirective(char* directive, char conversion)
{
    size_t l = strlen(directive);
    directive[l] = conversion;
    directive[l + 1] = '\0';
}

// The layout of an integer directive that AddInteger writes: a width (at most two digits, from
// ScanFormat) and one of the flags '-' (pad on the right) or '0' (zeros after the sign).
struct IntLayout {
    int width = 0;
    bool left = false;
    bool zeros = false;
};

// Reads a directive ("%" and what ScanFormat copied) of at most one '-' or '0' flag and a width;
// false for any other flag or a precision, which the formatter handles.
bool ReadIntLayout(const char* directive, IntLayout* layout)
{
    const char* d = directive + 1;
    if (*d == '-') {
        layout->left = true;
        d++;
    } else if (*d == '0') {
        layout->zeros = true;
        d++;
    }
    for (; IsDigit((unsigned char)*d); d++) layout->width = layout->width * 10 + (*d - '0');
    return *d == '\0';
}

// Appends v in decimal (hex: its 32-bit pattern in lower-case hexadecimal) laid out as the
// formatter would lay out the same directive.
void AddInteger(luaL_Buffer* b, int v, bool hex, const IntLayout& layout)
{
    bool negative = !hex && v < 0;
    uint32_t u = hex ? uint32_t(v) : negative ? 0u - uint32_t(v) : uint32_t(v);
    unsigned radix = hex ? 16 : 10;
    char digits[16];
    char* end = digits + sizeof(digits);
    char* d = end;
    do {
        *--d = "0123456789abcdef"[u % radix];
        u /= radix;
    } while (u != 0);
    int length = int(end - d) + (negative ? 1 : 0);
    int pad = layout.width > length ? layout.width - length : 0;
    char out[128];  // a width has at most two digits
    char* o = out;
    if (!layout.left && !layout.zeros)
        for (int i = 0; i < pad; i++) *o++ = ' ';
    if (negative) *o++ = '-';
    if (layout.zeros)
        for (int i = 0; i < pad; i++) *o++ = '0';
    std::memcpy(o, d, size_t(end - d));
    o += end - d;
    if (layout.left)
        for (int i = 0; i < pad; i++) *o++ = ' ';
    luaL_addlstring(b, out, size_t(o - out));
}

int str_format(lua_State* L)
{
    int top = lua_gettop(L);
    int arg = 1;
    size_t lf;
    const char* f = StrCheckString(L, arg, &lf);
    const char* fend = f + lf;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    while (f < fend) {
        if (*f != '%') {
            // The text up to the next directive goes in as one piece.
            const void* next = memchr(f, '%', size_t(fend - f));
            const char* stop = next ? static_cast<const char*>(next) : fend;
            luaL_addlstring(&b, f, size_t(stop - f));
            f = stop;
            continue;
        }
        if (++f < fend && *f == '%') {
            luaL_addchar(&b, *f++);
            continue;
        }
        if (++arg > top) luaL_argerror(L, arg, "no value");
        char directive[kDirectiveSize];
        char item[kFormatItem];
        f = ScanFormat(L, f, fend, directive);
        char conv = f < fend ? *f++ : '\0';
        // A "%d", "%i" or "%x" with at most a '-' or '0' flag and a width, and a bare "%s", are
        // written here rather than by the formatter: the same text, without parsing the
        // directive again.
        IntLayout layout;
        if ((conv == 'd' || conv == 'i' || conv == 'x') && ReadIntLayout(directive, &layout)) {
            AddInteger(&b, int(StrCheckInteger(L, arg)), conv == 'x', layout);
            continue;
        }
        if (directive[1] == '\0' && conv == 's') {
            size_t l;
            const char* s = StrCheckString(L, arg, &l);
            if (l >= 100) {
                lua_pushvalue(L, arg);
                luaL_addvalue(&b);
            } else {
                // As the formatter would: a short string ends at its first zero byte.
                luaL_addlstring(&b, s, strlen(s));
            }
            continue;
        }
        // The directive is built only from flags, digits and the conversion checked here,
        // so it is safe to hand to the formatter.
        switch (conv) {
        case 'c':
            EndDirective(directive, 'c');
            snprintf(item, sizeof(item), directive, int(StrCheckInteger(L, arg)));
            break;
        case 'd':
        case 'i':
            EndDirective(directive, conv);
            snprintf(item, sizeof(item), directive, int(StrCheckInteger(L, arg)));
            break;
        case 'o':
        case 'u':
        case 'x':
        case 'X':
            // The unsigned conversions show the 32-bit pattern of the integer.
            EndDirective(directive, conv);
            snprintf(item, sizeof(item), directive, unsigned(uint32_t(StrCheckInteger(L, arg))));
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            EndDirective(directive, conv);
            snprintf(item, sizeof(item), directive, double(StrCheckInteger(L, arg)));
            break;
        case 'q':
            AddQuoted(L, &b, arg);
            continue;
        case 's': {
            size_t l;
            const char* s = StrCheckString(L, arg, &l);
            if (!strchr(directive, '.') && l >= 100) {
                // Too long to pad and no precision to cut it: the string goes in whole.
                lua_pushvalue(L, arg);
                luaL_addvalue(&b);
                continue;
            }
            EndDirective(directive, 's');
            snprintf(item, sizeof(item), directive, s);
            break;
        }
        case '\0':
            luaL_error(L, "invalid option '%%' to 'format'");
        default:
            luaL_error(L, "invalid option '%%%c' to 'format'", conv);
        }
        luaL_addlstring(&b, item, strlen(item));
    }
    luaL_pushresult(&b);
    return 1;
}

const luaL_Reg strlib[] = {
    {"byte", str_byte},   {"char", str_char},     {"dump", str_dump}, {"find", str_find},
    {"format", str_format}, {"gfind", str_gfind}, {"gmatch", str_gmatch}, {"gsub", str_gsub},
    {"len", str_len},     {"lower", str_lower},   {"match", str_match}, {"rep", str_rep},
    {"reverse", str_reverse}, {"sub", str_sub},   {"upper", str_upper}, {nullptr, nullptr},
};

}  // namespace

int luaopen_string(lua_State* L)
{
    luaL_register(L, LUA_STRLIBNAME, strlib);
    // Every string shares one metatable whose __index is the string table: s:upper() works.
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "");
    lua_pushvalue(L, -2);
    lua_setmetatable(L, -2);
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);
    return 1;
}
