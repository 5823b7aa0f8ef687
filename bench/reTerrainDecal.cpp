// The terrain-decal refresh over a box holding 5000 objects (every other one a decal, every tenth
// of those a road) against a plain enumeration of the same box: what the refresh adds to walking
// the objects is the world's facts and the link exchange per object.
#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <vector>

#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Terrain/trTerrainDecal.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace {

// Times ZQ::RefreshTerrainDecals and a bare EnumerateObjects walk over the same synthetic objects,
// so the gap between the two times is the refresh's own cost. The source owns the objects and
// hands out their addresses as game-object pointers; the world turns such a pointer back into the
// object to give its facts and its link. The world fills the world slots on construction, so it
// has to exist before a refresh runs. Both timed loops first set every link again, so each pass
// starts from the same state.
constexpr int32_t kDecalBenchObjects = 5000;

struct DecalBenchObject {
    ZQ::TerrainDecalFacts facts;
    std::atomic<ZQ::GameRenderObj*> link{nullptr};
    int32_t x = 0, y = 0;
};

// Points at no real object, so it may be stored and compared but not dereferenced. A cast from an
// integer is not a constant expression, hence const and not constexpr.
ZQ::GameRenderObj* const kDecalBenchLinked = reinterpret_cast<ZQ::GameRenderObj*>(uintptr_t(0x1000));

class DecalBenchWorld final : public ZQ::IRenderObjLinks,
                              public ZQ::ITerrainDecalWorld {
public:
    DecalBenchWorld() { ZQ::FillWorldSlots(this); }
    ~DecalBenchWorld() { ZQ::EmptyWorldSlots(this); }
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject* o) override { return Of(o).link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool DescribeTerrainDecal(VYK::GameObject* o, ZQ::TerrainDecalFacts& out) override {
        out = Of(o).facts;
        return true;
    }
    // Undoes the cast made in EnumerateObjects, so it is valid only for pointers to a
    // DecalBenchObject.
    static DecalBenchObject& Of(VYK::GameObject* o) { return *reinterpret_cast<DecalBenchObject*>(o); }
};

// A 100 x 50 grid of objects 20 units apart inside the box.
class DecalBenchSource final : public ZQ::ITerrainSource {
public:
    DecalBenchSource() {
        for (int32_t i = 0; i < kDecalBenchObjects; ++i) {
            DecalBenchObject& o = objects.emplace_back();
            // Object 4999 lands at x = 10000 + 99 * 20 = 11980 and y = 10000 + 49 * 20 = 10980.
            o.x = 10000 + (i % 100) * 20;
            o.y = 10000 + (i / 100) * 20;
            o.facts.terrainDecal = i % 2 == 0;
            o.facts.enumFlags = 8 | (i % 20 == 0 ? ZQ::kTerrainDecalRoadFlag : 0u);
        }
    }
    int32_t GetWidthSamples() const override { return 0; }
    int32_t GetHeightSamples() const override { return 0; }
    int32_t GetWidthUnits() const override { return 0; }
    int32_t GetHeightUnits() const override { return 0; }
    const uint16_t* GetVisibleHeights() const override { return nullptr; }
    uint32_t SampleVisibleHeight(int32_t, int32_t) const override { return 0; }
    uint32_t SampleWaterHeight(int32_t, int32_t) const override { return 0; }
    const uint8_t* GetTypeMap() const override { return nullptr; }
    int32_t GetTypeCellsX() const override { return 0; }
    int32_t GetTypeCellsY() const override { return 0; }
    int32_t GetBaseType() const override { return 0; }
    QAR::Box TakeDirtyHeights() override { return {}; }
    QAR::Box TakeDirtyTypes() override { return {}; }
    QAR::Box TakeDirtyPassability() override { return {}; }
    bool IsLeading() const override { return false; }
    std::string GetRealmFolder() const override { return {}; }
    // The minimum edges are inclusive, the maximum edges exclusive, and z is not tested. An object
    // needs every bit of allMask and at least one of anyMask, so an anyMask of 0 matches nothing.
    void EnumerateObjects(const QAR::Box& box, uint32_t allMask, uint32_t anyMask,
                          std::vector<VYK::GameObject*>& out) const override {
        for (const DecalBenchObject& o : objects)
            if (o.x >= box.min.x && o.x < box.max.x && o.y >= box.min.y && o.y < box.max.y &&
                (o.facts.enumFlags & allMask) == allMask && (o.facts.enumFlags & anyMask))
                out.push_back(reinterpret_cast<VYK::GameObject*>(const_cast<DecalBenchObject*>(&o)));
    }
    void EnumerateOutsideObjects(uint32_t, std::vector<VYK::GameObject*>&) const override {}
    void Relink() {
        for (DecalBenchObject& o : objects) o.link.store(kDecalBenchLinked, std::memory_order_relaxed);
    }

    // A deque because the atomic link makes the objects immovable, and because their addresses are
    // handed out as pointers.
    std::deque<DecalBenchObject> objects;
};

const QAR::Box kDecalBenchBox{QAR::Point{11000, 10500, 0}, QAR::Point{11000, 10500, 100}};

void BM_RefreshTerrainDecals(benchmark::State& state) {
    DecalBenchWorld world;
    DecalBenchSource source;
    // The one-point box grows by 1000 units: 100 x 50 objects 20 apart all lie inside.
    int64_t dropped = 0;
    for (auto _ : state) {
        source.Relink();
        dropped += ZQ::RefreshTerrainDecals(source, kDecalBenchBox);
    }
    state.counters["dropped"] = benchmark::Counter(double(dropped), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RefreshTerrainDecals);

void BM_PlainEnumeration(benchmark::State& state) {
    DecalBenchSource source;
    QAR::Box box = kDecalBenchBox;
    // Grown by hand to x 10000..12000 and y 9500..11500, to match the box the refresh walks.
    box.min.x -= 1000, box.min.y -= 1000, box.max.x += 1000, box.max.y += 1000;
    std::vector<VYK::GameObject*> out;
    for (auto _ : state) {
        source.Relink();
        // EnumerateObjects appends, so without this the list would grow by 5000 a pass; the
        // capacity is kept.
        out.clear();
        source.EnumerateObjects(box, 8, ~0u, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["objects"] = double(out.size());
}
BENCHMARK(BM_PlainEnumeration);

}  // namespace
