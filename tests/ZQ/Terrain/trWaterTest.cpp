// The water pass: its shader's defines from the options, the split of drawn terrain blocks into
// water blocks, and the draws of a view on the recording device with the demo's own effect.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "BuildInfo.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainVbWater.h"
#include "ZQ/Terrain/trWater.h"
#include "support/NativeRoot.h"
#include "tests/ZQ/Device/TextureFixture.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using namespace ZQ;
using TerrainTest::FakeTerrainSource;
using ZQTest::IntVarScope;

// Reads the whole effect into a string. A file that cannot be opened gives an empty string and no
// error here.
std::string DemoWaterEffect() {
    std::ifstream in(std::string(ENGINE_SOURCE_DIR) + "/data/demo/loose/shaders/ZQ/water.fx");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The defines come out in a fixed order whatever the inputs, with the gamma define last and
// present when the second argument is false. The shadow input is set in the first case yet adds no
// define, since shadow is chosen through the shader variant instead.
TEST(WaterShader, DefinesFollowTheInputsInOrder) {
    WaterShaderInputs all;
    all.refraction = all.reflection = all.fresnel = all.specular = all.foam = all.shiftAnim = all.shadow = true;
    EXPECT_EQ(WaterShaderDefines(all, true), "|REFRACTION|REFLECTION|FRESNEL|SPECULAR|FOAM|SHIFTANIM");
    EXPECT_EQ(WaterShaderDefines(WaterShaderInputs{}, false), "|GAMMA565INPS");
    WaterShaderInputs some;
    some.reflection = some.shiftAnim = true;
    EXPECT_EQ(WaterShaderDefines(some, false), "|REFLECTION|SHIFTANIM|GAMMA565INPS");
    EXPECT_EQ(WaterShaderDefines(WaterShaderInputs{}, true), "");
}

TEST(WaterShader, InputsFromTheOptionsAndTheFrame) {
    // The options and the frame are combined: the shadow option is on from the start, but the
    // input stays off until the frame also reports active shadows.
    IntVarScope anim(Vars::zq_WaterAnimType, 1), fresnel(Vars::zq_WaterFresnel, 0), shadow(Vars::zq_WaterShadow, 1);
    WaterFrameInputs frame;
    frame.refraction = true;
    frame.shadowsActive = false;
    WaterShaderInputs in = CurrentWaterShaderInputs(frame);
    EXPECT_TRUE(in.refraction);
    EXPECT_FALSE(in.reflection);
    EXPECT_FALSE(in.fresnel);
    EXPECT_TRUE(in.shiftAnim);
    EXPECT_FALSE(in.shadow) << "water shadows need the shadow maps drawn";
    frame.shadowsActive = true;
    EXPECT_TRUE(CurrentWaterShaderInputs(frame).shadow);
}

// A wet map of 16 x 16 patches (water 1000 over ground 0) whose patch (3, 5) has land in it.
class WaterBlocks : public testing::Test {
protected:
    // Raises one sample, (56, 88), the middle of the patch at column 3, row 5. A single high
    // sample is enough to stop that patch counting as wholly wet.
    WaterBlocks() { source.Height(3 * 16 + 8, 5 * 16 + 8) = 5000; }
    FakeTerrainSource source{257, 257, 0, 1000};
    TerrainWater water;
};

TEST_F(WaterBlocks, AWetSixteenBlockSplitsIntoTwoByTwoAndTheShoreIntoPatches) {
    TerrainQuadTree tree(source);
    water.CollectWaterBlocks(tree, 0, 0, 16);
    const std::vector<WaterBlock>& blocks = water.GetBlocks();
    // The 16 x 16 patches form 64 groups of 2 x 2. Of these 63 are wet throughout and stay whole;
    // the group at columns 2 to 3, rows 4 to 5 holds the land and falls apart into 4 single
    // patches.
    ASSERT_EQ(blocks.size(), 63u + 4u);
    int32_t twos = 0;
    for (const WaterBlock& b : blocks) {
        EXPECT_LE(b.size, 2);
        if (b.size == 2) {
            ++twos;
            EXPECT_EQ(b.dry, 0);
            // Even columns and rows matter because only an aligned 2 x 2 group has its vertices
            // contiguous in the water stream, which lets one draw cover it.
            EXPECT_EQ(b.column % 2, 0);
            EXPECT_EQ(b.row % 2, 0);
        }
    }
    EXPECT_EQ(twos, 63);
    // Compares whole blocks, in the order column, row, size, dry. The dry flag is 1 for the patch
    // with land and 0 for its three wet neighbours, though they were split off with it.
    const auto has = [&](WaterBlock want) { return std::find(blocks.begin(), blocks.end(), want) != blocks.end(); };
    EXPECT_TRUE(has({3, 5, 1, 1})) << "the shore patch keeps its own triangles";
    EXPECT_TRUE(has({2, 4, 1, 0}));
    EXPECT_TRUE(has({3, 4, 1, 0}));
    EXPECT_TRUE(has({2, 5, 1, 0}));
}

TEST_F(WaterBlocks, DryLandGivesNoBlocks) {
    FakeTerrainSource dry(257, 257, 2000, 1000);
    TerrainQuadTree tree(dry);
    water.CollectWaterBlocks(tree, 0, 0, 16);
    EXPECT_TRUE(water.GetBlocks().empty());
}

// The pass over a 2 x 2-patch map on the recording device, with the demo's effect, the coarse grid
// and list the patch geometry would give and a view whose walk drew the whole map as one block.
class WaterPassTest : public ZQTest::TextureTest {
protected:
    // The order matters: the effect file is written before anything asks the cache for it, and the
    // water buffers and geometry are made once the device exists. The cache and the parameters are
    // published through global pointers, so both have to outlive the tests' draws.
    void SetUp() override {
        TextureTest::SetUp();
        InitShaderGlobals(device);
        root.dir.Write(kWaterShaderFile, DemoWaterEffect());
        cache = std::make_unique<ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID());  // an effect that fails gives no shader
        SetEngineShaderCache(cache.get());
        SetCurrentShaderParams(&params);
        water = std::make_unique<TerrainWaterVb>();
        MakeGeometry();
        view.waterVisible = 1;
        patch.column = patch.row = 0;
        patch.size = 2;
        patch.flags = VisiblePatchFlag::Drawn;
        // The view keeps a pointer to the member, so the patch has to live as long as the view.
        view.visiblePatches.push_back(&patch);
    }
    // Undoes SetUp while the device still exists. Ranges go back before the allocator that gave
    // them is destroyed, and the global pointers are cleared before the cache goes. A test that
    // never calls Build has no ranges, and the loop does nothing.
    void TearDown() override {
        for (PatchWaterRange& r : ranges) water->ReleaseRange(r);
        water.reset();
        pass.ReleaseShader();
        grid.Release();
        list.Release();
        if (declaration) (void)declaration->Release();
        SetCurrentShaderParams(nullptr);
        SetEngineShaderCache(nullptr);
        cache.reset();
        ReleaseWaterAnimFrames();
        InitShaderGlobals(nullptr);
        TextureTest::TearDown();
    }
    // Makes buffers of the right size but leaves them unfilled, since the tests check the recorded
    // draws and not pixels. The list's 1536 indices are 16 patches of 96.
    void MakeGeometry() {
        const D3D9::VertexElement elements[] = {
            {0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
            {0, 8, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
            {1, 0, D3D9::DeclType::Color, 0, D3D9::DeclUsage::Color, 0},
            D3D9::kDeclEnd};
        ASSERT_EQ(device->CreateVertexDeclaration(elements, declaration), D3D9::Result::Ok);
        D3D9::IVertexBuffer* vb = nullptr;
        ASSERT_TRUE(rd->CreateDefaultVertexBuffer(vb, 400 * 16, D3D9::Usage::WriteOnly, D3D9::Pool::Managed, "t", 1));
        grid.Attach(vb, 0, 400, 16);
        (void)vb->Release();
        D3D9::IIndexBuffer* ib = nullptr;
        ASSERT_TRUE(rd->CreateDefaultIndexBuffer(ib, 1536, D3D9::Usage::WriteOnly, D3D9::Pool::Managed, "t", 2));
        list.Attach(ib, 0, 1536);
        (void)ib->Release();
        geometry.declaration = declaration;
        geometry.coarseGrid = &grid;
        geometry.coarseList = &list;
    }
    // The stream and triangles of every patch, as the terrain renderer's construction makes them.
    void Build(const FakeTerrainSource& source) {
        ASSERT_TRUE(water->CreateWaterStream(2, 2));
        // Starts again from fresh records, so ranges still held must be released before a second
        // Build.
        ranges.assign(4, PatchWaterRange{});
        for (int32_t r = 0; r < 2; ++r)
            for (int32_t c = 0; c < 2; ++c) {
                water->FillPatchWater(r, c, source);
                // Records are stored row by row, while the stream is in Morton order. On a 2 x 2
                // map the two agree: patch (1, 1) is number 3 in both.
                water->BuildPatchWaterTriangles(r, c, source, ranges[size_t(r * 2 + c)]);
            }
    }
    // Draws one view and leaves just its own draws in the log, because the earlier ones are
    // cleared first. The tree is built from the source given here, so it should be the one Build
    // was given.
    void Render(const FakeTerrainSource& source) {
        TerrainQuadTree tree(source);
        rd->BeginScene();
        control->SetLogging(true);
        control->ClearDraws();
        pass.RenderWater(view, tree, *water, ranges, geometry);
        rd->EndScene();
    }
    // Draw records name objects by id, so pointers are translated before comparing.
    uint32_t Id(const void* object) const { return control->IdOf(static_cast<const D3D9::IObject*>(object)); }

    std::unique_ptr<ShaderCache> cache;
    ShaderParams params;
    std::unique_ptr<TerrainWaterVb> water;
    std::vector<PatchWaterRange> ranges;
    D3D9::IVertexDeclaration* declaration = nullptr;
    VertexBuffer grid;
    IndexBuffer list;
    WaterPassGeometry geometry;
    SceneView view;
    VisiblePatch patch;
    TerrainWater pass;
};

TEST_F(WaterPassTest, AWetBlockIsOneDrawFromTheCoarseList) {
    FakeTerrainSource source(33, 33, 0, 1000);
    Build(source);
    Render(source);
    ASSERT_NE(pass.GetShader(), nullptr);
    EXPECT_EQ(pass.GetShader()->GetFile(), QAR::StrID(kWaterShaderFile));
    const std::vector<D3D9::DrawRecord>& draws = control->Draws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].indexBuffer, Id(list.GetDeviceBuffer()));
    // The whole map is one wet 2 x 2 block: 4 patches of 25 vertices make 100, and 4 times 32
    // triangles make 128.
    EXPECT_EQ(draws[0].numVertices, 100u);
    EXPECT_EQ(draws[0].primitiveCount, 128u);
    EXPECT_EQ(draws[0].startIndex, 0u);
    EXPECT_EQ(draws[0].declaration, Id(declaration));
}

