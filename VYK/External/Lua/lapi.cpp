// Host interface: index resolution, precondition checks and the stack operations.
#include "lapi.h"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ldebug.h"
#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "lmem.h"
#include "lobject.h"
#include "lstate.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"
#include "lundump.h"
#include "lvm.h"

static std::atomic<void (*)(const char*)> checkfailhandler{nullptr};

void luaA_setcheckfailhandler(void (*handler)(const char* line)) { checkfailhandler.store(handler); }

void luaA_checkfailed(const char* cond, const char* module, int line)
{
    char text[512];
    std::snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d", cond, module, line);
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (void (*handler)(const char*) = checkfailhandler.load()) handler(text);
    std::_Exit(3);
}

// The condition text is the check's own source text, as the host sees it in the report.
#define apicheck(L, e, text) \
    do { (void)(L); if (!(e)) luaA_checkfailed(text, "lapi", __LINE__); } while (0)
#define api_checknelems(L, n, text) apicheck(L, (n) <= (L->top - L->base), "(" text ") <= (L->top - L->base)")
#define api_checkvalidindex(L, i, name) apicheck(L, (i) != luaO_nilobject, "(" name ") != (&luaO_nilobject_)")
#define api_incr_top(L) \
    do { apicheck(L, L->top < L->ci->top, "L->top < L->ci->top"); L->top++; } while (0)
#define api_checkresults(L, na, nr)                                                    \
    apicheck(L, (nr) == LUA_MULTRET || (L->ci->top - L->top >= (nr) - (na)),          \
              "(nresults) == (-1) || (L->ci->top - L->top >= (nresults) - (nargs))")
#define adjustresults(L, nres) \
    { if (nres == LUA_MULTRET && L->top >= L->ci->top) L->ci->top = L->top; }

namespace {

TValue* pseudo2adr(lua_State* L, int idx);

// Every host call resolves its index here: the stack slots inline, the rest out of line.
[[gnu::always_inline]] inline TValue* index2adr(lua_State* L, int idx)
{
    if (idx > 0) {
        TValue* o = L->base + (idx - 1);
        apicheck(L, idx <= L->ci->top - L->base, "idx <= L->ci->top - L->base");
        if (o >= L->top) return cast(TValue*, luaO_nilobject);
        return o;
    }
    return pseudo2adr(L, idx);
}

// Negative and pseudo indices.
TValue* pseudo2adr(lua_State* L, int idx)
{
    if (idx > LUA_REGISTRYINDEX) {
        apicheck(L, idx != 0 && -idx <= L->top - L->base, "idx != 0 && -idx <= L->top - L->base");
        return L->top + idx;
    }
    switch (idx) {
    case LUA_REGISTRYINDEX:
        return registry(L);
    case LUA_ENVIRONINDEX: {
        Closure* func = curr_func(L);
        sethvalue(L, &L->env, func->c.env);
        return &L->env;
    }
    case LUA_GLOBALSINDEX:
        return gt(L);
    default: {
        Closure* func = curr_func(L);
        idx = LUA_GLOBALSINDEX - idx;
        return (idx <= func->c.nupvalues) ? &func->c.upvalue[idx - 1] : cast(TValue*, luaO_nilobject);
    }
    }
}

// Environment for new functions and userdata: the running function's, or the globals table.
Table* getcurrenv(lua_State* L)
{
    if (L->ci == L->base_ci) return hvalue(gt(L));
    return curr_func(L)->c.env;
}

void checktable(lua_State* L, const TValue* t, const char* text)
{
    apicheck(L, ttistable(t), text);
}

}  // namespace

lua_State* lua_newthread(lua_State* L)
{
    luaC_checkGC(L);
    lua_State* L1 = luaE_newthread(L);
    setthvalue(L, L->top, L1);
    api_incr_top(L);
    return L1;
}

int lua_status(lua_State* L) { return L->status; }

int lua_gettop(lua_State* L) { return cast(int, L->top - L->base); }

