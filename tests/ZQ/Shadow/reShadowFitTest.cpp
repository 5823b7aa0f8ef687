// The geometry of the shadow-map fit: clipping polyhedra, the light's view, the octagon reduction,
// the target ratio, the trapezoid search and its map onto the square, and the caster planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "ZQ/Device/MathsExpect.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Shadow/reShadowFit.h"

using namespace ZQ;
using D3D9::Matrix;
using D3D9::Plane;
using D3D9::Vec2;
using D3D9::Vec3;

namespace {

// Spans (0, 0, 0) to (1, 1, 1) under the identity matrix, so for an axis-aligned clip plane the d
// value reads directly as the cut position, and a test can count from 8 points and 12 edges.
ShadowPolyhedron UnitBox() {
    const float box[6] = {0, 0, 0, 1, 1, 1};
    Vec3 corners[8];
    BoxCorners(box, D3D9::MatrixIdentity(), corners);
    ShadowPolyhedron poly;
    poly.SetBox(corners);
    return poly;
}

// The points the edges still use.
std::vector<Vec3> UsedPoints(const ShadowPolyhedron& poly) {
    // Clipping leaves dropped points in the array and only takes away or changes edges, so the
    // array alone would still show the uncut box. The set gives each index once, in ascending
    // order, however many edges share it.
    std::set<uint32_t> used;
    for (uint32_t e = 0; e < poly.edgeCount; ++e) used.insert({poly.edges[e][0], poly.edges[e][1]});
    std::vector<Vec3> out;
    for (uint32_t i : used) out.push_back(poly.points[i]);
    return out;
}

// The value is a true distance only when the plane's normal has length one. For {1, 0, 0, -0.25} a
// point at x = 1 gives 0.75 and one at x = 0 gives -0.25, which is outside.
float Side(const Plane& p, const Vec3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

// The flat box is only 0.005 high, and SetBox gives it four edges instead of twelve. The second
// half pins the corner numbering, because SetBox receives its corners in the order in which
// BoxCorners writes them.
TEST(ShadowPolyhedronTest, BoxesHaveTwelveEdgesAndFlatOnesFour) {
    EXPECT_EQ(UnitBox().edgeCount, 12u);
    EXPECT_EQ(UnitBox().pointCount, 8u);
    const float flat[6] = {0, 0, 5, 2, 2, 5.005f};
    Vec3 corners[8];
    BoxCorners(flat, D3D9::MatrixIdentity(), corners);
    ShadowPolyhedron poly;
    poly.SetBox(corners);
    EXPECT_EQ(poly.edgeCount, 4u);
    // Corner order: bottom (min x, min y), (max x, min y), (max x, max y), (min x, max y), then top.
    const float box[6] = {1, 2, 3, 4, 5, 6};
    // The box from (1, 2, 3) to (4, 5, 6) moves 10 along x, so corner 0 lands on (11, 2, 3).
    // Corner 6 is the third one of the top ring and has both maxima, (14, 5, 6).
    BoxCorners(box, D3D9::MatrixTranslation(10, 0, 0), corners);
    ZQTest::ExpectVecNear(corners[0], {11, 2, 3});
    ZQTest::ExpectVecNear(corners[1], {14, 2, 3});
    ZQTest::ExpectVecNear(corners[2], {14, 5, 3});
    ZQTest::ExpectVecNear(corners[3], {11, 5, 3});
    ZQTest::ExpectVecNear(corners[6], {14, 5, 6});
}

// Each case starts from a fresh unit box and one plane across x. The return value says whether
// something is left, and pointCount never falls, since clipping appends cut points but does not
// remove old ones.
TEST(ShadowPolyhedronTest, ClippingKeepsCutsOrDropsByTheSideOfEachPoint) {
    struct Case {
        const char* what;
        Plane plane;  // inner side: a x + b y + c z + d >= 0
        bool left;
        uint32_t points, edges;
        float minX;  // of the points still used
    };
    // In the cut at x = 0.25 the four edges at x = 0 go, the four along x are shortened and the
    // four at x = 1 stay: 8 edges, and 8 + 4 = 12 points. The cut face gets no edges of its own.
    // With d = -1.005 the corners at x = 1 have side value -0.005, which is within 0.01, so no
    // point is added and the eight remaining edges touch only x = 1.
    const Case cases[] = {
        {"nothing outside", {1, 0, 0, 1}, true, 8, 12, 0.0f},
        {"within 0.01 counts as on the plane", {1, 0, 0, -1.005f}, true, 8, 8, 1.0f},
        {"cut at x = 0.25", {1, 0, 0, -0.25f}, true, 12, 8, 0.25f},
        {"all outside", {1, 0, 0, -2}, false, 8, 0, 0.0f},
        {"just inside the tolerance on the far side", {-1, 0, 0, 0.995f}, true, 8, 12, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShadowPolyhedron poly = UnitBox();
        EXPECT_EQ(ClipPolyhedron(poly, c.plane), c.left);
        EXPECT_EQ(poly.pointCount, c.points);
        EXPECT_EQ(poly.edgeCount, c.edges);
        // A box that is wholly outside has lost its edges, so there is no used point from which to
        // take a minimum.
        if (!c.left) continue;
        float minX = 99;
        for (const Vec3& p : UsedPoints(poly)) minX = std::min(minX, p.x);
        EXPECT_NEAR(minX, c.minX, 1e-6f);
    }
}

// Slanted planes cut the box one after another, and each cut may append points while the old ones
// keep their slots. The total must therefore stay within kMaxPoints, the size callers rely on, and
// a count above 8 shows that cutting really took place.
TEST(ShadowPolyhedronTest, ABoxCutBySixPlanesStaysWithinItsPointsAndInsideEveryPlane) {
    const Plane planes[6] = {D3D9::PlaneNormalize({1, 1, 0, -0.3f}),  D3D9::PlaneNormalize({-1, 1, 0, 0.9f}),
                             D3D9::PlaneNormalize({0, 1, 1, -0.4f}),  D3D9::PlaneNormalize({1, -1, 1, 0.2f}),
                             D3D9::PlaneNormalize({-1, -1, -1, 2.6f}), D3D9::PlaneNormalize({1, 0, -1, 0.7f})};
    ShadowPolyhedron poly = UnitBox();
    // The mask has one bit per plane, lowest bit first, so 0x3F turns on all six.
    ASSERT_TRUE(ClipPolyhedronByPlanes(poly, planes, 6, 0x3F));
    EXPECT_LE(poly.pointCount, ShadowPolyhedron::kMaxPoints);
    EXPECT_GT(poly.pointCount, 8u);
    // A point up to 0.01 outside counts as on the plane and is left where it is, so the bound is
    // that tolerance plus a little for rounding.
    for (const Vec3& p : UsedPoints(poly))
        for (const Plane& plane : planes) EXPECT_GE(Side(plane, p), -0.0101f);
}

// Plane 1 asks for x >= 5, which no point of the unit box meets, so whether it takes part decides
// the result.
TEST(ShadowPolyhedronTest, OnlyTheMaskedPlanesClipAndAnEmptyResultStopsAtOnce) {
    const Plane planes[3] = {{1, 0, 0, -0.5f}, {1, 0, 0, -5}, {0, 1, 0, -0.5f}};
    ShadowPolyhedron poly = UnitBox();
    // Bits 0 and 2 are set: x >= 0.5 and y >= 0.5 clip, while plane 1 is passed over. Both cuts
    // fall halfway along an edge, which floats hold exactly, so the checks need no tolerance.
    EXPECT_TRUE(ClipPolyhedronByPlanes(poly, planes, 3, 0b101));
    for (const Vec3& p : UsedPoints(poly)) {
        EXPECT_GE(p.x, 0.5f);
        EXPECT_GE(p.y, 0.5f);
    }
    ShadowPolyhedron other = UnitBox();
    // With bit 1 set as well, plane 1 removes the last edges and the result is false.
    EXPECT_FALSE(ClipPolyhedronByPlanes(other, planes, 3, 0b111));
    EXPECT_EQ(other.edgeCount, 0u);
    ShadowPolyhedron none = UnitBox();
    // An empty mask is not an empty result: nothing clips, the box stays whole and the answer is
    // true.
    EXPECT_TRUE(ClipPolyhedronByPlanes(none, planes, 3, 0));
    EXPECT_EQ(none.edgeCount, 12u);
}

// Planes built from a turned, scaled and moved box must still have normals of length one that
// point inwards, or their side values could not be read as distances and would not compare with
// clipping's fixed tolerance.
TEST(ShadowBoxPlanesTest, TheSixPlanesOfATurnedScaledBoxHoldItsCorners) {
    const float box[6] = {-1, -2, 0, 3, 1, 2};
    Transform t;
    t.SetPosition(5, 6, 7);
    t.SetScale(2);
    t.SetRotationFromMatrix(D3D9::MatrixRotationZ(0.7f));
    const Matrix world = t.ToMatrix();
    Vec3 corners[8];
    BoxCorners(box, world, corners);
    Plane planes[6];
    BoxPlanes(box, world, planes);
    for (const Plane& p : planes) {
        EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c, 1.0f, 1e-4f);
        for (const Vec3& c : corners) EXPECT_GE(Side(p, c), -1e-3f);
    }
    // The centre is inside by the half extents (times the scale).
    const Vec3 centre = D3D9::Vec3TransformCoord({1, -0.5f, 1}, world);
    // Half the box's size is (2, 1.5, 1), and the scale of 2 makes that (4, 3, 2). Plane 0 bounds
    // x and so lies 4 from the centre, and plane 4 bounds z and lies 2 away. This also fixes the
    // order of the planes.
    EXPECT_NEAR(Side(planes[0], centre), 4.0f, 1e-3f);
    EXPECT_NEAR(Side(planes[4], centre), 2.0f, 1e-3f);
}

// A point on the light's axis must come out with x = y = 0 and its depth in z, so one transformed
// point checks the eye, the direction and the distance of 300 together. Depth grows away from the
// light.
TEST(ShadowLightViewTest, TheEyeStandsAboveAFocusAheadOfTheCamera) {
    const Matrix view = ComputeLightView({10, 20, 5}, {1, 0, 0}, {0, 0, -1}, 100, 300);
    // The focus, 30 m ahead, lies 300 m in front of the light's eye on its axis.
    ZQTest::ExpectVecNear(D3D9::Vec3TransformCoord({40, 20, 5}, view), {0, 0, 300}, 1e-3f);
    // A camera looking straight down takes (0, 1, 0) as its horizontal direction.
    const Matrix down = ComputeLightView({0, 0, 50}, {0, 0, -1}, {0, 0, -1}, 100, 300);
    ZQTest::ExpectVecNear(D3D9::Vec3TransformCoord({0, 30, 50}, down), {0, 0, 300}, 1e-3f);
    // A slanted sun: up follows its horizontal part, so the light looks along it.
    const Vec3 sun = D3D9::Vec3Normalize({1, 0, -1});
    const Matrix slanted = ComputeLightView({0, 0, 0}, {0, 1, 0}, sun, 100, 300);
    ZQTest::ExpectVecNear(D3D9::Vec3TransformCoord({0, 30, 0}, slanted), {0, 0, 300}, 1e-3f);
}

// The reduction works in place: survivors move to the front of the array and the return value is
// their number, so the caller has to cut the array to that length.
TEST(ShadowOctagonTest, InteriorPointsGoAndTheHullStays) {
    std::vector<Vec2> points = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {5, 5}, {2, 3}, {9.995f, 5}, {5, 0}};
    // Of the eight points only (5, 5) and (2, 3) go. (9.995, 5) is 0.005 from the edge x = 10,
    // less than the 0.01 margin, and (5, 0) lies on an edge, so six remain.
    const uint32_t kept = ReduceByOctagon(points.data(), uint32_t(points.size()));
    points.resize(kept);
    // The corners, and the points on or within 0.01 of an edge, stay, in their order.
    const std::vector<std::pair<float, float>> expected = {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {9.995f, 5}, {5, 0}};
    ASSERT_EQ(points.size(), expected.size());
    for (size_t i = 0; i < points.size(); ++i) {
        EXPECT_FLOAT_EQ(points[i].x, expected[i].first);
        EXPECT_FLOAT_EQ(points[i].y, expected[i].second);
    }
    // Coinciding points make no octagon: all stay.
    std::vector<Vec2> same(5, Vec2{3, 3});
    // Five equal points span no area, and the count comes back unchanged. A count of zero is
    // allowed and gives zero.
    EXPECT_EQ(ReduceByOctagon(same.data(), 5), 5u);
    EXPECT_EQ(ReduceByOctagon(same.data(), 0), 0u);
}

// The arguments are the camera's height, the range, the field of view and the view direction. For
// the level camera the near distance is 10 / sin(0.5), about 20.9, and the far one is the range of
// 120, which gives a ratio of about 5.75. At height 1000 both distances are held to 120, so the
// ratio is 1.
TEST(ShadowTargetRatioTest, TheRatioFollowsTheCameraTilt) {
    // Straight down: near and far are the same distance.
    EXPECT_NEAR(TrapezoidTargetRatio(10, 120, 1.0f, {0, 0, -1}), 1.0f, 1e-5f);
    // Level: the far edge never meets the ground (the range), the near edge at a / sin(fov / 2).
    EXPECT_NEAR(TrapezoidTargetRatio(10, 120, 1.0f, {1, 0, 0}), 120.0f / (10.0f / std::sin(0.5f)), 1e-3f);
    // A camera too high: both are the range.
    EXPECT_NEAR(TrapezoidTargetRatio(1000, 120, 1.0f, {0, 0, -1}), 1.0f, 1e-5f);
    // A camera on the ground has no near distance.
    EXPECT_EQ(TrapezoidTargetRatio(0, 120, 1.0f, {0, 0, -1}), 1.0f);
}

// Whether p lies inside the convex quadrilateral (either winding), within a tolerance.
bool InsideQuad(const Vec2 c[4], const Vec2& p) {
    // Stays 0 until an edge has the point clearly on one side. Later edges must agree with that
    // first sign, which is why either winding works.
    int sign = 0;
    for (int k = 0; k < 4; ++k) {
        const Vec2 a = c[k], b = c[(k + 1) & 3];
        const float cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        const float length = std::hypot(b.x - a.x, b.y - a.y);
        // The cross product is the edge length times the distance from its line, so this compares
        // the distance with 0.001 without dividing. An edge of length zero gives 0 <= 0 and is
        // passed over as well.
        if (std::fabs(cross) <= 1e-3f * length) continue;
        const int s = cross > 0 ? 1 : -1;
        if (sign && s != sign) return false;
        sign = s;
    }
    return true;
}

// Corners 0 and 1 are the ends of the near side, 2 and 3 those of the far side, with 2 next to 1
// and 3 next to 0. The generator has a fixed seed, but the standard leaves the distribution's
// arithmetic to the library, so the checks must hold for any such spread of points.
TEST(ShadowTrapezoidTest, TheTrapezoidHoldsEveryPointAndWidensAwayFromTheCamera) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> x(-20, 20), y(5, 60);
    std::vector<Vec2> points;
    for (int i = 0; i < 200; ++i) points.push_back({x(random), y(random)});
    const Trapezoid t = FitTrapezoid(points.data(), uint32_t(points.size()), {0, 0}, {0, 1}, 3.0f, 40);
    ASSERT_TRUE(t.fitted);
    for (const Vec2& p : points) EXPECT_TRUE(InsideQuad(t.corners, p)) << p.x << "," << p.y;
    const float nearWidth = std::hypot(t.corners[1].x - t.corners[0].x, t.corners[1].y - t.corners[0].y);
    const float farWidth = std::hypot(t.corners[2].x - t.corners[3].x, t.corners[2].y - t.corners[3].y);
    EXPECT_GT(farWidth, nearWidth);
}

