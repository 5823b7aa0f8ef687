// Script state creation and closing, threads, memory accounting.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/ltable.h"

namespace {

// A malloc-backed allocator that counts calls and outstanding bytes and can refuse after a
// budget of calls or beyond a limit of bytes.
struct CountingAlloc {
    long long outstanding = 0;
    long long calls = 0;
    long long failAfter = -1;  // allocations allowed before refusing; -1: never refuse
    long long byteLimit = -1;  // most bytes outstanding; -1: no limit
    static void* Fn(void* ud, void* ptr, size_t osize, size_t nsize) {
        auto* self = static_cast<CountingAlloc*>(ud);
        self->calls++;
        if (nsize == 0) {
            free(ptr);
            self->outstanding -= (long long)osize;
            return nullptr;
        }
        if (self->failAfter == 0) return nullptr;
        if (self->byteLimit >= 0 && self->outstanding + (long long)nsize - (long long)osize > self->byteLimit) return nullptr;
        if (self->failAfter > 0) self->failAfter--;
        void* p = realloc(ptr, nsize);
        if (p) self->outstanding += (long long)nsize - (long long)osize;
        return p;
    }
};

TEST(LuaState, CreatedOnThePoolAndClosed) {
    lua_State* L = LuaTest::NewState();
    ASSERT_NE(L, nullptr);
    global_State* g = G(L);
    EXPECT_EQ(L->stacksize, 70);
    EXPECT_EQ(L->stack_last - L->stack, 39);
    EXPECT_EQ(L->size_ci, 8);
    EXPECT_EQ(L->ci->top - L->base, LUA_MINSTACK);
    // 32 buckets, doubled once the reserved words and event names are in.
    EXPECT_EQ(g->strt.size, 64);
    EXPECT_LE(g->strt.nuse, 64u);
    EXPECT_TRUE(ttistable(gt(L)));
    EXPECT_TRUE(ttistable(registry(L)));
    EXPECT_EQ(g->gcpause, 200);
    EXPECT_EQ(g->gcstepmul, 200);
    EXPECT_EQ(g->GCthreshold, 4 * g->totalbytes);
    EXPECT_STREQ(getstr(g->tmname[TM_CALL]), "__call");
    lua_close(L);
}

TEST(LuaState, CloseFreesEverythingAllocated) {
    CountingAlloc a;
    lua_State* L = luaE_newstate(CountingAlloc::Fn, &a);
    ASSERT_NE(L, nullptr);
    for (int i = 0; i < 200; i++) {
        Table* t = luaH_new(L, 4, 4);
        LuaTest::PushTable(L, t);
        LuaTest::PushString(L, "key" + std::to_string(i));
        setnvalue(luaH_set(L, t, L->top - 1), i);
        L->top -= 2;
    }
    lua_State* L1 = luaE_newthread(L);
    (void)L1;
    // Freed small blocks kept for reuse are held from the allocator but counted as free; the
    // strings' blocks hold a little more than the strings count.
    EXPECT_EQ(G(L)->totalbytes + G(L)->smallblockbytes + G(L)->blockslack, (lu_mem)a.outstanding);
    lua_close(L);
    EXPECT_EQ(a.outstanding, 0);
}

// A key the host pushes by its literal stays the one interned string across full collections;
// keys beyond the few a state keeps are pushed as plain strings; closing frees them all.
TEST(LuaState, HostKeysSurviveCollectionsAndAreFreedAtClose) {
    CountingAlloc a;
    lua_State* L = luaE_newstate(CountingAlloc::Fn, &a);
    ASSERT_NE(L, nullptr);
    static const char* const kKeys[] = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"};
    static_assert(std::size(kKeys) > global_State::kHostKeys);
    for (int round = 0; round < 3; ++round) {
        for (const char* key : kKeys) {
            lua_pushkey(L, key);
            lua_pushstring(L, key);
            EXPECT_TRUE(lua_rawequal(L, -1, -2)) << key;
            EXPECT_EQ(rawtsvalue(L->top - 2)->len, std::strlen(key));
            lua_pop(L, 2);
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
    EXPECT_EQ(G(L)->hostkeyliteral[global_State::kHostKeys - 1], kKeys[global_State::kHostKeys - 1]);
    lua_close(L);
    EXPECT_EQ(a.outstanding, 0);
}

namespace {

// A state over a, its collector stopped after a full collection, so its cache of small blocks
// starts empty; null when the state cannot be made or its cache is not empty.
lua_State* NewStateWithEmptyCache(CountingAlloc& a) {
    lua_State* L = luaE_newstate(CountingAlloc::Fn, &a);
    if (L == nullptr) return nullptr;
    lua_gc(L, LUA_GCSTOP, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (G(L)->smallblockbytes == 0) return L;
    lua_close(L);
    return nullptr;
}

}  // namespace

TEST(LuaState, FreedSmallBlocksAreReused) {
    CountingAlloc a;
    lua_State* L = NewStateWithEmptyCache(a);
    ASSERT_NE(L, nullptr);
    global_State* g = G(L);

    void* b1 = luaM_malloc(L, 48);
    lu_mem before = g->totalbytes;
    luaM_freemem(L, b1, 48);
    EXPECT_EQ(g->totalbytes, before - 48);
    EXPECT_EQ(g->smallblockbytes, 48u);
    long long calls = a.calls;
    void* b2 = luaM_malloc(L, 48);
    EXPECT_EQ(b2, b1);
    EXPECT_EQ(a.calls, calls);  // taken from the cache, not the allocator
    EXPECT_EQ(g->totalbytes, before);

    // A small block that grows moves into a cached block of the new size with its bytes.
    void* big = luaM_malloc(L, 32);
    luaM_freemem(L, big, 32);
    char* v = static_cast<char*>(luaM_malloc(L, 16));
    memcpy(v, "0123456789abcdef", 16);
    char* w = static_cast<char*>(luaM_realloc_(L, v, 16, 32));
    EXPECT_EQ(static_cast<void*>(w), big);
    EXPECT_EQ(memcmp(w, "0123456789abcdef", 16), 0);
    EXPECT_EQ(g->smallblockbytes, 16u);  // the old block is kept in its place

    // Sizes off the 8-byte grid and large blocks go straight back.
    luaM_freemem(L, luaM_malloc(L, 20), 20);
    luaM_freemem(L, luaM_malloc(L, kSmallBlockMax + 8), kSmallBlockMax + 8);
    EXPECT_EQ(g->smallblockbytes, 16u);
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);

    luaM_freemem(L, w, 32);
    luaM_freemem(L, b2, 48);
    lua_close(L);
    EXPECT_EQ(a.outstanding, 0);
}

// A collected thread's stack and call-info array at their first sizes go to the next new thread,
// counted as cached bytes meanwhile; a full collection gives them back.
TEST(LuaState, DeadThreadArraysGoToTheNextThread) {
    CountingAlloc a;
    lua_State* L = NewStateWithEmptyCache(a);
    ASSERT_NE(L, nullptr);
    global_State* g = G(L);

    lua_State* dead = lua_newthread(L);
    const TValue* stack = dead->stack;
    const CallInfo* cis = dead->base_ci;
    const size_t pair = dead->stacksize * sizeof(TValue) + dead->size_ci * sizeof(CallInfo);
    setnvalue(dead->top, 7);  // a value left on its stack must not show in the next thread
    dead->top++;
    lua_State* grown = lua_newthread(L);
    luaD_reallocstack(grown, 2 * grown->stacksize);
    lua_settop(L, 0);
    while (lua_gc(L, LUA_GCSTEP, 0) == 0) {}  // a cycle of steps keeps what it caches
    EXPECT_EQ(g->nspare, 1);  // the grown thread's arrays went back to the allocator
    EXPECT_GE(g->smallblockbytes, pair);
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);

    lua_State* next = lua_newthread(L);
    EXPECT_EQ(next->stack, stack);
    EXPECT_EQ(next->base_ci, cis);
    for (int i = 0; i < next->stacksize; i++) EXPECT_TRUE(ttisnil(next->stack + i)) << i;
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(g->smallblockbytes, 0u);
    EXPECT_EQ(g->totalbytes + g->blockslack, (lu_mem)a.outstanding);
    lua_close(L);
    EXPECT_EQ(a.outstanding, 0);
}

// A table made with a small array part holds it in its own block: one allocation, counted as the
// table and its array. When the array part changes size it moves to a vector of its own, and the
// slots it left count as freed until the table goes; the freed block is taken by the next such table.
TEST(LuaState, TableArrayPartSharesTheTableBlock) {
    CountingAlloc a;
    lua_State* L = NewStateWithEmptyCache(a);
    ASSERT_NE(L, nullptr);
    global_State* g = G(L);
    const lu_mem before = g->totalbytes;
    const size_t slack = g->blockslack;
    const long long calls = a.calls;
    Table* t = luaH_new(L, 3, 0);
    LuaTest::PushTable(L, t);
    EXPECT_EQ(a.calls, calls + 1);
    EXPECT_EQ(static_cast<void*>(t->array), static_cast<void*>(t + 1));
    EXPECT_EQ(t->sizearray, 3);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(ttisnil(&t->array[i])) << i;
    EXPECT_EQ(g->totalbytes, before + sizeof(Table) + 3 * sizeof(TValue));

    for (int i = 1; i <= 4; i++) {  // the fourth key grows the array part out of the block
        TValue v;
        setnvalue(&v, i * 10);
        luaH_setint(L, t, i, &v);
    }
    EXPECT_NE(static_cast<void*>(t->array), static_cast<void*>(t + 1));
    EXPECT_EQ(t->sizearray, 4);
    EXPECT_EQ(luaH_getn(t), 4);
    for (int i = 1; i <= 4; i++) EXPECT_EQ(nvalue(luaH_getnum(t, i)), i * 10) << i;
    EXPECT_EQ(g->totalbytes, before + sizeof(Table) + 4 * sizeof(TValue));
    EXPECT_EQ(g->blockslack, slack + 3 * sizeof(TValue));
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);

    lua_settop(L, 0);
    while (lua_gc(L, LUA_GCSTEP, 0) == 0) {}  // a cycle of steps frees it and keeps its blocks
    EXPECT_EQ(g->totalbytes, before);
    EXPECT_EQ(g->blockslack, slack);
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);

