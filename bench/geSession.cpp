// Cost of one GameSession::Advance with one-line clock functions, in time and in script bytes
// allocated per call. Reference: the two bare protected calls Advance makes, with setters made
// once, so the difference is the session's own work.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geSession.h"

namespace {

// Bytes the script state holds; with the collector stopped, its growth is what the calls allocated.
int64_t ScriptBytes(lua_State* L) { return int64_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + lua_gc(L, LUA_GCCOUNTB, 0); }

struct MainState {
    MainState() {
        L = VYK::InitLuaState();
        VYK::RunLuaCode("function AdvanceRealTime(t, set) set(t) end "
                        "function AdvanceGameTime(t, set) set(t) end "
                        "function BareSet(t) end",
                        L);
    }
    ~MainState() { VYK::DoneLuaState(); }
    lua_State* L = nullptr;
};

MainState& State() {
    static MainState state;
    return state;
}

// Stops the collector for the timed loop and reports the script bytes allocated per call.
struct AllocationMeter {
    explicit AllocationMeter(benchmark::State& s) : state(s), L(State().L) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_gc(L, LUA_GCSTOP, 0);
        before = ScriptBytes(L);
    }
    ~AllocationMeter() {
        state.counters["script bytes/call"] = benchmark::Counter(double(ScriptBytes(L) - before) / double(state.iterations()));
        lua_gc(L, LUA_GCRESTART, 0);
    }
    benchmark::State& state;
    lua_State* L;
    int64_t before = 0;
};

void BM_SessionAdvance(benchmark::State& state) {
    State();
    VYK::GameSession session;
    uint32_t tick = session.Time().lastTick;
    {
        AllocationMeter meter(state);
        for (auto _ : state) {
            tick += 16;
            session.Advance(tick + 5);
        }
    }
    if (session.Time().lastTick != tick + 5) state.SkipWithError("the clocks did not move");
}
BENCHMARK(BM_SessionAdvance);

void BM_TwoBareProtectedCalls(benchmark::State& state) {
    lua_State* L = State().L;
    lua_getglobal(L, "BareSet");
    const int setter = lua_gettop(L);
    int32_t t = 0;
    {
        AllocationMeter meter(state);
        for (auto _ : state) {
            for (const char* name : {"AdvanceRealTime", "AdvanceGameTime"}) {
                lua_getglobal(L, name);
                lua_pushnumber(L, t += 16);
                lua_pushvalue(L, setter);
                if (lua_pcall(L, 2, 0, 0) != 0) lua_pop(L, 1);
            }
        }
    }
    lua_settop(L, setter - 1);
}
BENCHMARK(BM_TwoBareProtectedCalls);

}  // namespace
