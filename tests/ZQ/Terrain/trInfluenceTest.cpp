/*
 * Checks how a square grid of floats becomes a byte texture and how that texture is laid over
 * terrain patches. The fixture's Request hands a grid to the influence object and at once calls
 * UpdateTexture, the step that turns the request into texels, so a test can look at the texture
 * directly afterwards. Texel, the write counter and the used size show what reached the texture
 * and what was left alone. The last test adds a quadtree over partly flooded ground and runs the
 * near pass before the LOD pass, because both share one draw count.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "TerrainDrawFixture.h"
#include "ZQ/Terrain/trInfluence.h"

namespace TerrainTest {
namespace {

TEST(InfluenceBytes, TheRangeMapsOntoZeroTo255) {
    const struct {
        float value;
        double low, high;
        uint8_t byte;
    } cases[] = {
        {0.5f, 0, 1, 128},  {1.0f, 0, 1, 255},  {7.0f, 0, 1, 255}, {-0.5f, 0, 1, 0}, {0.0f, 0, 1, 0},
        {0.001f, 0, 1, 0},  {0.003f, 0, 1, 1},  {3.0f, 2, 4, 128}, {-1.0f, -2, 0, 128},
        {std::numeric_limits<float>::quiet_NaN(), 0, 1, 0},
        // A range wider than 32 bits of script units stays in range.
        {0.0f, -2147483648.0 / 1024, 2147483647.0 / 1024, 128},
    };
    for (const auto& c : cases) EXPECT_EQ(ZQ::InfluenceByte(c.value, c.low, c.high), c.byte) << c.value;
}

class InfluenceTest : public TerrainDrawTest {
protected:
    void SetUp() override {
        TerrainDrawTest::SetUp();
        Write("textures/palette.tga", ZQTest::PlainTGA(4, 1));
        Write("textures/other.tga", ZQTest::PlainTGA(4, 1, 1, 2, 3));
    }
    void TearDown() override {
        // Released ahead of the base teardown; as a member it would otherwise outlive that call
        // and still hold its texture.
        influence.reset();
        TerrainDrawTest::TearDown();
    }
    void Request(std::vector<float> values, int32_t side, float low = 0, float high = 1, bool water = false,
                 const char* palette = "textures/palette.tga") {
        influence->Request(palette, side, std::move(values), low, high, water);
        influence->UpdateTexture(rd.get());
    }
    // Needs an existing texture. Rows are found by the locked pitch, not by the grid's side, and
    // L8 takes one byte per texel, so x is added unscaled.
    uint8_t Texel(int32_t x, int32_t y) {
        D3D9::LockedRect locked;
        EXPECT_EQ(influence->GetTexture()->LockRect(0, locked, nullptr, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
        const uint8_t v = static_cast<const uint8_t*>(locked.bits)[size_t(y) * size_t(locked.pitch) + size_t(x)];
        (void)influence->GetTexture()->UnlockRect(0);
        return v;
    }

    std::unique_ptr<ZQ::TerrainInfluence> influence = std::make_unique<ZQ::TerrainInfluence>();
};

TEST_F(InfluenceTest, AGridBecomesAnL8TextureOfTheConfiguredSize) {
    EXPECT_EQ(influence->GetTexture(), nullptr);
    // Cells run row by row from (0, 0). -3 lies below the range and clamps to 0; 0.25 * 255 =
    // 63.75 rounds to 64.
    Request({0.5f, 1.0f, -3.0f, 0.25f}, 2);
    ASSERT_NE(influence->GetTexture(), nullptr);
    D3D9::SurfaceDesc desc;
    ASSERT_EQ(influence->GetTexture()->GetLevelDesc(0, desc), D3D9::Result::Ok);
    EXPECT_EQ(desc.format, D3D9::Format::L8);
    EXPECT_EQ(desc.width, 256u);
    // The grid takes up a 2 x 2 corner of the 256-texel texture, so the used size has to be kept
    // apart from the texture's own.
    EXPECT_EQ(influence->GetUsedSize(), 2);
    EXPECT_EQ(Texel(0, 0), 128);
    EXPECT_EQ(Texel(1, 0), 255);
    EXPECT_EQ(Texel(0, 1), 0);
    EXPECT_EQ(Texel(1, 1), 64);
    EXPECT_FALSE(influence->HasPendingRequest());
    EXPECT_GE(influence->GetPaletteTexture(), 0);
}

TEST_F(InfluenceTest, TheSameGridIsWrittenOnceButThePaletteFollowsEveryRequest) {
    Request({0.5f, 1.0f, 0, 0}, 2);
    const int32_t first = influence->GetPaletteTexture();
    // The values and the side repeat, so the texels are not written again, yet the palette and the
    // water flag are still taken over.
    Request({0.5f, 1.0f, 0, 0}, 2, 0, 1, true, "textures/other.tga");
    EXPECT_EQ(influence->GetWrites(), 1);
    EXPECT_NE(influence->GetPaletteTexture(), first);
    EXPECT_TRUE(influence->IsWaterShown());
    // A change in cell 0 alone is a change (a sum weighted by the cell index would miss it).
    Request({0.75f, 1.0f, 0, 0}, 2);
    EXPECT_EQ(influence->GetWrites(), 2);
    EXPECT_EQ(Texel(0, 0), 191);
    // The same bytes at another size are another grid.
    Request({0.75f, 1.0f, 0, 0, 0, 0, 0, 0, 0}, 3);
    EXPECT_EQ(influence->GetWrites(), 3);
    EXPECT_EQ(influence->GetUsedSize(), 3);
}

TEST_F(InfluenceTest, GridsLargerThanTheTextureAndEmptyRangesAreIgnored) {
    Request(std::vector<float>(300 * 300, 1.0f), 300);
    EXPECT_EQ(influence->GetTexture(), nullptr);
    Request({1, 1, 1, 1}, 2, 5, 5);  // no range
    EXPECT_EQ(influence->GetTexture(), nullptr);
    Request({1, 1, 1}, 2);  // fewer values than cells
    EXPECT_EQ(influence->GetTexture(), nullptr);
    Request({0.5f}, 1);
    ASSERT_NE(influence->GetTexture(), nullptr);
    // The texture keeps the size it was made with, even when the variable grows.
    ZQTest::IntVarScope size(ZQ::Vars::zq_TerrainInfluenceTextureSize, 512);
    // A side of 300 would fit into 512 but not into the existing 256-texel texture, so the request
    // is dropped and the one-cell grid stays.
    Request(std::vector<float>(300 * 300, 1.0f), 300);
    EXPECT_EQ(influence->GetUsedSize(), 1);
    EXPECT_EQ(Texel(0, 0), 128);
}

TEST_F(InfluenceTest, WithoutWaterOnlyPatchesWithDryGroundGetTheOverlay) {
    // Patch (1, 0) lies wholly under water (with the samples around its border); the others have
    // dry ground.
    for (int32_t cy = 0; cy < 5; ++cy)
        for (int32_t cx = 3; cx < source.waterX; ++cx) source.Water(cx, cy) = 5000;
    // Built after the flooding, because the tree takes its water marks from the source at
    // construction; later changes would need UpdateCellBits.
    ZQ::TerrainQuadTree tree(source);
    Write("shaders/ZQ/terrainMisc.fx", DemoFile("data/demo/loose/shaders/ZQ/terrainMisc.fx"));
    ZQTest::IntVarScope show(ZQ::Vars::zq_ShowInfluenceGrid, 1);
    AddPatch(0, 0, 10.0f);
    AddPatch(1, 0, 10.0f);
    AddPatch(0, 1, 10.0f, 1, 0);  // not drawn
    AddPatch(0, 0, 10.0f, 2);     // a block: the LOD pass
    Publish();
    Request({0.5f, 1.0f, 0, 0}, 2);
    const auto draw = [&] {
        rd->BeginScene();
        control->SetLogging(true);
        control->ClearDraws();
        influence->RenderNear(view, *geometry, tree, *rd, 2, 2, 33, 33);
        // Read between the passes: RenderNear starts the count afresh and RenderLOD adds its
        // blocks to it.
        const int32_t nearDrawn = influence->GetDrawn();
        influence->RenderLOD(view, *geometry, tree, *rd, 2, 2, 33, 33);
        rd->EndScene();
        return nearDrawn;
    };
    EXPECT_EQ(draw(), 1) << "the wet patch is left out";
    EXPECT_EQ(influence->GetDrawn(), 2) << "and the block has dry ground";
    Request({0.5f, 1.0f, 0, 0}, 2, 0, 1, true);
    EXPECT_EQ(draw(), 2);
    // Two near patches and one block. The log is cleared inside draw, so the first run's draws are
    // not among them.
    ASSERT_EQ(Draws().size(), 3u);
    EXPECT_EQ(Draws()[0].primitiveCount, 572u);
    EXPECT_EQ(Draws()[2].primitiveCount, 648u);
    // One entry for block 0 from each of the two runs so far; unlike the draw log, this list is
    // not cleared between them.
    EXPECT_EQ(geometry->lodBlocks, (std::vector<int32_t>{0, 0}));
    // Switched off: nothing.
    ZQTest::IntVarScope hide(ZQ::Vars::zq_ShowInfluenceGrid, 0);
    draw();
    EXPECT_TRUE(Draws().empty());
}

}  // namespace
}  // namespace TerrainTest
