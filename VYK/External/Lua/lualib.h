// Openers of the script machine's standard libraries.
#pragma once

#include "lua.h"

#define LUA_COLIBNAME "coroutine"

// Opens the base library (globals) and the coroutine table; leaves both on the stack.
int luaopen_base(lua_State* L);
