// Terrain editing: brushes, scaling, type painting, heights under triangles, flood and drain.
#include <gtest/gtest.h>

#include <algorithm>

#include "TerrainTestSupport.h"

#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;

// 17 x 17 samples: 3200 units square, 16 x 16 type cells, 5 x 5 water samples.
class Editing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(t.Allocate(17, 17)); }
    uint16_t& Height(int32_t x, int32_t y) { return t.GetHeightMap()[y * 17 + x]; }
    uint16_t& Visible(int32_t x, int32_t y) { return t.GetVisibleHeightMap()[y * 17 + x]; }
    uint16_t& Water(int32_t x, int32_t y) { return t.GetWaterMap()[y * t.GetSizes().waterX + x]; }
    uint8_t VisibleType(int32_t x, int32_t y) { return t.GetVisibleTypeMap()[y * 16 + x]; }
    uint8_t Type(int32_t x, int32_t y) { return t.GetTypeMap()[y * 16 + x]; }
    void SetVisibleGround(uint16_t h) { std::fill_n(t.GetVisibleHeightMap(), 17 * 17, h); }
    VYK::TerrainModel t;
};

TEST_F(Editing, HeightBrushDiscAndBlend) {
    // Inner = outer: a hard disc of the value, both height maps alike.
    t.ApplyHeightCircle(1000, {1600, 1600, 0}, 400, 400);
    EXPECT_EQ(Height(8, 6), 1000);  // 400 away
    EXPECT_EQ(Height(9, 9), 1000);  // 283 away
    EXPECT_EQ(Height(10, 9), 0);    // 447 away
    EXPECT_EQ(Visible(9, 9), 1000);
    EXPECT_EQ(t.GetDirtyHeights(), (Box{{1200, 1200, NoZ}, {2000, 2000, NoZ}}));
    // A blend from the value at radius 0 to the old value at 800.
    std::fill_n(t.GetHeightMap(), 17 * 17, uint16_t(200));
    t.ApplyHeightCircle(1000, {1600, 1600, 0}, 0, 800);
    EXPECT_EQ(Height(8, 8), 1000);
    EXPECT_EQ(Height(10, 8), 600);  // halfway
    EXPECT_EQ(Height(12, 8), 200);  // on the outer radius: the old value
    EXPECT_EQ(Height(13, 8), 200);
    // Radii whose squares pass 32 bits reach the whole map, never past its last row and column.
    std::fill_n(t.GetHeightMap(), 17 * 17, uint16_t(0));
    t.ApplyHeightCircle(7, {1600, 1600, 0}, 50000, 60000);
    EXPECT_EQ(Height(0, 0), 7);
    EXPECT_EQ(Height(15, 15), 7);
    EXPECT_EQ(Height(16, 16), 0);
    // The water brush works on 800-unit samples.
    t.ApplyWaterCircle(900, {800, 800, 0}, 100, 100);
    EXPECT_EQ(Water(1, 1), 900);
    EXPECT_EQ(Water(2, 1), 0);
}

TEST_F(Editing, ScaleHeightTruncatesClampsAndRefusesNonPositiveDivisors) {
    Height(1, 1) = 3;
    Visible(1, 1) = 5;
    Water(1, 1) = 7;
    Height(2, 2) = 60000;
    EXPECT_FALSE(t.ScaleHeight(0, 1));
    EXPECT_FALSE(t.ScaleHeight(-2, 1));
    EXPECT_EQ(Height(1, 1), 3);
    ASSERT_TRUE(t.ScaleHeight(2, 1));
    EXPECT_EQ(Height(1, 1), 1);
    EXPECT_EQ(Visible(1, 1), 2);
    EXPECT_EQ(Water(1, 1), 3);
    EXPECT_EQ(Height(2, 2), 30000);
    ASSERT_TRUE(t.ScaleHeight(1, 3));
    EXPECT_EQ(Height(2, 2), 65535) << "a peak stays a peak";
    ASSERT_TRUE(t.ScaleHeight(1, -1));
    EXPECT_EQ(Height(2, 2), 0);
    EXPECT_EQ(t.GetDirtyHeights(), t.MapBox());
}

