// Passability: slope and water rules, forced grids, walkable surfaces (through a fake), the edge
// ring, water and deep water grids, object surface spans and triangles, the ocean grid.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "TerrainTestSupport.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trPass.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using VYK::TerrainModel;

// Walkable surfaces: one axis-aligned rectangle at a fixed height over the terrain's 0.
class FakeWalkable : public VYK::IWalkableQuery {
public:
    Box area;
    int32_t height = 0;
    int32_t angle = 0;
    bool HasSurfacesInBox(const Box& b) override {
        return b.min.x < area.max.x && area.min.x < b.max.x && b.min.y < area.max.y && area.min.y < b.max.y;
    }
    int32_t GetHeight(int32_t x, int32_t y, bool& on, int32_t& ownerAngle) override {
        on = area.Contains2D({x, y, NoZ});
        ownerAngle = on ? angle : 0;
        return on ? height : 0;
    }
};

class Passability : public ::testing::Test {
protected:
    void SetUp() override {
        VYK::Vars::const_MaxPassableTerrainSlope.Set(45);
        VYK::Vars::const_MaxPassableWaterDepth.Set(0);
        VYK::Vars::const_MaxPassableHeightDiff.Set(60);
        VYK::ResetPassTuning();
        ASSERT_TRUE(t.Allocate(17, 17));
    }
    void TearDown() override {
        VYK::Vars::const_MaxPassableTerrainSlope.Set(0);
        VYK::ResetPassTuning();
    }
    void Height(int x, int y, uint16_t h) { t.GetHeightMap()[y * 17 + x] = h; }
    bool Land(int x, int y) { return t.GetLandPassGrid()->Get(uint32_t(y), uint32_t(x)); }
    QAR::HierarchicalBitGrid64& Grid(VYK::TerrainGrid g) { return *t.GetGrid(g); }

    TerrainModel t;
};

TEST(PassTuning, SlopeStepFromDegrees) {
    struct Case {
        int32_t degrees, step;
    } cases[] = {{0, 0}, {30, 115}, {45, 200}, {80, 1137}, {-5, 0}, {89, 1137}};
    for (const Case& c : cases) EXPECT_EQ(VYK::SlopeStepForDegrees(c.degrees), c.step) << c.degrees;
}

TEST_F(Passability, SlopeLimitAndTuningReadOnce) {
    // Height sample (2, 2) raised: cells of the squares around it climb by that much.
    Height(2, 2, 200);
    Height(6, 2, 201);
    t.RebuildPassability(t.MapBox());
    EXPECT_TRUE(Land(8, 8));    // square (2, 2)'s lower triangle rises 200
    EXPECT_FALSE(Land(24, 8));  // square (6, 2) rises 201
    EXPECT_TRUE(Land(40, 40));  // flat
    // A changed variable has no effect after the first rebuild.
    VYK::Vars::const_MaxPassableTerrainSlope.Set(80);
    t.RebuildPassability(t.MapBox());
    EXPECT_FALSE(Land(24, 8));
}

TEST_F(Passability, WaterDepthForcedGridsAndTheUntouchedEdge) {
    t.GetWaterMap()[2 * 5 + 2] = 300;  // the sample at (1600, 1600) covers cells 32..47
    Grid(VYK::tgForcedImpassable).Set(5, 5, true);
    Grid(VYK::tgForcedImpassable).Set(6, 6, true);
    Grid(VYK::tgForcedPassable).Set(6, 6, true);
    Grid(VYK::tgLandPass).SetRun(0, 0, 63, false);   // row 0
    Grid(VYK::tgLandPass).Set(10, 63, false);        // last column
    Grid(VYK::tgDeepWater).Fill(false);
    Grid(VYK::tgDeepWater).Set(33, 33, true);
    Grid(VYK::tgForcedPassable).Set(33, 34, true);
    t.RebuildPassability(Box{{-500, -500, NoZ}, {99999, 99999, NoZ}});
    EXPECT_FALSE(Land(32, 32));  // under 300 of water
    EXPECT_TRUE(Land(31, 31));
    EXPECT_FALSE(Land(5, 5));
    EXPECT_TRUE(Land(6, 6));     // forced passable beats forced impassable
    EXPECT_FALSE(Land(10, 0));   // row 0 kept
    EXPECT_FALSE(Land(63, 10));  // the last column kept
    EXPECT_TRUE(Land(62, 10));
    EXPECT_TRUE(Grid(VYK::tgWaterPass).Get(33, 33));  // deep water
    EXPECT_TRUE(Grid(VYK::tgWaterPass).Get(33, 34));  // forced passable in a tile with deep water
    EXPECT_FALSE(Grid(VYK::tgWaterPass).Get(20, 20));
}

