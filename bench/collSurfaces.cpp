// Collision surfaces: a cache hit (copied into a kept list, copied into a fresh list as each visit
// of a map walk would, and read in place) against transforming an object's 50 triangles again, and
// the trim of a cache of 5000 entries of mixed ages.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchWorld.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::Point;
using VYK::GameObject;

class World {
public:
    World() : m_pools(16, 16) {
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        entity.states.resize(1);
        for (int i = 0; i < 50; ++i) {
            VYK::Entity::Surface s;
            s.corners[0] = Point{i * 10, 0, 0};
            s.corners[1] = Point{i * 10 + 100, 50, 20};
            s.corners[2] = Point{i * 10, 100, 40};
            entity.states[0].surfaces[VYK::kSurfaceKindCollision].push_back(s);
        }
        VYK::StaticClassData& data = BenchWorld::MakeClass("BenchHouse");
        data.entity = &entity;
        house = VYK::CreateGameObject(data.classId, Point{5000, 5000, 100});
        house->m_state = 0;
        house->m_Orientation.angle = 1234;
    }

    BenchWorld::TestPools m_pools;
    VYK::Entity entity;
    GameObject* house = nullptr;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

void BM_GetSurfacesHit(benchmark::State& state) {
    GameObject* house = TheWorld().house;
    VYK::CollisionSurfaceCache& cache = VYK::CollisionSurfaceCache::Get();
    cache.Trim();  // a counted frame, so the entry is kept
    VYK::WorldSurfaces out;
    cache.GetSurfaces(out, VYK::kSurfaceKindCollision, house);
    for (auto _ : state) {
        cache.GetSurfaces(out, VYK::kSurfaceKindCollision, house);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GetSurfacesHit);

// A map walk's visit reading one object: a list of its own that the copy fills.
void BM_GetSurfacesHitFreshList(benchmark::State& state) {
    GameObject* house = TheWorld().house;
    VYK::CollisionSurfaceCache& cache = VYK::CollisionSurfaceCache::Get();
    cache.Trim();
    for (auto _ : state) {
        VYK::WorldSurfaces out;
        cache.GetSurfaces(out, VYK::kSurfaceKindCollision, house);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GetSurfacesHitFreshList);

// The same visit reading the cached list in place.
void BM_ReadSurfacesHit(benchmark::State& state) {
    GameObject* house = TheWorld().house;
    VYK::CollisionSurfaceCache& cache = VYK::CollisionSurfaceCache::Get();
    cache.Trim();
    for (auto _ : state) {
        VYK::WorldSurfaces scratch;
        const VYK::WorldSurfaces& surfaces = cache.ReadSurfaces(VYK::kSurfaceKindCollision, house, scratch);
        benchmark::DoNotOptimize(surfaces.data());
    }
}
BENCHMARK(BM_ReadSurfacesHit);

// The reference: transforming the triangles on every call.
void BM_ComputeObjectSurfaces(benchmark::State& state) {
    GameObject* house = TheWorld().house;
    VYK::WorldSurfaces out;
    for (auto _ : state) {
        VYK::ComputeObjectSurfaces(*house, VYK::kSurfaceKindCollision, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ComputeObjectSurfaces);

void BM_Trim5000(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        VYK::CollisionSurfaceCache cache;
        for (int i = 0; i < 3000; ++i) cache.Trim();
        for (uintptr_t i = 0; i < 5000; ++i)
            cache.AddAgedEntry(reinterpret_cast<const GameObject*>((i + 1) * 64), uint32_t(i % 2500));
        state.ResumeTiming();
        cache.Trim();
        benchmark::DoNotOptimize(cache.GetEntryCount());
    }
}
BENCHMARK(BM_Trim5000);

}  // namespace
