// Script lines per second under the backtrace hook and under the debugger hook (no breakpoints,
// and 100 breakpoints on lines that never run) against the same loop unhooked, with the heap
// allocations per hooked line: the ring records without allocating once a chunk has been seen.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "MallocCount.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaBacktrace.h"
#include "VYK/Script/luaDebugger.h"
#include "VYK/Script/luaState.h"

namespace {

// Each pass of the loop runs two lines (the body and the loop test).
constexpr int kPasses = 10000;
constexpr int kLinesPerRun = 2 * kPasses;

struct MainState {
    MainState() {
        L = VYK::InitLuaState();
        VYK::RegisterBacktraceFunctions(L);
        VYK::RegisterDebuggerFunctions(L);
        const char* loop = "local x = 0\n"
                           "for i = 1, ... do\n"
                           "  x = x + i\n"
                           "end\n"
                           "return x\n";
        luaL_loadbuffer(L, loop, strlen(loop), "@bench/loop.lua");
        lua_setglobal(L, "Loop");
        VYK::RunLuaCode("g_LuaDebugger = { Break = function() end, DebuggerTick = function() end }", L);
    }
    ~MainState() { VYK::DoneLuaState(); }
    lua_State* L = nullptr;
};

MainState& State() {
    static MainState state;
    return state;
}

enum class Hook { None, Backtrace, Debugger, DebuggerBreakpoints };

void RunLoop(benchmark::State& state, Hook hook) {
    lua_State* L = State().L;
    lua_State* T = lua_newthread(L);
    lua_setglobal(L, "BenchThread");  // keeps the thread
    VYK::ResetDebuggerState();
    if (hook == Hook::Backtrace) {
        lua_getglobal(T, "SetBacktraceHook");
        lua_call(T, 0, 0);
    } else if (hook != Hook::None) {
        lua_getglobal(T, "DebuggerSetHook");
        lua_call(T, 0, 0);
    }
    if (hook == Hook::DebuggerBreakpoints) {
        for (int line = 100; line < 200; ++line)
            VYK::RunLuaCode(("DebuggerAddBreakpoint('bench/loop.lua', " + std::to_string(line) + ")").c_str(), L);
    }
    // One run outside the timing: the chunk's source is seen once.
    lua_getglobal(T, "Loop");
    lua_pushinteger(T, kPasses);
    lua_call(T, 1, 0);
    const long before = MallocCount();
    for (auto _ : state) {
        lua_getglobal(T, "Loop");
        lua_pushinteger(T, kPasses);
        lua_call(T, 1, 1);
        benchmark::DoNotOptimize(lua_tointeger(T, -1));
        lua_pop(T, 1);
    }
    const double lines = double(state.iterations()) * kLinesPerRun;
    state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsRate);
    state.counters["allocs/line"] = double(MallocCount() - before) / lines;
    lua_pushnil(L);
    lua_setglobal(L, "BenchThread");
    VYK::ResetDebuggerState();
}

void BM_Unhooked(benchmark::State& state) { RunLoop(state, Hook::None); }
void BM_BacktraceHook(benchmark::State& state) { RunLoop(state, Hook::Backtrace); }
void BM_DebuggerHook(benchmark::State& state) { RunLoop(state, Hook::Debugger); }
void BM_DebuggerHook100Breakpoints(benchmark::State& state) { RunLoop(state, Hook::DebuggerBreakpoints); }
BENCHMARK(BM_Unhooked);
BENCHMARK(BM_BacktraceHook);
BENCHMARK(BM_DebuggerHook);
BENCHMARK(BM_DebuggerHook100Breakpoints);

}  // namespace
