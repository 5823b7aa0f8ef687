// Terrain ray marches: vertical and shallow rays, origins under the ground, rays ending below the
// surface, degenerate rays, and the three height functions of IntersectRay's modes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VYK/Map/trModel.h"
#include "VYK/Map/trRay.h"

namespace {

using VYK::RayVec;

class Rays : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(t.Allocate(17, 17));
        // Flat at 1000, with a ridge of 3000 along sample column 12 (x = 2400).
        for (int y = 0; y < 17; ++y)
            for (int x = 0; x < 17; ++x) {
                const uint16_t h = x == 12 ? 3000 : 1000;
                t.GetVisibleHeightMap()[y * 17 + x] = h;
                t.GetHeightMap()[y * 17 + x] = 2000;
            }
    }
    VYK::TerrainModel t;
};

TEST_F(Rays, VerticalRayStepsTwoThousandAndHitsTheGround) {
    RayVec hit;
    ASSERT_TRUE(VYK::IntersectRayTerrain(hit, t, {1600, 1600, 5000}, {0, 0, -10000}));
    EXPECT_FLOAT_EQ(hit.x, 1600);
    EXPECT_FLOAT_EQ(hit.y, 1600);
    EXPECT_FLOAT_EQ(hit.z, 1000);
}

TEST_F(Rays, ShallowRayIsBisectedToTheCrossing) {
    RayVec hit;
    // z = 1500 - (x - 100) / 2 meets the flat ground at x = 1100.
    ASSERT_TRUE(VYK::IntersectRayTerrain(hit, t, {100, 1600, 1500}, {3000, 0, -1500}));
    EXPECT_NEAR(hit.x, 1100, 0.2);
    EXPECT_FLOAT_EQ(hit.z, 1000);
}

TEST_F(Rays, OriginUnderTheGroundReportsTheNextCrossing) {
    RayVec hit;
    // From 500 below the ground the ray rises out of it at x = 1600, then meets the ridge's
    // slope (1000 + 10 (x - 2200)) where 500 + (x - 100) / 3 equals it: x = 2220.7.
    ASSERT_TRUE(VYK::IntersectRayTerrain(hit, t, {100, 1600, 500}, {3000, 0, 1000}));
    EXPECT_NEAR(hit.x, 2220.7, 0.5);
    EXPECT_NEAR(hit.z, 1207, 10);
    // Climbing out and never meeting the ground again: no hit.
    EXPECT_FALSE(VYK::IntersectRayTerrain(hit, t, {100, 1600, 500}, {1000, 0, 3000}));
}

TEST_F(Rays, RayEndingBelowTheSurfaceIsBisectedBetweenItsEnds) {
    RayVec hit;
    // One step of 200 would pass the end (250, 950); the crossing lies between origin and end.
    ASSERT_TRUE(VYK::IntersectRayTerrain(hit, t, {100, 1600, 1100}, {150, 0, -150}));
    EXPECT_NEAR(hit.x, 200, 0.2);
    EXPECT_FLOAT_EQ(hit.z, 1000);
}

TEST_F(Rays, DegenerateRaysGiveNoHitAndLeaveTheResult) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        RayVec origin, vector;
    } cases[] = {
        {"shorter than 0.1", {1600, 1600, 5000}, {0, 0, -0.05f}},
        {"not a number", {nan, 1600, 5000}, {0, 0, -10000}},
        {"infinite vector", {1600, 1600, 5000}, {0, 0, -inf}},
        {"outside, heading away", {-500, 1600, 5000}, {-1000, 0, -5000}},
        {"beyond the far edge, heading on", {3300, 1600, 5000}, {1000, 0, -5000}},
        {"upwards above the ground", {1600, 1600, 1500}, {100, 0, 1000}},
    };
    for (const Case& c : cases) {
        RayVec hit{1, 2, 3};
        EXPECT_FALSE(VYK::IntersectRayTerrain(hit, t, c.origin, c.vector)) << c.name;
        EXPECT_EQ(hit.x, 1) << c.name;
        EXPECT_EQ(hit.z, 3) << c.name;
    }
}

TEST_F(Rays, ModesChooseTheHeightFunction) {
    std::fill(t.GetWaterMap(), t.GetWaterMap() + 25, uint16_t(2500));
    struct Case {
        uint32_t mode;
        float z;
    } cases[] = {{0, 1000}, {1, 1000}, {2, 1000}, {3, 2500}, {4, 2000}, {7, 2000}};
    for (const Case& c : cases) {
        RayVec hit;
        ASSERT_TRUE(t.IntersectRay(hit, {1600, 1600, 5000}, {0, 0, -10000}, c.mode)) << c.mode;
        EXPECT_FLOAT_EQ(hit.z, c.z) << c.mode;
    }
}

}  // namespace
