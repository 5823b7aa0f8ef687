// Global state and threads: creation on the script pool, thread stacks, closing.
#include "lstate.h"

#include <cstring>

#include "ldo.h"
#include "lfunc.h"
#include "lgc.h"
#include "llex.h"
#include "lmem.h"
#include "lstring.h"
#include "ltable.h"
#include "ltm.h"

namespace {

// The main thread and the global state live in one block.
struct LG {
    lua_State l;
    global_State g;
};
// A state on the script pool keeps its slab pages' bookkeeping right after the global state, in
// the same block, where luaM_slabheap finds it; the collector counts the LG alone.
static_assert(sizeof(LG) == sizeof(lua_State) + sizeof(global_State));
static_assert(sizeof(global_State) % alignof(SlabHeap) == 0);

int gStressDefault = 0;

constexpr int kFirstStackSize = BASIC_STACK_SIZE + EXTRA_STACK;
constexpr size_t kSpareBytes = kFirstStackSize * sizeof(TValue) + BASIC_CI_SIZE * sizeof(CallInfo);

// What a kept stack's first bytes hold: the next kept stack and this stack's call-info array.
struct SpareLink {
    TValue* next;
    CallInfo* ci;
};
static_assert(sizeof(SpareLink) <= kFirstStackSize * sizeof(TValue));

struct SpareThread {
    TValue* stack;
    CallInfo* ci;
};

// Unlinks the first kept pair (the caller counts it off).
SpareThread TakeSpare(global_State* g) {
    TValue* stack = g->sparestacks;
    ASAN_UNPOISON_MEMORY_REGION(stack, sizeof(SpareLink));
    SpareLink link;
    std::memcpy(&link, static_cast<const void*>(stack), sizeof link);
    g->sparestacks = link.next;
    return {stack, link.ci};
}

// A new thread's call-info array and stack: a freed thread's pair when one is kept, still warm in
// the cache, else new blocks.
void stack_alloc(lua_State* L1, lua_State* L) {
    global_State* g = G(L);
    if (g->nspare > 0) {
        g->nspare--;
        const SpareThread spare = TakeSpare(g);
        L1->base_ci = spare.ci;
        L1->stack = spare.stack;
        ASAN_UNPOISON_MEMORY_REGION(L1->base_ci, BASIC_CI_SIZE * sizeof(CallInfo));
        ASAN_UNPOISON_MEMORY_REGION(L1->stack, kFirstStackSize * sizeof(TValue));
        g->smallblockbytes -= kSpareBytes;
        g->totalbytes += kSpareBytes;
        L1->size_ci = BASIC_CI_SIZE;
        L1->stacksize = kFirstStackSize;
        return;
    }
    L1->base_ci = luaM_newvector(L, BASIC_CI_SIZE, CallInfo);
    L1->size_ci = BASIC_CI_SIZE;
    L1->stack = luaM_newvector(L, kFirstStackSize, TValue);
    L1->stacksize = kFirstStackSize;
}

// Keeps a dying thread's pair for the next thread when both are at their first sizes and the
// cache has room; false when they are to be freed.
bool keep_spare(lua_State* L, lua_State* L1) {
    global_State* g = G(L);
    if (L1->stacksize != kFirstStackSize || L1->size_ci != BASIC_CI_SIZE) return false;
    if (g->nspare == global_State::kSpareThreads || g->smallblockbytes + kSpareBytes > kSmallBlockCache) return false;
    const SpareLink link{g->sparestacks, L1->base_ci};
    std::memcpy(static_cast<void*>(L1->stack), &link, sizeof link);
    g->sparestacks = L1->stack;
    g->nspare++;
    ASAN_POISON_MEMORY_REGION(L1->base_ci, BASIC_CI_SIZE * sizeof(CallInfo));
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(L1->stack) + sizeof link,
                              kFirstStackSize * sizeof(TValue) - sizeof link);
    g->totalbytes -= kSpareBytes;
    g->smallblockbytes += kSpareBytes;
    return true;
}

