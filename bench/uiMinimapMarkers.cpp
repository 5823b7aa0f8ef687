// The minimap's marker collection over 5,000 objects shown on the minimap among 20,000 on a
// 51200-unit map, for the whole map, against a plain box enumeration of the same objects that
// makes no markers (the least the collection can cost).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchWorld.h"
#include "VYK/World/mapMap.h"
#include "VYK/UI/uiMinimapMarkers.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;

// Compares collecting minimap markers with merely listing objects from the same map and box. World
// fills the map once with a repeatable scatter of two classes, and both benchmarks get it through
// Lasting, so neither times the set-up. Each clears its output every round, so the size left after
// the loop is one round's count, which scales the items processed.
constexpr int32_t kMapSize = 51200;
constexpr int kObjects = 20000;

// The realm keeps a pointer to the map member, so a World must stay where it was built. The pools
// are declared first and therefore outlive the map on destruction. The realm is set, the map sized
// and both classes filled in before any object is created.
class World {
public:
    World() : m_pools(kObjects + 1000, 64) {
        m_realm.map = &map;
        m_realm.terrain = [](const Point&) { return 0; };
        VYK::SetObjectRealm(&m_realm);
        map.Init(Point{kMapSize, kMapSize, NoZ}, 12);
        VYK::StaticClassData* shown = VYK::GetOrCreateStaticClassData(QAR::StrID("BenchHouse"));
        shown->enumflags = 1u;
        shown->minimap_size = 300;
        shown->minimap_color = 0xA0A0A0;
        shown->minimap_priority = 2;
        shown->fade_distance_min = shown->fade_distance_max = -1;
        VYK::StaticClassData* hidden = VYK::GetOrCreateStaticClassData(QAR::StrID("BenchTree"));
        hidden->enumflags = 1u;
        hidden->fade_distance_min = hidden->fade_distance_max = -1;
        uint32_t seed = 11;
        for (int i = 0; i < kObjects; ++i) {
            // Unsigned arithmetic wraps, and the fixed seed gives the same layout in every run.
            // Each fourth object, from i = 0, is of the shown class: 5,000 of 20,000.
            seed = seed * 1664525u + 1013904223u;
            const Point p{int32_t((seed >> 8) % kMapSize), int32_t((seed >> 4) % kMapSize), NoZ};
            (void)VYK::CreateGameObject(i % 4 == 0 ? shown->classId : hidden->classId, p);
        }
    }
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_realm;
    VYK::CMap map;
};

// Positions are remainders of kMapSize, so they run from 0 to 51199 and lie inside this box
// whether or not its far edge counts.
const QAR::Box kWhole{{0, 0, NoZ}, {kMapSize, kMapSize, NoZ}};

void BM_CollectMinimapMarkers(benchmark::State& state) {
    World& w = BenchWorld::Lasting<World>();
    std::vector<ZQ::MinimapMarker> markers;
    for (auto _ : state) {
        markers.clear();
        VYK::CollectMinimapMarkers(w.map, kWhole, markers);
        benchmark::DoNotOptimize(markers.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(markers.size()));
}
BENCHMARK(BM_CollectMinimapMarkers);

void BM_PlainBoxEnumeration(benchmark::State& state) {
    World& w = BenchWorld::Lasting<World>();
    VYK::GameObjectList objects;
    for (auto _ : state) {
        objects.clear();
        w.map.CollectBox(kWhole, objects, VYK::efVisibleOnMinimap, 0);
        benchmark::DoNotOptimize(objects.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(objects.size()));
}
BENCHMARK(BM_PlainBoxEnumeration);

}  // namespace
