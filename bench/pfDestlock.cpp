// The nearest destlockable cell at a target ringed by 50 locks: the ring scan asking the object
// map for each cell, against a plain scan of the same rings testing each cell against the 50 locks
// directly. Reports the map queries per call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchWorld.h"
#include "VYK/World/mapMap.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int32_t kCells = 128;
constexpr int32_t kRadius = 40;
constexpr int kLocks = 50;
const VYK::PathCell kTarget{64, 64};

class World final : public VYK::IPathfindRealm {
public:
    World() : m_pools(kPool, 16) {
        m_objectRealm.map = &map;
        m_objectRealm.terrain = [](const Point&) { return 0; };
        VYK::SetObjectRealm(&m_objectRealm);
        map.Init(Point{kCells * 50, kCells * 50, NoZ}, 12);
        terrain.Allocate(kCells / 4 + 1, kCells / 4 + 1);
        config.classes[0].mode = 1;
        config.classes[0].maxRadius = 200;
        VYK::StaticClassData* lock = &BenchWorld::MakeClass("Destlock");
        lock->enumflags = 1u | VYK::efDestlock;
        // Spirals of locks 60 units apart around the target cell's centre fill its first rings.
        const Point centre = VYK::PathCellToPoint(kTarget);
        for (int i = 0; i < kLocks; ++i) {
            const Point offset = Point::Rotate(Point{30 + 6 * i, 0, NoZ}, i * 37);
            GameObject* o = VYK::CreateGameObject(lock->classId, Point{centre.x + offset.x, centre.y + offset.y, NoZ});
            VYK::SetLockRadius(o, kRadius);
            locks.push_back(o);
        }
    }

    VYK::IMap* GetMap() override {
        ++mapQueries;
        return &map;
    }
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }

    static constexpr uint32_t kPool = 1024;
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_objectRealm;
    VYK::CMap map;
    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;
    std::vector<GameObject*> locks;
    int64_t mapQueries = 0;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

void BM_FindDestlockablePointNearby(benchmark::State& state) {
    World& w = TheWorld();
    VYK::PathCell found;
    w.mapQueries = 0;
    for (auto _ : state) {
        found = VYK::FindDestlockablePointNearby(false, &w, kTarget, kRadius);
        benchmark::DoNotOptimize(found);
    }
    state.counters["map queries"] = double(w.mapQueries) / double(state.iterations());
    state.counters["ring"] = double(VYK::PathCellChebyshev(found, kTarget));
}
BENCHMARK(BM_FindDestlockablePointNearby);

// The reference: the same rings, each cell tested against every lock.
void BM_PlainScanReference(benchmark::State& state) {
    World& w = TheWorld();
    VYK::PathCell found;
    for (auto _ : state) {
        found = VYK::ScanRings(kCells, kCells, kTarget, -1, [&](int32_t x, int32_t y) {
            const Point p = VYK::PathCellToPoint(VYK::PathCell{x, y});
            for (const GameObject* lock : w.locks)
                if (int64_t(VYK::GetLockRadius(lock)) + kRadius >= lock->m_ptPos.Dist2D(p)) return false;
            return true;
        });
        benchmark::DoNotOptimize(found);
    }
    state.counters["ring"] = double(VYK::PathCellChebyshev(found, kTarget));
}
BENCHMARK(BM_PlainScanReference);

}  // namespace
