// Terrain cursor, surface and walkability functions on the real script state over the picture
// realm (64 x 64 cells of 50 units, flat ground at 0) with boxes whose lids are collision surfaces
// 500 units up: the cursor record and the picks without a scene, segments against lids and ground,
// walkable heights, free spots from the session's generator, turning, lowering the terrain, the
// passability border and the terrain-type remaps.
#include "VYK/ScriptAPI/luaTerrainCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QAR/crRandom.h"
#include "QAR/crTerminal.h"
#include "ScriptAPI/PassScriptSupport.h"
#include "ScriptAPI/TerrainScriptSupport.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/trTypes.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/UI/uiPicking.h"
#include "VYK/World/geSession.h"
#include "ZQ/UI/zqPreciseSelection.h"

namespace {

using PassScriptTest::P;

// The lambda below captures nothing and reaches the fixture's cursor through this pointer. A test
// may set it to null to play the case of having no cursor record.
VYK::TerrainCursor* g_cursor = nullptr;
const VYK::ShellServices kCursorShell{.terrainCursor = [] { return g_cursor; }};

// Installs the process-wide services the terrain functions read: shell, session, terrain requests,
// walkable surfaces and surface cache. Several of them point at members of this fixture, so
// whatever SetUp installs must be withdrawn in TearDown before the members die.
class TerrainCursorScript : public PassScriptTest::PassScript {
protected:
    void SetUp() override {
        PassScript::SetUp();
        VYK::RegisterBoxFunctions(L);
        VYK::RegisterTerrainCursorFunctions(L);
        m_objectRealm.terrain = [](const QAR::Point&) { return 0; };
        m_objectRealm.terrainBox = QAR::Box{P(0, 0), P(3200, 3200)};
        g_cursor = &cursor;
        cursor.map = &map;
        cursor.terrain = &realm.terrain;
        m_previousShell = VYK::GetShellServices();
        VYK::SetShellServices(&kCursorShell);
        VYK::SetGameSession(&session);
        ZQ::SetTerrainRequests(&renderer);
        VYK::WalkableSurfaces::Init(P(3200, 3200), &realm.terrain, nullptr);
        VYK::WalkableSurfaces::Update();
        MakeBoxClass();
        // The class is made before the cache is cleared, so the first query of a test builds its
        // surfaces from this Box and not from one cached earlier.
        VYK::CollisionSurfaceCache::Get().Clear();
        // Defines a script-side objlist class, tagged through userdatatype__, and L(...), which
        // packs its arguments in order into such a list, so that a call can be written as
        // GetSummonPt(L(rock), ...).
        Run("objlist = { userdatatype__ = 'objlist' } objlist.__index = objlist "
            "function objlist:new() return setmetatable({}, self) end "
            "function L(...) local l = objlist:new() for i, o in ipairs({...}) do l[i] = o end return l end");
    }
    // Also resets the terrain remap and the precise selection, which SetUp leaves alone but the
    // tests change. The base class goes last because the surfaces and the cursor refer to its
    // realm.
    void TearDown() override {
        VYK::CollisionSurfaceCache::Get().Clear();
        VYK::WalkableSurfaces::Done();
        ZQ::SetTerrainRequests(nullptr);
        VYK::SurfacesTerrainRemap::Clear();
        ZQ::GetPreciseSelection().Reset();
        VYK::SetGameSession(nullptr);
        VYK::SetShellServices(m_previousShell);
        g_cursor = nullptr;
        PassScript::TearDown();
    }

