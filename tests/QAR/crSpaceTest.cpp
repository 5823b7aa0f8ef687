#include "QAR/crSpace.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QAR;

namespace {

void ExpectNear(const Vec3f& v, float x, float y, float z, float tol = 1e-4f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

void ExpectNear(const Point& p, int32_t x, int32_t y, int32_t z, int32_t tol) {
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}

}  // namespace

TEST(Rotations, FastInvSqrt) {
    EXPECT_NEAR(FastInvSqrt(4.0f), 0.5f, 0.001f);
    EXPECT_NEAR(FastInvSqrt(16777216.0f), 1.0f / 4096, 1e-6f);
}

TEST(Rotations, VerticalAxesAddOrSubtractWithFullTurns) {
    Point axis;
    int32_t angle = -1;
    EXPECT_EQ(ComposeRotations(Point{0, 0, 4096}, Point{0, 0, 4096}, axis, angle, 5400, 16200), 1);
    EXPECT_EQ(axis, (Point{0, 0, 4096}));
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(ComposeRotations(Point{0, 0, 4096}, Point{0, 0, 4096}, axis, angle, 5400, 1000), 0);
    EXPECT_EQ(angle, 6400);
    // Opposite vertical axes: the angles subtract.
    EXPECT_EQ(ComposeRotations(Point{0, 0, 4096}, Point{0, 0, -4096}, axis, angle, 5400, 1000), 0);
    EXPECT_EQ(angle, 4400);
    EXPECT_EQ(axis, (Point{0, 0, 4096}));
    // Truncating remainder and quotient: the turns can be negative.
    EXPECT_EQ(ComposeRotations(Point{0, 0, -1}, Point{0, 0, 1}, axis, angle, 1000, 30000), -1);
    EXPECT_EQ(angle, -7400);
}

TEST(Rotations, TiltedAxes) {
    Point axis;
    int32_t angle = -1;
    ComposeRotations(Point{4096, 4096, 0}, Point{0, 4096, 4096}, axis, angle, 0, 0);
    EXPECT_EQ(axis, (Point{0, 0, 4096}));
    EXPECT_EQ(angle, 0);
    // Two quarter turns about x make a half turn about x (within the fast normalisation's error).
    ComposeRotations(Point{4096, 0, 0}, Point{1, 0, 0}, axis, angle, 5400, 5400);
    EXPECT_NEAR(angle, 10800, 20);
    ExpectNear(axis, 4096, 0, 0, 8);
    // An axis below the horizontal plane comes back above it with the sense in the angle.
    ComposeRotations(Point{4096, 0, -4096}, Point{4096, 0, -4096}, axis, angle, 2700, 2700);
    EXPECT_NEAR(angle, -5400, 20);
    ExpectNear(axis, -2896, 0, 2896, 16);
}

TEST(Rotations, DegreesAndOrientationRecords) {
    Point axis;
    int32_t angle = 0;
    EXPECT_EQ(ComposeRotationsDegrees(Point{0, 0, 4096}, Point{0, 0, 4096}, axis, angle, 90, 45), 0);
    EXPECT_EQ(angle, 135);
    const int16_t a[4] = {0, 0, 4096, 600}, b[4] = {0, 0, 4096, 300};
    int16_t out[4];
    ComposeOrientations16(out, a, b);
    EXPECT_EQ(out[2], 4096);
    EXPECT_EQ(out[3], 900);
}

TEST(Rotations, RotateAroundAxis) {
    Point out;
    RotateAroundAxis(Point{0, 0, 1}, 1.0f, 0.0f, out, Point{100, 0, 7});
    EXPECT_EQ(out, (Point{0, 100, 7}));
    RotateAroundAxis(Point{0, 0, -5}, 1.0f, 0.0f, out, Point{100, 0, NoZ});
    EXPECT_EQ(out, (Point{0, -100, NoZ}));
    RotateAroundAxis(Point{4096, 0, 0}, 1.0f, 0.0f, out, Point{0, 100, 0});
    ExpectNear(out, 0, 0, 100, 1);
    RotateAroundAxis(Point{1000, 1000, 1000}, std::sin(2.0943951f), std::cos(2.0943951f), out, Point{300, 0, 0});
    ExpectNear(out, 0, 300, 0, 2);  // a third of a turn about the diagonal cycles the axes
}

TEST(Rotations, Slerp) {
    const Point x{4096, 0, 0}, y{0, 4096, 0};
    Point out;
    SlerpVectors4096(x, y, out, 0);
    ExpectNear(out, 0, 4096, 0, 2);
    SlerpVectors4096(x, y, out, 4096);
    ExpectNear(out, 4096, 0, 0, 2);
    SlerpVectors4096(x, y, out, 2048);
    ExpectNear(out, 2896, 2896, 0, 4);
    // Parallel vectors of different lengths: their lengths mix.
    SlerpVectors4096(x, Point{8192, 0, 0}, out, 1000);
    ExpectNear(out, 7194, 0, 0, 16);
    SlerpVectors4096(Point{0, 0, 0}, y, out, 1000);
    EXPECT_EQ(out, y);
}

TEST(Rotations, AngleBetweenPoints) {
    EXPECT_EQ(AngleBetweenPoints(Point{300, 400, 0}, Point{300, 400, 0}, false), 0);
    EXPECT_EQ(AngleBetweenPoints(Point{300, 400, NoZ}, Point{300, 400, NoZ}, false), 0);
    const int32_t right = AngleBetweenPoints(Point{100, 0, NoZ}, Point{0, 100, NoZ}, false);
    EXPECT_TRUE(right == 89 || right == 90) << right;
    const int32_t back = AngleBetweenPoints(Point{100, 0, 5}, Point{-100, 0, 5}, true);
    EXPECT_TRUE(back == 179 || back == 180) << back;
    const int32_t up = AngleBetweenPoints(Point{100, 0, 0}, Point{0, 0, 100}, false);
    EXPECT_TRUE(up == 89 || up == 90) << up;
    EXPECT_EQ(AngleBetweenPoints(Point{1000, 0, 0}, Point{1000, 0, 1000}, true), 0);  // flat ignores z
    // Far vectors: 32-bit products would wrap and hand asin a quotient beyond 1.
    EXPECT_EQ(AngleBetweenPoints(Point{100000, 0, NoZ}, Point{100000, 1, NoZ}, false), 0);
    EXPECT_EQ(AngleBetweenPoints(Point{-2000000000, 0, 0}, Point{2000000000, 0, 0}, false), 180);
    EXPECT_EQ(AngleBetweenPoints(Point{0, 0, NoZ}, Point{5, 0, NoZ}, false), 0);  // no length, no direction
}

TEST(Rays, BoxSlabs) {
    const BoxF box{{0, 0, 0}, {10, 10, 10}};
    Vec3f out;
    EXPECT_EQ(RayIntersectsAABB({-5, 5, 5}, {1, 0, 0}, out, box), 0);
    ExpectNear(out, 0, 5, 5);
    // From inside the box the exit comes back.
    EXPECT_EQ(RayIntersectsAABB({5, 5, 5}, {1, 0, 0}, out, box), 0);
    ExpectNear(out, 10, 5, 5);
    EXPECT_EQ(RayIntersectsAABB({5, 5, 5}, {0, 0, -1}, out, box), 0);
    ExpectNear(out, 5, 5, 0);
    EXPECT_EQ(RayIntersectsAABB({-5, 20, 5}, {1, 0, 0}, out, box), -1);
    EXPECT_EQ(RayIntersectsAABB({-5, 5, 5}, {-1, 0, 0}, out, box), -1);
    EXPECT_EQ(RayIntersectsAABB({-5, -5, 5}, {0.7071f, 0.7071f, 0}, out, box), 0);
    ExpectNear(out, 0, 0, 5, 1e-3f);
    EXPECT_EQ(RayIntersectsAABB({-15, 5, 5}, {0.7071f, 0.7071f, 0}, out, box), -1);
}

TEST(Rays, SphereCodes) {
    const Sphere unit{{0, 0, 0}, 1};
    const struct {
        Vec3f origin, dir;
        int code, hits;
        Vec3f point;
    } cases[] = {
        {{-5, 0, 0}, {1, 0, 0}, 0, 0, {-1, 0, 0}},   // from outside: the entry
        {{0, 0, 0}, {1, 0, 0}, 1, 1, {1, 0, 0}},     // from inside: the exit
        {{-5, 0, 0}, {-1, 0, 0}, -1, -1, {}},        // pointing away
        {{-5, 1, 0}, {1, 0, 0}, 2, 2, {0, 1, 0}},    // tangent
        {{-5, 3, 0}, {1, 0, 0}, -1, -1, {}},         // passing by
        {{-5, 0, 0}, {2, 0, 0}, 0, 0, {-1, 0, 0}},   // the direction need not be a unit
    };
    for (const auto& c : cases) {
        Vec3f out{99, 99, 99};
        EXPECT_EQ(RayIntersectsSphere(c.origin, c.dir, out, unit), c.code) << c.origin.x << "," << c.origin.y;
        if (c.code >= 0) ExpectNear(out, c.point.x, c.point.y, c.point.z, 1e-3f);
        EXPECT_EQ(RayHitsSphere(c.origin, c.dir, unit), c.hits) << c.origin.x << "," << c.origin.y;
    }
    Vec3f out;
    EXPECT_EQ(RayIntersectsSphere({-5, 0, 0}, {0, 0, 0}, out, unit), -1);
}

TEST(Triangles, PlaneAndSegment) {
    Plane pl;
    PlaneFromPoints({0, 0, 0}, {10, 0, 0}, {0, 10, 0}, pl);
    ExpectNear(pl.normal, 0, 0, -1);  // (A - G) x (A - B)
    EXPECT_EQ(pl.point.x, 0);
    const Vec3f v0{0, 0, 0}, v1{10, 0, 0}, v2{0, 10, 0};
    EXPECT_TRUE(PointInTriangle3D({2, 2, 0}, v0, v1, v2));
    EXPECT_TRUE(PointInTriangle3D({5, 5, 0}, v0, v1, v2));  // on the edge
    EXPECT_FALSE(PointInTriangle3D({6, 6, 0}, v0, v1, v2));
    Vec3f out;
    EXPECT_TRUE(SegmentIntersectsTriangle(v0, {2, 2, -5}, {2, 2, 5}, v1, v2, out));
    ExpectNear(out, 2, 2, 0);
    EXPECT_FALSE(SegmentIntersectsTriangle(v0, {8, 8, -5}, {8, 8, 5}, v1, v2, out));
    EXPECT_FALSE(SegmentIntersectsTriangle(v0, {2, 2, 1}, {2, 2, 5}, v1, v2, out));
    EXPECT_FALSE(SegmentIntersectsTriangle(v0, {-5, 2, 0}, {5, 2, 0}, v1, v2, out));

    EXPECT_TRUE(IntersectRayTriangle(v0, v1, v2, {2, 2, 5}, {0, 0, -1}, &out));
    ExpectNear(out, 2, 2, 0);
    EXPECT_FALSE(IntersectRayTriangle(v0, v1, v2, {2, 2, 5}, {0, 0, 1}, &out));   // pointing away
    EXPECT_FALSE(IntersectRayTriangle(v0, v1, v2, {2, 2, 5}, {1, 0, 0}, &out));   // parallel
    EXPECT_FALSE(IntersectRayTriangle(v0, v1, v2, {8, 8, 5}, {0, 0, -1}));
}

TEST(Triangles, PointTriangleDistanceRegions) {
    const Vec3f v0{0, 0, 0}, v1{10, 0, 0}, v2{0, 10, 0};
    const struct {
        Vec3f p;
        float d2;
    } cases[] = {
        {{2, 2, 3}, 9},     // inside, above the plane
        {{-3, -4, 0}, 25},  // beyond the corner V0
        {{-3, 5, 0}, 9},    // beyond the edge V0-V2
        {{5, -4, 1}, 17},   // beyond the edge V0-V1
        {{10, 10, 0}, 50},  // beyond the long edge
        {{-1, 12, 0}, 5},   // beyond the corner V2
        {{12, -1, 0}, 5},   // beyond the corner V1
        {{10, 0, 0}, 0},    // on a corner
        {{3, 7, 0}, 0},     // on the long edge
    };
    for (const auto& c : cases)
        EXPECT_NEAR(PointTriangleDistance2(c.p, v0, v1, v2), c.d2, 1e-3f) << c.p.x << "," << c.p.y << "," << c.p.z;
    // A triangle without area measures to its sides.
    EXPECT_NEAR(PointTriangleDistance2({5, 3, 0}, {0, 0, 0}, {10, 0, 0}, {20, 0, 0}), 9, 1e-3f);
    EXPECT_NEAR(PointTriangleDistance2({25, 0, 0}, {0, 0, 0}, {10, 0, 0}, {20, 0, 0}), 25, 1e-3f);
    // Rounding never makes the value negative, also for points in a large triangle's plane.
    const Vec3f big0{1000.5f, 2000.25f, 3.0f}, big1{40000.0f, 2100.0f, 3.5f}, big2{1200.0f, 39000.0f, 2.5f};
    for (int i = 0; i < 200; ++i) {
        const float s = (i % 20) / 20.0f, t = (i / 20) / 20.0f;
        const Vec3f p{big0.x + s * (big1.x - big0.x) + t * (big2.x - big0.x),
                      big0.y + s * (big1.y - big0.y) + t * (big2.y - big0.y),
                      big0.z + s * (big1.z - big0.z) + t * (big2.z - big0.z)};
        ASSERT_GE(PointTriangleDistance2(p, big0, big1, big2), 0.0f) << i;
    }
}

TEST(Lines3D, ClosestPoints) {
    Point q, p;
    double s = 0, t = 0;
    ASSERT_TRUE(ClosestPointsOfLines3D(q, p, Point{0, 0, 0}, Point{10, 0, 0}, Point{5, -5, 3}, Point{5, 5, 3}, s, t));
    EXPECT_EQ(p, (Point{5, 0, 0}));
    EXPECT_EQ(q, (Point{5, 0, 3}));
    EXPECT_DOUBLE_EQ(s, 0.5);
    EXPECT_DOUBLE_EQ(t, 0.5);
    // Not limited to the segments.
    ASSERT_TRUE(ClosestPointsOfLines3D(q, p, Point{0, 0, 0}, Point{10, 0, 0}, Point{30, 0, 100}, Point{30, 0, 200}, s, t));
    EXPECT_EQ(p, (Point{30, 0, 0}));
    EXPECT_DOUBLE_EQ(s, 3.0);
    EXPECT_DOUBLE_EQ(t, -1.0);

    q = p = Point{7, 7, 7};
    EXPECT_FALSE(ClosestPointsOfLines3D(q, p, Point{0, 0, 0}, Point{10, 0, 0}, Point{0, 5, 0}, Point{20, 5, 0}, s, t));
    EXPECT_FALSE(ClosestPointsOfLines3D(q, p, Point{1, 1, 1}, Point{1, 1, 1}, Point{0, 5, 0}, Point{20, 5, 0}, s, t));
    EXPECT_EQ(p, (Point{7, 7, 7}));
    EXPECT_EQ(q, (Point{7, 7, 7}));
}
