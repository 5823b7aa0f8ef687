// Slab pages of a state on the script pool: blocks of one size side by side, the lowest free one
// taken first, emptied pages given back to the pool whole, blocks moving between the pages and the
// pool as their size changes, and the collector's count the same as on any other allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/lualib.h"

namespace {

// A size no object of a fresh state has, so that its pages hold the test's blocks alone.
constexpr size_t kSize = 200;
constexpr size_t kPerPage = (kSlabPage - kSlabHead) / kSize;

// Blocks compared by address (a failure prints addresses, not the poisoned bytes of free blocks).
std::vector<uintptr_t> Addresses(const std::vector<char*>& blocks) {
    std::vector<uintptr_t> out;
    for (char* b : blocks) out.push_back(reinterpret_cast<uintptr_t>(b));
    return out;
}

struct SlabPages : ::testing::Test {
    lua_State* L = LuaTest::NewState();
    SlabHeap* h = nullptr;
    int c = luaM_smallclass(kSize);

    void SetUp() override {
        ASSERT_NE(L, nullptr);
        h = luaM_slabheap(G(L));
        ASSERT_NE(h, nullptr);
        lua_gc(L, LUA_GCSTOP, 0);
        ASSERT_EQ(h->cur[c], nullptr);
    }
    void TearDown() override { lua_close(L); }