    // The class "Box": one state whose collision surfaces are a 200 x 200 lid 500 units above the
    // object, centred on it.
    static void MakeBoxClass() {
        // With a single state and default index 0, an object whose m_state is 0 uses states[0],
        // the one filled in below.
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        auto entity = EntityTest::MakeSingle("Box");
        VYK::Entity::State& s = entity->states[0];
        auto& lid = s.surfaces[VYK::kSurfaceKindCollision];
        // Two triangles share the diagonal from (-100, -100) to (100, 100) and together cover the
        // square, so a query that takes in the whole lid counts 2 surfaces.
        lid.push_back(EntityTest::Triangle({-100, -100, 500}, {100, -100, 500}, {100, 100, 500}));
        lid.push_back(EntityTest::Triangle({-100, -100, 500}, {100, 100, 500}, {-100, 100, 500}));
        // Hash, mask and box are derived here by hand and must be brought up to date whenever the
        // lid changes. The mask has one bit per surface kind, and the entity repeats the state's
        // mask and box because it has no other state.
        s.surfaceHashes[VYK::kSurfaceKindCollision] = VYK::HashSurfaceTriangles(lid);
        s.surfaceKindMask = 1u << VYK::kSurfaceKindCollision;
        s.surfacesBox = QAR::Box{{-100, -100, 0}, {100, 100, 500}};
        entity->surfaceKindMask = s.surfaceKindMask;
        entity->surfacesBox = s.surfacesBox;
        VYK::StaticClassData& box = ObjectTest::MakeClass("Box");
        // efResting is part of the class so that the walk-state test has a flag to see cleared.
        box.enumflags = VYK::efResting | 1u;
        // The raw pointer is taken before the move below, which leaves the local owner empty; the
        // entity itself stays at the same address.
        box.entity = entity.get();
        VYK::AddEntity(std::move(entity));
    }
    // Height sample 0 at first, every other one at rest, in both height maps.
    void MakeHeights(uint16_t first, uint16_t rest) {
        const VYK::TerrainSizes& sizes = realm.terrain.GetSizes();
        const size_t n = size_t(sizes.w) * size_t(sizes.h);
        std::fill_n(realm.terrain.GetHeightMap(), n, rest);
        std::fill_n(realm.terrain.GetVisibleHeightMap(), n, rest);
        realm.terrain.GetHeightMap()[0] = realm.terrain.GetVisibleHeightMap()[0] = first;
    }
    // Every result of a call, nil ones too, joined by spaces.
    std::string All(const std::string& call) {
        // select('#', ...) counts nils at the end too, which the length of a table would lose. Two
        // nil results therefore read "nil nil", while a call that returns nothing reads "".
        return Eval("local function pack(...) return select('#', ...), {...} end local n, r = pack(" + call +
                    ") local t = {} for i = 1, n do t[i] = tostring(r[i]) end return table.concat(t, ' ')");
    }
    // The state is set explicitly because the lid belongs to state 0; the walk-state test later
    // overwrites it with -1.
    VYK::GameObject* Box(const char* global, const QAR::Point& at) {
        VYK::GameObject* box = Unit(global, at, "Box");
        box->m_state = 0;
        return box;
    }

