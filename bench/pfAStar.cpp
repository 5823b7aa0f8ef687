// Grid A* throughput: paths per second on a 512 x 512-cell map (open, maze, long detour) against
// a plain A* over the same grid, costs, heuristic and neighbour order with std::priority_queue and
// a visited array cleared per search; and the node heap's push and pop against
// std::priority_queue at 10^5 nodes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <queue>
#include <vector>

#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfAStar.h"
#include "VYK/Nav/pfConfig.h"

namespace {

constexpr int32_t kSide = 512;  // cells: 129 x 129 height samples
constexpr int32_t kCost = 30;   // terrain 3 x hor 10; the maps carry no roads

enum MapKind { kOpen, kMaze, kDetour };

bool Blocked(MapKind kind, int32_t x, int32_t y) {
    switch (kind) {
    case kOpen: return false;
    case kMaze:
        // Walls every 32 columns, their gap alternating between the top and the bottom.
        return x % 32 == 16 && ((x / 32) % 2 == 0 ? y > 8 : y < kSide - 9);
    case kDetour:
        // A long wall between start and goal, open only at the far end, and a pocket.
        return (x == 256 && y > 4) || (y == 300 && x > 100 && x < 256);
    }
    return false;
}

class BenchRealm : public VYK::IPathfindRealm {
public:
    explicit BenchRealm(MapKind kind) {
        terrain.Allocate(kSide / 4 + 1, kSide / 4 + 1);
        pass.assign(size_t(kSide) * kSide, 1);
        for (int32_t y = 0; y < kSide; ++y)
            for (int32_t x = 0; x < kSide; ++x)
                if (Blocked(kind, x, y)) {
                    terrain.GetLandPassGrid()->Set(uint32_t(y), uint32_t(x), false);
                    pass[size_t(y) * kSide + size_t(x)] = 0;
                }
        config.hor = 10;
        config.pqInitSize = kSide * kSide;
        config.classes[0] = VYK::PassClass{kSide * kSide, 1, 1, 3, false, false, true, 9, 200};
    }
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }
    VYK::IMap* GetMap() override { return nullptr; }

    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;
    std::vector<uint8_t> pass;
};

// The same search without the engine's heap, visited words or straightening.
class PlainAStar {
public:
    explicit PlainAStar(const std::vector<uint8_t>& pass)
        : m_pass(pass), m_visited(pass.size()), m_parent(pass.size()) {}

    size_t Run(int32_t sx, int32_t sy, int32_t tx, int32_t ty) {
        std::fill(m_visited.begin(), m_visited.end(), 0);
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        auto offer = [&](int32_t x, int32_t y, int32_t g, int32_t parent) {
            if (x < 0 || y < 0 || x >= kSide || y >= kSide) return false;
            const int32_t i = y * kSide + x;
            if (m_visited[size_t(i)] || !m_pass[size_t(i)]) return false;
            m_visited[size_t(i)] = 1;
            m_parent[size_t(i)] = parent;
            const int32_t h = (std::abs(x - tx) + std::abs(y - ty)) * kCost * 4;
            open.push(Entry{uint32_t(g + h), i, g});
            return x == tx && y == ty;
        };
        static constexpr int32_t kDir[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
        bool reached = offer(sx, sy, 0, -1);
        while (!reached && !open.empty()) {
            const Entry e = open.top();
            open.pop();
            const int32_t x = e.cell % kSide, y = e.cell / kSide;
            for (const auto& d : kDir)
                if ((reached = offer(x + d[0], y + d[1], e.g + kCost, e.cell))) break;
        }
        size_t length = 0;
        for (int32_t i = ty * kSide + tx; reached && i != -1; i = m_parent[size_t(i)]) ++length;
        return length;
    }

private:
    struct Entry {
        uint32_t f;
        int32_t cell;
        int32_t g;
        bool operator>(const Entry& o) const { return f > o.f; }
    };
    const std::vector<uint8_t>& m_pass;
    std::vector<uint8_t> m_visited;
    std::vector<int32_t> m_parent;
};

void BM_AStarPathfinder(benchmark::State& state) {
    BenchRealm realm(MapKind(state.range(0)));
    auto pf = VYK::AStarPathfinder::New(&realm);
    const QAR::Point start{10 * 50 + 25, 10 * 50 + 25, 0};
    const QAR::Point goal{500 * 50 + 25, 500 * 50 + 25, 0};
    for (auto _ : state) {
        auto path = pf->FindPath(start, &goal, &goal + 1, 100, 100, 0, 0, 0, 0);
        benchmark::DoNotOptimize(path.get());
        if (!path || path->IsPartial()) state.SkipWithError("no path");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AStarPathfinder)->Arg(kOpen)->Arg(kMaze)->Arg(kDetour)->Unit(benchmark::kMicrosecond);

void BM_PlainAStar(benchmark::State& state) {
    BenchRealm realm(MapKind(state.range(0)));
    PlainAStar plain(realm.pass);
    for (auto _ : state) {
        const size_t length = plain.Run(10, 10, 500, 500);
        benchmark::DoNotOptimize(length);
        if (length == 0) state.SkipWithError("no path");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainAStar)->Arg(kOpen)->Arg(kMaze)->Arg(kDetour)->Unit(benchmark::kMicrosecond);

constexpr int kHeapNodes = 100000;

std::vector<int32_t> Priorities() {
    std::vector<int32_t> f(kHeapNodes);
    uint32_t seed = 7;
    for (int32_t& v : f) {
        seed = seed * 1664525u + 1013904223u;
        v = int32_t(seed >> 8);
    }
    return f;
}

// Items: one push and one pop each.
void BM_PathNodeHeap(benchmark::State& state) {
    const std::vector<int32_t> f = Priorities();
    VYK::PathNodeHeap heap;
    heap.Reserve(kHeapNodes);
    for (auto _ : state) {
        for (int i = 0; i < kHeapNodes; ++i) heap.Push(VYK::PathNode{i, i, 0, f[size_t(i)], i});
        while (!heap.Empty()) benchmark::DoNotOptimize(heap.Pop());
    }
    state.SetItemsProcessed(state.iterations() * kHeapNodes);
}
BENCHMARK(BM_PathNodeHeap);

void BM_StdPriorityQueue(benchmark::State& state) {
    const std::vector<int32_t> f = Priorities();
    auto greater = [](const VYK::PathNode& a, const VYK::PathNode& b) { return uint32_t(a.f) > uint32_t(b.f); };
    std::vector<VYK::PathNode> storage;
    storage.reserve(kHeapNodes);
    std::priority_queue<VYK::PathNode, std::vector<VYK::PathNode>, decltype(greater)> heap(greater, std::move(storage));
    for (auto _ : state) {
        for (int i = 0; i < kHeapNodes; ++i) heap.push(VYK::PathNode{i, i, 0, f[size_t(i)], i});
        while (!heap.empty()) {
            benchmark::DoNotOptimize(heap.top());
            heap.pop();
        }
    }
    state.SetItemsProcessed(state.iterations() * kHeapNodes);
}
BENCHMARK(BM_StdPriorityQueue);

}  // namespace
