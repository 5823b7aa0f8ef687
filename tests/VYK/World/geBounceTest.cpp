// Bouncing projectiles over a fake terrain and a real object map: free flight, falls, terrain and
// cliff contacts, a building's block-pass wall, the bounded terrain search, persistence, and the
// script type's argument errors.
#include "VYK/World/geBounce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ScriptSessionSupport.h"
#include "Nav/NavWorld.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/ScriptAPI/luaBounce.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using QAR::Vec3f;
using VYK::BounceController;

class Bounce : public NavTest::NavWorld {
protected:
    Bounce() {
        m_objectRealm.terrain = [](const Point&) { return 0; };
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        VYK::CollisionSurfaceCache::Get().Clear();
    }
    ~Bounce() override {
        VYK::CollisionSurfaceCache::Get().Clear();
        if (VYK::StaticClassData* wall = VYK::FindStaticClassData(QAR::StrID("Wall"))) wall->entity = nullptr;
        EntityTest::ResetEntityTables();
    }

    // A building whose one block-pass triangle stands upright in the plane x = its position's x.
    VYK::GameObject* Wall(const Point& at) {
        m_entity = EntityTest::MakeSingle("wall");
        VYK::Entity::Surface s;
        s.corners[0] = Point{0, -500, 0};
        s.corners[1] = Point{0, 500, 0};
        s.corners[2] = Point{0, 0, 1000};
        VYK::Entity::State& state = m_entity->states[0];
        state.surfaces[VYK::kSurfaceKindBlockPass] = {s};
        state.surfaceKindMask = 1u << VYK::kSurfaceKindBlockPass;
        state.surfacesBox = QAR::Box{{0, -500, 0}, {1, 501, 1001}};
        ObjectTest::MakeClass("Wall").entity = m_entity.get();
        VYK::GameObject* o = Make("Wall", at);
        o->m_state = 0;
        return o;
    }

    static BounceController Flying(Vec3f position, Vec3f velocity, float gravity = 0, int stepMs = 100) {
        BounceController b;
        b.gravity = gravity;
        b.step = float(stepMs) * 0.001f;
        b.position = position;
        b.velocity = velocity;
        return b;
    }

    std::unique_ptr<VYK::Entity> m_entity;
};

TEST_F(Bounce, TerrainCrossings) {
    Vec3f hit;
    // On the terrain counts as 2 above it, so a step down meets it.
    EXPECT_TRUE(VYK::IntersectSegmentWithTerrain({100, 100, 0}, {100, 100, -10}, m_objectRealm, hit));
    EXPECT_EQ(hit.z, 0.0f);
    EXPECT_FALSE(VYK::IntersectSegmentWithTerrain({100, 100, -1}, {100, 100, -10}, m_objectRealm, hit));
    EXPECT_FALSE(VYK::IntersectSegmentWithTerrain({100, 100, 10}, {100, 100, 5}, m_objectRealm, hit));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(VYK::IntersectSegmentWithTerrain({nan, 100, 10}, {100, 100, -5}, m_objectRealm, hit));
    EXPECT_FALSE(VYK::IntersectSegmentWithTerrain({100, 100, 10}, {100, 100, -nan}, m_objectRealm, hit));
}

TEST_F(Bounce, TerrainSearchEndsWhereFloatsCannotSplit) {
    // Above 2^24 floats are 2 apart: the midpoint of two neighbours is one of them, and a cliff
    // between them is met by neither tolerance.
    m_objectRealm.terrain = [](const Point& p) { return p.x < 16777217 ? 0 : 1000; };
    Vec3f hit;
    EXPECT_TRUE(VYK::IntersectSegmentWithTerrain({16777216, 0, 500}, {16777218, 0, 500}, m_objectRealm, hit));
    EXPECT_EQ(hit.x, 16777216.0f);
    EXPECT_EQ(hit.z, 0.0f);
}