void lua_settop(lua_State* L, int idx)
{
    if (idx >= 0) {
        apicheck(L, idx <= L->stack_last - L->base, "idx <= L->stack_last - L->base");
        while (L->top < L->base + idx) setnilvalue(L->top++);
        L->top = L->base + idx;
    } else {
        apicheck(L, -(idx + 1) <= (L->top - L->base), "-(idx+1) <= (L->top - L->base)");
        L->top += idx + 1;
    }
}

void lua_remove(lua_State* L, int idx)
{
    StkId p = index2adr(L, idx);
    api_checkvalidindex(L, p, "p");
    while (++p < L->top) setobjs2s(L, p - 1, p);
    L->top--;
}

void lua_insert(lua_State* L, int idx)
{
    StkId p = index2adr(L, idx);
    api_checkvalidindex(L, p, "p");
    for (StkId q = L->top; q > p; q--) setobjs2s(L, q, q - 1);
    setobjs2s(L, p, L->top);
}

void lua_replace(lua_State* L, int idx)
{
    if (idx == LUA_ENVIRONINDEX && L->ci == L->base_ci) luaG_runerror(L, "no calling environment");
    api_checknelems(L, 1, "1");
    StkId o = index2adr(L, idx);
    api_checkvalidindex(L, o, "o");
    if (idx == LUA_ENVIRONINDEX) {
        Closure* func = curr_func(L);
        apicheck(L, ttistable(L->top - 1), "(((L->top - 1)->tt) == 5)");
        func->c.env = hvalue(L->top - 1);
        luaC_barrier(L, func, L->top - 1);
    } else {
        setobj(L, o, L->top - 1);
        if (idx < LUA_GLOBALSINDEX) luaC_barrier(L, curr_func(L), L->top - 1);
    }
    L->top--;
}

void lua_pushvalue(lua_State* L, int idx)
{
    setobj2s(L, L->top, index2adr(L, idx));
    api_incr_top(L);
}

int lua_checkstack(lua_State* L, int size)
{
    if (size > LUAI_MAXCSTACK * 8 || (L->top - L->base) + size > 65536) luaD_throw(L, LUA_ERRMEM);
    if (size > 0) {
        luaD_checkstack(L, size);
        if (L->ci->top < L->top + size) L->ci->top = L->top + size;
    }
    return 1;
}

void lua_xmove(lua_State* from, lua_State* to, int n)
{
    if (from == to) return;
    apicheck(from, n <= (from->top - from->base), "(n) <= (from->top - from->base)");
    apicheck(from, from->l_G == to->l_G, "(from->l_G) == (to->l_G)");
    apicheck(from, to->ci->top - to->top >= n, "to->ci->top - to->top >= n");
    from->top -= n;
    for (int i = 0; i < n; i++) {
        setobj2s(to, to->top, from->top + i);
        to->top++;
    }
}

int lua_type(lua_State* L, int idx)
{
    StkId o = index2adr(L, idx);
    return (o == luaO_nilobject) ? LUA_TNONE : ttype(o);
}

const char* lua_typename(lua_State*, int t) { return (t == LUA_TNONE) ? "no value" : luaT_typenames[t]; }

int lua_iscfunction(lua_State* L, int idx) { return iscfunction(index2adr(L, idx)); }

int lua_isnumber(lua_State* L, int idx)
{
    TValue n;
    const TValue* o = index2adr(L, idx);
    return tonumber(o, &n);
}

int lua_isstring(lua_State* L, int idx)
{
    int t = lua_type(L, idx);
    return (t == LUA_TSTRING || t == LUA_TNUMBER);
}

int lua_isuserdata(lua_State* L, int idx)
{
    const TValue* o = index2adr(L, idx);
    return (ttisuserdata(o) || ttislightuserdata(o));
}

int lua_rawequal(lua_State* L, int index1, int index2)
{
    StkId o1 = index2adr(L, index1);
    StkId o2 = index2adr(L, index2);
    return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : luaO_rawequalObj(o1, o2);
}

