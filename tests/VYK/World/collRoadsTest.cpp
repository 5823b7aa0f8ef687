// Road objects among the collision surfaces: their surfaces and the box around them come from the
// realm's road system, the cache keeps them like any object's until the road is reshaped, and
// painting them into the terrain marks the road grid under the road's bands.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Nav/NavWorld.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geRoadSystem.h"
#include "World/RoadTestSupport.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;
using VYK::WorldSurfaces;

bool SameTriangles(const WorldSurfaces& a, const WorldSurfaces& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& s, const auto& t) {
        return s.value == t.value && std::equal(s.corners, s.corners + 3, t.corners);
    });
}

class RoadSurfaces : public NavTest::NavWorld {
protected:
    RoadSurfaces() {
        L = VYK::InitLuaState();
        VYK::RegisterPointType(L);
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        RoadTest::MakeRoadClasses();
        m_entity = EntityTest::MakeSingle("road");
        m_entity->states[0].sizeWidth = 1200;
        VYK::FindStaticClassData(QAR::StrID("Road"))->entity = m_entity.get();
        terrain().Allocate(17, 17);
        const VYK::TerrainSizes& s = terrain().GetSizes();
        std::fill_n(terrain().GetHeightMap(), size_t(s.w) * size_t(s.h), uint16_t(200));
        std::fill_n(terrain().GetVisibleHeightMap(), size_t(s.w) * size_t(s.h), uint16_t(200));
        terrain().SetUpdateArea(QAR::Box{Point{0, 0, NoZ}, Point{3200, 3200, NoZ}});
        m_objectRealm.terrain = [this](const Point& p) { return int32_t(VYK::SampleTerrainHeight(terrain(), p)); };
        m_objectRealm.roadSystem = m_roads.get();
        VYK::CollisionSurfaceCache::Get().Clear();
    }
    ~RoadSurfaces() override {
        VYK::CollisionSurfaceCache::Get().Clear();
        map.Init(QAR::Point{0, 0, NoZ}, 0);  // the roads give their records back while the system lives
        m_objectRealm.roadSystem = nullptr;
        VYK::FindStaticClassData(QAR::StrID("Road"))->entity = nullptr;
        EntityTest::ResetEntityTables();
        VYK::DoneLuaState();
    }
    VYK::TerrainModel& terrain() { return realm.terrain; }
    // A straight piece along y = 1600 from x = 400 to 2800, shaped.
    GameObject* Road() {
        GameObject* road = Make("Road", Point{400, 1600, NoZ});
        road->m_state = 0;
        RoadTest::SetRoadSpline(L, road, RoadTest::Straight(Point{400, 1600, NoZ}, Point{2800, 1600, NoZ}));
        m_roads->Update();
        return road;
    }

    lua_State* L = nullptr;
    std::unique_ptr<VYK::IRoadSystem> m_roads{VYK::CreateRoadSystem()};
    std::unique_ptr<VYK::Entity> m_entity;
};

TEST_F(RoadSurfaces, RoadsHaveTheSurfacesAndBoxOfTheirRoadSystem) {
    GameObject* road = Road();
    uint32_t kinds = 0;
    QAR::Box box;
    ASSERT_TRUE(VYK::GetObjectSurfaceInfo(*road, road->m_state, kinds, box));
    EXPECT_EQ(kinds, 0x10000u);
    QAR::Box expected;
    uint32_t roadKinds = 0;
    m_roads->GetSurfaceBox(road, expected, roadKinds);
    EXPECT_EQ(box.min, expected.min);
    EXPECT_EQ(box.max, expected.max);
    EXPECT_EQ(box.min.x, -600);

    WorldSurfaces computed, fromRoads;
    VYK::ComputeObjectSurfaces(*road, VYK::kSurfaceKindRoad, computed);
    m_roads->GetSurfaces(road, 16, fromRoads);
    ASSERT_EQ(computed.size(), 32u);
    EXPECT_TRUE(SameTriangles(computed, fromRoads));
    for (int kind : {VYK::kSurfaceKindWalk, VYK::kSurfaceKindBlockPass, VYK::kSurfaceKindTerrain}) {
        VYK::ComputeObjectSurfaces(*road, kind, computed);
        EXPECT_TRUE(computed.empty()) << kind;
    }

    // A road the realm's road system does not know has nothing.
    m_objectRealm.roadSystem = nullptr;
    ASSERT_TRUE(VYK::GetObjectSurfaceInfo(*road, road->m_state, kinds, box));
    EXPECT_TRUE(box.IsEmpty());
    VYK::ComputeObjectSurfaces(*road, VYK::kSurfaceKindRoad, computed);
    EXPECT_TRUE(computed.empty());
    m_objectRealm.roadSystem = m_roads.get();
}

