// The game's application class boots the game: its registration puts "srp" and the building
// placement functions in place before the engine's libraries, so the global autorun already finds
// them, and scripts call them on the objects of a realm with the results and wrong-call reports
// of the engine's own tables.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "appTestSupport.h"
#include "ScriptAPI/ObjectScriptSupport.h"
#include "Solvara3/Solvara3App.h"
#include "VYK/App/appGameApp.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/bldSurfaces.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "VYK/World/geStaticClassData.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "World/geEntityTestSupport.h"
#include "World/geObjectTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;

// The building functions the game class registers, in its order.
constexpr const char* kPlacementFunctions[] = {
    "IsIntersect", "GetIntersections", "GetBuildingSurfacesDist", "GetCompositeIntersections",
    "IntersectObjectWithSpline", "IntersectObjectWithPoly", "SetGridValueForBuildSurface", "GetWalkablePlaceObjects",
    "GetBorderBuildPoints", "GetBuildBox", "GetBuildCenter", "GetBuildBoxClass", "IsPointInsideObject",
    "TerrainFlatten", "TerrainFlattenPolygon", "GetPlaceZFlattening", "IsTerrainTypeUnder", "HasWaterAround",
    "RoadSmoothTerrain", "CrossroadSmoothTerrain", "GetRelativeSurfacesPoly",
};

// The game booted by its own application class, its reports gathered by the script table Lines,
// then a realm of 17 x 17 flat samples (3200 units a side) current in a session, with the class
// "House": a 600 x 400 build square centred on the object. The application's teardown ends the
// script state and the engine variables' registry for the process, so the suite runs alone.
class GameClassBoot : public AppTest::BootFixture {
protected:
    void SetUp() override {
        BootFixture::SetUp();
        app = std::make_unique<Solvara3::CSolvara3App>();
        app->Init(Solvara3::kAppName);
    }
    void TearDown() override {
        if (realm) {
            EXPECT_TRUE(session.DoneRealm());
        }
        VYK::SetGameSession(nullptr);
        VYK::SetRealmServices(VYK::RealmServices());
        VYK::WalkableSurfaces::SetRealmSource(nullptr);
        if (house) VYK::FindStaticClassData(QAR::StrID("House"))->entity = nullptr;
        VYK::ClearClassBuildSurfaces();
        VYK::CollisionSurfaceCache::Get().Clear();
        EntityTest::ResetEntityTables();
        VYK::SetScriptObjectLookup(previousLookup);
        VYK::SetConsoleShownQuery(nullptr);
        app.reset();  // the game's own teardown, then the fixture's for what boot made
        BootFixture::TearDown();
    }

    // Boots with the global autorun given; reports go to the script table Lines from then on.
    void Boot(const char* autorun) {
        game.Write("Data/VYK/Global/autorun.lua", autorun);
        BootInit();
        VYK::SetConsoleShownQuery([] { return true; });
        ASSERT_TRUE(VYK::RunLuaCode("Lines = {} UI = { AddConsoleLog = function(text) Lines[#Lines + 1] = text end }",
                                    VYK::GetMainLuaState()));
    }

    // The realm, the class with its entity and the script side of objects as the game's scripts
    // give it: classes whose instances take the object methods, and object lists.
    void MakeRealm() {
        game.Write("realm/mapdata.lua", "mapdata = { Width = 17, Height = 17 }");
        game.Write("realm/isle.terrain", std::string(17 * 17 * 2, '\0'));
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        house = EntityTest::MakeSingle("House");
        using EntityTest::Triangle;
        house->states[0].surfaces[VYK::kSurfaceKindBuild] = {
            Triangle({-300, -200, 0}, {300, -200, 0}, {300, 200, 0}),
            Triangle({-300, -200, 0}, {300, 200, 0}, {-300, 200, 0})};
        VYK::StaticClassData& data = ObjectTest::MakeClass("House");
        data.entity = house.get();
        data.classflags = VYK::cfLuaObject;
        // The object tables, as boot's post-load step installs them.
        previousLookup = VYK::SetScriptObjectLookup(nullptr);
        VYK::InstallScriptObjectLookup();
        ASSERT_TRUE(VYK::RunLuaCode(ObjectScriptTest::kClassSystem, VYK::GetMainLuaState()));
        ASSERT_TRUE(VYK::RunLuaCode(
            "DefineClass('House') "
            "objlist = { userdatatype__ = 'objlist' } objlist.__index = objlist "
            "function objlist:new() return setmetatable({}, self) end "
            "function L(...) local l = objlist:new() for i, o in ipairs({...}) do l[i] = o end return l end "
            "function Names(l) if type(l) ~= 'table' then return tostring(l) end local t = {} "
            "  for i, o in ipairs(l) do t[i] = o.name end return (getmetatable(l) == objlist and 'list ' or '') "
            "  .. table.concat(t, ',') end",
            VYK::GetMainLuaState()));
        VYK::InstallRealmParts();
        VYK::SetGameSession(&session);
        ASSERT_TRUE(session.SetRealm(new VYK::Realm("realm")));
        realm = session.GetRealm();
    }