int lua_equal(lua_State* L, int index1, int index2)
{
    StkId o1 = index2adr(L, index1);
    StkId o2 = index2adr(L, index2);
    return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : equalobj(L, o1, o2);
}

int lua_lessthan(lua_State* L, int index1, int index2)
{
    StkId o1 = index2adr(L, index1);
    StkId o2 = index2adr(L, index2);
    return (o1 == luaO_nilobject || o2 == luaO_nilobject) ? 0 : luaV_lessthan(L, o1, o2);
}

lua_Number lua_tonumber(lua_State* L, int idx)
{
    TValue n;
    const TValue* o = index2adr(L, idx);
    return tonumber(o, &n) ? nvalue(o) : 0;
}

lua_Integer lua_tointeger(lua_State* L, int idx) { return lua_tonumber(L, idx); }

int lua_toboolean(lua_State* L, int idx) { return !l_isfalse(index2adr(L, idx)); }

void lua_readvalues(lua_State* L, int first, int count, lua_HostValue* out)
{
    // A run of positive indices is checked once, at its last index, and read in place.
    const bool run = first > 0 && count > 0;
    if (run) apicheck(L, first + count - 1 <= L->ci->top - L->base, "idx <= L->ci->top - L->base");
    for (int i = 0; i < count; ++i) {
        const TValue* o = run ? (L->base + (first - 1 + i) < L->top ? L->base + (first - 1 + i) : luaO_nilobject)
                              : index2adr(L, first + i);
        lua_HostValue& v = out[i];
        v.type = (o == luaO_nilobject) ? LUA_TNONE : ttype(o);
        v.number = 0;
        v.text = nullptr;
        v.length = 0;
        switch (v.type) {
        case LUA_TNUMBER: v.number = nvalue(o); break;
        case LUA_TBOOLEAN: v.number = bvalue(o) ? 1 : 0; break;
        case LUA_TSTRING:
            v.text = svalue(o);
            v.length = tsvalue(o)->len;
            break;
        default: break;
        }
    }
}

const char* lua_tolstring(lua_State* L, int idx, size_t* len)
{
    StkId o = index2adr(L, idx);
    if (!ttisstring(o)) {
        if (!luaV_tostring(L, o)) {
            if (len != nullptr) *len = 0;
            return nullptr;
        }
        luaC_checkGC(L);
        o = index2adr(L, idx);  // the step may have moved the stack
    }
    if (len != nullptr) *len = tsvalue(o)->len;
    return svalue(o);
}

size_t lua_objlen(lua_State* L, int idx)
{
    StkId o = index2adr(L, idx);
    switch (ttype(o)) {
    case LUA_TSTRING: return tsvalue(o)->len;
    case LUA_TUSERDATA: return uvalue(o)->len;
    case LUA_TTABLE: return luaH_getn(hvalue(o));
    case LUA_TNUMBER: return luaV_tostring(L, o) ? tsvalue(o)->len : 0;
    default: return 0;
    }
}

void lua_tablesizes(lua_State* L, int idx, int* arraySize, int* hashSize)
{
    StkId o = index2adr(L, idx);
    const bool table = ttistable(o);
    *arraySize = table ? hvalue(o)->sizearray : 0;
    *hashSize = table ? sizenode(hvalue(o)) : 0;
}

lua_CFunction lua_tocfunction(lua_State* L, int idx)
{
    StkId o = index2adr(L, idx);
    return (!iscfunction(o)) ? nullptr : clvalue(o)->c.f;
}

void* lua_touserdata(lua_State* L, int idx)
{
    StkId o = index2adr(L, idx);
    switch (ttype(o)) {
    case LUA_TUSERDATA: return udata_data(rawuvalue(o));
    case LUA_TLIGHTUSERDATA: return pvalue(o);
    default: return nullptr;
    }
}

lua_State* lua_tothread(lua_State* L, int idx)
{
    StkId o = index2adr(L, idx);
    return (!ttisthread(o)) ? nullptr : thvalue(o);
}

