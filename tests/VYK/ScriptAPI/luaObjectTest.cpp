// The scripts' game objects: the registration table, the liveness of object tables, and the core
// methods of position and orientation on real objects of the world's pools, through a class
// system written in the test script.
#include "VYK/ScriptAPI/luaObject.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"

namespace VYK {
namespace {

using ObjectTest::GameObject;

using ObjectScriptTest::ObjectScript;

TEST_F(ObjectScript, RegistrationFollowsTheTable) {
    size_t count = 0;
    const ObjectFunctionRow* rows = GetObjectFunctionRows(count);
    int places[4] = {};
    for (size_t i = 0; i < count; ++i) ++places[rows[i].place];
    EXPECT_EQ(places[kGlobal], 16);
    EXPECT_EQ(places[kMethod], 148);
    EXPECT_EQ(places[kGlobalAndMethod], 31);
    int built = 0;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = rows[i].name;
        const bool global = rows[i].function && (rows[i].place & kGlobal);
        const bool method = rows[i].function && (rows[i].place & kMethod);
        built += rows[i].function != nullptr;
        // Point globals share some method names (GetAngle, Rotate): only the object globals are checked.
        if (rows[i].place & kGlobal) {
            EXPECT_EQ(Eval(("return type(rawget(_G, '" + name + "'))").c_str()), global ? "function" : "nil") << name;
        }
        EXPECT_EQ(Eval(("return type(rawget(g_CObjectFuncs, '" + name + "'))").c_str()), method ? "function" : "nil")
            << name;
    }
    EXPECT_EQ(built, int(count));  // every row is built
    // The flag constants come with the functions.
    EXPECT_EQ(Eval("return tostring(const.gofPermanent)"), "4");
}

TEST_F(ObjectScript, IsValidAndTheLivenessOfObjectTables) {
    GameObject* unit = Named("Old", "Unit", QAR::Point{100, 100, 0});
    EXPECT_EQ(Outcome("return IsValid(nil), IsValid(5), IsValid({}), IsValid(), IsValid(false), IsValid(Old)"),
              "false false false false false true");
    EXPECT_EQ(Outcome("return IsValid({ __cobject = point(1, 2) }), IsValid({ __cobject = Old.__cobject })"),
              "false false");  // a point's block is no object; a copied table is not the object's
    DestroyGameObject(unit, false);
    EXPECT_EQ(Outcome("return IsValid(Old)"), "false");
    // Destroyed but not yet released: still refused by SetPos, with its own text.
    EXPECT_EQ(Outcome("return Old:SetPos(point(5, 5, 0))"), "");
    EXPECT_NE(Reported().find("!(pObj->GetGameFlags() & gofWaitingGC)"), std::string::npos);
    map.CollectGarbage();
    map.CollectGarbage();
    EXPECT_EQ(Outcome("return IsValid(Old)"), "false");
    // The released slot serves the next object: the old table never reaches it.
    GameObject* next = Named("New", "Unit", QAR::Point{200, 200, 0});
    EXPECT_EQ(static_cast<void*>(next), static_cast<void*>(unit));
    EXPECT_EQ(Outcome("return IsValid(Old), IsValid(New), tostring(Old:GetPos()), tostring(New:GetPos())"),
              "false true (0, 0, 0) (200, 200, 0)");
    EXPECT_NE(Reported().find("'luaGameObject' expected, got 'table'"), std::string::npos);
}

// The table of object tables is read directly while it is a plain table; replaced by one with
// metamethods, by nothing or by another value, the lookup follows it the general way.
TEST_F(ObjectScript, LivenessFollowsWhateverTheTableOfTablesIs) {
    Named("Unit1", "Unit", QAR::Point{100, 100, 0});
    EXPECT_EQ(Outcome("plain = __cobjectToCObject return IsValid(Unit1), Unit1:GetFlags() ~= nil"), "true true");
    EXPECT_EQ(Outcome("__cobjectToCObject = setmetatable({}, { __index = plain }) "
                      "return IsValid(Unit1), tostring(Unit1:GetPos())"),
              "true (100, 100, 0)");
    EXPECT_EQ(Outcome("__cobjectToCObject = setmetatable({}, { __index = {} }) return IsValid(Unit1)"), "false");
    EXPECT_EQ(Outcome("__cobjectToCObject = nil return IsValid(Unit1)"), "false");
    EXPECT_EQ(Outcome("setmetatable(_G, { __index = function(t, k) if k == '__cobjectToCObject' then return plain end end }) "
                      "return IsValid(Unit1)"),
              "true");
    EXPECT_EQ(Outcome("setmetatable(_G, nil) __cobjectToCObject = 5 return IsValid(Unit1)"), "false");
    EXPECT_EQ(Outcome("__cobjectToCObject = plain return IsValid(Unit1), tostring(Unit1:GetPos())"),
              "true (100, 100, 0)");
}

TEST_F(ObjectScript, AReleasedObjectIsNeverRead) {
    GameObject* unit = Named("Gone", "Unit", QAR::Point{100, 100, 0});
    Release(unit);
    // The released element is poisoned: a read of it fails the sanitizer build. Each refused call
    // gives its row's error result and one report naming the object argument.
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"tostring(Gone:GetPos())", "(0, 0, 0)"},
        {"Gone:GetFlags()", "0"},
        {"Gone:GetAngle()", "0"},
        {"Gone:TimeToPosInterpolationEnd()", "-1"},
        {"tostring(Gone:PredictPos(10, false))", "(0, 0)"},
        {"Gone:SetPos(point(5, 5, 0))", ""},
        {"Gone:SetUserData(3)", ""},
        // false is no object here either.
        {"tostring(g_CObjectFuncs.GetPos(false))", "(0, 0, 0)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Outcome(std::string("return ") + c.call), c.result) << c.call;
        int reports = 0;
        for (const std::string& line : Lines()) reports += line.find("arg 1 - 'luaGameObject' expected") != std::string::npos;
        EXPECT_EQ(reports, 1) << c.call;
        ClearLines();
    }
}