void stack_init(lua_State* L1, lua_State* L) {
    stack_alloc(L1, L);
    L1->ci = L1->base_ci;
    L1->end_ci = L1->base_ci + L1->size_ci - 1;
    // Nil is the zero word: the whole stack is cleared in one pass.
    std::memset(static_cast<void*>(L1->stack), 0, size_t(L1->stacksize) * sizeof(TValue));
    L1->top = L1->stack;
    L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
    // The base record: a nil "function" and the minimum frame of a host function.
    CallInfo* ci = L1->ci;
    ci->func = L1->top;
    setnilvalue(L1->top++);
    L1->base = ci->base = L1->top;
    ci->top = L1->top + LUA_MINSTACK;
    ci->savedpc = nullptr;
    ci->nresults = 0;
    ci->tailcalls = 0;
}

void freestack(lua_State* L, lua_State* L1) {
    luaM_freearray(L, L1->base_ci, L1->size_ci, CallInfo);
    luaM_freearray(L, L1->stack, L1->stacksize, TValue);
}

void preinit_state(lua_State* L, global_State* g) {
    L->l_G = g;
    L->stack = nullptr;
    L->stacksize = 0;
    L->errorJmp = nullptr;
    L->hook = nullptr;
    L->hookmask = 0;
    L->basehookcount = 0;
    L->allowhook = 1;
    L->hookcount = L->basehookcount;
    L->openupval = nullptr;
    L->size_ci = 0;
    L->nCcalls = 0;
    L->status = 0;
    L->base_ci = L->ci = nullptr;
    L->end_ci = nullptr;
    L->savedpc = nullptr;
    L->errfunc = 0;
    L->top = L->base = L->stack_last = nullptr;
    L->gclist = nullptr;
    setnilvalue(gt(L));
    setnilvalue(&L->env);
}

// The opening step, run under a recovery point.
void f_luaopen(lua_State* L, void*) {
    global_State* g = G(L);
    stack_init(L, L);
    sethvalue(L, gt(L), luaH_new(L, 0, 2));
    sethvalue(L, registry(L), luaH_new(L, 0, 2));
    luaS_resize(L, MINSTRTABSIZE);
    luaT_init(L);
    luaX_init(L);  // reserved words
    luaS_fix(luaS_newliteral(L, MEMERRMSG));
    g->GCthreshold = 4 * g->totalbytes;
}

void close_state(lua_State* L) {
    global_State* g = G(L);
    luaF_close(L, L->stack);
    luaC_freeall(L);
    luaM_freearray(L, g->strt.hash, g->strt.size, GCObject*);
    luaZ_freebuffer(L, &g->buff);
    freestack(L, L);
    luaM_releaseblocks(L);
    // Everything else is back: totalbytes is the state block's own size here.
    lua_assert(g->totalbytes == sizeof(LG));
    SlabHeap* h = luaM_slabheap(g);
    if (h != nullptr) luaM_slabclose(g, h);
    (*g->frealloc)(g->ud, reinterpret_cast<LG*>(L), sizeof(LG) + luaM_slabheapbytes(g->frealloc), 0);
}

void callallgcTM(lua_State* L, void*) { luaC_callGCTM(L); }

}  // namespace

lua_State* luaE_newthread(lua_State* L) {
    lua_State* L1 = static_cast<lua_State*>(luaM_malloc(L, sizeof(lua_State)));
    luaC_link(L, obj2gco(L1), LUA_TTHREAD);
    preinit_state(L1, G(L));
    stack_init(L1, L);
    setobj2n(L, gt(L1), gt(L));
    L1->hookmask = L->hookmask;
    L1->basehookcount = L->basehookcount;
    L1->hook = L->hook;
    L1->hookcount = L1->basehookcount;
    return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1) {
    if (L1->stack) luaF_close(L1, L1->stack);
    if (!keep_spare(L, L1)) freestack(L, L1);
    luaM_freemem(L, L1, sizeof(lua_State));
}

