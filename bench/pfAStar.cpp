// Grid A* throughput: paths per second on a 512 x 512-cell map (open, maze, long detour) against
// a plain A* over the same grid, costs, heuristic and neighbour order with std::priority_queue and
// a visited array of search stamps (nothing cleared per search, as the engine clears nothing); the
// engine's figures include the straightening of its cell chain into waypoints, which the plain
// search does not do (the short requests compare it also with a plain straightening after the plain
// search); 2048 short requests on a 1024 x 1024-cell map with a quarter
// of its cells walled (mean, p50 and p99 per request, both searches); a walled-in goal, which
// searches every cell the start reaches (time per 10^5 cells); and the node heap's push and pop
// against std::priority_queue at 10^5 nodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <queue>
#include <vector>

#include "BenchRatio.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfAStar.h"
#include "VYK/Map/pfConfig.h"

namespace {

constexpr int32_t kSide = 512;  // cells: 129 x 129 height samples
constexpr int32_t kCost = 30;   // terrain 3 x hor 10; the maps carry no roads

enum MapKind { kOpen, kMaze, kDetour, kWalledGoal, kScattered };

// The large map of short requests.
constexpr int32_t kLargeSide = 1024;

uint32_t Hash(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}

bool Blocked(MapKind kind, int32_t x, int32_t y) {
    switch (kind) {
    case kWalledGoal:
        // A closed square ring around the goal cell (500, 500).
        return std::max(std::abs(x - 500), std::abs(y - 500)) == 3;
    case kScattered: return Hash(uint32_t(y) * kLargeSide + uint32_t(x)) % 4 == 0;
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
    explicit BenchRealm(MapKind kind, int32_t side = kSide) : side(side) {
        terrain.Allocate(side / 4 + 1, side / 4 + 1);
        pass.assign(size_t(side) * side, 1);
        for (int32_t y = 0; y < side; ++y)
            for (int32_t x = 0; x < side; ++x)
                if (Blocked(kind, x, y)) {
                    terrain.GetLandPassGrid()->Set(uint32_t(y), uint32_t(x), false);
                    pass[size_t(y) * side + size_t(x)] = 0;
                }
        terrain.GetLandPassGrid()->CollapseAll();
        config.hor = 10;
        config.pqInitSize = side * side;
        config.classes[0] = VYK::PassClass{side * side, 1, 1, 3, false, false, true, 9, 200};
    }
    int32_t side;
    VYK::TerrainModel* GetTerrainModel() override { return &terrain; }
    VYK::PathfindConfig* GetPathfindConfig() override { return &config; }
    VYK::IMap* GetMap() override { return nullptr; }

    VYK::TerrainModel terrain;
    VYK::PathfindConfig config;
    std::vector<uint8_t> pass;
};

// The same search without the engine's heap or visited words; its straightening is a separate,
// plain step.
class PlainAStar {
public:
    explicit PlainAStar(const std::vector<uint8_t>& pass, int32_t side = kSide)
        : m_side(side), m_pass(pass), m_visited(pass.size()), m_parent(pass.size()) {}

    size_t Run(int32_t sx, int32_t sy, int32_t tx, int32_t ty) {
        // A new stamp marks every cell unvisited; at the wrap the stamps start over.
        if (++m_stamp == 0) {
            std::fill(m_visited.begin(), m_visited.end(), 0);
            m_stamp = 1;
        }
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        auto offer = [&](int32_t x, int32_t y, int32_t g, int32_t parent) {
            if (x < 0 || y < 0 || x >= m_side || y >= m_side) return false;
            const int32_t i = y * m_side + x;
            if (m_visited[size_t(i)] == m_stamp || !m_pass[size_t(i)]) return false;
            m_visited[size_t(i)] = m_stamp;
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
            const int32_t x = e.cell % m_side, y = e.cell / m_side;
            for (const auto& d : kDir)
                if ((reached = offer(x + d[0], y + d[1], e.g + kCost, e.cell))) break;
        }
        size_t length = 0;
        for (int32_t i = ty * m_side + tx; reached && i != -1; i = m_parent[size_t(i)]) ++length;
        m_reached = reached;
        m_goal = ty * m_side + tx;
        return length;
    }

    // Straightens the last path found, greedily: from an anchor, the chain's cells are taken while
    // a line of cells (Bresenham) from the anchor to each stays on passable cells; the last cell it
    // reached becomes a waypoint and the next anchor. Returns the number of waypoints.
    size_t Straighten() {
        m_chain.clear();
        for (int32_t i = m_goal; m_reached && i != -1; i = m_parent[size_t(i)]) m_chain.push_back(i);
        if (m_chain.empty()) return 0;
        std::reverse(m_chain.begin(), m_chain.end());
        size_t waypoints = 1, anchor = 0;
        for (size_t i = 2; i < m_chain.size(); ++i)
            if (!Sees(m_chain[anchor], m_chain[i])) {
                anchor = i - 1;
                ++waypoints;
            }
        return waypoints + (m_chain.size() > 1);
    }

    // Every cell of the line from cell a to cell b is passable.
    bool Sees(int32_t a, int32_t b) const {
        int32_t x = a % m_side, y = a / m_side;
        const int32_t tx = b % m_side, ty = b / m_side;
        const int32_t dx = std::abs(tx - x), dy = -std::abs(ty - y);
        const int32_t sx = x < tx ? 1 : -1, sy = y < ty ? 1 : -1;
        int32_t err = dx + dy;
        for (;;) {
            if (!m_pass[size_t(y) * size_t(m_side) + size_t(x)]) return false;
            if (x == tx && y == ty) return true;
            const int32_t e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y += sy;
            }
        }
    }

private:
    struct Entry {
        uint32_t f;
        int32_t cell;
        int32_t g;
        bool operator>(const Entry& o) const { return f > o.f; }
    };
    int32_t m_side;
    const std::vector<uint8_t>& m_pass;
    std::vector<uint32_t> m_visited;
    uint32_t m_stamp = 0;
    std::vector<int32_t> m_parent;
    bool m_reached = false;
    int32_t m_goal = 0;
    std::vector<int32_t> m_chain;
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

// Processor time of this thread, so that other work on a shared machine disturbs the figures less.
double ThreadMicros() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

// Walled in, the search expands every cell the start reaches: all but the ring and its inside.
void BM_AStarWalledInGoal(benchmark::State& state) {
    BenchRealm realm(kWalledGoal);
    auto pf = VYK::AStarPathfinder::New(&realm);
    const QAR::Point start{10 * 50 + 25, 10 * 50 + 25, 0};
    const QAR::Point goal{500 * 50 + 25, 500 * 50 + 25, 0};
    double us = 0;
    for (auto _ : state) {
        const double t0 = ThreadMicros();
        auto path = pf->FindPath(start, &goal, &goal + 1, 100, 100, 0, 0, 0, 0);
        benchmark::DoNotOptimize(path.get());
        us += ThreadMicros() - t0;
        if (!path || !path->IsPartial()) state.SkipWithError("expected a partial path");
    }
    const double cells = double(kSide) * kSide - 7 * 7;
    state.counters["cells"] = cells;
    state.counters["us_per_1e5_cells"] = us / double(state.iterations()) * 1e5 / cells;
}
BENCHMARK(BM_AStarWalledInGoal)->Unit(benchmark::kMillisecond);

// 2048 requests between open cells at most 64 cells apart on each axis, the same for both searches,
// each goal reachable from its start (a goal walled in is the case above).
struct Request {
    int32_t sx, sy, tx, ty;
};

// The connected part (four neighbours) of every open cell.
std::vector<int32_t> Components(const BenchRealm& realm) {
    const int32_t side = realm.side;
    std::vector<int32_t> part(realm.pass.size(), -1);
    std::vector<int32_t> queue;
    for (int32_t seed = 0; seed < int32_t(part.size()); ++seed) {
        if (!realm.pass[size_t(seed)] || part[size_t(seed)] >= 0) continue;
        part[size_t(seed)] = seed;
        queue.assign(1, seed);
        for (size_t q = 0; q < queue.size(); ++q) {
            const int32_t c = queue[q], x = c % side, y = c / side;
            const int32_t next[4][3] = {{x > 0, c - 1}, {x + 1 < side, c + 1}, {y > 0, c - side}, {y + 1 < side, c + side}};
            for (const auto& n : next)
                if (n[0] && realm.pass[size_t(n[1])] && part[size_t(n[1])] < 0) {
                    part[size_t(n[1])] = seed;
                    queue.push_back(n[1]);
                }
        }
    }
    return part;
}

std::vector<Request> ShortRequests(const BenchRealm& realm) {
    const std::vector<int32_t> part = Components(realm);
    std::vector<Request> requests;
    uint32_t seed = 11;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return int32_t((seed >> 8) % n);
    };
    auto open = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < realm.side && y < realm.side && realm.pass[size_t(y) * realm.side + size_t(x)];
    };
    while (requests.size() < 2048) {
        const Request r{next(uint32_t(realm.side)), next(uint32_t(realm.side)), 0, 0};
        const Request q{r.sx, r.sy, r.sx + next(129) - 64, r.sy + next(129) - 64};
        if (open(q.sx, q.sy) && open(q.tx, q.ty) && (q.sx != q.tx || q.sy != q.ty) &&
            part[size_t(q.sy) * realm.side + size_t(q.sx)] == part[size_t(q.ty) * realm.side + size_t(q.tx)])
            requests.push_back(q);
    }
    return requests;
}

