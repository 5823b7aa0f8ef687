// Metamethod events: their names, interned at start, and the lookups with the absence cache.
#pragma once

#include "lobject.h"

// The order is the index into the names and into a table's absence-cache byte.
enum TMS {
    TM_INDEX,
    TM_NEWINDEX,
    TM_GC,
    TM_MODE,
    TM_EQ,  // last event with a fast (cached) lookup
    TM_ADD,
    TM_SUB,
    TM_MUL,
    TM_DIV,
    TM_MOD,
    TM_POW,
    TM_UNM,
    TM_LEN,
    TM_LT,
    TM_LE,
    TM_CONCAT,
    TM_CALL,
    TM_N  // number of events
};

// Cached lookup for events 0..TM_EQ: null when the table says the event is absent.
#define gfasttm(g, et, e) \
    ((et) == nullptr ? nullptr : ((et)->flags & (1u << (e))) ? nullptr : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)

// Type names reported to scripts, indexed by tag (eleven entries: tags 0..10).
extern const char* const luaT_typenames[];

const TValue* luaT_gettm(Table* events, TMS event, TString* ename);
const TValue* luaT_gettmbyobj(lua_State* L, const TValue* o, TMS event);
void luaT_init(lua_State* L);
