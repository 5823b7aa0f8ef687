// Reachability floods, the farthest point of a segment in a grid, placement samples and paths for
// game objects.
#include <gtest/gtest.h>

#include "NavWorld.h"
#include "VYK/Nav/pfObjectPath.h"
#include "VYK/Nav/pfReach.h"
#include "World/geEntityTestSupport.h"

namespace {

using NavTest::At;
using NavTest::P;
using QAR::BitGrid;
using QAR::Point;
using VYK::GameObject;

// --- Floods ----------------------------------------------------------------------------------------

TEST(Flood, StaysInsideTheGridAndOnPassableCells) {
    // Column 2 is a wall below row 0; the grid leaves row 0 out, so the cells east of the wall
    // are reachable only through cells outside the grid and stay clear.
    NavTest::TestRealm realm({"......", "..#...", "..#...", "..#...", "######"});
    BitGrid grid(Point{0, 1, QAR::NoZ}, Point{6, 3, 1}, 0);
    VYK::FloodReachableCells(realm.terrain, realm.config, At(1, 2), grid, 0);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(grid.Test(x, y), y >= 1 && y <= 3 && x <= 1) << x << "," << y;
}

TEST(Flood, ThePointDecidesWhetherAnythingIsFlooded) {
    NavTest::TestRealm realm({"....", ".#..", "...."});
    struct Case {
        const char* what;
        Point point;
        int32_t passClass;
    } cases[] = {
        {"impassable start cell", At(1, 1), 0},
        {"outside the terrain", P(-10, 25), 0},
        {"far outside the terrain", P(5000, 25), 0},
        {"no such class", At(0, 0), 7},
    };
    for (const Case& c : cases) {
        BitGrid grid(Point{0, 0, QAR::NoZ}, Point{4, 3, 1}, 0);
        VYK::FloodReachableCells(realm.terrain, realm.config, c.point, grid, c.passClass);
        EXPECT_EQ(grid.GetBounds().max, (Point{0, 0, QAR::NoZ})) << c.what;
    }
    // A start cell outside the grid still floods the grid cells next to it and on from there.
    BitGrid grid(Point{1, 0, QAR::NoZ}, Point{3, 3, 1}, 0);
    VYK::FloodReachableCells(realm.terrain, realm.config, At(0, 0), grid, 0);
    EXPECT_TRUE(grid.Test(1, 0) && grid.Test(3, 2) && grid.Test(1, 2));
    EXPECT_FALSE(grid.Test(1, 1));
}

// --- The farthest point of a segment ----------------------------------------------------------------

TEST(Farthest, StepsBackFromTheEndInFiftyUnitSteps) {
    // A 120-unit segment along row 0 tests the points at 120, 70 and 20 units from A.
    const Point a = P(0, 25), b = P(120, 25);
    struct Case {
        const char* what;
        std::vector<int32_t> setCells;
        Point expected;
    } cases[] = {
        {"end cell set", {2}, b},
        {"middle cell set", {1}, P(70, 25)},
        {"first cell set", {0}, P(20, 25)},
        {"nothing set", {}, a},
    };
    for (const Case& c : cases) {
        BitGrid grid(Point{0, 0, QAR::NoZ}, Point{4, 1, 1}, 0);
        for (int32_t x : c.setCells) grid.Set(x, 0, true);
        EXPECT_EQ(VYK::FarthestPassablePointOnSegment(a, b, grid), c.expected) << c.what;
    }
    // With heights at both ends the steps run along the 3D length (120, 0, 160 is 200 long) and
    // the height follows; with one missing there is none.
    BitGrid first(Point{0, 0, QAR::NoZ}, Point{4, 1, 1}, 0);
    first.Set(0, 0, true);
    EXPECT_EQ(VYK::FarthestPassablePointOnSegment(Point{0, 25, 0}, Point{120, 25, 160}, first), (Point{30, 25, 40}));
    EXPECT_EQ(VYK::FarthestPassablePointOnSegment(Point{0, 25, 0}, b, first), P(20, 25));
    // Outside the grid its default answers.
    BitGrid open(Point{10, 10, QAR::NoZ}, Point{1, 1, 1}, 1);
    EXPECT_EQ(VYK::FarthestPassablePointOnSegment(a, b, open), b);
    EXPECT_EQ(VYK::FarthestPassablePointOnSegment(a, a, open), a);
}

// --- Placement samples -------------------------------------------------------------------------------

class Placement : public NavTest::NavWorld {};

TEST_F(Placement, ReachedAndUnreachedSlots) {
    // Cells 5..9 of row 0 are reachable; the start cell is not.
    BitGrid grid(Point{0, 0, QAR::NoZ}, Point{20, 20, 1}, 0);
    for (int32_t x = 5; x <= 9; ++x) grid.Set(x, 0, true);
    std::vector<GameObject*> units = {Make("Unit", P(25, 75)), Make("Unit", P(100026, 25))};
    // Turned by 180 degrees: (250, 0) and (0, 500) from the base.
    const std::vector<Point> offsets = {P(-250, 0), P(0, -500)};
    std::vector<Point> slots;
    std::vector<int32_t> lengths;
    const int32_t mean = VYK::PlaceSampleScan(units, offsets, P(25, 25), 180, P(25, 25), grid, slots, lengths);
    // Unit 0 reaches its slot; unit 1's segment never meets a reachable cell, so it stays where it
    // stands (on the test realm's ground, x / 10 + y / 100 high), 100001 units from the start
    // point: the square exceeds 32 bits and the root loses its lowest bit as it always has.
    EXPECT_EQ(slots, (std::vector<Point>{P(275, 25), Point{100026, 25, 10002}}));
    EXPECT_EQ(lengths, (std::vector<int32_t>{254, 100000}));
    EXPECT_EQ(mean, (254 + 100000) / 2);
}

TEST_F(Placement, NoUnitsWritesNothingAndAnswersOne) {
    BitGrid grid(Point{0, 0, QAR::NoZ}, Point{2, 2, 1}, 1);
    std::vector<Point> slots = {P(1, 1)};
    std::vector<int32_t> lengths = {7};
    EXPECT_EQ(VYK::PlaceSampleScan({}, {P(0, 0)}, P(0, 0), 0, P(0, 0), grid, slots, lengths), 1);
    EXPECT_EQ(slots, (std::vector<Point>{P(1, 1)}));
    EXPECT_EQ(lengths, (std::vector<int32_t>{7}));
    // A unit already at its slot walks 0 units: the mean is still at least 1.
    GameObject* unit = Make("Unit", P(25, 25));
    EXPECT_EQ(VYK::PlaceSampleScan({unit}, {P(0, 0)}, P(25, 25), 0, P(25, 25), grid, slots, lengths), 1);
    EXPECT_EQ(lengths, (std::vector<int32_t>{0}));
}

// --- Paths for objects ------------------------------------------------------------------------------

class ObjectPath : public NavTest::NavWorld {
protected:
    ObjectPath() : scripted(&realm) {}
    bool Find(GameObject* unit, std::vector<Point> destinations, int32_t e = 0, int32_t f = 0) {
        m_walkers.push_back(unit);
        return VYK::FindPathForObject(unit, &scripted, destinations.data(), destinations.data() + destinations.size(),
                                      e, f);
    }
    static VYK::IPath* PathOf(GameObject* unit) { return dynamic_cast<VYK::IPath*>(unit->GetPath()); }
    // One step of the unit's path, the unit moving with it.
    static void Walk(GameObject* unit) {
        Point p;
        int32_t t;
        ASSERT_EQ(PathOf(unit)->GetNextPoint(p, t), VYK::pfInProgress);
        unit->SetPosNow(p);
    }

