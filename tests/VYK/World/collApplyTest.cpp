// Surfaces gathered over objects and painted into the terrain, the refresh area under an object,
// and rays picked against objects.
#include <gtest/gtest.h>

#include "Nav/NavWorld.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geStaticClassData.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using QAR::Vec3f;
using VYK::Entity;
using VYK::GameObject;
using VYK::SurfaceCollection;

using EntityTest::Triangle;

// Fixture in which each object of the class Shed shares the single state of one entity. A test
// fills that state with surfaces, places objects and then collects, paints or picks them, so a
// change to the state reaches the objects through their class and not one by one.
class ObjectSurfaces : public NavTest::NavWorld {
protected:
    ObjectSurfaces() {
        EntityTest::ResetEntityTables();
        // One global state with default index 0 matches the single entry used in m_entity->states
        // and the m_state of 0 that Shed() gives its objects.
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        m_entity = EntityTest::MakeSingle("shed");
        VYK::StaticClassData& shed = ObjectTest::MakeClass("Shed");
        shed.entity = m_entity.get();
        // efSurfaces has to be set for the refresh area to be found at all: GetObjectRefreshArea
        // answers false for an object that lacks it.
        shed.enumflags = VYK::efSurfaces | 1u;
        VYK::CollisionSurfaceCache::Get().Clear();
        // Height samples stand 200 units apart, so 3200 is the 16 steps across the 17 by 17
        // terrain that the tests allocate.
        terrain().SetUpdateArea(QAR::Box{Point{0, 0, NoZ}, Point{3200, 3200, NoZ}});
    }
    // The class record is looked up by name and holds a bare pointer to the entity, so it must be
    // set to null here, before m_entity frees the entity once this body has run. The height limit
    // is a global variable that some tests change; it goes back to 10 for the tests that follow.
    ~ObjectSurfaces() override {
        VYK::CollisionSurfaceCache::Get().Clear();
        VYK::Vars::const_IgnoreHeightHackMax.Set(10);
        VYK::FindStaticClassData(QAR::StrID("Shed"))->entity = nullptr;
        EntityTest::ResetEntityTables();
    }
    VYK::TerrainModel& terrain() { return realm.terrain; }
    Entity::State& state() { return m_entity->states[0]; }
    // The state's surfaces of the kind, with the kind mask and the box the entity loader keeps.
    void SetSurfaces(int kind, std::vector<Entity::Surface> list) {
        // Only the list of this kind is replaced. The lists of other kinds stay, so several calls
        // build up a state with several kinds.
        state().surfaces[kind] = std::move(list);
        // Mask and box are rebuilt from all the lists instead of being added to, so a kind whose
        // list has become empty loses its bit and its corners no longer widen the box.
        state().surfaceKindMask = 0;
        state().surfacesBox = QAR::Box();
        for (int k = 0; k < VYK::kSurfaceKindCount; ++k)
            for (const Entity::Surface& s : state().surfaces[k]) {
                state().surfaceKindMask |= 1u << k;
                for (const Point& c : s.corners) state().surfacesBox.AddPoint(c);
            }
        m_entity->surfaceKindMask = state().surfaceKindMask;
    }
    GameObject* Shed(const Point& at) {
        GameObject* o = Make("Shed", at);
        o->m_state = 0;
        return o;
    }
    // Gathers with every kind in the mask. With level 0 the object's own attribute values come
    // back as they were set; attached objects are included only on request.
    SurfaceCollection Collect(const GameObject& o, int32_t level = 0, bool attached = false) {
        SurfaceCollection c;
        VYK::CollectObjectSurfaces(o, terrain(), c, 0xFFFFFFFFu, level, attached);
        return c;
    }

    // Owns the entity that the Shed class record points at.
    std::unique_ptr<Entity> m_entity;
};

// A triangle of 400 units from the given height up to 50 above it (block-pass lying flat on the
// walkable height would be left out), its right angle at the object.
Entity::Surface Big(int32_t z, uint8_t value = 0) {
    // The slope climbs 50 over 400 units of y. With z = 0 the corners stand at 0, 0 and 50, which
    // passes the limit of 10; with z = -100 the highest corner is at -50, still under a ground at
    // 0.
    return Triangle(Point{0, 0, z}, Point{400, 0, z}, Point{0, 400, z + 50}, value);
}

