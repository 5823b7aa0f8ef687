// Package library: require and module, the searchers over package.path and package.cpath, and
// native modules loaded through the platform's dynamic-library layer.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform/Sys/sysLibrary.h"
#include "Platform/Sys/sysProcess.h"
#include "lauxlib.h"
#include "lualib.h"

namespace {

const char kLibMeta[] = "_LOADLIB";   // registry metatable of library handle records
const char kHandlePrefix[] = "LOADLIB: ";

// Dots in module names become this folder separator when a file name is built.
const char kDirSep[] = "/";
const char kPathSep = ';';
const char kNameMark[] = "?";
const char kExecDirMark[] = "!";
const char kIgnoreMark = '-';

// Default search paths. Script modules are looked for beside the working folder and the
// executable; native modules only beside the executable, never in the working folder, so a
// library dropped into whatever folder the game was started from cannot be loaded by accident.
const char kDefaultPath[] = "./?.lua;!/lua/?.lua;!/lua/?/init.lua;!/?.lua;!/?/init.lua";
const char kDefaultCPath[] = "!/?.so;!/loadall.so";

// Address of this object marks a module whose loader is running (or failed).
const char kLoadingMarker = 0;

// ll_loadfunc results besides success.
const int kErrLib = 1;
const int kErrFunc = 2;

// ---- library handle records ----

// The handle record for `path` (created empty on first use); left on the stack.
void** HandleRecord(lua_State* L, const char* path)
{
    lua_pushfstring(L, "%s%s", kHandlePrefix, path);
    lua_gettable(L, LUA_REGISTRYINDEX);
    if (!lua_isnil(L, -1)) return static_cast<void**>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    void** handle = static_cast<void**>(lua_newuserdata(L, sizeof(void*)));
    *handle = nullptr;
    luaL_getmetatable(L, kLibMeta);
    lua_setmetatable(L, -2);
    lua_pushfstring(L, "%s%s", kHandlePrefix, path);
    lua_pushvalue(L, -2);
    lua_settable(L, LUA_REGISTRYINDEX);
    return handle;
}

// "__gc" of a handle record: frees the library once.
int FreeLibraryRecord(lua_State* L)
{
    void** handle = static_cast<void**>(luaL_checkudata(L, 1, kLibMeta));
    Sys::CloseLibrary(*handle);
    *handle = nullptr;
    return 0;
}

void PushSystemText(lua_State* L, const std::string& text)
{
    if (text.empty()) lua_pushfstring(L, "system error %d\n", errno);
    else lua_pushlstring(L, text.data(), text.size());
}

// Loads the library at `path` (once per state) and pushes its function `sym`. Returns 0, or
// kErrLib / kErrFunc with the system's text pushed.
int LoadFunction(lua_State* L, const char* path, const char* sym)
{
    void** handle = HandleRecord(L, path);
    std::string error;
    if (*handle == nullptr) *handle = Sys::OpenLibrary(path, &error);
    if (*handle == nullptr) {
        PushSystemText(L, error);
        return kErrLib;
    }
    void* function = Sys::LibraryFunction(*handle, sym, &error);
    if (function == nullptr) {
        PushSystemText(L, error);
        return kErrFunc;
    }
    lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(function));
    return 0;
}

int pkg_loadlib(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* init = luaL_checkstring(L, 2);
    int status = LoadFunction(L, path, init);
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushstring(L, status == kErrLib ? "open" : "init");
    return 3;
}

// ---- finding files ----

bool IsReadable(const char* filename)
{
    FILE* f = fopen(filename, "r");
    if (f == nullptr) return false;
    fclose(f);
    return true;
}

// Searches package[pathField] for `name`. Returns the file name (pushed), or null with the
// collected "no file" lines pushed instead.
const char* FindFile(lua_State* L, const char* name, const char* pathField)
{
    name = luaL_gsub(L, name, ".", kDirSep);
    lua_getfield(L, LUA_ENVIRONINDEX, pathField);
    const char* path = lua_tostring(L, -1);
    if (path == nullptr) luaL_error(L, "'package.%s' must be a string", pathField);
    lua_pushliteral(L, "");
    const char* next = path;
    while (*next != '\0') {
        const char* end = strchr(next, kPathSep);
        if (end == nullptr) end = next + strlen(next);
        if (end != next) {
            lua_pushlstring(L, next, static_cast<size_t>(end - next));
            const char* filename = luaL_gsub(L, lua_tostring(L, -1), kNameMark, name);
            lua_remove(L, -2);
            if (IsReadable(filename)) return filename;
            lua_pushfstring(L, "\n\tno file '%s'", filename);
            lua_remove(L, -2);
            lua_concat(L, 2);
        }
        next = (*end == kPathSep) ? end + 1 : end;
    }
    return nullptr;
}

