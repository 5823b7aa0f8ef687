// The horizon water: border levels from the map's edges, what each border cell draws in each mode,
// the strip, and the draws on the recording device with the demo's effect.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "BuildInfo.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trHorizonWater.h"
#include "tests/ZQ/Device/TextureFixture.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using namespace ZQ;
using TerrainTest::FakeTerrainSource;
using ZQTest::IntVarScope;

// A 33 x 33-sample map of dry land (2000) under a water level of 1000, except its left column,
// sunk to 500 (the corners' samples are not read).
FakeTerrainSource LeftSea() {
    FakeTerrainSource source(33, 33, 2000, 1000);
    for (int32_t y = 0; y < 33; ++y) source.Height(0, y) = 500;
    // The lowest sample of the column, which the level test expects as the ground of the whole
    // sunk edge.
    source.Height(0, 7) = 300;
    return source;
}

TEST(HorizonLevels, ALeftEdgeSeaGivesTheLeftCellAndItsCorners) {
    const FakeTerrainSource source = LeftSea();
    const HorizonWaterLevels levels = ComputeHorizonBorderLevels(source);
    // Cells 0 to 2 lie along the left side and 5 to 7 along the right, with 3 and 4 at the two
    // remaining edges; a corner cell takes its values from a wet edge beside it.
    for (int32_t cell : {0, 1, 2}) {
        EXPECT_EQ(levels.level[cell], 1000) << cell;
        EXPECT_EQ(levels.ground[cell], 300) << cell;
    }
    for (int32_t cell : {3, 4, 5, 6, 7}) {
        EXPECT_EQ(levels.level[cell], 0) << cell;
        EXPECT_EQ(levels.ground[cell], kHorizonNoGround) << cell;
    }
    EXPECT_EQ(levels.horizon, 1000);
}

TEST(HorizonLevels, TheCornerSamplesAreNotRead) {
    FakeTerrainSource source(33, 33, 2000, 1000);
    source.Height(0, 0) = 0;
    source.Height(32, 32) = 0;
    const HorizonWaterLevels levels = ComputeHorizonBorderLevels(source);
    EXPECT_EQ(levels.horizon, 0);
    // The last sample strictly between the corners is read; its water is the edge's level.
    source.Height(32, 31) = 0;
    // Water is kept per 4 x 4 samples, so sample (32, 31) falls in water cell (8, 7). Sample (32,
    // 2) lies in another cell and keeps 1000: the later sample decides the level, while the ground
    // is the lowest of the two, 0 and not 100.
    source.Water(8, 7) = 1200;
    source.Height(32, 2) = 100;
    const HorizonWaterLevels right = ComputeHorizonBorderLevels(source);
    EXPECT_EQ(right.level[6], 1200) << "the last sample below its water wins";
    EXPECT_EQ(right.ground[6], 0);
    EXPECT_EQ(right.level[5], 1200);
    EXPECT_EQ(right.level[7], 1200);
    EXPECT_EQ(right.level[1], 0);
    EXPECT_EQ(right.horizon, 1200);
}

TEST(HorizonLevels, ADryBorderDrawsNothingInEitherMode) {
    const FakeTerrainSource source(33, 33, 2000, 1000);
    const HorizonWaterLevels levels = ComputeHorizonBorderLevels(source);
    for (int32_t cell = 0; cell < kHorizonCells; ++cell)
        for (int32_t mode : {0, 1}) {
            D3D9::Vec4 offset;
            int32_t b = 0;
            EXPECT_FALSE(HorizonCellDraw(levels, cell, mode, 64, 64, 5000, offset, b)) << cell << " " << mode;
        }
}

