// Walkable surfaces on a 513 x 513 map: GetHeight in a cell without a record, in a single-height
// sub-cell and in a sub-cell of 8 candidates with the owner, against SampleTerrainHeight alone;
// RebuildCell for 64 objects of 64 walk surfaces and Update after invalidating 10 x 10 cells
// (against a 16 ms frame); walkable rays, long and shallow or steep, against as many
// SampleTerrainHeight calls as the march samples.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "QAR/crRandom.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"

namespace {

namespace WS = VYK::WalkableSurfaces;

constexpr int32_t kSide = 513;  // 102400 units: 32 x 32 cells

class Objects : public VYK::IWalkSurfaceSource {
public:
    void Collect(const QAR::Box&, const QAR::Box& cell, std::vector<VYK::WalkObject>& out) override {
        // Objects whose extent overlaps the cell, as the object side's filter does.
        for (const Placed& p : placed)
            if (p.x + p.side > cell.min.x && p.x < cell.max.x && p.y + p.side > cell.min.y && p.y < cell.max.y)
                out.push_back(p.object);
    }
    struct Placed {
        int32_t x, y, side;
        VYK::WalkObject object;
    };
    std::vector<Placed> placed;
};

// A flat square platform as two triangles, clockwise seen from above.
void AddSquare(VYK::WalkObject& o, int32_t x0, int32_t y0, int32_t side, int32_t z) {
    const int32_t x1 = x0 + side, y1 = y0 + side;
    o.triangles.insert(o.triangles.end(),
                       {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x0, y0, z}, {x1, y1, z}, {x1, y0, z}});
}

struct World {
    VYK::TerrainModel terrain;
    Objects objects;
    World() {
        if (!terrain.Allocate(kSide, kSide)) std::abort();
        QAR::RandomGenMercenneTwister rng;
        rng.Seed(5);
        uint16_t* h = terrain.GetVisibleHeightMap();
        for (int32_t i = 0; i < kSide * kSide; ++i) h[i] = uint16_t(1000 + rng.Below(40));
        // Cell (1, 1): 8 stacked platforms over its middle. Cell (3, 3): one big flat platform.
        for (int32_t k = 0; k < 8; ++k) {
            Objects::Placed p{3300, 3300, 3000, {}};
            p.object.owner = reinterpret_cast<VYK::GameObject*>(intptr_t(16 * (k + 1)));
            AddSquare(p.object, 3300, 3300, 3000, 2000 + 10 * k);
            objects.placed.push_back(p);
        }
        Objects::Placed big{9700, 9700, 3000, {}};
        AddSquare(big.object, 9700, 9700, 3000, 3000);
        objects.placed.push_back(big);
        // Cells from (8, 8) on: 64 objects of 64 surfaces (32 small squares each) per cell.
        for (int32_t cy = 8; cy < 18; ++cy)
            for (int32_t cx = 8; cx < 18; ++cx)
                for (int32_t k = 0; k < 64; ++k) {
                    Objects::Placed p{cx * 3200 + (k % 8) * 400, cy * 3200 + (k / 8) * 400, 400, {}};
                    for (int32_t s = 0; s < 32; ++s)
                        AddSquare(p.object, p.x + (s % 4) * 90, p.y + (s / 4) * 45, 40, 1500 + 7 * s);
                    objects.placed.push_back(p);
                }
        WS::Init({terrain.GetSizeX(), terrain.GetSizeY(), QAR::NoZ}, &terrain, &objects);
        WS::Update();
    }
};

World& TheWorld() {
    static World* w = new World;
    return *w;
}

std::vector<QAR::Point> PointsIn(int32_t x0, int32_t y0, int32_t side) {
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(6);
    std::vector<QAR::Point> points(4096);
    for (QAR::Point& p : points) p = {x0 + rng.Below(side), y0 + rng.Below(side), 0};
    return points;
}

