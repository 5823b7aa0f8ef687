// A road system over a hand-built graph for the road script functions' tests and benchmark: each
// road a straight piece from a to b (or a crossroad at a point) with the links and end neighbours
// the test gives it, so searches and queries can be checked without shaping real roads.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "QAR/memFixedAlloc.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRoadSystem.h"

namespace RoadGraph {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

class GraphRoads final : public VYK::IRoadSystem {
public:
    struct Road {
        Point a, b;
        bool crossroad = false;
        std::vector<GameObject*> links;
        GameObject* start = nullptr;  // end neighbours of a piece
        GameObject* end = nullptr;
    };

    void AddPiece(GameObject* road, const Point& a, const Point& b) { roads[road] = Road{a, b, false, {}, nullptr, nullptr}; }
    void AddCrossroad(GameObject* road, const Point& at) { roads[road] = Road{at, at, true, {}, nullptr, nullptr}; }
    // Links both ways; a piece's first link at its start, its second at its end.
    void Link(GameObject* x, GameObject* y) {
        for (auto [from, to] : {std::pair{x, y}, std::pair{y, x}}) {
            Road& r = roads.at(from);
            r.links.push_back(to);
            if (!r.crossroad) (r.links.size() == 1 ? r.start : r.end) = to;
        }
    }

    void AddRoad(GameObject*) override { calls.push_back("add"); }
    void RemoveRoad(GameObject*) override { calls.push_back("remove"); }
    void ReleaseRoad(GameObject* road) override { roads.erase(road); }
    void MarkChanged(GameObject*) override { calls.push_back("mark"); }
    void UpdateShape(GameObject*) override { calls.push_back("shape"); }
    void Update() override { calls.push_back("update"); }
    void Lock(bool lock) override { calls.push_back(lock ? "lock" : "unlock"); }
    bool IsCrossroad(const GameObject* road) const override {
        const Road* r = Find(road);
        return r && r->crossroad;
    }
    int GetNeighbours(const GameObject* road, GameObject** out) const override {
        const Road* r = Find(road);
        if (!r) return 0;
        if (!out) return r->crossroad ? int(r->links.size()) : 2;
        std::copy(r->links.begin(), r->links.end(), out);
        return int(r->links.size());
    }
    void GetEndNeighbours(const GameObject* road, GameObject** start, GameObject** end) const override {
        const Road* r = Find(road);
        *start = r && !r->crossroad ? r->start : nullptr;
        *end = r && !r->crossroad ? r->end : nullptr;
    }
    int32_t GetLength(const GameObject* road) const override {
        const Road* r = Find(road);
        return r ? r->a.Dist2D(r->b) : 0;
    }
    void GetPoints(const GameObject* road, Point out[4]) const override {
        const Road* r = Find(road);
        if (!r) return;
        for (int i = 0; i < 4; ++i) out[i] = Point::Lerp(r->a, r->b, i, 3);
    }
    // The nearest point of the straight piece; the refinement is not needed on a line.
    Point GetClosestPoint(const GameObject* road, const Point& p, int32_t* outParam, int32_t) const override {
        const Road* r = Find(road);
        if (!r) return QAR::OriginPoint;
        const double dx = r->b.x - r->a.x, dy = r->b.y - r->a.y, n = dx * dx + dy * dy;
        const double t = n > 0 ? std::clamp(((p.x - r->a.x) * dx + (p.y - r->a.y) * dy) / n, 0.0, 1.0) : 0.0;
        const int32_t param = int32_t(std::lround(t * 4096));
        if (outParam) *outParam = param;
        return GetPointAt(road, param);
    }
    Point GetPointAt(const GameObject* road, int32_t t) const override {
        const Road* r = Find(road);
        if (!r) return VYK::kInvalidPos;
        return Point{r->a.x + int32_t(int64_t(r->b.x - r->a.x) * t / 4096), r->a.y + int32_t(int64_t(r->b.y - r->a.y) * t / 4096),
                     NoZ};
    }

    std::map<const GameObject*, Road> roads;
    std::vector<std::string> calls;

private:
    const Road* Find(const GameObject* road) const {
        const auto it = roads.find(road);
        return it == roads.end() ? nullptr : &it->second;
    }
};

}  // namespace RoadGraph

namespace RoadGraph {

// Plain object records from the object pools, returned to them with the holder.
class PlainObjects {
public:
    PlainObjects() = default;
    PlainObjects(const PlainObjects&) = delete;
    PlainObjects& operator=(const PlainObjects&) = delete;
    ~PlainObjects() {
        for (GameObject* object : objects) delete object;
    }
    GameObject* Make() {
        void* memory = VYK::GetGameObjectAllocator()->Alloc(uint32_t(VYK::GameObjectRecordSize()));
        objects.push_back(new (memory) GameObject(GameObject::PlainTag{}));
        return objects.back();
    }
    std::vector<GameObject*> objects;
};

// An n x n grid of crossroads 1000 apart, each linked to its four neighbours; row-major.
inline std::vector<GameObject*> BuildGrid(GraphRoads& graph, PlainObjects& objects, int n) {
    std::vector<GameObject*> grid(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            GameObject* node = grid[size_t(y) * n + x] = objects.Make();
            graph.AddCrossroad(node, Point{x * 1000, y * 1000, NoZ});
            if (x > 0) graph.Link(grid[size_t(y) * n + x - 1], node);
            if (y > 0) graph.Link(grid[size_t(y - 1) * n + x], node);
        }
    return grid;
}

}  // namespace RoadGraph