    VYK::TerrainCursor cursor;
    VYK::GameSession session;
    TerrainScriptTest::RecordingTerrainRenderer renderer;

private:
    const VYK::ShellServices* m_previousShell = nullptr;
};

TEST_F(TerrainCursorScript, TheCursorRecordAndPicksWithoutAScene) {
    cursor.points[VYK::TerrainCursor::kCursorPoint] = P(100, 200, 0);
    cursor.points[VYK::TerrainCursor::kCentrePoint] = P(300, 400, 5);
    EXPECT_EQ(Call("GetTerrainCursor(), GetTerrainXInputCursor()"), "(100, 200, 0) (300, 400, 5)");
    // An inactive window leaves the cursor point nowhere at the render hook's next update.
    VYK::PickCamera camera;
    camera.windowActive = false;
    VYK::UpdateTerrainCursor(cursor, camera);
    // The x and y are the largest signed 32-bit value, and the absence of a third number shows
    // that the point has no height.
    EXPECT_EQ(Call("GetTerrainCursor()"), "(2147483647, 2147483647)");
    // No renderer draws a scene: no objects, and the hit points of no scene.
    EXPECT_EQ(All("GetTerrainCursorObj()"), "nil nil");
    // Compared with the long name's output instead of a fixed text, so both names must agree in
    // the number of results as well as in their values.
    EXPECT_EQ(All("tco()"), All("GetTerrainCursorObj()"));
    EXPECT_EQ(All("GetTerrainCursorObjSel()"), "nil");
    EXPECT_EQ(All("GetTerrainCursorObjXY(point(1, 2))"), "nil");
    EXPECT_EQ(All("GetTerrainCursorObjSelXY(point(1, 2))"), "nil");
    EXPECT_EQ(Call("GetClosestSurfHitPoint(), GetClosestWalkSurfHitPoint()"), "(0, 0) (0, 0)");
    EXPECT_EQ(All("GetPreciseCursorObj()"), "nil");
    EXPECT_EQ(Call("GetPreciseSelectionFilter()"), "0");
    Run("SetPreciseCursorFilter(3)");
    EXPECT_EQ(Call("GetPreciseSelectionFilter()"), "3");
    EXPECT_EQ(Reported(), "");
    // A wrong argument yields no result at all, not even a nil, and leaves a report that names the
    // expected type.
    EXPECT_EQ(Call("GetTerrainCursorXY(5)"), "");
    EXPECT_NE(Reported().find("'point' expected"), std::string::npos);
    // Without a Game there is no record.
    g_cursor = nullptr;
    // Lua cuts every call but the last in a list to one value, so this reads as the one point
    // followed by both results of tco.
    EXPECT_EQ(All("GetTerrainCursor(), tco()"), "(0, 0) nil nil");
}

TEST_F(TerrainCursorScript, ASegmentMeetsALidBeforeTheGround) {
    Box("lid", P(1000, 1000, 0));
    // The segment runs straight down through the lid's centre, crossing the lid at z 500 and the
    // ground at z 0. The results are a hit flag, the object met or false for the ground, and the
    // point.
    const std::string down = "point(1000, 1000, 2000), point(1000, 1000, -1000), ";
    // Objects are compared inside the script, so the expected text does not depend on how an
    // object prints.
    EXPECT_EQ(Call("select(2, IntersectRayWithObstacles(" + down + "2)) == lid"), "true");
    EXPECT_EQ(Call("select(3, IntersectRayWithObstacles(" + down + "2))"), "(1000, 1000, 500)");
    // Kinds the box has none of: the ground.
    EXPECT_EQ(Call("IntersectRayWithObstacles(" + down + "4)"), "true false (1000, 1000, 0)");
    // This segment stops at z 100, above the ground, and x 2000 is far from the lid's 900 to 1100.
    // It meets nothing, and the flag comes back alone.
    EXPECT_EQ(Call("IntersectRayWithObstacles(point(2000, 2000, 2000), point(2000, 2000, 100), 2)"), "false");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("IntersectRayWithObstacles(point(0, 0), 2)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 2"), std::string::npos);
}

// The ground ends the segment: a lid the ray would meet only past the ground point lies out of sight.
TEST_F(TerrainCursorScript, ALidBehindTheGroundIsNotMet) {
    Box("sunk", P(1000, 1000, -1000));  // its lid 500 units under the ground
    // The slanting segment further down drops 2 units for each unit of x. From (400, 1000, 600) it
    // reaches the ground after 300 units, at x 700, and would reach the lid's height of -500 at x
    // 950, within the lid's 900 to 1100. Only the rule that the ground ends the segment keeps the
    // lid from being reported.
    const std::string down = "point(1000, 1000, 2000), point(1000, 1000, -2000), ";
    EXPECT_EQ(Call("IntersectRayWithObstacles(" + down + "2)"), "true false (1000, 1000, 0)");
    // Slanting down through the ground before the lid: the ground point still.
    EXPECT_EQ(Call("IntersectRayWithObstacles(point(400, 1000, 600), point(1600, 1000, -1800), 2)"),
              "true false (700, 1000, 0)");
    // The same lid above the ground is met.
    Box("raised", P(2000, 2000, 0));
    EXPECT_EQ(Call("select(2, IntersectRayWithObstacles(point(2000, 2000, 2000), point(2000, 2000, -2000), 2)) == "
                   "raised"),
              "true");
    EXPECT_EQ(Reported(), "");
}

