// Script state creation and closing, threads, memory accounting.
#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/ltable.h"

namespace {

// A malloc-backed allocator that counts outstanding bytes and can refuse after a budget.
struct CountingAlloc {
    long long outstanding = 0;
    long long failAfter = -1;  // allocations allowed before refusing; -1: never refuse
    static void* Fn(void* ud, void* ptr, size_t osize, size_t nsize) {
        auto* self = static_cast<CountingAlloc*>(ud);
        if (nsize == 0) {
            free(ptr);
            self->outstanding -= (long long)osize;
            return nullptr;
        }
        if (self->failAfter == 0) return nullptr;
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
    EXPECT_EQ(G(L)->totalbytes, (lu_mem)a.outstanding);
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

}  // namespace
