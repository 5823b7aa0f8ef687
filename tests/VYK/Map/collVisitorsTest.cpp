// Segment queries over object surfaces: the nearest object hit, exclusion by object flags, the
// scaffold query stopping at its first building, and the count of visible buildings.
#include "VYK/Map/collVisitors.h"

#include <gtest/gtest.h>

#include "Nav/NavWorld.h"
#include "VYK/Map/collSurfaces.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using QAR::Vec3f;
using VYK::Entity;
using VYK::GameObject;

// A face across x = 0, 200 wide in y and 200 high, as two triangles.
std::vector<Entity::Surface> Face() {
    Entity::Surface a, b;
    a.corners[0] = Point{0, -100, 0};
    a.corners[1] = Point{0, 100, 200};
    a.corners[2] = Point{0, 100, 0};
    b.corners[0] = Point{0, -100, 0};
    b.corners[1] = Point{0, -100, 200};
    b.corners[2] = Point{0, 100, 200};
    return {a, b};
}

class Visitors : public NavTest::NavWorld {
protected:
    Visitors() {
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        m_entity = EntityTest::MakeSingle("gate");
        Entity::State& s = m_entity->states[0];
        for (int kind : {VYK::kSurfaceKindCollision, VYK::kSurfaceKindScafHeight}) s.surfaces[kind] = Face();
        s.surfacesBox = QAR::Box{Point{0, -100, 0}, Point{1, 100, 200}};
        VYK::StaticClassData& gate = ObjectTest::MakeClass("Gate");
        gate.entity = m_entity.get();
        gate.enumflags = VYK::efBuilding | VYK::efVisible | 1u;
        VYK::CollisionSurfaceCache::Get().Clear();
    }
    ~Visitors() override {
        VYK::CollisionSurfaceCache::Get().Clear();
        VYK::FindStaticClassData(QAR::StrID("Gate"))->entity = nullptr;
        EntityTest::ResetEntityTables();
    }
    GameObject* Gate(int32_t x) {
        GameObject* o = Make("Gate", Point{x, 1000, 0});
        o->m_state = 0;
        return o;
    }
    std::unique_ptr<Entity> m_entity;
};

TEST_F(Visitors, TheNearestSurfaceAlongASegment) {
    GameObject* near = Gate(1500);
    GameObject* far = Gate(2500);
    Gate(900);  // behind the start
    const Vec3f from{1000, 1000, 50}, to{3000, 1000, 50};
    VYK::CMapAreaLine area(Point{1000, 1000, NoZ}, Point{3000, 1000, NoZ}, 100);
    VYK::EnumIntersectSurfaces hits(from, to, area, VYK::kSurfaceKindCollision, 0);
    map.Enum(&area, &hits);
    EXPECT_EQ(hits.GetObject(), near);
    EXPECT_NEAR(hits.GetHit().x, 1500.0f, 0.5f);
    // Excluded by a game-object flag: the next one.
    near->SetFlags(VYK::gofMirrored);
    VYK::EnumIntersectSurfaces past(from, to, area, VYK::kSurfaceKindCollision, VYK::gofMirrored);
    map.Enum(&area, &past);
    EXPECT_EQ(past.GetObject(), far);
    // Scaffolds: the walk stops at the first building met.
    VYK::EnumIntersectBuildingScafHeight scaffold(from, to, area, 0);
    map.Enum(&area, &scaffold);
    EXPECT_NE(scaffold.GetObject(), nullptr);
    EXPECT_NEAR(scaffold.GetHit().y, 1000.0f, 0.5f);

    VYK::BuildingsEnum buildings;
    map.Enum(nullptr, &buildings);
    EXPECT_EQ(buildings.count, 3);
    far->ClearEnumFlags(VYK::efVisible);
    buildings.count = 0;
    map.Enum(nullptr, &buildings);
    EXPECT_EQ(buildings.count, 2);
}

}  // namespace