// Per-request processor times of one pass over the requests: mean, p50 and p99 in microseconds.
template <class Run>
void ShortRequestRun(benchmark::State& state, Run&& run, const std::vector<Request>& requests) {
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (const Request& r : requests) {
            const double t0 = ThreadMicros();
            run(r);
            us.push_back(ThreadMicros() - t0);
        }
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us) sum += v;
    state.counters["mean_us"] = sum / double(us.size());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.SetItemsProcessed(int64_t(state.iterations() * requests.size()));
}

// One request to the engine, from the centre of its start cell to the centre of its goal cell.
void EngineRequest(VYK::AStarPathfinder& pf, const Request& r) {
    const QAR::Point start{r.sx * 50 + 25, r.sy * 50 + 25, 0}, goal{r.tx * 50 + 25, r.ty * 50 + 25, 0};
    auto path = pf.FindPath(start, &goal, &goal + 1, 100, 100, 0, 0, 0, 0);
    benchmark::DoNotOptimize(path.get());
}

const BenchRealm& LargeRealm() {
    static const BenchRealm realm(kScattered, kLargeSide);
    return realm;
}

void BM_AStarShortRequests(benchmark::State& state) {
    BenchRealm& realm = const_cast<BenchRealm&>(LargeRealm());
    auto pf = VYK::AStarPathfinder::New(&realm);
    const std::vector<Request> requests = ShortRequests(realm);
    ShortRequestRun(state, [&](const Request& r) { EngineRequest(*pf, r); }, requests);
}
BENCHMARK(BM_AStarShortRequests)->Unit(benchmark::kMillisecond);

