// Terrain model: sizes, initial grids, update area, dirty boxes, queries and the memory report.
#include <gtest/gtest.h>

#include <algorithm>

#include "TerrainTestSupport.h"

#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Map/pfConfig.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using VYK::TerrainModel;
using VYK::TerrainSizes;

// Builds a flat box, with NoZ at both corners. In the cell boxes compared below the upper corner
// is exclusive: 64 cells are 0 to 64.
Box B(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return Box{{x0, y0, NoZ}, {x1, y1, NoZ}}; }

// All sizes derive from the side in height samples, 200 units apart. Side 513 gives 512 squares
// and 102400 units, 512 / 4 + 1 = 129 water samples, 512 * 4 = 2048 pass cells and 512 / 16 = 32
// grass blocks. Ocean cells are 800 units wide, so 102400 / 800 = 128.
TEST(TerrainModel, SizesFollowTheMapSize) {
    struct Case {
        int32_t side;
        TerrainSizes want;
        int32_t ocean;
    } cases[] = {
        {513, {513, 513, 512, 512, 129, 129, 2048, 2048, 32, 32, 102400, 102400}, 128},
        // 3200 / 800 = 4 ocean cells, rounded up to one 64-cell tile.
        {17, {17, 17, 16, 16, 5, 5, 64, 64, 1, 1, 3200, 3200}, 64},
        {2049, {2049, 2049, 2048, 2048, 513, 513, 8192, 8192, 128, 128, 409600, 409600}, 512},
    };
    for (const Case& c : cases) {
        TerrainModel t;
        ASSERT_TRUE(t.Allocate(c.side, c.side));
        EXPECT_EQ(t.GetSizes(), c.want) << c.side;
        EXPECT_EQ(t.GetOceanGrid()->GetColumns(), uint32_t(c.ocean)) << c.side;
        EXPECT_EQ(t.GetOceanGrid()->GetRows(), uint32_t(c.ocean)) << c.side;
        EXPECT_EQ(t.GetLandPassGrid()->GetColumns(), uint32_t(c.want.passX)) << c.side;
    }
}

TEST(TerrainModel, AllocateRefusesSidesThatAreNot16kPlus1) {
    TerrainModel t;
    // A successful allocation comes first, so that the refused calls have earlier sizes they could
    // damage.
    ASSERT_TRUE(t.Allocate(17, 33));
    // The form 16k + 1 is not enough: 1 and -15 have it but give no squares, and 2065, the next
    // after 2049, is too large. Each bad side is tried on both axes.
    for (int32_t side : {0, 1, 16, 18, 513 + 1, 2065, -15}) {
        EXPECT_FALSE(t.Allocate(side, 17)) << side;
        EXPECT_FALSE(t.Allocate(17, side)) << side;
    }
    EXPECT_EQ(t.GetSizes(), TerrainSizes::For(17, 33));  // unchanged
}

TEST(TerrainModel, FreshLayersAreZeroAndGridsTakeTheirInitialValues) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    for (size_t i = 0; i < 17 * 17; ++i) ASSERT_EQ(t.GetHeightMap()[i] | t.GetVisibleHeightMap()[i], 0);
    // One value per grid in the order of the TerrainGrid enum; adding or moving a grid means
    // changing this list as well.
    const bool initial[] = {true, false, false, true, true, true, false, false, false};
    for (int32_t g = 0; g < VYK::kTerrainGridCount; ++g) {
        const auto* grid = t.GetGrid(VYK::TerrainGrid(g));
        EXPECT_EQ(grid->Get(0, 0), initial[g]) << g;
        // The far corner is read too, since a fill that stops short would still get the first cell
        // right.
        EXPECT_EQ(grid->Get(grid->GetRows() - 1, grid->GetColumns() - 1), initial[g]) << g;
    }
    // A reset does not restore the initial values above: it leaves the land pass grid set and the
    // other grids clear.
    t.ResetPassGrids();
    for (int32_t g = 0; g < VYK::kTerrainGridCount; ++g)
        EXPECT_EQ(t.GetGrid(VYK::TerrainGrid(g))->Get(5, 7), g == VYK::tgLandPass) << g;
    t.FreeLayers();
    EXPECT_FALSE(t.HasLayers());
    EXPECT_EQ(t.GetLandPassGrid(), nullptr);
}

TEST(TerrainModel, UniqueIdsAreConsecutive) {
    TerrainModel a, b;
    EXPECT_EQ(b.GetUniqueId(), a.GetUniqueId() + 1);
}

