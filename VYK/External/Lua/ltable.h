// Tables: an array part for keys 1..n and a hash part with chained scatter inside one node
// vector; lookups, insertion, rehash, the border and traversal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lobject.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key.tvk)
#define gval(n) (&(n)->i_val)
#define gnext(n) ((n)->i_key.next)

// Largest log2 of a hash part's node count (2^26 nodes).
#define MAXBITS 26
#define MAXASIZE (1 << MAXBITS)

const TValue* luaH_getnum(Table* t, int key);
// Slot for an integer key (created when absent). The caller may store anything there, so a slot
// of the array part forgets the known border; luaH_setint keeps it.
TValue* luaH_setnum(lua_State* L, Table* t, int key);
TValue* luaH_setstr(lua_State* L, Table* t, TString* key);
const TValue* luaH_get(Table* t, const TValue* key);
// Slot for key (created when absent); clears the absence cache; "table index is nil" for nil.
// A slot of the array part forgets the known border, as for luaH_setnum.
TValue* luaH_set(lua_State* L, Table* t, const TValue* key);
// luaH_set for a caller that stores into the slot at once and then reports a store into the
// array part with luaH_arraystored.
TValue* luaH_setkeep(lua_State* L, Table* t, const TValue* key);
Table* luaH_new(lua_State* L, int narray, int lnhash);
void luaH_resizearray(lua_State* L, Table* t, int nasize);
void luaH_free(lua_State* L, Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);
int luaH_getn(Table* t);

// n modulo the odd modulus (2^lsizenode - 1) | 1 that places number, light userdata and object
// keys in a hash part of 2^lsizenode nodes. A multiplication by the modulus's reciprocal (a
// fraction of 128 bits, exact for every 64-bit n since the modulus is below 2^32) instead of a
// 64-bit division, so every such key lands where the division would put it.
using luaH_Wide = unsigned __int128;
// 2^128 / modulus rounded up, by lsizenode; the modulus 1 gets 0, and every remainder by 1 is 0.
inline constexpr std::array<luaH_Wide, MAXBITS + 1> luaH_oddreciprocal = [] {
    std::array<luaH_Wide, MAXBITS + 1> r{};
    for (int lsize = 0; lsize <= MAXBITS; ++lsize) r[lsize] = ~luaH_Wide(0) / (((luaH_Wide(1) << lsize) - 1) | 1) + 1;
    return r;
}();
inline size_t luaH_mododd(uint64_t n, int lsizenode) {
    const uint64_t modulus = ((uint64_t(1) << lsizenode) - 1) | 1;
    const luaH_Wide fraction = luaH_oddreciprocal[lsizenode] * n;  // n / modulus, its fraction part
    const luaH_Wide low = (luaH_Wide(uint64_t(fraction)) * modulus) >> 64;
    const luaH_Wide high = luaH_Wide(uint64_t(fraction >> 64)) * modulus;
    return size_t((low + high) >> 64);
}

// The same remainder for a 32-bit n (a number key's dividend): a 64-bit reciprocal is exact for
// every 32-bit dividend and modulus, so two multiplications do instead of four.
inline constexpr std::array<uint64_t, MAXBITS + 1> luaH_oddreciprocal32 = [] {
    std::array<uint64_t, MAXBITS + 1> r{};
    for (int lsize = 0; lsize <= MAXBITS; ++lsize) r[lsize] = ~uint64_t(0) / (((uint64_t(1) << lsize) - 1) | 1) + 1;
    return r;
}();
inline size_t luaH_mododd32(uint32_t n, int lsizenode) {
    const uint64_t modulus = ((uint64_t(1) << lsizenode) - 1) | 1;
    const uint64_t fraction = luaH_oddreciprocal32[lsizenode] * n;  // n / modulus, its fraction part
    return size_t((luaH_Wide(fraction) * modulus) >> 64);
}

// Exposed for tests.
Node* luaH_mainposition(const Table* t, const TValue* key);
extern const Node* const luaH_dummynode;
#define isdummy(t) ((t)->node == luaH_dummynode)

// String keys are the fields, methods and globals of every script: their lookup is inline.
inline const TValue* luaH_getstr(Table* t, TString* key) {
    Node* n = gnode(t, lmod(key->hash, sizenode(t)));  // a main position always exists
    const uint64_t bits = TagBits(LUA_TSTRING) | reinterpret_cast<uintptr_t>(key);  // the key's word
    do {
        if (gkey(n)->bits == bits) return gval(n);
        n = gnext(n);
    } while (n != nullptr);
    return luaO_nilobject;
}

// The slot of an integer key inside the array part, or null. One unsigned comparison covers
// keys below 1 and above the array.
inline TValue* luaH_arrayslot(Table* t, lua_Number key) {
    unsigned int index = unsigned(key) - 1u;
    return index < unsigned(t->sizearray) ? &t->array[index] : nullptr;
}

// Keeps the known border after a store into the array part at key `key` (nil or not): a value
// stored just past the border, or nil just below it, moves the border by one; a store that
// leaves a hole in the dense prefix, or a value after a nil, makes it unknown. A store that
// changes nothing costs two comparisons.
inline void luaH_arraystored(Table* t, int key, bool isnil) {
    int b = t->border;
    if (b < 0) return;
    if (isnil) {
        if (key <= b) t->border = key == b ? b - 1 : -1;
    } else if (key > b) {
        t->border = key == b + 1 ? key : -1;
    }
}

// luaH_setint for a key outside the array part.
void luaH_setintslow(lua_State* L, Table* t, int key, const TValue* v);

// t[key] = v for an integer key, keeping the known border. The caller applies the barrier.
inline void luaH_setint(lua_State* L, Table* t, int key, const TValue* v) {
    if (TValue* slot = luaH_arrayslot(t, key)) {
        setobj2t(L, slot, v);
        luaH_arraystored(t, key, ttisnil(v));
    } else {
        luaH_setintslow(L, t, key, v);
    }
}