void luaE_releasespares(lua_State* L) {
    global_State* g = G(L);
    while (g->nspare > 0) {
        g->nspare--;
        const SpareThread spare = TakeSpare(g);
        ASAN_UNPOISON_MEMORY_REGION(spare.ci, BASIC_CI_SIZE * sizeof(CallInfo));
        ASAN_UNPOISON_MEMORY_REGION(spare.stack, kFirstStackSize * sizeof(TValue));
        (*g->frealloc)(g->ud, spare.ci, BASIC_CI_SIZE * sizeof(CallInfo), 0);
        (*g->frealloc)(g->ud, spare.stack, kFirstStackSize * sizeof(TValue), 0);
        g->smallblockbytes -= kSpareBytes;
    }
}

void luaE_setgcstressdefault(int on) { gStressDefault = on; }

lua_State* luaE_newstate(lua_Alloc f, void* ud) {
    void* block = (*f)(ud, nullptr, 0, sizeof(LG) + luaM_slabheapbytes(f));
    if (block == nullptr) return nullptr;
    LG* lg = static_cast<LG*>(block);
    if (luaM_slabheapbytes(f) > 0) luaM_slabinit(reinterpret_cast<SlabHeap*>(lg + 1));
    lua_State* L = &lg->l;
    global_State* g = &lg->g;
    L->next = nullptr;
    L->tt = LUA_TTHREAD;
    g->currentwhite = bit2mask(WHITE0BIT, FIXEDBIT);
    L->marked = luaC_white(g);
    set2bits(L->marked, FIXEDBIT, SFIXEDBIT);
    preinit_state(L, g);
    g->frealloc = f;
    g->ud = ud;
    g->mainthread = L;
    g->uvhead.u.l.prev = &g->uvhead;
    g->uvhead.u.l.next = &g->uvhead;
    g->GCthreshold = 0;  // still being built
    g->gcpinned = 0;
    g->strt.size = 0;
    g->strt.nuse = 0;
    g->strt.hash = nullptr;
    setnilvalue(registry(L));
    luaZ_initbuffer(L, &g->buff);
    g->panic = nullptr;
    g->gcstate = GCSpause;
    g->rootgc = obj2gco(L);
    g->sweepstrgc = 0;
    g->sweepgc = &g->rootgc;
    g->gray = nullptr;
    g->grayagain = nullptr;
    g->weak = nullptr;
    g->tmudata = nullptr;
    g->totalbytes = sizeof(LG);
    g->estimate = 0;
    g->gcpause = 200;
    g->gcstepmul = 200;
    g->gcdept = 0;
    g->gcstress = cast_byte(gStressDefault != 0);
    g->gcinfinaliser = 0;
    g->resumedepth = 0;
    for (void*& list : g->smallblocks) list = nullptr;
    g->sparestacks = nullptr;
    g->nspare = 0;
    for (int i = 0; i < global_State::kHostKeys; ++i) {
        g->hostkeyliteral[i] = nullptr;
        g->hostkey[i] = nullptr;
    }
    g->smallblockbytes = 0;
    g->blockslack = 0;
    for (int i = 0; i < NUM_TAGS; i++) g->mt[i] = nullptr;
    for (int i = 0; i < TM_N; i++) g->tmname[i] = nullptr;
    if (luaD_rawrunprotected(L, f_luaopen, nullptr) != 0) {
        close_state(L);
        L = nullptr;
    }
    return L;
}

lua_State* lua_newstate() { return luaE_newstate(LuaAlloc, nullptr); }

void lua_close(lua_State* L) {
    L = G(L)->mainthread;
    luaF_close(L, L->stack);
    // Every userdata with a finaliser gets it now, reachable or not.
    luaC_separateudata(L, 1);
    L->errfunc = 0;
    do {
        L->ci = L->base_ci;
        L->base = L->top = L->ci->base;
        L->nCcalls = 0;
    } while (luaD_rawrunprotected(L, callallgcTM, nullptr) != 0);
    close_state(L);
}

lua_CFunction lua_atpanic(lua_State* L, lua_CFunction panicf) {
    lua_CFunction old = G(L)->panic;
    G(L)->panic = panicf;
    return old;
}
