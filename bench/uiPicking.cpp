// The object pick's core over a full candidate list: PickClosestObjectOnRay with 16,384 boxes on a
// 3200-unit map (a straight-down ray over the middle), against the bare loop of IntersectRayObject
// over the same candidates keeping the nearest hit (the least the pick can cost).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BenchWorld.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/mapMap.h"
#include "VYK/UI/uiPicking.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"
#include "tests/VYK/World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;

// Measures what the pick adds to its ray tests. World scatters equal boxes over flat ground and
// records them in creation order, and both benchmarks hand that list straight to the code under
// test, so no map query is timed. The reference loop makes the same ray test per candidate and
// keeps the nearest hit by squared distance from the eye.
constexpr int32_t kMapSize = 3200;
constexpr int kCandidates = 16384;

// Holds what the objects point to: the realm and cursor refer to the map member and the class data
// to the entity, which is owned here. A World must therefore not be moved, and has to last as long
// as its objects are used.
class World {
public:
    World() : m_pools(kCandidates + 1000, 64) {
        m_realm.map = &map;
        m_realm.terrain = [](const Point&) { return 0; };
        VYK::SetObjectRealm(&m_realm);
        map.Init(Point{kMapSize, kMapSize, NoZ}, 12);
        // There is a single state, index 0. The box goes into states[0] and every object is put in
        // state 0 below, so these indices must agree.
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        entity = EntityTest::MakeSingle("benchbox");
        entity->states[0].bboxMin = Point{-20, -20, 0};
        entity->states[0].bboxMax = Point{20, 20, 100};
        VYK::StaticClassData* box = VYK::GetOrCreateStaticClassData(QAR::StrID("BenchBox"));
        box->entity = entity.get();
        box->enumflags = 1u | VYK::efVisible;
        box->fade_distance_min = box->fade_distance_max = -1;
        uint32_t seed = 5;
        for (int i = 0; i < kCandidates; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const Point p{int32_t((seed >> 8) % kMapSize), int32_t((seed >> 4) % kMapSize), 0};
            VYK::GameObject* o = VYK::CreateGameObject(box->classId, p);
            o->m_state = 0;
            candidates.push_back(o);
        }
        cursor.map = &map;
    }
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_realm;
    VYK::CMap map;
    std::unique_ptr<VYK::Entity> entity;
    std::vector<VYK::GameObject*> candidates;
    VYK::TerrainCursor cursor;
};

const Point kEye{1600, 1600, 5000};
// From 5000 up, the ray reaches the ground a tenth of the way along and ends at -45000. It stays
// at (1600, 1600), so it meets just the boxes centred within 20 of that on both axes: about three
// of 16,384 for an even spread, which makes misses the main cost.
const Point kRay{0, 0, -50000};

void BM_PickClosestObjectOnRay(benchmark::State& state) {
    World& w = BenchWorld::Lasting<World>();
    for (auto _ : state) {
        // Made anew each round, so no nearest object carries over from the round before.
        VYK::PickResult result;
        VYK::PickClosestObjectOnRay(w.cursor, Point{1600, 1600, 0}, kEye, kRay, w.candidates, false, false, result);
        benchmark::DoNotOptimize(result.nearest);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kCandidates));
}
BENCHMARK(BM_PickClosestObjectOnRay);

void BM_BareIntersectRayObjectLoop(benchmark::State& state) {
    World& w = BenchWorld::Lasting<World>();
    // Converted once outside the loop, so the conversion isn't timed.
    const QAR::Vec3f origin{float(kEye.x), float(kEye.y), float(kEye.z)};
    const QAR::Vec3f vector{float(kRay.x), float(kRay.y), float(kRay.z)};
    for (auto _ : state) {
        // Starting at the maximum lets the first hit win. The strict comparison below keeps the
        // earlier candidate on a tie, and with no hit at all nearest stays null.
        uint64_t best = UINT64_MAX;
        VYK::GameObject* nearest = nullptr;
        for (VYK::GameObject* c : w.candidates) {
            Point hit;
            if (!VYK::IntersectRayObject(*c, origin, vector, hit, false, nullptr, nullptr)) continue;
            const uint64_t d = kEye.DistSquared(hit);
            if (d < best) best = d, nearest = c;
        }
        benchmark::DoNotOptimize(nearest);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kCandidates));
}
BENCHMARK(BM_BareIntersectRayObjectLoop);

}  // namespace
