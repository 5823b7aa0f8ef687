// Obstacles of a move (collision surfaces in the height band, units of the filter class with the
// script filter run after the walk, steep and flooded terrain), the moves swept against them and
// the contact normals of spheres.
#include "VYK/World/collObstacles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Nav/NavWorld.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/geStaticClassData.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::Entity;
using VYK::GameObject;
using VYK::ObstacleSet;
using VYK::Vec2F;

using EntityTest::Triangle;

// Builds a small world in which a Wall class and a Citizen class share one entity, so whatever
// surfaces a test writes into its state 0 apply to objects of both. Tests place objects, gather
// obstacles around a straight move and compare the triangles and circles that come back; the
// contact normal test visits an object directly. Object positions are in map units while gathered
// obstacles are in tenths of them. The collision surface cache is shared by the whole process, so
// it is emptied on both sides of a test.
class Obstacles : public NavTest::NavWorld {
protected:
    Obstacles() {
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        m_entity = EntityTest::MakeSingle("wall");
        VYK::StaticClassData& wall = ObjectTest::MakeClass("Wall");
        wall.entity = m_entity.get();
        wall.enumflags = VYK::efCollision | 1u;
        VYK::StaticClassData& citizen = ObjectTest::MakeClass("Citizen");
        citizen.entity = m_entity.get();
        citizen.enumflags = VYK::efCollision | 1u;
        citizen.classflags = VYK::cfLuaObject;
        citizen.radius = 50;
        // Only Citizen gets Unit as a parent. Wall stays out of the tree, which is what lets a
        // test tell units that become circles from other objects.
        VYK::SetStaticClassManager(new ObjectTest::ClassTree{{"Citizen", {"Unit"}}});
        VYK::CollisionSurfaceCache::Get().Clear();
    }
    ~Obstacles() override {
        VYK::CollisionSurfaceCache::Get().Clear();
        // The class data is found by name and outlives the fixture, while m_entity is freed right
        // after this body. The pointers have to be nulled first or they would dangle into the next
        // test.
        VYK::FindStaticClassData(QAR::StrID("Wall"))->entity = nullptr;
        VYK::FindStaticClassData(QAR::StrID("Citizen"))->entity = nullptr;
        EntityTest::ResetEntityTables();
    }
    void SetCollision(std::vector<Entity::Surface> list) {
        Entity::State& s = m_entity->states[0];
        s.surfaces[VYK::kSurfaceKindCollision] = std::move(list);
        // The box is rebuilt from nothing instead of grown, so corners of an earlier list do not
        // linger. An empty list leaves a default box.
        s.surfacesBox = QAR::Box();
        for (const Entity::Surface& t : s.surfaces[VYK::kSurfaceKindCollision])
            for (const Point& c : t.corners) s.surfacesBox.AddPoint(c);
    }
    GameObject* Place(const char* cls, const Point& at) {
        GameObject* o = Make(cls, at);
        // State 0 is the one whose surfaces the tests fill in.
        o->m_state = 0;
        return o;
    }
    // Runs the whole gathering with units included. The request carries the start but no mover
    // object, and the default filter has no callback.
    ObstacleSet Gather(const Point& start, const Point& move, const VYK::UnitFilter& filter = {}) {
        VYK::GatherRequest r;
        r.start = start;
        r.move = move;
        r.halfWidth = 100;
        r.unitFilter = true;
        r.filter = filter;
        ObstacleSet out;
        VYK::GatherObstacles(&map, &realm.terrain, r, out);
        return out;
    }

    std::unique_ptr<Entity> m_entity;
};

