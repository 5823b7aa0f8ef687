// Script tables: insertion and lookup of 10^6 integer keys and 10^6 string keys.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lstring.h"
#include "VYK/External/Lua/ltable.h"

namespace {

constexpr int kKeys = 1000000;

lua_State* NewState() {
    TestSupport::EnsureScriptPool();
    lua_State* L = lua_newstate();
    lua_gc(L, LUA_GCSTOP, 0);  // measure the table, not the collector
    return L;
}

// Stores the new table in the stack slot at top, where a full collection finds it as reachable.
// Each call takes one slot, which the caller gives back with L->top--.
Table* AnchoredTable(lua_State* L) {
    Table* t = luaH_new(L, 0, 0);
    sethvalue(L, L->top, t);
    L->top++;
    return t;
}

void BM_TableIntegerKeys(benchmark::State& state) {
    lua_State* L = NewState();
    for (auto _ : state) {
        Table* t = AnchoredTable(L);
        // Keys spread over the hash part as well as the array part.
        for (int i = 0; i < kKeys; i++) setnvalue(luaH_setnum(L, t, (i * 7) % (2 * kKeys) - kKeys / 2), i);
        int64_t sum = 0;
        // The lookup repeats the insertion's key formula, so each read finds its entry. 7 shares
        // no factor with 2 000 000, so the 10^6 keys are distinct: i = 0 gives -500 000, i = 71
        // 429 gives 3.
        for (int i = 0; i < kKeys; i++) sum += nvalue(luaH_getnum(t, (i * 7) % (2 * kKeys) - kKeys / 2));
        benchmark::DoNotOptimize(sum);
        // Popping the slot drops the only reference, so the full collection can free this round's
        // table. Both steps count in the measured time.
        L->top--;
        luaC_fullgc(L);
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_TableIntegerKeys)->Unit(benchmark::kMillisecond);

void BM_TableStringKeys(benchmark::State& state) {
    lua_State* L = NewState();
    Table* keys = AnchoredTable(L);  // keeps the interned keys alive between iterations
    std::vector<TString*> ks;
    for (int i = 0; i < kKeys; i++) {
        std::string s = "key" + std::to_string(i);
        TString* k = luaS_newlstr(L, s.data(), s.size());
        setsvalue(L, luaH_setnum(L, keys, i + 1), k);
        ks.push_back(k);
    }
    for (auto _ : state) {
        Table* t = AnchoredTable(L);
        // ks holds the interned strings themselves, so the timed part neither builds nor interns a
        // string.
        for (int i = 0; i < kKeys; i++) setnvalue(luaH_setstr(L, t, ks[i]), i);
        int64_t sum = 0;
        for (int i = 0; i < kKeys; i++) sum += nvalue(luaH_getstr(t, ks[i]));
        benchmark::DoNotOptimize(sum);
        L->top--;
        luaC_fullgc(L);
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * kKeys * 2);
}
BENCHMARK(BM_TableStringKeys)->Unit(benchmark::kMillisecond);

}  // namespace
