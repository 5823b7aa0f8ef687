// Lockstep messages on the real script machine: messages per second and MB/s of Network.Serialize
// and Network.Unserialize for three typical messages (a tick of numbers and names of about 100
// bytes, a command with points and object handles of about 400, a table of 50 entries of about
// 1000; each run prints its size as "bytes"); Compress and Decompress of the same bytes against bare
// compress2 and uncompress; CalculateHash over 20 values against the same call to a function that
// returns at once followed by a plain C++ loop over the same values, side by side.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "ScriptBench.h"
#include "VYK/Net/netHash.h"
#include "VYK/ScriptAPI/luaNetwork.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

namespace {

// Script code returning one message's values.
constexpr const char* kMessages[] = {
    // A tick: its number, the player, a few counters and the names of the commands it carries.
    "return 'Tick', 123456, 3, 'player_one', 17, -42, 65535, 'MoveUnits', 'Build', 2500000, true, "
    "{ 1, 2, 3, 4, 5, 6, 7, 8 }, 'CheckHash', 987654321",
    // A command: target points, 32 unit objects by their handles, the formation's settings.
    "local units = {} for i = 1, 32 do units[i] = { class = 'Unit', SyncHandle = 1000 + i * 37 } end "
    "local path = {} for i = 1, 20 do path[i] = point(1200 + i * 300, 3400 - i * 250) end "
    "return 'Command', 'MoveUnits', 987, point(1200, 3400), point(56000, -200, 40000), units, path, "
    "{ formation = 'line', speed = 100, queued = false, spacing = 250, facing = point(0, 4096) }, "
    "{ class = 'Unit', NetHandle = 77, Authority = 3 }",
    // A table of 50 entries: resource amounts by name.
    "local t = {} for i = 1, 50 do t['resources_no' .. i] = i * 1037 end return 'Sync', 4711, t",
};
constexpr const char* kMessageNames[] = {"tick", "command", "table50"};

lua_State* NetState() {
    lua_State* L = ScriptBench::NewCountedState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterNetworkFunctions(L);
    // The resolvers the reader calls for object handles.
    ScriptBench::Require(L, luaL_dostring(L, "g_Classes = { Unit = {} } local objects = {} "
                                             "for i = 1, 32 do local h = 1000 + i * 37 "
                                             "objects[h] = { class = 'Unit', SyncHandle = h } end "
                                             "Network.SyncHandles = objects "
                                             "local player = { Handles = { [77] = { class = 'Unit' } } } "
                                             "Network.PlayerResolve = function() return player end"));
    lua_settop(L, 0);
    lua_checkstack(L, 80);  // the messages' values and a copy of them for each call
    return L;
}

// Pushes the message's values; returns how many.
int PushMessage(lua_State* L, int message) {
    const int base = lua_gettop(L);
    ScriptBench::Require(L, luaL_loadstring(L, kMessages[message]));
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - base;
}

void PushFunction(lua_State* L, const char* table, const char* name) {
    if (table) {
        lua_getglobal(L, table);
        lua_getfield(L, -1, name);
        lua_remove(L, -2);
    } else {
        lua_getglobal(L, name);
    }
}

// Calls the function at fn with the values at first..first+count-1 and leaves one result.
void CallWith(lua_State* L, int fn, int first, int count) {
    lua_pushvalue(L, fn);
    for (int i = 0; i < count; ++i) lua_pushvalue(L, first + i);
    lua_call(L, count, 1);
}

std::string Serialized(lua_State* L, int message) {
    PushFunction(L, "Network", "Serialize");
    const int fn = lua_gettop(L);
    const int count = PushMessage(L, message);
    CallWith(L, fn, fn + 1, count);
    size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    std::string out(bytes, size);
    lua_settop(L, fn - 1);
    return out;
}

void Report(benchmark::State& state, size_t bytes) {
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["bytes"] = double(bytes);
}

void BM_Serialize(benchmark::State& state) {
    lua_State* L = NetState();
    const int message = int(state.range(0));
    const size_t bytes = Serialized(L, message).size();
    PushFunction(L, "Network", "Serialize");
    const int fn = lua_gettop(L);
    const int count = PushMessage(L, message);
    for (auto _ : state) {
        CallWith(L, fn, fn + 1, count);
        lua_pop(L, 1);
    }
    Report(state, bytes);
    state.SetLabel(kMessageNames[message]);
    lua_close(L);
}

void BM_Unserialize(benchmark::State& state) {
    lua_State* L = NetState();
    const int message = int(state.range(0));
    const std::string bytes = Serialized(L, message);
    PushFunction(L, "Network", "Unserialize");
    const int fn = lua_gettop(L);
    lua_pushlstring(L, bytes.data(), bytes.size());
    for (auto _ : state) {
        lua_pushvalue(L, fn);
        lua_pushvalue(L, fn + 1);
        lua_call(L, 1, LUA_MULTRET);
        lua_settop(L, fn + 1);
    }
    Report(state, bytes.size());
    state.SetLabel(kMessageNames[message]);
    lua_close(L);
}

// The script globals Compress and Decompress on the serialized message.
void BM_ScriptCompress(benchmark::State& state) {
    lua_State* L = NetState();
    const int message = int(state.range(0));
    const std::string bytes = Serialized(L, message);
    PushFunction(L, nullptr, "Compress");
    const int compress = lua_gettop(L);
    lua_pushlstring(L, bytes.data(), bytes.size());
    for (auto _ : state) {
        CallWith(L, compress, compress + 1, 1);
        lua_pop(L, 1);
    }
    Report(state, bytes.size());
    state.SetLabel(kMessageNames[message]);
    lua_close(L);
}

void BM_ScriptDecompress(benchmark::State& state) {
    lua_State* L = NetState();
    const int message = int(state.range(0));
    const std::string bytes = Serialized(L, message);
    PushFunction(L, nullptr, "Decompress");
    const int decompress = lua_gettop(L);
    PushFunction(L, nullptr, "Compress");
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_call(L, 1, 1);
    for (auto _ : state) {
        CallWith(L, decompress, decompress + 1, 1);
        lua_pop(L, 1);
    }
    Report(state, bytes.size());
    state.SetLabel(kMessageNames[message]);
    lua_close(L);
}

// Bare zlib on the same bytes at the same level, into buffers made once.
void BM_BareCompress2(benchmark::State& state) {
    lua_State* L = NetState();
    const std::string bytes = Serialized(L, int(state.range(0)));
    lua_close(L);
    std::vector<Bytef> out(compressBound(uLong(bytes.size())));
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        compress2(out.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()),
                  Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(size);
    }
    Report(state, bytes.size());
    state.SetLabel(kMessageNames[state.range(0)]);
}

