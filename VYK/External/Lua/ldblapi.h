// Debug interface of the host interface: call levels, function information (names of the
// called function from its calling instruction), locals and hooks.
#pragma once

#include "lua.h"

int lua_getstack(lua_State* L, int level, lua_Debug* ar);
// what: 'n' name, 'S' source, 'l' current line, 'u' upvalue count, 'f' pushes the function,
// 'L' pushes the table of valid lines; a leading '>' takes the function from the top.
int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar);
const char* lua_getlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_setlocal(lua_State* L, const lua_Debug* ar, int n);
const char* lua_getupvalue(lua_State* L, int funcindex, int n);
const char* lua_setupvalue(lua_State* L, int funcindex, int n);
int lua_sethook(lua_State* L, lua_Hook func, int mask, int count);
lua_Hook lua_gethook(lua_State* L);
int lua_gethookmask(lua_State* L);
int lua_gethookcount(lua_State* L);