// Mode bit 1 asks for land passage and bit 2 for water passage; mode 3 needs both. Mode 0 asks for
// nothing and therefore passes even off the map, where the other modes fail.
TEST(TerrainModel, PassabilityByModeAndOffTheMap) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    // Grids take the row first, so Set(2, 1) is x = 1, y = 2. With 50-unit cells the point (75,
    // 125) falls into it.
    t.GetWaterPassGrid()->Set(2, 1, false);  // cell (1, 2)
    t.GetLandPassGrid()->Set(3, 1, false);   // cell (1, 3)
    struct Case {
        uint8_t mode;
        Point p;
        bool passable;
    } cases[] = {
        {0, {75, 125, 0}, true},    {1, {75, 125, 0}, true},   {2, {75, 125, 0}, false}, {3, {75, 125, 0}, false},
        {3, {75, 175, 0}, false},   {3, {75, 225, 0}, true},   {0, {-25, 25, 0}, true},  {1, {-25, 25, 0}, false},
        {3, {3200, 25, 0}, false},  {2, {25, -1, 0}, false},   {0, {99999, 99999, 0}, true},
    };
    // The points at -25 and -1 need rounding down: plain integer division would put them into cell
    // 0 and call them passable.
    for (const Case& c : cases)
        EXPECT_EQ(t.IsPassable(c.mode, c.p), c.passable) << int(c.mode) << " " << c.p.x << "," << c.p.y;
    EXPECT_FALSE(t.IsLandPassable({75, 175, 0}));
    EXPECT_FALSE(t.IsLandPassable({-1, 0, 0}));
    EXPECT_TRUE(t.IsLandPassable({3199, 3199, 0}));
}

// The pass class selects a mode from the config, and the mode decides which grids are read.
// Off-map cells and class numbers outside the config, here -1 and 7, are impassable.
TEST(TerrainModel, PassabilityByPassClassReadsTheClassMode) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    t.GetWaterPassGrid()->Set(2, 1, false);  // cell (1, 2): land only
    VYK::PathfindConfig config;
    config.classes[0].mode = 1;  // land
    config.classes[1].mode = 2;  // water
    // 9 is 8 + 1: the land bit still applies, so this class crosses cell (1, 2) just as class 0
    // does.
    config.classes[2].mode = 9;  // land without gates
    config.classes[6].mode = 3;
    struct Case {
        int32_t passClass, x, y;
        bool passable;
    } cases[] = {
        {0, 1, 2, true}, {1, 1, 2, false}, {2, 1, 2, true}, {6, 1, 2, false}, {1, 1, 3, true},
        {0, -1, 0, false}, {0, 64, 0, false}, {-1, 1, 3, false}, {7, 1, 3, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.IsPassableCell(config, c.passClass, c.x, c.y), c.passable)
            << c.passClass << " " << c.x << "," << c.y;
}

// IsOceanWater moves the point onto the map and also needs water above the ground; IsOceanCell
// reads the grid bit alone.
TEST(TerrainModel, OceanQueriesClampThePointOrAnswerClearOutside) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    // All 5 x 5 water samples stand 100 above ground 0, so the ocean bits decide the first
    // answers.
    std::fill(t.GetWaterMap(), t.GetWaterMap() + 25, uint16_t(100));
    t.GetOceanGrid()->Set(0, 0, true);
    t.GetOceanGrid()->Set(3, 3, true);
    EXPECT_TRUE(t.IsOceanWater({-5, -5, 0}));         // column 0
    EXPECT_TRUE(t.IsOceanWater({3200, 3200, 0}));     // the cell of 3199
    EXPECT_FALSE(t.IsOceanWater({900, 100, 0}));
    EXPECT_TRUE(t.IsOceanCell(3199, 3199));
    EXPECT_FALSE(t.IsOceanCell(-5, 0));                // no clamp: outside is clear
    // The 4 ocean cells of this map are rounded up to 64 columns, which makes column 64 the first
    // one outside.
    EXPECT_FALSE(t.IsOceanCell(64 * 800, 0));
    t.GetVisibleHeightMap()[0] = 200;                  // dry at the origin now
    EXPECT_FALSE(t.IsOceanWater({0, 0, 0}));
}

