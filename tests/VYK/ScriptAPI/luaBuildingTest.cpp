// Building placement functions through the main script state: overlaps and lists, composites,
// distances, boxes and border points, surfaces by kind, grid stamps, water around buildings, and
// the results of bad calls with the refused arguments reported.
#include "VYK/ScriptAPI/luaBuilding.h"

#include <map>
#include <tuple>
#include <span>

#include "World/BuildingTestSupport.h"
#include "World/FlattenTestSupport.h"
#include "Map/GridTestSupport.h"
#include "Map/TerrainTestSupport.h"
#include "World/WalkableTestSupport.h"
#include "ScriptSessionSupport.h"
#include "World/RoadTestSupport.h"
#include "VYK/App/appConsole.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/World/bldFlatten.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "support/MemoryFileSystem.h"

namespace {

using BuildingTest::P;
using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

// Points and boxes as scripts see them: P(x, y [, z]) makes one, XY(p) and BoxText(b) print them.
std::string Text(const Point& p, bool withZ) {
    std::string out = std::to_string(p.x) + " " + std::to_string(p.y);
    if (withZ) out += " " + (p.HasZ() ? std::to_string(p.z) : std::string("nil"));
    return out;
}
int PointText(lua_State* L) {
    const Point* p = VYK::ToPoint(L, 1);
    lua_pushstring(L, p ? Text(*p, false).c_str() : "not a point");
    return 1;
}
int BoxText(lua_State* L) {
    const QAR::Box* b = VYK::ToBox(L, 1);
    lua_pushstring(L, b ? (Text(b->min, true) + " " + Text(b->max, true)).c_str() : "not a box");
    return 1;
}

// Objects reach scripts as tables holding the object and its test name.
class NamedObjects : public VYK::IScriptObjectLookup {
public:
    const VYK::Entity* FindEntity(QAR::StrID) override { return nullptr; }
    const VYK::Entity* GetObjectEntity(GameObject*) override { return nullptr; }
    void PushObjectTable(lua_State* L, GameObject* object) override {
        lua_newtable(L);
        lua_pushlightuserdata(L, object);
        lua_setfield(L, -2, "__cobject");
        lua_pushstring(L, names[object].c_str());
        lua_setfield(L, -2, "name");
    }
    bool IsLiveObject(lua_State*, int, VYK::GameObject*) override { return true; }
    std::map<GameObject*, std::string> names;
};

class BuildingScript : public BuildingTest::Footprints, public ScriptTest::ScriptSession {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        Open(m_lookup);
        VYK::RegisterPointType(L);
        VYK::RegisterBoxType(L);
        VYK::RegisterGridLibrary(L);
        VYK::RegisterBuildingFunctions(L);
        lua_register(L, "P", GridTest::MakePoint);
        lua_register(L, "XY", PointText);
        lua_register(L, "BoxText", BoxText);
        Run("objlist = { userdatatype__ = 'objlist' } objlist.__index = objlist function objlist:new() return setmetatable({}, self) end "
            "function L(...) local l = objlist:new() for i, o in ipairs({...}) do l[i] = o end return l end "
            "function Names(l) local t = {} for i, o in ipairs(l) do t[i] = o.name end "
            "return table.concat(t, ',') end "
            "function PointsText(t) if not t then return tostring(t) end local s = {} for i, p in ipairs(t) do "
            "s[i] = XY(p) end return table.concat(s, ', ') end");
    }
    void TearDown() override { Close(); }
    // An object under a script global of its name.
    GameObject* Named(const char* global, const char* cls, const Point& at) {
        GameObject* o = Object(cls, at);
        m_lookup.names[o] = global;
        m_lookup.PushObjectTable(L, o);
        lua_setglobal(L, global);
        return o;
    }
    // A 600 x 400 building with its build square centred on the object.
    void House() {
        Class("House", {{VYK::kSurfaceKindBuild, {T(P(-300, -200, 0), P(300, -200, 0), P(300, 200, 0)),
                                                  T(P(-300, -200, 0), P(300, 200, 0), P(-300, 200, 0))}},
                        {VYK::kSurfaceKindTerrain, {T(P(-400, -300), P(400, -300), P(0, 300))}}});
    }

    TestSupport::ScopedMemoryRoot m_root;
    NamedObjects m_lookup;
};

