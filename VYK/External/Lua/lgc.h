// Incremental tri-colour collector: phases, mark bits, write barriers, finalisers, lua_gc.
#pragma once

#include "lobject.h"
#include "lstate.h"

// Phases.
#define GCSpause 0
#define GCSpropagate 1
#define GCSsweepstring 2
#define GCSsweep 3
#define GCSfinalize 4

#define resetbits(x, m) ((x) &= cast(lu_byte, ~(m)))
#define setbits(x, m) ((x) |= (m))
#define testbits(x, m) ((x) & (m))
#define bitmask(b) (1 << (b))
#define bit2mask(b1, b2) (bitmask(b1) | bitmask(b2))
#define l_setbit(x, b) setbits(x, bitmask(b))
#define resetbit(x, b) resetbits(x, bitmask(b))
#define testbit(x, b) testbits(x, bitmask(b))
#define set2bits(x, b1, b2) setbits(x, (bit2mask(b1, b2)))
#define reset2bits(x, b1, b2) resetbits(x, (bit2mask(b1, b2)))
#define test2bits(x, b1, b2) testbits(x, (bit2mask(b1, b2)))

// Mark bits of the common head.
#define WHITE0BIT 0
#define WHITE1BIT 1
#define BLACKBIT 2
#define FINALIZEDBIT 3  // userdata: finaliser already run
#define KEYWEAKBIT 3    // table: weak keys
#define VALUEWEAKBIT 4  // table: weak values
#define FIXEDBIT 5      // never collected
#define SFIXEDBIT 6     // the main thread: freed only with the state
#define WHITEBITS bit2mask(WHITE0BIT, WHITE1BIT)

#define iswhite(x) test2bits((x)->marked, WHITE0BIT, WHITE1BIT)
#define isblack(x) testbit((x)->marked, BLACKBIT)
#define isgray(x) (!isblack(x) && !iswhite(x))

#define otherwhite(g) (g->currentwhite ^ WHITEBITS)
#define isdead(g, v) ((v)->marked & otherwhite(g) & WHITEBITS)

#define changewhite(x) ((x)->marked ^= WHITEBITS)
#define gray2black(x) l_setbit((x)->marked, BLACKBIT)

#define valiswhite(x) (iscollectable(x) && iswhite(gcvalue(x)))

#define luaC_white(g) cast(lu_byte, (g)->currentwhite & WHITEBITS)

// The allocation check: a step when the count reached the threshold (or always, in stress mode).
#define luaC_checkGC(L)                                                                         \
    {                                                                                           \
        if (G(L)->totalbytes >= G(L)->GCthreshold || (G(L)->gcstress && !G(L)->gcinfinaliser)) \
            luaC_step(L);                                                                       \
    }

// Barriers: a black object that receives a white value.
#define luaC_barrier(L, p, v) \
    { if (valiswhite(v) && isblack(obj2gco(p))) luaC_barrierf(L, obj2gco(p), gcvalue(v)); }
#define luaC_barriert(L, t, v) \
    { if (valiswhite(v) && isblack(obj2gco(t))) luaC_barrierback(L, t); }
#define luaC_objbarrier(L, p, o) \
    { if (iswhite(obj2gco(o)) && isblack(obj2gco(p))) luaC_barrierf(L, obj2gco(p), obj2gco(o)); }
#define luaC_objbarriert(L, t, o) \
    { if (iswhite(obj2gco(o)) && isblack(obj2gco(t))) luaC_barrierback(L, t); }

size_t luaC_separateudata(lua_State* L, int all);
void luaC_callGCTM(lua_State* L);
void luaC_freeall(lua_State* L);
void luaC_step(lua_State* L);
void luaC_fullgc(lua_State* L);
void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
void luaC_linkupval(lua_State* L, UpVal* uv);
void luaC_barrierf(lua_State* L, GCObject* o, GCObject* v);
void luaC_barrierback(lua_State* L, Table* t);