void BM_BareUncompress(benchmark::State& state) {
    lua_State* L = NetState();
    const std::string bytes = Serialized(L, int(state.range(0)));
    lua_close(L);
    std::vector<Bytef> packed(compressBound(uLong(bytes.size())));
    uLongf packedSize = uLongf(packed.size());
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()),
              Z_DEFAULT_COMPRESSION);
    std::vector<Bytef> out(bytes.size());
    for (auto _ : state) {
        uLongf size = uLongf(out.size());
        uncompress(out.data(), &size, packed.data(), packedSize);
        benchmark::DoNotOptimize(size);
    }
    Report(state, bytes.size());
    state.SetLabel(kMessageNames[state.range(0)]);
}

// 20 values: 12 numbers, 6 strings, 2 booleans.
constexpr int32_t kHashNumbers[] = {0, 1, -1, 127, 128, 40000, -40000, 2147483647, 123456, 7, 99, 65536};
constexpr const char* kHashStrings[] = {"Tick", "player_one", "MoveUnits", "resource_17", "line", "Sync"};

uint32_t PlainHash() {
    uint32_t h = 0;
    for (int32_t n : kHashNumbers) h = h * 33u + uint32_t(n);
    for (const char* s : kHashStrings) h = VYK::NetHashBytes(h, s, std::strlen(s));
    h = h * 33u + 1u;
    return h * 33u;
}

// A C function taking the same 20 values and returning one number: the call itself.
int ReturnOne(lua_State* L) {
    lua_pushinteger(L, 1);
    return 1;
}

// Network.CalculateHash over the 20 values against the same call made to a function that returns
// at once, followed by the plain loop: the ratio is the hash's cost over the call and the loop.
// 100 calls a round.
void BM_CalculateHash(benchmark::State& state) {
    lua_State* L = NetState();
    PushFunction(L, "Network", "CalculateHash");
    const int fn = lua_gettop(L);
    lua_pushcfunction(L, ReturnOne);
    const int empty = lua_gettop(L);
    for (int32_t n : kHashNumbers) lua_pushinteger(L, n);
    for (const char* s : kHashStrings) lua_pushstring(L, s);
    lua_pushboolean(L, 1);
    lua_pushboolean(L, 0);
    const int count = lua_gettop(L) - empty;
    bench::SideBySide(state, [&] {
        for (int i = 0; i < 100; ++i) {
            CallWith(L, fn, empty + 1, count);
            lua_pop(L, 1);
        }
    }, [&] {
        for (int i = 0; i < 100; ++i) {
            CallWith(L, empty, empty + 1, count);
            lua_pop(L, 1);
            benchmark::DoNotOptimize(PlainHash());
        }
    });
    state.SetItemsProcessed(int64_t(state.iterations()) * 100);
    lua_close(L);
}

// The loop alone.
void BM_PlainHashLoop(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(PlainHash());
    state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_Serialize)->DenseRange(0, 2);
BENCHMARK(BM_Unserialize)->DenseRange(0, 2);
BENCHMARK(BM_ScriptCompress)->DenseRange(0, 2);
BENCHMARK(BM_BareCompress2)->DenseRange(0, 2);
BENCHMARK(BM_ScriptDecompress)->DenseRange(0, 2);
BENCHMARK(BM_BareUncompress)->DenseRange(0, 2);
BENCHMARK(BM_CalculateHash);
BENCHMARK(BM_PlainHashLoop);

}  // namespace
