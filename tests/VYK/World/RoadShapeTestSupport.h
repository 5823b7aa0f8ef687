// Road shaping tests: a road system answering from tables the test fills, a recording shaping realm
// that hands it out with a real 33 x 33-sample terrain and the test world's map, and road and
// crossroad objects built in code.
#pragma once

#include <array>
#include <map>
#include <set>
#include <vector>

#include "World/BuildingTestSupport.h"
#include "World/FlattenTestSupport.h"
#include "VYK/World/bldFlatten.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geRoadSystem.h"

namespace RoadTest {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// Only what the shaping asks: points, crossroads and their roads.
class FakeRoads final : public VYK::IRoadSystem {
public:
    void AddRoad(GameObject*) override {}
    void RemoveRoad(GameObject*) override {}
    void ReleaseRoad(GameObject*) override {}
    void Update() override {}
    bool IsCrossroad(const GameObject* road) const override { return crossroads.count(road) != 0; }
    int GetNeighbours(const GameObject* road, GameObject** out) const override {
        const auto it = neighbours.find(road);
        if (it == neighbours.end()) return 0;
        if (out)
            for (size_t i = 0; i < it->second.size(); ++i) out[i] = it->second[i];
        return int(it->second.size());
    }
    void GetPoints(const GameObject* road, Point out[4]) const override {
        const auto it = points.find(road);
        if (it == points.end()) return;
        for (int i = 0; i < 4; ++i) out[i] = it->second[size_t(i)];
    }
    std::map<const GameObject*, std::array<Point, 4>> points;
    std::map<const GameObject*, std::vector<GameObject*>> neighbours;
    std::set<const GameObject*> crossroads;
};

class RoadWorld : public BuildingTest::Footprints {
protected:
    RoadWorld() {
        EXPECT_TRUE(terrain.Allocate(33, 33));  // 6400 x 6400 units
        map.Init(Point{6400, 6400, NoZ}, 4);    // the terrain's extent: no object stands outside
        realm.terrain = &terrain;
        realm.map = &map;
        realm.roads = &roads;
        VYK::PrepareFlattening(realm);
    }
    // Binds the work area again, seeding it from what stands now.
    void Rebind() {
        VYK::ResetFlattening();
        VYK::PrepareFlattening(realm);
    }
    // A road piece of the control points; width 1200 (no entity) unless a width is given.
    GameObject* Road(const char* name, std::array<Point, 4> control, int32_t width = -1) {
        if (width >= 0) {
            auto entity = EntityTest::MakeSingle(name);
            entity->states[0].sizeWidth = width;
            VYK::StaticClassData& data = ObjectTest::MakeClass(name);
            data.entity = entity.get();
            data.enumflags |= VYK::efRoad | 1u;
            m_entities.emplace_back(name, std::move(entity));
        } else {
            ObjectTest::MakeClass(name).enumflags |= VYK::efRoad | 1u;
        }
        GameObject* road = Object(name, control[0]);
        road->EnsureEx()->m_VisualClass = VYK::kVisualRoad;
        roads.points[road] = control;
        return road;
    }
    // A straight road from a to b, control points at the thirds.
    GameObject* Straight(const char* name, Point a, Point b, int32_t width = -1) {
        const Point third = (b - a) / 3;
        return Road(name, {a, a + third, a + third * 2, b}, width);
    }
    GameObject* Crossroad(const char* name, std::array<Point, 4> corners, std::vector<GameObject*> arms) {
        ObjectTest::MakeClass(name).enumflags |= VYK::efRoad | 1u;
        Point centre{0, 0, NoZ};
        for (const Point& c : corners) centre = Point{centre.x + c.x / 4, centre.y + c.y / 4, NoZ};
        GameObject* cross = Object(name, centre);
        cross->EnsureEx()->m_VisualClass = VYK::kVisualRoad;
        roads.points[cross] = corners;
        roads.crossroads.insert(cross);
        roads.neighbours[cross] = arms;
        return cross;
    }
    // An object that is no road.
    GameObject* Thing() {
        ObjectTest::MakeClass("Thing");
        return Object("Thing", Point{3000, 3000, NoZ});
    }
    // Every real and visible height from the function of the sample's position in units.
    template <class Fn>
    void Heights(Fn height) {
        for (int32_t y = 0; y < 33; ++y)
            for (int32_t x = 0; x < 33; ++x) {
                const auto h = uint16_t(height(x * 200, y * 200));
                terrain.GetHeightMap()[y * 33 + x] = h;
                terrain.GetVisibleHeightMap()[y * 33 + x] = h;
            }
    }
    uint16_t Real(int32_t x, int32_t y) const { return terrain.GetHeightMap()[(y / 200) * 33 + x / 200]; }
    uint16_t Visible(int32_t x, int32_t y) const { return terrain.GetVisibleHeightMap()[(y / 200) * 33 + x / 200]; }
    std::vector<uint16_t> RealHeights() const {
        return std::vector<uint16_t>(terrain.GetHeightMap(), terrain.GetHeightMap() + 33 * 33);
    }

    VYK::TerrainModel terrain;
    FakeRoads roads;
    FlattenTest::RecordingRealm realm;

private:
    FlattenTest::ScopedRealm m_scope{realm};
};

}  // namespace RoadTest