TEST_F(ObjectScript, SetPosRefusesWhatCannotStand) {
    GameObject* unit = Named("U", "Unit", QAR::Point{100, 100, 0});
    GameObject* outsider = Named("O", "Outsider", QAR::Point{100, 100, 0});
    const char* bounds = "(pObj->GetClassFlags() & cfOutsider) != 0 || "
                         "pObj->GetRealm()->GetTerrain()->IsInBounds(*pt) || *pt == ptInvalidPos";
    EXPECT_EQ(Outcome("return U:SetPos(point(10000, 5, 0))"), "");
    EXPECT_NE(Reported().find(bounds), std::string::npos);
    EXPECT_EQ(unit->m_ptPos, (QAR::Point{100, 100, 0}));
    EXPECT_EQ(Outcome("O:SetPos(point(-500, 20000, 7)) return tostring(O:GetPos())"), "(-500, 20000, 7)");
    EXPECT_EQ(Outcome("U:SetPos(InvalidPos()) return tostring(U:GetPos())"), "(-2147483648, -2147483648, -2147483648)");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Outcome("return U:SetPos(point(5, 5), 0, 0)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 4"), std::string::npos);
    // Without terrain only the invalid position and outsiders pass.
    realm.terrainBox = QAR::Box{};
    EXPECT_EQ(Outcome("U:SetPos(point(5, 5, 0)) return tostring(U:GetPos())"),
              "(-2147483648, -2147483648, -2147483648)");
    EXPECT_NE(Reported().find(bounds), std::string::npos);
    (void)outsider;
}