// Points on the axis give two equal extreme directions and a near side of no width. A single point
// leaves no depth to move back over, and zero steps offer no candidate. Each time the corners keep
// their default square, and fitted stays false so that a caller can tell.
TEST(ShadowTrapezoidTest, DegenerateInputGivesTheSquare) {
    const std::vector<Vec2> line = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
    const std::vector<Vec2> one = {{3, 3}};
    struct Case {
        const char* what;
        std::vector<Vec2> points;
        int32_t steps;
    };
    const Case cases[] = {{"no points", {}, 40}, {"points on the axis", line, 40}, {"one point", one, 40},
                          {"no steps", {{0, 1}, {5, 9}, {-5, 9}}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Trapezoid t = FitTrapezoid(c.points.data(), uint32_t(c.points.size()), {0, 0}, {0, 1}, 2.0f, c.steps);
        EXPECT_FALSE(t.fitted);
        const float square[4][2] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(t.corners[k].x, square[k][0]);
            EXPECT_EQ(t.corners[k].y, square[k][1]);
        }
    }
}

// The moveback search as its steps read: each apex's extreme directions from a scan of its own
// over every point, the candidates weighed in step order.
Trapezoid StepByStepTrapezoid(const std::vector<Vec2>& points, Vec2 camera, Vec2 axis, float targetRatio,
                              int32_t steps) {
    // These helpers use one fixed order of operations. The results are compared exactly with
    // FitTrapezoid, so even an algebraically equal rewrite can alter the last bit and fail the
    // comparison.
    auto dot = [](Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; };
    auto cross = [](Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; };
    auto sub = [](Vec2 a, Vec2 b) { return Vec2{a.x - b.x, a.y - b.y}; };
    auto along = [](Vec2 a, Vec2 d, float s) { return Vec2{a.x + d.x * s, a.y + d.y * s}; };
    // Finds the outermost directions seen from origin: left is the most counter-clockwise and
    // right the most clockwise. The comparisons are strict, so of several collinear points the
    // first one in the array wins. The answer is false if no point was accepted.
    auto extremes = [&](Vec2 origin, bool ignoreNear, Vec2& left, Vec2& right) {
        bool found = false;
        for (const Vec2& p : points) {
            const Vec2 d = sub(p, origin);
            // The squared distance of 0.01 means 0.1 units. Directions to points that close to the
            // apex swing wildly and would open the trapezoid far too wide.
            if (ignoreNear && dot(d, d) < 0.01f) continue;
            if (!found) left = right = d;
            if (found && cross(left, d) > 0) left = d;
            if (found && cross(right, d) < 0) right = d;
            found = true;
        }
        return found;
    };
    Trapezoid best;
    const Vec2 square[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    std::copy(square, square + 4, best.corners);
    if (points.empty()) return best;
    float nearest = dot(points[0], axis);
    for (const Vec2& p : points) nearest = std::min(nearest, dot(p, axis));
    // A camera that stands past the nearest point is pulled back along the axis to that point's
    // line, so that no point lies behind it. With the camera at 8 and the nearest point at 5 it
    // moves back by 3.
    if (dot(camera, axis) > nearest) camera = along(camera, axis, -(dot(camera, axis) - nearest));
    Vec2 left, right;
    if (extremes(camera, false, left, right)) {
        const Vec2 l = D3D9::Vec2Normalize(left), r = D3D9::Vec2Normalize(right);
        const Vec2 sum{l.x + r.x, l.y + r.y};
        // The bisector of the two extreme directions replaces the axis. If they are exactly
        // opposite their sum is zero and has no direction, so the given axis stays.
        if (dot(sum, sum) > 0) axis = D3D9::Vec2Normalize(sum);
    }
    // The axis may just have turned, so the near and far lines are measured again along the new
    // one.
    float nearLine = dot(points[0], axis), farLine = nearLine;
    for (const Vec2& p : points) nearLine = std::min(nearLine, dot(p, axis)), farLine = std::max(farLine, dot(p, axis));
    const Vec2 start = along(camera, axis, nearLine - dot(camera, axis));
    float bestDiff = 0;
    // Apex i lies i / steps of the depth behind the near line, which makes the ratio of far to
    // near width 1 + steps / i. With 40 steps it falls from 41 at i = 1 to 2 at i = 40, and a
    // target of 3 picks i = 20.
    for (int32_t i = 1; i <= steps; ++i) {
        const Vec2 apex = sub(start, Vec2{axis.x * (float(i) / float(steps) * (farLine - nearLine)),
                                          axis.y * (float(i) / float(steps) * (farLine - nearLine))});
        if (!extremes(apex, true, left, right)) continue;
        const Vec2 l = D3D9::Vec2Normalize(left), r = D3D9::Vec2Normalize(right);
        // A side almost at right angles to the axis would meet the near and far lines very far
        // away, and meet divides by this same product.
        if (std::fabs(dot(l, axis)) < 0.01f || std::fabs(dot(r, axis)) < 0.01f) continue;
        auto meet = [&](Vec2 d, float at) { return along(apex, d, (at - dot(apex, axis)) / dot(d, axis)); };
        Vec2 c[4] = {meet(l, nearLine), meet(r, nearLine), meet(r, farLine), meet(l, farLine)};
        const float nearWidth = std::sqrt(dot(sub(c[0], c[1]), sub(c[0], c[1])));
        if (nearWidth < 0.00001f) continue;
        const float diff = std::fabs(std::sqrt(dot(sub(c[3], c[2]), sub(c[3], c[2]))) / nearWidth - targetRatio);
        // The first usable candidate is taken as it is. After that only a strictly smaller
        // difference replaces it, so on a tie the earlier step stays.
        if (best.fitted && !(diff < bestDiff)) continue;
        // Swapping both pairs reverses the winding but keeps 0 and 1 on the near side. For c0 =
        // (-1, 0), c1 = (1, 0) and c3 = (-2, 2) the product is 4, so the pairs are swapped.
        if (cross(sub(c[1], c[0]), sub(c[3], c[0])) > 0) {
            std::swap(c[0], c[1]);
            std::swap(c[2], c[3]);
        }
        std::copy(c, c + 4, best.corners);
        best.fitted = true;
        bestDiff = diff;
    }
    return best;
}

TEST(ShadowTrapezoidTest, TheSearchMatchesTheStepByStepSearchBitForBit) {
    std::mt19937 random(23);
    std::uniform_real_distribution<float> u(-50, 50);
    // Spread points; a coarse grid full of ties and collinear points; duplicates within 0.1 of
    // the apexes; an arc (all on the hull); many points far away.
    const std::function<Vec2()> kinds[] = {
        [&] { return Vec2{u(random), u(random) + 60}; },
        [&] { return Vec2{std::round(u(random) / 10) * 10, std::round(u(random) / 10) * 10 + 60}; },
        [&] { return Vec2{float(random() % 3), float(random() % 3) * 0.02f}; },
        [&] {
            const float a = u(random) * 0.03f;
            return Vec2{40 * std::cos(a), 80 + 40 * std::sin(a)};
        },
        [&] { return Vec2{u(random) * 3, u(random) * 3 + 200}; }};
    // 7, 8 and 9 lie around a multiple of eight, 16 and 40 are further ones. With five point kinds
    // and six counts the pairs repeat every 30 rounds, so the 300 rounds run each pair ten times.
    const int32_t stepCounts[] = {1, 7, 8, 9, 16, 40};
    int fitted = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<Vec2> points(1 + random() % 300);
        for (Vec2& p : points) p = kinds[round % 5]();
        const Vec2 camera{u(random) * 0.1f, u(random) * 0.1f};
        const float turn = u(random) * 0.01f;
        const Vec2 axis = D3D9::Vec2Normalize({std::sin(turn), std::cos(turn)});
        const float ratio = 0.5f + float(random() % 30) * 0.1f;
        const int32_t steps = stepCounts[round % 6];
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << points.size() << " points, " << steps
                                        << " steps");
        const Trapezoid expected = StepByStepTrapezoid(points, camera, axis, ratio, steps);
        const Trapezoid t = FitTrapezoid(points.data(), uint32_t(points.size()), camera, axis, ratio, steps);
        ASSERT_EQ(t.fitted, expected.fitted);
        fitted += t.fitted;
        for (int k = 0; k < 4; ++k) {
            // Bit for bit: the shadow matrix follows from these corners.
            EXPECT_EQ(t.corners[k].x, expected.corners[k].x) << k;
            EXPECT_EQ(t.corners[k].y, expected.corners[k].y) << k;
        }
    }
    // Unfitted rounds compare only the default square with itself, so enough rounds must really
    // fit for the exact comparison to mean something.
    EXPECT_GT(fitted, 200);
    // A point within 0.1 of the only apex, where it would be the extreme one were it not ignored.
    const std::vector<Vec2> nearApex = {{0.35f, 1.1f}, {0.25f, 1.2f}, {0.4f, 1.15f}};
    const Trapezoid expected = StepByStepTrapezoid(nearApex, {0, 0}, {0, 1}, 2.0f, 1);
    const Trapezoid t = FitTrapezoid(nearApex.data(), 3, {0, 0}, {0, 1}, 2.0f, 1);
    ASSERT_TRUE(expected.fitted);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(t.corners[k].x, expected.corners[k].x) << k;
        EXPECT_EQ(t.corners[k].y, expected.corners[k].y) << k;
    }
}

