// Prototypes, closures and upvalues: creation, finding and closing open upvalues, release.
#pragma once

#include "lobject.h"

// Block sizes for closures with n upvalues, used both to allocate and to free them. The structs
// already hold one array element, hence n - 1; the functions below create, share, close and
// release what the closures refer to.
#define sizeCclosure(n) (sizeof(CClosure) + sizeof(TValue) * ((n) - 1))
#define sizeLclosure(n) (sizeof(LClosure) + sizeof(UpVal*) * ((n) - 1))

Proto* luaF_newproto(lua_State* L);
Closure* luaF_newCclosure(lua_State* L, int nelems, Table* e);
Closure* luaF_newLclosure(lua_State* L, int nelems, Table* e);
UpVal* luaF_newupval(lua_State* L);
UpVal* luaF_findupval(lua_State* L, StkId level);
void luaF_close(lua_State* L, StkId level);
void luaF_freeproto(lua_State* L, Proto* f);
void luaF_freeclosure(lua_State* L, Closure* c);
void luaF_freeupval(lua_State* L, UpVal* uv);
const char* luaF_getlocalname(const Proto* func, int local_number, int pc);
