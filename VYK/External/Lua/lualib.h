// Openers of the script machine's standard libraries.
#pragma once

#include "lua.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_STRLIBNAME "string"
#define LUA_TABLIBNAME "table"

// Opens the base library (globals) and the coroutine table; leaves both on the stack.
int luaopen_base(lua_State* L);
// Opens the string library and installs it as the method table of strings; leaves it on the stack.
int luaopen_string(lua_State* L);
// Opens the table library; leaves it on the stack.
int luaopen_table(lua_State* L);