void BM_PlainAStarShortRequests(benchmark::State& state) {
    const BenchRealm& realm = LargeRealm();
    PlainAStar plain(realm.pass, realm.side);
    const std::vector<Request> requests = ShortRequests(realm);
    ShortRequestRun(state, [&](const Request& r) { benchmark::DoNotOptimize(plain.Run(r.sx, r.sy, r.tx, r.ty)); }, requests);
}
BENCHMARK(BM_PlainAStarShortRequests)->Unit(benchmark::kMillisecond);

// Both searches over the same requests side by side: the ratio engine / plain per pass.
void BM_AStarShortRequestsRatio(benchmark::State& state) {
    BenchRealm& realm = const_cast<BenchRealm&>(LargeRealm());
    auto pf = VYK::AStarPathfinder::New(&realm);
    PlainAStar plain(realm.pass, realm.side);
    const std::vector<Request> requests = ShortRequests(realm);
    bench::SideBySide(state, [&] {
        for (const Request& r : requests) EngineRequest(*pf, r);
    }, [&] {
        for (const Request& r : requests) benchmark::DoNotOptimize(plain.Run(r.sx, r.sy, r.tx, r.ty));
    });
}
BENCHMARK(BM_AStarShortRequestsRatio)->Unit(benchmark::kMillisecond);

// The same job on both sides: the plain search followed by its plain straightening, against the
// engine (which straightens inside FindPath); beside it, one more round of the plain searches alone
// (plain_search_us), so that the straightening's share is plain_us less that.
void BM_AStarShortRequestsStraightenedRatio(benchmark::State& state) {
    BenchRealm& realm = const_cast<BenchRealm&>(LargeRealm());
    auto pf = VYK::AStarPathfinder::New(&realm);
    PlainAStar plain(realm.pass, realm.side);
    const std::vector<Request> requests = ShortRequests(realm);
    bench::SideBySide(state, [&] {
        for (const Request& r : requests) EngineRequest(*pf, r);
    }, [&] {
        for (const Request& r : requests) {
            benchmark::DoNotOptimize(plain.Run(r.sx, r.sy, r.tx, r.ty));
            benchmark::DoNotOptimize(plain.Straighten());
        }
    });
    const double t0 = bench::ThreadNanos();
    for (const Request& r : requests) benchmark::DoNotOptimize(plain.Run(r.sx, r.sy, r.tx, r.ty));
    state.counters["plain_search_us"] = (bench::ThreadNanos() - t0) * 1e-3;
}
BENCHMARK(BM_AStarShortRequestsStraightenedRatio)->Unit(benchmark::kMillisecond);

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