const void* lua_topointer(lua_State* L, int idx)
{
    StkId o = index2adr(L, idx);
    switch (ttype(o)) {
    case LUA_TTABLE: return hvalue(o);
    case LUA_TFUNCTION: return clvalue(o);
    case LUA_TTHREAD: return thvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA: return lua_touserdata(L, idx);
    default: return nullptr;
    }
}

void lua_pushnil(lua_State* L)
{
    setnilvalue(L->top);
    api_incr_top(L);
}

void lua_pushnumber(lua_State* L, lua_Number n)
{
    setnvalue(L->top, n);
    api_incr_top(L);
}

void lua_pushinteger(lua_State* L, lua_Integer n) { lua_pushnumber(L, n); }

void lua_pushlstring(lua_State* L, const char* s, size_t len)
{
    luaC_checkGC(L);
    setsvalue2s(L, L->top, luaS_newlstr(L, s, len));
    api_incr_top(L);
}

void lua_pushstring(lua_State* L, const char* s)
{
    if (s == nullptr)
        lua_pushnil(L);
    else
        lua_pushlstring(L, s, strlen(s));
}

namespace {
// The fixed string of a literal that has one, else null.
[[gnu::always_inline]] inline TString* hostkeyof(const global_State* g, const char* literal)
{
    for (int i = 0; i < global_State::kHostKeys && g->hostkeyliteral[i]; ++i)
        if (g->hostkeyliteral[i] == literal) return g->hostkey[i];
    return nullptr;
}

// A literal's fixed string for a read that leaves nothing on the stack. The collector steps first,
// where lua_pushkey would let it, so scripts see the same run; the key itself needs no stack slot,
// as a fixed string is never freed. A literal without one yet is made as lua_pushkey makes it and
// taken off again: the caller uses it before anything else is allocated.
[[gnu::always_inline]] inline TString* readhostkey(lua_State* L, const char* literal)
{
    if (TString* key = hostkeyof(G(L), literal)) {
        luaC_checkGC(L);
        return key;
    }
    lua_pushkey(L, literal);
    L->top--;
    return rawtsvalue(L->top);
}

// luaH_get for a light userdata key: its chain read straight, without the general key dispatch.
[[gnu::always_inline]] inline const TValue* getlightuserdata(const Table* t, const void* p)
{
    for (const Node* n = gnode(t, luaH_mododd(reinterpret_cast<uintptr_t>(p), t->lsizenode)); n; n = gnext(n))
        if (ttislightuserdata(gkey(n)) && pvalue(gkey(n)) == p) return gval(n);
    return luaO_nilobject;
}

// Lookups of the host's hot fixed keys (the table of object tables in the globals, the type
// metatables in the registry) start at the node where the key was found last time. A node is only
// trusted while it lies in the table's current node array and holds the key: a key is in one node
// of a table at most, so that node's value is the one the full lookup finds. Per thread.
struct NodeMemo {
    const Table* table = nullptr;
    uint64_t key = 0;  // the key's word
    const Node* node = nullptr;
};
thread_local NodeMemo globalmemo;
thread_local NodeMemo typememo[2];

[[gnu::always_inline]] inline bool innodes(const Table* t, const void* p)
{
    const uintptr_t first = reinterpret_cast<uintptr_t>(t->node), q = reinterpret_cast<uintptr_t>(p);
    return q >= first && q < first + sizeof(Node) * sizenode(t);
}

// The memo's value for the key in t, or null when the memo does not hold.
[[gnu::always_inline]] inline const TValue* memoized(const NodeMemo& memo, const Table* t, uint64_t key)
{
    if (memo.table != t || memo.key != key || !innodes(t, memo.node) || gkey(memo.node)->bits != key) return nullptr;
    return gval(memo.node);
}

// Keeps the node of a found value (the first member of its node; array slots and the nil object
// lie outside the node array and are not kept).
static_assert(offsetof(Node, i_val) == 0, "a node's value is its first member");
[[gnu::always_inline]] inline const TValue* remember(NodeMemo& memo, const Table* t, uint64_t key, const TValue* v)
{
    if (innodes(t, v)) memo = NodeMemo{t, key, reinterpret_cast<const Node*>(v)};
    return v;
}

inline const TValue* getglobalmemo(Table* t, TString* key)
{
    const uint64_t bits = TagBits(LUA_TSTRING) | reinterpret_cast<uintptr_t>(key);
    if (const TValue* v = memoized(globalmemo, t, bits)) return v;
    return remember(globalmemo, t, bits, luaH_getstr(t, key));
}

// luaH_getnum in the registry for a type's integer key.
inline const TValue* gettypememo(Table* t, int ref)
{
    NodeMemo& memo = typememo[ref & 1];
    const uint64_t bits = TagBits(LUA_TNUMBER) | uint32_t(ref);
    if (const TValue* v = memoized(memo, t, bits)) return v;
    return remember(memo, t, bits, luaH_getnum(t, ref));
}
}  // namespace

