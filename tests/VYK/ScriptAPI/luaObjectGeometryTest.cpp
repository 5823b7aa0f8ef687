// Object geometry methods from scripts: the cylinder test in the object's turned frame, the
// bounding sphere, and the counts and error state that objects without meshes answer.
#include "VYK/ScriptAPI/luaObjectGeometry.h"

#include <gtest/gtest.h>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "World/geEntityTestSupport.h"

namespace VYK {
namespace {

using QAR::NoZ;
using QAR::Point;

// U stands at (1000, 1000, 0) with a class radius of 150 and the entity "tree".
class ObjectGeometry : public ObjectScriptTest::ObjectScript {
protected:
    void SetUp() override {
        ObjectScript::SetUp();
        AddEntity(EntityTest::MakeSingle("tree"));
        StaticClassData* unitClass = FindStaticClassData(QAR::StrID("Unit"));
        unitClass->radius = 150;
        unitClass->entity = FindEntity(QAR::StrID("tree"));
        unit = Named("U", "Unit", {1000, 1000, 0});
        RegisterObjectGeometryFunctions(L);
    }
    ObjectTest::GameObject* unit = nullptr;
};

// Points in metres around U, whose "radius" field is 100 (1 m).
TEST_F(ObjectGeometry, PointsInsideTheCylinder) {
    Run("U.radius = 100");
    ExpectResults({
        {"U:IsObjInsideCylinder(point(1050, 1000, 0))", "true"},
        {"U:IsObjInsideCylinder(point(1050, 1000))", "true"},  // without height: at the object's
        {"U:IsObjInsideCylinder(point(1000, 1000, 1999))", "true"},
        {"U:IsObjInsideCylinder(point(1000, 1000, 2000))", "false"},  // 20 m up is outside
        {"U:IsObjInsideCylinder(point(1000, 1000, -1))", "false"},
        {"U:IsObjInsideCylinder(point(1100, 1000, 0))", "false"},   // on the rim
    });
    // Turned 90 degrees about x, the cylinder's height runs along -y.
    unit->SetAxis(4096, 0, 0, 1000, 0);
    unit->SetAngleDegrees(90, 1000, 0);
    ExpectResults({
        {"U:IsObjInsideCylinder(point(1000, 800, 0))", "true"},
        {"U:IsObjInsideCylinder(point(1000, 1200, 0))", "false"},
        {"U:IsObjInsideCylinder(point(1000, 1000, 150))", "false"},
    });
}

// A "radius" that is no number is 0, so no point is inside.
TEST_F(ObjectGeometry, RadiusFieldThatIsNoNumber) {
    for (const char* radius : {"nil", "'big'", "true", "{}"}) {
        Run(std::string("U.radius = ") + radius);
        EXPECT_EQ(Outcome("return U:IsObjInsideCylinder(point(1000, 1000, 0))"), "false") << radius;
    }
}

TEST_F(ObjectGeometry, WithoutRenderData) {
    ExpectResults({
        {"U:GetBSphere()", "(1000, 1000, 0) 150"},
        {"U:GetNumVertices()", "0"},
        {"U:GetNumTris()", "0"},
        {"U:IsErrorState(0)", "false"},
        {"g_CObjectFuncs.IsErrorState('tree', 0)", "false"},
    });
    ExpectRefused({
        {"g_CObjectFuncs.GetNumVertices(5)", "0", "arg 1"},
        {"g_CObjectFuncs.GetNumTris()", "0", "1 expected, got 0"},
        {"g_CObjectFuncs.IsErrorState('bush', 0)", "true", "no such entity"},
        {"g_CObjectFuncs.GetBSphere(5)", "", "arg 1"},
        {"U:IsObjInsideCylinder(5)", "", "arg 2"},
    });
}

}  // namespace
}  // namespace VYK