TEST_F(Passability, FlatRoofIsImpassableWithItsRoadBitSet) {
    FakeWalkable roof;
    roof.area = Box{{1000, 1000, NoZ}, {2000, 2000, NoZ}};
    roof.height = 500;
    t.SetWalkableQuery(&roof);
    t.RebuildPassability(t.MapBox());
    EXPECT_FALSE(Land(30, 30));  // inside: flat, covered
    EXPECT_TRUE(Grid(VYK::tgRoad).Get(30, 30));
    EXPECT_FALSE(Land(20, 30));  // the roof's edge: a 500 drop
    EXPECT_TRUE(Land(10, 30));   // far off: the height-map rule
    EXPECT_FALSE(Grid(VYK::tgRoad).Get(30, 10));
    t.SetWalkableQuery(nullptr);
}

TEST_F(Passability, DeepWaterOfRadiusZeroCopiesTheWaterGrid) {
    std::fill(t.GetWaterMap(), t.GetWaterMap() + 25, uint16_t(500));
    t.GetWaterMap()[0] = 0;
    t.CalcWaterPass();
    EXPECT_TRUE(Grid(VYK::tgWater).Get(40, 40));
    EXPECT_FALSE(Grid(VYK::tgWater).Get(1, 1));   // near the dry corner
    t.CalcDeepWaterPass(0);
    for (uint32_t y = 1; y < 63; ++y)
        for (uint32_t x = 1; x < 63; ++x) ASSERT_EQ(Grid(VYK::tgDeepWater).Get(y, x), Grid(VYK::tgWater).Get(y, x));
    t.CalcDeepWaterPass(5);
    EXPECT_FALSE(Grid(VYK::tgDeepWater).Get(20, 20 - 16 + 1));
    EXPECT_TRUE(Grid(VYK::tgDeepWater).Get(40, 40));
    t.CalcDeepWaterPass(INT32_MAX);  // bounded: everything near a shore, which is every cell here
    EXPECT_FALSE(Grid(VYK::tgDeepWater).Get(40, 40));
}

TEST_F(Passability, SurfaceSpanKeepAndEffectTable) {
    // Flat ground at 0, the surface at z 100 over cells 2..5 of row 3; before each call the land
    // bit of the row is clear, water pass set, gate and road clear.
    struct Case {
        uint8_t keep, effect;
        const char* want;  // land, water pass, gate, road of cell 2 afterwards
    } cases[] = {
        {0xFF, VYK::seRoad, "0101"},                // road bit only
        {0xFE, VYK::seRoad, "1101"},                // road, land opened where at or above ground
        {0xFD, VYK::seBlock, "0000"},               // blocker: land and water passage closed
        {0xFD, VYK::seBlock | VYK::seOver, "0000"}, // the same, cell by cell where above ground
        {0xFF, VYK::seWater, "0100"},               // water opening
        {0xFE, VYK::seGate, "1110"},                // gate: land opened, gate bit set
        {0x00, 0x00, "1000"},                       // resets only
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(t.Allocate(17, 17));
        Grid(VYK::tgLandPass).SetRun(3, 0, 20, false);
        t.ApplySurfaceSpan(c.effect, c.keep, 3, 2, 5, 100, 100);
        const auto state = [&](uint32_t x) {
            std::string s;
            for (VYK::TerrainGrid g : {VYK::tgLandPass, VYK::tgWaterPass, VYK::tgGate, VYK::tgRoad})
                s += Grid(g).Get(3, x) ? '1' : '0';
            return s;
        };
        EXPECT_EQ(state(2), c.want) << int(c.keep) << "/" << int(c.effect);
        EXPECT_EQ(state(6), "0100") << int(c.keep) << "/" << int(c.effect);
    }
    // A span past the grid's last column is cut to it; one on a row outside does nothing.
    t.ApplySurfaceSpan(VYK::seGate, 0xFF, 3, 60, 500, 0, 0);
    EXPECT_TRUE(Grid(VYK::tgGate).Get(3, 63));
    t.ApplySurfaceSpan(VYK::seGate, 0xFF, 64, 0, 10, 0, 0);
    t.ApplySurfaceSpan(VYK::seGate, 0xFF, -1, 0, 10, 0, 0);
}