TEST_F(BuildingScript, IntersectionsOfFootprints) {
    House();
    Named("a", "House", P(1000, 1000, 0));
    Named("b", "House", P(1500, 1000, 0));   // overlaps a by 100
    Named("c", "House", P(1700, 1700, 0));   // touches neither
    GameObject* flat = Named("d", "House", P(1200, 1000, 0));
    flat->m_scale = 0;
    EXPECT_EQ(Eval("return tostring(IsIntersect(a, b)) .. tostring(IsIntersect(a, c)) .. tostring(IsIntersect(a, a))"),
              "truefalsetrue");
    // The object itself is not excluded; scale 0 is skipped even where it overlaps.
    EXPECT_EQ(Eval("return Names(GetIntersections(a, L(c, b, d, a)))"), "b,a");
    EXPECT_EQ(Eval("return Names(GetIntersections(a, L(c, b), true))"), "b");
    // The composite of a and c reaches b; with the height check b still meets it (same heights are
    // spread over 0..0: no height difference to refuse).
    // A post between a and c touches neither but lies inside their composite.
    Class("Post", {{VYK::kSurfaceKindBuild, {T(P(-10, -10, 0), P(10, -10, 0), P(0, 10, 0))}}});
    Named("e", "Post", P(1550, 1250, 0));
    EXPECT_EQ(Eval("return tostring(IsIntersect(a, e)) .. tostring(IsIntersect(c, e))"), "falsefalse");
    EXPECT_EQ(Eval("return Names(GetCompositeIntersections(L(a, c), L(b, e, d), 0, false))"), "b,e,d");
    EXPECT_EQ(Eval("return Names(GetCompositeIntersections(L(c), L(a, b, c), 0, false, true))"), "c");
    // One object at the invalid position: nothing; among others it does not contribute.
    Named("n", "House", VYK::kInvalidPos);
    EXPECT_EQ(Eval("return Names(GetCompositeIntersections(L(n), L(a, b), 0, false))"), "");
    EXPECT_EQ(Eval("return Names(GetCompositeIntersections(L(n, c), L(a, b, c), 0, false))"), "c");
    EXPECT_EQ(Eval("return Names(GetCompositeIntersections(L(n), L(a, b), 50, false))"), "");
}

TEST_F(BuildingScript, DistancesAndPolygons) {
    House();
    Named("a", "House", P(1000, 1000, 0));
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"local d, p = GetBuildingSurfacesDist(P(1000, 1000), a) return d .. ' ' .. XY(p)",
         "0 1000 1000"},
        {"local d, p = GetBuildingSurfacesDist(P(1300, 1100), a) return d .. ' ' .. XY(p)",
         "0 1300 1100"},  // on an edge
        {"local d, p = GetBuildingSurfacesDist(P(1500, 1100), a) return d .. ' ' .. XY(p)",
         "200 1300 1100"},
        {"return tostring(IntersectObjectWithPoly(a, {P(1250, 0), P(1350, 0), P(1300, 900)}))", "true"},
        {"return tostring(IntersectObjectWithPoly(a, {P(1350, 0), P(1450, 0), P(1400, 900)}))", "false"},
        {"return tostring(IsPointInsideObject(a, P(1350, 1000), 0, false))", "false"},
        {"return tostring(IsPointInsideObject(a, P(1350, 1000), 60, false))", "true"},
        // The terrain polygon reaches 400 units out at y = 700.
        {"return tostring(IsPointInsideObject(a, P(1000, 730), 0, true))", "true"},
        {"return tostring(IsPointInsideObject(a, P(1000, 730), 0, false))", "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
}

TEST_F(BuildingScript, BoxesCentresAndBorderPoints) {
    House();
    Class("Bare", {});
    Named("a", "House", P(1000, 1000, 50));
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"return BoxText(GetBuildBox(a))", "700 800 50 1300 1200 50"},
        {"return BoxText(GetBuildBox(a, 10))", "690 790 50 1310 1210 50"},
        // 600 wide shrunk by 1000: the one-unit box at the centre.
        {"return BoxText(GetBuildBox(a, -1000))", "1000 1000 50 1001 1001 51"},
        {"return BoxText(GetBuildBoxClass('House'))", "-300 -200 0 300 200 0"},
        {"return BoxText(GetBuildBoxClass('Nothing'))", "0 0 nil 0 0 nil"},
        {"return XY(GetBuildCenter(a))", "1000 1000"},
        {"return PointsText(GetBorderBuildPoints(a))",
         "700 800, 1301 800, 1301 800, 1301 1200, 1300 1201, 701 1201, 700 1200, 700 800"},
        {"return tostring(#GetBorderBuildPoints(a, -1000))", "8"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
}

