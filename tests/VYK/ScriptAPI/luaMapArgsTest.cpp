// The argument forms of the map's script functions as one table: the building, intersection,
// collision and grid functions refuse a wrong count or type with the parser's exact text and
// return their error result; the leading forms ignore surplus arguments.
#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/PassScriptSupport.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/ScriptAPI/luaBuilding.h"
#include "VYK/ScriptAPI/luaCollision.h"
#include "VYK/World/geSession.h"

namespace {

class MapArgs : public PassScriptTest::PassScript {
protected:
    void SetUp() override {
        PassScript::SetUp();
        VYK::RegisterBuildingFunctions(L);
        VYK::RegisterCollisionFunctions(L);
        VYK::RegisterGridLibrary(L);
        Run("objlist = { new = function(self) return { userdatatype__ = 'objlist' } end }");
        Unit("u", PassScriptTest::At(5, 5));
        Run("list = objlist:new() p = point(100, 100) g = grid(4)");
    }
};

TEST_F(MapArgs, EveryFormRefusesWrongCountsAndTypesWithTheParsersText) {
    const struct {
        const char* call;
        const char* result;  // the results, tostring'd and joined
        const char* report;  // the text reported, "" for none
    } cases[] = {
        {"GetIntersections(u, list, 5).userdatatype__", "objlist", "\narg 3 - 'boolean' expected, got 'number'."},
        {"GetIntersections(5, list).userdatatype__", "objlist", "\narg 1 - 'luaGameObject' expected, got 'number'."},
        {"GetIntersections(u).userdatatype__", "objlist", "Invalid number of arguments - 3 expected, got 1"},
        {"GetBuildingSurfacesDist(5, u)", "", "\narg 1 - 'point' expected, got 'number'."},
        {"GetBuildingSurfacesDist(p)", "", "Invalid number of arguments - 2 expected, got 1"},
        {"IntersectObjectWithPoly(u, 5)", "false", "\narg 2 - 'vector<QAR::Point>' expected, got 'number'."},
        {"IntersectObjectWithSpline(u, {}, 'x')", "false", "\narg 3 - 'number' expected, got 'string'."},
        {"type(GetCompositeIntersections(list, list, 1, true, false, 6))", "table",
         "Invalid number of arguments - 5 expected, got 6"},
        {"GetCompositeIntersections(list, list, 1, true, false, 6).userdatatype__", "objlist",
         "Invalid number of arguments - 5 expected, got 6"},
        {"type(GetCompositeIntersections(list, list, 'x', true))", "table", "\narg 3 - 'number' expected, got 'string'."},
        {"GetWalkablePlaceObjects(list, 'x').userdatatype__", "objlist", "\narg 2 - 'number' expected, got 'string'."},
        {"SetGridValueForBuildSurface('x', 5, 1, u, 1)", "", "\narg 1 - 'number' expected, got 'string'."},
        {"SetGridValueForBuildSurface(1, 5, 1, u, 1)", "", "\narg 2 - 'grid' expected, got 'number'."},
        {"SetGridValueForBuildSurface(1, g, 1, u)", "", "Invalid number of arguments - 5 expected, got 4"},
        {"IsPointInsideObject(u, p, 1, 1)", "false", "\narg 4 - 'boolean' expected, got 'number'."},
        {"IsTerrainTypeUnder(u, 5)", "false", "\narg 2 - 'vector<number>' expected, got 'number'."},
        {"CollideSphere(p, 'x', p)", "0", "\narg 2 - 'number' expected, got 'string'."},
        {"CollideEllipsoid(p, 1, 1)", "0", "Invalid number of arguments - 4 expected, got 3"},
        {"CollideSphereAndObject(p, 1, p, true, 5)", "0", "\narg 5 - 'luaGameObject' expected, got 'number'."},
        {"CollideUnits(5, p, 1, p, true)", "", "\narg 1 - 'objlist' expected, got 'number'."},
        {"CollideRealPosContainer(p)", "", "Invalid number of arguments - 0 expected, got 1"},
        // Leading forms: the boolean form, then the class-name form, whose message stands.
        {"GetTeleportPoint(p, 1, p, 5)", "(0, 0, 0)", "\narg 4 - 'string (strid)' expected, got 'number'."},
        {"GetTeleportPoint(p, 1)", "(0, 0, 0)", "\narg 3 - 'point' expected, got 'no value'."},
        {"Collide(p, 1, p, 1, true)", "(0, 0, 0)", "\narg 5 - 'string (strid)' expected, got 'boolean'."},
        {"Collide(5, 1, p, 1, true, false)", "(0, 0, 0)", "\narg 1 - 'point' expected, got 'number'."},
        {"Collide(p, 1, p, 1, 'Unit', 7)", "(0, 0, 0)", "\narg 6 - 'boolean' expected, got 'number'."},
        {"g:AddEllipse(1, p, 1, 1, 1, 1)", "", "Invalid number of arguments - 8 expected, got 7"},
        {"g:AddEllipse(1, p, 1, 1, 1, 1, 1, 1)", "", "Invalid number of arguments - 8 expected, got 9"},
        {"g:AddCircle(1, p, 1, 1, 1, 1)", "", "\narg 8 - 'number' expected, got 'no value'."},
        {"g:AddCircle(1, 'x', 1, 1, 1, 1, 1)", "", "\narg 3 - 'point' expected, got 'string'."},
        {"GetPassGrid(p, 1)", "false", "Invalid number of arguments - 3 expected, got 2"},
        {"GetPassGrid(p, 1, 'x')", "false", "\narg 3 - 'number' expected, got 'string'."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.call), c.result) << c.call;
        const std::string reported = Reported();
        EXPECT_NE(reported.find(c.report), std::string::npos) << c.call << ": " << reported;
    }
}