// Buildings' scaffold heights: the lid's triangle is read as a rectangle; an excluded flag passes
// the building over.
TEST_F(TerrainCursorScript, ASegmentMeetsABuildingsScaffoldHeight) {
    auto entity = EntityTest::MakeSingle("Tower");
    entity->states[0].surfaces[VYK::kSurfaceKindScafHeight].push_back(
        EntityTest::Triangle({-100, -100, 800}, {100, -100, 800}, {100, 100, 800}));
    // The tower has the scaffold-height kind and no collision surface, so a hit on it can come
    // only from the scaffold heights.
    entity->states[0].surfaceKindMask = 1u << VYK::kSurfaceKindScafHeight;
    entity->states[0].surfacesBox = QAR::Box{{-100, -100, 0}, {100, 100, 800}};
    VYK::StaticClassData& tower = ObjectTest::MakeClass("Tower");
    tower.enumflags = VYK::efBuilding | VYK::efVisible | 1u;
    tower.entity = entity.get();
    VYK::AddEntity(std::move(entity));
    VYK::GameObject* t = Unit("tower", P(2000, 2000, 0), "Tower");
    t->m_state = 0;
    // The probe stands 50 units to +x and 50 to -y of the tower's position, well within the 100
    // units its surface reaches to each side, and meets it at z 800.
    const std::string down = "point(2050, 1950, 2000), point(2050, 1950, 0), ";
    EXPECT_EQ(Call("select(2, IntersectRayWithScafHeight(" + down + "0)) == tower"), "true");
    EXPECT_EQ(Call("select(3, IntersectRayWithScafHeight(" + down + "0))"), "(2050, 1950, 800)");
    EXPECT_EQ(Call("IntersectRayWithScafHeight(point(2500, 2500, 2000), point(2500, 2500, 0), 0)"), "false");
    // The last argument is a mask of object flags that rule a building out. With the flag set on
    // the tower, passing it hides the building, while the 0 afterwards excludes nothing and finds
    // it again.
    t->SetFlags(VYK::gofMirrored);
    EXPECT_EQ(Call("IntersectRayWithScafHeight(" + down + std::to_string(VYK::gofMirrored) + ")"), "false");
    EXPECT_EQ(Call("IntersectRayWithScafHeight(" + down + "0) == true"), "true") << "only the flags given";
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainCursorScript, SurfacesNearABoxAndTheEmptyTableOfAWrongCall) {
    Box("lid", P(1000, 1000, 0));
    // The second argument is a mask of surface kinds: 2 takes in the lid's collision surfaces and
    // gives both triangles, while 4 asks for a kind the box has none of.
    EXPECT_EQ(Call("#GetSurfaces(box(900, 900, 1100, 1100), 2)"), "2");
    EXPECT_EQ(Call("#GetSurfaces(box(900, 900, 1100, 1100), 4)"), "0");
    EXPECT_EQ(Call("#GetSurfaces(box(2000, 2000, 2100, 2100), 2)"), "0");
    // Surfaces come back in map coordinates: the first triangle's third corner (100, 100, 500)
    // plus the object's position (1000, 1000, 0).
    EXPECT_EQ(Call("GetSurfaces(box(900, 900, 1100, 1100), 2)[1][3]"), "(1100, 1100, 500)");
    EXPECT_EQ(Reported(), "");
    // The result of a wrong call is still a table, so a script that loops over it without a check
    // simply finds nothing.
    EXPECT_EQ(Call("type(GetSurfaces(5, 2)), #GetSurfaces(5, 2)"), "table 0");
    EXPECT_NE(Reported().find("'box' expected"), std::string::npos);
}

