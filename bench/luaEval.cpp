// Cost of one LuaEvalInt: format, compile, run and convert an expression on the main state, the
// way engine code reads configuration values out of script tables. Reference: the same read as a
// prepared call of a script function (no compile), the form callers with hot paths should use.
#include <benchmark/benchmark.h>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaState.h"

namespace {

struct MainState {
    MainState() {
        L = VYK::InitLuaState();
        VYK::RunLuaCode("pathfind = { basedefs = { hor = 25, depth = 3 } } "
                        "function ReadHor() return pathfind.basedefs.hor end",
                        L);
    }
    ~MainState() { VYK::DoneLuaState(); }
    lua_State* L = nullptr;
};

MainState& State() {
    static MainState state;
    return state;
}

void BM_LuaEvalInt(benchmark::State& state) {
    State();
    int64_t sum = 0;
    for (auto _ : state) sum += VYK::LuaEvalInt(0, "return pathfind.%s.hor", "basedefs");
    benchmark::DoNotOptimize(sum);
    if (sum != int64_t(state.iterations()) * 25) state.SkipWithError("wrong value");
}
BENCHMARK(BM_LuaEvalInt);

void BM_PreparedCallReference(benchmark::State& state) {
    lua_State* L = State().L;
    int64_t sum = 0;
    for (auto _ : state) {
        lua_getglobal(L, "ReadHor");
        lua_call(L, 0, 1);
        sum += lua_tointeger(L, -1);
        lua_pop(L, 1);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PreparedCallReference);

}  // namespace