// Each corner lands on a corner of -1..1, the four on four different ones.
void ExpectCornersOnTheSquare(const Vec2 corners[4], const Matrix& m) {
    // Collects the signs of the mapped corners. Two corners sent to the same place would pass the
    // checks on size, but then the set would hold fewer than four entries.
    std::set<std::pair<int, int>> reached;
    for (int k = 0; k < 4; ++k) {
        const D3D9::Vec4 p = D3D9::Vec3Transform({corners[k].x, corners[k].y, 0.5f}, m);
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with its
        // next shape.
        ASSERT_NE(p.w, 0.0f);
        const float sx = p.x / p.w, sy = p.y / p.w;
        EXPECT_NEAR(std::fabs(sx), 1.0f, 1e-3f) << k;
        EXPECT_NEAR(std::fabs(sy), 1.0f, 1e-3f) << k;
        // Depth passes through before the division by w: the 0.5 put in must come out as 0.5.
        EXPECT_NEAR(p.z, 0.5f, 1e-6f);
        reached.insert({sx > 0 ? 1 : -1, sy > 0 ? 1 : -1});
    }
    EXPECT_EQ(reached.size(), 4u);
}

TEST(ShadowTrapezoidTest, TheSquareMatrixSendsTheCornersToTheCornersOfMinusOneToOne) {
    // The last shape winds the opposite way to the first three, and the last two have no parallel
    // sides, so the map has to handle any convex quadrilateral and not only a trapezoid.
    const Vec2 shapes[][4] = {{{0, 0}, {4, 0}, {3, 2}, {1, 2}},
                              {{0, 0}, {100, 0}, {100, 100}, {0, 100}},
                              {{-3, 1}, {2, -1}, {9, 8}, {-6, 5}},
                              {{1, 2}, {1, 5}, {7, 9}, {8, -1}}};
    for (const auto& shape : shapes) ExpectCornersOnTheSquare(shape, TrapezoidToSquareMatrix(shape));
}

