// Renderer maths helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "MathsExpect.h"
#include "ZQ/Device/reMaths.h"

using namespace ZQ;
using ZQTest::ExpectMatrixNear;
using ZQTest::ExpectVecNear;
using D3D9::Matrix;
using D3D9::Vec3;

namespace {

// A rotation about a slanted axis, axes scaled by 2, 3 and 0.5, moved to (5, -7, 2).
Matrix ScaledRigid() {
    Matrix m = D3D9::MatrixRotationAxis({1, 2, 3}, 0.7f);
    const float scales[3] = {2.0f, 3.0f, 0.5f};
    // Scaling whole rows keeps the three axes perpendicular and gives them lengths 2, 3 and 0.5.
    // Scaling columns would shear the rotated axes.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] *= scales[r];
    m.m[3][0] = 5;
    m.m[3][1] = -7;
    m.m[3][2] = 2;
    return m;
}

TEST(Maths, FastInvSqrtIsWithinTwoPerMille) {
    EXPECT_NEAR(FastInvSqrt(4.0f), 0.5f, 0.5f * 0.002f);
    // The tolerance is relative to the exact value, so small and large results are held to the
    // same precision: 100 gives 0.1, with 0.0002 allowed.
    for (float x : {0.01f, 0.5f, 1.0f, 2.0f, 3.0f, 100.0f, 12345.0f}) {
        const float exact = 1.0f / std::sqrt(x);
        EXPECT_NEAR(FastInvSqrt(x), exact, exact * 0.002f) << x;
    }
}

TEST(Maths, InversesOfRigidAndScaledRigidMatrices) {
    Matrix rigid = D3D9::MatrixRotationAxis({0, 1, 1}, 1.1f);
    rigid.m[3][0] = 3;
    rigid.m[3][1] = 4;
    rigid.m[3][2] = -5;
    Matrix inverse;
    ASSERT_TRUE(D3D9::MatrixInverse(inverse, rigid));
    // The translation of the inverse is checked against the last row of the general inverse.
    ExpectVecNear(InvertedTranslation(rigid), {inverse.m[3][0], inverse.m[3][1], inverse.m[3][2]});

    const Matrix scaled = ScaledRigid();
    ASSERT_TRUE(D3D9::MatrixInverse(inverse, scaled));
    ExpectMatrixNear(InvertScaledRigidMatrix(scaled), inverse);
    // A second check that does not lean on MatrixInverse: a matrix times its inverse has to give
    // the identity.
    ExpectMatrixNear(D3D9::MatrixMultiply(scaled, InvertScaledRigidMatrix(scaled)), D3D9::MatrixIdentity());
}

TEST(Maths, ThreeByFourMatricesKeepTheirRows) {
    const Matrix m = ScaledRigid();
    const Matrix3x4 small = Matrix4x4ToMatrix3x4(m);
    EXPECT_EQ(small.m[3][1], -7.0f);
    const Matrix back = Matrix3x4ToMatrix4x4(small);
    // A tolerance of 0 asks for an exact copy. The small matrix has four rows of three, so the
    // last column is filled in again as 0, 0, 0, 1.
    ExpectMatrixNear(back, m, 0.0f);
    EXPECT_EQ(back.m[0][3], 0.0f);
    EXPECT_EQ(back.m[3][3], 1.0f);
}

TEST(Maths, DirectionFromAnglesClampsYawAndPitch) {
    const auto same = [](const D3D9::Vec4& a, const D3D9::Vec4& b) {
        return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
    };
    // Out-of-range angles stop at the ends, 0 to 360 for yaw and 0 to 180 for pitch, and do not
    // wrap: 400 acts as 360, not as 40. Exact comparison works because both calls end up with the
    // same angles.
    EXPECT_TRUE(same(DirectionFromAngles(400, 30), DirectionFromAngles(360, 30)));
    EXPECT_TRUE(same(DirectionFromAngles(-20, 30), DirectionFromAngles(0, 30)));
    EXPECT_TRUE(same(DirectionFromAngles(45, -5), DirectionFromAngles(45, 0)));
    EXPECT_TRUE(same(DirectionFromAngles(45, 200), DirectionFromAngles(45, 180)));
    const D3D9::Vec4 level = DirectionFromAngles(90, 0);
    EXPECT_NEAR(level.x, 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(level.y), 1.0f, 1e-6f);
    EXPECT_NEAR(level.z, 0.0f, 1e-6f);
    EXPECT_EQ(level.w, 1.0f);
    const D3D9::Vec4 steep = DirectionFromAngles(0, 90);
    EXPECT_NEAR(std::fabs(steep.z), 1.0f, 1e-6f);
}

TEST(Maths, RaysAndTriangles) {
    const Vec3 a{0, 0, 0}, b{4, 0, 0}, c{0, 4, 0};
    struct Case {
        const char* what;
        Vec3 origin, direction;
        bool hits;
    };
    // Both faces count as hits, the direction need not have length 1, and a corner belongs to the
    // triangle. The point (3, 3) misses because 3 + 3 is more than 4, past the slanted edge.
    for (const Case& k : {Case{"down onto it", {1, 1, 5}, {0, 0, -1}, true},
                          Case{"up from below", {1, 1, -5}, {0, 0, 2}, true},
                          Case{"pointing away", {1, 1, 5}, {0, 0, 1}, false},
                          Case{"parallel to its plane", {1, 1, 5}, {1, 0, 0}, false},
                          Case{"beside it", {3, 3, 5}, {0, 0, -1}, false},
                          Case{"through a corner", {0, 0, 5}, {0, 0, -1}, true}}) {
        Vec3 hit{-1, -1, -1};
        EXPECT_EQ(IntersectRayTriangle(a, b, c, k.origin, k.direction, &hit), k.hits) << k.what;
        if (k.hits) ExpectVecNear(hit, {k.origin.x, k.origin.y, 0});
        // The hit point is optional: a null pointer must give the same answer.
        EXPECT_EQ(IntersectRayTriangle(a, b, c, k.origin, k.direction, nullptr), k.hits) << k.what;
    }
}

TEST(Maths, AlignMatricesLayAVectorFlat) {
    Matrix align, inverse;
    const Vec3 v{1, 2, 2};
    BuildAlignMatrices(v, D3D9::MatrixIdentity(), align, inverse);
    // v has length 3, so a is (1/3, 2/3, 2/3). Flat is (1, 2, 0) divided by the root of 5, about
    // (0.447, 0.894, 0): the same heading with the height taken out.
    const Vec3 a = D3D9::Vec3Normalize(v);
    const Vec3 flat = D3D9::Vec3Normalize({v.x, v.y, 0});
    ExpectVecNear(D3D9::Vec3TransformNormal(a, align), flat);
    ExpectVecNear(D3D9::Vec3TransformNormal(flat, inverse), a);
    // Through a matrix: the vector is turned first.
    BuildAlignMatrices({0, 0, 1}, D3D9::MatrixRotationY(0.5f), align, inverse);
    // The turn about Y gives the vertical vector a sideways part, so a level direction exists.
    // Only the absence of NaN is checked here.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_FALSE(std::isnan(align.m[r][c]));

    // Straight up, straight down, nothing, and already level: no NaN, the identity where there is
    // no level direction.
    for (const Vec3& vertical : {Vec3{0, 0, 1}, Vec3{0, 0, -3}, Vec3{0, 0, 0}}) {
        BuildAlignMatrices(vertical, D3D9::MatrixIdentity(), align, inverse);
        ExpectMatrixNear(align, D3D9::MatrixIdentity(), 0.0f);
        ExpectMatrixNear(inverse, D3D9::MatrixIdentity(), 0.0f);
    }
    BuildAlignMatrices({0.6f, 0.8f, 0}, D3D9::MatrixIdentity(), align, inverse);
    ExpectMatrixNear(align, D3D9::MatrixIdentity());
    // Level vectors whose normalised dot product rounds just past 1.
    for (float x : {0.1f, 0.3f, 0.7f, 1.3f, 7.9f}) {
        BuildAlignMatrices({x, 1.0f / 3.0f, 0}, D3D9::MatrixIdentity(), align, inverse);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) ASSERT_FALSE(std::isnan(align.m[r][c])) << x;
    }
}

TEST(Maths, TransformBoxOfAQuarterTurnSwapsExtents) {
    const AABox box{{-1, -2, -3}, {1, 2, 3}};
    // The box reaches 1 along x and 2 along y. A quarter turn about z swaps the two and leaves z
    // at 3.
    const AABox turned = TransformBox(box, D3D9::MatrixRotationZ(std::numbers::pi_v<float> / 2));
    ExpectVecNear(turned.min, {-2, -1, -3});
    ExpectVecNear(turned.max, {2, 1, 3});
    const AABox moved = TransformBox(box, D3D9::MatrixTranslation(10, 0, 0));
    ExpectVecNear(moved.min, {9, -2, -3});
    ExpectVecNear(moved.max, {11, 2, 3});
}

}  // namespace