TEST_F(Obstacles, CollisionSurfacesCountWithinTheHeightBand) {
    // A wall across the move from (1000, 800) to (1000, 1200), standing on the ground or hovering.
    struct Case {
        const char* what;
        int32_t z;
        size_t triangles;
    } cases[] = {
        {"on the ground: added whole", 0, 1},
        {"300 above the ground: nothing", 300, 0},
    };
    for (const Case& c : cases) {
        // The hovering case lifts the surface itself and leaves the object at height 0, so the
        // result depends on where the triangle is and not on where its object stands.
        SetCollision({Triangle(Point{0, -70, c.z}, Point{0, 70, c.z}, Point{50, 0, c.z})});
        GameObject* wall = Place("Wall", Point{1000, 1000, 0});
        const ObstacleSet set = Gather(Point{800, 1000, NoZ}, Point{400, 0, NoZ});
        EXPECT_EQ(set.triangles.size(), c.triangles) << c.what;
        if (!set.triangles.empty()) {
            EXPECT_EQ(set.triangles[0].object, wall);
            // Corner 0 lies at x 0 of the object, so 1000 in the world and 10000 in tenths.
            EXPECT_FLOAT_EQ(set.triangles[0].corners[0].x, 10000.0f) << "tenths";
        }
        VYK::DestroyGameObject(wall, false);
        // The next case gives the entity another list, and a stored entry would still answer with
        // the old one.
        VYK::CollisionSurfaceCache::Get().Clear();
    }
}

TEST_F(Obstacles, ExtraKindsBlockOnlyAMoverBelowThem) {
    // With no collision surfaces, a triangle found below can only come from the extra kinds.
    SetCollision({});
    const Point a{0, 0, 0}, b{100, 0, 0}, c{0, 100, 0};
    struct Case {
        const char* what;
        int32_t deck;  // height of a level deck of walk surfaces
        bool upward;   // its face points up
        int32_t moverZ;
        size_t triangles;
    } cases[] = {
        {"300 above a mover on the ground", 300, true, NoZ, 1},
        {"300 above a mover standing at 50", 300, true, 50, 1},
        {"the mover walking on the deck", 300, true, 300, 0},
        {"within the bridge height of the mover", 80, true, NoZ, 0},
        {"facing down", 300, false, NoZ, 0},
        {"under the ground", -200, true, NoZ, 0},
    };
    for (const Case& k : cases) {
        Entity::State& s = m_entity->states[0];
        const Point z{0, 0, k.deck};
        // The corner order decides the facing: a, b, c run counterclockwise seen from above and
        // face up, while swapping b and c turns the same triangle over.
        s.surfaces[VYK::kSurfaceKindWalk] = {k.upward ? Triangle(a + z, b + z, c + z) : Triangle(a + z, c + z, b + z)};
        // One box serves all the cases. It spans the lowest deck at -200 to the highest at 300,
        // with the upper edges one past the largest corner.
        s.surfacesBox = QAR::Box{Point{0, 0, -200}, Point{101, 101, 301}};
        GameObject* deck = Place("Wall", Point{1000, 1000, 0});
        const Point start{800, 1000, k.moverZ};
        VYK::CMapAreaLine area(start, Point{1200, 1000, NoZ}, 1600);
        ObstacleSet out;
        VYK::EnumCollectObstacles visitor(out, start, area, false, QAR::StrID(), {}, realm.terrain);
        map.Enum(&area, &visitor);
        visitor.Finish();
        // The same visitor and output list are used for both walks, so the list must still be
        // empty here for the second count to mean anything.
        EXPECT_TRUE(out.triangles.empty()) << k.what << ": no extra kinds asked";
        visitor.extraKinds = {VYK::kSurfaceKindWalk};
        map.Enum(&area, &visitor);
        visitor.Finish();
        // This has to stop the test on a mismatch, because element 0 is read next.
        ASSERT_EQ(out.triangles.size(), k.triangles) << k.what;
        if (k.triangles) {
            EXPECT_EQ(out.triangles[0].object, deck);
            // Corner 1 is b in a deck that faces up: 1000 + 100 = 1100, or 11000 in tenths.
            EXPECT_FLOAT_EQ(out.triangles[0].corners[1].x, 11000.0f) << "tenths";
        }
        VYK::DestroyGameObject(deck, false);
        s.surfaces[VYK::kSurfaceKindWalk].clear();
    }
}

