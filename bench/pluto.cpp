// Script persistence: writing and reading a 20 MB script heap of mixed tables and closures, in
// bytes of stream per second. The reference is a plain copy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lgc.h"
#include "VYK/External/Lua/lualib.h"
#include "VYK/External/Lua/pluto.h"

namespace {

// Game-like records: positions, names, lists, shared references and closures over upvalues,
// some of them shared between records.
const char* const kHeapScript = R"(
    local records = {}
    local kinds = {}
    for k = 1, 16 do kinds[k] = {name = 'kind' .. k, speed = k * 10, flags = {k, k + 1}} end
    local i = 0
    while collectgarbage('count') < 20 * 1024 do
        i = i + 1
        local hp = 100 + i % 7
        local rec = {
            id = i, name = 'object' .. i, kind = kinds[i % 16 + 1],
            pos = {x = i * 3, y = i * 5, z = 0}, path = {i, i + 1, i + 2, i + 3},
            hit = function(d) hp = hp - d return hp end,
            heal = function() hp = hp + 1 return hp end,
        }
        if i > 1 then rec.prev = records[i - 1] end
        records[i] = rec
    end
    return records
)";

// Run through lua_cpcall, so a Lua error raised in here comes back to HeapState as a nonzero
// status instead of reaching the panic handler.
int Open(lua_State* L)
{
    // The heap script needs the base library for collectgarbage, which tells it when to stop
    // growing.
    luaopen_base(L);
    // The size hint is for the hash part, which Lua rounds up to a power of two: 0x3ffff (262143)
    // gives 262144 slots.
    lua_createtable(L, 0, 0x3ffff);  // the engine's preallocated reference table
    lua_setfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
    return 0;
}

int Append(lua_State*, const void* p, size_t n, void* ud)
{
    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
    // Zero tells the writer's caller to carry on.
    return 0;
}

// Builds the heap and leaves it in the global "heap", which keeps it reachable once the stack is
// cleared. Any failure aborts, so no partial heap is measured. The caller must close the state.
lua_State* HeapState()
{
    TestSupport::EnsureScriptPool(0x10000000);
    lua_State* L = lua_newstate();
    if (L == nullptr || lua_cpcall(L, Open, nullptr) != 0) std::abort();
    if (luaL_loadstring(L, kHeapScript) != 0 || lua_pcall(L, 0, 1, 0) != 0) std::abort();
    lua_setglobal(L, "heap");
    return L;
}

std::string Persist(lua_State* L)
{
    std::string stream;
    // Room for 32 MiB up front, so that a stream within that size never makes the string
    // reallocate while being timed.
    stream.reserve(32 << 20);
    lua_settop(L, 0);
    // Pluto expects the permanents table at index 1 and the root object at index 2, hence the
    // cleared stack; the empty table substitutes nothing.
    lua_newtable(L);
    lua_getglobal(L, "heap");
    pluto_persist(L, Append, &stream);
    lua_settop(L, 0);
    return stream;
}

void BM_PlutoPersist(benchmark::State& state)
{
    lua_State* L = HeapState();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string stream = Persist(L);
        bytes = stream.size();
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["stream_MB"] = double(bytes) / (1 << 20);
    lua_close(L);
}
BENCHMARK(BM_PlutoPersist)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlutoUnpersist(benchmark::State& state)
{
    lua_State* L = HeapState();
    std::string stream = Persist(L);
    lua_pushnil(L);
    lua_setglobal(L, "heap");
    // With the global cleared, the full collection frees the source heap, so reading does not
    // start beside a second copy. The stream survives because it lies outside Lua.
    lua_gc(L, LUA_GCCOLLECT, 0);
    for (auto _ : state) {
        lua_settop(L, 0);
        lua_newtable(L);
        // Made anew each time, so every read starts at the stream's first byte.
        TestSupport::ChunkInput in{stream.data(), stream.size()};
        pluto_unpersist(L, TestSupport::ReadChunkInput, &in);
        benchmark::DoNotOptimize(lua_topointer(L, 2));
        state.PauseTiming();
        // Dropping the result and collecting it untimed keeps rebuilt heaps from piling up across
        // iterations.
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT, 0);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    lua_close(L);
}
BENCHMARK(BM_PlutoUnpersist)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: copying the same number of bytes in one piece.
void BM_PlainCopy(benchmark::State& state)
{
    std::string source(20 << 20, 'x');
    // Sized and filled before the loop, so only the copy is timed, not allocation.
    std::string target(source.size(), '\0');
    for (auto _ : state) {
        memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace
