// The utility table's intersection tests and splines on the real script state: hits, misses and
// the order of the results, touching shapes, the ends of the curves, and refused calls.
#include "VYK/ScriptAPI/luaIntersect.h"

#include <gtest/gtest.h>

#include "ScriptAPI/PointScriptSupport.h"
#include "VYK/ScriptAPI/luaUtility.h"

namespace VYK {
namespace {

class IntersectScript : public ScriptTest::PointScript {
protected:
    void SetUp() override {
        PointScript::SetUp();
        RegisterUtilityFunctions(L);
        Run("O = point(0, 0, 0) X = point(100, 0, 0) C = point(1000, 0, 0)");
        lua_settop(L, 0);
    }
};

TEST_F(IntersectScript, RaysAndSegmentsAgainstSpheres) {
    const Case cases[] = {
        // The direction of TestRaySphere is a vector; a sphere behind the origin is missed.
        {"TestRaySphere(O, X, C, 100), TestRaySphere(O, -X, C, 100), TestRaySphere(C, -X, C, 100)", "true false true"},
        {"RayIntersectsSphere(O, X, C, 100)", "true (900, 0, 0)"},
        // The target only gives the direction: a ray goes on beyond it, a segment stops there.
        {"RayIntersectsSphere(O, point(500, 0, 0), C, 100)", "true (900, 0, 0)"},
        {"SegmentIntersectsSphere(O, point(500, 0, 0), C, 100)", "false"},
        {"SegmentIntersectsSphere(O, point(2000, 0, 0), C, 100)", "true (900, 0, 0)"},
        // From inside the sphere the hit is where the ray leaves it.
        {"RayIntersectsSphere(C, point(1100, 0, 0), C, 100)", "true (1100, 0, 0)"},
        // A tangent ray touches at one point.
        {"RayIntersectsSphere(point(0, 100, 0), point(100, 100, 0), C, 100)", "true (1000, 100, 0)"},
        {"RayIntersectsSphere(point(0, 101, 0), point(100, 101, 0), C, 100)", "false"},
        // Touching spheres meet.
        {"SphereTestSphere(O, 100, point(200, 0, 0), 100), SphereTestSphere(O, 100, point(201, 0, 0), 100)",
         "true false"},
    };
    ExpectResults(cases);
}

TEST_F(IntersectScript, RaysAndSegmentsAgainstBoxes) {
    Run("B = box(500, -100, -100, 700, 100, 100)");
    const Case cases[] = {
        // The ray gives the point first, the segment true first.
        {"RayIntersectsAABB(O, X, B)", "(500, 0, 0) true"},
        {"SegmentIntersectsAABB(O, point(1000, 0, 0), B)", "true (500, 0, 0)"},
        {"SegmentIntersectsAABB(O, point(400, 0, 0), B), RayIntersectsAABB(O, -X, B)", "false false"},
        // From inside the box the hit is the exit point.
        {"RayIntersectsAABB(point(600, 0, 0), point(700, 0, 0), B)", "(700, 0, 0) true"},
        // Boxes sharing a face meet.
        {"AABBTestAABB(box(0, 0, 0, 100, 100, 100), box(100, 0, 0, 200, 100, 100)), "
         "AABBTestAABB(box(0, 0, 0, 100, 100, 100), box(101, 0, 0, 200, 100, 100))",
         "true false"},
        {"AABBTestSphere(box(0, 0, 0, 100, 100, 100), point(150, 50, 50), 50), "
         "AABBTestSphere(box(0, 0, 0, 100, 100, 100), point(150, 50, 50), 49)",
         "true false"},
        // An interval per axis: a sphere off the box's edge still counts.
        {"AABBTestSphere(box(0, 0, 0, 100, 100, 100), point(150, 150, 50), 60)", "true"},
    };
    ExpectResults(cases);
}

TEST_F(IntersectScript, SplinesMeetTheirEnds) {
    Run("P0, P1, P2, P3 = point(0, 0, 0), point(100, 200, 300), point(400, 500, 600), point(900, 900, 900)");
    const Case cases[] = {
        {"tostring(CatmullRomSpline(P0, P1, P2, P3, 0)), tostring(CatmullRomSpline(P0, P1, P2, P3, 65536))",
         "(100, 200, 300) (400, 500, 600)"},
        {"tostring(CatmullRomSpline(P0, P1, P2, P3, 32768))", "(225, 337, 450)"},
        // Points without a height keep it missing.
        {"tostring(CatmullRomSpline(point(0, 0), point(100, 200), point(400, 500), point(900, 900), 0))",
         "(100, 200)"},
        {"tostring(HermiteSpline(P1, X, P2, point(0, 800, 0), 0)), tostring(HermiteSpline(P1, X, P2, point(0, 800, 0), 65536))",
         "(100, 200, 300) (400, 500, 600)"},
        // Halfway: the mean of the ends and an eighth of the tangents' difference.
        {"tostring(HermiteSpline(P1, X, P2, point(0, 800, 0), 32768))", "(262, 250, 450)"},
        // Far beyond its ends the curve leaves the 32-bit range: the coordinate saturates.
        {"tostring(HermiteSpline(O, O, point(2000000000, 0, 0), O, 131072))", "(-2147483648, 0, 0)"},
        // The number form runs from argument 1 to argument 3; the fourth cancels out.
        {"HermiteSpline(0, 0, 1000, 0, 0), HermiteSpline(0, 0, 1000, 0, 65536)", "0 1000"},
        {"HermiteSpline(0, 0, 1000, 0, 16384), HermiteSpline(0, 0, 1000, 0, 32768)", "62 250"},
        {"HermiteSpline(100, 200, 300, 999, 32768), HermiteSpline(100, 200, 300, 0, 32768)", "175 175"},
        {"HermiteSpline(-2147483647, 2147483647, 2147483647, 2147483647, 2147483647)", "2147483647"},
    };
    ExpectResults(cases);
}

TEST_F(IntersectScript, RefusedCallsReportAndReturnTheirErrorResult) {
    const ErrorCase cases[] = {
        {"TestRaySphere(O, X, C)", "false", "Invalid number of arguments - 4 expected, got 3"},
        {"RayIntersectsSphere(O, X, C, '1')", "false", "'number' expected"},
        {"SegmentIntersectsSphere(O, 1, C, 1)", "false", "'point' expected"},
        {"SphereTestSphere(O, 1, 2, 3)", "false", "'point' expected"},
        {"RayIntersectsAABB(O, X, O)", "false", "'box' expected"},
        {"SegmentIntersectsAABB(O, X)", "false", "Invalid number of arguments - 3 expected, got 2"},
        {"AABBTestAABB(box(0, 0, 1, 1))", "false", "Invalid number of arguments - 2 expected, got 1"},
        {"AABBTestSphere(box(0, 0, 1, 1), O, nil)", "false", "'number' expected"},
        {"CatmullRomSpline(O, O, O, O)", "", "Invalid number of arguments - 5 expected, got 4"},
        {"HermiteSpline(O, O, O, 1, 5)", "", "'point' expected"},
        {"HermiteSpline(1, 2, 3, 4)", "", "Invalid number of arguments - 5 expected, got 4"},
    };
    ExpectErrors(cases);
}

}  // namespace
}  // namespace VYK
