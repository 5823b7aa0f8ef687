// The platform maths helpers: rotation about an axis (in the base library's sense), point
// transform with the division by w, normalising without a division by zero, the inverse that
// reports a singular matrix and the plane through three points.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/D3D9/d3dMath.h"
#include "Platform/D3D9/d3dTypes.h"
#include "QAR/crSpace.h"

namespace {

using D3D9::Matrix;
using D3D9::Vec3;

constexpr float kQuarterTurn = 1.5707963267948966f;

void ExpectNear(const Vec3& v, float x, float y, float z) {
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

TEST(D3DMath, RotationAboutAnAxis) {
    ExpectNear(D3D9::Vec3TransformCoord({1, 0, 0}, D3D9::MatrixRotationAxis({0, 0, 1}, kQuarterTurn)), 0, 1, 0);
    ExpectNear(D3D9::Vec3TransformCoord({0, 1, 0}, D3D9::MatrixRotationAxis({1, 0, 0}, kQuarterTurn)), 0, 0, 1);
    // The axis is normalised first.
    ExpectNear(D3D9::Vec3TransformCoord({1, 0, 0}, D3D9::MatrixRotationAxis({0, 0, 5}, kQuarterTurn)), 0, 1, 0);
    const Matrix zero = D3D9::MatrixRotationAxis({0, 0, 0}, 0.0f);
    const Matrix identity = D3D9::MatrixIdentity();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(zero.m[r][c], identity.m[r][c]) << r << c;
}

TEST(D3DMath, TransformDividesByW) {
    Matrix m = D3D9::MatrixIdentity();
    m.m[3][0] = 1;
    m.m[3][1] = 2;
    m.m[3][2] = 3;
    ExpectNear(D3D9::Vec3TransformCoord({1, 1, 1}, m), 2, 3, 4);
    m.m[3][3] = 2;
    ExpectNear(D3D9::Vec3TransformCoord({1, 1, 1}, m), 1, 1.5f, 2);
    const Matrix turned = D3D9::MatrixMultiply(D3D9::MatrixRotationAxis({0, 0, 1}, kQuarterTurn), m);
    ExpectNear(D3D9::Vec3TransformCoord({1, 0, 0}, turned), 0.5f, 1.5f, 1.5f);
}

TEST(D3DMath, NormaliseKeepsZero) {
    ExpectNear(D3D9::Vec3Normalize({3, 0, 4}), 0.6f, 0, 0.8f);
    ExpectNear(D3D9::Vec3Normalize({0, 0, 0}), 0, 0, 0);
    const D3D9::Vec2 flat = D3D9::Vec2Normalize({-3, 4});
    EXPECT_NEAR(flat.x, -0.6f, 1e-6f);
    EXPECT_NEAR(flat.y, 0.8f, 1e-6f);
    const D3D9::Vec2 zero = D3D9::Vec2Normalize({0, 0});
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
}

TEST(D3DMath, TheRotationTurnsAsTheBaseLibraryDoes) {
    // Row vectors: the same sense as QAR's RotateAroundAxis for every axis and angle tried (QAR
    // normalises with a fast inverse square root, hence the tolerance).
    const QAR::Point axes[] = {{0, 0, 4096}, {4096, 0, 0}, {0, 4096, 0}, {2365, 2365, 2365}};
    const QAR::Point p{1000, 2000, 3000};
    for (const QAR::Point& axis : axes) {
        for (float angle : {0.3f, kQuarterTurn, 2.5f}) {
            QAR::Point expected;
            QAR::RotateAroundAxis(axis, std::sin(angle), std::cos(angle), expected, p);
            const Vec3 got = D3D9::Vec3TransformCoord(
                {1000, 2000, 3000}, D3D9::MatrixRotationAxis({float(axis.x), float(axis.y), float(axis.z)}, angle));
            EXPECT_NEAR(got.x, expected.x, 15.0f) << angle;
            EXPECT_NEAR(got.y, expected.y, 15.0f) << angle;
            EXPECT_NEAR(got.z, expected.z, 15.0f) << angle;
        }
    }
}

TEST(D3DMath, InverseUndoesAndReportsSingularMatrices) {
    Matrix m = D3D9::MatrixMultiply(D3D9::MatrixRotationAxis({1, 2, 3}, 0.7f), D3D9::MatrixIdentity());
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.m[i][j] *= 2.0f;  // scale 200 %
    m.m[3][0] = 100;
    m.m[3][1] = -50;
    m.m[3][2] = 7;
    Matrix inverse;
    ASSERT_TRUE(D3D9::MatrixInverse(inverse, m));
    const Matrix product = D3D9::MatrixMultiply(m, inverse);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product.m[r][c], r == c ? 1.0f : 0.0f, 1e-5f) << r << c;
    const Vec3 back = D3D9::Vec3TransformCoord(D3D9::Vec3TransformCoord({3, 4, 5}, m), inverse);
    EXPECT_NEAR(back.x, 3, 1e-4f);
    EXPECT_NEAR(back.y, 4, 1e-4f);
    EXPECT_NEAR(back.z, 5, 1e-4f);

    // Scale 0 has no inverse: the output is left as it was.
    Matrix flat = D3D9::MatrixIdentity();
    flat.m[2][2] = 0;
    Matrix untouched = D3D9::MatrixIdentity();
    untouched.m[0][1] = 42;
    EXPECT_FALSE(D3D9::MatrixInverse(untouched, flat));
    EXPECT_EQ(untouched.m[0][1], 42.0f);
    EXPECT_FALSE(D3D9::MatrixInverse(untouched, Matrix{}));
}

TEST(D3DMath, PlaneThroughThreePoints) {
    // Counter-clockwise seen from above: the normal points up.
    const D3D9::Plane up = D3D9::PlaneFromPoints({0, 0, 5}, {10, 0, 5}, {0, 10, 5});
    EXPECT_NEAR(up.a, 0, 1e-6f);
    EXPECT_NEAR(up.b, 0, 1e-6f);
    EXPECT_NEAR(up.c, 1, 1e-6f);
    EXPECT_NEAR(up.d, -5, 1e-6f);
    // The other winding turns it down.
    EXPECT_NEAR(D3D9::PlaneFromPoints({0, 0, 5}, {0, 10, 5}, {10, 0, 5}).c, -1, 1e-6f);
    // Collinear points give the zero plane.
    const D3D9::Plane none = D3D9::PlaneFromPoints({0, 0, 0}, {1, 1, 1}, {2, 2, 2});
    EXPECT_EQ(none.a, 0.0f);
    EXPECT_EQ(none.b, 0.0f);
    EXPECT_EQ(none.c, 0.0f);
    EXPECT_EQ(none.d, 0.0f);
}

void ExpectMatrix(const Matrix& m, const float (&want)[4][4], float tolerance) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(m.m[r][c], want[r][c], tolerance) << r << c;
}

