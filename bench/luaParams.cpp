// Argument parsing of script bindings: time and heap allocations per parse for <Point, int>,
// <int, int> and a list of 100 points, beside a plain hand-written check of <int, int>.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "MallocCount.h"
#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"

namespace {

lua_State* NewState() {
    TestSupport::EnsureScriptPool();
    lua_State* L = lua_newstate();
    VYK::RegisterPointType(L);
    lua_settop(L, 0);
    return L;
}

// Runs parse once per iteration and reports the heap allocations per parse.
template <class Parse>
void Measure(benchmark::State& state, Parse parse) {
    const long before = MallocCount();
    for (auto _ : state) benchmark::DoNotOptimize(parse());
    state.counters["allocs/parse"] =
        benchmark::Counter(static_cast<double>(MallocCount() - before) / static_cast<double>(state.iterations()));
}

void BM_ParsePointInt(benchmark::State& state) {
    lua_State* L = NewState();
    VYK::PushPointCoords(L, 100, 200, 300);
    lua_pushinteger(L, 5);
    QAR::Point* p = nullptr;
    int32_t n = 0;
    Measure(state, [&] { return VYK::LuaParams<QAR::Point, int>::Parse(L, p, n).message; });
    if (!p || n != 5) state.SkipWithError("parse failed");
    lua_close(L);
}
BENCHMARK(BM_ParsePointInt);

void BM_ParseIntInt(benchmark::State& state) {
    lua_State* L = NewState();
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    int32_t a = 0, b = 0;
    Measure(state, [&] { return VYK::LuaParams<int, int>::Parse(L, a, b).message; });
    lua_close(L);
}
BENCHMARK(BM_ParseIntInt);

// The reference: the same checks written out by hand in a binding.
void BM_PlainIntInt(benchmark::State& state) {
    lua_State* L = NewState();
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    int32_t a = 0, b = 0;
    Measure(state, [&] {
        if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TNUMBER || lua_type(L, 2) != LUA_TNUMBER) return false;
        a = lua_tonumber(L, 1);
        b = lua_tonumber(L, 2);
        return true;
    });
    lua_close(L);
}
BENCHMARK(BM_PlainIntInt);

// As a binding does it: the list is a local of the call, so its storage is new each time.
void BM_ParsePointList100(benchmark::State& state) {
    lua_State* L = NewState();
    lua_createtable(L, 100, 0);
    for (int i = 1; i <= 100; ++i) {
        VYK::PushPointCoords(L, i, -i, QAR::NoZ);
        lua_rawseti(L, 1, i);
    }
    size_t count = 0;
    Measure(state, [&] {
        std::vector<QAR::Point> points;
        const char* message = VYK::LuaParams<VYK::PointList>::Parse(L, points).message;
        count = points.size();
        return message;
    });
    if (count != 100) state.SkipWithError("parse failed");
    state.SetItemsProcessed(state.iterations() * 100);
    lua_close(L);
}
BENCHMARK(BM_ParsePointList100);

}  // namespace