TEST_F(TerrainCursorScript, FlatGroundIsWalkedOnTheTerrain) {
    // No Box is placed in this test, so the flat terrain alone answers, with zeros and false
    // instead of nil.
    EXPECT_EQ(Call("GetWalkableZInRadius(point(1600, 1600), 300)"), "0 0 false false");
    EXPECT_EQ(Call("GetWalkableObject(point(1600, 1600))"), "0");
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainCursorScript, SummonPointsComeFromTheSessionsGenerator) {
    Unit("rock", P(1600, 1600));
    // The arguments are the obstacles, the centre, the circle's radius, a string, the room to keep
    // around obstacles and the number of draws. With the rock at the centre, a clearance of 1000
    // covers a circle of radius 400 entirely, so that case can find no point.
    const std::string call = "GetSummonPt(L(rock), point(1600, 1600), 400, 'x', 10, ";
    session.GetRandom()->Seed(7);
    const std::string first = Call(call + "20)");
    ASSERT_FALSE(first.empty());
    // Seeding again rewinds the generator. Without it the second call would carry on with later
    // draws and could land elsewhere.
    session.GetRandom()->Seed(7);
    EXPECT_EQ(Call(call + "20)"), first) << "the same draws give the same point";
    // No draws means no candidate, which counts as an ordinary empty answer: the check for reports
    // further down must find none.
    EXPECT_EQ(Call(call + "0)"), "");
    EXPECT_EQ(Call("GetSummonPt(L(rock), point(1600, 1600), 0, 'x', 10, 5)"), "") << "no draw fits a circle of 0";
    EXPECT_EQ(Call("GetSummonPt(L(rock), point(1600, 1600), -5, 'x', 10, 5)"), "");
    // An obstacle over the whole circle leaves nothing free.
    EXPECT_EQ(Call("GetSummonPt(L(rock), point(1600, 1600), 400, 'x', 1000, 20)"), "");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("GetSummonPt(L(rock), point(1600, 1600), 400, 'x', 10)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 6 expected, got 5"), std::string::npos);
}

TEST_F(TerrainCursorScript, ObjectsTurnTowardsAPointAtFourMillisecondsADegree) {
    VYK::GameObject* unit = Unit("u", P(1000, 1000));
    // Angles are held in sixtieths of a degree, so 90 degrees is 5400.
    unit->SetAngle(90 * 60, 0, 0);
    // The offset (4, 3) has length 5, which is too close to give a direction, so the angle stays
    // as it was.
    Run("SetOrientaionTo(u, point(1004, 1003))");  // 5 units away
    EXPECT_EQ(unit->GetAngle(), 90 * 60);
    Run("SetOrientaionTo(u, point(2000, 1000))");
    EXPECT_EQ(unit->GetAngle(), 0);
    // From 90 degrees to 0 is a turn of 90, and 90 times 4 milliseconds is 360.
    EXPECT_EQ(unit->Ex()->m_timeAngleDelta, 360);
    Run("SetOrientaionTo(u, point(1000, 0))");  // due -y: 270, a quarter turn back
    EXPECT_EQ(unit->GetAngle(), 270 * 60);
    // The shorter way from 0 to 270 is 90 degrees back, again 360 milliseconds; the long way round
    // would take 1080.
    EXPECT_EQ(unit->Ex()->m_timeAngleDelta, 360);
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainCursorScript, TheWalkStateComesBackAndRestingEnds) {
    VYK::GameObject* box = Box("b", P(1000, 1000, 0));
    box->m_state = -1;
    // The state to restore sits in the upper 16 bits. The lower half is deliberately not zero, so
    // reading the wrong half would not give state 0.
    box->m_UserData = 0x0000ABCD;  // state 0 in the high half
    // Stops the test if the flag is missing at the start, since finding it clear afterwards would
    // then prove nothing.
    ASSERT_NE(box->GetEnumFlags() & VYK::efResting, 0u);
    Run("CheckSetWalkState(b)");
    EXPECT_EQ(box->m_state, 0);
    EXPECT_EQ(box->GetEnumFlags() & VYK::efResting, 0u);
    Run("CheckSetWalkState(5)");
    EXPECT_FALSE(Reported().empty());
}