// Until an area is set, the boxes cover the whole map and the flag is false.
TEST(TerrainModel, UpdateAreaInEverySpacing) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    EXPECT_FALSE(t.GetUpdateArea().set);
    EXPECT_EQ(t.GetUpdateArea().pass, B(0, 0, 64, 64));
    EXPECT_EQ(t.GetUpdateArea().water, B(0, 0, 4, 4));

    // The box grows by 600 units on each side, then each spacing rounds the start down and the end
    // up. 400 to 1601 gives 400 / 200 = 2 to 9 samples, 8 to 33 pass cells of 50, 0 to 3 water
    // cells of 800 and 0 to 1 grass blocks of 3200.
    t.SetUpdateArea(B(1000, 1000, 1001, 1001));
    const VYK::TerrainUpdateArea& a = t.GetUpdateArea();
    EXPECT_TRUE(a.set);
    EXPECT_EQ(a.units, B(400, 400, 1601, 1601));
    EXPECT_EQ(a.samples, B(2, 2, 9, 9));
    EXPECT_EQ(a.pass, B(8, 8, 33, 33));
    EXPECT_EQ(a.water, B(0, 0, 3, 3));
    EXPECT_EQ(a.grass, B(0, 0, 1, 1));

    // Touching the edge: the cell boxes start at 0 and end at the counts.
    t.SetUpdateArea(B(-5000, -5000, 9000, 9000));
    // The end is 16 although the map has 17 samples a side, because 3200 / 200 counts the squares
    // between them.
    EXPECT_EQ(t.GetUpdateArea().samples, B(0, 0, 16, 16));
    EXPECT_EQ(t.GetUpdateArea().types, B(0, 0, 16, 16));
    EXPECT_EQ(t.GetUpdateArea().pass, B(0, 0, 64, 64));
    EXPECT_EQ(t.GetUpdateArea().water, B(0, 0, 4, 4));
    t.ResetUpdateArea();
    EXPECT_FALSE(t.GetUpdateArea().set);
}

// Each layer keeps one dirty box in units, clipped to the map. Boxes that are empty or wholly
// outside must leave it empty.
TEST(TerrainModel, DirtyBoxesClipAndUnite) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    EXPECT_TRUE(t.GetDirtyHeights().IsEmpty());
    t.InvalidateHeights(Box{});                     // empty: nothing
    t.InvalidateHeights(B(5000, 5000, 6000, 6000)); // off the map: nothing
    EXPECT_TRUE(t.GetDirtyHeights().IsEmpty());
    t.InvalidateHeights(B(-100, 100, 200, 300));
    EXPECT_EQ(t.GetDirtyHeights(), B(0, 100, 200, 300));
    // Clipped to (1000, 3000) - (3200, 3200), then united with the box before. The result is the
    // rectangle around both, so it also covers ground that neither call touched.
    t.InvalidateHeights(B(1000, 3000, 4000, 4000));
    EXPECT_EQ(t.GetDirtyHeights(), B(0, 100, 3200, 3200));
    EXPECT_TRUE(t.GetDirtyTypes().IsEmpty());
    t.ClearDirtyHeights();
    EXPECT_TRUE(t.GetDirtyHeights().IsEmpty());
}

TEST(TerrainModel, DirtyGrassBlocksAreListedOnce) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(65, 65));  // 4 x 4 blocks
    t.MarkGrassBlockDirty(1, 2);
    t.MarkGrassBlockDirty(1, 2);
    t.MarkGrassBlockDirty(4, 0);   // outside
    t.MarkGrassBlockDirty(-1, 0);  // outside
    // Clipping leaves x 0 to 6400 and y 3200 to 6400. The upper edge is exclusive, so this is
    // blocks (0, 1) and (1, 1), listed after the block marked earlier.
    t.MarkGrassBlocksDirty(B(-9000, 3200, 6400, 6400));
    std::vector<VYK::GrassBlockRef> dirty;
    t.TakeDirtyGrassBlocks(dirty);
    const std::vector<VYK::GrassBlockRef> want = {{1, 2}, {0, 1}, {1, 1}};
    EXPECT_EQ(dirty, want);
    t.ClearDirtyGrassBlocks();
    // The vector still holds three blocks from the first call, so an empty result also shows that
    // its old content is replaced.
    t.TakeDirtyGrassBlocks(dirty);
    EXPECT_TRUE(dirty.empty());
}

TEST(TerrainModel, WaterInRangeLooksInsideTheCircleOnly) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    // Water samples lie 800 units apart, five to a row, so row 3, column 3 is at 3 * 800 on both
    // axes.
    t.GetWaterMap()[3 * 5 + 3] = 50;  // the sample at (2400, 2400)
    const Point p{1600, 1600, 0};
    EXPECT_FALSE(t.IsWaterInRange(p, 0));
    EXPECT_FALSE(t.IsWaterInRange(p, -10));
    // The water surface rises above the ground only inside the cells around (2400, 2400): the
    // lattice of radius 100 stays on their corner at p; radius 150 reaches (1650, 1650).
    EXPECT_FALSE(t.IsWaterInRange(p, 100));
    // Test points start at p minus the radius and advance by 100, short of the far end. Radius 100
    // gives 1500 and 1600; radius 150 gives 1450, 1550 and 1650.
    EXPECT_TRUE(t.IsWaterInRange(p, 150));
    // Corners of the square outside the circle do not count: from (1450, 1450) with radius 210
    // only the corner (1640, 1640) is wet; with radius 300, (1650, 1650) lies inside the circle.
    EXPECT_FALSE(t.IsWaterInRange({1450, 1450, 0}, 210));
    // (1650, 1650) is 200 away on both axes: 80000 is below 300 * 300 = 90000. For radius 210 the
    // point (1640, 1640) had 2 * 190 * 190 = 72200 against 44100.
    EXPECT_TRUE(t.IsWaterInRange({1450, 1450, 0}, 300));
    // A radius near 2^31 is bounded by the map and ends.
    EXPECT_TRUE(t.IsWaterInRange({0, 0, 0}, INT32_MAX));
    // The square around this point reaches back to the map, but the wet ground lies about 1.41
    // radii away along the diagonal.
    EXPECT_FALSE(t.IsWaterInRange({INT32_MAX, INT32_MAX, 0}, INT32_MAX));
}