// Float transforms may leave a coordinate one below a whole number before it is truncated.
::testing::AssertionResult Near(const Point& actual, const Point& expected, int32_t slack = 1) {
    // Points without a height compare equal in z when both hold NoZ, so bounds in the plane can be
    // checked with the same function.
    if (std::abs(actual.x - expected.x) <= slack && std::abs(actual.y - expected.y) <= slack &&
        std::abs(actual.z - expected.z) <= slack)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual.x << ", " << actual.y << ", " << actual.z << ") is not ("
                                         << expected.x << ", " << expected.y << ", " << expected.z << ")";
}

// Each case starts from its own land and water values, paints one triangle of one kind and reads
// four grids at a single cell. Starting values are chosen so that an opening kind meets closed
// cells and a closing kind meets open ones.
TEST_F(ObjectSurfaces, ApplicationPerKind) {
    struct Case {
        const char* what;
        int kind;
        bool blockIn3D;
        int32_t z;
        bool land, water;                     // before
        bool landAfter, waterAfter, road, gate;  // after, at a cell under the triangle
    } cases[] = {
        {"walk opens land and marks road", VYK::kSurfaceKindWalk, false, 0, false, false, true, false, true, false},
        {"block-pass closes land and water", VYK::kSurfaceKindBlockPass, false, 0, true, true, false, false, false, false},
        {"block-pass in 3D below the ground blocks nothing", VYK::kSurfaceKindBlockPass, true, -100, true, true, true,
         true, false, false},
        {"block-pass flat below the ground still blocks", VYK::kSurfaceKindBlockPass, false, -100, true, true, false,
         false, false, false},
        {"sail opens water only", VYK::kSurfaceKindSail, false, 0, false, false, false, true, false, false},
        {"road marks road and leaves land", VYK::kSurfaceKindRoad, false, 0, false, false, false, false, true, false},
        {"gate opens land and marks the gate", VYK::kSurfaceKindGate, false, 0, false, false, true, false, false, true},
    };
    // Block-pass below the ground is what tells the two block effects apart: keep it.
    VYK::Vars::const_IgnoreHeightHackMax.Set(-1);
    for (const Case& c : cases) {
        // The walk case leaves a road mark at the tested cell and the next case expects none
        // there, so no case may start from the grids of the one before.
        terrain().Allocate(17, 17);
        terrain().SetUpdateArea(QAR::Box{Point{0, 0, NoZ}, Point{3200, 3200, NoZ}});
        terrain().GetLandPassGrid()->Fill(c.land);
        terrain().GetWaterPassGrid()->Fill(c.water);
        state().surfaces[c.kind].clear();
        SetSurfaces(c.kind, {Big(c.z)});
        // The class flag, not the surface, chooses between the two block-pass effects: the same
        // triangle at -100 closes the cell without cf3DBlockPass and leaves it open with it.
        VYK::FindStaticClassData(QAR::StrID("Shed"))->classflags = c.blockIn3D ? uint32_t(VYK::cf3DBlockPass) : 0u;
        GameObject* o = Shed(Point{1000, 1000, 0});
        VYK::ApplyObjectSurfaces(*o, 0xFFFFFFFFu, terrain());
        // Pass cells are 50 units wide, so 1100 / 50 gives row and column 22, covering 1100 to
        // 1150. Measured from the object that is 100 to 150 on both axes; the far corner has x + y
        // = 300, under the 400 of the slanted edge, so the whole cell lies under the triangle.
        const uint32_t row = 1100 / 50, column = 1100 / 50;
        EXPECT_EQ(terrain().GetLandPassGrid()->Get(row, column), c.landAfter) << c.what;
        EXPECT_EQ(terrain().GetWaterPassGrid()->Get(row, column), c.waterAfter) << c.what;
        EXPECT_EQ(terrain().GetRoadGrid()->Get(row, column), c.road) << c.what;
        EXPECT_EQ(terrain().GetGrid(VYK::tgGate)->Get(row, column), c.gate) << c.what;
        // A cell beside the triangle is untouched.
        EXPECT_EQ(terrain().GetLandPassGrid()->Get(row, 1500 / 50), c.land) << c.what;
        VYK::DestroyGameObject(o, false);
        // SetSurfaces keeps the lists of other kinds, so without this the walk triangle would
        // still be painted together with the block-pass of the next case.
        state().surfaces[c.kind].clear();
    }
}

