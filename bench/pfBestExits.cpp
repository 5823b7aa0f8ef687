// The best-exits search over a 400 x 400-cell rectangle of open water, in cells per second, with
// eight directions, against a plain breadth-first flood of the same cells over a flat visited
// array (the floor for any flood of that many cells).
#include <benchmark/benchmark.h>

#include <vector>

#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfBestExits.h"

namespace {

constexpr int32_t kCells = 400;

VYK::TerrainModel& Map() {
    static VYK::TerrainModel* t = [] {
        auto* m = new VYK::TerrainModel;
        if (!m->Allocate(113, 113)) std::abort();  // 448 x 448 pass cells, water pass open everywhere
        return m;
    }();
    return *t;
}

const QAR::Box kRect{{50, 50, QAR::NoZ}, {kCells * 50 + 49, kCells * 50 + 49, QAR::NoZ}};
const QAR::Point kStart{200 * 50 + 25, 200 * 50 + 25, QAR::NoZ};

void BM_BestExits(benchmark::State& state) {
    std::vector<QAR::Point> directions;
    for (int32_t i = 0; i < 8; ++i)
        directions.push_back(kStart + QAR::Point{(i % 3 - 1) * 1000 + 7, (i / 3 - 1) * 1000 + 3, QAR::NoZ});
    int64_t cells = 0;
    for (auto _ : state) {
        VYK::BestDirToRectEdgesWorker worker(Map(), kStart, kRect, directions, 100, 1 << 30);
        benchmark::DoNotOptimize(worker.Process());
        cells += worker.GetCellsTaken();
    }
    state.SetItemsProcessed(cells);
}
BENCHMARK(BM_BestExits)->Unit(benchmark::kMillisecond);

void BM_PlainFlood(benchmark::State& state) {
    int64_t cells = 0;
    for (auto _ : state) {
        std::vector<uint8_t> seen(size_t(kCells + 2) * size_t(kCells + 2), 0);
        std::vector<uint32_t> queue;
        queue.reserve(size_t(kCells) * size_t(kCells));
        auto visit = [&](int32_t x, int32_t y) {
            if (x < 1 || y < 1 || x > kCells || y > kCells) return;
            uint8_t& s = seen[size_t(y) * size_t(kCells + 2) + size_t(x)];
            if (s) return;
            s = 1;
            queue.push_back(uint32_t(y) << 16 | uint32_t(x));
        };
        visit(200, 200);
        for (size_t head = 0; head < queue.size(); ++head) {
            const int32_t x = int32_t(queue[head] & 0xFFFF), y = int32_t(queue[head] >> 16);
            visit(x + 1, y);
            visit(x - 1, y);
            visit(x, y + 1);
            visit(x, y - 1);
        }
        cells += int64_t(queue.size());
        benchmark::DoNotOptimize(queue.data());
    }
    state.SetItemsProcessed(cells);
}
BENCHMARK(BM_PlainFlood)->Unit(benchmark::kMillisecond);

}  // namespace
