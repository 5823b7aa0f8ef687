// Debug library: the script-visible face of the debug interface (levels, locals, upvalues, hooks,
// tracebacks) and an interactive command loop on the process's standard streams.
#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "lualib.h"

namespace {

// Registry key of the table that maps each thread to its script hook function.
const char kHookKey = 'h';

// Argument 1 selects another thread; *arg is then 1 (arguments follow it), else 0.
lua_State* ThreadArg(lua_State* L, int* arg)
{
    if (lua_isthread(L, 1)) {
        *arg = 1;
        return lua_tothread(L, 1);
    }
    *arg = 0;
    return L;
}

void SetStringField(lua_State* L, const char* key, const char* value)
{
    lua_pushstring(L, value);
    lua_setfield(L, -2, key);
}

void SetIntField(lua_State* L, const char* key, int value)
{
    lua_pushinteger(L, value);
    lua_setfield(L, -2, key);
}

// Moves the value lua_getinfo pushed on L1 into field `key` of the result table on L's top.
void TakeInfoValue(lua_State* L, lua_State* L1, const char* key)
{
    if (L == L1) {
        // The value lies just below the result table.
        lua_pushvalue(L, -2);
        lua_remove(L, -3);
    } else {
        lua_xmove(L1, L, 1);
    }
    lua_setfield(L, -2, key);
}

int db_getinfo(lua_State* L)
{
    lua_Debug ar;
    int arg;
    lua_State* L1 = ThreadArg(L, &arg);
    const char* options = luaL_optstring(L, arg + 2, "flnSu");
    // '>' asks the host interface to take the function from the stack: only this function
    // may set it, after placing the function there.
    luaL_argcheck(L, options[0] != '>', arg + 2, "invalid option");
    if (lua_isnumber(L, arg + 1)) {
        if (!lua_getstack(L1, static_cast<int>(lua_tointeger(L, arg + 1)), &ar)) {
            lua_pushnil(L);
            return 1;
        }
    } else if (lua_isfunction(L, arg + 1)) {
        options = lua_pushfstring(L, ">%s", options);
        lua_pushvalue(L, arg + 1);
        lua_xmove(L, L1, 1);
    } else {
        return luaL_argerror(L, arg + 1, "function or level expected");
    }
    if (!lua_getinfo(L1, options, &ar)) return luaL_argerror(L, arg + 2, "invalid option");
    lua_createtable(L, 0, 2);
    if (strchr(options, 'S')) {
        SetStringField(L, "source", ar.source);
        SetStringField(L, "short_src", ar.short_src);
        SetIntField(L, "linedefined", ar.linedefined);
        SetIntField(L, "lastlinedefined", ar.lastlinedefined);
        SetStringField(L, "what", ar.what);
    }
    if (strchr(options, 'l')) SetIntField(L, "currentline", ar.currentline);
    if (strchr(options, 'u')) SetIntField(L, "nups", ar.nups);
    if (strchr(options, 'n')) {
        SetStringField(L, "name", ar.name);
        SetStringField(L, "namewhat", ar.namewhat);
    }
    // lua_getinfo pushed the function before the line table: take them from the top down.
    if (strchr(options, 'L')) TakeInfoValue(L, L1, "activelines");
    if (strchr(options, 'f')) TakeInfoValue(L, L1, "func");
    return 1;
}

// ([thread,] level, ...): the thread and the activation at the level; raises "level out of range".
lua_State* LevelArg(lua_State* L, lua_Debug* ar, int* arg)
{
    lua_State* L1 = ThreadArg(L, arg);
    if (!lua_getstack(L1, luaL_checkint(L, *arg + 1), ar)) luaL_argerror(L, *arg + 1, "level out of range");
    return L1;
}

int db_getlocal(lua_State* L)
{
    lua_Debug ar;
    int arg;
    lua_State* L1 = LevelArg(L, &ar, &arg);
    const char* name = lua_getlocal(L1, &ar, luaL_checkint(L, arg + 2));
    if (name == nullptr) {
        lua_pushnil(L);
        return 1;
    }
    lua_xmove(L1, L, 1);
    lua_pushstring(L, name);
    lua_insert(L, -2);
    return 2;
}

int db_setlocal(lua_State* L)
{
    lua_Debug ar;
    int arg;
    lua_State* L1 = LevelArg(L, &ar, &arg);
    int n = luaL_checkint(L, arg + 2);
    luaL_checkany(L, arg + 3);
    lua_settop(L, arg + 3);
    lua_xmove(L, L1, 1);
    lua_pushstring(L, lua_setlocal(L1, &ar, n));
    return 1;
}

// Upvalue n of a script function: name and value (get) or name after assigning argument 3.
int AccessUpvalue(lua_State* L, bool get)
{
    int n = luaL_checkint(L, 2);
    luaL_checktype(L, 1, LUA_TFUNCTION);
    if (lua_iscfunction(L, 1)) return 0;
    const char* name = get ? lua_getupvalue(L, 1, n) : lua_setupvalue(L, 1, n);
    if (name == nullptr) return 0;
    lua_pushstring(L, name);
    if (get) {
        lua_insert(L, -2);
        return 2;
    }
    return 1;
}

int db_getupvalue(lua_State* L) { return AccessUpvalue(L, true); }

int db_setupvalue(lua_State* L)
{
    luaL_checkany(L, 3);
    return AccessUpvalue(L, false);
}

int db_getregistry(lua_State* L)
{
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

int db_getmetatable(lua_State* L)
{
    luaL_checkany(L, 1);
    if (!lua_getmetatable(L, 1)) lua_pushnil(L);
    return 1;
}

int db_setmetatable(lua_State* L)
{
    int t = lua_type(L, 2);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
    lua_settop(L, 2);
    lua_pushboolean(L, lua_setmetatable(L, 1));
    return 1;
}

int db_getfenv(lua_State* L)
{
    // Reading the environment of an absent argument would fail the host interface's index check.
    luaL_checkany(L, 1);
    lua_getfenv(L, 1);
    return 1;
}

int db_setfenv(lua_State* L)
{
    luaL_checktype(L, 2, LUA_TTABLE);
    lua_settop(L, 2);
    if (lua_setfenv(L, 1) == 0) luaL_error(L, "'setfenv' cannot change environment of given object");
    return 1;
}

// ---- hooks ----

void PushHookTable(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kHookKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, 0, 1);
        lua_pushlightuserdata(L, const_cast<char*>(&kHookKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
}

// The hook this library installs: calls the thread's script hook with the event name and line.
void ScriptHook(lua_State* L, lua_Debug* ar)
{
    static const char* const kEventNames[] = {"call", "return", "line", "count", "tail return"};
    PushHookTable(L);
    lua_pushlightuserdata(L, L);
    lua_rawget(L, -2);
    if (lua_isfunction(L, -1)) {
        lua_pushstring(L, kEventNames[ar->event]);
        if (ar->currentline >= 0) lua_pushinteger(L, ar->currentline);
        else lua_pushnil(L);
        lua_call(L, 2, 0);
    }
}

int MaskFromLetters(const char* letters, int count)
{
    int mask = 0;
    if (strchr(letters, 'c')) mask |= LUA_MASKCALL;
    if (strchr(letters, 'r')) mask |= LUA_MASKRET;
    if (strchr(letters, 'l')) mask |= LUA_MASKLINE;
    if (count > 0) mask |= LUA_MASKCOUNT;
    return mask;
}

void PushMaskLetters(lua_State* L, int mask)
{
    char letters[4];
    int n = 0;
    if (mask & LUA_MASKCALL) letters[n++] = 'c';
    if (mask & LUA_MASKRET) letters[n++] = 'r';
    if (mask & LUA_MASKLINE) letters[n++] = 'l';
    lua_pushlstring(L, letters, static_cast<size_t>(n));
}

int db_sethook(lua_State* L)
{
    int arg;
    lua_State* L1 = ThreadArg(L, &arg);
    lua_Hook func = nullptr;
    int mask = 0;
    int count = 0;
    if (lua_isnoneornil(L, arg + 1)) {
        lua_settop(L, arg + 1);
    } else {
        const char* letters = luaL_checkstring(L, arg + 2);
        luaL_checktype(L, arg + 1, LUA_TFUNCTION);
        count = luaL_optint(L, arg + 3, 0);
        func = ScriptHook;
        mask = MaskFromLetters(letters, count);
    }
    PushHookTable(L);
    lua_pushlightuserdata(L, L1);
    lua_pushvalue(L, arg + 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_sethook(L1, func, mask, count);
    return 0;
}

int db_gethook(lua_State* L)
{
    int arg;
    lua_State* L1 = ThreadArg(L, &arg);
    int mask = lua_gethookmask(L1);
    lua_Hook hook = lua_gethook(L1);
    if (hook != nullptr && hook != ScriptHook) {
        lua_pushliteral(L, "external hook");
    } else {
        PushHookTable(L);
        lua_pushlightuserdata(L, L1);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    PushMaskLetters(L, mask);
    lua_pushinteger(L, lua_gethookcount(L1));
    return 3;
}

// ---- console and traceback ----

int db_debug(lua_State* L)
{
    for (;;) {
        char line[250];
        fputs("lua_debug> ", stderr);
        fflush(stderr);
        if (fgets(line, sizeof line, stdin) == nullptr || strcmp(line, "cont\n") == 0) return 0;
        if (luaL_loadbuffer(L, line, strlen(line), "=(debug command)") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            const char* msg = lua_tostring(L, -1);
            fputs(msg ? msg : "(error object is not a string)", stderr);
            fputs("\n", stderr);
            fflush(stderr);
        }
        lua_settop(L, 0);
    }
}

int db_traceback(lua_State* L)
{
    int arg;
    lua_State* L1 = ThreadArg(L, &arg);
    int level = (L == L1) ? 1 : 0;
    if (lua_isnumber(L, arg + 2)) level = static_cast<int>(lua_tointeger(L, arg + 2));
    const char* msg = nullptr;
    if (lua_gettop(L) > arg) {
        if (!lua_isstring(L, arg + 1)) {
            lua_pushvalue(L, arg + 1);  // not a text: handed back unchanged
            return 1;
        }
        msg = lua_tostring(L, arg + 1);
    }
    luaL_traceback(L, L1, msg, level);
    return 1;
}

const luaL_Reg kDebugFuncs[] = {
    {"debug", db_debug},
    {"getfenv", db_getfenv},
    {"gethook", db_gethook},
    {"getinfo", db_getinfo},
    {"getlocal", db_getlocal},
    {"getregistry", db_getregistry},
    {"getmetatable", db_getmetatable},
    {"getupvalue", db_getupvalue},
    {"setfenv", db_setfenv},
    {"sethook", db_sethook},
    {"setlocal", db_setlocal},
    {"setmetatable", db_setmetatable},
    {"setupvalue", db_setupvalue},
    {"traceback", db_traceback},
    {nullptr, nullptr},
};

}  // namespace

int luaopen_debug(lua_State* L)
{
    luaL_register(L, LUA_DBLIBNAME, kDebugFuncs);
    return 1;
}
