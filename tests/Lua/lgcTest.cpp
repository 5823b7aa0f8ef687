// Strings and the collector: interning, the string table, weak tables, finalisers, lua_gc,
// thread shrinking, barriers under stress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lfunc.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/ltable.h"
#include "VYK/External/Lua/lualib.h"
#include "support/ScriptSetup.h"

namespace {

int gFinalised = 0;
Table* gResurrect = nullptr;

// __gc: counts, and when asked stores the userdata into gResurrect[1].
int CountingGC(lua_State* L) {
    gFinalised++;
    if (gResurrect) setobj(L, luaH_setnum(L, gResurrect, 1), L->base);
    return 0;
}

struct LuaGC : ::testing::Test {
    lua_State* L = LuaTest::NewState();
    LuaGC() {
        gFinalised = 0;
        gResurrect = nullptr;
    }
    ~LuaGC() override {
        if (L) lua_close(L);
    }

    Table* NewTable() {
        Table* t = luaH_new(L, 0, 0);
        LuaTest::PushTable(L, t);
        return t;
    }
    void SetStrKey(Table* t, const char* key, const TValue* v) {
        TValue k;
        setsvalue(L, &k, luaS_new(L, key));
        setobj(L, luaH_set(L, t, &k), v);
        luaC_barriert(L, t, v);
    }
    // A metatable with __mode set, anchored on the stack.
    Table* WeakMeta(const char* mode) {
        Table* mt = NewTable();
        TValue v;
        setsvalue(L, &v, luaS_new(L, mode));
        SetStrKey(mt, "__mode", &v);
        return mt;
    }
    // A userdata with a counting __gc, left on the stack.
    Udata* NewFinalisable() {
        Table* mt = NewTable();
        Closure* cl = luaF_newCclosure(L, 0, hvalue(gt(L)));
        cl->c.f = CountingGC;
        TValue v;
        setclvalue(L, &v, cl);
        SetStrKey(mt, "__gc", &v);
        Udata* u = luaS_newudata(L, 16, hvalue(gt(L)));
        u->metatable = mt;
        L->top--;  // the metatable stays reachable through the userdata only
        setuvalue(L, L->top, u);
        incr_top(L);
        return u;
    }
};

TEST_F(LuaGC, StringsAreInterned) {
    TString* a = luaS_new(L, "hello");
    TString* b = luaS_newlstr(L, "hello world", 5);
    EXPECT_EQ(a, b);
    TString* z = luaS_newlstr(L, "a\0b", 3);
    EXPECT_EQ(z->len, 3u);
    EXPECT_NE(z, luaS_newlstr(L, "a\0c", 3));
    EXPECT_EQ(getstr(z)[3], '\0');
}

// A string's block is rounded up to a multiple of 8 bytes and a short one goes back to the cache
// of small blocks (on the script pool, to its slab page), but the collector counts its exact size whatever its length, on the way in and
// on the way out, so the collector's pace and "count" are those of exact blocks.
TEST_F(LuaGC, StringsCountTheirExactSize) {
    global_State* g = G(L);
    int settled = 0;
    while (settled != G(L)->strt.size) {  // the string table stops shrinking
        settled = G(L)->strt.size;
        luaC_fullgc(L);
    }
    for (size_t len : {size_t(0), size_t(1), size_t(6), size_t(7), size_t(8), size_t(229), size_t(230), size_t(300)}) {
        std::string text(len, 'q');
        text += std::to_string(len);  // a string no earlier round made
        const lu_mem before = g->totalbytes;
        const size_t slack = g->blockslack;
        TString* ts = luaS_newlstr(L, text.data(), text.size());
        const size_t exact = sizestring(ts);
        EXPECT_EQ(g->totalbytes - before, lu_mem(exact)) << len;
        EXPECT_EQ(g->blockslack - slack, luaM_paddedblock(exact) - exact) << len;
        EXPECT_EQ(std::string(getstr(ts), ts->len), text);
        // Freed as the collector frees it: the count drops by the exact size, and a short string's
        // block waits in the cache under its rounded size.
        const size_t cached = g->smallblockbytes;
        g->strt.nuse--;
        GCObject** bucket = &g->strt.hash[lmod(ts->hash, g->strt.size)];
        ASSERT_EQ(*bucket, static_cast<GCObject*>(ts));  // the newest string heads its bucket
        *bucket = ts->next;
        luaM_freepadded(L, ts, exact);
        EXPECT_EQ(g->totalbytes, before) << len;
        EXPECT_EQ(g->blockslack, slack) << len;
        if (SlabHeap* h = luaM_slabheap(g)) {  // a short string's block is free in its page again
            if (exact <= kSmallBlockMax) {
                EXPECT_TRUE(LuaTest::SlabBlockIsFree(h, ts)) << len;
            }
        } else {
            EXPECT_EQ(g->smallblockbytes - cached, exact <= kSmallBlockMax ? luaM_paddedblock(exact) : 0u) << len;
        }
    }
}

TEST_F(LuaGC, HashSamplesAtMostThirtyTwoBytes) {
    std::string s1(1000, 'x'), s2(1000, 'x');
    s2[0] = 'y';  // byte 0 is not among the sampled ones
    EXPECT_EQ(luaS_hash(s1.data(), s1.size()), luaS_hash(s2.data(), s2.size()));
    TString* a = luaS_newlstr(L, s1.data(), s1.size());
    TString* b = luaS_newlstr(L, s2.data(), s2.size());
    EXPECT_NE(a, b);
    EXPECT_EQ(a->hash, b->hash);
    std::string s3 = s1;
    s3[999] = 'z';  // the last byte always is
    EXPECT_NE(luaS_hash(s1.data(), s1.size()), luaS_hash(s3.data(), s3.size()));
}

TEST_F(LuaGC, StringTableDoublesAndHalves) {
    stringtable& tb = G(L)->strt;
    int size = tb.size;
    int i = 0;
    while (int(tb.nuse) < size) luaS_new(L, ("fill" + std::to_string(i++)).c_str());
    EXPECT_EQ(tb.size, size);
    luaS_new(L, "one more");
    EXPECT_EQ(tb.size, size * 2);
    for (int j = 0; j < 3000; j++) luaS_new(L, ("garbage" + std::to_string(j)).c_str());
    int big = tb.size;
    EXPECT_GE(big, 2048);
    // Each sweep halves at most once (a full collection from the pause sweeps twice).
    luaC_fullgc(L);
    EXPECT_LT(tb.size, big);
    EXPECT_GE(tb.size, big / 4);
    while (tb.size > 64 && int(tb.nuse) < tb.size / 4) {
        int before = tb.size;
        luaC_fullgc(L);
        ASSERT_LT(tb.size, before);
        ASSERT_GE(tb.size, before / 4);
    }
    // Stops halving once a quarter of the buckets are in use (or at 64).
    int settled = tb.size;
    luaC_fullgc(L);
    EXPECT_EQ(tb.size, settled);
    EXPECT_TRUE(settled == 64 || int(tb.nuse) >= settled / 4);
}

TEST_F(LuaGC, WeakKeysAreClearedStringKeysStay) {
    Table* t = NewTable();
    t->metatable = WeakMeta("k");
    TValue v;
    setnvalue(&v, 1);
    for (int i = 0; i < 10; i++) {
        TValue k;
        sethvalue(L, &k, luaH_new(L, 0, 0));  // reachable only as a weak key
        setobj(L, luaH_set(L, t, &k), &v);
    }
    SetStrKey(t, "kept", &v);
    Table* anchored = NewTable();
    TValue ak;
    sethvalue(L, &ak, anchored);
    setobj(L, luaH_set(L, t, &ak), &v);
    luaC_fullgc(L);
    int count = 0;
    StkId key = L->top;
    LuaTest::PushNil(L);
    LuaTest::PushNil(L);
    while (luaH_next(L, t, key)) count++;
    EXPECT_EQ(count, 2);  // the string key and the anchored table
    EXPECT_FALSE(ttisnil(luaH_getstr(t, luaS_new(L, "kept"))));
    EXPECT_FALSE(ttisnil(luaH_get(t, &ak)));
}

TEST_F(LuaGC, WeakValuesAreCleared) {
    Table* t = NewTable();
    t->metatable = WeakMeta("v");
    for (int i = 1; i <= 8; i++) {
        TValue v;
        sethvalue(L, &v, luaH_new(L, 0, 0));
        setobj(L, luaH_setnum(L, t, i), &v);
    }
    TValue s;
    setsvalue(L, &s, luaS_new(L, "string value"));
    setobj(L, luaH_setnum(L, t, 9), &s);
    luaC_fullgc(L);
    for (int i = 1; i <= 8; i++) EXPECT_TRUE(ttisnil(luaH_getnum(t, i))) << i;
    EXPECT_TRUE(ttisstring(luaH_getnum(t, 9)));
}

TEST_F(LuaGC, FinaliserRunsOnceForUnreachableUserdata) {
    NewFinalisable();
    L->top--;  // drop it
    luaC_fullgc(L);
    EXPECT_EQ(gFinalised, 1);
    luaC_fullgc(L);
    luaC_fullgc(L);
    EXPECT_EQ(gFinalised, 1);
}

TEST_F(LuaGC, ResurrectedUserdataIsNotFinalisedAgain) {
    gResurrect = NewTable();
    NewFinalisable();
    L->top--;
    luaC_fullgc(L);
    EXPECT_EQ(gFinalised, 1);
    const TValue* kept = luaH_getnum(gResurrect, 1);
    ASSERT_TRUE(ttisuserdata(kept));
    Udata* u = uvalue(kept);
    luaC_fullgc(L);
    EXPECT_EQ(uvalue(luaH_getnum(gResurrect, 1)), u);  // survived
    gResurrect = nullptr;
    setnilvalue(luaH_setnum(L, hvalue(L->top - 1), 1));
    luaC_fullgc(L);
    luaC_fullgc(L);
    EXPECT_EQ(gFinalised, 1);
}

TEST_F(LuaGC, CloseFinalisesReachableUserdataOnce) {
    NewFinalisable();
    NewFinalisable();
    lua_close(L);
    L = nullptr;
    EXPECT_EQ(gFinalised, 2);
}

TEST_F(LuaGC, GcOptions) {
    global_State* g = G(L);
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNT, 0), int(g->totalbytes / 1024));
    EXPECT_EQ(lua_gc(L, LUA_GCCOUNTB, 0), int(g->totalbytes % 1024));
    EXPECT_EQ(lua_gc(L, LUA_GCSETPAUSE, 100), 200);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 300), 200);
    EXPECT_EQ(lua_gc(L, LUA_GCSETSTEPMUL, 200), 300);
    EXPECT_EQ(lua_gc(L, 99, 0), -1);
    // Stopped: allocation checks never step.
    lua_gc(L, LUA_GCSTOP, 0);
    EXPECT_EQ(g->GCthreshold, 0xFFFFFFFDu);
    for (int i = 0; i < 2000; i++) {
        luaH_new(L, 10, 10);
        luaC_checkGC(L);
    }
    EXPECT_EQ(g->gcstate, GCSpause);
    lua_gc(L, LUA_GCRESTART, 0);
    EXPECT_EQ(g->GCthreshold, g->totalbytes);
    // Step with data 0 runs at least one step; repeated steps end the cycle.
    lu_mem before = g->totalbytes;
    int steps = 0;
    while (lua_gc(L, LUA_GCSTEP, 0) == 0) steps++;
    EXPECT_GT(steps, 0);
    EXPECT_LT(g->totalbytes, before);
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_EQ(g->gcstate, GCSpause);
}