TEST_F(WaterPassTest, AShorePatchIsDrawnFromItsOwnRange) {
    FakeTerrainSource source(33, 33, 0, 1000);
    // Land under quad (1, 1) of patch (1, 1).
    for (int32_t y = 20; y <= 24; ++y)
        for (int32_t x = 20; x <= 24; ++x) source.Height(x, y) = 5000;
    Build(source);
    ASSERT_GT(ranges[3].count, 0);
    ASSERT_LT(ranges[3].count, 96);
    Render(source);
    const std::vector<D3D9::DrawRecord>& draws = control->Draws();
    // Land in one patch breaks up the 2 x 2 block, giving three wet patches from the coarse list
    // and one shore patch from the water index buffer.
    ASSERT_EQ(draws.size(), 4u);
    int32_t coarse = 0;
    for (const D3D9::DrawRecord& d : draws) {
        ASSERT_GE(d.streams.size(), 2u);
        if (d.indexBuffer == Id(list.GetDeviceBuffer())) {
            ++coarse;
            EXPECT_EQ(d.numVertices, 25u);
            EXPECT_EQ(d.primitiveCount, 32u);
            continue;
        }
        EXPECT_EQ(d.indexBuffer, Id(water->GetIndices().GetDeviceBuffer()));
        // The indices in a range run from 0 to 24 within the patch, so the start index only finds
        // the triangles; the stream offset picks the patch's vertices.
        EXPECT_EQ(d.startIndex, uint32_t(ranges[3].first));
        EXPECT_EQ(d.primitiveCount, uint32_t(ranges[3].count) / 3);
        EXPECT_EQ(d.numVertices, 25u);
        // Stream 1 starts at the patch's 25 water vertices.
        EXPECT_EQ(d.streams[1].offset, 3u * 25u * 4u);
        EXPECT_EQ(d.streams[1].buffer, Id(water->GetStream().GetDeviceBuffer()));
    }
    EXPECT_EQ(coarse, 3);
}