TEST_F(Passability, OverActsOnlyWhereTheSurfaceIsAboveGround) {
    t.GetVisibleHeightMap()[1 * 17 + 1] = 2000;  // cells around (200, 200) rise
    // Block with over, surface at z 100 across cells 0..7 of row 4 (y = 225).
    t.ApplySurfaceSpan(VYK::seBlock | VYK::seOver, 0xFD, 4, 0, 7, 100, 100);
    EXPECT_FALSE(Land(0, 4));  // ground 0 at its centre: under the surface, blocked
    EXPECT_TRUE(Land(4, 4));   // ground far above 100: not blocked
    // The over blocker leaves water pass of buried cells alone, closes it where above.
    EXPECT_FALSE(Grid(VYK::tgWaterPass).Get(4, 0));
    EXPECT_TRUE(Grid(VYK::tgWaterPass).Get(4, 4));
}

TEST_F(Passability, TrianglesStayInsideTheirRowsAndTheUpdateArea) {
    const Point a[3] = {{100, 100, 10}, {1000, 100, 10}, {100, 1000, 10}};
    const Point b[3] = {{2000, 2000, 10}, {2600, 2000, 10}, {2000, 2600, 10}};
    t.ApplySurfaceTriangle(a, 0xFD, VYK::seBlock);
    t.ApplySurfaceTriangle(b, 0xFD, VYK::seBlock);
    EXPECT_FALSE(Land(2, 2));
    EXPECT_FALSE(Land(19, 2));
    EXPECT_TRUE(Land(25, 2));    // the first triangle's rows do not take the second's spans
    EXPECT_TRUE(Land(10, 41));
    EXPECT_FALSE(Land(41, 41));
    EXPECT_TRUE(Land(30, 30));   // the hypotenuse of a

    // Outside the update area: nothing changes, passability is still invalidated.
    ASSERT_TRUE(t.Allocate(17, 17));
    t.SetUpdateArea(Box{{0, 0, NoZ}, {400, 400, NoZ}});
    t.ClearDirtyPassability();
    t.ApplySurfaceTriangle(b, 0xFD, VYK::seBlock);
    EXPECT_TRUE(Land(41, 41));
    EXPECT_EQ(t.GetDirtyPassability(), (Box{{1950, 1950, NoZ}, {2651, 2651, NoZ}}));
    // Reaching below y = 0 and past the map: clipped, no write outside.
    t.ResetUpdateArea();
    const Point c[3] = {{-900, -2500, 0}, {9000, 100, 0}, {100, 9000, 0}};
    t.ApplySurfaceTriangle(c, 0xFD, VYK::seBlock);
    EXPECT_FALSE(Land(0, 0));
    EXPECT_FALSE(Land(63, 0));
}