    // A house under the script global of its name, the name in its table.
    void Place(const char* name, const Point& at) {
        VYK::GameObject* object = VYK::CreateGameObject(QAR::StrID("House"), at);
        ASSERT_NE(object, nullptr) << name;
        lua_State* L = VYK::GetMainLuaState();
        VYK::PushGameObject(object, L);
        lua_pushstring(L, name);
        lua_setfield(L, -2, "name");
        lua_setglobal(L, name);
    }

    // The call's results as Names gives them, and the reports it made (joined by '/').
    static std::pair<std::string, std::string> Probe(const char* call) {
        std::string results, reports;
        VYK::LuaEvalString(results, "<failed>", "Lines = {} return Names(%s)", call);
        VYK::LuaEvalString(reports, "<failed>", "return table.concat(Lines, '/')");
        return {results, reports};
    }

    std::unique_ptr<Solvara3::CSolvara3App> app;
    ObjectTest::TestPools pools{16, 16};
    VYK::GameSession session;
    VYK::Realm* realm = nullptr;
    std::unique_ptr<VYK::Entity> house;
    VYK::IScriptObjectLookup* previousLookup = nullptr;
};

TEST_F(GameClassBoot, RegistersThePlacementFunctionsBeforeTheLibrariesAndScriptsCallThemOnARealm) {
    // The global autorun runs at the end of the libraries' registration: what the class put in
    // place before them is there already.
    std::string autorun = "Seen = type(srp) .. ' ' .. type(srp.hash)";
    for (const char* name : kPlacementFunctions) autorun += std::string(" .. ' ' .. type(") + name + ")";
    Boot(autorun.c_str());
    std::string seen, expected = "table function";
    for (size_t i = 0; i < std::size(kPlacementFunctions); ++i) expected += " function";
    EXPECT_EQ(VYK::LuaEvalString(seen, "<failed>", "return Seen"), expected);
    ASSERT_EQ(VYK::GetApp(), app.get());

    MakeRealm();
    Place("a", Point{1000, 1000, 0});
    Place("b", Point{1500, 1000, 0});  // overlaps a by 100
    Place("c", Point{2500, 2500, 0});  // clear of both
    Place("e", Point{1750, 1750, 0});  // clear of a and c, inside the hull of both
    const struct {
        const char* call;
        const char* result;
        const char* report;  // a text of the report, "" for none
    } cases[] = {
        // The object itself is not left out; the flag selects the extended test.
        {"GetIntersections(a, L(c, b, a))", "list b,a", ""},
        {"GetIntersections(a, L(c, b), true)", "list b", ""},
        {"GetIntersections(c, L(a, b))", "list ", ""},
        {"GetCompositeIntersections(L(a, c), L(b, e), 0, false)", "list b,e", ""},
        {"GetCompositeIntersections(L(c), L(a, b, c, e), 0, false, true)", "list c", ""},
        {"IsIntersect(a, b) and 'yes' or 'no'", "yes", ""},
        {"IsIntersect(a, c) and 'yes' or 'no'", "no", ""},
        // Others of the table: the distance to the outline, a point inside it when grown.
        {"GetBuildingSurfacesDist(point(1500, 1000), a)", "200", ""},
        {"tostring(IsPointInsideObject(a, point(1350, 1000), 0, false))", "false", ""},
        {"tostring(IsPointInsideObject(a, point(1350, 1000), 60, false))", "true", ""},
        // Wrong calls: reported, with the results callers test for.
        {"GetIntersections(a)", "list ", "Invalid number of arguments - 3 expected, got 1"},
        {"GetIntersections(a, L(b), 5)", "list ", "\narg 3 - 'boolean' expected, got 'number'."},
        {"GetCompositeIntersections(L(a), L(b), 'x', true)", "list ", "\narg 3 - 'number' expected, got 'string'."},
        {"GetCompositeIntersections(L(a), L(b), 0, true, false, 6)", "list ",
         "Invalid number of arguments - 5 expected, got 6"},
        {"tostring(IsIntersect(a))", "false", "Invalid number of arguments - 2 expected, got 1"},
    };
    for (const auto& c : cases) {
        const auto [results, reports] = Probe(c.call);
        EXPECT_EQ(results, c.result) << c.call;
        if (*c.report)
            EXPECT_NE(reports.find(c.report), std::string::npos) << c.call << ": " << reports;
        else
            EXPECT_EQ(reports, "") << c.call;
    }
}

}  // namespace
