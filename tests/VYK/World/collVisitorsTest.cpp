// Segment queries over object surfaces: the nearest object hit, exclusion by object flags, the
// scaffold query stopping at its first building, the count of visible buildings, surfaces in a box
// handed to scripts as tables of points, and duplicated permanent objects removed by their keys.
#include "VYK/World/collVisitors.h"

#include <gtest/gtest.h>

#include "Nav/NavWorld.h"
#include "ScriptTestState.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Script/luaPoint.h"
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

// The corners of the surfaces in the script table at the top, one text per surface.
std::vector<std::string> SurfaceTexts(lua_State* L) {
    std::vector<std::string> out;
    for (int i = 1; i <= int(lua_objlen(L, -1)); ++i) {
        lua_rawgeti(L, -1, i);
        std::string text = lua_istable(L, -1) ? "" : "?";
        for (int c = 1; lua_istable(L, -1) && c <= int(lua_objlen(L, -1)); ++c) {
            lua_rawgeti(L, -1, c);
            const Point* p = VYK::ToPoint(L, -1);
            text += p ? "(" + std::to_string(p->x) + " " + std::to_string(p->y) + " " + std::to_string(p->z) + ")" : "?";
            lua_pop(L, 1);
        }
        out.push_back(text);
        lua_pop(L, 1);
    }
    return out;
}

TEST_F(Visitors, SurfacesInABoxBecomeTablesOfPoints) {
    ScriptTest::State state;
    lua_State* L = state;
    VYK::RegisterPointType(L);
    Gate(1500);
    Gate(2500);  // outside the box
    Gate(1450)->SetFlags(VYK::gofFreeFlag);
    const QAR::Box box{Point{1400, 900, NoZ}, Point{1600, 1100, NoZ}};
    const std::string f0 = "(1500 900 0)(1500 1100 200)(1500 1100 0)", f1 = "(1500 900 0)(1500 900 200)(1500 1100 200)";
    struct Case {
        const char* what;
        uint32_t mask;
        std::vector<std::string> surfaces;  // after an element already in the table
    } cases[] = {
        {"collision", 1u << VYK::kSurfaceKindCollision, {f0, f1}},
        {"collision and scaffold, by kind", (1u << VYK::kSurfaceKindCollision) | (1u << VYK::kSurfaceKindScafHeight),
         {f0, f1, f0, f1}},
        {"a kind the gates lack", 1u << VYK::kSurfaceKindBuild, {}},
    };
    for (const Case& c : cases) {
        lua_settop(L, 0);
        lua_newtable(L);
        lua_pushstring(L, "kept");
        lua_rawseti(L, 1, 1);
        VYK::EnumAddSurfacesToTable visitor(L, -1, box, c.mask);
        map.Enum(nullptr, &visitor);
        ASSERT_EQ(lua_gettop(L), 1) << c.what;
        std::vector<std::string> expected = {"?"};  // the string stays first
        expected.insert(expected.end(), c.surfaces.begin(), c.surfaces.end());
        EXPECT_EQ(SurfaceTexts(L), expected) << c.what;
    }
}

class Duplicates : public NavTest::NavWorld {
protected:
    GameObject* Rock(const Point& at, int16_t angle = 0, bool permanent = true) {
        GameObject* o = Make("Rock", at);
        o->m_Orientation.angle = angle;
        if (permanent) o->SetFlags(VYK::gofPermanent);
        return o;
    }
    static bool Destroyed(const GameObject* o) { return (o->GetFlags() & VYK::gofDestroyed) != 0; }
};

TEST_F(Duplicates, PermanentObjectsPlacedTwiceKeepTheFirstVisited) {
    GameObject* first = Rock(Point{500, 500, 0});
    GameObject* second = Rock(Point{500, 500, 0});
    GameObject* third = Rock(Point{500, 500, 0});
    GameObject* turned = Rock(Point{500, 500, 0}, 60);        // one degree more
    GameObject* nearly = Rock(Point{500, 500, 0}, 59);        // the same whole degree
    GameObject* scaled = Rock(Point{500, 500, 0});
    scaled->m_scale = 120;
    GameObject* loose = Rock(Point{500, 500, 0}, 0, false);  // not permanent
    GameObject* lock = Make("Destlock", Point{500, 500, 0});
    lock->SetFlags(VYK::gofPermanent);                        // another class
    GameObject* elsewhere = Rock(Point{501, 500, 0});

    VYK::CleanupDataCollectEnum cleanup;
    for (GameObject* o : {third, turned, first, nearly, scaled, loose, lock, elsewhere, second}) cleanup.Visit(o);
    cleanup.DestroyDuplicates();
    for (GameObject* o : {third, turned, scaled, loose, lock, elsewhere}) EXPECT_FALSE(Destroyed(o));
    for (GameObject* o : {first, nearly, second}) EXPECT_TRUE(Destroyed(o));

    // Through a map walk: of the one pair left, one goes.
    GameObject* again = Rock(Point{501, 500, 0});
    VYK::CleanupDataCollectEnum walk;
    map.Enum(nullptr, &walk);
    walk.DestroyDuplicates();
    EXPECT_NE(Destroyed(elsewhere), Destroyed(again));
    EXPECT_FALSE(Destroyed(third));
}

}  // namespace