TEST(HorizonLevels, WorldOffsetPerCell) {
    HorizonWaterLevels levels;
    for (int32_t cell = 0; cell < kHorizonCells; ++cell) {
        // Mode 0 gives b the water level and mode 1 the ground; a different value in each cell
        // shows up a wrong index.
        levels.level[cell] = 1000 + cell;
        levels.ground[cell] = 400 + cell;
    }
    // In the offsets x and y are the cell's signed extent, z and w the corner it starts from: cell
    // 7 runs from (W, H) to (W + R, H + R), cell 0 from (0, 0) to (-R, -R). Three unequal sizes
    // keep a swapped axis from passing.
    const float W = 1024, H = 512, R = 5000;
    struct Case {
        int32_t cell;
        D3D9::Vec4 offset;
    };
    const Case cases[] = {
        {0, {-R, -R, 0, 0}}, {1, {-R, H, 0, 0}}, {2, {-R, R, 0, H}}, {3, {W, -R, 0, 0}},
        {4, {W, R, 0, H}},   {5, {R, -R, W, 0}}, {6, {R, H, W, 0}},  {7, {R, R, W, H}},
    };
    for (const Case& c : cases) {
        D3D9::Vec4 offset;
        int32_t b = 0;
        ASSERT_TRUE(HorizonCellDraw(levels, c.cell, 0, W, H, R, offset, b));
        EXPECT_EQ(b, 1000 + c.cell);
        EXPECT_EQ(offset.x, c.offset.x) << c.cell;
        EXPECT_EQ(offset.y, c.offset.y) << c.cell;
        EXPECT_EQ(offset.z, c.offset.z) << c.cell;
        EXPECT_EQ(offset.w, c.offset.w) << c.cell;
        ASSERT_TRUE(HorizonCellDraw(levels, c.cell, 1, W, H, R, offset, b));
        EXPECT_EQ(b, 400 + c.cell) << "the seabed lies at the ground";
    }
    // A seabed at its water's level is drawn, one above it is not.
    D3D9::Vec4 offset;
    int32_t b = 0;
    levels.ground[3] = levels.level[3];
    EXPECT_TRUE(HorizonCellDraw(levels, 3, 1, W, H, R, offset, b));
    EXPECT_EQ(b, levels.level[3]);
    // Ground at 2000 is above the water level of 1003, so there is no seabed to draw; the surface
    // does not depend on the ground and is still drawn.
    levels.ground[3] = 2000;
    EXPECT_FALSE(HorizonCellDraw(levels, 3, 1, W, H, R, offset, b));
    EXPECT_TRUE(HorizonCellDraw(levels, 3, 0, W, H, R, offset, b));
    // Cells run from 0 to 7, and an index past them is refused.
    EXPECT_FALSE(HorizonCellDraw(levels, 8, 0, W, H, R, offset, b));
}

