// The object map's hot paths over 200k objects on a 102400-unit map (64 x 64 buckets): moves
// within and across buckets, circle, line and box queries with a selective mask (1% of the objects
// are buildings) and a broad one, and the deferred deletion of 10k objects. Each query has a plain
// scan of every object with the same tests beside it as the reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BenchWorld.h"
#include "VYK/Map/mapArea.h"
#include "VYK/World/mapMap.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int32_t kMapSize = 102400;
constexpr int kObjects = 200000;
constexpr uint32_t kBuilding = 0x100;

// Advances the caller's seed, with unsigned wrap-around, and drops the low 8 bits, which repeat
// with short periods in such a generator. Results stay below 2^24, well above kMapSize.
uint32_t Next(uint32_t& seed) {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// One map of 200k objects shared by every benchmark of the program.
class World {
public:
    World() : m_pools(kPool, 64) {
        m_realm.map = &map;
        m_realm.terrain = [](const Point&) { return 0; };
        VYK::SetObjectRealm(&m_realm);
        map.Init(Point{kMapSize, kMapSize, NoZ}, 12);
        uint32_t seed = 7;
        objects.reserve(kObjects);
        for (int i = 0; i < kObjects; ++i) {
            // Braces evaluate left to right, so x takes the first draw and y the second; with the
            // fixed seed the layout is the same on every run.
            const Point p{int32_t(Next(seed) % kMapSize), int32_t(Next(seed) % kMapSize), NoZ};
            // Indices 0, 100, 200 and so on become buildings, 2000 in all.
            objects.push_back(Make(p, i % 100 == 0 ? kBuilding : 0));
        }
    }

    // The flags choose the class and its enumflags together: 0x101 for a building, 1 for a thing.
    // Bit 1 is common to both, which is what makes mask 1 the broad query.
    GameObject* Make(const Point& pos, uint32_t flags) {
        VYK::StaticClassData* data = VYK::GetOrCreateStaticClassData(QAR::StrID(flags ? "BenchBuilding" : "BenchThing"));
        data->enumflags = 1u | flags;
        data->fade_distance_min = -1;
        data->fade_distance_max = -1;
        return VYK::CreateGameObject(data->classId, pos);
    }

    // 200 000 lasting objects plus 20 000 spare; BM_CollectGarbage10k takes 10 000 of the spare
    // ones per round.
    static constexpr uint32_t kPool = kObjects + 20000;
    // Declared ahead of the map and the object list, so the pools are constructed before either of
    // them.
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_realm;
    VYK::CMap map;
    std::vector<GameObject*> objects;
};

World& TheWorld() {
    static World* world = new World();  // lives to the end of the program with its pools
    return *world;
}

// The plain reference: every object's flags and position through the same tests.
void PlainScan(const VYK::IMapArea& area, const VYK::EnumMasks& masks, VYK::GameObjectList& out) {
    for (GameObject* o : TheWorld().objects) {
        // The mask test comes first and spares the virtual Contains call for objects that fail it:
        // with kBuilding only 2000 of the 200 000 reach the area test.
        if (masks.Pass(o->GetEnumFlags()) && area.Contains(o->m_ptPos)) out.push_back(o);
    }
}

void BM_MoveWithinBucket(benchmark::State& state) {
    GameObject* o = TheWorld().objects[12345];
    const Point home = o->m_ptPos;
    // Buckets are 102400 / 64 = 1600 units wide. Rounding down to the bucket's low edge keeps both
    // points in the home bucket: home.x = 5000 gives the edge 4800, a.x = 4900 and b.x = 5600,
    // below the next edge at 6400.
    const Point a{home.x - home.x % 1600 + 100, home.y - home.y % 1600 + 100, NoZ};
    const Point b{a.x + 700, a.y + 900, NoZ};
    bool flip = false;
    for (auto _ : state) {
        o->SetPosNow((flip = !flip) ? a : b);
    }
    // The world is shared, so the object goes back to its place; otherwise the counts of later
    // queries could depend on which benchmarks ran before.
    o->SetPosNow(home);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveWithinBucket);

void BM_MoveAcrossBuckets(benchmark::State& state) {
    GameObject* o = TheWorld().objects[54321];
    const Point home = o->m_ptPos;
    // 40000 / 1600 is exactly 25 and 41700 / 1600 rounds down to 26, so with equal y each move
    // goes to the neighbouring bucket in x.
    const Point a{40000, 40000, NoZ}, b{41700, 40000, NoZ};
    bool flip = false;
    for (auto _ : state) {
        o->SetPosNow((flip = !flip) ? a : b);
    }
    o->SetPosNow(home);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoveAcrossBuckets);

// The values index kQueryNames and travel as the benchmark's first argument, so both lists must
// keep the same order.
enum Query { kCircle1000, kCircle5000, kLine1500, kBox };
const char* const kQueryNames[] = {"circle r1000", "circle r5000", "line w1500", "box 20000"};

std::unique_ptr<VYK::IMapArea> MakeArea(int query) {
    const Point c{51200, 51200, NoZ};
    switch (query) {
    case kCircle1000: return std::make_unique<VYK::CMapAreaCircle>(c, 1000);
    case kCircle5000: return std::make_unique<VYK::CMapAreaCircle>(c, 5000);
    case kLine1500: return std::make_unique<VYK::CMapAreaLine>(Point{10000, 20000, NoZ}, Point{90000, 70000, NoZ}, 1500);
    default: return std::make_unique<VYK::CMapAreaBox>(Point{40000, 40000, NoZ}, Point{60000, 60000, NoZ});
    }
}

// Args: query, selective mask (1) or broad (0).
void BM_MapQuery(benchmark::State& state) {
    World& world = TheWorld();
    const auto area = MakeArea(int(state.range(0)));
    const uint32_t allOf = state.range(1) ? kBuilding : 1;
    VYK::GameObjectList out;
    for (auto _ : state) {
        // Emptied each round, so "found" is the result of one query and can be compared with the
        // plain scan's figure for the same arguments.
        out.clear();
        world.map.Collect(area.get(), out, allOf, 0xFFFFFFFFu);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(kQueryNames[state.range(0)]) + (state.range(1) ? " buildings" : " all"));
    state.counters["found"] = double(out.size());
}

void BM_PlainScanReference(benchmark::State& state) {
    // Builds the world before timing starts; otherwise the first PlainScan could create all 200
    // 000 objects inside the timed loop.
    TheWorld();
    const auto area = MakeArea(int(state.range(0)));
    const VYK::EnumMasks masks(state.range(1) ? kBuilding : 1, 0xFFFFFFFFu);
    VYK::GameObjectList out;
    for (auto _ : state) {
        out.clear();
        PlainScan(*area, masks, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(std::string(kQueryNames[state.range(0)]) + (state.range(1) ? " buildings" : " all"));
    state.counters["found"] = double(out.size());
}

// Four areas times two masks give eight argument pairs; both benchmarks use this one function, so
// each query has its reference row.
void QueryArgs(benchmark::internal::Benchmark* b) {
    for (int q : {kCircle1000, kCircle5000, kLine1500, kBox}) {
        for (int selective : {1, 0}) b->Args({q, selective});
    }
}
BENCHMARK(BM_MapQuery)->Apply(QueryArgs);
BENCHMARK(BM_PlainScanReference)->Apply(QueryArgs);

// Visitors pay one call per object; the shortcut circle enumeration with a counting visitor.
class CountVisitor final : public VYK::IMapEnum {
public:
    explicit CountVisitor(uint32_t allOf) : m_allOf(allOf) {}
    int Visit(GameObject*) override {
        ++count;
        return 1;
    }
    // The mask reaches the map through the visitor, since EnumCircle and EnumLine take no mask
    // argument here.
    uint32_t GetAllOfMask() override { return m_allOf; }
    // Runs on over all iterations without a reset, hence the division by the iteration count in
    // the benchmarks.
    int64_t count = 0;

private:
    uint32_t m_allOf;
};

void BM_EnumCircle(benchmark::State& state) {
    World& world = TheWorld();
    CountVisitor visitor(state.range(1) ? kBuilding : 1);
    for (auto _ : state) {
        world.map.EnumCircle(Point{51200, 51200, NoZ}, int32_t(state.range(0)), &visitor);
    }
    state.counters["found"] = double(visitor.count) / double(state.iterations());
}
BENCHMARK(BM_EnumCircle)->Args({1000, 0})->Args({5000, 0})->Args({5000, 1});

void BM_EnumLine(benchmark::State& state) {
    World& world = TheWorld();
    CountVisitor visitor(state.range(0) ? kBuilding : 1);
    for (auto _ : state) {
        // The same end points and width as kLine1500, so the visitor's cost can be set against
        // Collect on that line.
        world.map.EnumLine(Point{10000, 20000, NoZ}, Point{90000, 70000, NoZ}, 1500, &visitor);
    }
    state.counters["found"] = double(visitor.count) / double(state.iterations());
}
BENCHMARK(BM_EnumLine)->Arg(0)->Arg(1);

void BM_CollectGarbage10k(benchmark::State& state) {
    World& world = TheWorld();
    std::vector<GameObject*> batch;
    for (auto _ : state) {
        state.PauseTiming();
        batch.clear();
        // Made untimed and kept out of world.objects, so the plain scan never meets an object that
        // is about to be deleted.
        for (int i = 0; i < 10000; ++i) batch.push_back(world.Make(VYK::kInvalidPos, 0));
        state.ResumeTiming();
        for (GameObject* o : batch) {
            o->SetFlags(VYK::gofDestroyed);
            world.map.Detach(o);
            world.map.QueueDelete(o);
        }
        // The batch pointers must not be used after these passes; the next round clears them
        // before it makes new objects. The spare pool room holds two batches, so rounds depend on
        // the deleted objects' places being free again.
        for (int i = 0; i < 4; ++i) world.map.CollectGarbage();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CollectGarbage10k);

}  // namespace
