// Terrain hot paths on a 2049 x 2049 map: the interpolating height samplers at random points
// against a nearest-sample read of the same array, and IsPassable against a flat bitmap of the
// land pass cells (the reference of bench/bitgrid.cpp).
#include <benchmark/benchmark.h>

#include <vector>

#include "QAR/crRandom.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"

namespace {

constexpr int32_t kSide = 2049;

// Rolling ground with a coast: heights everywhere, water over a third of the map, a land pass
// grid with uniform areas and mixed tiles along the coast.
VYK::TerrainModel& Map() {
    static VYK::TerrainModel* t = [] {
        auto* m = new VYK::TerrainModel;
        if (!m->Allocate(kSide, kSide)) std::abort();
        QAR::RandomGenMercenneTwister rng;
        rng.Seed(3);
        uint16_t* h = m->GetVisibleHeightMap();
        for (int32_t i = 0; i < kSide * kSide; ++i) h[i] = uint16_t(2000 + (i % kSide) + rng.Below(300));
        const VYK::TerrainSizes& s = m->GetSizes();
        uint16_t* w = m->GetWaterMap();
        for (int32_t y = 0; y < s.waterY; ++y)
            for (int32_t x = 0; x < s.waterX / 3; ++x) w[y * s.waterX + x] = 2600;
        QAR::HierarchicalBitGrid64* land = m->GetLandPassGrid();
        for (int32_t row = 0; row < s.passY; ++row) {
            const uint32_t coast = uint32_t(s.passX / 3 + int32_t(rng.Below(200)));
            land->SetRun(uint32_t(row), 0, coast, false);
            for (int k = 0; k < 4; ++k) land->Set(uint32_t(row), uint32_t(rng.Below(uint32_t(s.passX))), false);
        }
        land->CollapseAll();
        return m;
    }();
    return *t;
}

std::vector<QAR::Point> Points() {
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(4);
    std::vector<QAR::Point> points(1 << 16);
    const int32_t size = Map().GetSizeX();
    for (QAR::Point& p : points) p = {int32_t(rng.Below(uint32_t(size))), int32_t(rng.Below(uint32_t(size))), 0};
    return points;
}

void BM_SampleTerrainHeight(benchmark::State& state) {
    const VYK::TerrainModel& t = Map();
    const std::vector<QAR::Point> points = Points();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(VYK::SampleTerrainHeight(t, points[i++ & 0xFFFF]));
}
BENCHMARK(BM_SampleTerrainHeight);

void BM_SampleSurfaceHeight(benchmark::State& state) {
    const VYK::TerrainModel& t = Map();
    const std::vector<QAR::Point> points = Points();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(VYK::SampleSurfaceHeight(t, points[i++ & 0xFFFF]));
}
BENCHMARK(BM_SampleSurfaceHeight);

// Reference: the nearest sample of the same array, no interpolation.
void BM_NearestSampleRead(benchmark::State& state) {
    const VYK::TerrainModel& t = Map();
    const uint16_t* h = t.GetVisibleHeightMap();
    const std::vector<QAR::Point> points = Points();
    size_t i = 0;
    for (auto _ : state) {
        const QAR::Point& p = points[i++ & 0xFFFF];
        benchmark::DoNotOptimize(h[size_t((p.y + 100) / 200) * kSide + size_t((p.x + 100) / 200)]);
    }
}
BENCHMARK(BM_NearestSampleRead);

void BM_IsPassable(benchmark::State& state) {
    const VYK::TerrainModel& t = Map();
    const std::vector<QAR::Point> points = Points();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(t.IsPassable(1, points[i++ & 0xFFFF]));
}
BENCHMARK(BM_IsPassable);

// Reference: the same cells in a flat bitmap, one bit per cell.
void BM_FlatBitmapPassable(benchmark::State& state) {
    VYK::TerrainModel& t = Map();
    const uint32_t side = uint32_t(t.GetPassCellsX());
    std::vector<uint32_t> flat(size_t(side) * side / 32);
    for (uint32_t a = 0; a < side; ++a)
        for (uint32_t b = 0; b < side; ++b)
            if (t.GetLandPassGrid()->Get(a, b)) flat[(size_t(a) * side + b) / 32] |= 1u << (b % 32);
    const std::vector<QAR::Point> points = Points();
    size_t i = 0;
    for (auto _ : state) {
        const QAR::Point& p = points[i++ & 0xFFFF];
        const uint32_t a = uint32_t(p.y / 50), b = uint32_t(p.x / 50);
        benchmark::DoNotOptimize((flat[(size_t(a) * side + b) / 32] >> (b % 32)) & 1);
    }
}
BENCHMARK(BM_FlatBitmapPassable);

}  // namespace