TEST(TerrainModel, AreaHeightRange) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    uint16_t* h = t.GetVisibleHeightMap();
    // Heights climb 10 per sample, thus 5 per 100 units, and do not change along y. x = 400 is
    // sample 2, height 1020.
    for (int i = 0; i < 17 * 17; ++i) h[i] = uint16_t(1000 + (i % 17) * 10);  // rises along x
    t.GetWaterMap()[0] = 2000;
    uint16_t lo = 0, hi = 0, avg = 0;
    // r <= 0: the heights at the point itself.
    t.GetAreaHeightRange(0, {400, 400, 0}, false, &lo, &hi, &avg);
    EXPECT_EQ(lo, 1020);
    EXPECT_EQ(hi, 1020);
    EXPECT_EQ(avg, 1020);
    // A negative radius acts like 0, and outputs the caller does not need may be null.
    t.GetAreaHeightRange(-7, {400, 400, 0}, false, &lo, nullptr, nullptr);
    EXPECT_EQ(lo, 1020);
    // x from 200 to 500 in steps of 100: heights 1010 .. 1025.
    t.GetAreaHeightRange(200, {400, 400, 0}, false, &lo, &hi, &avg);
    EXPECT_EQ(lo, 1010);
    EXPECT_EQ(hi, 1025);
    // The sum is 4070, and the average drops the fraction: 1017, not 1017.5.
    EXPECT_EQ(avg, (1010 + 1015 + 1020 + 1025) / 4);
    // With the flag set, the water surface at the origin raises the highest value to 2000, while
    // the lowest remains the ground's 1000.
    t.GetAreaHeightRange(200, {0, 0, 0}, true, &lo, &hi, nullptr);
    EXPECT_EQ(lo, 1000);
    EXPECT_EQ(hi, 2000);
    // Bounded by the map: the lattice from -3200 to 3100 on x, ending.
    t.GetAreaHeightRange(INT32_MAX, {0, 0, 0}, false, nullptr, &hi, nullptr);
    // The last lattice point is x = 3100, hence 1000 + 15.5 * 10 = 1155; the 1160 at the map's
    // edge is not reached.
    EXPECT_EQ(hi, 1155);
}

TEST(TerrainModel, TypeAtClampsToTheMap) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    t.GetTypeMap()[0] = 3;
    t.GetTypeMap()[16 * 16 - 1] = 9;
    // The type map has 16 squares per row, not 17. (450, 250) lies in square x = 2, y = 1, which
    // is index 18.
    t.GetTypeMap()[1 * 16 + 2] = 5;
    EXPECT_EQ(t.GetTypeAt({-50, -50, 0}), 3);
    EXPECT_EQ(t.GetTypeAt({99999, 99999, 0}), 9);
    EXPECT_EQ(t.GetTypeAt({450, 250, 0}), 5);
}

TEST(TerrainModel, MemoryReport) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(513, 513));
    const std::string text = t.FormatMemoryUsed();
    // Finding the text at position 0 means the report starts with it. The title uses 513 * 200 =
    // 102600, not the 102400 units of the map. Heights take two bytes each: 513 * 513 * 2 / 1024
    // is 514 after rounding down.
    EXPECT_EQ(text.rfind("Terrain memory usage 102600 x 102600:\n  height map:           514 Kb\n", 0), 0u) << text;
    EXPECT_NE(text.find("  type map:             256 Kb\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   ocean water grid:  "), std::string::npos);
    // The newline and spaces belong to the search, because the ocean line also contains the words
    // "water grid".
    EXPECT_EQ(text.find("\n   water grid"), std::string::npos);  // the water grid is not listed
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 16);
    EXPECT_NE(text.find("   total:           "), std::string::npos);
}

}  // namespace
