// Object queries from scripts over maps of 10k and 50k objects on 102400 units: CountObjects and
// GetObjects over the whole map, a 2000-unit circle and one class, with and without a filter,
// against the C++ query of the object map into a reused vector (bench/mapMap.cpp's Collect), and
// CountObjects side by side with that query in one benchmark (its ratio). Each
// reports the objects found and the mallocs and script allocations per query: a count that is not
// nested allocates nothing, GetObjects only its list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "BenchRatio.h"
#include "BenchWorld.h"
#include "ScriptBench.h"
#include "VYK/Map/mapArea.h"
#include "VYK/World/mapMap.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaQuery.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int32_t kMapSize = 102400;
constexpr int kMaxObjects = 50000;

uint32_t Next(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// One map per size: every tenth object a "BenchTower", the rest "BenchTree"; objects in a pool
// for the largest map, the smaller map made first.
class World {
public:
    World() : m_pools(2 * kMaxObjects + 16, 64) {
        realm.terrain = [](const Point&) { return 0; };
        realm.terrainBox = QAR::Box{{0, 0, NoZ}, {kMapSize, kMapSize, NoZ}};
        VYK::SetObjectRealm(&realm);
        VYK::SetObjectClock(&m_clock);
        VYK::SetStaticClassManager(new BenchWorld::ClassTree{{"BenchTree", {}}, {"BenchTower", {}}});
        BenchWorld::MakeClass("BenchTree").enumflags = 1u;
        BenchWorld::MakeClass("BenchTower").enumflags = VYK::efBuilding | 1u;
        VYK::InstallScriptObjectLookup();
        Fill(small, 10000);
        Fill(large, kMaxObjects);
    }
    void Fill(VYK::CMap& map, int count) {
        map.Init(Point{kMapSize, kMapSize, NoZ}, 12);
        realm.map = &map;
        uint32_t seed = 11;
        for (int i = 0; i < count; ++i) {
            const Point p{int32_t(Next(seed) % kMapSize), int32_t(Next(seed) % kMapSize), NoZ};
            VYK::CreateGameObject(QAR::StrID(i % 10 == 0 ? "BenchTower" : "BenchTree"), p);
        }
    }
    VYK::CMap& Use(int count) {
        VYK::CMap& map = count == 10000 ? small : large;
        realm.map = &map;
        return map;
    }

    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm realm;
    BenchWorld::FakeClock m_clock;
    VYK::CMap small, large;
};

// The script state of the queries: objects' tables come from their classes' new.
lua_State* QueryState() {
    lua_State* L = ScriptBench::NewCountedState();
    VYK::RegisterPointFunctions(L);
    VYK::RegisterCObjectFunctions(L);
    VYK::RegisterQueryFunctions(L);
    ScriptBench::Require(L, luaL_dostring(L, R"(
        __cobjectToCObject = {}
        local function class()
          local c = {}
          function c:new(o) local t = { __cobject = o } __cobjectToCObject[o] = t return t end
          return c
        end
        g_Classes = { BenchTree = class(), BenchTower = class() }
        objlist = {}
        function objlist:new() return {} end
        centre = point(51200, 51200)
        function keep(o) return true end
    )"));
    return L;
}

const char* const kQueries[] = {
    "{}",
    "{ area = centre, arearadius = 2000 }",
    "{ class = 'BenchTower' }",
    "{ filter = keep }",
    "{ area = centre, arearadius = 2000, filter = keep }",
};
const char* const kQueryNames[] = {"whole map", "circle 2000", "one class", "whole map, filter",
                                   "circle 2000, filter"};

// Args: objects (10000 or 50000), query index, GetObjects (1) or CountObjects (0).
void BM_ScriptQuery(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    world.Use(int(state.range(0)));
    lua_State* L = QueryState();
    const std::string code = std::string("local q = ") + kQueries[state.range(1)] + " return function() return " +
                             (state.range(2) ? "#GetObjects(q)" : "CountObjects(q)") + " end";
    ScriptBench::Require(L, luaL_dostring(L, code.c_str()));
    const int query = lua_gettop(L);
    auto run = [&] {
        lua_pushvalue(L, query);
        lua_call(L, 0, 1);
        const lua_Integer found = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return found;
    };
    const lua_Integer found = run();  // the objects' tables are made once, here
    lua_gc(L, LUA_GCCOLLECT, 0);
    const long vmBefore = ScriptBench::g_vmAllocs, mallocBefore = MallocCount();
    for (auto _ : state) benchmark::DoNotOptimize(run());
    const double queries = double(state.iterations());
    state.counters["found"] = double(found);
    state.counters["mallocs/query"] = double(MallocCount() - mallocBefore) / queries;
    state.counters["vm_allocs/query"] = double(ScriptBench::g_vmAllocs - vmBefore) / queries;
    state.SetLabel(std::string(state.range(2) ? "GetObjects " : "CountObjects ") + kQueryNames[state.range(1)]);
    lua_close(L);
}

// The C++ query for query index 0 to 2.
void CollectInto(VYK::CMap& map, int64_t query, VYK::GameObjectList& out) {
    out.clear();
    switch (query) {
    case 1: map.CollectCircle(Point{51200, 51200, NoZ}, 2000, out, 1, 0xFFFFFFFFu); break;
    case 2: map.CollectAll(out, VYK::efBuilding | 1u, 0xFFFFFFFFu); break;
    default: map.CollectAll(out, 1, 0xFFFFFFFFu); break;
    }
}

// The C++ reference: the map's own query into a reused vector. Args: objects, query index.
void BM_MapCollect(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    VYK::CMap& map = world.Use(int(state.range(0)));
    VYK::GameObjectList out;
    out.reserve(kMaxObjects);
    const long mallocBefore = MallocCount();
    for (auto _ : state) {
        CollectInto(map, state.range(1), out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = double(out.size());
    state.counters["mallocs/query"] = double(MallocCount() - mallocBefore) / double(state.iterations());
    state.SetLabel(kQueryNames[state.range(1)]);
}

// CountObjects against the C++ query, side by side, each round 10 queries of either. Args:
// objects, query index (0 to 2).
void BM_CountObjectsRatio(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    VYK::CMap& map = world.Use(int(state.range(0)));
    lua_State* L = QueryState();
    const std::string code = std::string("local q = ") + kQueries[state.range(1)] +
                             " return function() return CountObjects(q) end";
    ScriptBench::Require(L, luaL_dostring(L, code.c_str()));
    const int query = lua_gettop(L);
    VYK::GameObjectList out;
    out.reserve(kMaxObjects);
    lua_Integer found = 0;
    bench::SideBySide(state, [&] {
        for (int i = 0; i < 10; ++i) {
            lua_pushvalue(L, query);
            lua_call(L, 0, 1);
            found = lua_tointeger(L, -1);
            lua_pop(L, 1);
        }
    }, [&] {
        for (int i = 0; i < 10; ++i) CollectInto(map, state.range(1), out);
        benchmark::DoNotOptimize(out.data());
    });
    state.counters["found"] = double(found);
    state.counters["found_cpp"] = double(out.size());
    state.SetLabel(kQueryNames[state.range(1)]);
    lua_close(L);
}

void ScriptArgs(benchmark::internal::Benchmark* b) {
    for (int objects : {10000, 50000})
        for (int query = 0; query < 5; ++query)
            for (int list : {0, 1}) b->Args({objects, query, list});
}
void MapArgs(benchmark::internal::Benchmark* b) {
    for (int objects : {10000, 50000})
        for (int query = 0; query < 3; ++query) b->Args({objects, query});
}

BENCHMARK(BM_ScriptQuery)->Apply(ScriptArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapCollect)->Apply(MapArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CountObjectsRatio)->Apply(MapArgs)->Unit(benchmark::kMicrosecond);

}  // namespace