[[noreturn]] void LoadError(lua_State* L, const char* filename)
{
    luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", lua_tostring(L, 1), filename,
               lua_tostring(L, -1));
}

// "luaopen_" + the module name without its ignored prefix, dots as underscores.
const char* EntryFunctionName(lua_State* L, const char* modname)
{
    const char* mark = strchr(modname, kIgnoreMark);
    if (mark != nullptr) modname = mark + 1;
    const char* underscored = luaL_gsub(L, modname, ".", "_");
    const char* funcname = lua_pushfstring(L, "luaopen_%s", underscored);
    lua_remove(L, -2);
    return funcname;
}

// ---- searchers ----

int search_preload(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_ENVIRONINDEX, "preload");
    if (!lua_istable(L, -1)) luaL_error(L, "'package.preload' must be a table");
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1)) lua_pushfstring(L, "\n\tno field package.preload['%s']", name);
    return 1;
}

int search_script(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* filename = FindFile(L, name, "path");
    if (filename == nullptr) return 1;
    if (luaL_loadfile(L, filename) != 0) LoadError(L, filename);
    return 1;
}

int search_native(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* filename = FindFile(L, name, "cpath");
    if (filename == nullptr) return 1;
    const char* funcname = EntryFunctionName(L, name);
    if (LoadFunction(L, filename, funcname) != 0) LoadError(L, filename);
    return 1;
}

// A library named after the root of a dotted name may hold all of its submodules.
int search_allinone(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* dot = strchr(name, '.');
    if (dot == nullptr) return 0;
    lua_pushlstring(L, name, static_cast<size_t>(dot - name));
    const char* filename = FindFile(L, lua_tostring(L, -1), "cpath");
    if (filename == nullptr) return 1;
    const char* funcname = EntryFunctionName(L, name);
    int status = LoadFunction(L, filename, funcname);
    if (status == kErrLib) LoadError(L, filename);
    if (status == kErrFunc) lua_pushfstring(L, "\n\tno module '%s' in file '%s'", name, filename);
    return 1;
}

// ---- require and module ----

int pkg_require(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");  // index 2
    lua_getfield(L, 2, name);
    if (lua_toboolean(L, -1)) {
        if (lua_touserdata(L, -1) == &kLoadingMarker)
            luaL_error(L, "loop or previous error loading module '%s'", name);
        return 1;
    }
    lua_pop(L, 1);
    lua_getfield(L, LUA_ENVIRONINDEX, "loaders");  // index 3
    if (!lua_istable(L, 3)) luaL_error(L, "'package.loaders' must be a table");
    lua_pushliteral(L, "");  // index 4: what the searchers said
    for (int i = 1;; i++) {
        lua_rawgeti(L, 3, i);
        if (lua_isnil(L, -1)) luaL_error(L, "module '%s' not found:%s", name, lua_tostring(L, 4));
        lua_pushstring(L, name);
        lua_call(L, 1, 1);
        if (lua_isfunction(L, -1)) break;
        if (lua_type(L, -1) == LUA_TSTRING) lua_concat(L, 2);
        else lua_pop(L, 1);
    }
    lua_pushlightuserdata(L, const_cast<char*>(&kLoadingMarker));
    lua_setfield(L, 2, name);
    lua_pushstring(L, name);
    lua_call(L, 1, 1);
    if (!lua_isnil(L, -1)) lua_setfield(L, 2, name);
    lua_getfield(L, 2, name);
    if (lua_touserdata(L, -1) == &kLoadingMarker) {
        lua_pushboolean(L, 1);
        lua_pushvalue(L, -1);
        lua_setfield(L, 2, name);
    }
    return 1;
}

// Makes the module table (on top) the environment of the function that called module.
void SetCallerEnvironment(lua_State* L)
{
    lua_Debug ar;
    if (lua_getstack(L, 1, &ar) == 0 || lua_getinfo(L, "f", &ar) == 0 || !lua_isfunction(L, -1) ||
        lua_iscfunction(L, -1)) {
        luaL_error(L, "'module' not called from a Lua function");
    }
    lua_pushvalue(L, -2);
    lua_setfenv(L, -2);
    lua_pop(L, 1);
}