TEST(D3DMath, PerspectiveByHand) {
    // 90 degrees vertically: cot(45 degrees) = 1; aspect 2 halves x; near 1, far 101.
    const float want[4][4] = {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.01f, 1}, {0, 0, -1.01f, 0}};
    ExpectMatrix(D3D9::MatrixPerspectiveFovLH(kQuarterTurn, 2.0f, 1.0f, 101.0f), want, 1e-6f);
    // Near maps to depth 0 and far to 1.
    const Matrix p = D3D9::MatrixPerspectiveFovLH(1.287f, 1.5f, 1.0f, 2047.0f);
    EXPECT_NEAR(D3D9::Vec3TransformCoord({0, 0, 1}, p).z, 0.0f, 1e-6f);
    EXPECT_NEAR(D3D9::Vec3TransformCoord({0, 0, 2047}, p).z, 1.0f, 1e-6f);
}

TEST(D3DMath, LookAtPutsTheTargetAheadOnTheAxis) {
    const Matrix view = D3D9::MatrixLookAtLH({10, 0, 0}, {10, 5, 0}, {0, 0, 1});
    ExpectNear(D3D9::Vec3TransformCoord({10, 5, 0}, view), 0, 0, 5);
    ExpectNear(D3D9::Vec3TransformCoord({10, 0, 3}, view), 0, 3, 0);  // up stays up
    ExpectNear(D3D9::Vec3TransformCoord({11, 0, 0}, view), -1, 0, 0);  // left-handed: +x of the world is left
}

TEST(D3DMath, TranslationTransposeAndAxisRotations) {
    ExpectNear(D3D9::Vec3TransformCoord({1, 2, 3}, D3D9::MatrixTranslation(10, 20, 30)), 11, 22, 33);
    const Matrix t = D3D9::MatrixTranspose(D3D9::MatrixTranslation(10, 20, 30));
    EXPECT_EQ(t.m[0][3], 10.0f);
    EXPECT_EQ(t.m[2][3], 30.0f);
    EXPECT_EQ(t.m[3][0], 0.0f);
    // The single-axis rotations agree with the general one.
    for (float angle : {0.4f, -2.0f}) {
        for (int axis = 1; axis < 3; ++axis) {
            const Matrix got = axis == 1 ? D3D9::MatrixRotationY(angle) : D3D9::MatrixRotationZ(angle);
            const Matrix general = D3D9::MatrixRotationAxis({0, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f}, angle);
            ExpectMatrix(got, general.m, 1e-6f);
        }
    }
    ExpectNear(D3D9::Vec3TransformCoord({1, 0, 0}, D3D9::MatrixRotationY(kQuarterTurn)), 0, 0, -1);
}

TEST(D3DMath, PlanesFromPointNormalNormalisedAndMoved) {
    const D3D9::Plane p = D3D9::PlaneFromPointNormal({0, 0, 4}, {0, 0, 2});
    EXPECT_EQ(p.c, 2.0f);
    EXPECT_EQ(p.d, -8.0f);
    const D3D9::Plane n = D3D9::PlaneNormalize(p);
    EXPECT_EQ(n.c, 1.0f);
    EXPECT_EQ(n.d, -4.0f);
    const D3D9::Plane zero = D3D9::PlaneNormalize(D3D9::Plane{0, 0, 0, 3});
    EXPECT_EQ(zero.d, 0.0f);
    // Moving the plane z = 4 up by 10: transform by the transposed inverse of the move.
    Matrix inverse;
    ASSERT_TRUE(D3D9::MatrixInverse(inverse, D3D9::MatrixTranslation(0, 0, 10)));
    const D3D9::Plane moved = D3D9::PlaneTransform(n, D3D9::MatrixTranspose(inverse));
    EXPECT_NEAR(moved.c, 1.0f, 1e-6f);
    EXPECT_NEAR(moved.d, -14.0f, 1e-5f);
}

