// Rebuilding one billboard cell of 200 objects, next to a plain loop writing four vertices per
// object as the reference for what the quad builder adds (state boxes, turns, saturation, pool).
#include "ZQ/Mesh/reRenderBillboardObjects.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZQ/Device/reVars.h"

namespace {

using namespace ZQ;

// Measures how fast the billboard renderer turns 200 made-up objects into the vertices of one
// cell. The world and terrain classes answer its queries with fixed values, so each iteration
// repeats the same work, while the plain loop reads the same object list and writes its vertices
// directly. The entity is only the address 64 used as an identity, with no object behind it, so it
// must not be dereferenced.
const VYK::Entity* BenchEntity() { return reinterpret_cast<const VYK::Entity*>(uintptr_t(64)); }

class BenchBillboardWorld final : public IBillboardWorld {
public:
    BenchBillboardWorld() {
        for (int32_t i = 0; i < 200; ++i) {
            BillboardObjectFacts o;
            o.entity = BenchEntity();
            o.billboardValue = 65536 + (i % 128);
            // Gives 5125, which fits the int16_t that the plain loop narrows it to.
            o.fadePacked = 80 * 64 + 5;
            // The factors scatter the objects without random numbers, so each run sees the same
            // layout. Coordinates wrap into 0 to 1023: object 28 gets x = 1036 % 1024 = 12.
            o.visualPos = QAR::Point{(i * 37) % 1024, (i * 53) % 1024, 200};
            o.visualAngle = (i * 997) % 21600;
            o.worldScale = 80 + i % 40;
            objects.push_back(o);
        }
    }
    bool TakeBillboardDirtyBox(QAR::Box&) override { return false; }
    // Appends the whole list whatever box is asked for, and leaves clearing the output to the
    // caller.
    void CollectBillboardObjects(const QAR::Box&, std::vector<BillboardObjectFacts>& out) override {
        out.insert(out.end(), objects.begin(), objects.end());
    }
    bool GetBillboardStateBox(const VYK::Entity*, int32_t, QAR::Point& min, QAR::Point& max) override {
        min = QAR::Point{-150, -120, 0};
        max = QAR::Point{150, 120, 900};
        return true;
    }
    std::vector<BillboardObjectFacts> objects;
};

class BenchBillboardTerrain final : public IBillboardTerrain {
public:
    bool GetPatchGrid(int32_t& widthUnits, int32_t& perRow, int32_t& perColumn) override {
        widthUnits = 4096;
        perRow = perColumn = 16;
        return true;
    }
    bool DescribeVisiblePatch(const void*, int32_t&, int32_t&, int32_t&) override { return false; }
};

void BM_RebuildCell200(benchmark::State& state) {
    Vars::zq_TerrainPatchesPerBbPatch.Set(4);
    BenchBillboardWorld world;
    BenchBillboardTerrain terrain;
    BillboardObjectRenderer renderer(world, terrain);
    if (!renderer.Init()) {
        state.SkipWithError("no grid");
        return;
    }
    for (auto _ : state) {
        renderer.RebuildCell(1024, 0, 0);
        renderer.BuildBuffers();  // no device: only the cell table follows
        benchmark::DoNotOptimize(renderer.GetCpuCopy().data());
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_RebuildCell200);

void BM_PlainFourVertices200(benchmark::State& state) {
    BenchBillboardWorld world;
    // Four vertices for each of the 200 objects, allocated once outside the timing. Object i fills
    // entries 4i to 4i + 3, so the last one ends at 799.
    std::vector<BillboardVertex> out(800);
    for (auto _ : state) {
        for (size_t i = 0; i < world.objects.size(); ++i) {
            const BillboardObjectFacts& o = world.objects[i];
            for (size_t k = 0; k < 4; ++k) {
                BillboardVertex& v = out[i * 4 + k];
                v.pos[0] = int16_t(o.visualPos.x);
                v.pos[1] = int16_t(o.visualPos.y);
                v.pos[2] = int16_t(o.visualPos.z);
                v.pos[3] = int16_t(o.fadePacked);
                std::memset(v.corner, 0, sizeof(v.corner));
                v.uv[0] = int16_t(k * 256);
                v.uv[1] = int16_t(k * 4);
                std::memcpy(v.color, &o.colorModifier, 4);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_PlainFourVertices200);

}  // namespace
