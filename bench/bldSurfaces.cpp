// Building footprints: an object's footprint from a cached class; one footprint tested against
// 1000 placed objects as GetIntersections does (a footprint per object, octagon boxes first),
// against a plain loop of polygon tests over the same, already placed polygons; and the sample
// points with walkable-height lookups under a 3000-unit footprint.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchWorld.h"
#include "QAR/crGeometry.h"
#include "VYK/World/bldSurfaces.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int kObjects = 1001;

VYK::Entity::Surface Triangle(Point a, Point b, Point c) {
    VYK::Entity::Surface s;
    s.corners[0] = a;
    s.corners[1] = b;
    s.corners[2] = c;
    return s;
}

class World {
public:
    World() : m_pools(kObjects + 8, kObjects + 8) {
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        MakeClass("BenchHouse", house, 300);
        MakeClass("BenchPlaza", plaza, 1500);
        // A 40 x 25 grid of houses 800 apart, the probe among them.
        for (int i = 0; i < kObjects - 1; ++i) {
            GameObject* o = VYK::CreateGameObject(QAR::StrID("BenchHouse"), Point{(i % 40) * 800, (i / 40) * 800, 0});
            o->m_state = 0;
            o->m_Orientation.angle = int16_t(i * 37 % 21600);
            objects.push_back(o);
        }
        probe = VYK::CreateGameObject(QAR::StrID("BenchHouse"), Point{4400, 4400, 0});
        probe->m_state = 0;
        square = VYK::CreateGameObject(QAR::StrID("BenchPlaza"), Point{10000, 10000, 0});
        square->m_state = 0;
    }

    // A square class of the half side with two build triangles.
    void MakeClass(const char* name, VYK::Entity& entity, int32_t half) {
        entity.states.resize(1);
        entity.states[0].surfaces[VYK::kSurfaceKindBuild] = {
            Triangle(Point{-half, -half, 0}, Point{half, -half, 0}, Point{half, half, 0}),
            Triangle(Point{-half, -half, 0}, Point{half, half, 0}, Point{-half, half, 0})};
        BenchWorld::MakeClass(name).entity = &entity;
    }

    BenchWorld::TestPools m_pools;
    VYK::Entity house, plaza;
    std::vector<GameObject*> objects;
    GameObject* probe = nullptr;
    GameObject* square = nullptr;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

void BM_ObjectFootprintCachedClass(benchmark::State& state) {
    GameObject* probe = TheWorld().probe;
    (void)VYK::GetClassBuildSurfaces(QAR::StrID("BenchHouse"));
    for (auto _ : state) benchmark::DoNotOptimize(VYK::GetObjectBuildSurfaces(*probe).box);
}
BENCHMARK(BM_ObjectFootprintCachedClass);

void BM_IntersectionsOf1000(benchmark::State& state) {
    World& world = TheWorld();
    for (auto _ : state) {
        const VYK::BuildSurfaces footprint = VYK::GetObjectBuildSurfaces(*world.probe);
        int hits = 0;
        for (GameObject* o : world.objects)
            hits += VYK::BuildSurfacesIntersect(VYK::GetObjectBuildSurfaces(*o), footprint, false, true);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_IntersectionsOf1000);

// The reference: polygon tests alone over polygons placed beforehand.
void BM_PlainPolygonLoopOf1000(benchmark::State& state) {
    World& world = TheWorld();
    std::vector<VYK::PointVec> polygons;
    for (GameObject* o : world.objects) polygons.push_back(VYK::GetObjectBuildSurfaces(*o).build);
    const VYK::PointVec probe = VYK::GetObjectBuildSurfaces(*world.probe).build;
    for (auto _ : state) {
        int hits = 0;
        for (const VYK::PointVec& p : polygons)
            hits += QAR::PolyPolyIntersect2D(p.data(), int(p.size()), probe.data(), int(probe.size()));
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlainPolygonLoopOf1000);

void BM_WalkablePlacePoints3000(benchmark::State& state) {
    GameObject* square = TheWorld().square;
    VYK::PointVec points;
    for (auto _ : state) {
        points.clear();
        VYK::CollectWalkablePlacePoints(*square, 0, points);
        GameObject* owner = nullptr;
        for (const Point& p : points) benchmark::DoNotOptimize(VYK::WalkableSurfaces::GetHeight(p.x, p.y, false, &owner));
    }
    state.counters["points"] = double(points.size());
}
BENCHMARK(BM_WalkablePlacePoints3000);

}  // namespace