TEST_F(TerrainCursorScript, LoweringMovesBuildingsAndStopsHeightsAtZero) {
    // Lowering by 100 takes 300 to 200, and 50 to 0. In an unsigned 16-bit sample, 50 - 100 would
    // otherwise wrap to 65486 and raise a spike.
    MakeHeights(50, 300);
    VYK::GameObject* building = Box("building", P(1000, 1000, 1000));
    VYK::GameObject* ground = Unit("ground", P(2000, 2000));
    Run("LowerTerrain(100)");
    // The building has a height of its own, so it must be moved along: 1000 - 100. The unit below
    // was placed without one and has no z to lower, but is still marked as moved.
    EXPECT_EQ(building->m_ptPos.z, 900);
    EXPECT_FALSE(ground->m_ptPos.HasZ()) << "still on the ground";
    EXPECT_NE(ground->GetFlags() & VYK::gofPositionChanged, 0u);
    const uint16_t* heights = realm.terrain.GetHeightMap();
    const uint16_t* visible = realm.terrain.GetVisibleHeightMap();
    EXPECT_EQ(heights[0], 0) << "below 0 stops at 0";
    EXPECT_EQ(visible[0], 0);
    EXPECT_EQ(heights[1], 200);
    EXPECT_EQ(visible[1], 200);
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainCursorScript, TheHullOfPassableGroundAndTheGivenPoints) {
    const std::string given = "{point(600, 600), point(700, 650), point(650, 900)}";
    // Every position of the walk is passable with passable neighbours: the given points only.
    EXPECT_EQ(Points("PassabilityConvexHull(box(400, 400, 1200, 1200), " + given + ", 50, 0)"),
              "650,900 700,650 600,600");
    // A blocked cell puts the positions around it on the border.
    std::vector<std::string> picture(64, std::string(64, '.'));
    picture[20][20] = '#';  // (1000..1049, 1000..1049)
    realm.Draw(picture);
    // The walk starts at 850 and steps by 50, so it lands on the blocked (1000, 1000). The four
    // positions directly beside it form the border; diagonal ones such as (950, 950) do not count,
    // or they would be the corners of the hull.
    EXPECT_EQ(Points("PassabilityConvexHull(box(850, 850, 1200, 1200), {}, 50, 0)"), "1000,1050 1050,1000 1000,950 950,1000");
    // A class passable everywhere: positions off the map count up to one step beyond it.
    realm.config.classes[1].mode = 0;
    EXPECT_EQ(Points("PassabilityConvexHull(box(-500, -500, 400, 400), {}, 50, 1)"), "-50,300 0,300 300,0 300,-50 -50,-50");
    EXPECT_EQ(Reported(), "");
    // A step of 0 would never advance the walk, so it is refused with a report and an empty table.
    EXPECT_EQ(Call("#PassabilityConvexHull(box(400, 400, 1200, 1200), " + given + ", 0, 0)"), "0");
    EXPECT_NE(Reported().find("step"), std::string::npos);
    EXPECT_EQ(Call("#PassabilityConvexHull(box(400, 400, 1200, 1200), 50, 0)"), "0");
    EXPECT_NE(Reported().find("Invalid number of arguments - 4 expected, got 3"), std::string::npos);
}

TEST_F(TerrainCursorScript, RemapsAreStoredSelectedAndRepainted) {
    Run("AddSurfacesTerrainRemap('Box', {[1] = 2, [3] = 4})");
    EXPECT_EQ(VYK::SurfacesTerrainRemap::Apply(1), 1) << "stored, not current";
    Run("SetSurfacesTerrainRemap('Box')");
    EXPECT_EQ(VYK::SurfacesTerrainRemap::Apply(1), 2);
    EXPECT_EQ(VYK::SurfacesTerrainRemap::Apply(3), 4);
    // One Add and one Set have run by now, and the recorder holds two requests to repaint the
    // types.
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"types", "types"}));
    // An unknown name is no error: it leaves no remap current, so type 1 maps to itself again.
    Run("SetSurfacesTerrainRemap('nothing')");
    EXPECT_EQ(VYK::SurfacesTerrainRemap::Apply(1), 1);
    EXPECT_EQ(Reported(), "");
    renderer.calls.clear();
    // Both faulty calls run before the report is read, so it holds both messages. 300 does not fit
    // a terrain type of one byte, and neither call may ask for a repaint, which is why the
    // recorder was emptied first.
    Run("AddSurfacesTerrainRemap('Box', {[1] = 300}) AddSurfacesTerrainRemap('Box')");
    const std::string reported = Reported();
    EXPECT_NE(reported.find("terrain types are 0..255"), std::string::npos);
    EXPECT_NE(reported.find("Invalid number of arguments - 2 expected, got 1"), std::string::npos);
    EXPECT_TRUE(renderer.calls.empty());
}

}  // namespace
