// Bouncing projectiles: one Simulate step of a thing flying over flat terrain along a street,
// with no buildings near and with 10 buildings of 12 block-pass triangles each within the
// triangle search's reach (the step passes between them without touching one), their surfaces
// held by the surface cache as during a game.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BenchWorld.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/mapMap.h"
#include "VYK/World/geBounce.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::Point;

class World {
public:
    World() : m_pools(64, 64) {
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        map.Init(Point{20000, 20000, QAR::NoZ}, 64);
        realm.map = &map;
        realm.terrain = [](const Point&) { return 0; };
        VYK::SetObjectRealm(&realm);
        // A 400 x 400 x 600 house: two upright triangles per wall and two on the roof.
        entity.states.resize(1);
        VYK::Entity::State& house = entity.states[0];
        const Point c[8] = {{-200, -200, 0}, {200, -200, 0}, {200, 200, 0}, {-200, 200, 0},
                            {-200, -200, 600}, {200, -200, 600}, {200, 200, 600}, {-200, 200, 600}};
        const int faces[6][4] = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}, {0, 1, 2, 3}};
        for (const auto& f : faces) {
            VYK::Entity::Surface a, b;
            a.corners[0] = c[f[0]], a.corners[1] = c[f[1]], a.corners[2] = c[f[2]];
            b.corners[0] = c[f[0]], b.corners[1] = c[f[2]], b.corners[2] = c[f[3]];
            house.surfaces[VYK::kSurfaceKindBlockPass].push_back(a);
            house.surfaces[VYK::kSurfaceKindBlockPass].push_back(b);
        }
        house.surfaceKindMask = 1u << VYK::kSurfaceKindBlockPass;
        house.surfacesBox = QAR::Box{{-200, -200, 0}, {201, 201, 601}};
        VYK::StaticClassData& data = BenchWorld::MakeClass("BenchHouse");
        data.entity = &entity;
        houseClass = data.classId;
    }

    // Houses beside the street y = 10000, 800 units off it and 700 apart along it.
    void SetHouses(int count) {
        while (int(houses.size()) > count) {
            VYK::DestroyGameObject(houses.back(), false);
            houses.pop_back();
        }
        while (int(houses.size()) < count) {
            const int i = int(houses.size());
            VYK::GameObject* h =
                VYK::CreateGameObject(houseClass, Point{9000 + (i / 2) * 700, i % 2 ? 10800 : 9200, 0});
            h->m_state = 0;
            houses.push_back(h);
        }
        // A drawn frame has been counted: the houses' surfaces stay in the cache, as in a game.
        VYK::CollisionSurfaceCache::Get().Trim();
    }

    BenchWorld::TestPools m_pools;
    VYK::CMap map;
    BenchWorld::FakeRealm realm;
    VYK::Entity entity;
    QAR::StrID houseClass;
    std::vector<VYK::GameObject*> houses;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

void BM_BounceSimulate(benchmark::State& state) {
    TheWorld().SetHouses(int(state.range(0)));
    VYK::BounceController start;
    start.gravity = 980;
    start.damping = 0.1f;
    start.bounceLoss = 0.3f;
    start.step = 0.05f;
    start.position = {9500, 10000, 300};
    start.velocity = {2000, 0, 100};
    for (auto _ : state) {
        VYK::BounceController b = start;
        benchmark::DoNotOptimize(VYK::Simulate(b));
    }
}
BENCHMARK(BM_BounceSimulate)->Arg(0)->Arg(10);

}  // namespace