TEST(SpanRows, EdgesAreWalkedFromTheirFirstPointEachRowEnteredBeforeItIsLeft) {
    // Triangles on 50-unit rows whose span ends share a column with another point of the same
    // row: the point met later along the walk keeps the left end's height, the one met first the
    // right end's. Rows are {left, z, right, z}.
    struct Case {
        const char* what;
        Point t[3];
        std::vector<std::array<int32_t, 4>> rows;  // from row 0
    } cases[] = {
        {"a downward edge ends in its last row",
         {{0, 0, 80}, {0, 120, 30}, {130, 0, 80}},
         {{0, 80, 2, 80}, {0, 38, 1, 59}, {0, 38, 0, 39}}},
        {"an upward edge enters its last row before reaching its end",
         {{40, 180, 10}, {80, 30, 70}, {240, 140, 70}},
         {{1, 70, 2, 70}, {1, 62, 3, 70}, {0, 22, 4, 70}, {0, 10, 3, 55}}},
        {"rows an upward edge crosses take its lower boundary first",
         {{160, 170, 30}, {130, 10, 70}, {270, 110, 90}},
         {{2, 70, 3, 78}, {2, 60, 5, 88}, {2, 47, 5, 88}, {3, 30, 3, 30}}},
        {"a triangle inside one column",
         {{250, 80, 0}, {260, 20, 10}, {270, 0, 70}},
         {{5, 27, 5, 5}, {5, 0, 5, 0}}},
    };
    VYK::SpanTable& spans = VYK::GetSpanTable();
    for (const Case& c : cases) {
        spans.Reset(0, 8);
        VYK::RasterEdge(spans, 50, c.t[0], c.t[1]);
        VYK::RasterEdge(spans, 50, c.t[1], c.t[2]);
        VYK::RasterEdge(spans, 50, c.t[2], c.t[0]);
        for (int32_t r = 0; r <= 8; ++r) {
            const VYK::SpanRow& row = spans.Row(r);
            if (size_t(r) >= c.rows.size()) {
                EXPECT_TRUE(row.IsEmpty()) << c.what << ", row " << r;
                continue;
            }
            EXPECT_EQ((std::array<int32_t, 4>{row.left, row.leftZ, row.right, row.rightZ}), c.rows[size_t(r)])
                << c.what << ", row " << r;
        }
    }
}

TEST_F(Passability, TheSpanEndHeightDecidesTheRoadBit) {
    // Ground at 8: the one-cell span of row 0 ends at z 5 (where the edge from (260, 20) leaves
    // the row, met after the corner at z 10), below the ground, so no road.
    std::fill_n(t.GetVisibleHeightMap(), 17 * 17, uint16_t(8));
    const Point thin[3] = {{250, 80, 0}, {260, 20, 10}, {270, 0, 70}};
    t.ApplySurfaceTriangle(thin, 0xFF, VYK::seRoad);
    EXPECT_FALSE(Grid(VYK::tgRoad).Get(0, 5));
    const Point raised[3] = {{250, 80, 10}, {260, 20, 10}, {270, 0, 70}};
    t.ApplySurfaceTriangle(raised, 0xFF, VYK::seRoad);
    EXPECT_TRUE(Grid(VYK::tgRoad).Get(0, 5));
}

TEST_F(Passability, GuardingRingAndOceanWater) {
    t.CreateImpassableGuardingArea();
    for (VYK::TerrainGrid g : {VYK::tgLandPass, VYK::tgWaterPass, VYK::tgWater}) {
        EXPECT_FALSE(Grid(g).Get(0, 30)) << g;
        EXPECT_FALSE(Grid(g).Get(63, 30)) << g;
        EXPECT_FALSE(Grid(g).Get(30, 0)) << g;
        EXPECT_FALSE(Grid(g).Get(30, 63)) << g;
        EXPECT_TRUE(Grid(g).Get(1, 1)) << g;
    }
    ASSERT_TRUE(t.Allocate(17, 33));  // 4 x 8 ocean cells, 64 x 64 in the grid
    std::vector<float> values(8 * 8, 0.0f);
    values[1 * 8 + 2] = 0.5f;
    values[0] = -0.0f;  // zero
    values[7 * 8 + 7] = 1.0f;
    t.SetOceanWater(values.data(), 8);
    EXPECT_TRUE(t.IsOceanCell(2 * 800, 1 * 800));
    EXPECT_FALSE(t.IsOceanCell(0, 0));
    EXPECT_TRUE(t.IsOceanCell(7 * 800, 7 * 800));  // inside the grid's tile
}

}  // namespace
