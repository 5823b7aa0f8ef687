// Bit-grid hot paths: random cell reads on a terrain-sized grid and its checksum, against a plain
// flat bitmap doing the same reads.
#include <benchmark/benchmark.h>

#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crRandom.h"

namespace {

constexpr uint32_t kSide = 4096;

// A mask like a terrain's: large uniform areas, some mixed tiles along coasts and roads.
void FillLikeTerrain(QAR::HierarchicalBitGrid64& g) {
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(1);
    for (uint32_t row = 0; row < kSide; ++row) {
        uint32_t coast = 1500 + uint32_t(rng.Below(200));
        g.SetRun(row, coast, kSide - 1, true);
        if (row % 97 == 0) g.SetRun(row, 0, kSide - 1, false);
        for (int i = 0; i < 4; ++i) g.Set(row, uint32_t(rng.Below(kSide)), true);
    }
    g.CollapseAll();
}

std::vector<uint32_t> Probes() {
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(2);
    std::vector<uint32_t> probes(1 << 16);
    for (uint32_t& p : probes) p = uint32_t(rng.Next());
    return probes;
}

void BM_BitGridRandomGet(benchmark::State& state) {
    QAR::HierarchicalBitGrid64 g(kSide, kSide);
    FillLikeTerrain(g);
    std::vector<uint32_t> probes = Probes();
    size_t i = 0;
    for (auto _ : state) {
        uint32_t p = probes[i++ & (probes.size() - 1)];
        benchmark::DoNotOptimize(g.Get(p % kSide, (p >> 12) % kSide));
    }
}
BENCHMARK(BM_BitGridRandomGet);

// Reference: the same reads on a flat bitmap of the same cells (2 MB, one bit per cell).
void BM_FlatBitmapRandomGet(benchmark::State& state) {
    QAR::HierarchicalBitGrid64 g(kSide, kSide);
    FillLikeTerrain(g);
    std::vector<uint32_t> flat(kSide * kSide / 32);
    for (uint32_t a = 0; a < kSide; ++a)
        for (uint32_t b = 0; b < kSide; ++b)
            if (g.Get(a, b)) flat[(a * kSide + b) / 32] |= 1u << (b % 32);
    std::vector<uint32_t> probes = Probes();
    size_t i = 0;
    for (auto _ : state) {
        uint32_t p = probes[i++ & (probes.size() - 1)];
        uint32_t a = p % kSide, b = (p >> 12) % kSide;
        benchmark::DoNotOptimize((flat[(a * kSide + b) / 32] >> (b % 32)) & 1);
    }
}
BENCHMARK(BM_FlatBitmapRandomGet);

void BM_BitGridChecksum(benchmark::State& state) {
    QAR::HierarchicalBitGrid64 g(kSide, kSide);
    FillLikeTerrain(g);
    for (auto _ : state) benchmark::DoNotOptimize(g.Checksum());
    state.counters["blocks"] = double(g.MemoryUsed() - g.GetTileCount() * sizeof(uintptr_t)) / 512;
}
BENCHMARK(BM_BitGridChecksum);

}  // namespace