TEST_F(ObjectSurfaces, WhatApplicationSkips) {
    SetSurfaces(VYK::kSurfaceKindBlockPass, {Big(0)});
    GameObject* o = Shed(Point{1000, 1000, 0});
    const uint32_t cell = 1100 / 50;
    // The mask leaves the kind out; then an attached object is painted with its parent only.
    VYK::ApplyObjectSurfaces(*o, 1u << VYK::kSurfaceKindWalk, terrain());
    EXPECT_TRUE(terrain().GetLandPassGrid()->Get(cell, cell));
    GameObject* parent = Shed(Point{2000, 2000, 0});
    GameObject::Attach(parent, o, -1);
    ASSERT_EQ(o->GetParent(), parent);
    // Called on the child itself, the painting does nothing, although the child has block-pass and
    // now stands at its parent. Cell 2100 / 50 = 42 is 100 units from the parent's position on
    // both axes, under the triangle.
    VYK::ApplyObjectSurfaces(*o, 0xFFFFFFFFu, terrain());
    EXPECT_TRUE(terrain().GetLandPassGrid()->Get(2100 / 50, 2100 / 50));
    VYK::ApplyObjectSurfaces(*parent, 0xFFFFFFFFu, terrain());
    EXPECT_FALSE(terrain().GetLandPassGrid()->Get(2100 / 50, 2100 / 50));
}

TEST_F(ObjectSurfaces, HeightsAreLeftAloneForClassesWithoutHeightSurfaces) {
    // The triangle is flat at 300 and has the object's position inside it, so the height sample
    // right under the object is the one to read.
    SetSurfaces(VYK::kSurfaceKindHeight, {Triangle(Point{-400, -400, 300}, Point{400, -400, 300}, Point{0, 400, 300})});
    for (bool noHeights : {false, true}) {
        terrain().Allocate(17, 17);
        terrain().SetUpdateArea(QAR::Box{Point{0, 0, NoZ}, Point{3200, 3200, NoZ}});
        VYK::FindStaticClassData(QAR::StrID("Shed"))->classflags = noHeights ? uint32_t(VYK::cfNoHeightSurfs) : 0u;
        GameObject* o = Shed(Point{1000, 1000, 0});
        VYK::ApplyObjectSurfaces(*o, 0xFFFFFFFFu, terrain());
        // 1000 / 200 gives row 5 and column 5; the map is stored row by row, w samples to a row.
        const int32_t sample = (1000 / 200) * terrain().GetSizes().w + 1000 / 200;
        EXPECT_EQ(terrain().GetVisibleHeightMap()[sample], noHeights ? 0 : 300) << noHeights;
        VYK::DestroyGameObject(o, false);
    }
}

// With the limit at 10, a triangle is collected when its lowest corner is within the limit and its
// highest is beyond it. Corners 0, 10, 20 qualify; 20, 20, 20 starts too high, and 0, 5, 10 never
// gets past 10. A limit of -1 turns the test off, so even the high triangle is kept.
TEST_F(ObjectSurfaces, BlockPassOnAnotherStoreyIsLeftOut) {
    // The walkable height is the ground's, 0, here; both limits are 10.
    struct Case {
        const char* what;
        int32_t z0, z1, z2;
        int32_t hackMax;
        bool collected;
    } cases[] = {
        {"wholly 20 above", 20, 20, 20, 10, false},
        {"from the ground to 20 above", 0, 10, 20, 10, true},
        {"wholly within 10 of the ground", 0, 5, 10, 10, false},
        {"switched off", 20, 20, 20, -1, true},
    };
    for (const Case& c : cases) {
        VYK::Vars::const_IgnoreHeightHackMax.Set(c.hackMax);
        SetSurfaces(VYK::kSurfaceKindBlockPass,
                    {Triangle(Point{0, 0, c.z0}, Point{100, 0, c.z1}, Point{0, 100, c.z2})});
        GameObject* o = Shed(Point{1000, 1000, 0});
        EXPECT_EQ(Collect(*o).counts[VYK::kSurfaceKindBlockPass], c.collected ? 1 : 0) << c.what;
        VYK::DestroyGameObject(o, false);
        // The next case puts other corners into the same state, so surfaces kept from this one
        // must not answer for it.
        VYK::CollisionSurfaceCache::Get().Clear();
    }
}

