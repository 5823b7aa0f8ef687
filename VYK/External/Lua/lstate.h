// Global state and threads: the shared global_State, the per-thread lua_State with its value
// stack and call-info records, and thread creation and release.
#pragma once

#include "lmem.h"
#include "lobject.h"
#include "ltm.h"
#include "lzio.h"

struct lua_longjmp;  // recovery point of a protected call (ldo.cpp)

// Free slots always present above stack_last, for metamethod calls and error handling.
#define EXTRA_STACK 30
// Call-info records of a new thread, and its usable stack slots (70 with the reserve).
#define BASIC_CI_SIZE 8
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)

// Table of interned strings.
struct stringtable {
    GCObject** hash;
    lu_int32 nuse;  // strings stored
    int size;       // bucket count, a power of two
};

// One activation record.
struct CallInfo {
    StkId base;  // first slot of the frame
    StkId func;  // slot of the called function
    StkId top;   // frame top
    const Instruction* savedpc;
    int nresults;   // results wanted (LUA_MULTRET: all)
    int tailcalls;  // tail calls lost under this record
};

#define curr_func(L) (clvalue(L->ci->func))
#define ci_func(ci) (clvalue((ci)->func))
#define f_isLua(ci) (!ci_func(ci)->c.isC)
#define isLua(ci) (ttisfunction((ci)->func) && f_isLua(ci))

// State shared by all threads of one script state.
struct global_State {
    stringtable strt;
    lua_Alloc frealloc;
    void* ud;
    lu_byte currentwhite;
    lu_byte gcstate;
    int sweepstrgc;     // next string bucket to sweep
    GCObject* rootgc;   // every collectable object except strings
    GCObject** sweepgc; // sweep position in rootgc
    GCObject* gray;
    GCObject* grayagain;
    GCObject* weak;
    GCObject* tmudata;  // last element of the circular list of userdata awaiting finalisers
    Mbuffer buff;       // shared by concatenation and the formatter
    lu_mem GCthreshold;
    lu_mem totalbytes;
    lu_mem estimate;
    lu_mem gcdept;
    int gcpause;
    int gcstepmul;
    lua_CFunction panic;
    TValue l_registry;
    lua_State* mainthread;
    UpVal uvhead;  // head of the list of all open upvalues
    Table* mt[NUM_TAGS];
    TString* tmname[TM_N];
    // Stress mode: a collector step at every allocation check (for testing the barriers).
    lu_byte gcstress;
    lu_byte gcinfinaliser;  // a finaliser is running: no nested steps
    // Coroutines resumed inside one another: each holds a stretch of the process stack.
    int resumedepth;
    // Freed small blocks kept for the next allocation of the same size (see lmem.h).
    void* smallblocks[kSmallBlockClasses];
    size_t smallblockbytes;
};

// One thread: its value stack, call-info records, open upvalues and error recovery.
struct lua_State : GCObject {
    lu_byte status;
    StkId top;
    StkId base;
    global_State* l_G;
    CallInfo* ci;
    const Instruction* savedpc;
    StkId stack_last;
    StkId stack;
    CallInfo* end_ci;
    CallInfo* base_ci;
    int stacksize;
    int size_ci;
    unsigned short nCcalls;
    lu_byte hookmask;
    lu_byte allowhook;
    int basehookcount;
    int hookcount;
    lua_Hook hook;
    TValue l_gt;
    TValue env;
    GCObject* openupval;
    GCObject* gclist;
    lua_longjmp* errorJmp;
    ptrdiff_t errfunc;
};

#define G(L) (L->l_G)
#define registry(L) (&G(L)->l_registry)
#define gt(L) (&L->l_gt)

// Casts from the common head to the concrete objects.
#define rawgco2ts(o) check_exp((o)->tt == LUA_TSTRING, static_cast<TString*>(o))
#define gco2ts(o) rawgco2ts(o)
#define rawgco2u(o) check_exp((o)->tt == LUA_TUSERDATA, static_cast<Udata*>(o))
#define gco2u(o) rawgco2u(o)
#define gco2cl(o) check_exp((o)->tt == LUA_TFUNCTION, reinterpret_cast<Closure*>(o))
#define gco2h(o) check_exp((o)->tt == LUA_TTABLE, static_cast<Table*>(o))
#define gco2p(o) check_exp((o)->tt == LUA_TPROTO, static_cast<Proto*>(o))
#define gco2uv(o) check_exp((o)->tt == LUA_TUPVAL, static_cast<UpVal*>(o))
#define ngcotouv(o) check_exp((o) == nullptr || (o)->tt == LUA_TUPVAL, static_cast<UpVal*>(o))
#define gco2th(o) check_exp((o)->tt == LUA_TTHREAD, static_cast<lua_State*>(o))
#define obj2gco(v) (reinterpret_cast<GCObject*>(v))

lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);
// A state over any allocator honouring the lua_Alloc contract (lua_newstate uses the script pool).
lua_State* luaE_newstate(lua_Alloc f, void* ud);
// Process-wide default of the collector's stress mode for states created afterwards; a state's
// own switch is global_State::gcstress.
void luaE_setgcstressdefault(int on);