TEST_F(MapArgs, LeadingFormsIgnoreSurplusArguments) {
    const char* calls[] = {
        "Collide(p, 1, point(10, 0), 1, 'Unit', false)",           // a class name fifth
        "Collide(p, 1, point(10, 0), 1, true, false, 7, 8, 9)",     // surplus taken only when they fit
        "GetTeleportPoint(p, 1, point(10, 0), true, 5, 6, 7)",
        "grid(4):AddCircle(1024, p, 0, 200, 100, 0, 4096)",
        "grid(4):AddCircle(1024, p, 0, 200, 100, 0, 4096, nil)",    // a nil ninth: no squash
    };
    for (const char* call : calls) {
        EXPECT_NE(Call(call), "") << call;
        EXPECT_EQ(Reported(), "") << call;
    }
    EXPECT_EQ(Call("grid(4):AddCircle(1024, p, 0, 200, 100, 0, 4096)"),
              Call("grid(4):AddCircle(1024, p, 0, 200, 100, 0, 4096, nil)"));
    // A ninth that is neither nil nor a point raises.
    EXPECT_NE(Eval("return select(2, pcall(function() return g:AddCircle(1024, p, 0, 200, 100, 0, 4096, 7) end))")
                  .find("'point' expected"),
              std::string::npos);
}

TEST_F(MapArgs, AreaCutDirectionsAreWholeDegreesBelow359) {
    // The process generator from a known seed, made for the test when there is none.
    const bool made = VYK::GetRandomGenerator() == nullptr;
    if (made)
        VYK::CreateProcessRandomGenerator(12345);
    else
        VYK::SeedAsync(12345);
    // Cells of their own: every cell opens an area, each with a direction of its own.
    Run("local g = grid(32) g:add_i(1024) local w, t = g:AreaCut(1) lo, hi, n = 1000, -1, 0 "
        "for _, a in pairs(t) do n = n + 1 if a.rotation < lo then lo = a.rotation end "
        "if a.rotation > hi then hi = a.rotation end end");
    if (made) VYK::DestroyRandomGenerator();
    // Hundreds of draws reach both ends of 0..358, never 359.
    EXPECT_EQ(Call("lo, hi, n > 500"), "0 358 true");
}

}  // namespace