TEST_F(LuaGC, DeepThreadStackShrinks) {
    lua_State* L1 = luaE_newthread(L);
    setthvalue(L, L->top, L1);
    incr_top(L);
    luaD_checkstack(L1, 2000);
    int grown = L1->stacksize;
    EXPECT_GT(grown, 2000);
    luaC_fullgc(L);
    EXPECT_LT(L1->stacksize, grown);
    while (L1->stacksize > 140) {
        int before = L1->stacksize;
        luaC_fullgc(L);
        ASSERT_LT(L1->stacksize, before);
    }
    EXPECT_GE(L1->stacksize, 70);
    LuaTest::PushNumber(L1, 5);  // still usable
    EXPECT_EQ(nvalue(L1->top - 1), 5);
}

TEST_F(LuaGC, UpvaluesAreSharedAndClosed) {
    StkId slot = L->top;
    LuaTest::PushNumber(L, 41);
    UpVal* a = luaF_findupval(L, slot);
    UpVal* b = luaF_findupval(L, slot);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->v, slot);
    Closure* cl = luaF_newLclosure(L, 1, hvalue(gt(L)));
    cl->l.upvals[0] = a;
    setclvalue(L, L->top, cl);
    incr_top(L);
    setnvalue(slot, 42);
    luaF_close(L, slot);
    EXPECT_EQ(a->v, &a->u.value);
    EXPECT_EQ(nvalue(a->v), 42);
    EXPECT_EQ(L->openupval, nullptr);
    luaC_fullgc(L);
    EXPECT_EQ(nvalue(cl->l.upvals[0]->v), 42);  // kept alive by the closure
}