TEST_F(Bounce, FallFromRest) {
    for (float gravity : {100.0f, 1000.0f}) {
        BounceController b = Flying({500, 500, 1000}, {0, 0, 0}, gravity);
        const VYK::BounceStep step = VYK::Simulate(b);
        EXPECT_FLOAT_EQ(b.velocity.z, -0.1f * gravity);
        EXPECT_EQ(step.atRest, gravity * 0.1f < 50);
        EXPECT_EQ(step.position.z, 1000.0f);
        EXPECT_FLOAT_EQ(step.used, 0.1f);
        EXPECT_FALSE(b.inContact);
    }
}

TEST_F(Bounce, FreeFlightReturnsTheEndAndTheWholeStep) {
    BounceController b = Flying({500, 500, 1000}, {1000, -500, 200});
    const VYK::BounceStep step = VYK::Simulate(b);
    EXPECT_FLOAT_EQ(step.position.x, 600);
    EXPECT_FLOAT_EQ(step.position.y, 450);
    EXPECT_FLOAT_EQ(step.position.z, 1020);
    EXPECT_FLOAT_EQ(step.used, 0.1f);
    EXPECT_FALSE(step.atRest);
}

TEST_F(Bounce, ContactAfterAQuarterStep) {
    BounceController b = Flying({500, 500, 100}, {0, 0, -4000});
    b.bounceLoss = 0.5f;
    const VYK::BounceStep step = VYK::Simulate(b);
    EXPECT_EQ(int32_t(step.used * 1000), 25);
    EXPECT_EQ(step.position.z, 0.0f);
    EXPECT_TRUE(b.inContact);
    EXPECT_FLOAT_EQ(b.velocity.z, 2000);
    EXPECT_EQ(b.lastNormal.z, 1.0f);
    EXPECT_FALSE(step.atRest);
}

TEST_F(Bounce, StepIntoACliff) {
    m_objectRealm.terrain = [](const Point& p) { return p.x < 1000 ? 0 : 1000; };
    BounceController b = Flying({900, 500, 500}, {2000, 0, 0});
    const VYK::BounceStep step = VYK::Simulate(b);
    EXPECT_TRUE(b.inContact);
    // The contact lies at the foot of the face, on the terrain there.
    EXPECT_GE(step.position.x, 999.0f);
    EXPECT_LT(step.position.x, 1000.0f);
    EXPECT_EQ(step.position.z, 0.0f);
    EXPECT_NEAR(step.used, 0.1f * std::sqrt(100.0f * 100.0f + 500.0f * 500.0f) / 200.0f, 0.001f);
    EXPECT_LT(b.velocity.x, 0);  // thrown back from the face
    EXPECT_LT(b.lastNormal.x, 0);
}

TEST_F(Bounce, BlockPassWallReflects) {
    Wall(Point{2000, 2000, 0});
    BounceController b = Flying({1900, 2000, 200}, {2000, 0, 0});
    const VYK::BounceStep step = VYK::Simulate(b);
    EXPECT_TRUE(b.inContact);
    EXPECT_FLOAT_EQ(step.position.x, 2000);
    EXPECT_FLOAT_EQ(step.used, 0.05f);
    EXPECT_FLOAT_EQ(b.velocity.x, -2000);
    EXPECT_EQ(b.lastNormal.x, -1.0f);
    // Away from the wall, or with the wall freed, the step flies on.
    BounceController far = Flying({1900, 4000, 200}, {2000, 0, 0});
    EXPECT_FLOAT_EQ(VYK::Simulate(far).position.x, 2100);
}

