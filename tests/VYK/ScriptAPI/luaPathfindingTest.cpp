// The script table pf over the picture realm: the forms of FindPath and GetPath and their errors,
// walking a path, reading and measuring it, collision answers, reachability filters and the
// placement of unit groups.
#include "VYK/ScriptAPI/luaPathfinding.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/PassScriptSupport.h"
#include "VYK/Nav/pfPath.h"

namespace {

using PassScriptTest::At;
using PassScriptTest::P;

class PathfindingScript : public PassScriptTest::PassScript {};

TEST_F(PathfindingScript, TheTableAndItsConstantsAreRegistered) {
    EXPECT_EQ(Call("const.pfNotStarted, const.pfInProgress, const.pfFinished, const.pfDestLocked, const.pfFailed"),
              "0 1 2 3 4");
    EXPECT_EQ(Eval("local n = 0 for _ in pairs(pf) do n = n + 1 end return tostring(n)"), "15");
}

TEST_F(PathfindingScript, FindPathTakesEachFormAndChoosesThePathfinder) {
    VYK::GameObject* u = Unit("u", At(5, 5));
    SetPoint("d", At(20, 5));
    SetPoint("e", At(5, 20));
    // The class locks its destinations: the locking pathfinder unless the call says no.
    EXPECT_EQ(Call("pf.FindPath(u, d)"), "true");
    EXPECT_NE(dynamic_cast<VYK::DestlockPath*>(PathOf(u)), nullptr);
    EXPECT_EQ(Call("pf.FindPath(u, false, d)"), "true");
    EXPECT_NE(dynamic_cast<VYK::CPath*>(PathOf(u)), nullptr);
    // A number in second place is the other three-argument form: d1.
    EXPECT_EQ(Call("pf.FindPath(u, e, 300)"), "true");
    EXPECT_EQ(PathOf(u)->GetApproachRadius(), 300);
    EXPECT_EQ(Call("pf.FindPath(u, false, d, 200, 0)"), "true");
    EXPECT_EQ(PathOf(u)->GetApproachRadius(), 200);
    EXPECT_EQ(Call("pf.FindPath(u, d, 100, 50)"), "true");
    EXPECT_EQ(PathOf(u)->GetFleeRadius(), 50);
    EXPECT_EQ(Call("pf.FindPath(u, false, {d, e})"), "true");
    const QAR::Point* first = nullptr;
    const QAR::Point* last = nullptr;
    PathOf(u)->GetDestinations(first, last);
    EXPECT_EQ(last - first, 2);
    EXPECT_EQ(Call("pf.FindPathSL(u, e)"), "true");
    EXPECT_EQ(Reported(), "");
}

TEST_F(PathfindingScript, FindPathKeepsTheFirst256DestinationsOfATable) {
    VYK::GameObject* u = Unit("u", At(5, 5));
    Run("local t = {} for i = 1, 300 do t[i] = point(1025 + i, 1525) end dests = t");
    EXPECT_EQ(Call("pf.FindPath(u, false, dests)"), "true");
    const QAR::Point* first = nullptr;
    const QAR::Point* last = nullptr;
    PathOf(u)->GetDestinations(first, last);
    ASSERT_EQ(last - first, 256);
    EXPECT_EQ(first[255].x, 1025 + 256);
}

TEST_F(PathfindingScript, FindPathRefusesBadCallsWithFalse) {
    Unit("u", At(5, 5));
    SetPoint("d", At(20, 5));
    const struct {
        const char* call;
        const char* report;
    } cases[] = {
        {"pf.FindPath(u, {})", "FindPath: no destination elements."},
        {"pf.FindPath(u, true, {})", "FindPath: no destination elements."},
        {"pf.FindPath(u, 5)", "\narg 2 - 'point' expected, got 'number'."},
        {"pf.FindPath(u, d, true)", "\narg 3 - 'number' expected, got 'boolean'."},
        {"pf.FindPath(u)", "Invalid number of arguments - 5 expected, got 1"},
        {"pf.FindPath(5, d)", "\narg 1 - 'luaGameObject' expected, got 'number'."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.call), "false") << c.call;
        EXPECT_NE(Reported().find(c.report), std::string::npos) << c.call;
    }
}

TEST_F(PathfindingScript, ANonPointDestinationRaises) {
    Unit("u", At(5, 5));
    SetPoint("d", At(20, 5));
    for (const char* call : {"pf.FindPath(u, {d, 7})", "pf.GetPath(u, {d, 'x'})", "pf.GetPath(u, 7)"})
        EXPECT_NE(Eval(std::string("local ok, e = pcall(function() return ") + call + " end) return e")
                      .find("'point' expected"),
                  std::string::npos)
            << call;
}