TEST_F(ObjectSurfaces, AtTheMapEdgeOnlyTrianglesOnTheTerrainCount) {
    // The attribute values 1 and 2 tell the triangles apart afterwards. The second reaches 300
    // units towards smaller x: from x = 1000 it ends at 700, from x = 200 at -100, off the
    // terrain. It is then dropped whole, not clipped.
    SetSurfaces(VYK::kSurfaceKindCollision, {Triangle(Point{0, 0, 0}, Point{100, 0, 0}, Point{0, 100, 0}, 1),
                                             Triangle(Point{0, 0, 0}, Point{-300, 0, 0}, Point{0, 100, 0}, 2)});
    const SurfaceCollection inside = Collect(*Shed(Point{1000, 1000, 0}));
    EXPECT_EQ(inside.counts[VYK::kSurfaceKindCollision], 2);
    const SurfaceCollection edge = Collect(*Shed(Point{200, 1000, 0}));
    ASSERT_EQ(edge.counts[VYK::kSurfaceKindCollision], 1);
    EXPECT_EQ(edge.attributes[VYK::kSurfaceKindCollision][0], 1);
    // The bounds still cover the whole object.
    EXPECT_TRUE(Near(edge.bounds.min, Point{-100, 1000, NoZ}, 2));
    EXPECT_TRUE(Near(edge.bounds.max, Point{300, 1100, NoZ}, 2));
}

