// Interpreter of the script machine: runs compiled functions instruction by instruction with
// integer arithmetic, metamethod fall-backs, comparison, concatenation, indexing and loops.
#pragma once

#include "ldo.h"
#include "lobject.h"
#include "ltm.h"

// Bound on __index / __newindex chains.
#define MAXTAGLOOP 100

// The value as a number: itself, the converted numeric string in n, or null.
const TValue* luaV_tonumber(const TValue* obj, TValue* n);
// Replaces a number in the slot by its "%d" text; 0 when the slot holds no number.
int luaV_tostring(lua_State* L, StkId obj);

// True when obj is (or has just become) a string.
inline bool tostring(lua_State* L, StkId obj) { return ttisstring(obj) || luaV_tostring(L, obj); }
// True when o is a number, or a numeric string (then o points at its value in n).
inline bool tonumber(const TValue*& o, TValue* n)
{
    return ttisnumber(o) || ((o = luaV_tonumber(o, n)) != nullptr);
}

int luaV_lessthan(lua_State* L, const TValue* l, const TValue* r);
int luaV_lessequal(lua_State* L, const TValue* l, const TValue* r);
// Equality of two values of the same tag (metamethod "__eq" for tables and userdata).
int luaV_equalval(lua_State* L, const TValue* t1, const TValue* t2);
inline bool equalobj(lua_State* L, const TValue* o1, const TValue* o2)
{
    return ttype(o1) == ttype(o2) && luaV_equalval(L, o1, o2);
}

void luaV_gettable(lua_State* L, const TValue* t, TValue* key, StkId val);
void luaV_settable(lua_State* L, const TValue* t, TValue* key, StkId val);
// Arithmetic on non-numbers: numeric strings, then the operands' metamethod for the event.
void luaV_arith(lua_State* L, StkId ra, const TValue* rb, const TValue* rc, TMS op);
// Concatenates the `total` values ending at register `last` of the running frame.
void luaV_concat(lua_State* L, int total, int last);
// Runs from the current record's savedpc until the activation entered for returns (nexeccalls
// counts the nested script activations) or the coroutine yields.
void luaV_execute(lua_State* L, int nexeccalls);