TEST_F(Editing, TypeCirclesAndRemap) {
    t.SetTypeCircle({1600, 1600, 0}, 300, 4);
    EXPECT_EQ(Type(8, 8), 4);
    EXPECT_EQ(VisibleType(8, 8), 4);
    EXPECT_EQ(Type(10, 8), 0);
    // A cliff along x = 1600: steep cells around it, flat ones elsewhere.
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 8; x < 17; ++x) Visible(x, y) = 3000;
    t.SetTypeCircleBySlope(1000, {1600, 1600, 0}, 1, 2);
    EXPECT_EQ(Type(8, 8), 2);
    EXPECT_EQ(Type(5, 8), 1);
    EXPECT_EQ(Type(11, 8), 1);
    std::array<int16_t, 256> table;
    table.fill(-1);
    table[2] = 9;
    table[0] = 3;
    t.SetBaseLayer(0);
    t.ClearDirtyTypes();
    t.RemapType(table);
    EXPECT_EQ(Type(8, 8), 9);
    EXPECT_EQ(VisibleType(8, 8), 9);
    EXPECT_EQ(Type(5, 8), 1);
    EXPECT_EQ(Type(0, 0), 3);
    EXPECT_EQ(t.GetBaseLayer(), 3);
    EXPECT_EQ(t.GetDirtyTypes(), (Box{{0, 0, NoZ}, {3200, 3200, NoZ}}));
}

TEST_F(Editing, PaintingFollowsTheSlopeLimitAndStaysOnTypeCells) {
    VYK::Vars::const_ApplyTypeMaxSlope.Set(30);
    Visible(6, 5) = 61;
    t.PaintTypeSpan(5, 5, 5, 7);
    EXPECT_EQ(VisibleType(5, 5), 7) << "61 still paints";
    Visible(6, 5) = 62;
    t.RestoreTypeSpan(5, 5, 5);
    EXPECT_EQ(VisibleType(5, 5), 0);
    t.PaintTypeSpan(5, 5, 5, 7);
    EXPECT_EQ(VisibleType(5, 5), 0) << "62 does not";
    EXPECT_EQ(Type(5, 5), 0) << "the authored types stay";
    // Column 16 is a height sample, not a type cell: row 2 never spills into row 3.
    t.PaintTypeSpan(2, 10, 40, 5);
    EXPECT_EQ(VisibleType(15, 2), 5);
    EXPECT_EQ(VisibleType(0, 3), 0);
    t.PaintTypeSpan(16, 0, 15, 5);  // no such type row
    t.PaintTypeSpan(-1, 0, 15, 5);
    // Under a triangle: painted, then restored.
    const Point tri[3] = {{400, 400, 0}, {400, 1400, 0}, {1400, 400, 0}};
    const uint8_t type = 6;
    t.SetTypeUnderTriangles(tri, 1, &type, false);
    EXPECT_EQ(VisibleType(3, 3), 6);
    EXPECT_EQ(VisibleType(10, 10), 0);
    t.SetTypeUnderTriangle(tri, 0, true);
    EXPECT_EQ(VisibleType(3, 3), 0);
}