TEST(HorizonStrip, TenRowsOfTwentyFourVertices) {
    std::vector<float> strip(kHorizonStripVertices * 2);
    BuildHorizonStrip(strip.data());
    // Each row is 11 pairs of vertices, 22 in all, plus its first and last repeated, which makes
    // 24. The repeats give triangles without area, so ten rows join into one strip of 240 vertices
    // and a cell needs one draw.
    const auto at = [&](int32_t i) { return std::make_pair(strip[size_t(i) * 2], strip[size_t(i) * 2 + 1]); };
    EXPECT_EQ(at(0), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(at(1), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(at(2), std::make_pair(0.1f, 0.0f));
    EXPECT_EQ(at(22), std::make_pair(0.1f, 1.0f));
    EXPECT_EQ(at(23), std::make_pair(0.1f, 1.0f)) << "the row's last vertex is repeated";
    EXPECT_EQ(at(24), std::make_pair(0.1f, 0.0f)) << "the next row starts with its first repeated";
    EXPECT_EQ(at(239), std::make_pair(1.0f, 1.0f));
    // GAMMA565INPS appears in the first string, where the fifth flag is false, and is gone from
    // the second, where it is true; HORIZON is in both.
    EXPECT_EQ(HorizonShaderDefines(true, true, false, true, false), "|HORIZON|REFLECTION|FRESNEL|SHIFTANIM|GAMMA565INPS");
    EXPECT_EQ(HorizonShaderDefines(false, false, false, false, true), "|HORIZON");
}

std::string DemoEffect() {
    // A file that cannot be opened gives an empty string here, so the trouble shows only later,
    // when the shader is asked for.
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/water.fx");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class HorizonWaterTest : public ZQTest::TextureTest {
protected:
    void SetUp() override {
        TextureTest::SetUp();
        InitShaderGlobals(device);
        root.dir.Write(kWaterShaderFile, DemoEffect());
        cache = std::make_unique<ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID());  // an effect that fails gives no shader
        SetEngineShaderCache(cache.get());
        // The lambda reads the member at each call, so a test can change reflectionHeight after
        // SetUp.
        water.SetTerrain(&source, [this] { return reflectionHeight; });
    }
    void TearDown() override {
        // The water is released while the cache still exists, and the global pointers to the
        // parameters and the cache are cleared before what they point at goes away.
        water.Release();
        water.SetTerrain(nullptr, {});
        ReleaseWaterAnimFrames();
        SetCurrentShaderParams(nullptr);
        SetEngineShaderCache(nullptr);
        cache.reset();
        InitShaderGlobals(nullptr);
        TextureTest::TearDown();
    }
    size_t Draw(int32_t mode) {
        rd->BeginScene();
        control->SetLogging(true);
        // Drops earlier records, so the count returned is that of this one Render.
        control->ClearDraws();
        water.Render(&params, mode);
        rd->EndScene();
        for (const D3D9::DrawRecord& d : control->Draws()) {
            EXPECT_EQ(d.kind, D3D9::DrawKind::PrimitiveFromMemory);
            EXPECT_EQ(d.type, D3D9::PrimitiveType::TriangleStrip);
            EXPECT_EQ(d.primitiveCount, uint32_t(kHorizonStripPrimitives));
        }
        return control->Draws().size();
    }

    FakeTerrainSource source = LeftSea();
    float reflectionHeight = 10.0f;
    std::unique_ptr<ShaderCache> cache;
    ShaderParams params;
    HorizonWater water;
};

TEST_F(HorizonWaterTest, ALeftSeaDrawsThreeCellsInEachMode) {
    EXPECT_EQ(Draw(0), 3u);
    ASSERT_NE(water.GetSurfaceShader(), nullptr);
    ASSERT_NE(water.GetSeabedShader(), nullptr);
    EXPECT_NE(water.GetSurfaceShader(), water.GetSeabedShader());
    EXPECT_EQ(water.GetSurfaceShader()->GetFile(), QAR::StrID(kWaterShaderFile));
    EXPECT_EQ(Draw(1), 3u);
    EXPECT_EQ(water.GetHorizonWaterLevel(), 1000);
    EXPECT_EQ(GetCurrentShaderParams(), &params) << "the view's parameters become the current block";
}

TEST_F(HorizonWaterTest, SwitchesAndAMissingReflectionPlaneDrawNothing) {
    {
        IntVarScope off(Vars::zq_RenderHorizonWater, 0);
        EXPECT_EQ(Draw(0), 0u);
        EXPECT_EQ(Draw(1), 3u);
    }
    {
        IntVarScope off(Vars::zq_RenderHorizonSeabed, 0);
        EXPECT_EQ(Draw(1), 0u);
        EXPECT_EQ(Draw(0), 3u);
    }
    // A height of 0 stands for no reflection plane and stops the surface, but not the search for
    // the levels.
    reflectionHeight = 0.0f;
    EXPECT_EQ(Draw(0), 0u);
    EXPECT_TRUE(water.IsValid()) << "the levels are found even when nothing is drawn";
}

TEST_F(HorizonWaterTest, LevelsAreFoundAgainAfterTheWaterChanged) {
    EXPECT_EQ(Draw(0), 3u);
    // Row 32 borders cells 2, 4 and 7. Cell 2 was already drawn for the left sea, so three cells
    // become five and not six.
    for (int32_t x = 0; x < 33; ++x) source.Height(x, 32) = 100;  // the bottom edge sinks too
    EXPECT_EQ(Draw(0), 3u) << "the levels are kept until the patch water is rebuilt";
    water.Invalidate();
    EXPECT_EQ(Draw(0), 5u) << "the left and bottom cells and the three corners beside them";
}

}  // namespace
