// Comparisons of the device layer's vectors and matrices within a tolerance, for the maths tests.
#pragma once

#include <gtest/gtest.h>

#include "Platform/D3D9/d3dMath.h"

namespace ZQTest {

inline void ExpectMatrixNear(const D3D9::Matrix& actual, const D3D9::Matrix& expected, float tolerance = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << r << "," << c;
}

inline void ExpectVecNear(const D3D9::Vec3& actual, const D3D9::Vec3& expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

}  // namespace ZQTest