TEST_F(WaterPassTest, NothingWithoutWaterInSightOrTriangles) {
    FakeTerrainSource source(33, 33, 0, 1000);
    Build(source);
    view.waterVisible = 0;
    Render(source);
    EXPECT_TRUE(control->Draws().empty());
    view.waterVisible = 1;
    {
        IntVarScope off(Vars::zq_RenderWater, 0);
        Render(source);
        EXPECT_TRUE(control->Draws().empty());
    }
    FakeTerrainSource dry(33, 33, 2000, 1000);
    // The ranges go back to the object that gave them before it is replaced. A new object is
    // needed because the old one already has an index buffer from the wet build.
    for (PatchWaterRange& r : ranges) water->ReleaseRange(r);
    water = std::make_unique<TerrainWaterVb>();
    Build(dry);
    Render(dry);
    EXPECT_TRUE(control->Draws().empty()) << "no index buffer was ever made";
}

TEST_F(WaterPassTest, TheShaderIsBuiltAgainOnlyWhenAnInputChanges) {
    FakeTerrainSource source(33, 33, 0, 1000);
    Build(source);
    IntVarScope anim(Vars::zq_WaterAnimType, 0);
    Render(source);
    Shader* first = pass.GetShader();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(pass.GetDefines().find("|SHIFTANIM"), std::string::npos);
    // Nothing has changed since the last draw, so the same shader object must come back.
    Render(source);
    EXPECT_EQ(pass.GetShader(), first);
    {
        IntVarScope shift(Vars::zq_WaterAnimType, 1);
        // Frames loaded by the earlier draws are dropped, so the count below covers just what the
        // shifting animation loads.
        ReleaseWaterAnimFrames();
        Render(source);
        EXPECT_NE(pass.GetDefines().find("|SHIFTANIM"), std::string::npos);
        EXPECT_NE(pass.GetShader(), first);
        EXPECT_EQ(GetWaterAnimFrameCount(), 3) << "the shifting kind blends the first three frames";
    }
    // No draw has followed the scope's end, so the defines are still those of the shifting shader.
    // The gamma define must be there exactly when the device lacks sRGB reads of the 565 format.
    EXPECT_EQ(pass.GetDefines().find("|GAMMA565INPS") != std::string::npos, !HasSrgbR5G6B5());
}

// The frame asks for refraction throughout, and the stereo state is read afresh on each call.
// Turning stereo off therefore brings the define back with no other reset. Selecting a shader
// needs no water built, so Build is not called.
TEST_F(WaterPassTest, RefractionIsOffInStereo) {
    WaterFrameInputs frame;
    frame.refraction = true;
    EXPECT_TRUE(CurrentWaterShaderInputs(frame).refraction);
    control->SetStereoActive(true);
    EXPECT_FALSE(CurrentWaterShaderInputs(frame).refraction);
    ASSERT_TRUE(pass.SelectWaterShader(frame));
    EXPECT_EQ(pass.GetDefines().find("|REFRACTION"), std::string::npos);
    control->SetStereoActive(false);
    ASSERT_TRUE(pass.SelectWaterShader(frame));
    EXPECT_NE(pass.GetDefines().find("|REFRACTION"), std::string::npos);
}

}  // namespace