TEST_F(Editing, HeightsUnderTrianglesFollowTheirPlanesOnly) {
    SetVisibleGround(50);
    // Two triangles side by side on the same rows: the second's rows start empty.
    const Point tris[6] = {{200, 400, 700},  {200, 1200, 700},  {1000, 1200, 700},
                           {2000, 400, 300}, {2000, 1200, 300}, {2800, 1200, 300}};
    t.SetHeightsUnderTriangles(2, tris);
    EXPECT_EQ(Visible(1, 5), 700);
    EXPECT_EQ(Visible(11, 5), 300);
    EXPECT_EQ(Visible(7, 5), 50) << "no span of the first triangle bleeds into the second";
    EXPECT_EQ(Visible(14, 14), 50);
    EXPECT_EQ(t.GetHeightMap()[5 * 17 + 3], 0) << "the real heights stay";
    // A ramp: 1 unit per unit along x from 0 at x = 400.
    const Point ramp[3] = {{400, 400, 0}, {400, 1200, 0}, {1200, 1200, 800}};
    t.SetHeightsUnderTriangle(ramp);
    EXPECT_NEAR(Visible(4, 5), 400, 1);
    // A vertical plane and collinear corners set 0.
    const Point wall[3] = {{2400, 400, 0}, {2400, 1200, 0}, {2400, 400, 900}};
    t.SetHeightsUnderTriangle(wall);
    EXPECT_EQ(Visible(12, 4), 0);
    const Point line[3] = {{200, 2800, 100}, {1000, 2800, 100}, {2000, 2800, 100}};
    t.SetHeightsUnderTriangle(line);
    EXPECT_EQ(Visible(3, 14), 0);
}

TEST_F(Editing, FloodFillsBelowTheLevelStaysOnTheMapAndDrainClearsIt) {
    SetVisibleGround(100);
    // A wall of high ground along water column 3 (x = 2400).
    for (int32_t y = 0; y < 17; ++y) Visible(12, y) = 5000;
    Box out;
    // Starting at the map's corner: the fill reaches every sample left of the wall, never outside.
    const int32_t n = t.FloodWater({0, 0, 0}, 1000, 300, out);
    EXPECT_EQ(Water(0, 0), 300);
    EXPECT_EQ(Water(2, 4), 300);
    EXPECT_EQ(Water(3, 2), 300) << "the shore sample takes the level";
    EXPECT_EQ(Water(4, 2), 0) << "nothing beyond the shore";
    EXPECT_EQ(n, 3 * 5 + 5);
    EXPECT_EQ(out, (Box{{0, 0, NoZ}, {3200, 4000, NoZ}}));
    // Ground above the level: nothing.
    EXPECT_EQ(t.FloodWater({2400, 800, 0}, 1000, 300, out), 0);
    EXPECT_EQ(t.FloodWater({-800, 0, 0}, 1000, 300, out), 0);
    EXPECT_EQ(t.FloodWater({99999, 0, 0}, 1000, 300, out), 0);
    // Draining within a clip box of two columns, then the rest.
    EXPECT_EQ(t.DrainWater({0, 0, 0}, Box{{0, 0, NoZ}, {1600, 99999, NoZ}}, out), 10);
    EXPECT_EQ(Water(1, 4), 0);
    EXPECT_EQ(Water(2, 4), 300);
    EXPECT_EQ(t.DrainWater({1600, 0, 0}, Box(), out), 10);
    EXPECT_EQ(Water(3, 0), 0);
    EXPECT_EQ(t.DrainWater({1600, 0, 0}, Box(), out), 0) << "dry";
}

TEST_F(Editing, ApplyWithWaterRefloodsAfterTheOperation) {
    SetVisibleGround(100);
    for (int32_t y = 0; y < 17; ++y) Visible(12, y) = 5000;
    Box out;
    t.FloodWater({0, 0, 0}, 1000, 300, out);
    // The operation lowers the wall: re-flooded from the old shore, the water flows on.
    struct LowerWall : VYK::ITerrainOperation {
        void Apply(VYK::TerrainModel& terrain) override {
            for (int32_t y = 0; y < 17; ++y) terrain.GetVisibleHeightMap()[y * 17 + 12] = 100;
        }
    } op;
    Box box{{0, 0, NoZ}, {3200, 3200, NoZ}};
    t.ApplyWithWater(box, op);
    EXPECT_EQ(Water(4, 2), 300);
    EXPECT_EQ(box, (Box{{0, 0, NoZ}, {4000, 4000, NoZ}}));
}

}  // namespace
