// Script bindings measured on the real script machine: a state whose allocator calls are counted,
// an operation compiled into a script loop of kBatch runs, and per-operation figures: time,
// allocator calls, script heap bytes (one pass with the collector stopped) and mallocs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "MallocCount.h"
#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lualib.h"

namespace ScriptBench {

constexpr int kBatch = 1000;

inline long g_vmAllocs = 0;

// Every block the machine asks of the script pool (the machine keeps freed small blocks for
// reuse, so a steady loop reaches the pool only when that cache runs dry).
inline void* CountingAlloc(void* ud, void* ptr, size_t osize, size_t nsize) {
    if (nsize > osize) ++g_vmAllocs;
    return LuaAlloc(ud, ptr, osize, nsize);
}

// A state with the standard libraries over the counting allocator.
inline lua_State* NewCountedState() {
    TestSupport::EnsureScriptPool();
    lua_State* L = luaE_newstate(CountingAlloc, nullptr);
    luaL_openlibs(L);
    return L;
}

inline void Require(lua_State* L, int status) {
    if (status == 0) return;
    std::fprintf(stderr, "benchmark set-up failed: %s\n", lua_tostring(L, -1));
    std::exit(1);
}

// Pushes a table for the object as the world's object lookup knows it: "__cobject" holding the
// object, the global table `classGlobal` as its metatable, and its entry in __cobjectToCObject.
inline void PushObjectTable(lua_State* L, void* object, const char* classGlobal) {
    lua_newtable(L);
    lua_pushlightuserdata(L, object);
    lua_setfield(L, -2, "__cobject");
    lua_getglobal(L, classGlobal);
    lua_setmetatable(L, -2);
    lua_getglobal(L, "__cobjectToCObject");
    lua_pushlightuserdata(L, object);
    lua_pushvalue(L, -3);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// Compiles "for i = 1, n do local r = <operation> end" as a function of n onto the stack.
inline void PushLoop(lua_State* L, const char* operation) {
    const std::string code = std::string("local n = ... for i = 1, n do local r = ") + operation + " end";
    Require(L, luaL_loadstring(L, code.c_str()));
}

inline void RunLoop(lua_State* L, int loop, int n) {
    lua_pushvalue(L, loop);
    lua_pushinteger(L, n);
    lua_call(L, 1, 0);
}

// Script heap bytes per operation, from one batch with the collector stopped.
inline double HeapBytesPerOp(lua_State* L, int loop) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    lua_gc(L, LUA_GCSTOP, 0);
    const int before = lua_gc(L, LUA_GCCOUNTB, 0) + 1024 * lua_gc(L, LUA_GCCOUNT, 0);
    RunLoop(L, loop, kBatch);
    const int after = lua_gc(L, LUA_GCCOUNTB, 0) + 1024 * lua_gc(L, LUA_GCCOUNT, 0);
    lua_gc(L, LUA_GCRESTART, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return double(after - before) / kBatch;
}

// Times the operation in batches and reports its figures per operation; the loop is popped.
inline void Measure(benchmark::State& state, lua_State* L, const char* operation) {
    PushLoop(L, operation);
    const int loop = lua_gettop(L);
    const double bytes = HeapBytesPerOp(L, loop);
    RunLoop(L, loop, kBatch);  // warm the machine's caches
    const long vmBefore = g_vmAllocs, mallocBefore = MallocCount();
    for (auto _ : state) RunLoop(L, loop, kBatch);
    const double ops = double(state.iterations()) * kBatch;
    state.counters["op"] =
        benchmark::Counter(kBatch, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["vm_allocs/op"] = double(g_vmAllocs - vmBefore) / ops;
    state.counters["vm_bytes/op"] = bytes;
    state.counters["mallocs/op"] = double(MallocCount() - mallocBefore) / ops;
    lua_settop(L, loop - 1);
}

}  // namespace ScriptBench
