// Object sizes, distances and directions for scripts: radii subtracted with a floor of 0, 2D when
// a z is missing, bearings against the stored heading, the nearest object of a list, and the
// rows' error results.
#include "VYK/ScriptAPI/luaObjectSize.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "ScriptAPI/PassScriptSupport.h"

namespace VYK {
namespace {

using ObjectTest::GameObject;

// A class "Big" of radius 300 beside the fixture's classes of radius 0, and object lists.
class ObjectSizeScript : public ObjectScriptTest::ObjectScript {
protected:
    void SetUp() override {
        ObjectScript::SetUp();
        StaticClassData& big = ObjectTest::MakeClass("Big");
        big.classflags = cfLuaObject;
        big.radius = 300;
        Run("DefineClass('Big') "
            "function List(...) return { userdatatype__ = 'objlist', ... } end");
    }
};

TEST_F(ObjectSizeScript, DistancesBetweenObjectsAndToPoints) {
    Named("A", "Big", QAR::Point{1000, 1000, 0});
    Named("B", "Big", QAR::Point{1400, 1000, 0});
    Named("C", "Unit", QAR::Point{1000, 2000, QAR::NoZ});
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        // 400 apart with radii of 300 each: overlapping gives 0, never a negative distance.
        {"return A:GetDist(B), A:GetDist2D(B), A:GetVisualDist(B), A:GetVisualDist2D(B)", "0 0 0 0"},
        {"return A:GetRadius(), C:GetRadius(), A:GetDist(C)", "300 0 700"},
        // The point form subtracts no radius; a missing z makes it 2D.
        {"return A:GetDist(point(1000, 1300, 400)), A:GetDist2D(point(1000, 1300, 400))", "500 300"},
        // Seen, C stands on the ground below it: 1000 / 10 + 2000 / 100 = 120.
        {"return C:GetDist(point(1000, 2300, 400)), C:GetVisualDist(point(1300, 2000, 5))", "300 321"},
        {"return tostring(A:VectorTo(B)), tostring(A:VectorTo2D(B)), tostring(A:VectorTo(C))",
         "(400, 0, 0) (400, 0) (0, 1000, 120)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectSizeScript, BearingsAgainstTheStoredHeading) {
    GameObject* a = Named("A", "Unit", QAR::Point{1000, 1000, 0});
    Named("B", "Unit", QAR::Point{1000, 3000, 0});
    // Facing east.
    EXPECT_EQ(Outcome("return A:AngleToPoint(point(1000, 2000)), A:AngleToPoint(point(1000, 0)), "
                      "A:AngleToPoint(point(0, 1000)), A:AngleToPoint(point(2000, 1000)), A:AngleToObject(B)"),
              "90 -90 180 0 90");
    // Facing north; a turn still running does not count, the stored heading does.
    a->SetAngle(90 * 60, clock.gameTime, 1000);
    EXPECT_EQ(Outcome("return A:AngleToPoint(point(1000, 2000)), A:AngleToPoint(point(2000, 1000))"), "0 -90");
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectSizeScript, NearestObjectOfAList) {
    Named("A", "Unit", QAR::Point{1000, 1000, 0});
    Named("B", "Unit", QAR::Point{3000, 1000, 0});
    Named("C", "Unit", QAR::Point{2000, 2000, 0});
    const struct {
        const char* code;
        const char* result;
    } cases[] = {
        {"return FindNearestObject(List(A, B, C), point(2000, 1000, 0)) == A", "true"},  // A and B tie
        {"return FindNearestObject(List(B, A, C), point(2000, 1000, 0)) == B", "true"},
        {"return FindNearestObject(List(A, B, C), point(2000, 1800, 0)) == C", "true"},
        {"return FindNearestObject(List(), point(0, 0, 0))", "false"},
        // Nothing nearer than the start of the search.
        {"return FindNearestObject(List(A), point(2100000000, 0, 0))", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.code), c.result) << c.code;
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Outcome("return FindNearestObject({}, point(0, 0, 0))"), "");
    EXPECT_NE(Reported().find("'objlist' expected"), std::string::npos);
}

TEST_F(ObjectSizeScript, SizesWithoutAnEntity) {
    Named("A", "Unit", QAR::Point{1000, 1000, 0});
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"A:GetMaxRadius()", "0"},
        {"A:GetHeight()", "0"},
        {"tostring(A:GetBoundingBox())", "(1000, 1000, 0)-(1000, 1000, 0)"},
        {"tostring(A:GetRelativePoint(point(100, 0, 0)))", "(1100, 1000, 0)"},
        {"A:IsPointOverObject(point(1000, 1000, 0))", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(Outcome(std::string("return ") + c.call), c.result) << c.call;
    EXPECT_EQ(Reported(), "");
    // Refused calls.
    const struct {
        const char* call;
        const char* result;
    } refused[] = {
        {"g_CObjectFuncs.GetRadius({})", "-1"}, {"A:GetDist(5)", "0"},           {"A:AngleToObject(false)", "0"},
        {"tostring(A:VectorTo({}))", "(0, 0)"}, {"A:GetMaxRadius(1)", "0"},      {"A:GetBoundingBox(1)", ""},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Outcome(std::string("return ") + c.call), c.result) << c.call;
        EXPECT_NE(Reported(), "") << c.call;
    }
}

// FindPlace over the pathfinding tests' realm: 3200 x 3200 units of open land with a real object
// map, and the classes "House" (a visible building) and "Barn" (a building not shown).
using PassScriptTest::P;

class FindPlaceScript : public PassScriptTest::PassScript {
protected:
    void SetUp() override {
        PassScript::SetUp();
        ObjectTest::MakeClass("House").enumflags = efBuilding | efVisible | 1u;
        ObjectTest::MakeClass("Barn").enumflags = efBuilding | 1u;
    }
    std::string FindPlace(const char* args) { return Eval(std::string("return tostring(FindPlace(") + args + "))"); }
};

TEST_F(FindPlaceScript, TheFirstFreeCandidateOfTheRings) {
    // On the first ring of six, the first candidate lies at 60 degrees.
    EXPECT_EQ(FindPlace("point(1000, 1000), 100"), "(1050, 1086, 0)");
    // A building not shown does not count; a visible one near the first candidate moves the
    // result on to the second, at 120 degrees (its offset -49.99... truncated).
    Make("Barn", P(1050, 1086));
    EXPECT_EQ(FindPlace("point(1000, 1000), 100"), "(1050, 1086, 0)");
    Make("House", P(1060, 1100));
    EXPECT_EQ(FindPlace("point(1000, 1000), 100"), "(951, 1086, 0)");
    // So does an impassable cell under the second.
    realm.terrain.GetLandPassGrid()->Set(1086 / 50, 951 / 50, false);
    EXPECT_EQ(FindPlace("point(1000, 1000), 100"), "(900, 1000, 0)");
    EXPECT_EQ(Reported(), "");
}

TEST_F(FindPlaceScript, NoPlaceFound) {
    const struct {
        const char* args;
        const char* result;
    } cases[] = {
        {"point(1000, 1000), 0", "(0, 0)"},
        {"point(1000, 1000), -5", "(0, 0)"},
        // No ring fits in the terrain's diagonal.
        {"point(1000, 1000), 5000", "(0, 0)"},
        // Every candidate lies outside the terrain, and a far centre does not wrap.
        {"point(-100000, 1000), 500", "(0, 0)"},
        {"point(2147483000, -2147483000), 1", "(0, 0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(FindPlace(c.args), c.result) << c.args;
    realm.terrain.GetLandPassGrid()->Fill(false);
    EXPECT_EQ(FindPlace("point(1000, 1000), 100"), "(0, 0)");
    // Without a realm nothing is searched.
    realm.terrain.GetLandPassGrid()->Fill(true);
    VYK::SetPathfindRealmOverride(nullptr);
    EXPECT_EQ(FindPlace("point(1000, 1000), 100"), "(0, 0)");
    EXPECT_EQ(Reported(), "");
    // A refused call gives (0, 0, 0).
    EXPECT_EQ(FindPlace("1000, 100"), "(0, 0, 0)");
    EXPECT_NE(Reported(), "");
}

}  // namespace
}  // namespace VYK