void lua_pushkey(lua_State* L, const char* literal)
{
    global_State* g = G(L);
    if (TString* key = hostkeyof(g, literal)) {
        luaC_checkGC(L);
        setsvalue2s(L, L->top, key);
        api_incr_top(L);
        return;
    }
    int i = 0;
    while (i < global_State::kHostKeys && g->hostkeyliteral[i]) ++i;
    lua_pushstring(L, literal);
    if (i < global_State::kHostKeys) {
        // Fixed: the collector never frees it; the state's end frees it with every string.
        TString* s = rawtsvalue(L->top - 1);
        luaS_fix(s);
        g->hostkey[i] = s;
        g->hostkeyliteral[i] = literal;
    }
}

namespace {
// The address of a (light) userdata value, else null.
[[gnu::always_inline]] inline void* userdataaddress(const TValue* v)
{
    if (ttisuserdata(v)) return udata_data(rawuvalue(v));
    return ttislightuserdata(v) ? pvalue(v) : nullptr;
}

// The raw entry at the light userdata p of the global `literal` while that global is a table
// without metatable; else null, with the key pushed for the general lookup (the globals' own
// metamethods may answer a nil global, and a table's metatable may change what a read finds).
[[gnu::always_inline]] inline const TValue* globalentry(lua_State* L, const char* literal, const void* p)
{
    TString* key = readhostkey(L, literal);
    const TValue* g = getglobalmemo(hvalue(gt(L)), key);
    if (!ttistable(g) || hvalue(g)->metatable) {
        setsvalue2s(L, L->top, key);
        api_incr_top(L);
        return nullptr;
    }
    return getlightuserdata(hvalue(g), p);
}
}  // namespace

void* lua_rawfielduserdata(lua_State* L, int idx, const char* literal)
{
    TString* key = readhostkey(L, literal);
    // Resolved after the collector's step, which may move the stack.
    const TValue* t = index2adr(L, idx);
    checktable(L, t, "(((t)->tt) == 5)");
    return userdataaddress(luaH_getstr(hvalue(t), key));
}

int lua_globalentryis(lua_State* L, const char* literal, void* p, int idx)
{
    const TValue* entry = globalentry(L, literal, p);
    if (!entry) return -1;
    const TValue* o = index2adr(L, idx);
    return (o != luaO_nilobject && entry->bits == o->bits) ? 1 : 0;
}

int lua_tohostobject(lua_State* L, int idx, const char* field, bool (*live)(const void*), const char* tables,
                     void** address)
{
    // idx keeps its meaning when the key of tables is left pushed.
    apicheck(L, idx > 0 || idx <= LUA_REGISTRYINDEX, "idx > 0 || idx <= LUA_REGISTRYINDEX");
    // Any other value names no object, and no key is read for it (the collector does not step).
    const TValue* t = index2adr(L, idx);
    if (!ttistable(t)) {
        *address = nullptr;
        return 0;
    }
    // The table itself stays where it is while the collector steps (it is reachable from where
    // idx names it); only the stack may move.
    const uint64_t table = t->bits;
    Table* h = hvalue(t);
    TString* key = readhostkey(L, field);
    void* p = userdataaddress(luaH_getstr(h, key));
    *address = p;
    if (!p || (live && !live(p))) return 0;
    const TValue* entry = globalentry(L, tables, p);
    if (!entry) return -1;
    return entry->bits == table ? 1 : 0;
}