// Random graph building with a step at every allocation check: the barriers must keep every
// reachable object alive (the sanitizer reports any object freed too early).
TEST_F(LuaGC, StressModeKeepsReachableObjects) {
    G(L)->gcstress = 1;
    Table* root = NewTable();
    std::mt19937 rng(7);
    std::vector<Table*> nodes{root};
    for (int i = 0; i < 3000; i++) {
        Table* parent = nodes[rng() % nodes.size()];
        TValue v;
        if (rng() % 3 == 0) {
            setsvalue(L, &v, luaS_new(L, ("str" + std::to_string(i)).c_str()));
        } else {
            Table* child = luaH_new(L, 0, 0);
            sethvalue(L, &v, child);
            nodes.push_back(child);
        }
        TValue* slot = luaH_setnum(L, parent, int(rng() % 50) + 1);
        if (ttistable(slot)) {
            // Replacing a child makes its subtree garbage: forget those tables.
            std::vector<Table*> gone{hvalue(slot)}, keep;
            for (size_t g = 0; g < gone.size(); g++)
                for (int k = 1; k <= 50; k++) {
                    const TValue* c = luaH_getnum(gone[g], k);
                    if (ttistable(c)) gone.push_back(hvalue(c));
                }
            for (Table* n : nodes)
                if (std::find(gone.begin(), gone.end(), n) == gone.end()) keep.push_back(n);
            nodes.swap(keep);
        }
        setobj(L, slot, &v);
        luaC_barriert(L, parent, &v);
        luaC_checkGC(L);
    }
    luaC_fullgc(L);
    // Everything still listed is reachable and intact.
    for (Table* n : nodes) {
        EXPECT_EQ(n->tt, LUA_TTABLE);
        for (int k = 1; k <= 50; k++) {
            const TValue* c = luaH_getnum(n, k);
            if (ttisstring(c)) {
                EXPECT_EQ(std::string(svalue(c), 3), "str");
            }
        }
    }
}

}  // namespace