TEST_F(ObjectSurfaces, AttachedObjectsRaiseLevelsByTheirDepth) {
    // Three calls fill three kinds in the one state. The values 3, 5 and 7 lie far enough apart
    // that a value raised by one level cannot be taken for another kind's.
    SetSurfaces(VYK::kSurfaceKindBlockPass, {Big(0, 3)});
    SetSurfaces(VYK::kSurfaceKindRoad, {Big(0, 5)});
    SetSurfaces(VYK::kSurfaceKindCollision, {Big(0, 7)});
    GameObject* parent = Shed(Point{1000, 1000, 0});
    GameObject* child = Shed(Point{1000, 1000, 0});
    GameObject::Attach(parent, child, -1);
    const SurfaceCollection c = Collect(*parent, 0, true);
    // The parent's triangle comes first with its own value, then the child's, one level deeper: 3
    // becomes 4 for block-pass and 5 becomes 6 for road. Collision values are not levels, so 7
    // stays 7.
    EXPECT_EQ(c.attributes[VYK::kSurfaceKindBlockPass], (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(c.attributes[VYK::kSurfaceKindRoad], (std::vector<uint8_t>{5, 6}));
    EXPECT_EQ(c.attributes[VYK::kSurfaceKindCollision], (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(c.points[VYK::kSurfaceKindRoad].size(), 6u);
    // Without the attached objects only the parent's.
    EXPECT_EQ(Collect(*parent, 0, false).counts[VYK::kSurfaceKindRoad], 1);
}

TEST_F(ObjectSurfaces, TheRefreshAreaTurnsAndScalesTheLocalBox) {
    SetSurfaces(VYK::kSurfaceKindBlockPass, {Triangle(Point{0, 0, 0}, Point{200, 0, 0}, Point{0, 100, 0})});
    GameObject* o = Shed(Point{1000, 1000, 0});
    // Angles are in arc-minutes and scale in percent. The local box of 200 by 100 doubles to 400
    // by 200; a quarter turn takes (x, y) to (-y, x), giving x from -200 to 0 and y from 0 to 400.
    // Around (1000, 1000) that is 800 to 1000 and 1000 to 1400.
    o->m_Orientation.angle = 90 * 60;
    o->m_scale = 200;
    QAR::Box box;
    uint32_t kinds = 0;
    ASSERT_TRUE(VYK::GetObjectRefreshArea(*o, 0xFFFFFFFFu, box, kinds));
    EXPECT_EQ(kinds, 1u << VYK::kSurfaceKindBlockPass);
    EXPECT_TRUE(Near(box.min, Point{800, 1000, NoZ}, 2));
    EXPECT_TRUE(Near(box.max, Point{1000, 1400, NoZ}, 2));
    EXPECT_FALSE(VYK::GetObjectRefreshArea(*o, 1u << VYK::kSurfaceKindWalk, box, kinds)) << "no kind of the mask";
    o->ClearEnumFlags(VYK::efSurfaces);
    EXPECT_FALSE(VYK::GetObjectRefreshArea(*o, 0xFFFFFFFFu, box, kinds)) << "without efSurfaces";
}

// ---- Picking ---------------------------------------------------------------------------------------

class Picking : public ObjectSurfaces {
protected:
    Picking() {
        // The box spans 900 to 1100 in x and y and 0 to 200 in height once the object is placed.
        // It is the first test a ray meets: finer geometry counts only for rays that enter it.
        state().bboxMin = Point{-100, -100, 0};
        state().bboxMax = Point{100, 100, 200};
    }
    GameObject* Target() { return Shed(Point{1000, 1000, 0}); }
    // Straight down through the object's middle, or beside it.
    static constexpr Vec3f kAbove{1000, 1000, 1000}, kBeside{1500, 1000, 1000}, kDown{0, 0, -1000};
};

TEST_F(Picking, RaysAgainstTheObjectsGeometry) {
    // A point no case can produce, so a call that leaves its output alone can be told from one
    // that writes it.
    const Point untouched{-1, -1, -1};
    struct Case {
        const char* what;
        void (*setUp)(Entity::State&);
        bool walkOnly;
        bool hit;
        Point at;
    } cases[] = {
        {"the box alone", [](Entity::State&) {}, false, true, Point{1000, 1000, 200}},
        {"a collision sphere", [](Entity::State& s) { s.collisionSpheres = {{0, 0, 100, 50}}; }, false, true,
         Point{1000, 1000, 150}},
        {"a collision box", [](Entity::State& s) {
             // The last three points are whole edge vectors around the centre, not half ones: the
             // top lies at 50 + 60 / 2 = 80.
             s.collisionBoxes = {{Point{0, 0, 50}, Point{40, 0, 0}, Point{0, 40, 0}, Point{0, 0, 60}}};
         }, false, true, Point{1000, 1000, 80}},
        {"a collision triangle", [](Entity::State& s) {
             s.surfaces[VYK::kSurfaceKindCollision] = {Triangle(Point{-50, -50, 70}, Point{50, -50, 70}, Point{0, 50, 70})};
         }, false, true, Point{1000, 1000, 70}},
        {"block-pass stands in for missing collision surfaces", [](Entity::State& s) {
             s.surfaces[VYK::kSurfaceKindBlockPass] = {Triangle(Point{-50, -50, 30}, Point{50, -50, 30}, Point{0, 50, 30})};
         }, false, true, Point{1000, 1000, 30}},
        {"a missed triangle: no hit, the box point written", [](Entity::State& s) {
             s.surfaces[VYK::kSurfaceKindCollision] = {Triangle(Point{50, 50, 70}, Point{90, 50, 70}, Point{50, 90, 70})};
         }, false, false, Point{1000, 1000, 200}},
        {"walk surfaces", [](Entity::State& s) {
             s.surfaces[VYK::kSurfaceKindWalk] = {Triangle(Point{-50, -50, 40}, Point{50, -50, 40}, Point{0, 50, 40})};
         }, true, true, Point{1000, 1000, 40}},
        {"walk only without walk surfaces", [](Entity::State&) {}, true, false, Point{1000, 1000, 200}},
    };
    for (const Case& c : cases) {
        state().collisionSpheres.clear();
        state().collisionBoxes.clear();
        // The cases write their lists straight into the state, so leftovers must go: a remaining
        // collision triangle at 70 would keep the block-pass triangle at 30 from standing in for
        // it.
        for (auto& list : state().surfaces) list.clear();
        c.setUp(state());
        GameObject* o = Target();
        Point at = untouched;
        EXPECT_EQ(VYK::IntersectRayObject(*o, kAbove, kDown, at, c.walkOnly, nullptr, nullptr), c.hit) << c.what;
        EXPECT_TRUE(Near(at, c.at)) << c.what;
        // Beside the box: a miss that leaves the point alone.
        at = untouched;
        EXPECT_FALSE(VYK::IntersectRayObject(*o, kBeside, kDown, at, c.walkOnly, nullptr, nullptr)) << c.what;
        EXPECT_EQ(at, untouched) << c.what;
        VYK::DestroyGameObject(o, false);
    }
}

TEST_F(Picking, TheGroundCutsAndGroundStatesAnswerWithTheGroundPoint) {
    GameObject* o = Target();
    Point at{-1, -1, -1};
    // The ground hit lies above the box: the box is behind it.
    const VYK::RayGroundHit high{Vec3f{1000, 1000, 500}, true};
    // Coming down from 1000, the ray meets the ground at 500 before the box top at 200, so the
    // object is hidden and the point is not written.
    EXPECT_FALSE(VYK::IntersectRayObject(*o, kAbove, kDown, at, false, &high, nullptr));
    EXPECT_EQ(at, (Point{-1, -1, -1}));
    // A ground test that missed cuts nothing.
    const VYK::RayGroundHit missed{Vec3f{1000, 1000, 500}, false};
    EXPECT_TRUE(VYK::IntersectRayObject(*o, kAbove, kDown, at, false, &missed, nullptr));
    EXPECT_TRUE(Near(at, Point{1000, 1000, 200}));

    // For such a state the answer is the ground point, not a point on the box. It counts as a hit
    // when it lies within the box in the plane: (1050.7, 990.2) does and is truncated to (1050,
    // 990), while x = 1300 is past the edge at 1100. The point is written in both cases.
    state().terrainDecal = true;
    const VYK::RayGroundHit under{Vec3f{1050.7f, 990.2f, 0}, true};
    EXPECT_TRUE(VYK::IntersectRayObject(*o, kAbove, kDown, at, false, &under, nullptr));
    EXPECT_EQ(at, (Point{1050, 990, 0}));
    const VYK::RayGroundHit away{Vec3f{1300, 1000, 0}, true};
    EXPECT_FALSE(VYK::IntersectRayObject(*o, kAbove, kDown, at, false, &away, nullptr));
    EXPECT_EQ(at, (Point{1300, 1000, 0}));
}

TEST_F(Picking, MirroredAndFlattenedObjects) {
    // The triangle lies wholly on the side of positive y, from 20 to 80. A ray at y = 1050 passes
    // over local y = 50 and hits. One at 950 passes over -50, inside the box but off the triangle,
    // until mirroring flips the sign of y.
    state().surfaces[VYK::kSurfaceKindCollision] = {Triangle(Point{0, 20, 70}, Point{50, 20, 70}, Point{0, 80, 70})};
    GameObject* o = Target();
    Point at;
    const Vec3f over{1010, 1050, 1000};
    EXPECT_TRUE(VYK::IntersectRayObject(*o, over, kDown, at, false, nullptr, nullptr));
    const Vec3f mirroredOver{1010, 950, 1000};
    EXPECT_FALSE(VYK::IntersectRayObject(*o, mirroredOver, kDown, at, false, nullptr, nullptr));
    o->SetFlags(VYK::gofMirrored);
    EXPECT_TRUE(VYK::IntersectRayObject(*o, mirroredOver, kDown, at, false, nullptr, nullptr));
    EXPECT_TRUE(Near(at, Point{1010, 950, 70}));
    // Scale 0 has no inverse: nothing to hit, the point left alone.
    o->m_scale = 0;
    // The hits above have written to the point, so it is set again before checking that this call
    // leaves it alone.
    at = Point{-1, -1, -1};
    EXPECT_FALSE(VYK::IntersectRayObject(*o, kAbove, kDown, at, false, nullptr, nullptr));
    EXPECT_EQ(at, (Point{-1, -1, -1}));
}

}  // namespace
