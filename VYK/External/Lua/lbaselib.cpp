// Base and coroutine libraries: the global functions every script sees and the coroutine table.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lauxlib.h"
#include "lgc.h"
#include "lstate.h"
#include "lualib.h"

namespace {

int luaB_print(lua_State* L)
{
    int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= n; i++) {
        lua_pushvalue(L, -1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        size_t len;
        const char* s = lua_tolstring(L, -1, &len);
        if (s == nullptr) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) fputc('\t', stdout);
        fwrite(s, 1, len, stdout);
        lua_pop(L, 1);
    }
    fputc('\n', stdout);
    return 0;
}

int luaB_tonumber(lua_State* L)
{
    int base = luaL_optint(L, 2, 10);
    if (base == 10) {
        luaL_checkany(L, 1);
        if (lua_isnumber(L, 1)) {
            lua_pushnumber(L, lua_tonumber(L, 1));
            return 1;
        }
    } else {
        const char* s1 = luaL_checkstring(L, 1);
        luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
        char* s2;
        errno = 0;
        unsigned long n = strtoul(s1, &s2, base);
        if (s1 != s2) {
            while (isspace((unsigned char)(*s2))) s2++;
            if (*s2 == '\0') {
                // Values beyond 32 bits saturate; a negated value keeps its low 32 bits.
                bool neg = false;
                const char* p = s1;
                while (isspace((unsigned char)*p)) p++;
                if (*p == '-') neg = true;
                unsigned long mag = neg ? (0ul - n) : n;
                uint32_t bits = (errno == ERANGE || mag > 0xFFFFFFFFul) ? 0xFFFFFFFFu : (uint32_t)mag;
                if (neg) bits = 0u - bits;
                lua_pushnumber(L, (lua_Number)bits);
                return 1;
            }
        }
    }
    lua_pushnil(L);
    return 1;
}

