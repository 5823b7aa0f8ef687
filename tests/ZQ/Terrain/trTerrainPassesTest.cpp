/*
 * Checks how the terrain passes turn a list of patches into draw calls, which are read back from a
 * recording device. A test typically sets variables and source data, calls Build, adds patches
 * with a squared distance, a size and flags, then draws and counts the records. Setting up the
 * pass distances makes a view current, and CountVisiblePatches follows at the end of it. The fake
 * geometry notes vertex declarations, LOD blocks and hooks in order of use, which reveals the
 * order of the passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Platform/D3D9/d3dEffect.h"
#include "TerrainDrawFixture.h"

namespace TerrainTest {
namespace {

// The primitive count tells the draws apart: strips of 572 for a patch, lists of 648 for an LOD
// block.
constexpr uint32_t kStripPrimitives = 572, kLODPrimitives = 648;

class TerrainPassTest : public TerrainDrawTest {
protected:
    void SetUp() override {
        TerrainDrawTest::SetUp();
        // The second type is painted before a test calls Build, so the tests start with two
        // layers; the splat test paints over it.
        PaintSecondType();
    }
    size_t CountDraws(D3D9::PrimitiveType type, uint32_t primitives) const {
        size_t n = 0;
        for (const D3D9::DrawRecord& d : Draws()) n += d.type == type && d.primitiveCount == primitives;
        return n;
    }
    // As a member it takes effect when the fixture is constructed, before SetUp runs, and stays in
    // force for the whole test.
    ZQTest::IntVarScope texture{ZQ::Vars::zq_TerrainTexture, 1};
};

// The first three are raw variable values, the modifier in per cent; the last two are the
// distances expected from them.
struct DistanceCase {
    float modifier, start, end;
    float bakedEnd, blendStart;  // metres
};

TEST_F(TerrainPassTest, PassDistancesFollowTheModifierUpToOneHundred) {
    Build();
    const DistanceCase cases[] = {
        {100, 200, 250, 250, 200 - 32 * 1.4142f},
        {150, 200, 250, 250, 200 - 32 * 1.4142f},  // above 100 counts as 100
        {50, 200, 250, 125, 100 - 32 * 1.4142f},
        {100, 40, 250, 250, 0},     // a start inside the first patch's diagonal
        {100, 200, -30, 0, 200 - 32 * 1.4142f},  // a negative end counts as 0
    };
    for (const DistanceCase& c : cases) {
        FloatVarScope modifier(ZQ::Vars::zq_DistanceModifier, c.modifier);
        FloatVarScope start(ZQ::Vars::zq_BakedBlendStart, c.start);
        FloatVarScope end(ZQ::Vars::zq_BakedBlendEnd, c.end);
        passes->SetupPassDistances(view);
        // The getters return squares, so the expected metres are squared too. With modifier 50 the
        // end is 250 / 2 = 125, and the blend starts at 200 / 2 less the diagonal 32 * 1.4142 =
        // 45.25, about 54.75. A start of 40 falls below zero and must be held at 0, because
        // squaring a negative distance would make it look valid.
        EXPECT_FLOAT_EQ(passes->GetBakedEndSq(), c.bakedEnd * c.bakedEnd) << c.modifier << " " << c.end;
        EXPECT_NEAR(passes->GetBlendStartSq(), c.blendStart * c.blendStart, 0.05f) << c.modifier << " " << c.start;
        EXPECT_EQ(ZQ::GetCurrentShaderParams(), view.params.get());
        passes->CountVisiblePatches();
    }
}

TEST_F(TerrainPassTest, WithoutBakedTerrainEverySizeOnePatchIsDrawnByItsLayers) {
    Build();
    AddPatch(0, 0, 10.0f);
    AddPatch(1, 0, 1e7f);  // far beyond the baked end: drawn anyway
    AddPatch(0, 1, 10.0f, 1, 0);  // a neighbour only
    AddPatch(0, 0, 10.0f, 2);     // a block: never here
    AddPatch(1, 1, 10.0f);
    // Patch (1, 1) is listed but has no geometry slot, so there are no vertices to draw and it is
    // passed over.
    geometry->withoutSlot = {{1, 1}};
    Draw();
    // The base layer over (0, 0) and (1, 0); type 1 over (1, 0) and across the border of (0, 0).
    EXPECT_EQ(Draws().size(), 4u);
    EXPECT_EQ(CountDraws(D3D9::PrimitiveType::TriangleStrip, kStripPrimitives), 4u);
    for (const D3D9::DrawRecord& d : Draws()) EXPECT_EQ(d.numVertices, 289u);
    // One declaration serves all four draws, and neither the baked nor the LOD part set its own.
    EXPECT_EQ(geometry->declarations, (std::vector<int32_t>{1}));
    EXPECT_TRUE(geometry->lodBlocks.empty());
    passes->CountVisiblePatches();
}

// The same two patches give four draws with layers; two are left when type 1 is skipped.
TEST_F(TerrainPassTest, IsoRenderDrawsTheBaseLayerOnly) {
    ZQTest::IntVarScope iso(ZQ::Vars::zq_TerrainIsoRender, 1);
    Build();
    AddPatch(0, 0, 10.0f);
    AddPatch(1, 0, 10.0f);
    Draw();
    EXPECT_EQ(Draws().size(), 2u);
    passes->CountVisiblePatches();
}

TEST_F(TerrainPassTest, ASplatLayerUsesItsUploadedSubset) {
    source.FillTypes(0);
    source.Type(0, 0) = 1;  // one corner cell of patch (0, 0)
    Build();
    // The subset has to be worked out and uploaded before drawing, since the second draw takes its
    // indices from that buffer and not from the shared strip.
    passes->UpdateSplatRegion(5.0f, 5.0f);
    passes->UploadSplatIndexBuffers();
    AddPatch(0, 0, 10.0f);
    Draw();
    ASSERT_EQ(Draws().size(), 2u);
    // The base comes first and covers the whole patch with the shared strip. Type 1 touches one
    // corner, so a shorter triangle list from another buffer is enough.
    EXPECT_EQ(Draws()[0].type, D3D9::PrimitiveType::TriangleStrip);
    EXPECT_EQ(Draws()[0].indexBuffer, control->IdOf(geometry->indices));
    EXPECT_EQ(Draws()[1].type, D3D9::PrimitiveType::TriangleList);
    EXPECT_NE(Draws()[1].indexBuffer, control->IdOf(geometry->indices));
    EXPECT_GT(Draws()[1].primitiveCount, 0u);
    EXPECT_LT(Draws()[1].primitiveCount, kStripPrimitives);
    passes->CountVisiblePatches();
}

TEST_F(TerrainPassTest, BakedTerrainSplitsNearLayersBakedPatchesAndLODBlocks) {
    ZQTest::IntVarScope baked(ZQ::Vars::zq_UseBakedTerrain, 1);
    Build();
    geometry->lodTableSize = 1;
    AddPatch(0, 0, 10.0f);             // near: layers only (inside the blend start)
    AddPatch(1, 0, 220.0f * 220.0f);   // near and baked
    AddPatch(0, 1, 300.0f * 300.0f);   // baked only
    AddPatch(0, 0, 400.0f * 400.0f, 2);   // LOD index 0
    AddPatch(0, 2, 400.0f * 400.0f, 2);   // LOD index 1: beyond the table
    AddPatch(0, 0, 400.0f * 400.0f, 3);   // no such size
    Draw();
    // Layers: base over (0, 0) and (1, 0), type 1 over both; baked (1, 0) and (0, 1); one block.
    EXPECT_EQ(CountDraws(D3D9::PrimitiveType::TriangleStrip, kStripPrimitives), 6u);
    EXPECT_EQ(CountDraws(D3D9::PrimitiveType::TriangleList, kLODPrimitives), 1u);
    EXPECT_EQ(geometry->lodBlocks, (std::vector<int32_t>{0}));
    EXPECT_EQ(geometry->declarations, (std::vector<int32_t>{1, 2, 3}));
    // The two baked patches and the LOD block are counted together, hence 3.
    EXPECT_EQ(passes->GetCounters().baked, 3);
    EXPECT_EQ(passes->GetCounters().lod[0], 1);
    // The near baked patch blends in over the blend range.
    ZQ::Shader* shader = passes->GetShaders().GetBakedShader(false, false, false);
    ASSERT_NE(shader, nullptr);
    const D3D9::Vec4 data = ZQ::TeGetVector(*shader, ZQ::TeParam::BakedData);
    // This gives z = 0.02 and w = -4. The line z * d + w is then 0 at 200 m and 1 at 250 m, and
    // the patch at 220 m lies at 0.4.
    EXPECT_FLOAT_EQ(data.z, 100.0f / (100.0f * 50.0f));
    EXPECT_FLOAT_EQ(data.w, -2.0f * data.z * 100.0f);
    passes->CountVisiblePatches();
}

TEST_F(TerrainPassTest, TheReflectionDrawsBakedPatchesOnlyWithoutFading) {
    ZQTest::IntVarScope baked(ZQ::Vars::zq_UseBakedTerrain, 1);
    Build();
    view.reflection = 1;
    view.cameraPos[0] = 12.0f, view.cameraPos[1] = 34.0f;
    // In the main view a patch this near would get layers alone; in the reflection it is drawn
    // baked at the same distance.
    AddPatch(0, 0, 0.0f);
    AddPatch(1, 0, 0.0f, 1, 3);
    Draw();
    EXPECT_EQ(Draws().size(), 2u);
    EXPECT_EQ(geometry->declarations, (std::vector<int32_t>{2, 3}));
    ZQ::Shader* shader = passes->GetShaders().GetBakedShader(false, false, true);
    ASSERT_NE(shader, nullptr);
    const D3D9::Vec4 data = ZQ::TeGetVector(*shader, ZQ::TeParam::BakedData);
    EXPECT_EQ(data.x, 12.0f);
    EXPECT_EQ(data.y, 34.0f);
    // With z = 0 and w = 1 the line z * d + w is 1 at any distance, so nothing fades.
    EXPECT_EQ(data.z, 0.0f);
    EXPECT_EQ(data.w, 1.0f);
    passes->CountVisiblePatches();
}

// Returns the last value set for a render state in the draw's recorded changes, or the given
// default if it was not set. The kind is checked as well, because other kinds of state use the
// same numbers.
uint32_t StateIn(const D3D9::DrawRecord& d, D3D9::RenderState state, uint32_t otherwise) {
    for (const D3D9::StateChange& c : d.changes)
        if (c.kind == D3D9::StateChange::Kind::Render && c.state == uint32_t(state)) otherwise = c.value;
    return otherwise;
}

TEST_F(TerrainPassTest, TheShadowPassDrawsNearPatchesWithTheTerrainBias) {
    Build();
    AddPatch(0, 0, 10.0f);
    AddPatch(1, 0, 10.0f, 1, 0);
    AddPatch(0, 0, 10.0f, 2);
    AddPatch(1, 1, 10.0f);
    geometry->withoutSlot = {{1, 1}};
    Publish();
    rd->BeginScene();
    control->SetLogging(true);
    control->ClearDraws();
    // One patch of four remains: (1, 0) has no flags, the next is a block of size 2 and (1, 1) has
    // no slot. The 3 comes back below as the cull mode.
    passes->RenderShadowPass(view, 3);
    rd->EndScene();
    ASSERT_EQ(Draws().size(), 1u);
    // Direct3D 9 passes render states as 32-bit integers, so a float state is compared by its
    // bits. memcpy takes the bits of 0.25, where a cast would convert the value to 0.
    uint32_t bias;
    const float quarter = 0.25f;
    std::memcpy(&bias, &quarter, 4);
    EXPECT_EQ(StateIn(Draws()[0], D3D9::RenderState::DepthBias, 0), bias);
    EXPECT_EQ(StateIn(Draws()[0], D3D9::RenderState::CullMode, 0), 3u);
    ZQ::Shader* shadow = passes->GetShaders().GetShadowShader();
    ASSERT_TRUE(shadow && shadow->GetEffect());
    EXPECT_TRUE(shadow->GetEffect()->GetTechniqueByName("Shadow"));
}

TEST_F(TerrainPassTest, WaterAndInfluenceRunInOrderForTheCurrentView) {
    Build();
    passes->RenderWaterAndInfluence();  // no view: nothing
    EXPECT_TRUE(geometry->hooks.empty());
    passes->SetupPassDistances(view);
    passes->RenderWaterAndInfluence();
    EXPECT_EQ(geometry->hooks, (std::vector<std::string>{"water", "influence near", "influence lod"}));
    passes->CountVisiblePatches();
}

TEST_F(TerrainPassTest, StatisticsCountPerFrameAndStartAgain) {
    Build();
    char line[2048];
    ASSERT_GT(passes->WriteStatsLine(0, true, line, sizeof line), 0);
    // rfind from position 0 can match at the front alone, so this tests how the line begins. With
    // no visible patches there is nothing to divide by, and the share is given as 100%.
    EXPECT_EQ(std::string(line).rfind("Terrain: 0 patches visible, 0 shadow patches, 0(100%) baked patches, ", 0), 0u)
        << line;
    EXPECT_NE(std::string(line).find("Type tex: "), std::string::npos);
    EXPECT_NE(std::string(line).find("slots of size 1228: used 0 of "), std::string::npos);
    EXPECT_EQ(passes->WriteStatsLine(1, false, line, sizeof line), 0);
    AddPatch(0, 0, 10.0f, 1, 3);
    AddPatch(1, 0, 10.0f, 1, 1);
    Publish();
    // Two rounds over the same list still report 2 patches, not 4. Of the flags 3 and 1, the first
    // alone makes a shadow patch.
    passes->SetupPassDistances(view);
    passes->CountVisiblePatches();
    passes->SetupPassDistances(view);
    passes->CountVisiblePatches();
    ASSERT_GT(passes->WriteStats(line, sizeof line, 1.0f, false), 0);
    EXPECT_EQ(std::string(line).rfind("Terrain: 2 patches visible, 1 shadow patches, 0(0%) baked patches", 0), 0u)
        << line;
    // Writing the statistics clears the counts, so a second call with no round in between starts
    // from zero.
    ASSERT_GT(passes->WriteStats(line, sizeof line, 1.0f, false), 0);
    EXPECT_EQ(std::string(line).rfind("Terrain: 0 patches visible, 0 shadow patches, 0(100%)", 0), 0u) << line;
    // A short buffer reports its size.
    EXPECT_EQ(passes->WriteStatsLine(0, true, line, 16), 16);
}

TEST_F(TerrainPassTest, ATypeBindsItsTexturesAndSpecularColour) {
    ZQTest::IntVarScope specImportance(ZQ::Vars::zq_TerrainSpecularmapImportance, 5);
    source.types[0].specular = "textures/gloss.tga";  // too unimportant: the colour with power
    source.types[0].specularmapImportance = 1;
    source.types[0].specularColor = 0x80FFFFFF;
    Build();
    AddPatch(0, 0, 10.0f);
    Draw();
    ZQ::Shader* shader = passes->GetShaders().GetTypeShader(passes->GetTypeRecord(0).type, false, false);
    ASSERT_NE(shader, nullptr);
    const D3D9::Vec4 colour = ZQ::TeGetVector(*shader, ZQ::TeParam::SpecularColor);
    EXPECT_EQ(colour.x, 1.0f);
    EXPECT_EQ(colour.z, 1.0f);
    // The top byte is the alpha: 0x80 is 128, and 128 / 255 = 0.502.
    EXPECT_NEAR(colour.w, 0.502f, 0.0005f);
    const D3D9::Vec4 info = ZQ::TeGetVector(*shader, ZQ::TeParam::PatchInfo);
    EXPECT_FLOAT_EQ(info.x, 0.5f / 32.0f);         // (column 16 + 0.5) / 32 type cells
    EXPECT_FLOAT_EQ(info.z, 4.0f * 0.03125f);      // the type's tiles over a patch
    passes->CountVisiblePatches();
}

// Sizes below 1024 stay plain numbers without a unit; 1536 / 1024 gives 1.50, and 3 << 20 is
// exactly three times 1024 * 1024.
TEST(TerrainMemorySize, ThreeForms) {
    EXPECT_EQ(ZQ::FormatMemorySize(1023), "1023");
    EXPECT_EQ(ZQ::FormatMemorySize(1536), "1.50 Kb");
    EXPECT_EQ(ZQ::FormatMemorySize(3 << 20), "3.00 Mb");
}

// A base type of 7 must be skipped, not used as an index. Types 0 and 1 then each cover both
// patches, giving 2 * 2 = 4 draws.
TEST_F(TerrainPassTest, TypesOutsideTheTableDrawNothing) {
    source.baseType = 7;  // no such type
    Build();
    AddPatch(0, 0, 10.0f);
    AddPatch(1, 0, 10.0f);
    Draw();
    // No base layer; types 0 and 1 are layers over both patches.
    EXPECT_EQ(Draws().size(), 4u);
    passes->CountVisiblePatches();
}

}  // namespace
}  // namespace TerrainTest
