// Tables: placement of keys in the array and hash parts, rehash, borders, traversal, errors.
#include <gtest/gtest.h>

#include <set>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/ltable.h"

namespace {

struct LuaTable : ::testing::Test {
    lua_State* L = LuaTest::NewState();
    ~LuaTable() override { lua_close(L); }

    // A new table anchored on the stack.
    Table* NewTable(int narray = 0, int nhash = 0) {
        Table* t = luaH_new(L, narray, nhash);
        LuaTest::PushTable(L, t);
        return t;
    }
    void SetNum(Table* t, int key, lua_Number v) {
        TValue k;
        setnvalue(&k, key);
        setnvalue(luaH_set(L, t, &k), v);
    }
    void SetStr(Table* t, const char* key, lua_Number v) {
        TValue k;
        setsvalue(L, &k, luaS_new(L, key));
        setnvalue(luaH_set(L, t, &k), v);
    }
    void ClearNum(Table* t, int key) {
        TValue k;
        setnvalue(&k, key);
        setnilvalue(luaH_set(L, t, &k));
    }
};

TEST_F(LuaTable, DenseKeysLiveInTheArrayPart) {
    Table* t = NewTable();
    SetNum(t, 1, 10);
    SetNum(t, 2, 20);
    SetNum(t, 3, 30);
    EXPECT_GE(t->sizearray, 3);
    EXPECT_EQ(nvalue(&t->array[2]), 30);
    EXPECT_EQ(luaH_getn(t), 3);
}

TEST_F(LuaTable, KeysOneTwoFourGiveAnArrayOfFour) {
    Table* t = NewTable();
    SetNum(t, 1, 1);
    EXPECT_EQ(t->sizearray, 1);
    SetNum(t, 2, 2);
    EXPECT_EQ(t->sizearray, 2);
    SetNum(t, 4, 4);
    EXPECT_EQ(t->sizearray, 4);
    EXPECT_TRUE(isdummy(t));
    EXPECT_EQ(luaH_getn(t), 4);
}

// A list filled in index order grows without counting its keys when its array part is known to
// be dense; the sizes must be those the counting rehash chooses. luaH_setint keeps the known
// border (the shortcut), luaH_set forgets it (the count): both tables must keep the same shape.
TEST_F(LuaTable, AppendingInIndexOrderSizesTheTableAsTheCountingRehash) {
    for (int start : {0, 1, 3, 5, 8}) {
        Table* appended = NewTable(start);
        Table* counted = NewTable(start);
        for (int key = 1; key <= 300; key++) {
            TValue v;
            setnvalue(&v, key * 3);
            luaH_setint(L, appended, key, &v);
            SetNum(counted, key, key * 3);
            ASSERT_EQ(appended->sizearray, counted->sizearray) << "start " << start << " key " << key;
            ASSERT_EQ(isdummy(appended), isdummy(counted)) << "start " << start << " key " << key;
            ASSERT_EQ(appended->lsizenode, counted->lsizenode) << "start " << start << " key " << key;
        }
        EXPECT_EQ(appended->sizearray, 512);
        EXPECT_EQ(luaH_getn(appended), 300);
        EXPECT_EQ(nvalue(luaH_getnum(appended, 300)), 900);
    }
}

TEST_F(LuaTable, KeysOutsideTheArrayRangeGoToTheHashPart) {
    Table* t = NewTable();
    for (int k : {0, -1, -100, 67108865, INT_MIN, INT_MAX}) SetNum(t, k, k == 0 ? 1 : k);
    EXPECT_EQ(t->sizearray, 0);
    for (int k : {0, -1, -100, 67108865, INT_MIN, INT_MAX}) {
        const TValue* v = luaH_getnum(t, k);
        ASSERT_TRUE(ttisnumber(v)) << k;
        EXPECT_EQ(nvalue(v), k == 0 ? 1 : k);
    }
    // Number and string keys are different: t[1] and t["1"].
    SetNum(t, 1, 111);
    SetStr(t, "1", 222);
    EXPECT_EQ(nvalue(luaH_getnum(t, 1)), 111);
    EXPECT_EQ(nvalue(luaH_getstr(t, luaS_new(L, "1"))), 222);
}

// Number, pointer and object keys are placed by their remainder modulo (2^lsize - 1) | 1; the
// reciprocal multiplication must give the division's remainder for every size and every 64-bit
// dividend, or keys would land elsewhere and traversal order (part of saved results) would change.
TEST(LuaTableHash, OddModulusMatchesDivisionForEverySize) {
    uint64_t x = 0x9E3779B97F4A7C15ull;  // a fixed pseudo-random sweep besides the edges
    for (int lsize = 0; lsize <= MAXBITS; ++lsize) {
        const uint64_t m = ((uint64_t(1) << lsize) - 1) | 1;
        const uint64_t edges[] = {0,         1,          m - 1,      m,          m + 1,          2 * m - 1,
                                  2 * m,     0xFFFFFFFFu, 0x100000000ull, 0x7FFFFFFFFFFFull, 0x7FFFFFFFFFF8ull,
                                  ~0ull - 1, ~0ull,      ~0ull / m * m, ~0ull / m * m - 1};
        for (uint64_t n : edges) ASSERT_EQ(luaH_mododd(n, lsize), n % m) << "lsize " << lsize << " n " << n;
        for (int i = 0; i < 2000; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            const uint64_t n = i % 2 ? x : (x & 0x7FFFFFFFFFF0ull);  // any word, and pointer-like ones
            ASSERT_EQ(luaH_mododd(n, lsize), n % m) << "lsize " << lsize << " n " << n;
        }
        // A number key's dividend has 32 bits: its own reciprocal, exact for those.
        const uint32_t small[] = {0, 1, uint32_t(m - 1), uint32_t(m), uint32_t(m + 1), uint32_t(2 * m - 1),
                                  0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
        for (uint32_t n : small) ASSERT_EQ(luaH_mododd32(n, lsize), n % m) << "lsize " << lsize << " n " << n;
        for (int i = 0; i < 2000; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            ASSERT_EQ(luaH_mododd32(uint32_t(x), lsize), uint32_t(x) % m) << "lsize " << lsize << " n " << uint32_t(x);
        }
    }
}

TEST_F(LuaTable, CreationSizes) {
    Table* t = NewTable(0, 3);
    EXPECT_EQ(sizenode(t), 4);
    Table* e = NewTable(0, 0);
    EXPECT_TRUE(isdummy(e));
    SetStr(e, "a", 1);
    EXPECT_FALSE(isdummy(e));
    EXPECT_EQ(sizenode(e), 1);
    Table* a = NewTable(5, 0);
    EXPECT_EQ(a->sizearray, 5);
    EXPECT_EQ(luaH_getn(a), 0);
}

TEST_F(LuaTable, NilKeyIsRefused) {
    Table* t = NewTable();
    EXPECT_EQ(luaH_get(t, luaO_nilobject), luaO_nilobject);
    struct Ctx { Table* t; } ctx{t};
    int status = LuaTest::Protected(L, [](lua_State* L, void* ud) {
        luaH_set(L, static_cast<Ctx*>(ud)->t, luaO_nilobject);
    }, &ctx);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "table index is nil");
}

TEST_F(LuaTable, ManyKeysOfEveryKind) {
    Table* t = NewTable();
    Table* other = NewTable();
    for (int i = 1; i <= 5000; i++) {
        SetNum(t, i * 3, i);
        SetStr(t, ("s" + std::to_string(i)).c_str(), -i);
    }
    TValue k;
    setbvalue(&k, 1);
    setnvalue(luaH_set(L, t, &k), 7);
    sethvalue(L, &k, other);
    setnvalue(luaH_set(L, t, &k), 8);
    for (int i = 1; i <= 5000; i++) {
        EXPECT_EQ(nvalue(luaH_getnum(t, i * 3)), i);
        EXPECT_EQ(nvalue(luaH_getstr(t, luaS_new(L, ("s" + std::to_string(i)).c_str()))), -i);
        EXPECT_TRUE(ttisnil(luaH_getnum(t, i * 3 + 1)));
    }
    EXPECT_EQ(nvalue(luaH_get(t, &k)), 8);
    setbvalue(&k, 1);
    EXPECT_EQ(nvalue(luaH_get(t, &k)), 7);
    setbvalue(&k, 0);
    EXPECT_TRUE(ttisnil(luaH_get(t, &k)));
}

TEST_F(LuaTable, Borders) {
    Table* t = NewTable();
    EXPECT_EQ(luaH_getn(t), 0);
    for (int i = 1; i <= 10; i++) SetNum(t, i, i);
    EXPECT_EQ(luaH_getn(t), 10);
    ClearNum(t, 10);
    EXPECT_EQ(luaH_getn(t), 9);
    // A border beyond the array part, found in the hash part.
    Table* h = NewTable();
    SetNum(h, 100, 1);  // hash only
    for (int i = 1; i <= 3; i++) SetNum(h, i, i);
    int n = luaH_getn(h);
    EXPECT_TRUE(n == 3 || n == 100);
    EXPECT_FALSE(ttisnil(luaH_getnum(h, n)));
    EXPECT_TRUE(ttisnil(luaH_getnum(h, n + 1)));
    // An array part whose last slot is nil: binary search inside it.
    Table* a = NewTable(8, 0);
    for (int i = 1; i <= 5; i++) SetNum(a, i, i);
    EXPECT_EQ(luaH_getn(a), 5);
}

// A sequence that runs on from a full array part into the hash part: the border search in the hash
// part must land exactly on the last key, for every length of the run.
TEST_F(LuaTable, BorderContinuesFromAFullArrayIntoTheHashPart) {
    for (int last = 5; last <= 21; last++) {
        Table* t = NewTable(4, 32);
        for (int i = 1; i <= last; i++) SetNum(t, i, i);
        ASSERT_EQ(t->sizearray, 4) << "the run must stay in the hash part";
        EXPECT_EQ(luaH_getn(t), last) << "keys 1.." << last;
        L->top--;  // the table was anchored on the stack
    }
}

TEST(LuaTableLength, ConstructorsWithKeysBeyondTheList) {
    LuaTest::LibState st;
    const LuaTest::RunCase cases[] = {
        {"return #{1,2,3,4,[5]=5,[6]=6}", "6"},
        {"return #{1,2,3,4,[5]=5}", "5"},
        {"return #{1,2,3,4,[5]=5,[6]=6,[7]=7}", "7"},
        {"return #{1,2,3,4,[5]=5,[6]=6,[7]=7,[8]=8}", "8"},
        {"return #{1,2,3,4,[5]=5,[6]=6,[7]=7,[8]=8,[9]=9}", "9"},
        {"return #{1,2,[3]=3}", "3"},
        {"return #{1,2,3,4,[6]=6}", "4"},
        {"return #{[1]=1,[2]=2,[3]=3}", "3"},
    };
    LuaTest::ExpectRuns(st, cases);
}

// Constructors with a list keep it in the table's own block; the cases grow, cut and refill it and
// build and drop trees of such tables over full collections, as scripts do.
TEST(LuaTableInline, ConstructorListsGrowShrinkAndSurviveCollections) {
    LuaTest::LibState st;
    const LuaTest::RunCase cases[] = {
        {"local t = {1, 2, 3} t[4] = 4 t[5] = 5 return #t, t[1] + t[5]", "5,6"},
        {"local t = {1, 2, 3} t[3] = nil t[2] = nil return #t, t[1]", "1,1"},
        {"local t = {'a', 'b'} table.insert(t, 1, 'z') collectgarbage() return table.concat(t)", "zab"},
        {"local t = {1, 2, 3, 4} for i = 1, 4 do t[i] = nil end t.x = 1 collectgarbage() "
         "t[1] = 9 return #t, t[1], t.x",
         "1,9,1"},
        {"local function make(d) if d == 0 then return {} end return {make(d - 1), make(d - 1)} end "
         "local function count(t) if t[1] then return 1 + count(t[1]) + count(t[2]) end return 1 end "
         "local keep = make(6) local n = 0 "
         "for i = 1, 40 do n = n + count(make(5)) if i % 8 == 0 then collectgarbage() end end "
         "return n, count(keep)",
         "2520,127"},
    };
    LuaTest::ExpectRuns(st, cases);
}

TEST_F(LuaTable, TraversalVisitsEveryKeyAndAllowsClearing) {
    Table* t = NewTable();
    std::set<int> expected;
    for (int i = 1; i <= 50; i++) {
        SetNum(t, i, i);
        SetNum(t, i * 1000, i);
        expected.insert(i);
        expected.insert(i * 1000);
    }
    std::set<int> seen;
    StkId key = L->top;
    LuaTest::PushNil(L);
    LuaTest::PushNil(L);
    while (luaH_next(L, t, key)) {
        ASSERT_TRUE(ttisnumber(key));
        int k = nvalue(key);
        EXPECT_TRUE(seen.insert(k).second) << "visited twice: " << k;
        ClearNum(t, k);  // assigning nil during traversal is allowed
    }
    EXPECT_EQ(seen, expected);
    setnilvalue(key);
    EXPECT_EQ(luaH_next(L, t, key), 0);
}

TEST_F(LuaTable, NextWithAForeignKeyFails) {
    Table* t = NewTable();
    SetStr(t, "present", 1);
    struct Ctx { Table* t; } ctx{t};
    int status = LuaTest::Protected(L, [](lua_State* L, void* ud) {
        LuaTest::PushString(L, "absent");
        LuaTest::PushNil(L);
        luaH_next(L, static_cast<Ctx*>(ud)->t, L->top - 2);
    }, &ctx);
    EXPECT_EQ(status, LUA_ERRRUN);
    EXPECT_EQ(LuaTest::StringOf(L->top - 1), "invalid key to 'next'");
}

TEST_F(LuaTable, AbsenceCacheIsClearedByStores) {
    Table* mt = NewTable();
    EXPECT_EQ(fasttm(L, mt, TM_INDEX), nullptr);
    EXPECT_TRUE(mt->flags & (1u << TM_INDEX));
    SetStr(mt, "__index", 5);
    EXPECT_EQ(mt->flags, 0);
    const TValue* tm = fasttm(L, mt, TM_INDEX);
    ASSERT_NE(tm, nullptr);
    EXPECT_EQ(nvalue(tm), 5);
}

TEST_F(LuaTable, ShrinkingArrayMovesValuesToTheHashPart) {
    Table* t = NewTable(16, 0);
    for (int i = 1; i <= 16; i++) SetNum(t, i, i * 2);
    luaH_resizearray(L, t, 4);
    EXPECT_EQ(t->sizearray, 4);
    for (int i = 1; i <= 16; i++) EXPECT_EQ(nvalue(luaH_getnum(t, i)), i * 2);
}

}  // namespace