    // The next table of that size takes the freed block, its slots nil again.
    Table* again = luaH_new(L, 3, 0);
    EXPECT_EQ(again, t);
    for (int i = 0; i < 3; i++) EXPECT_TRUE(ttisnil(&again->array[i])) << i;
    LuaTest::PushTable(L, again);
    luaH_resizearray(L, again, 0);  // a cut to nothing leaves the block as well
    EXPECT_EQ(again->array, nullptr);
    EXPECT_EQ(g->totalbytes, before + sizeof(Table));
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(g->blockslack, slack);
    EXPECT_EQ(g->totalbytes + g->blockslack, (lu_mem)a.outstanding);
    lua_close(L);
    EXPECT_EQ(a.outstanding, 0);
}

// A small userdata of any length lives in a block rounded up to 8 bytes: it counts its exact size,
// and its freed block goes to the next userdata (or any small object) of the rounded size.
TEST(LuaState, SmallUserdataTakeCachedBlocks) {
    CountingAlloc a;
    lua_State* L = NewStateWithEmptyCache(a);
    ASSERT_NE(L, nullptr);
    global_State* g = G(L);
    const lu_mem before = g->totalbytes;
    Udata* u = luaS_newudata(L, 5, hvalue(gt(L)));
    setuvalue(L, L->top, u);
    L->top++;
    std::memcpy(udata_data(u), "abcde", 5);
    EXPECT_EQ(g->totalbytes, before + sizeof(Udata) + 5);
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);
    lua_settop(L, 0);
    while (lua_gc(L, LUA_GCSTEP, 0) == 0) {}  // a cycle of steps frees it and keeps its block
    EXPECT_EQ(g->totalbytes, before);
    EXPECT_GE(g->smallblockbytes, luaM_paddedblock(sizeof(Udata) + 5));
    const long long calls = a.calls;
    Udata* next = luaS_newudata(L, 8, hvalue(gt(L)));
    EXPECT_EQ(next, u);  // the same rounded size: the cached block, no trip to the allocator
    EXPECT_EQ(a.calls, calls);
    EXPECT_EQ(next->len, 8u);
    EXPECT_EQ(g->totalbytes, before + sizeof(Udata) + 8);
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);
    lua_close(L);
    EXPECT_EQ(a.outstanding, 0);
}