TEST_F(PathfindingScript, NoPathLeavesTheObjectWithout) {
    realm.Draw({"..#", "..#", "###"});
    VYK::GameObject* u = Unit("u", At(0, 0));
    Run("pf.FindPath(u, false, point(75, 25))");
    EXPECT_NE(u->GetPath(), nullptr);
    // Off the terrain the straight walker makes no path, and the old one is gone.
    EXPECT_EQ(Call("pf.FindPathSL(u, point(-100, 25))"), "false");
    EXPECT_EQ(u->GetPath(), nullptr);
    Run("pf.FindPath(u, false, point(75, 25)) pf.ClearPath(u)");
    EXPECT_EQ(u->GetPath(), nullptr);
    EXPECT_EQ(Reported(), "");
}

TEST_F(PathfindingScript, GetNextPointWalksAtTheObjectsSpeed) {
    VYK::GameObject* u = Unit("u", At(5, 5));
    EXPECT_EQ(Call("pf.GetNextPoint(u)"), "4 no path started");
    Run("pf.FindPath(u, false, point(1025, 275))");
    // Without an entity the object steps 120 units in 500 ms; at half speed the step takes twice.
    u->EnsureEx()->m_animSpeedModifier = 50;
    EXPECT_EQ(Call("pf.GetNextPoint(u)"), "1 (395, 275) 1000");
    // A modifier of 0 (a damaged savegame) leaves the time unscaled.
    u->EnsureEx()->m_animSpeedModifier = 0;
    EXPECT_EQ(Call("pf.GetNextPoint(u)"), "1 (515, 275) 500");
    u->EnsureEx()->m_animSpeedModifier = 100;
    Run("repeat s = pf.GetNextPoint(u) until s ~= 1");
    EXPECT_EQ(Call("s, pf.GetNextPoint(u)"), "2 2 (0, 0) 0");
    EXPECT_EQ(Call("pf.GetNextPoint(5)"), "4");
}

TEST_F(PathfindingScript, PathsAreReadByIndexWholeAndMeasured) {
    realm.Draw({"..........", "########..", ".........."});
    Unit("u", At(0, 0));
    EXPECT_EQ(Call("pf.GetPoint(u, 1)"), "false");
    EXPECT_EQ(Call("pf.IsPathLonger(u, 0)"), "false");
    EXPECT_EQ(Call("#pf.GetCurrentPath(u), select('#', pf.GetCurrentPath(u))"), "0 1");
    Run("pf.FindPath(u, false, point(25, 125))");
    Run("path, partial = pf.GetCurrentPath(u)");
    EXPECT_EQ(Call("partial, #path > 1"), "false true");
    EXPECT_EQ(Call("pf.GetPoint(u, 0)"), "false");
    EXPECT_EQ(Call("pf.GetPoint(u, -1) == pf.GetPoint(u, #path), pf.GetPoint(u, -#path) == pf.GetPoint(u, 1)"),
              "true true");
    EXPECT_EQ(Call("pf.GetPoint(u, #path + 1), pf.GetPoint(u, -#path - 1)"), "false false");
    EXPECT_EQ(Call("pf.GetPoint(u, 1) == path[1]"), "true");
    // Round the wall: at least 2 x 400 units of detour.
    EXPECT_EQ(Call("pf.IsPathLonger(u, 0)"), "true");
    Run("longer, total = pf.IsPathLonger(u, 100000)");
    EXPECT_EQ(Call("longer, total > 800, pf.IsPathLonger(u, total - 1), (pf.IsPathLonger(u, total))"),
              "false true true false");
}

TEST_F(PathfindingScript, GetPathGivesWaypointsWithoutStoringThem) {
    GiveEntity("Unit", 100, 500);
    VYK::GameObject* u = Unit("u", At(5, 5));
    u->m_state = 0;
    Run("path, partial = pf.GetPath(u, point(1025, 275))");
    EXPECT_EQ(Call("#path > 0, partial"), "true false");
    EXPECT_EQ(u->GetPath(), nullptr);
    EXPECT_EQ(Call("#pf.GetPath(point(275, 275), 100, 500, 40, 0, {point(1025, 275)}, 0, 0) > 0"), "true");
    EXPECT_EQ(Call("pf.GetPath(point(275, 275), 100, 500, 40, 0, {})"), "false");
    EXPECT_EQ(Reported(), "");
    // A pass class outside the seven is reported.
    EXPECT_EQ(Call("pf.GetPath(point(275, 275), 100, 500, 40, 9, point(1025, 275))"), "false");
    EXPECT_NE(Reported().find("GetPath: pass class 9 is not 0..6"), std::string::npos);
    EXPECT_EQ(Call("pf.GetPath(point(275, 275), 100, 'x', 40, 0, point(1025, 275))"), "false");
    EXPECT_NE(Reported().find("\narg 3 - 'number' expected, got 'string'."), std::string::npos);
}