namespace {

// The collector's pace as a script sees it: a fingerprint of the counted bytes and the
// collector's phase after every round of a workload of tables with a list (some growing out of
// their block, some cut), closures, strings of many sizes and nested tables.
uint64_t gPaceFingerprint = 0;
constexpr uint64_t kPaceFingerprint = 15401527433825827349u;

int SamplePace(lua_State* L) {
    gPaceFingerprint = gPaceFingerprint * 1000003u + G(L)->totalbytes + 7u * G(L)->gcstate;
    return 0;
}

// The base and string libraries only: the package library's paths name the program's folder,
// whose length would change the count.
int OpenPaceLibs(lua_State* L) {
    for (lua_CFunction open : {luaopen_base, luaopen_string}) {
        lua_pushcfunction(L, open);
        lua_call(L, 0, 0);
    }
    return 0;
}

constexpr const char* kPaceScript = R"(
local keep = {}
for i = 1, 3000 do
  local t = {i, i + 1, "s" .. i}
  if i % 3 == 0 then t[4] = i end
  if i % 11 == 0 then t[2] = nil t[3] = nil t.k = i end
  if i % 5 == 0 then keep[#keep + 1] = t end
  local f = function() return t[1] end
  local s = string.rep("x", i % 40) .. i
  if i % 7 == 0 then keep[#keep + 1] = s .. f() end
  local tree = {{}, {{}, {}}}
  sample()
end
keep = nil
collectgarbage()
sample()
)";

}  // namespace

// How tables and strings are laid out in memory and swept is the machine's business: the counted
// bytes, and with them when the collector runs and what collectgarbage("count") says, stay as they
// were. The fingerprint was taken before tables held their lists in their own block and before
// the string table was swept in blocks of buckets.
TEST(LuaGCPace, CountedBytesAndPhasesStayAsTheyWere) {
    TestSupport::EnsureScriptPool();
    luaE_setgcstressdefault(0);  // the stress shard's steps would change the pace
    lua_State* L = lua_newstate();
    const char* stress = getenv("VYK_LUA_GCSTRESS");
    luaE_setgcstressdefault(stress && stress[0] == '1');
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(0, lua_cpcall(L, OpenPaceLibs, nullptr));
    lua_register(L, "sample", SamplePace);
    gPaceFingerprint = 0;
    ASSERT_EQ(0, luaL_loadbuffer(L, kPaceScript, strlen(kPaceScript), "=t"));
    ASSERT_EQ(0, lua_pcall(L, 0, 0, 0)) << lua_tostring(L, -1);
    EXPECT_EQ(gPaceFingerprint, kPaceFingerprint);
    lua_close(L);
}

// The string table swept a block of buckets at a time, in steps of the collector: strings still
// referenced survive every cycle with their bytes, the others go, and the table's count follows.
TEST_F(LuaGC, StringsSweptInBlocksSurviveWhileReferenced) {
    Table* keep = NewTable();
    for (int i = 0; i < 4000; i++) {
        const std::string s = "string number " + std::to_string(i) + std::string(size_t(i % 50), 'x');
        TString* ts = luaS_newlstr(L, s.data(), s.size());
        if (i % 3 == 0) {
            TValue v;
            setsvalue(L, &v, ts);
            setobj(L, luaH_setnum(L, keep, i / 3 + 1), &v);
            luaC_barriert(L, keep, &v);
        }
    }
    const lu_int32 kept = 1334;
    for (int cycle = 0; cycle < 3; cycle++) {
        int steps = 0;
        while (lua_gc(L, LUA_GCSTEP, 0) == 0) steps++;
        EXPECT_GT(steps, 1) << "the cycle took steps";
    }
    EXPECT_GE(G(L)->strt.nuse, kept);
    EXPECT_LT(G(L)->strt.nuse, kept + 200);  // the dropped strings went; names and keys stay
    for (int i = 0; i < 4000; i += 3) {
        const std::string s = "string number " + std::to_string(i) + std::string(size_t(i % 50), 'x');
        const TValue* v = luaH_getnum(keep, i / 3 + 1);
        ASSERT_TRUE(ttisstring(v)) << i;
        EXPECT_EQ(LuaTest::StringOf(v), s);
        EXPECT_EQ(rawtsvalue(v), luaS_newlstr(L, s.data(), s.size())) << "still interned";
    }
}