TEST_F(Obstacles, UnitsBecomeCirclesButNeverTheMover) {
    SetCollision({});
    GameObject* mover = Place("Citizen", Point{800, 1000, 0});
    GameObject* other = Place("Citizen", Point{1000, 1000, 0});
    Place("Wall", Point{1000, 1050, 0});  // not of the filter class
    Point start;
    // The start is taken from the mover's own visual position, since that is all the request tells
    // about who is moving. A start typed in by hand could miss it and turn the mover into an
    // obstacle of its own move.
    mover->GetVisualPos(start, mover->GetAnimTime(), false);
    const ObstacleSet set = Gather(start, Point{400, 0, NoZ});
    ASSERT_EQ(set.circles.size(), 1u);
    EXPECT_EQ(set.circles[0].object, other);
    EXPECT_FLOAT_EQ(set.circles[0].centre.x, 10000.0f);
    // The class radius of 50 becomes 500 in tenths, like the centre.
    EXPECT_FLOAT_EQ(set.circles[0].radius, 500.0f);
}

TEST_F(Obstacles, TheFilterRunsAfterTheWalkAndMayDestroyObjects) {
    SetCollision({});
    std::vector<GameObject*> citizens;
    // The four stand at x 900, 1000, 1100 and 1200, all on the path from 500 to 1500, so each one
    // is a candidate before the filter is asked.
    for (int i = 0; i < 4; ++i) citizens.push_back(Place("Citizen", Point{900 + 100 * i, 1000, 0}));
    struct Context {
        std::vector<GameObject*>* citizens;
        std::vector<GameObject*> asked;
    } context{&citizens, {}};
    // Asked first about any of them, the filter destroys all the others and keeps that one.
    VYK::UnitFilter filter{[](void* p, GameObject* object) {
                               // The lambda captures nothing so that it can be passed as a plain
                               // function, and its state travels through the untyped pointer.
                               auto* c = static_cast<Context*>(p);
                               // Only the first call destroys anything. The remaining candidates
                               // are then dead objects, which the gathering must skip without
                               // handing them to the filter.
                               if (c->asked.empty())
                                   for (GameObject* other : *c->citizens)
                                       if (other != object) VYK::DestroyGameObject(other, false);
                               c->asked.push_back(object);
                               return true;
                           },
                           &context};
    const ObstacleSet set = Gather(Point{500, 1000, NoZ}, Point{1000, 0, NoZ}, filter);
    EXPECT_EQ(context.asked.size(), 1u) << "destroyed citizens are not asked";
    ASSERT_EQ(set.circles.size(), 1u);
    // The order of the walk is not fixed here, so the survivor is compared with whichever citizen
    // was asked first.
    EXPECT_EQ(set.circles[0].object, context.asked[0]);
}