TEST_F(BuildingScript, SurfacesByTheHighestKindOfTheMask) {
    Class("Mill", {{VYK::kSurfaceKindBuild, {T(P(-300, -300, 0), P(300, -300, 0), P(0, 300, 0))}},
                   {VYK::kSurfaceKindBlockPass, {T(P(0, 0, 0), P(100, 0, 0), P(0, 100, 0))}}});
    Named("m", "Mill", P(1000, 1000, 0));
    // 0x2004: build (2) and blockpass (13); the highest bit wins.
    EXPECT_EQ(Eval("return PointsText(GetRelativeSurfacesPoly(m, 0x2004, 0))"), "1000 1100, 1100 1000, 1000 1000");
    EXPECT_EQ(Eval("return tostring(#GetRelativeSurfacesPoly(m, 4, 0))"), "3");
    // No surfaces of the kind, no kind at all, and a kind past the last: false.
    EXPECT_EQ(Eval("return tostring(GetRelativeSurfacesPoly(m, 0x4000, 0))"), "false");
    EXPECT_EQ(Eval("return tostring(GetRelativeSurfacesPoly(m, 0, 0))"), "false");
    EXPECT_EQ(Eval("return tostring(GetRelativeSurfacesPoly(m, 0x40000, 0))"), "false");
}

TEST_F(BuildingScript, StampedFootprintKeepsToTheGrid) {
    House();  // 600 x 400
    Named("a", "House", P(200, 150, 0));  // x -100..500, y -50..350
    Run("function Stamp(side, cell, border) local g = grid(side) "
        "SetGridValueForBuildSurface(1, g, cell, a, border) local rows = {} "
        "for y = 0, side - 1 do local r = '' for x = 0, side - 1 do "
        "r = r .. (g:get(x, y) ~= 0 and '#' or '.') end rows[#rows + 1] = r end "
        "return table.concat(rows, ' ') end");
    // Rows and columns left of and above the grid are dropped; the rest covers to the edge.
    EXPECT_EQ(Eval("return Stamp(8, 100, 0)"), "######.. ######.. ######.. ######.. ######.. ........ ........ ........");
    EXPECT_EQ(Eval("return Stamp(4, 100, 0)"), "#### #### #### ####");
    EXPECT_EQ(Eval("return Stamp(8, 100, 100)"), "#######. #######. #######. #######. #######. #######. ........ ........");
    EXPECT_EQ(Reported(), "");
}

TEST_F(BuildingScript, WaterAroundBuildings) {
    House();
    // A harbour facing south-east over the water, and one facing east, half over land.
    const int32_t facewater = VYK::RegisterSpotType(QAR::StrID("Facewater"));
    for (const auto& [name, y1, y2] : {std::tuple{"SouthHarbour", -500, -300}, std::tuple{"EastHarbour", 200, -200}}) {
        VYK::StaticClassData& data =
            Class(name, {{VYK::kSurfaceKindBuild, {T(P(-300, -300, 0), P(300, -300, 0), P(300, 300, 0)),
                                                   T(P(-300, -300, 0), P(300, 300, 0), P(-300, 300, 0))}}});
        VYK::Entity& entity = *const_cast<VYK::Entity*>(data.entity);
        entity.spots = {EntityTest::Spot("Facewater", P(500, y1, 0)), EntityTest::Spot("Facewater", P(500, y2, 0))};
        entity.states[0].hasTypeRanges = true;
        entity.states[0].typeRanges.resize(size_t(facewater) + 1);
        entity.states[0].typeRanges[size_t(facewater)] = {0, 2};
    }
    VYK::TerrainModel terrain;
    ASSERT_TRUE(terrain.Allocate(33, 33));  // 6400 units square
    for (uint16_t& h : std::span(terrain.GetVisibleHeightMap(), 33 * 33)) h = 100;
    const VYK::GridTerrainSource source{&terrain, nullptr};
    VYK::SetGridTerrainOverride(&source);
    Named("south", "SouthHarbour", P(3200, 3200, 0));
    Named("east", "EastHarbour", P(3200, 3200, 0));
    Named("house", "House", P(3200, 3200, 0));
    const char* const calls = "return tostring(HasWaterAround(south, 3000, 50, 5)) .. ' ' .. "
                              "tostring(HasWaterAround(east, 3000, 50, 5)) .. ' ' .. "
                              "tostring(HasWaterAround(house, 3000, 50, 5))";
    EXPECT_EQ(Eval(calls), "false false false");
    // Water south-east only: the east harbour's northern directions reach land.
    const VYK::TerrainSizes& size = terrain.GetSizes();
    for (int32_t j = 0; j <= 3; ++j)
        for (int32_t i = 5; i < size.waterX; ++i) terrain.GetWaterMap()[j * size.waterX + i] = 300;
    EXPECT_EQ(Eval(calls), "true false true");
    EXPECT_EQ(Reported(), "");
}

