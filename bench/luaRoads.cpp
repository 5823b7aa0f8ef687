// The road searches of the road script functions. Road_FindPath's breadth-first search over a
// 71 x 71 grid of roads (5041) from one corner to the other, against a plain breadth-first search
// over the same adjacency held in index arrays; and Road_GetRoads' collection of 500 roads in range
// on a real object map, against a plain loop over the same 500 pieces and a sort. The road graph is
// the tests' hand-built one, so both sides ask the same questions of straight pieces.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "BenchWorld.h"
#include "VYK/World/mapMap.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaRoads.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geStaticClassData.h"
#include "tests/VYK/ScriptAPI/RoadGraphSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int kGrid = 71;
constexpr int kNearRoads = 500;

struct World {
    World() : pools(8000, 8000) {
        L = VYK::InitLuaState();
        if (!L) {
            std::fprintf(stderr, "benchmark set-up failed: no script state\n");
            std::exit(1);
        }
        grid = RoadGraph::BuildGrid(graph, plain, kGrid);
        // The same grid as index arrays for the plain search.
        std::unordered_map<const GameObject*, int> index;
        for (size_t i = 0; i < grid.size(); ++i) index[grid[i]] = int(i);
        adjacency.resize(grid.size());
        for (size_t i = 0; i < grid.size(); ++i)
            for (GameObject* link : graph.roads.at(grid[i]).links) adjacency[i].push_back(index.at(link));

        map.Init(Point{40000, 40000, NoZ}, 12);
        realm.map = &map;
        realm.roadSystem = &graph;
        VYK::SetObjectRealm(&realm);
        BenchWorld::MakeClass("Road").enumflags = 1 | VYK::efRoad | VYK::efVisible;
        // 25 x 20 pieces 200 long, 100 apart, all within 1600 of the centre.
        for (int i = 0; i < kNearRoads; ++i) {
            const Point a{18800 + (i % 25) * 100, 19000 + (i / 25) * 100, NoZ}, b = a + Point{0, 200, NoZ};
            GameObject* road = VYK::CreateGameObject(QAR::StrID("Road"), Point::Lerp(a, b, 1, 2));
            graph.AddPiece(road, a, b);
            pieces.push_back({a, b});
        }
    }

    BenchWorld::TestPools pools;
    lua_State* L = nullptr;
    RoadGraph::GraphRoads graph;
    RoadGraph::PlainObjects plain;
    std::vector<GameObject*> grid;
    std::vector<std::vector<int>> adjacency;
    VYK::CMap map;
    BenchWorld::FakeRealm realm;
    std::vector<std::pair<Point, Point>> pieces;
};

void BM_RoadFindPath(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    std::vector<GameObject*> path;
    int32_t mark = 0;
    for (auto _ : state) {
        const bool found = VYK::FindRoadPath(world.graph, ++mark, world.grid.front(), world.grid.back(), {}, &path);
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(std::to_string(world.grid.size()) + " roads, path of " + std::to_string(path.size()));
}
BENCHMARK(BM_RoadFindPath)->Unit(benchmark::kMicrosecond);

// The reference: breadth-first over index arrays with a stamp per search and the path read back.
void BM_PlainBreadthFirst(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    const int count = int(world.adjacency.size()), goal = count - 1;
    std::vector<int> stamp(size_t(count), 0), from(size_t(count), -1), queue, path;
    int search = 0;
    for (auto _ : state) {
        ++search;
        queue.assign(1, 0);
        stamp[0] = search;
        from[0] = -1;
        for (size_t head = 0; head < queue.size(); ++head) {
            const int node = queue[head];
            if (node == goal) break;
            for (int next : world.adjacency[size_t(node)]) {
                if (stamp[size_t(next)] == search) continue;
                stamp[size_t(next)] = search;
                from[size_t(next)] = node;
                queue.push_back(next);
            }
        }
        path.clear();
        for (int node = goal; node >= 0; node = from[size_t(node)]) path.push_back(node);
        std::reverse(path.begin(), path.end());
        benchmark::DoNotOptimize(path.data());
    }
    state.SetLabel(std::to_string(count) + " roads, path of " + std::to_string(path.size()));
}
BENCHMARK(BM_PlainBreadthFirst)->Unit(benchmark::kMicrosecond);

void BM_RoadGetRoads(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    const Point centre{20000, 20000, NoZ};
    size_t found = 0;
    for (auto _ : state) {
        const std::vector<VYK::RoadEntry> entries = VYK::FindNearRoads(world.graph, world.map, centre, 2000, 3000, "");
        found = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetLabel(std::to_string(found) + " roads in range");
}
BENCHMARK(BM_RoadGetRoads)->Unit(benchmark::kMicrosecond);

// The reference: every piece's closest point in a plain loop, then the same stable sort.
void BM_PlainNearPieces(benchmark::State& state) {
    World& world = BenchWorld::Lasting<World>();
    const Point centre{20000, 20000, NoZ};
    struct Near {
        size_t piece;
        Point point;
        int32_t dist;
    };
    std::vector<Near> entries;
    for (auto _ : state) {
        entries.clear();
        for (size_t i = 0; i < world.pieces.size(); ++i) {
            const auto& [a, b] = world.pieces[i];
            const double dx = b.x - a.x, dy = b.y - a.y, n = dx * dx + dy * dy;
            const double t = n > 0 ? std::clamp(((centre.x - a.x) * dx + (centre.y - a.y) * dy) / n, 0.0, 1.0) : 0.0;
            const Point p{a.x + int32_t(dx * t), a.y + int32_t(dy * t), NoZ};
            const int32_t d = p.Dist2D(centre);
            if (d <= 3000) entries.push_back({i, p, d});
        }
        std::stable_sort(entries.begin(), entries.end(), [](const Near& x, const Near& y) { return x.dist < y.dist; });
        benchmark::DoNotOptimize(entries.data());
    }
    state.SetLabel(std::to_string(entries.size()) + " roads in range");
}
BENCHMARK(BM_PlainNearPieces)->Unit(benchmark::kMicrosecond);

}  // namespace