TEST_F(Obstacles, SteepAndFloodedTerrain) {
    VYK::TerrainModel& t = realm.terrain;
    // The row width is read once, before the reallocations below, so the sizes passed to Allocate
    // must keep giving this width.
    const int32_t w = t.GetSizes().w;
    struct Case {
        const char* what;
        uint16_t height, water;
        // A raised sample is a corner of six triangles: two in each of the two cells whose
        // diagonal runs through it and one in each of the other two. At 250 all six are steep, at
        // 150 none.
        size_t triangles;
    } cases[] = {
        {"flat and dry", 0, 0, 0},
        {"one sample 250 up: its cells are steep", 250, 0, 6},
        {"one sample 150 up: walkable", 150, 0, 0},
    };
    for (const Case& c : cases) {
        // Allocating again flattens the ground, so the sample raised by the previous case is gone.
        t.Allocate(17, 17);
        t.GetVisibleHeightMap()[size_t(5) * size_t(w) + 5] = c.height;
        std::vector<VYK::ObstacleTriangle> out;
        VYK::GatherTerrainObstacles(t, VYK::CMapAreaBox(Point{0, 0, NoZ}, Point{3200, 3200, NoZ}), out);
        EXPECT_EQ(out.size(), c.triangles) << c.what;
    }
    // Ground rising as much in y as in x: each half cell's diagonal rises twice a side's rise and
    // is steep only past 200 times the root of two.
    const struct {
        uint16_t perSample;
        size_t triangles;
    } slopes[] = {{125, 0}, {141, 0}, {142, 8}};
    for (const auto& slope : slopes) {
        t.Allocate(17, 17);
        for (int32_t y = 0; y < t.GetSizes().h; ++y)
            for (int32_t x = 0; x < w; ++x)
                t.GetVisibleHeightMap()[size_t(y) * size_t(w) + size_t(x)] = uint16_t(slope.perSample * (x + y));
        std::vector<VYK::ObstacleTriangle> out;
        // 399 ends just short of the third cell, which starts at 400, so the area holds two by two
        // cells or eight triangles.
        VYK::GatherTerrainObstacles(t, VYK::CMapAreaBox(Point{0, 0, NoZ}, Point{399, 399, NoZ}), out);
        EXPECT_EQ(out.size(), slope.triangles) << slope.perSample << " per sample in x and y";
    }
    // Water 100 over the ground floods every triangle of the area.
    t.Allocate(17, 17);
    // The water map has its own dimensions, so its length comes from waterX and waterY and not
    // from the height samples.
    std::fill(t.GetWaterMap(), t.GetWaterMap() + size_t(t.GetSizes().waterX) * size_t(t.GetSizes().waterY), uint16_t(100));
    std::vector<VYK::ObstacleTriangle> out;
    VYK::GatherTerrainObstacles(t, VYK::CMapAreaBox(Point{0, 0, NoZ}, Point{399, 399, NoZ}), out);
    EXPECT_EQ(out.size(), 8u) << "two cells along each side, two triangles each";
}

// ---- Moves --------------------------------------------------------------------------------------------

ObstacleSet WallAcrossX(float x) {
    ObstacleSet set;
    // The edge on x faces a mover coming from the origin. It reaches 5000 to either side, further
    // than any move made against it, so a slide cannot get round its end.
    set.triangles.push_back(VYK::ObstacleTriangle{{Vec2F{x, -5000}, Vec2F{x, 5000}, Vec2F{x + 100, 0}}, nullptr});
    return set;
}

TEST(CollideMove, StopsSlidesAndEscapes) {
    VYK::SweepContact contact;
    // No move: the start.
    Vec2F end = VYK::CollideMove(WallAcrossX(1000), Vec2F{0, 0}, Vec2F{0, 0}, 50, 5, false, contact);
    EXPECT_FLOAT_EQ(end.x, 0);
    EXPECT_FALSE(contact.contact);
    // Straight at the wall: stops a radius short.
    end = VYK::CollideMove(WallAcrossX(1000), Vec2F{0, 0}, Vec2F{2000, 0}, 50, 5, false, contact);
    EXPECT_TRUE(contact.contact);
    EXPECT_TRUE(contact.triangle);
    // Contact would be at 1000 - 50 = 950. The lower bound leaves room for a small gap before the
    // wall without fixing its size.
    EXPECT_LE(end.x, 950.0f);
    EXPECT_GT(end.x, 900.0f);
    // At an angle with a slide: along the wall until the whole move's length is used.
    const Vec2F m{2000, 1000};
    end = VYK::CollideMove(WallAcrossX(1000), Vec2F{0, 0}, m, 50, 5, true, contact);
    // This compares the straight distance from start to end, not the path walked. The move is
    // about 2236 long, so with x held near 950 the end must lie near y 2024, well past the 1000
    // the move asked for.
    EXPECT_NEAR(std::hypot(end.x, end.y), std::hypot(m.x, m.y), 15.0f);
    EXPECT_LT(end.x, 950.0f);
    EXPECT_GT(end.y, 1000.0f);
    // Starting inside a unit: the circle shrinks and the mover walks out.
    ObstacleSet unit;
    unit.circles.push_back(VYK::ObstacleCircle{Vec2F{100, 0}, 400, nullptr});
    VYK::ShrinkCircles(unit.circles, Vec2F{0, 0}, 50);
    // The centres are 100 apart and the mover's radius is 50, so the unit's 400 is cut to 100 - 50
    // = 50. The two then just touch, and a move straight away from the unit runs its full length.
    EXPECT_NEAR(unit.circles[0].radius, 50.0f, 0.01f);
    end = VYK::CollideMove(unit, Vec2F{0, 0}, Vec2F{-1000, 0}, 50, 5, false, contact);
    EXPECT_FLOAT_EQ(end.x, -1000.0f);
}