    std::vector<char*> Take(size_t n) {
        std::vector<char*> blocks(n);
        for (char*& b : blocks) b = static_cast<char*>(luaM_malloc(L, kSize));
        return blocks;
    }
    void Give(const std::vector<char*>& blocks) {
        for (char* b : blocks) luaM_freemem(L, b, kSize);
    }
};

TEST_F(SlabPages, BlocksLieSideBySideAndTheLowestFreeOneIsTakenFirst) {
    const std::vector<char*> blocks = Take(2 * kPerPage + 3);  // three pages
    for (size_t i = 1; i < blocks.size(); i++)
        if (i % kPerPage != 0) {
            EXPECT_EQ(static_cast<void*>(blocks[i]), static_cast<void*>(blocks[i - 1] + kSize)) << i;
        }
    EXPECT_EQ(luaM_slabpageof(h, blocks.back())->nfree, kPerPage - 3);

    // Blocks freed out of order from all three pages come back lowest address first, before the
    // room left at the end of the last page.
    std::vector<char*> freed = {blocks[kPerPage + 4], blocks[2 * kPerPage + 1], blocks[3], blocks[kPerPage - 1],
                                blocks[kPerPage], blocks[0]};
    Give(freed);
    for (char* b : freed) EXPECT_TRUE(LuaTest::SlabBlockIsFree(h, b));
    std::sort(freed.begin(), freed.end());
    const std::vector<char*> again = Take(freed.size());
    EXPECT_EQ(Addresses(again), Addresses(freed));
    EXPECT_EQ(static_cast<void*>(Take(1).front()), static_cast<void*>(blocks.back() + kSize));
}

TEST_F(SlabPages, AnEmptiedPageGoesBackToThePoolWholeAndTheOneKeptIsReused) {
    const uint32_t pages = h->npages;
    const std::vector<char*> blocks = Take(3 * kPerPage);
    EXPECT_EQ(h->npages, pages + 3);
    const int64_t held = GetLuaAllocStats().bytes.load();

    // Sorted by page address, so that the page kept is known: the first one emptied.
    std::vector<std::vector<char*>> byPage(3);
    for (size_t i = 0; i < blocks.size(); i++) byPage[i / kPerPage].push_back(blocks[i]);
    std::sort(byPage.begin(), byPage.end());
    Give(byPage[0]);
    EXPECT_EQ(h->npages, pages + 3);  // kept for the next blocks of its size
    Give(byPage[2]);
    Give(byPage[1]);
    EXPECT_EQ(h->npages, pages + 1);
    EXPECT_EQ(GetLuaAllocStats().bytes.load(), held - 2 * int64_t(kSlabPage));

    // The kept page serves the next blocks; a full collection gives it back too.
    const std::vector<char*> next = Take(kPerPage);
    EXPECT_EQ(Addresses(next), Addresses(byPage[0]));
    EXPECT_EQ(h->npages, pages + 1);
    Give(next);
    EXPECT_EQ(h->spare[c], luaM_slabpageof(h, next[0]));
    const int64_t kept = GetLuaAllocStats().bytes.load();
    lua_gc(L, LUA_GCCOLLECT, 0);  // gives back the pages kept for the other sizes as well
    EXPECT_EQ(h->cur[c], nullptr);
    EXPECT_EQ(h->spare[c], nullptr);
    EXPECT_LE(GetLuaAllocStats().bytes.load(), kept - int64_t(kSlabPage));

    // Blocks of the size after that come from a new page.
    const uint32_t left = h->npages;
    const std::vector<char*> fresh = Take(2);
    EXPECT_EQ(h->npages, left + 1);
    EXPECT_EQ(static_cast<void*>(fresh[1]), static_cast<void*>(fresh[0] + kSize));
    Give(fresh);
}

// A block whose size moves on or off the small sizes moves between a page and the pool with its
// bytes; a shrink in the pool would keep a pool block that a page must never be handed.
TEST_F(SlabPages, ABlockChangingSizeMovesBetweenAPageAndThePoolWithItsBytes) {
    const lu_mem before = G(L)->totalbytes;
    const int64_t held = GetLuaAllocStats().bytes.load();
    const size_t sizes[] = {16, kSize, 300, 100, 96, 264, kSize};
    char* b = static_cast<char*>(luaM_malloc(L, sizes[0]));
    std::memcpy(b, "0123456789abcdef", 16);
    for (size_t i = 1; i < std::size(sizes); i++) {
        char* moved = static_cast<char*>(luaM_realloc_(L, b, sizes[i - 1], sizes[i]));
        EXPECT_EQ(std::memcmp(moved, "0123456789abcdef", 16), 0) << sizes[i];
        EXPECT_EQ(G(L)->totalbytes, before + sizes[i]) << sizes[i];
        if (luaM_smallclass(sizes[i]) >= 0) {
            EXPECT_EQ(luaM_slabpageof(h, moved)->size, sizes[i]);
        }
        if (luaM_smallclass(sizes[i - 1]) >= 0) {
            EXPECT_TRUE(LuaTest::SlabBlockIsFree(h, b)) << sizes[i - 1];
        }
        b = moved;
    }
    luaM_freemem(L, b, sizes[std::size(sizes) - 1]);
    EXPECT_EQ(G(L)->totalbytes, before);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_LE(GetLuaAllocStats().bytes.load(), held);
}

// Objects of several sizes (tables with and without an array part, closures and their upvalues,
// short strings) freed by a collection while every other one stays referenced: the survivors keep
// their contents, and the next objects of those sizes take the freed blocks rather than new pages.
TEST(SlabPagesInAScript, FreedObjectsOfEverySizeAreReusedWhileTheOthersStay) {
    LuaTest::LibState st;
    lua_State* L = st.L();
    SlabHeap* h = luaM_slabheap(G(L));
    ASSERT_NE(h, nullptr);
    const char* make = R"(
        local into, n = ...
        for i = 1, n do
          local dst = into[i % 2 + 1]
          dst[#dst + 1] = {i, i + 1}
          dst[#dst + 1] = function() return i end
          dst[#dst + 1] = 'a string of ' .. i
          dst[#dst + 1] = {x = i, y = -i}
        end)";
    ASSERT_EQ(st.Run(std::string("keep, drop = {}, {}\nlocal make = function(...)") + make +
                     " end\nmake({keep, drop}, 2000)\nmakeAgain = make\nreturn #keep, #drop"),
              "4000,4000");
    // The dropped objects' blocks.
    std::set<const void*> dropped;
    lua_getglobal(L, "drop");
    for (int i = 1; i <= 4000; i++) {
        lua_rawgeti(L, -1, i);
        const void* p = lua_type(L, -1) == LUA_TSTRING ? static_cast<const void*>(rawtsvalue(L->top - 1)) : lua_topointer(L, -1);
        dropped.insert(p);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    ASSERT_EQ(st.Run("drop = nil collectgarbage() return 0"), "0");
    size_t freeNow = 0;
    for (const void* p : dropped) freeNow += LuaTest::SlabBlockIsFree(h, p);
    EXPECT_EQ(freeNow, dropped.size());
    const uint32_t pages = h->npages;

    ASSERT_EQ(st.Run("again = {} makeAgain({again, again}, 1000) return #again"), "4000");
    size_t reused = 0;
    lua_getglobal(L, "again");
    for (int i = 1; i <= 4000; i++) {
        lua_rawgeti(L, -1, i);
        const void* p = lua_type(L, -1) == LUA_TSTRING ? static_cast<const void*>(rawtsvalue(L->top - 1)) : lua_topointer(L, -1);
        reused += dropped.count(p);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    // Most: the temporaries the collection freed with them (number strings, upvalues, hash parts)
    // take some of the lowest blocks as well.
    EXPECT_GE(reused, dropped.size() * 6 / 10);
    EXPECT_LE(h->npages, pages + 4);  // the freed blocks served them, not new pages
    EXPECT_EQ(st.Run(R"(
        for j = 1, #keep, 4 do
          local i = keep[j][1]
          assert(i % 2 == 0 and keep[j][2] == i + 1 and keep[j + 1]() == i)
          assert(keep[j + 2] == 'a string of ' .. i and keep[j + 3].x == i and keep[j + 3].y == -i)
        end
        return #keep)"),
              "4000");
}

void* MallocAlloc(void*, void* ptr, size_t, size_t nsize) {
    if (nsize == 0) {
        std::free(ptr);
        return nullptr;
    }
    return std::realloc(ptr, nsize);
}

int OpenLibs(lua_State* L) {
    luaL_openlibs(L);
    return 0;
}

std::string RunOn(lua_State* L, const char* code) {
    EXPECT_EQ(lua_cpcall(L, OpenLibs, nullptr), 0);
    if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 1, 0) != 0) return std::string("ERR:") + lua_tostring(L, -1);
    std::string out = lua_tostring(L, -1);
    lua_close(L);
    return out;
}

// The pace scripts see does not depend on where blocks lie: collectgarbage("count") along a run of
// trees, closures and strings reads the same on the pages of the script pool as on the standard heap.
TEST(SlabPagesInAScript, TheCountReadsTheSameAsOnAnyOtherAllocator) {
    const char* code = R"(
        local counts = {}
        local function make(d) if d == 0 then return {} end return {make(d - 1), make(d - 1)} end
        local keep = {}
        for round = 1, 40 do
          local t = make(6)
          keep[round % 7] = function() return t, 'round ' .. round end
          counts[#counts + 1] = collectgarbage('count') * 1024
        end
        collectgarbage()
        counts[#counts + 1] = collectgarbage('count') * 1024
        return table.concat(counts, ' '))";
    lua_State* onPool = LuaTest::NewState();
    ASSERT_NE(luaM_slabheap(G(onPool)), nullptr);
    lua_State* onHeap = luaE_newstate(MallocAlloc, nullptr);
    ASSERT_EQ(luaM_slabheap(G(onHeap)), nullptr);
    const std::string pool = RunOn(onPool, code);
    EXPECT_EQ(pool, RunOn(onHeap, code));
    EXPECT_EQ(std::count(pool.begin(), pool.end(), ' '), 40);
}

}  // namespace
