// Cells per second of the line walk, and the gift-wrapping convex hull of 8 to 64 points next to a
// plain monotone-chain hull as the reference.
#include "QAR/crGeometry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Times a line walk and two convex hull methods. Both hull benchmarks take their points from
// RandomPoints with seed 99, so equal counts mean equal input. The generator wraps at 32 bits, and
// the upper 16 bits of each step modulo 20000 give coordinates from 0 to 19999.
std::vector<QAR::Point> RandomPoints(int n, uint32_t seed) {
    std::vector<QAR::Point> pts(n);
    for (auto& p : pts) {
        seed = seed * 1664525u + 1013904223u;
        p.x = int32_t(seed >> 16) % 20000;
        seed = seed * 1664525u + 1013904223u;
        p.y = int32_t(seed >> 16) % 20000;
    }
    return pts;
}

void BM_LineStepper(benchmark::State& state) {
    int64_t cells = 0;
    for (auto _ : state) {
        // Next uses the stepper up, so each pass starts a new one.
        QAR::LineStepper s(QAR::Point{0, 0, QAR::NoZ}, QAR::Point{10000, 3777, QAR::NoZ});
        QAR::Point p;
        while (s.Next(p)) {
            benchmark::DoNotOptimize(p);
            ++cells;
        }
    }
    state.SetItemsProcessed(cells);
}
BENCHMARK(BM_LineStepper);

void BM_ConvexHull(benchmark::State& state) {
    const auto pts = RandomPoints(int(state.range(0)), 99);
    std::vector<QAR::Point> hull;
    for (auto _ : state) {
        QAR::ComputeConvexHull2D(pts.data(), int(pts.size()), hull);
        benchmark::DoNotOptimize(hull.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvexHull)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

// Positive when b lies left of the line from o to a with y upwards, zero when all three are in
// line: (0, 0), (1, 0), (1, 1) gives 1.
int64_t Turn(const QAR::Point& o, const QAR::Point& a, const QAR::Point& b) {
    return (int64_t(a.x) - o.x) * (int64_t(b.y) - o.y) - (int64_t(a.y) - o.y) * (int64_t(b.x) - o.x);
}

void BM_MonotoneChainReference(benchmark::State& state) {
    const auto pts = RandomPoints(int(state.range(0)), 99);
    std::vector<QAR::Point> sorted, hull;
    for (auto _ : state) {
        // The sort works in place, so each pass needs the unsorted points again; this copy is
        // timed too.
        sorted = pts;
        std::sort(sorted.begin(), sorted.end(),
                  [](const QAR::Point& a, const QAR::Point& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
        // Room for both chains: at most n points in the lower one and n - 1 more in the upper.
        hull.assign(2 * sorted.size(), QAR::Point{});
        size_t k = 0;
        // Lower chain from left to right; a last point that makes no left turn is dropped, which
        // also removes points in line and duplicates.
        for (size_t i = 0; i < sorted.size(); ++i) {
            while (k >= 2 && Turn(hull[k - 2], hull[k - 1], sorted[i]) <= 0) --k;
            hull[k++] = sorted[i];
        }
        // Upper chain back from the second-last point, as the last is already stored. The bound t
        // keeps the lower chain from being popped. The walk ends on the starting point, so the
        // corners of a unit square leave k = 5.
        for (size_t i = sorted.size() - 1, t = k + 1; i > 0; --i) {
            while (k >= t && Turn(hull[k - 2], hull[k - 1], sorted[i - 1]) <= 0) --k;
            hull[k++] = sorted[i - 1];
        }
        benchmark::DoNotOptimize(hull.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MonotoneChainReference)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

}  // namespace
