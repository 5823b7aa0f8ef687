// Bulk placement of realm data: PlaceAndInit2 of 10000 objects from a script loop into a realm
// with terrain heights and a real object map (102400 units, 513 samples a side), against the same
// placement written in C++ (CreateGameObject, SetPos, SetAngle, SetScale, SetAxis, SetFlags,
// SetState under one PassEditScope). Both report placements per second; the map is emptied
// outside the timing.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchWorld.h"
#include "VYK/World/mapMap.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int32_t kMapSize = 102400;
constexpr int kPlacements = 10000;

// Placement number i: a 100 x 100 lattice over the map, turned and scaled a little.
Point PlaceOf(int i) { return Point{(i % 100) * 1000 + 500, (i / 100) * 1000 + 500, NoZ}; }

class World {
public:
    World() : m_pools(kPlacements + 16, 64) {
        realm.map = &map;
        realm.terrain = [](const Point& p) { return (p.x + p.y) / 1000; };
        realm.terrainBox = QAR::Box{{0, 0, NoZ}, {kMapSize, kMapSize, NoZ}};
        VYK::SetObjectRealm(&realm);
        VYK::SetObjectClock(&m_clock);
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        BenchWorld::MakeClass("BenchTree");
        L = VYK::InitLuaState();
        VYK::RegisterPointFunctions(L);
        VYK::RegisterCObjectFunctions(L);
        VYK::RunLuaCode("g_Classes = { BenchTree = {} } "
                        "function PlaceAll(n) for i = 0, n - 1 do "
                        "PlaceAndInit2('BenchTree', i % 100 * 1000 + 500, i / 100 * 1000 + 500, nil, i % 360, 90 + i % 20) "
                        "end end",
                        L);
        Empty();
    }
    // Destroys every object on the map.
    void Empty() { map.Init(Point{kMapSize, kMapSize, NoZ}, 12); }

    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm realm;
    BenchWorld::FakeClock m_clock;
    VYK::CMap map;
    lua_State* L = nullptr;
};

void Report(benchmark::State& state) {
    state.counters["placements/s"] =
        benchmark::Counter(double(state.iterations()) * kPlacements, benchmark::Counter::kIsRate);
}

void BM_PlaceAndInit2FromScript(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    for (auto _ : state) {
        lua_getglobal(world.L, "PlaceAll");
        lua_pushinteger(world.L, kPlacements);
        lua_call(world.L, 1, 0);
        state.PauseTiming();
        world.Empty();
        state.ResumeTiming();
    }
    Report(state);
}

void BM_PlacementLoopInCpp(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    const QAR::StrID tree("BenchTree");
    for (auto _ : state) {
        for (int i = 0; i < kPlacements; ++i) {
            GameObject* object = VYK::CreateGameObject(tree, VYK::kInvalidPos);
            const VYK::PassEditScope held;
            const int32_t t = object->GetAnimTime();
            object->SetPos(PlaceOf(i), t, 0);
            object->SetAngle(i % 360 * 60, t, 0);
            object->SetScale(uint16_t(90 + i % 20));
            object->SetAxis(0, 0, 4096, t, 0);
            object->SetFlags(VYK::gofPermanent);
            object->SetState(VYK::GetDefaultStateIndex(), 0, 100, nullptr);
        }
        state.PauseTiming();
        world.Empty();
        state.ResumeTiming();
    }
    Report(state);
}

BENCHMARK(BM_PlaceAndInit2FromScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlacementLoopInCpp)->Unit(benchmark::kMillisecond);

}  // namespace