TEST(ShadowTrapezoidTest, NormalisingTurnsTheBisectorOntoTheChosenDirection) {
    const std::vector<Vec2> points = {{-10, 10}, {10, 10}, {-30, 50}, {30, 50}, {0, 30}};
    Trapezoid t = FitTrapezoid(points.data(), uint32_t(points.size()), {0, 0}, {0, 1}, 2.0f, 40);
    ASSERT_TRUE(t.fitted);
    // NormaliseTrapezoid rewrites the corners in place, so the old ones are kept here to check
    // that the returned matrix makes the same move.
    const Vec2 before[4] = {t.corners[0], t.corners[1], t.corners[2], t.corners[3]};
    const Matrix m = NormaliseTrapezoid(t, 1, 1);
    EXPECT_NEAR(t.corners[0].x, 0, 1e-4f);
    EXPECT_NEAR(t.corners[0].y, 0, 1e-4f);
    const Vec2 b1 = D3D9::Vec2Normalize(t.corners[1]), b3 = D3D9::Vec2Normalize(t.corners[3]);
    // With corner 0 at the origin, corners 1 and 3 are themselves the two sides that leave it. The
    // sum of their unit vectors halves the angle, and for the requested (1, 1) it must point to
    // (0.707, 0.707).
    const Vec2 bisector = D3D9::Vec2Normalize({b1.x + b3.x, b1.y + b3.y});
    EXPECT_NEAR(bisector.x, std::sqrt(0.5f), 1e-4f);
    EXPECT_NEAR(bisector.y, std::sqrt(0.5f), 1e-4f);
    for (int k = 0; k < 4; ++k) {
        const Vec3 moved = D3D9::Vec3TransformCoord({before[k].x, before[k].y, 0}, m);
        EXPECT_NEAR(moved.x, t.corners[k].x, 1e-3f);
        EXPECT_NEAR(moved.y, t.corners[k].y, 1e-3f);
    }
    ExpectCornersOnTheSquare(t.corners, TrapezoidToSquareMatrix(t.corners));
}