TEST_F(PathfindingScript, CollisionsAreTestedAndAnsweredSideways) {
    Unit("u", At(10, 10));
    Unit("other", P(1525, 525));
    EXPECT_EQ(Call("pf.CheckCollision(u, point(1525, 525))"), "true");
    EXPECT_EQ(Call("pf.CheckCollision(u, point(1025, 525))"), "false");
    EXPECT_EQ(Call("pf.CheckCollision(u, point(525, 525))"), "false");  // only others count
    // Heading along +x the first candidate lies to the right: r + 2r/3 = 66 units toward -y.
    EXPECT_EQ(Call("pf.RespondCollision(u, point(2525, 525))"), "true (2525, 459)");
    // The first candidate, (1529, 526), meets the other unit: the one opposite is taken.
    EXPECT_EQ(Call("pf.RespondCollision(u, point(1525, 591))"), "true (1521, 656)");
}

TEST_F(PathfindingScript, RespondCollisionGivesThePointWhenEveryCandidateIsBlocked) {
    std::vector<std::string> picture(64, std::string(64, '#'));
    picture[10][10] = '.';
    realm.Draw(picture);
    Unit("u", At(10, 10));
    EXPECT_EQ(Call("pf.RespondCollision(u, point(600, 525))"), "true (600, 525)");
    EXPECT_EQ(Call("pf.RespondCollision(u, 5)"), "false");
}

TEST_F(PathfindingScript, FilterReachableKeepsThePointsReachedInOrder) {
    realm.Draw({"....#....", "....#....", "....#...."});
    EXPECT_EQ(Points("pf.FilterReachable(point(25, 25), {}, 0)"), "");
    EXPECT_EQ(Points("pf.FilterReachable(point(25, 25), {point(175, 125), point(325, 25), point(75, 75)}, 0)"),
              "175,125 75,75");
    // A far point, a negative margin and points off the map size no grid beyond the terrain.
    EXPECT_EQ(Points("pf.FilterReachable(point(25, 25), {point(2000000000, 2000000000), point(125, 25), "
                     "point(-2000000000, 25)}, -500)"),
              "125,25");
    EXPECT_EQ(Points("pf.FilterReachable(point(25, 25), {point(125, 25)}, 2000000000)"), "125,25");
    EXPECT_EQ(Call("#pf.FilterReachable(point(25, 25), 5, 0)"), "0");
    EXPECT_NE(Reported().find("'vector<QAR::Point>' expected"), std::string::npos);
}

TEST_F(PathfindingScript, PlacementKeepsTheOrientationThatWalksLessAndPacesTheUnits) {
    Unit("a", At(32, 32));
    Unit("b", At(32, 32));
    Run("units = {userdatatype__ = 'objlist', a, b}");
    SetPoint("t", At(32, 32));
    // Both orientations walk the same: 180 degrees is kept. The unit walking twice the mean walks at
    // the fastest pace, the one that stays at 100.
    Run("pos, speed, flipped = pf.PlaceSample(units, 0, {point(600, 0), point(0, 0)}, point(1000, 1000), t, 0)");
    EXPECT_EQ(Call("flipped, speed[1], speed[2]"), "1 150 100");
    EXPECT_EQ(Points("pos"), "1025,1625 1625,1625");
    Run("pos, speed = pf.PlaceSample3(units, 0, {point(600, 0), point(0, 0)}, point(1000, 1000), t, 0)");
    EXPECT_EQ(Points("pos"), "2225,1625 1625,1625");
    // Turned by the facing angle.
    Run("pos = pf.PlaceSample3(units, 0, {point(600, 0), point(0, 0)}, point(1000, 1000), t, 90)");
    EXPECT_EQ(Points("pos"), "1625,2225 1625,1625");
    // Fewer offsets than units: the rest stay where they stand.
    Run("pos, speed = pf.PlaceSample3(units, 0, {point(600, 0)}, point(1000, 1000), t, 0)");
    EXPECT_EQ(Call("speed[2]"), "100");
    EXPECT_EQ(Points("pos"), "2225,1625 1625,1625");
    Run("pos, speed, slot = pf.PlaceSample2(units, 0, {point(600, 0), point(0, 0)}, point(1000, 1000), t, 0)");
    EXPECT_EQ(Call("#pos, slot == 0 or slot == 1"), "2 true");
    EXPECT_EQ(Call("select('#', pf.PlaceSample({userdatatype__ = 'objlist'}, 0, {}, point(0, 0), t, 0))"), "0");
    EXPECT_EQ(Call("pf.PlaceSample(units, 0, {}, point(0, 0), t)"), "false");
    EXPECT_NE(Reported().find("Invalid number of arguments - 6 expected, got 5"), std::string::npos);
}

TEST_F(PathfindingScript, APreviewPlacesTheObjectsUnits) {
    Unit("a", At(32, 32));
    Unit("group", At(32, 32));
    SetPoint("t", At(32, 32));
    EXPECT_EQ(Call("pf.PlaceSamplePreview(group, {point(600, 0)}, point(1000, 1000), t, 0)"), "");
    Run("group.units = {a}");
    EXPECT_EQ(Points("pf.PlaceSamplePreview(group, {point(600, 0)}, point(1000, 1000), t, 0)"), "2225,1625");
}

}  // namespace
