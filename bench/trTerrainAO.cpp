// Terrain ambient occlusion of a 1025-sample map (a rolling height field): the horizon scan alone
// against a plain loop that walks the eight directions of every sample and keeps its steepest
// horizon, and the whole image (scan, blur, scale to 2048 x 2048, grey texels). Items are grid
// samples.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Terrain/trTerrainAO.h"

namespace {

// Times terrain occlusion work on one synthetic height map. Each benchmark takes its own grid from
// Grid(), so results written by one run never reach another, and reports its rate in grid samples
// so that the three can be compared. Setup stays outside the timed loops.
constexpr int32_t kSamples = 1025;

// The waves swing at most 1900 around 3000, so heights stay within 1100 to 4900 and the cast to
// uint16_t neither wraps nor meets a negative value.
std::vector<uint16_t> RollingHeights() {
    std::vector<uint16_t> h(size_t(kSamples) * kSamples);
    for (int32_t y = 0; y < kSamples; ++y)
        for (int32_t x = 0; x < kSamples; ++x)
            h[size_t(y) * kSamples + size_t(x)] =
                uint16_t(3000 + 1500 * std::sin(x * 0.03) * std::cos(y * 0.045) + 400 * std::sin((x + y) * 0.2));
    return h;
}

ZQ::AOGrid Grid() {
    // Built on the first call and kept, because the sines are costly; the grid itself is made anew
    // for each caller.
    static const std::vector<uint16_t> heights = RollingHeights();
    ZQ::AOGrid grid;
    ZQ::HalveHeights(heights.data(), kSamples, kSamples, grid);
    return grid;
}

void BM_HorizonScan(benchmark::State& state) {
    ZQ::AOGrid grid = Grid();
    for (auto _ : state) {
        // The clear is part of the timed work. The plain loop needs none, as it assigns each
        // result outright.
        std::fill(grid.result.begin(), grid.result.end(), uint16_t(0));
        ZQ::ComputeHorizonAO(grid);
        benchmark::DoNotOptimize(grid.result.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(grid.result.size()));
}
BENCHMARK(BM_HorizonScan)->Unit(benchmark::kMillisecond);

// The reference: every sample looks back along its eight directions over the same window.
void BM_PlainHorizonLoop(benchmark::State& state) {
    ZQ::AOGrid grid = Grid();
    const int32_t w = grid.width, h = grid.height;
    const int32_t dx[8] = {1, -1, 0, 0, 1, -1, 1, -1}, dy[8] = {0, 0, 1, -1, 1, -1, -1, 1};
    for (auto _ : state) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t g = grid.heights[size_t(y) * size_t(w) + size_t(x)];
                uint32_t sum = 0;
                for (int d = 0; d < 8; ++d) {
                    // A diagonal step covers the square root of two times the distance of a
                    // straight one.
                    const float step = (dx[d] && dy[d]) ? grid.step * 1.4142135f : grid.step;
                    // Starting at zero means lower ground adds nothing: only samples above this
                    // one raise the horizon.
                    float best = 0;
                    for (int32_t k = 1; k <= grid.window; ++k) {
                        const int32_t sx = x - k * dx[d], sy = y - k * dy[d];
                        // Once a ray leaves the grid, larger k only lead farther out.
                        if (sx < 0 || sy < 0 || sx >= w || sy >= h) break;
                        const float slope = float(grid.heights[size_t(sy) * size_t(w) + size_t(sx)] - g) * grid.scale /
                                            (float(k) * step);
                        best = std::max(best, slope);
                    }
                    // Scales a quarter turn to 255 per direction. A slope of 1 gives 0.7854 *
                    // 162.34 = 127.5, cut to 127; eight such directions sum to 1016, and the limit
                    // of 2040 fits uint16_t.
                    if (best > 0) sum += uint32_t(QAR::Atan(double(best)) * 162.34283005547945);
                }
                grid.result[size_t(y) * size_t(w) + size_t(x)] = uint16_t(sum);
            }
        benchmark::DoNotOptimize(grid.result.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(grid.result.size()));
}
BENCHMARK(BM_PlainHorizonLoop)->Unit(benchmark::kMillisecond);

void BM_WholeAOImage(benchmark::State& state) {
    ZQ::AOGrid grid = Grid();
    ZQ::ComputeHorizonAO(grid);
    const std::vector<uint8_t> objects(size_t(ZQ::kAOTextureSide) * ZQ::kAOTextureSide, 0);
    std::vector<uint32_t> image;
    for (auto _ : state) {
        ZQ::BuildTerrainAOImage(grid, objects, ZQ::kAOTextureSide, image);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(grid.result.size()));
}
BENCHMARK(BM_WholeAOImage)->Unit(benchmark::kMillisecond);

}  // namespace
