// The platform maths helpers: rotation about an axis, point transform with the division by w,
// and normalising without a division by zero.
#include <gtest/gtest.h>

#include <cmath>

#include "Platform/D3D9/d3dMath.h"

namespace {

using D3D9::Matrix;
using D3D9::Vec3;

constexpr float kQuarterTurn = 1.5707963267948966f;

// Compares with a tolerance, because the sine and cosine of a rounded quarter turn are not exactly
// 1 and 0.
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
    // An axis of length zero cannot be normalised; with angle 0 the result must be exactly the
    // identity, without NaN.
    const Matrix zero = D3D9::MatrixRotationAxis({0, 0, 0}, 0.0f);
    const Matrix identity = D3D9::MatrixIdentity();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(zero.m[r][c], identity.m[r][c]) << r << c;
}

TEST(D3DMath, TransformDividesByW) {
    Matrix m = D3D9::MatrixIdentity();
    // Points are row vectors, so the translation sits in the last row: (1,1,1) + (1,2,3) =
    // (2,3,4).
    m.m[3][0] = 1;
    m.m[3][1] = 2;
    m.m[3][2] = 3;
    ExpectNear(D3D9::Vec3TransformCoord({1, 1, 1}, m), 2, 3, 4);
    // This makes w 2, which halves the result to (1, 1.5, 2).
    m.m[3][3] = 2;
    ExpectNear(D3D9::Vec3TransformCoord({1, 1, 1}, m), 1, 1.5f, 2);
    // The left matrix applies first: (1,0,0) turns to (0,1,0), moves to (1,3,3), and division by w
    // = 2 gives (0.5, 1.5, 1.5).
    const Matrix turned = D3D9::MatrixMultiply(D3D9::MatrixRotationAxis({0, 0, 1}, kQuarterTurn), m);
    ExpectNear(D3D9::Vec3TransformCoord({1, 0, 0}, turned), 0.5f, 1.5f, 1.5f);
}

TEST(D3DMath, NormaliseKeepsZero) {
    ExpectNear(D3D9::Vec3Normalize({3, 0, 4}), 0.6f, 0, 0.8f);
    ExpectNear(D3D9::Vec3Normalize({0, 0, 0}), 0, 0, 0);
}

}  // namespace
