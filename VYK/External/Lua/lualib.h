// Openers of the script machine's standard libraries.
#pragma once

#include "lua.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_STRLIBNAME "string"
#define LUA_TABLIBNAME "table"
#define LUA_LOADLIBNAME "package"
#define LUA_DBLIBNAME "debug"
#define LUA_PROFLIBNAME "profiler"

// Opens the base library (globals) and the coroutine table; leaves both on the stack.
int luaopen_base(lua_State* L);
// Opens the string library and installs it as the method table of strings; leaves it on the stack.
int luaopen_string(lua_State* L);
// Opens the table library; leaves it on the stack.
int luaopen_table(lua_State* L);
// Opens the package library (require, module, package.*); leaves the package table.
int luaopen_package(lua_State* L);
// Opens the debug library; leaves the debug table.
int luaopen_debug(lua_State* L);
// Opens the script profiler (lprofiler.h); leaves the profiler table.
int luaopen_profiler(lua_State* L);

// coroutine.resume with an observer called once the arguments have moved to the coroutine and
// just before it runs; a null observer gives the plain resume. The profiler's resume uses it.
typedef void (*lua_ResumeObserver)(lua_State* L, lua_State* co);
int luaB_coresume_observed(lua_State* L, lua_ResumeObserver observer);

// Opens the standard libraries in the engine's order: base with coroutine, table, package,
// string, debug. There is no math library in an integer machine.
void luaL_openlibs(lua_State* L);
