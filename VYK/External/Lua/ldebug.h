// Run-time error raising: position prefixes, the message handler, and the type errors.
#pragma once

#include "lstate.h"

#define pcRel(pc, p) (cast(int, (pc) - (p)->code) - 1)
#define getfuncline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : -1)
#define resethookcount(L) (L->hookcount = L->basehookcount)

[[noreturn]] void luaG_typeerror(lua_State* L, const TValue* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_ordererror(lua_State* L, const TValue* p1, const TValue* p2);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void luaG_errormsg(lua_State* L);
// Line of the running script function at call-info ci (-1 without line information).
int luaG_currentline(lua_State* L, CallInfo* ci);
// What register `stackpos` of the script activation ci held at its current instruction: the kind
// ("local", "global", "field", "upvalue", "method") with its name in *name, or null when unknown.
const char* luaG_getobjname(lua_State* L, CallInfo* ci, int stackpos, const char** name);
