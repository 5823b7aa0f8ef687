// Road shaping: RoadSmoothTerrain's work on straight-ish roads of 1000 and 5000 units over a
// 65 x 65-sample terrain with rolling heights, in the smoothing mode (checks, profile, laying and
// the blend along the band) and in the test mode (checks and profile only). The terrain and the
// blocked grid are put back outside the timing before each call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchWorld.h"
#include "VYK/World/bldFlatten.h"
#include "VYK/World/bldRoadShape.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int32_t kSide = 65;  // 12800 units

class BenchRoads final : public VYK::IRoadSystem {
public:
    void AddRoad(GameObject*) override {}
    void RemoveRoad(GameObject*) override {}
    void ReleaseRoad(GameObject*) override {}
    void Update() override {}
    void GetPoints(const GameObject* road, Point out[4]) const override {
        for (const Road& r : roads)
            if (r.object == road)
                for (int i = 0; i < 4; ++i) out[i] = r.points[i];
    }
    struct Road {
        const GameObject* object;
        Point points[4];
    };
    std::vector<Road> roads;
};

class BenchRealm final : public VYK::IFlattenRealm {
public:
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::IMap* GetMap() override { return nullptr; }
    VYK::IRoadSystem* GetRoadSystem() override { return &roads; }
    void InvalidateGroundHeights(const QAR::Box&) override {}
    void RefreshTerrainRegion(const QAR::Box&, uint32_t) override {}
    VYK::TerrainModel terrain;
    BenchRoads roads;
};

class World {
public:
    World() : m_pools(64, 64) {
        BenchWorld::MakeClass("BenchRoad");
        realm.terrain.Allocate(kSide, kSide);
        // Rolling ground between 2000 and 2300.
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x) {
                const int32_t t = (x * 37 + y * 53) % 1200;
                realm.terrain.GetHeightMap()[y * kSide + x] = uint16_t(2000 + (t < 600 ? t : 1200 - t) / 2);
            }
        std::copy_n(realm.terrain.GetHeightMap(), kSide * kSide, realm.terrain.GetVisibleHeightMap());
        heights.assign(realm.terrain.GetHeightMap(), realm.terrain.GetHeightMap() + kSide * kSide);
        VYK::SetFlattenRealmOverride(&realm);
    }
    // A gently bent road of the length from (2000, 6000) eastwards, made once.
    GameObject* Road(int32_t length) {
        for (const BenchRoads::Road& r : realm.roads.roads)
            if (r.points[3].x == 2000 + length) return const_cast<GameObject*>(r.object);
        GameObject* road = VYK::CreateGameObject(QAR::StrID("BenchRoad"), Point{2000, 6000, NoZ});
        road->EnsureEx()->m_VisualClass = VYK::kVisualRoad;
        const Point a{2000, 6000, NoZ}, b{2000 + length, 6000, NoZ};
        realm.roads.roads.push_back(
            {road, {a, Point{2000 + length / 3, 6000 + length / 10, NoZ}, Point{2000 + 2 * length / 3, 6000 - length / 10, NoZ}, b}});
        return road;
    }
    // The terrain as it was, and a new empty blocked grid.
    void Restore() {
        std::copy(heights.begin(), heights.end(), realm.terrain.GetHeightMap());
        std::copy(heights.begin(), heights.end(), realm.terrain.GetVisibleHeightMap());
        VYK::ResetFlattening();
        VYK::PrepareFlattening(realm);
    }

    BenchWorld::TestPools m_pools;
    BenchRealm realm;
    std::vector<uint16_t> heights;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

void BM_RoadSmoothTerrain(benchmark::State& state) {
    World& world = TheWorld();
    const int32_t length = int32_t(state.range(0));
    const auto mode = state.range(1) ? VYK::RoadSmoothMode::Test : VYK::RoadSmoothMode::Smooth;
    GameObject* road = world.Road(length);
    world.Restore();
    if (VYK::SmoothRoadTerrain(world.realm, road, VYK::RoadSmoothMode::Test) != VYK::RoadCheck::Passed) {
        state.SkipWithError("the road does not pass its checks");
        return;
    }
    state.counters["samples"] = double(VYK::GetRoadClosestPoints().size());
    for (auto _ : state) {
        state.PauseTiming();
        world.Restore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(VYK::SmoothRoadTerrain(world.realm, road, mode));
    }
}
BENCHMARK(BM_RoadSmoothTerrain)
    ->ArgNames({"length", "test"})
    ->Args({1000, 0})
    ->Args({5000, 0})
    ->Args({1000, 1})
    ->Args({5000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