void* lua_newtypeduserdata(lua_State* L, size_t size, int ref)
{
    luaC_checkGC(L);
    Udata* u = luaS_newudata(L, size, getcurrenv(L));
    setuvalue(L, L->top, u);
    api_incr_top(L);
    // The metatable the registry holds at ref, as lua_rawgeti and lua_setmetatable would set it.
    const TValue* mt = gettypememo(hvalue(registry(L)), ref);
    if (ttistable(mt)) {
        u->metatable = hvalue(mt);
        luaC_objbarrier(L, u, hvalue(mt));
    } else {
        apicheck(L, ttisnil(mt), "(((L->top - 1)->tt) == 5)");
    }
    return udata_data(u);
}

void* lua_totypeduserdata(lua_State* L, int idx, size_t size, int ref)
{
    const TValue* o = index2adr(L, idx);
    if (!ttisuserdata(o)) return nullptr;
    const Udata* u = rawuvalue(o);
    if (u->len != size || !u->metatable) return nullptr;
    const TValue* mt = gettypememo(hvalue(registry(L)), ref);
    return (ttistable(mt) && hvalue(mt) == u->metatable) ? udata_data(const_cast<Udata*>(u)) : nullptr;
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp)
{
    luaC_checkGC(L);
    return luaO_pushvfstring(L, fmt, argp);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...)
{
    luaC_checkGC(L);
    va_list argp;
    va_start(argp, fmt);
    const char* ret = luaO_pushvfstring(L, fmt, argp);
    va_end(argp);
    return ret;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n)
{
    luaC_checkGC(L);
    api_checknelems(L, n, "n");
    Closure* cl = luaF_newCclosure(L, n, getcurrenv(L));
    cl->c.f = fn;
    L->top -= n;
    while (n--) setobj2n(L, &cl->c.upvalue[n], L->top + n);
    setclvalue(L, L->top, cl);
    api_incr_top(L);
}

void lua_pushboolean(lua_State* L, int b)
{
    setbvalue(L->top, (b != 0));
    api_incr_top(L);
}

void lua_pushlightuserdata(lua_State* L, void* p)
{
    setpvalue(L->top, p);
    api_incr_top(L);
}

int lua_pushthread(lua_State* L)
{
    setthvalue(L, L->top, L);
    api_incr_top(L);
    return (G(L)->mainthread == L);
}