TEST_F(BuildingScript, WalkableObjectsUnderTheFootprint) {
    // 800 x 800 at (1000, 1000): the outline and one inner ring 200 units in.
    Class("Hall", {{VYK::kSurfaceKindBuild, {T(P(-400, -400, 0), P(400, -400, 0), P(400, 400, 0)),
                                             T(P(-400, -400, 0), P(400, 400, 0), P(-400, 400, 0))}}});
    ObjectTest::MakeClass("Deck");
    Named("a", "Hall", P(1000, 1000, 0));
    GameObject* bridge = Named("bridge", "Deck", P(1500, 1000, 0));
    GameObject* deck = Named("deck", "Deck", P(1000, 1000, 0));
    VYK::TerrainModel terrain;
    ASSERT_TRUE(terrain.Allocate(33, 33));
    std::fill_n(terrain.GetVisibleHeightMap(), 33 * 33, uint16_t(500));
    WalkTest::ListedObjects source;
    // The bridge only touches the footprint's east edge; the deck lies inside it.
    source.objects = {WalkTest::Platform(1400, 900, 1800, 1100, 600, 0), WalkTest::Platform(800, 800, 1200, 1200, 600, 0)};
    source.objects[0].owner = bridge;
    source.objects[1].owner = deck;
    VYK::WalkableSurfaces::Init({terrain.GetSizeX(), terrain.GetSizeY(), NoZ}, &terrain, &source);
    VYK::WalkableSurfaces::Update();
    EXPECT_EQ(Eval("return Names(GetWalkablePlaceObjects(L(a), 0))"), "deck");
    EXPECT_EQ(Eval("return Names(GetWalkablePlaceObjects(L(a), 10))"), "bridge,deck");
    EXPECT_EQ(Eval("return Names(GetWalkablePlaceObjects(L(a, a), 10))"), "bridge,deck");
    VYK::WalkableSurfaces::Done();
    VYK::WalkableSurfaces::Update();
}

TEST_F(BuildingScript, TerrainTypesUnderTheBuildSurfaces) {
    House();
    Class("Shed", {});
    Named("a", "House", P(1000, 1000, 0));
    Named("shed", "Shed", P(2000, 2000, 0));
    // Without terrain, and without build surfaces: false.
    EXPECT_EQ(Eval("return tostring(IsTerrainTypeUnder(a, {0}))"), "false");
    VYK::TerrainModel terrain;
    ASSERT_TRUE(terrain.Allocate(33, 33));
    FlattenTest::RecordingRealm realm;
    realm.terrain = &terrain;
    const FlattenTest::ScopedRealm installed(realm);
    std::fill_n(terrain.GetTypeMap(), 32 * 32, uint8_t(2));
    EXPECT_EQ(Eval("return tostring(IsTerrainTypeUnder(shed, {2}))"), "false");
    EXPECT_EQ(Eval("return tostring(IsTerrainTypeUnder(a, {2})) .. tostring(IsTerrainTypeUnder(a, {1, 3}))"),
              "truefalse");
    EXPECT_EQ(Eval("return tostring(IsTerrainTypeUnder(a, 2))"), "false");
    EXPECT_NE(Reported(), "");
}

