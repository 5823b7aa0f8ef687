// Tables: an array part for keys 1..n and a hash part with chained scatter inside one node
// vector; lookups, insertion, rehash, the border and traversal.
#pragma once

#include "lobject.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key)
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->i_key.next)

// Largest log2 of a hash part's node count (2^26 nodes).
#define MAXBITS 26
#define MAXASIZE (1 << MAXBITS)

const TValue* luaH_getnum(Table* t, int key);
TValue* luaH_setnum(lua_State* L, Table* t, int key);
TValue* luaH_setstr(lua_State* L, Table* t, TString* key);
const TValue* luaH_get(Table* t, const TValue* key);
// Slot for key (created when absent); clears the absence cache; "table index is nil" for nil.
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);
Table* luaH_new(lua_State* L, int narray, int lnhash);
void luaH_resizearray(lua_State* L, Table* t, int nasize);
void luaH_free(lua_State* L, Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);
int luaH_getn(Table* t);

// Exposed for tests.
Node* luaH_mainposition(const Table* t, const TValue* key);
extern const Node* const luaH_dummynode;
#define isdummy(t) ((t)->node == luaH_dummynode)

// String keys are the fields, methods and globals of every script: their lookup is inline.
inline const TValue* luaH_getstr(Table* t, TString* key) {
    for (Node* n = gnode(t, lmod(key->hash, sizenode(t))); n; n = gnext(n))
        if (ttisstring(gkey(n)) && gkey(n)->value.gc == key) return gval(n);
    return luaO_nilobject;
}

// The slot of an integer key inside the array part, or null. One unsigned comparison covers
// keys below 1 and above the array.
inline TValue* luaH_arrayslot(Table* t, lua_Number key) {
    unsigned int index = unsigned(key) - 1u;
    return index < unsigned(t->sizearray) ? &t->array[index] : nullptr;
}