TEST(D3DMath, Vec4TransformsKeepW) {
    Matrix m = D3D9::MatrixTranslation(1, 2, 3);
    m.m[2][3] = 1;  // w picks up z, as a projection does
    const D3D9::Vec4 a = D3D9::Vec3Transform({1, 1, 2}, m);
    EXPECT_EQ(a.x, 2.0f);
    EXPECT_EQ(a.z, 5.0f);
    EXPECT_EQ(a.w, 3.0f);
    const D3D9::Vec4 b = D3D9::Vec4Transform({1, 1, 2, 0}, m);
    EXPECT_EQ(b.x, 1.0f);
    EXPECT_EQ(b.w, 2.0f);
}

TEST(D3DMath, ProjectAndUnprojectRoundTrip) {
    const D3D9::Viewport vp{10, 20, 800, 600, 1.0f, 2047.0f};
    const Matrix proj = D3D9::MatrixPerspectiveFovLH(1.287f, 800.0f / 600.0f, 1.0f, 2047.0f);
    const Matrix view = D3D9::MatrixLookAtLH({5, -30, 40}, {20, 20, 0}, {0, 0, 1});
    const Matrix world = D3D9::MatrixIdentity();
    // The target lands in the middle of the viewport.
    const Vec3 centre = D3D9::Vec3Project({20, 20, 0}, vp, proj, view, world);
    EXPECT_NEAR(centre.x, 410.0f, 1e-3f);
    EXPECT_NEAR(centre.y, 320.0f, 1e-3f);
    for (const Vec3& p : {Vec3{20, 20, 0}, Vec3{0, 10, 3}, Vec3{31, 40, -2}}) {
        Vec3 back;
        ASSERT_TRUE(D3D9::Vec3Unproject(back, D3D9::Vec3Project(p, vp, proj, view, world), vp, proj, view, world));
        EXPECT_NEAR(back.x, p.x, 2e-2f);
        EXPECT_NEAR(back.y, p.y, 2e-2f);
        EXPECT_NEAR(back.z, p.z, 2e-2f);
    }
    // A flat projection or an empty viewport has no way back.
    Vec3 untouched{7, 7, 7};
    EXPECT_FALSE(D3D9::Vec3Unproject(untouched, {1, 1, 1}, vp, Matrix{}, view, world));
    EXPECT_FALSE(D3D9::Vec3Unproject(untouched, {1, 1, 1}, D3D9::Viewport{}, proj, view, world));
    EXPECT_EQ(untouched.x, 7.0f);
}

TEST(D3DMath, SplinesMeetTheirEndsAndTangents) {
    const Vec3 p0{-2, 0, 1}, p1{0, 0, 0}, p2{4, 2, -1}, p3{9, 1, 3};
    const Vec3 catmullEnds[2] = {D3D9::Vec3CatmullRom(p0, p1, p2, p3, 0.0f), D3D9::Vec3CatmullRom(p0, p1, p2, p3, 1.0f)};
    EXPECT_EQ(catmullEnds[0].x, p1.x);
    EXPECT_EQ(catmullEnds[0].z, p1.z);
    EXPECT_EQ(catmullEnds[1].x, p2.x);
    EXPECT_EQ(catmullEnds[1].y, p2.y);
    EXPECT_EQ(catmullEnds[1].z, p2.z);
    // Halfway: the mean of p1 and p2 moved by a sixteenth of (p1 + p2 - p0 - p3).
    const Vec3 mid = D3D9::Vec3CatmullRom(p0, p1, p2, p3, 0.5f);
    EXPECT_FLOAT_EQ(mid.x, 2.0f + (4.0f + 2.0f - 9.0f) / 16.0f);
    EXPECT_FLOAT_EQ(mid.y, 1.0f + (2.0f - 1.0f) / 16.0f);

    const Vec3 t1{3, 0, 0}, t2{0, 6, 0};
    EXPECT_EQ(D3D9::Vec3Hermite(p1, t1, p2, t2, 0.0f).x, p1.x);
    EXPECT_EQ(D3D9::Vec3Hermite(p1, t1, p2, t2, 1.0f).y, p2.y);
    // Halfway: (p1 + p2) / 2 + (t1 - t2) / 8.
    const Vec3 h = D3D9::Vec3Hermite(p1, t1, p2, t2, 0.5f);
    EXPECT_FLOAT_EQ(h.x, 2.0f + 3.0f / 8.0f);
    EXPECT_FLOAT_EQ(h.y, 1.0f - 6.0f / 8.0f);
    EXPECT_FLOAT_EQ(h.z, -0.5f);
}

}  // namespace