TEST(LuaState, SmallBlockCacheIsBoundedAndGivenBack) {
    CountingAlloc a;
    lua_State* L = luaE_newstate(CountingAlloc::Fn, &a);
    ASSERT_NE(L, nullptr);
    global_State* g = G(L);
    lua_gc(L, LUA_GCSTOP, 0);
    std::vector<void*> blocks(kSmallBlockCache / 64 + 100);
    for (void*& b : blocks) b = luaM_malloc(L, 64);
    for (void* b : blocks) luaM_freemem(L, b, 64);
    EXPECT_EQ(g->smallblockbytes, kSmallBlockCache);
    EXPECT_EQ(g->totalbytes + g->smallblockbytes + g->blockslack, (lu_mem)a.outstanding);

    // An allocation the allocator refuses gets the cached blocks back first, then succeeds.
    a.byteLimit = a.outstanding + 4096;
    struct Big {
        static void Run(lua_State* L, void* ud) { *static_cast<void**>(ud) = luaM_malloc(L, 8192); }
    };
    void* result = nullptr;
    EXPECT_EQ(luaD_rawrunprotected(L, Big::Run, &result), 0);
    EXPECT_NE(result, nullptr);
    EXPECT_EQ(g->smallblockbytes, 0u);
    luaM_freemem(L, result, 8192);
    a.byteLimit = -1;

    // A full collection gives them back as well.
    for (void*& b : blocks) b = luaM_malloc(L, 64);
    for (void* b : blocks) luaM_freemem(L, b, 64);
    EXPECT_GT(g->smallblockbytes, 0u);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(g->smallblockbytes, 0u);
    EXPECT_EQ(g->totalbytes + g->blockslack, (lu_mem)a.outstanding);
    lua_close(L);
    EXPECT_EQ(a.outstanding, 0);
}

TEST(LuaState, CreationFailsCleanlyWhenMemoryRunsOut) {
    for (long long budget = 0; budget < 40; budget++) {
        CountingAlloc a;
        a.failAfter = budget;
        lua_State* L = luaE_newstate(CountingAlloc::Fn, &a);
        if (L) {
            lua_close(L);
        }
        EXPECT_EQ(a.outstanding, 0) << "budget " << budget;
    }
}

#if defined(__SANITIZE_ADDRESS__)
// A cached block is poisoned: a stray use of a freed object is reported as before.
TEST(LuaStateDeathTest, UseOfACachedSmallBlockIsReported) {
    EXPECT_DEATH(
        {
            lua_State* L = LuaTest::NewState();
            char* block = static_cast<char*>(luaM_malloc(L, 32));
            luaM_freemem(L, block, 32);
            volatile char c = block[8];
            (void)c;
        },
        "use-after-poison");
}
#endif

}  // namespace
