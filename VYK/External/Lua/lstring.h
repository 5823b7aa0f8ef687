// Interned strings and full userdata: creation, the string table and its resizing.
#pragma once

#include <cstring>

#include "lgc.h"
#include "lobject.h"
#include "lstate.h"

#define sizestring(s) (sizeof(TString) + ((s)->len + 1) * sizeof(char))
#define sizeudata(u) (sizeof(Udata) + (u)->len)

#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))
#define luaS_fix(s) l_setbit((s)->marked, FIXEDBIT)

// The hash of a string: at most 32 bytes are sampled, the last byte always.
unsigned int luaS_hash(const char* str, size_t l);
void luaS_resize(lua_State* L, int newsize);
Udata* luaS_newudata(lua_State* L, size_t s, Table* e);
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);

inline TString* luaS_new(lua_State* L, const char* s) { return luaS_newlstr(L, s, strlen(s)); }