TEST_F(ObjectScript, AMoveOverTime) {
    Named("U", "Unit", QAR::Point{1000, 1000, 0});
    Run("U:SetPos(point(2000, 1000, 0), 500)");
    EXPECT_EQ(Outcome("return tostring(U:GetPos()), tostring(U:GetVisualPos()), U:TimeToPosInterpolationEnd()"),
              "(2000, 1000, 0) (1000, 1000, 0) 500");
    EXPECT_EQ(Outcome("return U:IsNowMovingOrRotating()"), "true");
    clock.gameTime = 1250;
    EXPECT_EQ(Outcome("return tostring(U:GetVisualPos()), tostring(U:GetVisualPos2D()), U:TimeToPosInterpolationEnd()"),
              "(1500, 1000, 0) (1500, 1000) 250");
    clock.gameTime = 1500;
    EXPECT_EQ(Outcome("return tostring(U:GetVisualPos()), U:TimeToPosInterpolationEnd()"), "(2000, 1000, 0) 0");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectScript, AnglesAxesAndOrientation) {
    GameObject* unit = Named("U", "Unit", QAR::Point{1000, 1000, 0});
    unit->SetAngle(59, 0, 0);
    EXPECT_EQ(Outcome("return U:GetAngle(), U:GetAnglePrecise(), U:GetAngleLocal(), U:GetVisualAnglePrecise()"),
              "0 59 0 59");
    // Straight above there is nothing to face.
    Run("U:Face(point(1000, 1000, 500), 0)");
    EXPECT_EQ(unit->GetAngle(), 59);
    // A bearing of 45.5 degrees (2730 arc-minutes) rounds to 46: 2760 arc-minutes.
    Run("U:Face(point(1000 + 100000, 1000 + 101761, 0), 0)");
    EXPECT_EQ(Outcome("return U:GetAnglePrecise(), U:GetAngle()"), "2760 46");
    Run("U:SetAngle(90)");
    EXPECT_EQ(Outcome("local up, heading = U:GetOrientation() return tostring(up), heading, tostring(U:GetAxis())"),
              "(0, 0, 4096) 270 (0, 0, 4096)");
    EXPECT_EQ(Outcome("return tostring(U:GetFaceDir(100))"), "(0, 100, 0)");
    Run("U:SetAnglePrecise(120, 0)");
    EXPECT_EQ(Outcome("return U:GetAnglePrecise(), U:GetVisualAngle()"), "120 2");
    // An attached object reads the orientation its parent gives it, except in GetAngleLocal.
    GameObject* rider = Named("R", "Unit", QAR::Point{1000, 1000, 0});
    Attach(unit, rider);
    rider->EnsureEx()->m_cachedAttachOrient.angle = 600;
    EXPECT_EQ(Outcome("return R:GetAngle(), R:GetAnglePrecise(), R:GetAngleLocal()"), "10 600 0");
    EXPECT_EQ(Outcome("return U:SetAngle(1, 2, 3)"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 3 expected, got 4"), std::string::npos);
}

TEST_F(ObjectScript, PrecisePositionsAndPaths) {
    Named("U", "Unit", QAR::Point{100, 200, 300});
    EXPECT_EQ(Outcome("return tostring(U:GetVisualPosPrecise()), tostring(U:GetVisualPosPrecise(1))"),
              "(1000, 2000, 3000) (100, 200, 300)");
    // Saturates instead of wrapping.
    EXPECT_EQ(Outcome("return U:GetVisualPosPrecise(2000000000):x(), U:GetVisualPosPrecise(-2000000000):y()"),
              "2147483647 -2147483648");
    EXPECT_EQ(Outcome("return tostring(U:destination()), U:GetDestlock()"), "(100, 200, 300) nil");
    EXPECT_EQ(Outcome("return tostring(U:GetVelocityVector()), tostring(U:PredictPos(100, false))"),
              "(0, 0, 0) (100, 200, 300)");
    EXPECT_EQ(Reported(), "");
}

// The object functions read their arguments through the parser, which wants an exact count: a call
// with more arguments than any of its forms takes is reported with the count message and does
// nothing. Globals are called with the object as their first argument, methods on the object. Left
// out: the functions that read no arguments through the parser (the liveness test, the class
// system's hooks, the bulk placements, the inert group functions) and the variadic animation
// setters, whose wrong counts go to the log instead.
TEST_F(ObjectScript, EveryObjectFunctionReportsASurplusOfArguments) {
    Named("Obj", "Unit", QAR::Point{100, 100, 0});
    const std::set<std::string> withoutParser = {
        "IsValid", "__PlaceObject", "__DestroyObject", "PlaceAndInit", "PlaceAndInit2", "PlaceAndInit3",
        "__DumpObjPropsForSave", "Group", "Ungroup", "GenerateGroupIDs", "CleanupGroupIDs", "SetGroupID",
        "GetGroupID", "IsGrouped", "GetObjectsInGroup", "SetAnim", "SetAnimSpeed", "SetAnimWeight", "SetState"};
    size_t count = 0;
    const ObjectFunctionRow* rows = GetObjectFunctionRows(count);
    std::string silent;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = rows[i].name;
        if (withoutParser.count(name)) continue;
        const std::string surplus = "1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1";
        const std::string call = (rows[i].place & kMethod) ? "return Obj:" + name + "(" + surplus + ")"
                                                           : "return " + name + "(Obj, " + surplus + ")";
        (void)Outcome(call);
        if (Reported().find("Invalid number of arguments") == std::string::npos) silent += name + " ";
    }
    EXPECT_EQ(silent, "");
}

}  // namespace
}  // namespace VYK