int luaB_error(lua_State* L)
{
    int level = luaL_optint(L, 2, 1);
    lua_settop(L, 1);
    if (lua_isstring(L, 1) && level > 0) {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

int luaB_getmetatable(lua_State* L)
{
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) {
        lua_pushnil(L);
        return 1;
    }
    luaL_getmetafield(L, 1, "__metatable");
    return 1;
}

int luaB_setmetatable(lua_State* L)
{
    // The usual call, a new object and its class: two tables, the first without a metatable
    // (so none that protects itself), set in place.
    StkId o = L->base;
    if (L->top - o == 2 && ttistable(o) && ttistable(o + 1) && hvalue(o)->metatable == nullptr) {
        Table* h = hvalue(o);
        Table* mt = hvalue(o + 1);
        h->metatable = mt;
        luaC_objbarriert(L, h, mt);
        L->top = o + 1;
        return 1;
    }
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    if (luaL_getmetafield(L, 1, "__metatable")) luaL_error(L, "cannot change a protected metatable");
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

void getfunc(lua_State* L, int opt)
{
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        return;
    }
    lua_Debug ar;
    int level = opt ? luaL_optint(L, 1, 1) : luaL_checkint(L, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

int luaB_getfenv(lua_State* L)
{
    getfunc(L, 1);
    if (lua_iscfunction(L, -1))
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    else
        lua_getfenv(L, -1);
    return 1;
}

int luaB_setfenv(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TTABLE);
    getfunc(L, 0);
    lua_pushvalue(L, 2);
    if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0) {
        lua_pushthread(L);
        lua_insert(L, -2);
        lua_setfenv(L, -2);
        return 0;
    }
    if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
        luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

int luaB_rawequal(lua_State* L)
{
    luaL_checkany(L, 1);
    luaL_checkany(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 1, 2));
    return 1;
}

int luaB_rawget(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_rawget(L, 1);
    return 1;
}

int luaB_rawset(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checkany(L, 2);
    luaL_checkany(L, 3);
    lua_settop(L, 3);
    lua_rawset(L, 1);
    return 1;
}

int luaB_gcinfo(lua_State* L)
{
    lua_pushinteger(L, lua_gc(L, LUA_GCCOUNT, 0));
    return 1;
}

int luaB_collectgarbage(lua_State* L)
{
    static const char* const opts[] = {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul", nullptr};
    static const int optsnum[] = {LUA_GCSTOP,  LUA_GCRESTART, LUA_GCCOLLECT,   LUA_GCCOUNT,
                                  LUA_GCSTEP, LUA_GCSETPAUSE, LUA_GCSETSTEPMUL};
    int o = luaL_checkoption(L, 1, "collect", opts);
    int ex = luaL_optint(L, 2, 0);
    int res = lua_gc(L, optsnum[o], ex);
    if (optsnum[o] == LUA_GCSTEP)
        lua_pushboolean(L, res);
    else
        lua_pushnumber(L, res);
    return 1;
}

int luaB_type(lua_State* L)
{
    luaL_checkany(L, 1);
    lua_pushstring(L, luaL_typename(L, 1));
    return 1;
}

int luaB_next(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_next(L, 1)) return 2;
    lua_pushnil(L);
    return 1;
}

int luaB_pairs(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

int ipairsaux(lua_State* L)
{
    int i = luaL_checkint(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    i++;
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    return (lua_isnil(L, -1)) ? 0 : 2;
}

int luaB_ipairs(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 0);
    return 3;
}

int load_aux(lua_State* L, int status)
{
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int luaB_loadstring(lua_State* L)
{
    size_t l;
    const char* s = luaL_checklstring(L, 1, &l);
    const char* chunkname = luaL_optstring(L, 2, s);
    return load_aux(L, luaL_loadbuffer(L, s, l, chunkname));
}

int luaB_loadfile(lua_State* L)
{
    const char* fname = luaL_optstring(L, 1, nullptr);
    return load_aux(L, luaL_loadfile(L, fname));
}

// Slot 3 keeps the reader's last piece alive while the compiler reads it.
const int kReserved = 3;

const char* generic_reader(lua_State* L, void*, size_t* size)
{
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (lua_isstring(L, -1)) {
        lua_replace(L, kReserved);
        return lua_tolstring(L, kReserved, size);
    }
    luaL_error(L, "reader function must return a string");
}

int luaB_load(lua_State* L)
{
    const char* cname = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, kReserved);
    return load_aux(L, lua_load(L, generic_reader, nullptr, cname));
}

int luaB_dofile(lua_State* L)
{
    const char* fname = luaL_optstring(L, 1, nullptr);
    int n = lua_gettop(L);
    if (luaL_loadfile(L, fname) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - n;
}

int luaB_assert(lua_State* L)
{
    luaL_checkany(L, 1);
    if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
    return lua_gettop(L);
}

int luaB_unpack(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int i = luaL_optint(L, 2, 1);
    int e = luaL_opt(L, luaL_checkint, 3, (int)lua_objlen(L, 1));
    if (i > e) return 0;
    int64_t n = (int64_t)e - i + 1;
    if (n >= 65536) lua_checkstack(L, 65536);  // raises the memory error
    lua_checkstack(L, (int)n);
    for (int64_t k = i; k <= e; k++) lua_rawgeti(L, 1, (int)k);
    return (int)n;
}

int luaB_select(lua_State* L)
{
    int n = lua_gettop(L);
    // The selector is read from the frame directly: a number (the usual loop over the values)
    // or "#"; anything else goes through the checked conversion and its error.
    const TValue* selector = L->base;
    if (n > 0 && ttisstring(selector) && *svalue(selector) == '#') {
        lua_pushinteger(L, n - 1);
        return 1;
    }
    int i = n > 0 && ttisnumber(selector) ? int(nvalue(selector)) : luaL_checkint(L, 1);
    if (i < 0)
        i = n + i;
    else if (i > n)
        i = n;
    luaL_argcheck(L, 1 <= i, 1, "index out of range");
    return n - i;
}

// The results of a protected call may fill the stack to its limit; the status needs one more
// slot. When none can be had, the call reports that as its error.
int FinishProtectedCall(lua_State* L, int status)
{
    if (!lua_checkstack(L, 1)) {
        lua_settop(L, 0);
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "stack overflow");
        return 2;
    }
    lua_pushboolean(L, (status == 0));
    lua_insert(L, 1);
    return lua_gettop(L);
}

int luaB_pcall(lua_State* L)
{
    luaL_checkany(L, 1);
    int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    return FinishProtectedCall(L, status);
}

int luaB_xpcall(lua_State* L)
{
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    lua_insert(L, 1);
    int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_remove(L, 1);  // the handler
    return FinishProtectedCall(L, status);
}

int luaB_tostring(lua_State* L)
{
    luaL_checkany(L, 1);
    if (luaL_callmeta(L, 1, "__tostring")) return 1;
    switch (lua_type(L, 1)) {
    case LUA_TNUMBER: lua_pushstring(L, lua_tostring(L, 1)); break;
    case LUA_TSTRING: lua_pushvalue(L, 1); break;
    case LUA_TBOOLEAN: lua_pushstring(L, (lua_toboolean(L, 1) ? "true" : "false")); break;
    case LUA_TNIL: lua_pushliteral(L, "nil"); break;
    default: lua_pushfstring(L, "%s: %p", luaL_typename(L, 1), lua_topointer(L, 1)); break;
    }
    return 1;
}

int luaB_newproxy(lua_State* L)
{
    lua_settop(L, 1);
    lua_newuserdata(L, 0);
    if (lua_toboolean(L, 1) == 0) return 1;
    if (lua_isboolean(L, 1)) {
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
        lua_rawset(L, lua_upvalueindex(1));
    } else {
        int validproxy = 0;
        if (lua_getmetatable(L, 1)) {
            lua_rawget(L, lua_upvalueindex(1));
            validproxy = lua_toboolean(L, -1);
            lua_pop(L, 1);
        }
        luaL_argcheck(L, validproxy, 1, "boolean or proxy expected");
        lua_getmetatable(L, 1);
    }
    lua_setmetatable(L, 2);
    return 1;
}

const luaL_Reg base_funcs[] = {
    {"assert", luaB_assert},     {"collectgarbage", luaB_collectgarbage},
    {"dofile", luaB_dofile},     {"error", luaB_error},
    {"gcinfo", luaB_gcinfo},     {"getfenv", luaB_getfenv},
    {"getmetatable", luaB_getmetatable},
    {"loadfile", luaB_loadfile}, {"load", luaB_load},
    {"loadstring", luaB_loadstring},
    {"next", luaB_next},         {"pcall", luaB_pcall},
    {"print", luaB_print},       {"rawequal", luaB_rawequal},
    {"rawget", luaB_rawget},     {"rawset", luaB_rawset},
    {"select", luaB_select},     {"setfenv", luaB_setfenv},
    {"setmetatable", luaB_setmetatable},
    {"tonumber", luaB_tonumber}, {"tostring", luaB_tostring},
    {"type", luaB_type},         {"unpack", luaB_unpack},
    {"xpcall", luaB_xpcall},     {nullptr, nullptr},
};

// ---- coroutines ----

enum { CO_RUN, CO_SUS, CO_NOR, CO_DEAD };
const char* const statnames[] = {"running", "suspended", "normal", "dead"};

// Read from the thread itself: this runs on every resume.
int costatus(lua_State* L, lua_State* co)
{
    if (L == co) return CO_RUN;
    switch (co->status) {
    case LUA_YIELD: return CO_SUS;
    case 0:
        if (co->ci > co->base_ci) return CO_NOR;  // it has an activation: it resumed another
        if (co->top == co->base) return CO_DEAD;  // nothing to run
        return CO_SUS;
    default: return CO_DEAD;
    }
}

// Moves the n values on the top of from to the top of to, which has room for them (two threads
// of one state, or the same thread, then nothing moves).
inline void MoveValues(lua_State* from, lua_State* to, int n)
{
    if (from == to) return;
    from->top -= n;
    for (int i = 0; i < n; i++) setobj2s(to, to->top + i, from->top + i);
    to->top += n;
}

// lua_checkstack(L, n), without the call when the running activation already has the room.
inline void EnsureStack(lua_State* L, int n)
{
    if (L->ci->top - L->top >= n && (L->top - L->base) + n <= 65536) return;
    (void)lua_checkstack(L, n);  // it raises a memory error rather than answer no
}

// Moves the value on the top of L down below the n values under it.
inline void SinkTop(lua_State* L, int n)
{
    StkId top = L->top - 1;
    TValue v;
    setobj(L, &v, top);
    for (StkId q = top; q > top - n; q--) setobjs2s(L, q, q - 1);
    setobj2s(L, top - n, &v);
}

lua_State* getco(lua_State* L)
{
    if (L->top > L->base && ttisthread(L->base)) return thvalue(L->base);
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    return co;
}

int luaB_costatus(lua_State* L)
{
    lua_pushstring(L, statnames[costatus(L, getco(L))]);
    return 1;
}

// observer (may be null) runs once the arguments sit on the coroutine, just before it runs. With
// flagged, a run that returns or yields leaves true below its values (coroutine.resume's first
// result), placed before they move rather than slid under them afterwards.
inline int auxresume(lua_State* L, lua_State* co, int narg, lua_ResumeObserver observer, bool flagged = false)
{
    EnsureStack(co, narg);  // raises on too many
    // A coroutine suspended in a yield, the usual case, is not dead whoever resumes it.
    if (co->status != LUA_YIELD && costatus(L, co) == CO_DEAD && co->status == 0) {
        lua_pushliteral(L, "cannot resume dead coroutine");
        return -1;
    }
    MoveValues(L, co, narg);
    if (observer) observer(L, co);
    int status = lua_resume(co, narg);
    if (status == 0 || status == LUA_YIELD) {
        int nres = cast_int(co->top - co->base);
        EnsureStack(L, nres + 1);
        if (flagged) {
            setbvalue(L->top, 1);
            L->top++;
        }
        MoveValues(co, L, nres);
        return nres;
    }
    MoveValues(co, L, 1);
    return -1;
}

// coroutine.resume; observer as for auxresume.
inline int CoResume(lua_State* L, lua_ResumeObserver observer)
{
    lua_State* co = getco(L);
    int r = auxresume(L, co, cast_int(L->top - L->base) - 1, observer, true);
    if (r < 0) {
        lua_pushboolean(L, 0);
        SinkTop(L, 1);
        return 2;
    }
    return r + 1;
}

int luaB_coresume(lua_State* L) { return CoResume(L, nullptr); }

int luaB_auxwrap(lua_State* L)
{
    lua_State* co = thvalue(&curr_func(L)->c.upvalue[0]);
    int r = auxresume(L, co, cast_int(L->top - L->base), nullptr);
    if (r < 0) {
        if (lua_isstring(L, -1)) {
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    return r;
}

int luaB_cocreate(lua_State* L)
{
    lua_State* NL = lua_newthread(L);
    // Argument 1 is the first slot: the new thread itself when no argument came.
    const TValue* f = L->base;
    luaL_argcheck(L, ttisfunction(f) && !clvalue(f)->c.isC, 1, "Lua function expected");
    setobj2s(NL, NL->top, f);  // a new thread has its minimum stack free
    NL->top++;
    return 1;
}

int luaB_cowrap(lua_State* L)
{
    luaB_cocreate(L);
    lua_pushcclosure(L, luaB_auxwrap, 1);
    return 1;
}

int luaB_yield(lua_State* L) { return lua_yield(L, cast_int(L->top - L->base)); }

int luaB_corunning(lua_State* L)
{
    if (lua_pushthread(L)) return 0;  // the main thread is not a coroutine
    return 1;
}

const luaL_Reg co_funcs[] = {
    {"create", luaB_cocreate}, {"resume", luaB_coresume}, {"running", luaB_corunning},
    {"status", luaB_costatus}, {"wrap", luaB_cowrap},     {"yield", luaB_yield},
    {nullptr, nullptr},
};

void auxopen(lua_State* L, const char* name, lua_CFunction f, lua_CFunction u)
{
    lua_pushcfunction(L, u);
    lua_pushcclosure(L, f, 1);
    lua_setfield(L, -2, name);
}

void base_open(lua_State* L)
{
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setglobal(L, "_G");
    luaL_register(L, "_G", base_funcs);
    lua_pushliteral(L, LUA_VERSION);
    lua_setglobal(L, "_VERSION");
    auxopen(L, "ipairs", luaB_ipairs, ipairsaux);
    auxopen(L, "pairs", luaB_pairs, luaB_next);
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    lua_pushliteral(L, "kv");
    lua_setfield(L, -2, "__mode");
    lua_pushcclosure(L, luaB_newproxy, 1);
    lua_setglobal(L, "newproxy");
}

}  // namespace

int luaB_coresume_observed(lua_State* L, lua_ResumeObserver observer) { return CoResume(L, observer); }

int luaopen_base(lua_State* L)
{
    base_open(L);
    luaL_register(L, LUA_COLIBNAME, co_funcs);
    return 2;
}
