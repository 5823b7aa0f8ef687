// Height sampling: the triangle split of a cell, the far edge, clamping, water and surface heights.
#include <gtest/gtest.h>

#include "VYK/Map/trSample.h"

namespace {

using VYK::TerrainModel;

class Sampling : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(t.Allocate(17, 17));
        // Cell (1, 1): h00 = 1000, h10 = 1400, h01 = 600, h11 = 2000.
        Put(1, 1, 1000);
        Put(2, 1, 1400);
        Put(1, 2, 600);
        Put(2, 2, 2000);
        // The last column and row: 15 and 16.
        Put(15, 3, 300);
        Put(16, 3, 700);
        Put(15, 4, 300);
        Put(16, 4, 700);
    }
    void Put(int x, int y, uint16_t v) { t.GetVisibleHeightMap()[y * 17 + x] = v; }

    TerrainModel t;
};

TEST_F(Sampling, TerrainHeightTable) {
    struct Case {
        int32_t x, y;
        uint16_t want;
    } cases[] = {
        {200, 200, 1000},   // on a sample
        {400, 400, 2000},   // on the far corner, taken from the next cell
        {300, 300, 1500},   // the diagonal: the blend of h00 and h11
        // fx = 50 < fy = 150: triangle h00, h01, h11: (1000 * 50 + 600 * 100 + 2000 * 50) / 200.
        {250, 350, 1050},
        // fx = 150 > fy = 50: triangle h00, h10, h11: (1000 * 50 + 1400 * 100 + 2000 * 50) / 200.
        {350, 250, 1450},
        // x = width - 1 (3199) lies in the last cell with fx = 199.
        {3199, 600, (300 * 1 + 700 * 199) / 200},
        // Beyond the map: clamped to 3199 on x.
        {99999, 600, (300 * 1 + 700 * 199) / 200},
        // Left of and above the map: clamped to 0.
        {-500, -500, 0},
        {-500, 200, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(VYK::SampleTerrainHeight(t, c.x, c.y), c.want) << c.x << "," << c.y;
}

TEST_F(Sampling, FarEdgeOfTheLastCellWhenThePointIsOnTheLastSample) {
    // A grid whose map extent reaches the last sample column: the sampler takes the far edge of
    // the cell before it (fx = cell).
    const uint16_t grid[3 * 3] = {0, 10, 20, 0, 10, 20, 0, 10, 20};
    EXPECT_EQ(VYK::SampleHeightGrid(400, 0, 401, 401, 200, grid, 3, 3), 20u);
    EXPECT_EQ(VYK::SampleHeightGrid(300, 100, 401, 401, 200, grid, 3, 3), 15u);
}

// A realm whose height files are missing keeps a terrain model without samples; a camera or a
// sound listener anywhere over it reads flat ground instead of memory that is not there.
TEST(EmptyTerrainSampling, IsFlatGroundEverywhere) {
    const TerrainModel empty;
    for (const int32_t at : {-3000, 0, 3000})
        EXPECT_EQ(VYK::SampleSurfaceHeight(empty, at, at), 0) << at;
    const uint16_t one[1] = {7};
    EXPECT_EQ(VYK::SampleHeightGrid(0, 0, 401, 401, 200, one, 1, 1), 0u);
}

TEST_F(Sampling, WaterAndSurface) {
    t.GetWaterMap()[1 * 5 + 1] = 1200;  // the water sample at (800, 800)
    EXPECT_EQ(VYK::SampleWaterHeight(t, 800, 800), 1200);
    EXPECT_EQ(VYK::SampleWaterHeight(t, 400, 400), 600);
    // At (200, 200) terrain 1000, water 300: the terrain; at (800, 800) the water.
    EXPECT_EQ(VYK::SampleSurfaceHeight(t, 200, 200), 1000);
    EXPECT_EQ(VYK::SampleSurfaceHeight(t, 800, 800), 1200);
    EXPECT_EQ(VYK::SampleSurfaceHeight(t, {400, 400, 0}), 2000);
}

TEST_F(Sampling, NormalsTiltAwayFromHigherGround) {
    const VYK::TerrainNormal flat = VYK::SampleTerrainNormal(t, {1600, 1600, 0});
    EXPECT_FLOAT_EQ(flat.z, 1.0f);
    // Heights rise towards +x and +y around (3100, 700): the normal leans to -x.
    const VYK::TerrainNormal n = VYK::SampleTerrainNormal(t, {3100, 700, 0});
    EXPECT_LT(n.x, 0.0f);
    EXPECT_NEAR(n.x * n.x + n.y * n.y + n.z * n.z, 1.0f, 1e-5f);
}

}  // namespace