TEST(CollideMove, TeleportPoints) {
    // Without obstacles the target itself.
    Vec2F at = VYK::FindTeleportPoint(nullptr, {}, Vec2F{100, 100}, Vec2F{1200, 0}, 50);
    EXPECT_FLOAT_EQ(at.x, 1300.0f);
    // A wall (in tenths) over the target: 500 back from it.
    const ObstacleSet wall = WallAcrossX(12500);
    at = VYK::FindTeleportPoint(nullptr, wall.triangles, Vec2F{100, 100}, Vec2F{1200, 0}, 50);
    EXPECT_FLOAT_EQ(at.x, 800.0f);
    // A short move answers the start.
    at = VYK::FindTeleportPoint(nullptr, {}, Vec2F{100, 100}, Vec2F{0.0001f, 0}, 50);
    EXPECT_FLOAT_EQ(at.x, 100.0f);
}

// ---- Contact normals -----------------------------------------------------------------------------------

TEST_F(Obstacles, ContactNormals) {
    // A face at x = 1000 facing -x, 200 wide and high.
    SetCollision({Triangle(Point{0, -100, 0}, Point{0, 100, 200}, Point{0, 100, 0}),
                  Triangle(Point{0, -100, 0}, Point{0, -100, 200}, Point{0, 100, 200})});
    // SetCollision maintains only the box, so the sphere radius is set by hand.
    m_entity->states[0].sphereRadius = 200;
    GameObject* wall = Place("Wall", Point{1000, 1000, 0});
    // Starts with junk so that the failing call below is seen to write zeros instead of leaving
    // the value alone.
    Point normal{1, 1, 1};

    VYK::EnumCollectCollisionNorm far(Point{500, 1000, 100}, Point{0, 0, 0}, 50, 50, false);
    far.Visit(wall);
    EXPECT_FALSE(far.GetCollisionNorm(normal));
    EXPECT_EQ(normal, (Point{0, 0, 0}));

    // The centre is 40 in front of the face with a radius of 50, so it touches, while the sphere
    // above was 500 away.
    VYK::EnumCollectCollisionNorm near(Point{960, 1000, 100}, Point{0, 0, 0}, 50, 50, false);
    near.Visit(wall);
    ASSERT_TRUE(near.GetCollisionNorm(normal));
    // A normal has length 4096. Both triangles of the face share a plane, and the result is still
    // one normal of that length, not a sum.
    EXPECT_EQ(normal, (Point{-4096, 0, 0}));

    // Moving the way the face points: not counted. Turned inside out: the normal along +x.
    VYK::EnumCollectCollisionNorm leaving(Point{960, 1000, 100}, Point{-10, 0, 0}, 50, 50, false);
    leaving.Visit(wall);
    // The position is the one that touched before and only the movement differs, so it alone
    // removes the contact.
    EXPECT_EQ(leaving.GetContactCount(), 0);
    VYK::EnumCollectCollisionNorm inside(Point{1040, 1000, 100}, Point{0, 0, 0}, 50, 50, true);
    inside.Visit(wall);
    ASSERT_TRUE(inside.GetCollisionNorm(normal));
    EXPECT_EQ(normal, (Point{4096, 0, 0}));
}

}  // namespace