void BM_TerrainHeightAlone(benchmark::State& state) {
    const VYK::TerrainModel& t = TheWorld().terrain;
    const std::vector<QAR::Point> points = PointsIn(60000, 60000, 3000);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(VYK::SampleTerrainHeight(t, points[i++ & 4095]));
}
BENCHMARK(BM_TerrainHeightAlone);

void BM_GetHeightNoRecord(benchmark::State& state) {
    TheWorld();
    const std::vector<QAR::Point> points = PointsIn(60000, 60000, 3000);
    size_t i = 0;
    for (auto _ : state) {
        const QAR::Point& p = points[i++ & 4095];
        benchmark::DoNotOptimize(WS::GetHeight(p.x, p.y, false));
    }
}
BENCHMARK(BM_GetHeightNoRecord);

void BM_GetHeightSingleHeight(benchmark::State& state) {
    TheWorld();
    const std::vector<QAR::Point> points = PointsIn(10000, 10000, 2400);
    size_t i = 0;
    for (auto _ : state) {
        const QAR::Point& p = points[i++ & 4095];
        benchmark::DoNotOptimize(WS::GetHeight(p.x, p.y, false));
    }
}
BENCHMARK(BM_GetHeightSingleHeight);

void BM_GetHeightEightCandidatesWithOwner(benchmark::State& state) {
    TheWorld();
    const std::vector<QAR::Point> points = PointsIn(3400, 3400, 2800);
    size_t i = 0;
    for (auto _ : state) {
        const QAR::Point& p = points[i++ & 4095];
        VYK::GameObject* owner = nullptr;
        benchmark::DoNotOptimize(WS::GetHeight(p.x, p.y, false, &owner));
        benchmark::DoNotOptimize(owner);
    }
}
BENCHMARK(BM_GetHeightEightCandidatesWithOwner);

// One cell among 64 objects of 64 walk surfaces each.
void BM_RebuildCell64x64(benchmark::State& state) {
    TheWorld();
    for (auto _ : state) WS::RebuildCell(12, 12);
    WS::Update();  // frees the replaced records
}
BENCHMARK(BM_RebuildCell64x64)->Unit(benchmark::kMicrosecond);

// A frame's Update after 10 x 10 busy cells were invalidated; a frame lasts 16 ms.
void BM_UpdateAfterInvalidating10x10(benchmark::State& state) {
    TheWorld();
    for (auto _ : state) {
        WS::Invalidate({{8 * 3200, 8 * 3200, QAR::NoZ}, {18 * 3200 - 1, 18 * 3200 - 1, QAR::NoZ}});
        WS::Update();
    }
}
BENCHMARK(BM_UpdateAfterInvalidating10x10)->Unit(benchmark::kMillisecond);

// Rays over the busy cells: long and shallow (about 120 steps) or steep (a few steps).
void BM_WalkableRay(benchmark::State& state) {
    TheWorld();
    const bool steep = state.range(0) != 0;
    const VYK::RayVec origin{26000, 27000, steep ? 6000.0f : 2600.0f};
    const VYK::RayVec vector = steep ? VYK::RayVec{300, 200, -6000} : VYK::RayVec{30000, 20000, -1200};
    VYK::RayVec hit;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            WS::IntersectRay(hit, origin, {origin.x + vector.x, origin.y + vector.y, origin.z + vector.z}));
}
BENCHMARK(BM_WalkableRay)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same number of height samples as the shallow march takes (steps plus 13 bisections).
void BM_TerrainSamplesOfAShallowRay(benchmark::State& state) {
    const VYK::TerrainModel& t = TheWorld().terrain;
    for (auto _ : state)
        for (int32_t k = 0; k < 135; ++k)
            benchmark::DoNotOptimize(VYK::SampleTerrainHeight(t, 26000 + 166 * k, 27000 + 110 * k));
}
BENCHMARK(BM_TerrainSamplesOfAShallowRay)->Unit(benchmark::kMicrosecond);

}  // namespace