TEST_F(RoadSurfaces, CollectionTakesTheBandsRaisedByTheAttachLevel) {
    GameObject* road = Road();
    VYK::SurfaceCollection c;
    VYK::CollectObjectSurfaces(*road, terrain(), c, 0xFFFFFFFFu, 2, false);
    EXPECT_EQ(c.counts[VYK::kSurfaceKindRoad], 32);
    EXPECT_EQ(c.points[VYK::kSurfaceKindRoad].size(), 96u);
    EXPECT_EQ(c.attributes[VYK::kSurfaceKindRoad], std::vector<uint8_t>(32, 2));
    EXPECT_LE(c.bounds.min.x, 400);
    EXPECT_GE(c.bounds.max.x, 2800);
    EXPECT_LE(c.bounds.min.y, 1000);
    EXPECT_GE(c.bounds.max.y, 2200);
}

// The cache keeps a road's bands like any object's, and forgets them when the road is reshaped.
TEST_F(RoadSurfaces, TheCacheForgetsAReshapedRoad) {
    GameObject* road = Road();
    VYK::CollisionSurfaceCache& cache = VYK::CollisionSurfaceCache::Get();
    cache.Trim();  // a frame is counted: entries are kept from now on
    WorldSurfaces before, again;
    cache.GetSurfaces(before, VYK::kSurfaceKindRoad, road);
    EXPECT_EQ(cache.GetEntryCount(), 1u);
    cache.GetSurfaces(again, VYK::kSurfaceKindRoad, road);
    EXPECT_TRUE(SameTriangles(before, again));

    RoadTest::SetRoadSpline(L, road, RoadTest::Straight(Point{400, 1000, NoZ}, Point{2800, 1000, NoZ}));
    m_roads->MarkChanged(road);
    m_roads->Update();
    EXPECT_EQ(cache.GetEntryCount(), 0u);
    cache.GetSurfaces(again, VYK::kSurfaceKindRoad, road);
    ASSERT_EQ(again.size(), 32u);
    EXPECT_EQ(again[0].corners[0].y, 1000 + 550);
}

// Painted into the terrain, the bands mark the road grid 400 to 550 from the centre line on both
// sides; the centre line and the land grid stay as they were.
TEST_F(RoadSurfaces, ApplicationMarksTheRoadGridUnderTheBands) {
    terrain().GetLandPassGrid()->Fill(true);
    terrain().GetRoadGrid()->Fill(false);
    GameObject* road = Road();
    VYK::ApplyObjectSurfaces(*road, 0xFFFFFFFFu, terrain());
    struct Cell {
        int32_t y;
        bool road;
    } cells[] = {{1600 + 475, true}, {1600 - 475, true}, {1600, false}, {1600 + 700, false}, {1600 - 700, false}};
    const uint32_t column = 1600 / 50;
    for (const Cell& c : cells) {
        EXPECT_EQ(terrain().GetRoadGrid()->Get(uint32_t(c.y / 50), column), c.road) << c.y;
        EXPECT_TRUE(terrain().GetLandPassGrid()->Get(uint32_t(c.y / 50), column)) << c.y;
    }
}

}  // namespace