    NavTest::ScriptedPathfinder scripted;
};

TEST_F(ObjectPath, AWalkingPathForTheSameRequestIsKept) {
    GameObject* unit = Make("Unit", P(500, 500));
    const Point a = P(2000, 500), b = P(2000, 900), c = P(2500, 500);
    ASSERT_TRUE(Find(unit, {a, b}));
    VYK::IPath* first = PathOf(unit);
    ASSERT_NE(first, nullptr);
    int32_t step, time, radius, passClass;
    first->GetParams(step, time, radius, passClass);
    // No entity: no step length of a state, so 120 and 500.
    EXPECT_EQ(step, 120);
    EXPECT_EQ(time, 500);
    EXPECT_EQ(radius, 40);
    EXPECT_EQ(passClass, 0);

    // Not walking yet: a second request searches again.
    ASSERT_TRUE(Find(unit, {a, b}));
    EXPECT_EQ(scripted.requests, 2);
    Walk(unit);
    const VYK::IPath* walking = PathOf(unit);
    struct Case {
        const char* what;
        std::vector<Point> destinations;
        int32_t approach;
        bool kept;
    } cases[] = {
        {"same order", {a, b}, 0, true},
        {"two reversed", {b, a}, 0, true},
        {"other approach radius", {a, b}, 300, false},
    };
    for (const Case& c : cases) {
        const int requests = scripted.requests;
        ASSERT_TRUE(Find(unit, c.destinations, c.approach)) << c.what;
        EXPECT_EQ(scripted.requests, requests + (c.kept ? 0 : 1)) << c.what;
        // A replaced path is freed before its successor is made, which may then take its
        // address: only a kept path is told by its address, a new one by its own request.
        if (c.kept) {
            EXPECT_EQ(PathOf(unit), walking) << c.what;
        } else {
            EXPECT_EQ(PathOf(unit)->GetApproachRadius(), c.approach) << c.what;
        }
    }

    // Three destinations compare as multisets.
    ASSERT_TRUE(Find(unit, {a, b, c, a}));
    Walk(unit);
    int requests = scripted.requests;
    ASSERT_TRUE(Find(unit, {c, a, a, b}));
    EXPECT_EQ(scripted.requests, requests);
    ASSERT_TRUE(Find(unit, {c, b, b, a}));
    EXPECT_EQ(scripted.requests, requests + 1);

    // A new radius is a new request.
    Walk(unit);
    requests = scripted.requests;
    unit->m_UserData = 60;
    unit->SetFlags(VYK::gofUserRadius);
    ASSERT_TRUE(Find(unit, {c, b, b, a}));
    EXPECT_EQ(scripted.requests, requests + 1);
    PathOf(unit)->GetParams(step, time, radius, passClass);
    EXPECT_EQ(radius, 60);
}

TEST_F(ObjectPath, StepLengthAndTimeComeFromTheState) {
    EntityTest::ResetEntityTables();
    VYK::SetGlobalStateCount(1);
    VYK::SetDefaultStateIndex(0);
    std::unique_ptr<VYK::Entity> entity = EntityTest::MakeSingle("walker");
    entity->states[0].stepLength = 80;
    entity->states[0].animDuration = 640;
    VYK::FindStaticClassData(QAR::StrID("Unit"))->entity = entity.get();
    GameObject* unit = Make("Unit", P(500, 500));
    unit->m_scale = 200;
    unit->m_state = 0;
    ASSERT_TRUE(Find(unit, {P(900, 500)}));
    int32_t step, time, radius, passClass;
    PathOf(unit)->GetParams(step, time, radius, passClass);
    EXPECT_EQ(step, 160);
    EXPECT_EQ(time, 640);
    EXPECT_EQ(radius, 80);  // the class radius 40 at twice the size
    VYK::FindStaticClassData(QAR::StrID("Unit"))->entity = nullptr;
    EntityTest::ResetEntityTables();
}

TEST_F(ObjectPath, NoPathFoundLeavesNoPath) {
    GameObject* unit = Make("Unit", P(500, 500));
    ASSERT_TRUE(Find(unit, {P(900, 500)}));
    scripted.answer = false;
    EXPECT_FALSE(Find(unit, {P(900, 900)}));
    EXPECT_EQ(unit->GetPath(), nullptr);
}

TEST_F(ObjectPath, AnObjectBeingDestroyedKeepsNoNewPath) {
    GameObject* unit = Make("Unit", P(500, 500));
    ASSERT_TRUE(Find(unit, {P(900, 500)}));
    VYK::DestroyGameObject(unit, false);
    ASSERT_TRUE(unit->GetFlags() & VYK::gofDestroyed);
    EXPECT_TRUE(Find(unit, {P(900, 900)}));
    EXPECT_EQ(scripted.requests, 2);
    // The path it had is left alone: its extension goes with the object.
    ASSERT_NE(PathOf(unit), nullptr);
    EXPECT_EQ(PathOf(unit)->GetEnd(), P(900, 500));
}

}  // namespace