void lua_gettable(lua_State* L, int idx)
{
    StkId t = index2adr(L, idx);
    api_checkvalidindex(L, t, "t");
    luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_getfield(lua_State* L, int idx, const char* k)
{
    StkId t = index2adr(L, idx);
    api_checkvalidindex(L, t, "t");
    TValue key;
    setsvalue(L, &key, luaS_new(L, k));
    // The key must be reachable while the lookup may run metamethods.
    setobj2s(L, L->top, &key);
    api_incr_top(L);
    t = index2adr(L, idx < 0 && idx > LUA_REGISTRYINDEX ? idx - 1 : idx);
    luaV_gettable(L, t, L->top - 1, L->top - 1);
}

void lua_rawget(lua_State* L, int idx)
{
    StkId t = index2adr(L, idx);
    checktable(L, t, "(((t)->tt) == 5)");
    setobj2s(L, L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State* L, int idx, int n)
{
    StkId o = index2adr(L, idx);
    checktable(L, o, "(((o)->tt) == 5)");
    setobj2s(L, L->top, luaH_getnum(hvalue(o), n));
    api_incr_top(L);
}

void lua_createtable(lua_State* L, int narray, int nrec)
{
    luaC_checkGC(L);
    sethvalue(L, L->top, luaH_new(L, narray, nrec));
    api_incr_top(L);
}

int lua_getmetatable(lua_State* L, int objindex)
{
    const TValue* obj = index2adr(L, objindex);
    Table* mt = nullptr;
    switch (ttype(obj)) {
    case LUA_TTABLE: mt = hvalue(obj)->metatable; break;
    case LUA_TUSERDATA: mt = uvalue(obj)->metatable; break;
    default: mt = (ttype(obj) >= 0 && ttype(obj) < NUM_TAGS) ? G(L)->mt[ttype(obj)] : nullptr; break;
    }
    if (mt == nullptr) return 0;
    sethvalue(L, L->top, mt);
    api_incr_top(L);
    return 1;
}

void lua_getfenv(lua_State* L, int idx)
{
    StkId o = index2adr(L, idx);
    api_checkvalidindex(L, o, "o");
    switch (ttype(o)) {
    case LUA_TFUNCTION: sethvalue(L, L->top, clvalue(o)->c.env); break;
    case LUA_TUSERDATA: sethvalue(L, L->top, uvalue(o)->env); break;
    case LUA_TTHREAD: setobj2s(L, L->top, gt(thvalue(o))); break;
    default: setnilvalue(L->top); break;
    }
    api_incr_top(L);
}

void lua_settable(lua_State* L, int idx)
{
    api_checknelems(L, 2, "2");
    StkId t = index2adr(L, idx);
    api_checkvalidindex(L, t, "t");
    luaV_settable(L, t, L->top - 2, L->top - 1);
    L->top -= 2;
}

void lua_setfield(lua_State* L, int idx, const char* k)
{
    api_checknelems(L, 1, "1");
    StkId t = index2adr(L, idx);
    api_checkvalidindex(L, t, "t");
    // The key sits on the stack above the value while metamethods may run.
    setsvalue(L, L->top, luaS_new(L, k));
    api_incr_top(L);
    t = index2adr(L, idx < 0 && idx > LUA_REGISTRYINDEX ? idx - 1 : idx);
    luaV_settable(L, t, L->top - 1, L->top - 2);
    L->top -= 2;
}

void lua_rawset(lua_State* L, int idx)
{
    api_checknelems(L, 2, "2");
    StkId t = index2adr(L, idx);
    checktable(L, t, "(((t)->tt) == 5)");
    setobj2t(L, luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
    luaC_barriert(L, hvalue(t), L->top - 1);
    L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n)
{
    api_checknelems(L, 1, "1");
    StkId o = index2adr(L, idx);
    checktable(L, o, "(((o)->tt) == 5)");
    luaH_setint(L, hvalue(o), n, L->top - 1);
    luaC_barriert(L, hvalue(o), L->top - 1);
    L->top--;
}

int lua_setmetatable(lua_State* L, int objindex)
{
    api_checknelems(L, 1, "1");
    TValue* obj = index2adr(L, objindex);
    api_checkvalidindex(L, obj, "obj");
    Table* mt = nullptr;
    if (!ttisnil(L->top - 1)) {
        apicheck(L, ttistable(L->top - 1), "(((L->top - 1)->tt) == 5)");
        mt = hvalue(L->top - 1);
    }
    switch (ttype(obj)) {
    case LUA_TTABLE:
        hvalue(obj)->metatable = mt;
        if (mt) luaC_objbarriert(L, hvalue(obj), mt);
        break;
    case LUA_TUSERDATA:
        uvalue(obj)->metatable = mt;
        if (mt) luaC_objbarrier(L, rawuvalue(obj), mt);
        break;
    default:
        G(L)->mt[ttype(obj)] = mt;
        break;
    }
    L->top--;
    return 1;
}

int lua_setfenv(lua_State* L, int idx)
{
    api_checknelems(L, 1, "1");
    StkId o = index2adr(L, idx);
    api_checkvalidindex(L, o, "o");
    apicheck(L, ttistable(L->top - 1), "(((L->top - 1)->tt) == 5)");
    int res = 1;
    switch (ttype(o)) {
    case LUA_TFUNCTION: clvalue(o)->c.env = hvalue(L->top - 1); break;
    case LUA_TUSERDATA: uvalue(o)->env = hvalue(L->top - 1); break;
    case LUA_TTHREAD: sethvalue(L, gt(thvalue(o)), hvalue(L->top - 1)); break;
    default: res = 0; break;
    }
    if (res) luaC_objbarrier(L, gcvalue(o), hvalue(L->top - 1));
    L->top--;
    return res;
}

void lua_call(lua_State* L, int nargs, int nresults)
{
    api_checknelems(L, nargs + 1, "nargs+1");
    api_checkresults(L, nargs, nresults);
    StkId func = L->top - (nargs + 1);
    luaD_call(L, func, nresults);
    adjustresults(L, nresults);
}

namespace {

struct CallS {
    StkId func;
    int nresults;
};

void f_call(lua_State* L, void* ud)
{
    CallS* c = cast(CallS*, ud);
    luaD_call(L, c->func, c->nresults);
}

struct CCallS {
    lua_CFunction func;
    void* ud;
};

void f_Ccall(lua_State* L, void* ud)
{
    CCallS* c = cast(CCallS*, ud);
    Closure* cl = luaF_newCclosure(L, 0, getcurrenv(L));
    cl->c.f = c->func;
    setclvalue(L, L->top, cl);
    api_incr_top(L);
    setpvalue(L->top, c->ud);
    api_incr_top(L);
    luaD_call(L, L->top - 2, 0);
}

}  // namespace

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc)
{
    api_checknelems(L, nargs + 1, "nargs+1");
    api_checkresults(L, nargs, nresults);
    ptrdiff_t func = 0;
    if (errfunc != 0) {
        StkId o = index2adr(L, errfunc);
        api_checkvalidindex(L, o, "o");
        func = savestack(L, o);
    }
    (void)luaM_takereserve();  // without room for it the call runs all the same
    CallS c;
    c.func = L->top - (nargs + 1);
    c.nresults = nresults;
    int status = luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
    adjustresults(L, nresults);
    return status;
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud)
{
    CCallS c;
    c.func = func;
    c.ud = ud;
    return luaD_pcall(L, f_Ccall, &c, savestack(L, L->top), 0);
}

int lua_load(lua_State* L, lua_Reader reader, void* data, const char* chunkname)
{
    if (!chunkname) chunkname = "?";
    ZIO z;
    luaZ_init(L, &z, reader, data);
    return luaD_protectedparser(L, &z, chunkname);
}

int lua_dump(lua_State* L, lua_Writer writer, void* data)
{
    api_checknelems(L, 1, "1");
    TValue* o = L->top - 1;
    if (isLfunction(o)) return luaU_dump(L, clvalue(o)->l.p, writer, data, 0);
    return 1;
}

int lua_error(lua_State* L)
{
    api_checknelems(L, 1, "1");
    luaG_errormsg(L);
}

int lua_next(lua_State* L, int idx)
{
    StkId t = index2adr(L, idx);
    checktable(L, t, "(((t)->tt) == 5)");
    int more = luaH_next(L, hvalue(t), L->top - 1);
    if (more) {
        api_incr_top(L);
    } else {
        L->top -= 1;
    }
    return more;
}

void lua_concat(lua_State* L, int n)
{
    api_checknelems(L, n, "n");
    if (n >= 2) {
        luaC_checkGC(L);
        luaV_concat(L, n, cast(int, L->top - L->base) - 1);
        L->top -= (n - 1);
    } else if (n == 0) {
        setsvalue2s(L, L->top, luaS_newlstr(L, "", 0));
        api_incr_top(L);
    }
}

void* lua_newuserdata(lua_State* L, size_t size)
{
    luaC_checkGC(L);
    Udata* u = luaS_newudata(L, size, getcurrenv(L));
    setuvalue(L, L->top, u);
    api_incr_top(L);
    return udata_data(u);
}

void luaA_pushobject(lua_State* L, const TValue* o)
{
    setobj2s(L, L->top, o);
    api_incr_top(L);
}
