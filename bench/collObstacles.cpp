// Scripted moves: the swept circle against 50 triangles and 20 circles, with and without a slide,
// beside the same sweep testing every obstacle without the bounds filter; and the gathering of
// obstacles from 20 buildings of 50 collision triangles along a 3000-unit move.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchWorld.h"
#include "VYK/World/collObstacles.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/mapMap.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;
using VYK::Vec2F;

// 50 small triangles along both sides of a corridor and 20 circles in it, in tenths; the move
// runs down the corridor and meets the last circle.
VYK::ObstacleSet Corridor() {
    VYK::ObstacleSet set;
    for (int i = 0; i < 25; ++i)
        for (float side : {-3000.0f, 3000.0f}) {
            const float x = float(i) * 1200.0f;
            set.triangles.push_back(VYK::ObstacleTriangle{{Vec2F{x, side}, Vec2F{x + 1000, side}, Vec2F{x + 500, side * 1.3f}}, nullptr});
        }
    for (int i = 0; i < 20; ++i)
        set.circles.push_back(VYK::ObstacleCircle{Vec2F{float(i) * 1500.0f, (i % 2 ? 2000.0f : -2000.0f)}, 400, nullptr});
    set.circles.back().centre = Vec2F{20000, 300};
    return set;
}

void BM_CollideMove(benchmark::State& state) {
    const VYK::ObstacleSet set = Corridor();
    const bool slide = state.range(0) != 0;
    for (auto _ : state) {
        VYK::SweepContact contact;
        const Vec2F end = VYK::CollideMove(set, Vec2F{0, 0}, Vec2F{30000, 200}, 500, 50, slide, contact);
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_CollideMove)->Arg(0)->Arg(1);

// The reference: every corner, edge and circle swept without looking at bounds first.
void BM_SweepEveryObstacle(benchmark::State& state) {
    const VYK::ObstacleSet set = Corridor();
    for (auto _ : state) {
        const Vec2F start{0, 0};
        Vec2F end{30000, 200}, direction;
        for (const VYK::ObstacleTriangle& t : set.triangles)
            for (int i = 0; i < 3; ++i) {
                VYK::SweepPointAgainstCircle(start, end, 500, t.corners[i], direction);
                VYK::SweepCircleAgainstWall(t.corners[i], t.corners[(i + 1) % 3], start, 500, end, direction);
            }
        for (const VYK::ObstacleCircle& c : set.circles) VYK::SweepPointAgainstCircle(start, end, 500 + c.radius, c.centre, direction);
        benchmark::DoNotOptimize(end);
    }
}
BENCHMARK(BM_SweepEveryObstacle);

// 20 buildings of 50 collision triangles each along a 3000-unit street on a flat terrain.
class Street {
public:
    Street() : m_pools(64, 64) {
        m_realm.map = &map;
        m_realm.terrain = [](const Point&) { return 0; };
        VYK::SetObjectRealm(&m_realm);
        map.Init(Point{12800, 12800, NoZ}, 8);
        terrain.Allocate(65, 65);
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        entity.states.resize(1);
        VYK::Entity::State& s = entity.states[0];
        for (int i = 0; i < 50; ++i) {
            VYK::Entity::Surface t;
            const int32_t x = (i % 10) * 40 - 200, y = (i / 10) * 40 - 100;
            t.corners[0] = Point{x, y, 0};
            t.corners[1] = Point{x + 40, y, 100};
            t.corners[2] = Point{x, y + 40, 100};
            s.surfaces[VYK::kSurfaceKindCollision].push_back(t);
            for (const Point& c : t.corners) s.surfacesBox.AddPoint(c);
        }
        VYK::StaticClassData* data = &BenchWorld::MakeClass("BenchHouse");
        data->entity = &entity;
        data->enumflags = 1u | VYK::efCollision;
        for (int i = 0; i < 20; ++i) {
            GameObject* house = VYK::CreateGameObject(data->classId, Point{5000 + (i / 2) * 300, 5000 + (i % 2 ? 400 : -400), 0});
            house->m_state = 0;
        }
        VYK::CollisionSurfaceCache::Get().Trim();  // a counted frame: surfaces are cached
    }

    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_realm;
    VYK::CMap map;
    VYK::TerrainModel terrain;
    VYK::Entity entity;
};

Street& TheStreet() {
    static Street* street = new Street();  // lives to the end of the program with its pools
    return *street;
}

void BM_GatherObstacles(benchmark::State& state) {
    Street& street = TheStreet();
    VYK::GatherRequest request;
    request.start = Point{5000, 5000, NoZ};
    request.move = Point{3000, 0, NoZ};
    request.halfWidth = 3050;
    request.unitFilter = true;
    VYK::ObstacleSet out;
    for (auto _ : state) {
        out.Clear();
        VYK::GatherObstacles(&street.map, &street.terrain, request, out);
        benchmark::DoNotOptimize(out.triangles.data());
    }
    state.counters["triangles"] = double(out.triangles.size());
}
BENCHMARK(BM_GatherObstacles);

}  // namespace

