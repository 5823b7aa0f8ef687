// Grid algorithms on 1024 x 1024 grids in cells per second: the box blur at radius 4 and 32, the
// chamfer distance transform, the scan-line flood fill over one whole-grid region and through a
// maze, and the precise proximity field at d = 8 and 32, each against a plain loop adding a
// constant to every cell of the same array (the memory-bound floor).
#include <benchmark/benchmark.h>

#include <memory>

#include "QAR/crRandom.h"
#include "VYK/Map/gridFloat.h"
#include "VYK/World/gridOps.h"

namespace {

constexpr int32_t kSide = 1024;

std::unique_ptr<VYK::FloatGrid> Noise() {
    std::unique_ptr<VYK::FloatGrid> g(VYK::FloatGrid::New(kSide));
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(9);
    for (uint32_t i = 0; i < g->count; ++i) g->cells[i] = float(rng.Below(1024)) / 1024.0f;
    return g;
}

// Walls on every other row, each with one gap at alternating ends: the fill snakes through.
std::unique_ptr<VYK::FloatGrid> Maze() {
    std::unique_ptr<VYK::FloatGrid> g(VYK::FloatGrid::New(kSide));
    for (int32_t y = 1; y < kSide; y += 2)
        for (int32_t x = 0; x < kSide; ++x) g->At(x, y) = (x == ((y / 2) % 2 ? 0 : kSide - 1)) ? 0.0f : 1.0f;
    return g;
}

void Cells(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void BM_PlainAddConstant(benchmark::State& state) {
    auto g = Noise();
    for (auto _ : state) {
        for (uint32_t i = 0; i < g->count; ++i) g->cells[i] += 1.0f;
        benchmark::DoNotOptimize(g->cells);
    }
    Cells(state);
}
BENCHMARK(BM_PlainAddConstant);

void BM_BoxBlur(benchmark::State& state) {
    auto g = Noise();
    std::unique_ptr<VYK::FloatGrid> out(VYK::FloatGrid::New(kSide));
    for (auto _ : state) {
        VYK::BoxBlur(*g, *out, int32_t(state.range(0)));
        benchmark::DoNotOptimize(out->cells);
    }
    Cells(state);
}
BENCHMARK(BM_BoxBlur)->Arg(4)->Arg(32);

void BM_DistanceTransform(benchmark::State& state) {
    auto seeds = Noise();
    for (uint32_t i = 0; i < seeds->count; ++i) seeds->cells[i] = seeds->cells[i] > 0.99f ? 1.0f : 0.0f;
    std::unique_ptr<VYK::FloatGrid> g(VYK::FloatGrid::New(kSide));
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(seeds->cells, seeds->cells + seeds->count, g->cells);
        state.ResumeTiming();
        VYK::DistanceTransform(*g);
        benchmark::DoNotOptimize(g->cells);
    }
    Cells(state);
}
BENCHMARK(BM_DistanceTransform);

void BM_FloodFill(benchmark::State& state) {
    auto source = state.range(0) ? Maze() : std::unique_ptr<VYK::FloatGrid>(VYK::FloatGrid::New(kSide));
    std::unique_ptr<VYK::FloatGrid> g(VYK::FloatGrid::New(kSide));
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(source->cells, source->cells + source->count, g->cells);
        state.ResumeTiming();
        VYK::FloodFill(*g, 0, 0, 2.0f);
        benchmark::DoNotOptimize(g->cells);
    }
    Cells(state);
    state.SetLabel(state.range(0) ? "maze" : "whole grid");
}
BENCHMARK(BM_FloodFill)->Arg(0)->Arg(1);

void BM_ProximityPrecise(benchmark::State& state) {
    // A coastline: a disc of land filling half the grid, so most cells lie inside or near it.
    std::unique_ptr<VYK::FloatGrid> g(VYK::FloatGrid::New(kSide));
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            const int64_t dx = x - kSide / 2, dy = y - kSide / 2;
            g->At(x, y) = dx * dx + dy * dy < int64_t(400) * 400 ? 1.0f : 0.0f;
        }
    std::unique_ptr<VYK::FloatGrid> out(VYK::FloatGrid::New(kSide));
    for (auto _ : state) {
        VYK::CalculateProximityPrecise(*g, *out, 0.5f, int32_t(state.range(0)));
        benchmark::DoNotOptimize(out->cells);
    }
    Cells(state);
}
BENCHMARK(BM_ProximityPrecise)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
