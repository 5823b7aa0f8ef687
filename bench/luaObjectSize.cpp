// FindPlace at its worst: no acceptable candidate on a 513-sample terrain (102400 units) whose
// land is passable everywhere but has a visible building every 600 units, so every candidate
// inside the terrain costs a grid test and a map enumeration. Radius 500 from the centre: every
// ring up to the terrain's diagonal is searched. Reports candidates per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "BenchWorld.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/World/mapMap.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;

constexpr int32_t kSamples = 513;
constexpr int32_t kMapSize = (kSamples - 1) * 200;
constexpr int32_t kSpacing = 600;
constexpr int32_t kHouses = kMapSize / kSpacing + 1;
constexpr int32_t kRadius = 500;

class PlaceRealm final : public VYK::IPathfindRealm {
public:
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }
    VYK::IMap* GetMap() override { return map; }

    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;
    VYK::IMap* map = nullptr;
};

class World {
public:
    World() : m_pools(uint32_t(kHouses * kHouses + 16), 16) {
        objectRealm.map = &map;
        objectRealm.terrain = [](const Point&) { return 0; };
        VYK::SetObjectRealm(&objectRealm);
        VYK::SetObjectClock(&m_clock);
        map.Init(Point{kMapSize, kMapSize, NoZ}, 12);
        realm.terrain.Allocate(kSamples, kSamples);
        realm.map = &map;
        VYK::SetPathfindRealmOverride(&realm);
        VYK::StaticClassData& house = BenchWorld::MakeClass("BenchHouse");
        house.enumflags = VYK::efBuilding | VYK::efVisible | 1u;
        for (int32_t y = 0; y < kHouses; ++y)
            for (int32_t x = 0; x < kHouses; ++x)
                VYK::CreateGameObject(house.classId, Point{x * kSpacing, y * kSpacing, NoZ});
        L = VYK::InitLuaState();
        VYK::RegisterPointFunctions(L);
        VYK::RegisterCObjectFunctions(L);
    }

    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm objectRealm;
    BenchWorld::FakeClock m_clock;
    VYK::CMap map;
    PlaceRealm realm;
    lua_State* L = nullptr;
};

// The candidates of a full search: n = 2 pi r / radius on each ring up to the diagonal.
double CandidatesOfASearch() {
    double total = 0;
    const double limit = double(kMapSize) * std::numbers::sqrt2;
    for (int64_t r = kRadius; double(r) < limit; r += 2 * kRadius)
        total += double(int64_t(2.0 * std::numbers::pi * double(r) / kRadius));
    return total;
}

void BM_FindPlaceWorstCase(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    const std::string call = "return FindPlace(point(" + std::to_string(kMapSize / 2) + ", " +
                             std::to_string(kMapSize / 2) + "), " + std::to_string(kRadius) + "):x()";
    for (auto _ : state) {
        if (luaL_dostring(world.L, call.c_str()) != 0 || lua_tointeger(world.L, -1) != 0) {
            state.SkipWithError("FindPlace found a place or failed");
            break;
        }
        lua_pop(world.L, 1);
    }
    state.counters["candidates/s"] =
        benchmark::Counter(double(state.iterations()) * CandidatesOfASearch(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FindPlaceWorstCase)->Unit(benchmark::kMillisecond);

}  // namespace