TEST_F(Bounce, TriangleMinimumDependsOnTheLastContact) {
    const VYK::BounceTriangle floor{{{0, 0, 0}, {0, 100, 0}, {100, 0, 0}}};
    BounceController b;
    float t = 0;
    Vec3f hit, normal;
    // t = 0.0001 lies between the two minimums.
    const Vec3f s{10, 10, 0.0001f}, e{10, 10, -0.9999f};
    ASSERT_TRUE(VYK::IntersectSegmentTriangle(s, b, floor, e, t, hit, normal));
    EXPECT_EQ(normal.z, 1.0f);
    // In contact, but the last normal is not the plane's own (here the plane's normal points down
    // and the contact normal up): the small minimum.
    b.inContact = true;
    b.lastNormal = normal;
    EXPECT_TRUE(VYK::IntersectSegmentTriangle(s, b, floor, e, t, hit, normal));
    QAR::Plane p;
    QAR::PlaneFromPoints(floor.corners[0], floor.corners[2], floor.corners[1], p);
    b.lastNormal = p.normal;
    EXPECT_FALSE(VYK::IntersectSegmentTriangle(s, b, floor, e, t, hit, normal));
    // Outside the triangle, or parallel to it: no hit.
    EXPECT_FALSE(VYK::IntersectSegmentTriangle({200, 200, 1}, BounceController{}, floor, {200, 200, -1}, t, hit, normal));
    EXPECT_FALSE(VYK::IntersectSegmentTriangle({10, 10, 1}, BounceController{}, floor, {20, 10, 1}, t, hit, normal));
}

TEST_F(Bounce, PersistedControllerRepeatsTheNextStep) {
    BounceController b = Flying({500, 500, 100}, {300, 100, -4000}, 980, 50);
    b.damping = 0.2f;
    b.bounceLoss = 0.3f;
    VYK::Simulate(b);  // in contact now
    ASSERT_TRUE(b.inContact);
    uint8_t text[VYK::kBouncePersistSize];
    VYK::PersistBounceController(b, text);
    BounceController copy;
    ASSERT_TRUE(VYK::UnpersistBounceController(text, sizeof text, copy));
    for (int i = 0; i < 5; ++i) {
        const VYK::BounceStep a = VYK::Simulate(b), c = VYK::Simulate(copy);
        EXPECT_EQ(std::memcmp(&a.position, &c.position, sizeof a.position), 0);
        EXPECT_EQ(a.used, c.used);
        EXPECT_EQ(a.atRest, c.atRest);
        EXPECT_EQ(std::memcmp(&b.velocity, &copy.velocity, sizeof b.velocity), 0);
    }
    // The layout: little-endian floats around the contact word at 16.
    VYK::PersistBounceController(Flying({1, 2, 3}, {4, 5, 6}, 7, 8), text);
    EXPECT_EQ(QAR::LoadLE32(text), 0x40E00000u);       // gravity 7
    EXPECT_EQ(QAR::LoadLE32(text + 16), 0u);           // not in contact
    EXPECT_EQ(QAR::LoadLE32(text + 20), 0x3F800000u);  // position x 1
    EXPECT_EQ(QAR::LoadLE32(text + 40), 0x40C00000u);  // velocity z 6

    BounceController untouched;
    EXPECT_FALSE(VYK::UnpersistBounceController(text, 55, untouched));
    EXPECT_FALSE(VYK::UnpersistBounceController(text, 57, untouched));
    QAR::StoreLE32(text + 24, 0x7FC00000u);  // a NaN position
    EXPECT_FALSE(VYK::UnpersistBounceController(text, sizeof text, untouched));
    EXPECT_EQ(untouched.gravity, 0.0f);
}

class BounceScript : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        VYK::RegisterBounceControllerType(L);
    }
};

TEST_F(BounceScript, ArgumentErrorsAndTheMetatable) {
    Run("local m = GetBounceControllerMeta() "
        "local ok1, e1 = pcall(CreateBounceController, 1) "
        "local ok2, e2 = pcall(m.Simulate, {}) "
        "local ok3, e3 = pcall(m.GetPersistInfo, 5) "
        "Result = table.concat({tostring(ok1), e1, tostring(ok2), e2, tostring(ok3), e3, "
        "  tostring(m.__index == m), type(m.GetVelocity), "
        "  select('#', UnpersistBounceController(1, string.rep('x', 56)))}, '|')");
    const std::string result = Eval("return Result");
    EXPECT_EQ(result.substr(0, result.find("|false|")), "false|Invalid number of arguments - 6 expected, got 1");
    EXPECT_NE(result.find("|false|bad argument #1 to '?' ('BounceController' expected)|false|"), std::string::npos)
        << result;
    EXPECT_EQ(result.substr(result.rfind(")|") + 2), "true|function|0");
}

}  // namespace