void InitModuleFields(lua_State* L, const char* modname)
{
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "_M");
    lua_pushstring(L, modname);
    lua_setfield(L, -2, "_NAME");
    const char* dot = strrchr(modname, '.');
    size_t packageLength = (dot == nullptr) ? 0 : static_cast<size_t>(dot - modname + 1);
    lua_pushlstring(L, modname, packageLength);
    lua_setfield(L, -2, "_PACKAGE");
}

int pkg_module(lua_State* L)
{
    const char* modname = luaL_checkstring(L, 1);
    int lastarg = lua_gettop(L);
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, modname);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        if (luaL_findtable(L, LUA_GLOBALSINDEX, modname, 1) != nullptr)
            luaL_error(L, "name conflict for module '%s'", modname);
        lua_pushvalue(L, -1);
        lua_setfield(L, -3, modname);
    }
    lua_getfield(L, -1, "_NAME");
    bool initialised = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!initialised) InitModuleFields(L, modname);
    SetCallerEnvironment(L);
    for (int i = 2; i <= lastarg; i++) {
        lua_pushvalue(L, i);
        lua_pushvalue(L, -2);
        lua_call(L, 1, 0);
    }
    return 0;
}

int pkg_seeall(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    if (!lua_getmetatable(L, 1)) {
        lua_createtable(L, 0, 1);
        lua_pushvalue(L, -1);
        lua_setmetatable(L, 1);
    }
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfield(L, -2, "__index");
    return 0;
}

// ---- opening ----

// Sets package[field] from the environment variable (";;" inserting the default) or the
// default, with every "!" replaced by the executable's folder.
void SetPath(lua_State* L, const char* field, const char* envname, const char* def)
{
    const char* value = getenv(envname);
    if (value == nullptr) {
        lua_pushstring(L, def);
    } else {
        const char* withDefault = lua_pushfstring(L, ";%s;", def);
        luaL_gsub(L, value, ";;", withDefault);
        lua_remove(L, -2);
    }
    std::string exe = Sys::ExecutablePath();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) luaL_error(L, "unable to get ModuleFileName");
    exe.resize(slash);
    luaL_gsub(L, lua_tostring(L, -1), kExecDirMark, exe.c_str());
    lua_remove(L, -2);
    lua_setfield(L, -2, field);
}

const luaL_Reg kPackageFuncs[] = {
    {"loadlib", pkg_loadlib},
    {"seeall", pkg_seeall},
    {nullptr, nullptr},
};

const luaL_Reg kGlobalFuncs[] = {
    {"module", pkg_module},
    {"require", pkg_require},
    {nullptr, nullptr},
};

const lua_CFunction kSearchers[] = {search_preload, search_script, search_native, search_allinone};

}  // namespace

int luaopen_package(lua_State* L)
{
    luaL_newmetatable(L, kLibMeta);
    lua_pushcfunction(L, FreeLibraryRecord);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    luaL_register(L, LUA_LOADLIBNAME, kPackageFuncs);
    // Every host function made from here on reads path, cpath, preload and loaders through the
    // package table, so a script that replaces them changes the search.
    lua_pushvalue(L, -1);
    lua_replace(L, LUA_ENVIRONINDEX);
    lua_createtable(L, 4, 0);
    for (int i = 0; i < 4; i++) {
        lua_pushcfunction(L, kSearchers[i]);
        lua_rawseti(L, -2, i + 1);
    }
    lua_setfield(L, -2, "loaders");
    SetPath(L, "path", "LUA_PATH", kDefaultPath);
    SetPath(L, "cpath", "LUA_CPATH", kDefaultCPath);
    lua_pushfstring(L, "%s\n%c\n%s\n%s\n%c", kDirSep, kPathSep, kNameMark, kExecDirMark, kIgnoreMark);
    lua_setfield(L, -2, "config");
    luaL_findtable(L, LUA_REGISTRYINDEX, "_LOADED", 2);
    lua_setfield(L, -2, "loaded");
    lua_newtable(L);
    lua_setfield(L, -2, "preload");
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    luaL_register(L, nullptr, kGlobalFuncs);
    lua_pop(L, 1);
    return 1;
}