TEST(ShadowCasterPlanesTest, EighteenUnitPlanesKeepEveryPoint) {
    const Matrix lightView = ComputeLightView({5, 5, 20}, {0.6f, 0.8f, -0.3f}, D3D9::Vec3Normalize({1, 2, -4}), 120,
                                              300);
    // The points go in as light-space x and y with a depth range, but the planes come out in world
    // space, so the inverse view carries each point across for the check.
    Matrix toWorld;
    ASSERT_TRUE(D3D9::MatrixInverse(toWorld, lightView));
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-40, 40), z(250, 400);
    std::vector<Vec2> points;
    std::vector<Vec3> world;
    float minZ = 1e9f, maxZ = -1e9f;
    for (int i = 0; i < 100; ++i) {
        const Vec3 light{u(random), u(random), z(random)};
        points.push_back({light.x, light.y});
        world.push_back(D3D9::Vec3TransformCoord(light, toWorld));
        minZ = std::min(minZ, light.z);
        maxZ = std::max(maxZ, light.z);
    }
    PlaneSet planes;
    BuildCasterPlanes(points.data(), uint32_t(points.size()), minZ, maxZ, 300, lightView, planes);
    ASSERT_EQ(planes.count, 18u);
    for (uint32_t i = 0; i < planes.count; ++i) {
        const Plane& p = planes.planes[i];
        EXPECT_NEAR(p.a * p.a + p.b * p.b + p.c * p.c, 1.0f, 1e-4f) << i;
        for (const Vec3& w : world) EXPECT_GE(Side(p, w), -2e-3f) << i;
    }
    // The near cap lies the offset in front of the nearest point: the light's eye side is outside.
    const Vec3 farBehind = D3D9::Vec3TransformCoord({0, 0, minZ - 301}, toWorld);
    EXPECT_LT(Side(planes.planes[0], farBehind), 0);
}

TEST(ShadowDeterminantTest, TheUpperLeftTwoByTwo) {
    Matrix m = D3D9::MatrixIdentity();
    EXPECT_FLOAT_EQ(UpperLeftDeterminant(m), 1);
    m.m[0][0] = -2;
    m.m[0][1] = 3;
    m.m[1][0] = 4;
    // The product of the diagonal minus that of the other two: -2 * 1 - 3 * 4 = -14. The 1 is
    // still the identity's.
    EXPECT_FLOAT_EQ(UpperLeftDeterminant(m), -2 - 12);
}

}  // namespace