TEST_F(BuildingScript, BadCallsGiveTheirResultsAndAreReported) {
    House();
    Named("a", "House", P(1000, 1000, 0));
    ObjectTest::MakeClass("Ghost");
    Named("ghost", "Ghost", P(500, 500, 0));
    struct Case {
        const char* call;
        const char* result;
        bool reported;
    } cases[] = {
        {"return tostring(IsIntersect(a))", "false", true},
        {"return tostring(IsIntersect(a, 5))", "false", true},
        {"return Names(GetIntersections(a))", "", true},
        {"return Names(GetCompositeIntersections(L(a), L(a), 0))", "", true},
        {"return tostring(select('#', GetBuildingSurfacesDist(a, a)))", "0", true},
        {"return tostring(select('#', GetBuildingSurfacesDist(P(0, 0), ghost)))", "0", false},  // no polygon
        {"return tostring(IntersectObjectWithPoly(a, 5))", "false", true},
        {"return tostring(IntersectObjectWithSpline(a, {P(0, 0), P(1, 1), P(2, 2)}, 10))", "false", true},
        {"return tostring(IsPointInsideObject(a, P(1000, 1000), 0))", "false", true},
        {"return tostring(select('#', GetBuildBox(a, 1, 2)))", "0", true},
        {"return tostring(select('#', GetBuildBoxClass()))", "0", true},
        {"return tostring(select('#', GetBuildCenter()))", "0", true},
        {"return tostring(select('#', GetBorderBuildPoints('x')))", "0", true},
        {"return tostring(GetRelativeSurfacesPoly(a, 4))", "false", true},
        {"return Names(GetWalkablePlaceObjects(5, 0))", "", true},
        {"return tostring(select('#', SetGridValueForBuildSurface(1, grid(4), 0, a, 0)))", "0", true},
        {"return tostring(select('#', SetGridValueForBuildSurface(1, grid(4), -5, a, 0)))", "0", true},
        {"return tostring(select('#', SetGridValueForBuildSurface(1, 5, 100, a, 0)))", "0", true},
        {"return tostring(HasWaterAround(a, 100, 0, 10))", "false", true},
        {"return tostring(HasWaterAround(a, 100, 10, 0))", "false", true},
        {"return tostring(HasWaterAround(a, 100, 10))", "false", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Eval(c.call), c.result) << c.call;
        EXPECT_EQ(Reported().empty(), !c.reported) << c.call;
    }
    Eval("return GetBuildCenter(a, a)");
    EXPECT_NE(Reported().find("Invalid number of arguments - 1 expected, got 2"), std::string::npos);
}

// A crossroad's outline is the four corners its road system fitted to its arms: here the arms run
// east and north from (1600, 1600), and the outline is the square from 1000 to 2200.
TEST_F(BuildingScript, SplinesAgainstACrossroadOfTheRoadSystem) {
    RoadTest::MakeRoadClasses();
    std::unique_ptr<VYK::IRoadSystem> roads(VYK::CreateRoadSystem());
    m_objectRealm.roadSystem = roads.get();
    GameObject* east = Object("Road", P(1600, 1600));
    RoadTest::SetRoadSpline(L, east, RoadTest::Straight(P(1600, 1600), P(2800, 1600)));
    GameObject* north = Object("Road", P(1600, 1600));
    RoadTest::SetRoadSpline(L, north, RoadTest::Straight(P(1600, 1600), P(1600, 2800)));
    Named("cross", "Crossroad", P(1600, 1600));
    roads->Update();
    // A crossroad the road system does not know, and one while the realm has no road system.
    m_objectRealm.roadSystem = nullptr;
    Named("stray", "Crossroad", P(600, 600));
    m_objectRealm.roadSystem = roads.get();
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"return tostring(IntersectObjectWithSpline(cross, {P(0, 1600), P(1000, 1600), P(2000, 1600), P(3000, 1600)}, 10))",
         "true"},
        {"return tostring(IntersectObjectWithSpline(cross, {P(0, 3100), P(1000, 3100), P(2000, 3100), P(3000, 3100)}, 10))",
         "false"},
        // 900 from the outline's top corners.
        {"return tostring(IntersectObjectWithSpline(cross, {P(0, 3100), P(1000, 3100), P(2000, 3100), P(3000, 3100)}, 1000))",
         "true"},
        {"return tostring(IntersectObjectWithSpline(stray, {P(0, 600), P(500, 600), P(700, 600), P(1000, 600)}, 10))",
         "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval(c.call), c.result) << c.call;
    m_objectRealm.roadSystem = nullptr;
    EXPECT_EQ(Eval("return tostring(IntersectObjectWithSpline(cross, {P(0, 1600), P(1000, 1600), P(2000, 1600), "
                   "P(3000, 1600)}, 10))"),
              "false");
    EXPECT_EQ(Reported(), "");
    m_objectRealm.roadSystem = roads.get();
    map.Init(QAR::Point{0, 0, NoZ}, 0);  // the roads give their records back while their system lives
    m_objectRealm.roadSystem = nullptr;
}

}  // namespace
