// Auxiliary library: argument checks with uniform messages, errors with the script position,
// named metatables, module registration, the string builder and chunk loading.
#pragma once

#include <cstdio>

#include "lapi.h"
#include "ldblapi.h"

// Status of a chunk that could not be read from its file.
#define LUA_ERRFILE (LUA_ERRERR + 1)

struct luaL_Reg {
    const char* name;
    lua_CFunction func;
};

void luaI_openlib(lua_State* L, const char* libname, const luaL_Reg* l, int nup);
void luaL_register(lua_State* L, const char* libname, const luaL_Reg* l);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
int luaL_typerror(lua_State* L, int narg, const char* tname);
int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);
lua_Integer luaL_checkinteger(lua_State* L, int numArg);
lua_Integer luaL_optinteger(lua_State* L, int nArg, lua_Integer def);
void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);
int luaL_newmetatable(lua_State* L, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);
// Argument 1 as a userdata of the type registered under tname (its block or pointer).
void* ToUserdataOfType(lua_State* L, const char* tname);
void luaL_where(lua_State* L, int lvl);
[[noreturn]] int luaL_error(lua_State* L, const char* fmt, ...);
int luaL_checkoption(lua_State* L, int narg, const char* def, const char* const lst[]);
int luaL_loadfile(lua_State* L, const char* filename);
int luaL_loadbuffer(lua_State* L, const char* buff, size_t sz, const char* name);
int luaL_loadstring(lua_State* L, const char* s);
const char* luaL_gsub(lua_State* L, const char* s, const char* p, const char* r);
const char* luaL_findtable(lua_State* L, int idx, const char* fname, int szhint);

#define luaL_argcheck(L, cond, numarg, extramsg) ((void)((cond) || luaL_argerror(L, (numarg), (extramsg))))
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) ((int)luaL_checkinteger(L, (n)))
#define luaL_optint(L, n, d) ((int)luaL_optinteger(L, (n), (d)))
#define luaL_checklong(L, n) ((long)luaL_checkinteger(L, (n)))
#define luaL_optlong(L, n, d) ((long)luaL_optinteger(L, (n), (d)))
#define luaL_typename(L, i) lua_typename(L, lua_type(L, (i)))
#define luaL_dofile(L, fn) (luaL_loadfile(L, fn) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_dostring(L, s) (luaL_loadstring(L, s) || lua_pcall(L, 0, LUA_MULTRET, 0))
#define luaL_getmetatable(L, n) (lua_getfield(L, LUA_REGISTRYINDEX, (n)))
#define luaL_opt(L, f, n, d) (lua_isnoneornil(L, (n)) ? (d) : f(L, (n)))

// String builder: bytes collect in the inline buffer; full buffers become string pieces on the
// script stack above what the host function had there, merged as they grow.
#define LUAL_BUFFER_INLINE 32768

struct luaL_Buffer {
    char* p;  // write position in buffer
    int lvl;  // pieces on the stack
    lua_State* L;
    char buffer[LUAL_BUFFER_INLINE];
};

#define luaL_addchar(B, c) \
    ((void)((B)->p < ((B)->buffer + LUAL_BUFFER_INLINE) || luaL_prepbuffer(B)), (*(B)->p++ = (char)(c)))
#define luaL_addsize(B, n) ((B)->p += (n))

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffer(luaL_Buffer* B);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);

// Traceback text of thread L1 from `level` on, pushed on L (the layout of uncaught errors).
void luaL_traceback(lua_State* L, lua_State* L1, const char* msg, int level);
