// The scripts' plane geometry on the real script state: lines, segments, circles, boxes,
// cylinders and polygons by their results, realm-sized coordinates, game objects standing in for
// points, and the refused calls.
#include "VYK/ScriptAPI/luaGeometry.h"

#include <gtest/gtest.h>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "ScriptAPI/PointScriptSupport.h"

namespace VYK {
namespace {

// Pts(t): the points of an array as text, "nil" for none.
constexpr char kHelpers[] =
    "function Pts(t) if not t then return tostring(t) end local s = {} "
    "for i, p in ipairs(t) do s[i] = tostring(p) end return table.concat(s, ' ') end "
    "Square = { point(0, 0), point(10, 0), point(10, 10), point(0, 10) } "
    "Clockwise = { point(0, 10), point(10, 10), point(10, 0), point(0, 0) }";

// Tests here are tables of Lua expressions with the text of their results, where several results
// are joined by spaces. The base fixture supplies the script state and the table runners; this
// class adds the geometry functions and the shared polygons.
class GeometryScript : public ScriptTest::PointScript {
protected:
    // The helper script calls point() while it loads, so it can run only after the base has set up
    // the script state. Square runs counter-clockwise with y upwards, and Clockwise holds the same
    // corners in reverse order.
    void SetUp() override {
        PointScript::SetUp();
        RegisterGeometryFunctions(L);
        Run(kHelpers);
        // Start each test with an empty Lua stack, whatever registration and the helper script
        // left on it.
        lua_settop(L, 0);
    }
};

// A miss has two forms: parallel lines give false alone, while lines that cross outside the
// segment or behind the ray give false followed by the crossing. A script that reads just the
// second result cannot tell a hit from such a miss.
TEST_F(GeometryScript, LinesAndSegments) {
    // A ray's second argument is a direction, not a point: from (0, 5) along (1, 0) it meets x =
    // 10 at y = 5. DistSegmentToPt2D2 returns the square, so (-3, 4) is 9 + 16 = 25 from the end
    // (0, 0), whereas DistSegmentToSegment2D returns the plain distance. The CompDistances rows
    // fit a strict comparison of squares, first to second point against the last argument times
    // second to third: 25 < 30 * 1 holds, 25 < 25 * 1 does not.
    const Case cases[] = {
        {"IntersectLineWithLine2D(point(0, 0), point(10, 10), point(0, 10), point(10, 0))", "(5, 5)"},
        {"IntersectLineWithLine2D(point(0, 0), point(10, 0), point(0, 5), point(10, 5))", "false"},
        {"IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(5, 5), point(5, -1))", "(5, 0)"},
        // The lines cross outside the second segment: false and where they cross.
        {"IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(5, 5), point(5, 1))", "false (5, 0)"},
        {"IntersectSegmentWithSegment2D(point(0, 0), point(10, 0), point(0, 5), point(10, 5))", "false"},
        {"IntersectRayWithSegment2D(point(0, 5), point(1, 0), point(10, 0), point(10, 10))", "(10, 5)"},
        // Behind the ray's start, or beyond the segment: false and the lines' crossing.
        {"IntersectRayWithSegment2D(point(20, 5), point(1, 0), point(10, 0), point(10, 10))", "false (10, 5)"},
        {"IntersectRayWithSegment2D(point(0, 20), point(1, 0), point(10, 0), point(10, 10))", "false (10, 20)"},
        {"IntersectRayWithSegment2D(point(0, 5), point(0, 1), point(10, 0), point(10, 10))", "false"},
        {"DistSegmentToSegment2D(point(0, 0), point(10, 0), point(0, 5), point(10, 5))", "5"},
        {"DistSegmentToSegment2D(point(0, 0), point(10, 10), point(0, 10), point(10, 0))", "0"},
        {"DistSegmentToPt2D2(point(0, 0), point(10, 0), point(5, 3)), DistSegmentToPt2D2(point(0, 0), point(10, 0), point(-3, 4))",
         "9 25"},
        // A square beyond the script number range saturates instead of keeping its low bits.
        {"DistSegmentToPt2D2(point(0, 0), point(0, 0), point(65536, 0))", "2147483647"},
        {"CompDistances(point(0, 0), point(3, 4), point(3, 5), 30), CompDistances(point(0, 0), point(3, 4), point(3, 5), 25)",
         "true false"},
        {"CompDistances(point(0, 0), point(3, 4), point(3, 5), -1)", "false"},
    };
    ExpectResults(cases);
}

// ClosestPtPointSegment returns the point held within the segment, but its second result is the
// unclamped position along it in 4096ths. Callers can therefore tell which end was passed.
TEST_F(GeometryScript, ClosestPointsInSpace) {
    // For a segment of length 100, x = 50 gives 2048, x = 150 gives 1.5 * 4096 = 6144 with the
    // point held at 100, and x = -50 gives -2048 with the point held at 0. The ray has no far end,
    // so x = 150 stays 150.
    const Case cases[] = {
        {"ClosestPtPointSegment(point(0, 0, 0), point(100, 0, 0), point(50, 20, 0))", "(50, 0, 0) 2048"},
        {"ClosestPtPointSegment(point(0, 0, 0), point(100, 0, 0), point(150, 0, 0))", "(100, 0, 0) 6144"},
        {"ClosestPtPointSegment(point(0, 0, 0), point(100, 0, 0), point(-50, 9, 0))", "(0, 0, 0) -2048"},
        {"ClosestPtPointSegment(point(0, 0, 0), point(100, 100, 100), point(50, 50, 50))", "(50, 50, 50) 2048"},
        // A segment without length: its point and 0.
        {"ClosestPtPointSegment(point(7, 8, 9), point(7, 8, 9), point(50, 20, 0))", "(7, 8, 9) 0"},
        {"tostring(ClosestPtPointRay(point(0, 0, 0), point(100, 0, 0), point(150, 5, 0)))", "(150, 0, 0)"},
        {"tostring(ClosestPtPointRay(point(7, 8, 9), point(7, 8, 9), point(1, 2, 3)))", "(7, 8, 9)"},
        // The no-height value takes part as stored and comes back as itself.
        {"tostring(ClosestPtPointRay(point(0, 0), point(100, 0), point(30, 5)))", "(30, 0)"},
    };
    ExpectResults(cases);
}

// The line form accepts crossings anywhere, the segment form only those between its ends, so it
// may return two points, one or false.
TEST_F(GeometryScript, Circles) {
    // Where two points come back their order is part of the expected text. Do not read it as
    // distance from the first point: here (-50, 0) leads, but the realm-sized line further down
    // lists its farther crossing first.
    const Case cases[] = {
        {"IntersectLineWithCircle2D(point(-100, 0), point(100, 0), point(0, 0), 50)", "(-50, 0) (50, 0)"},
        // A tangent is a miss.
        {"IntersectLineWithCircle2D(point(-100, 50), point(100, 50), point(0, 0), 50)", "false"},
        {"IntersectLineWithCircle2D(point(-100, 90), point(100, 90), point(0, 0), 50)", "false"},
        {"IntersectSegmentWithCircle2D(point(-100, 0), point(100, 0), point(0, 0), 50)", "(-50, 0) (50, 0)"},
        // One crossing within the segment: one point.
        {"IntersectSegmentWithCircle2D(point(0, 0), point(100, 0), point(0, 0), 50)", "(50, 0)"},
        {"IntersectSegmentWithCircle2D(point(60, 0), point(100, 0), point(0, 0), 50)", "false"},
    };
    ExpectResults(cases);
}

// The call returns the end point moved to where the ray leaves the box, and it changes the
// caller's own point: the first row prints both the result and e. A script that still needs the
// original end must keep a copy.
TEST_F(GeometryScript, RayCutAtBoxFaces) {
    // The first ray enters at (200, 100) and leaves at (600, 300), and the leaving point is the
    // one expected. When no crossing counts, as along the edge y = 0, the end comes back unchanged
    // at (700, 0).
    const Case cases[] = {
        // From a start off the axis lines: the line y = 50 + (x - 100) / 2 meets x = 600 at y = 300.
        {"local e = point(700, 350) local r = IntersectRayWithBox(point(100, 50), e, box(200, 0, 600, 1000)) "
         "return tostring(r), tostring(e)",
         "(600, 300) (600, 300)"},
        {"tostring(IntersectRayWithBox(point(50, 100), point(350, 700), box(0, 200, 1000, 600)))", "(300, 600)"},
        // Parallel to the y faces: those are passed over, E keeps its z.
        {"tostring(IntersectRayWithBox(point(100, 50), point(700, 50, 7), box(200, 0, 600, 1000)))",
         "(600, 50, 7)"},
        // A crossing on the box's edge does not count.
        {"tostring(IntersectRayWithBox(point(100, 0), point(700, 0), box(200, 0, 600, 1000)))", "(700, 0)"},
    };
    ExpectResults(cases);
}

// The inside point is returned as it was and the outside one is pulled back towards it. Two inside
// points stay as they are, and so does the pair lying wholly outside in these rows.
TEST_F(GeometryScript, SegmentBoundInBox) {
    // The cut is rounded down to a whole 1024th, so it may stop short of the face. From z = 500 to
    // 3000 the face at 1000 is 0.2 of the way, or 204.8 steps; 204 steps give 500 + 498 = 998.
    // Likewise 2500000 of 3000000 is 853.3 steps, and 853 of them end at 2499023.
    const Case cases[] = {
        {"BoundSegmentInBox(point(500, 500), point(1500, 500), box(0, 0, 1000, 1000))", "(500, 500) (1000, 500)"},
        // The outside point first: the inside point still leads the results.
        {"BoundSegmentInBox(point(500, -500), point(500, 500), box(0, 0, 1000, 1000))", "(500, 500) (500, 0)"},
        {"BoundSegmentInBox(point(1, 1), point(2, 2), box(0, 0, 1000, 1000))", "(1, 1) (2, 2)"},
        {"BoundSegmentInBox(point(-1, -1), point(-2, -2), box(0, 0, 1000, 1000))", "(-1, -1) (-2, -2)"},
        // A box with heights bounds z too, in steps of 1/1024 of the segment; either point
        // without a height gives none.
        {"BoundSegmentInBox(point(500, 500, 500), point(500, 500, 3000), box(0, 0, 0, 1000, 1000, 1000))",
         "(500, 500, 500) (500, 500, 998)"},
        {"BoundSegmentInBox(point(500, 500, 500), point(1500, 500), box(0, 0, 1000, 1000))", "(500, 500, 500) (1000, 500)"},
        // Far outside points: the fraction's products need more than 32 bits.
        {"BoundSegmentInBox(point(0, 0), point(3000000, 0), box(-2500000, -2500000, 2500000, 2500000))",
         "(0, 0) (2499023, 0)"},
        {"BoundSegmentInBox(point(0, 0), point(-2147483647 - 1, 0), box(-2500000, -2500000, 2500000, 2500000))",
         "(0, 0) (-2097152, 0)"},
    };
    ExpectResults(cases);
}

// The arguments after the segment are the base centre, the radius and the height. A crossing gives
// true and two points; a segment wholly inside gives false with a second result of true, which
// sets it apart from a miss.
TEST_F(GeometryScript, SegmentsAgainstCylinders) {
    // In the sloping rows z equals x, so a radius of 50 around x = 100 is met at (50, 0, 50) and
    // (150, 0, 150). The vertical segment at y = 10 never meets the side and is cut by the bottom
    // and top instead, at z = 0 and z = 100.
    const Case cases[] = {
        {"IntersectSegmentCylinder(point(0, 0, 50), point(200, 0, 50), point(100, 0, 0), 30, 100)",
         "true (70, 0, 50) (130, 0, 50)"},
        {"IntersectSegmentCylinder(point(100, 10, -50), point(100, 10, 150), point(100, 0, 0), 30, 100)",
         "true (100, 10, 0) (100, 10, 100)"},
        {"IntersectSegmentCylinder(point(0, 0, 0), point(200, 0, 200), point(100, 0, 0), 50, 300)",
         "true (50, 0, 50) (150, 0, 150)"},
        // The upper point first: the lower one still enters.
        {"IntersectSegmentCylinder(point(200, 0, 200), point(0, 0, 0), point(100, 0, 0), 50, 300)",
         "true (50, 0, 50) (150, 0, 150)"},
        {"IntersectSegmentCylinder(point(90, 0, 10), point(110, 5, 90), point(100, 0, 0), 30, 100)", "false true"},
        // One end inside: its single crossing twice.
        {"IntersectSegmentCylinder(point(100, 0, 50), point(200, 0, 50), point(100, 0, 0), 30, 100)",
         "true (130, 0, 50) (130, 0, 50)"},
        {"IntersectSegmentCylinder(point(0, 0, 150), point(200, 0, 150), point(100, 0, 0), 30, 100)", "false"},
        {"IntersectSegmentCylinder(point(0, 100, 50), point(200, 100, 50), point(100, 0, 0), 30, 100)", "false"},
        {"IntersectSegmentCylinder(point(150, 0, -50), point(150, 0, 150), point(100, 0, 0), 30, 100)", "false"},
        // Without height there is no cylinder.
        {"IntersectSegmentCylinder(point(0, 0, 0), point(200, 0, 0), point(100, 0, 0), 30, 0)", "false"},
        // A radius whose square passes 32 bits.
        {"IntersectSegmentCylinder(point(-100000, 0, 0), point(100000, 0, 200000), point(0, 0, 0), 50000, 300000)",
         "true (-50000, 0, 50000) (50000, 0, 150000)"},
    };
    ExpectResults(cases);
}

// Winding matters to OffsetConvexPoly2D: the clockwise square grows outwards by 2 on each side.
// ConvexHull2D drops the inner point (5, 5) and returns its corners clockwise too.
TEST_F(GeometryScript, Polygons) {
    // The bounding box ends one past the largest coordinate, hence 11 for 10. Poly2DTransform
    // takes four numerator and denominator pairs, two for x and two for y, then the offsets: (10,
    // 20) with 1/2, 3/2 and offset 5 gives x = 5 + 30 + 5 = 40. There 'x' counts as the default 0
    // and 1/0 drops out, so y is 0. The last row ends in a space because a miss returns an empty
    // table, which Pts prints as nothing.
    const Case cases[] = {
        {"tostring(Poly2DBoundingBox(Square))", "(0, 0)-(11, 11)"},
        {"tostring(Poly2DGetCenter(Square)), tostring(Poly2DBoundingCircle(Square))", "(5, 5) (5, 5, 7)"},
        {"local p, c = Poly2DCenter(Square) return Pts(p), tostring(c)", "(-5, -5) (5, -5) (5, 5) (-5, 5) (5, 5)"},
        {"Pts(Poly2DTransform({ point(1, 2, 3), point(-4, 5) }, 1, 1, 0, 1, 0, 1, 1, 1, 100, 200))",
         "(101, 202, 3) (96, 205)"},
        // Missing arguments keep their defaults: numerators 0, denominators 1.
        {"Pts(Poly2DTransform({ point(1, 2, 3), point(-4, 5) }))", "(0, 0, 3) (0, 0)"},
        {"Pts(Poly2DTransform({ point(10, 20) }, 1, 2, '3', '2', 'x', 1, 1, 0, 5))", "(40, 0)"},
        // A zero denominator drops its term.
        {"Pts(Poly2DTransform({ point(10, 20) }, 1, 0, 1, 1, 1, 1, 1, 0))", "(20, 10)"},
        {"Pts(OffsetConvexPoly2D(Clockwise, 2))", "(12, -2) (-2, -2) (-2, 12) (12, 12)"},
        {"Pts(ConvexHull2D({ point(0, 0), point(5, 5), point(10, 0), point(10, 10), point(0, 10) }))",
         "(0, 10) (10, 10) (10, 0) (0, 0)"},
        {"IsPointInsidePoly2D(point(5, 5), Square), IsPointInsidePoly2D(point(15, 5), Square)", "true false"},
        {"IsPointInsidePoly2D(point(5, 0), { point(0, 0), point(10, 0) })", "false"},
        // Neither points nor objects: false without a report.
        {"IsPointInsidePoly2D(point(5, 5), { 1, 2, 3 }), ConvexHull2D({ 'a' })", "false false"},
        {"IntersectPolyWithPoly2D(Square, { point(5, 5), point(20, 5), point(20, 20) }), "
         "IntersectPolyWithPoly2D(Square, { point(15, 15), point(20, 15), point(20, 20) })",
         "true false"},
        {"local hit, p = IntersectPolyWithCircle2D({ point(-100, 0), point(100, 0) }, point(0, 0), 50) return hit, Pts(p)",
         "true (-50, 0) (50, 0)"},
        {"local hit, p = IntersectPolyWithCircle2D(Square, point(500, 500), 5) return hit, Pts(p)", "false "},
    };
    ExpectResults(cases);
}

// 409600 squared is about 1.68e11, far beyond 32 bits, so these rows fail if an intermediate
// product is narrowed. The four corners stay Lua globals for the rows to use.
TEST_F(GeometryScript, RealmCornersStayExact) {
    // The corners of a 4096 x 4096 m realm.
    Run("A, B, C, D = point(0, 0), point(409600, 0), point(409600, 409600), point(0, 409600) Realm = { A, B, C, D }");
    // Coordinates this large also make the rounding visible. The crossing at 100 from A along the
    // diagonal is 70.7 and comes back as 71, while the box cut a third of the way along takes 341
    // of 1024 steps and stops at 409400 instead of 409600.
    const Case cases[] = {
        {"IntersectLineWithLine2D(A, C, B, D), IntersectSegmentWithSegment2D(A, C, B, D)", "(204800, 204800) (204800, 204800)"},
        {"IntersectRayWithSegment2D(A, C, B, D)", "(204800, 204800)"},
        {"IntersectRayWithSegment2D(C, point(1000, 1000), B, D)", "false (204800, 204800)"},
        {"DistSegmentToSegment2D(A, B, D, C), DistSegmentToPt2D2(A, B, C), DistSegmentToPt2D2(A, B, point(3, 7))",
         "409600 2147483647 49"},
        {"ClosestPtPointSegment(point(0, 0, 0), point(409600, 409600, 0), point(409600, 0, 0))", "(204800, 204800, 0) 2048"},
        {"tostring(ClosestPtPointRay(point(0, 0, 0), point(409600, 409600, 0), point(409600, 0, 0)))", "(204800, 204800, 0)"},
        {"IntersectLineWithCircle2D(A, C, C, 409600)", "(699231, 699231) (119969, 119969)"},
        {"IntersectSegmentWithCircle2D(A, C, A, 100)", "(71, 71)"},
        {"tostring(IntersectRayWithBox(point(-409600, 204800), point(819200, 204800), box(A, C)))", "(409600, 204800)"},
        {"BoundSegmentInBox(point(204800, 204800), point(819200, 204800), box(A, C))", "(204800, 204800) (409400, 204800)"},
        {"IntersectSegmentCylinder(point(0, 0, 0), point(409600, 409600, 409600), point(204800, 204800, 0), 100000, 409600)",
         "true (134090, 134090, 134090) (275510, 275510, 275510)"},
        {"CompDistances(A, C, B, 2), CompDistances(A, C, B, 3), CompDistances(A, C, D, 2147483647)", "false true true"},
        {"tostring(Poly2DBoundingBox(Realm)), tostring(Poly2DGetCenter(Realm))", "(0, 0)-(409601, 409601) (204800, 204800)"},
        {"tostring(Poly2DBoundingCircle(Realm))", "(204800, 204800, 289624)"},
        {"Pts(Poly2DTransform(Realm, 1, 1, 0, 1, 0, 1, 1, 1, 100, 200))",
         "(100, 200) (409700, 200) (409700, 409800) (100, 409800)"},
        {"Pts(ConvexHull2D(Realm)), IsPointInsidePoly2D(point(204800, 204800), Realm)",
         "(0, 409600) (409600, 409600) (409600, 0) (0, 0) true"},
        {"IntersectPolyWithPoly2D(Realm, { point(204800, 204800), point(819200, 204800), point(819200, 819200) })", "true"},
        {"Pts(OffsetConvexPoly2D({ D, C, B, A }, 100))", "(409700, -100) (-100, -100) (-100, 409700) (409700, 409700)"},
    };
    ExpectResults(cases);
}

// What a refused call returns depends on the function: false, 0 or nothing at all. Scripts may
// rely on those values, so each row fixes the result along with text expected in the report.
TEST_F(GeometryScript, RefusedCallsReportAndReturnTheirErrorResult) {
    // One function can refuse in two ways: IsPointInsidePoly2D gives false for a bad point but no
    // result for an empty polygon. The circle radius must be a real number, so '5' is refused,
    // although Poly2DTransform converts numeric strings.
    const ErrorCase cases[] = {
        {"IntersectLineWithLine2D(point(0, 0), point(1, 1), point(0, 1))", "false",
         "Invalid number of arguments - 4 expected, got 3"},
        {"IntersectSegmentWithSegment2D(point(0, 0), 1, point(0, 1), point(1, 1))", "false", "'point' expected"},
        {"IntersectRayWithSegment2D()", "false", "Invalid number of arguments - 4 expected, got 0"},
        {"DistSegmentToSegment2D(1, 2, 3, 4)", "false", "'point' expected"},
        {"DistSegmentToPt2D2(point(0, 0), point(1, 1))", "0", "Invalid number of arguments - 3 expected, got 2"},
        {"ClosestPtPointSegment(point(0, 0), point(1, 1), {})", "0", "'point' expected"},
        {"ClosestPtPointRay(point(0, 0), point(1, 1), {})", "0", "'point' expected"},
        {"IntersectLineWithCircle2D(point(0, 0), point(1, 1), point(0, 0), '5')", "", "'number' expected"},
        {"IntersectSegmentWithCircle2D(point(0, 0), point(1, 1), point(0, 0))", "", "Invalid number of arguments"},
        {"IntersectRayWithBox(point(0, 0), point(1, 1), point(0, 0))", "", "'box' expected"},
        {"BoundSegmentInBox(point(0, 0), box(0, 0, 1, 1), box(0, 0, 1, 1))", "", "'point' expected"},
        {"IntersectSegmentCylinder(point(0, 0), point(1, 1), point(0, 0), 1)", "false", "Invalid number of arguments"},
        {"CompDistances(point(0, 0), point(1, 1), point(0, 0), nil)", "", "'number' expected"},
        {"ComposeRotation(point(0, 0, 4096), 10, point(0, 0, 4096))", "", "Invalid number of arguments"},
        {"Poly2DBoundingBox({})", "", "not a polygon"},
        {"Poly2DGetCenter(5)", "", "'vector<QAR::Point>' expected"},
        {"Poly2DCenter({})", "", "not a polygon"},
        {"Poly2DBoundingCircle({})", "", "not a polygon"},
        {"Poly2DTransform({})", "", "not a polygon"},
        {"OffsetConvexPoly2D(Square)", "", "Invalid number of arguments - 2 expected, got 1"},
        {"OffsetConvexPoly2D({}, 5)", "", "not a polygon"},
        {"ConvexHull2D({})", "", "no points for convex hull"},
        {"ConvexHull2D(Square, 1)", "", "Invalid number of arguments - 1 expected, got 2"},
        {"IsPointInsidePoly2D(5, Square)", "false", "'point' expected"},
        {"IsPointInsidePoly2D(point(5, 5), {})", "", "not a polygon"},
        {"IntersectPolyWithPoly2D(Square, {})", "", "not a polygon"},
        {"IntersectPolyWithCircle2D({}, point(0, 0), 5)", "", "not a polygon"},
    };
    ExpectErrors(cases);
}

TEST_F(GeometryScript, RotationsCompose) {
    // About the vertical the sum is exact, 30 + 50 = 80. The other axis takes the general path,
    // where rounding turns an ideal 4096 and 135 into 4090 and 134; a change in the order or
    // precision of the arithmetic would show here.
    const Case cases[] = {
        // Two turns about the vertical add up; others compose in single precision.
        {"local axis, angle = ComposeRotation(point(0, 0, 4096), 30, point(0, 0, 4096), 50) return tostring(axis), angle",
         "(0, 0, 4096) 80"},
        {"local axis, angle = ComposeRotation(point(4096, 0, 0), 90, point(4096, 0, 0), 45) return tostring(axis), angle",
         "(4090, 0, 0) 134"},
    };
    ExpectResults(cases);
}

// Objects stand for where they are seen now, on their own clocks.
class GeometryObjects : public ObjectScriptTest::ObjectScript {
protected:
    // As in the point fixture, the base must be set up before the functions are registered and the
    // helper script calls point().
    void SetUp() override {
        ObjectScript::SetUp();
        RegisterGeometryFunctions(L);
        Run(kHelpers);
        // A minimal objlist class in Lua, marked by its userdatatype__ field. Instances find that
        // field through __index, so even an empty List() is recognisable as an object list. List
        // copies its arguments with ipairs and so stops at the first nil.
        Run("objlist = { userdatatype__ = 'objlist' } objlist.__index = objlist "
            "function objlist:new() return setmetatable({}, self) end "
            "function List(...) local l = objlist:new() for i, o in ipairs({...}) do l[i] = o end return l end");
    }
};

// Objects are accepted both as the elements of a polygon and as the single point tested. The names
// given to Named are the Lua globals used in the expressions.
TEST_F(GeometryObjects, ObjectsStandInForPoints) {
    Named("A", "Unit", {0, 0, 0});
    Named("B", "Unit", {1000, 0, 0});
    Named("C", "Unit", {1000, 1000, 0});
    Named("D", "Unit", {0, 1000, 0});
    Named("E", "Unit", {5, 5, 0});
    // The hull is made of points, not objects, and they keep the objects' height 0, unlike the
    // flat points of the other tests.
    EXPECT_EQ(Outcome("return Pts(ConvexHull2D(List(A, B, C, D)))"),
              "(0, 1000, 0) (1000, 1000, 0) (1000, 0, 0) (0, 0, 0)");
    EXPECT_EQ(Outcome("return IsPointInsidePoly2D(point(500, 500), List(A, B, C, D)), IsPointInsidePoly2D(E, Square)"),
              "true true");
    // An object moving from (0, 0) to (4000, 0) over the second after time 1000 is seen where its
    // own clock has it: game time, or real time with gofRealTimeAnim.
    GameObject* mover = Named("M", "Unit", {0, 0, 0});
    // The two clocks are set apart so that they give different places. Game time 1500 is halfway,
    // x = 2000 and outside the square; real time 1100 is a tenth of the way, x = 400 and on its
    // lower edge, which counts as inside.
    mover->SetPos({4000, 0, 0}, 1000, 1000);
    clock.gameTime = 1500;
    clock.animTime = 1100;
    EXPECT_EQ(Outcome("return IsPointInsidePoly2D(M, List(A, B, C, D))"), "false");
    // Setting the flag is enough to switch clocks; the move itself is not started again.
    mover->SetFlags(gofRealTimeAnim);
    EXPECT_EQ(Outcome("return IsPointInsidePoly2D(M, List(A, B, C, D)), Pts(ConvexHull2D(List(A, M, D)))"),
              "true (0, 1000, 0) (400, 0, 0) (0, 0, 0)");
    // Read the reports before the refused calls below, to show that objects in place of points
    // raise none.
    EXPECT_EQ(Reported(), "");
    // An empty list holds no points; anything else is neither.
    EXPECT_EQ(Outcome("return ConvexHull2D(List())"), "");
    EXPECT_NE(Reported().find("no points for convex hull"), std::string::npos);
    // A value that is neither point nor object is reported when it is the tested point, whereas
    // wrong elements inside a polygon table give false silently.
    EXPECT_EQ(Outcome("return IsPointInsidePoly2D(false, Square)"), "false");
    EXPECT_NE(Reported().find("'point' expected"), std::string::npos);
}

}  // namespace
}  // namespace VYK
