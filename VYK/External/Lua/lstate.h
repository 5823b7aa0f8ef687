// Global state and threads: the shared global_State, the per-thread lua_State with its value
// stack and call-info records, and thread creation and release.
#pragma once

#include "lmem.h"
#include "lobject.h"
#include "lslab.h"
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
    // Persistence runs under way. Their object numbers live outside the heap and hold nothing, so
    // while one runs the collector takes no step, not even one a script asks for.
    int gcpinned;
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
    // Strings the host pushes on hot paths (lua_pushkey), made once and never collected, by the
    // address of the host's literal; a free slot has a null literal.
    static constexpr int kHostKeys = 8;
    const char* hostkeyliteral[kHostKeys];
    TString* hostkey[kHostKeys];
    // Freed small blocks kept for the next allocation of the same size (see lmem.h).
    void* smallblocks[kSmallBlockClasses];
    size_t smallblockbytes;
    // The stack and call-info array of freed threads at their first sizes, kept for the next new
    // thread (scripts make and drop a coroutine per task). Counted in smallblockbytes with the
    // cached small blocks and given back with them. A kept stack's first slot links to the next
    // and names its call-info array, so that keeping them adds no more than these two fields to
    // the state, whose size the collector counts: the collector's pace stays as it was.
    static constexpr int kSpareThreads = 64;
    TValue* sparestacks;
    int nspare;
    // What live blocks hold beyond what the collector counts: the blocks of strings and userdata
    // beyond their exact sizes (see luaM_newpadded) and the slots a table's array part left in its
    // block (ltable.cpp); the allocation function has handed out totalbytes + smallblockbytes + blockslack.
    size_t blockslack;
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

// ---- small blocks (lmem.h) ----

// GCC says AddressSanitizer is on through __SANITIZE_ADDRESS__, Clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define LUA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUA_ASAN 1
#endif
#endif

#if defined(LUA_ASAN)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

// The list of a small size, or -1 for sizes that are not cached.
constexpr int luaM_smallclass(size_t size) {
    return (size & 7) == 0 && size - 1 < kSmallBlockMax ? int(size / 8) - 1 : -1;
}

// A block on a list holds the link to the next one in its first word; the rest of it is poisoned
// under AddressSanitizer, so that a stray use of a freed object is still reported.
inline void* luaM_popblock(global_State* g, int c, size_t size) {
    void* block = g->smallblocks[c];
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    g->smallblocks[c] = *static_cast<void**>(block);
    g->smallblockbytes -= size;
    return block;
}

inline void luaM_pushblock(global_State* g, int c, void* block, size_t size) {
    *static_cast<void**>(block) = g->smallblocks[c];
    g->smallblocks[c] = block;
    g->smallblockbytes += size;
    ASAN_POISON_MEMORY_REGION(block, size);
}

// The pages follow the global state in the state's block (see luaE_newstate).
inline SlabHeap* luaM_slabheap(global_State* g) {
    return g->frealloc == LuaAlloc ? reinterpret_cast<SlabHeap*>(g + 1) : nullptr;
}

// The lowest free block of the lowest page of class c with room.
inline void* luaM_slaballoc(lua_State* L, SlabHeap* h, int c) {
    if (h->cur[c] == nullptr) luaM_slabrefill(L, h, c);
    SlabPage* p = h->cur[c];
    uint32_t w = p->hint;
    while (p->bits[w] == 0) w++;
    const uint64_t bits = p->bits[w];
    p->bits[w] = bits & (bits - 1);
    p->hint = w;
    const uint32_t index = w * 64 + uint32_t(__builtin_ctzll(bits));
    if (--p->nfree == 0) luaM_slabfull(h, p);
    void* block = reinterpret_cast<char*>(p) + kSlabHead + size_t(index) * p->size;
    ASAN_UNPOISON_MEMORY_REGION(block, p->size);
    luaM_countallocation();
    return block;
}

inline void luaM_slabfree(global_State* g, SlabHeap* h, void* block) {
    SlabPage* p = luaM_slabpageof(h, block);
    const uint64_t off = uint64_t(static_cast<char*>(block) - (reinterpret_cast<char*>(p) + kSlabHead));
    const uint32_t index = uint32_t((off * p->recip) >> 32);
    ASAN_POISON_MEMORY_REGION(block, p->size);
    p->bits[index / 64] |= uint64_t(1) << (index % 64);
    if (index / 64 < p->hint) p->hint = index / 64;
    if (p->nfree++ == 0 || p->nfree == p->cap) luaM_slabchanged(g, h, p);
}

// luaM_malloc and luaM_freemem for the objects the interpreter makes and the collector frees by
// the million (tables, closures, upvalues, strings), with the small-block paths inline: for a
// fixed size the class is known when compiling, and a new or freed object costs a few loads
// and stores. Everything else goes through luaM_realloc_, with the same accounting.
inline void* luaM_newobject(lua_State* L, size_t size) {
    global_State* g = G(L);
    int c = luaM_smallclass(size);
    if (c >= 0) {
        if (SlabHeap* h = luaM_slabheap(g)) {
            void* block = luaM_slaballoc(L, h, c);
            g->totalbytes += size;
            return block;
        }
        if (g->smallblocks[c] != nullptr) {
            g->totalbytes += size;
            return luaM_popblock(g, c, size);
        }
    }
    return luaM_realloc_(L, nullptr, 0, size);
}

inline void luaM_freeobject(lua_State* L, void* block, size_t size) {
    global_State* g = G(L);
    int c = luaM_smallclass(size);
    if (c >= 0) {
        if (SlabHeap* h = luaM_slabheap(g)) {
            luaM_slabfree(g, h, block);
            g->totalbytes -= size;
            return;
        }
    }
    if (c >= 0 && g->smallblockbytes + size <= kSmallBlockCache) {
        luaM_pushblock(g, c, block, size);
        g->totalbytes -= size;
        return;
    }
    (void)luaM_realloc_(L, block, size, 0);  // a free gives back nothing to look at
}

// Strings and full userdata live in blocks rounded up to a multiple of 8 bytes, so that small ones
// take and give back the cached blocks of the other small objects instead of a trip through the
// allocation function each; the collector's count keeps each object's exact size, so its pace is
// unchanged.
inline size_t luaM_paddedblock(size_t size) { return (size + 7) & ~size_t(7); }

inline void* luaM_newpadded(lua_State* L, size_t size) {
    const size_t block = luaM_paddedblock(size);
    void* p = luaM_newobject(L, block);
    G(L)->totalbytes -= block - size;
    G(L)->blockslack += block - size;
    return p;
}

inline void luaM_freepadded(lua_State* L, void* p, size_t size) {
    const size_t block = luaM_paddedblock(size);
    luaM_freeobject(L, p, block);
    G(L)->totalbytes += block - size;
    G(L)->blockslack -= block - size;
}

lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);
// Gives the kept arrays of freed threads back to the allocation function (with the small blocks).
void luaE_releasespares(lua_State* L);
// A state over any allocator honouring the lua_Alloc contract (lua_newstate uses the script pool).
lua_State* luaE_newstate(lua_Alloc f, void* ud);
// Process-wide default of the collector's stress mode for states created afterwards; a state's
// own switch is global_State::gcstress.
void luaE_setgcstressdefault(int on);
