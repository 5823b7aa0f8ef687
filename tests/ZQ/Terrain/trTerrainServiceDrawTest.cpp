#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "GrassFixture.h"
#include "TerrainDrawFixture.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "ZQ/Terrain/trTerrainVb.h"

namespace TerrainTest {
namespace {

namespace TerrainVb = ZQ::TerrainVb;

// The whole chain on the recording device: the service makes the terrain with its renderer and
// passes over a 2 x 2-patch fake terrain, walks it for a view near the ground, gives the patches
// around the camera their vertex slots and draws them through the demo's terrain effect.
class TerrainServiceDrawTest : public TerrainDrawTest {
protected:
    void SetUp() override {
        TerrainDrawTest::SetUp();
        service = std::make_unique<ZQ::TerrainService>(ZQ::TerrainServiceHooks{
            [](VYK::GameObject*, uint32_t, int32_t, int32_t, uint32_t) {}, [] { return 90; },
            [] { return int64_t(0); }, {}, {}, {}});
        view.kind = ZQ::SceneView::Main;
        view.cameraPos[0] = 32, view.cameraPos[1] = 32, view.cameraPos[2] = 30;
        view.view.lodScale = 1;
    }
    void TearDown() override {
        service.reset();  // its passes and geometry go while the device and the shader cache live
        TerrainDrawTest::TearDown();
    }
    // Walks the view and draws the terrain as the frame does; the draws of the near pass.
    void DrawFrame() {
        service->CollectVisiblePatches(view);
        rd->BeginScene();
        control->SetLogging(true);
        control->ClearDraws();
        service->RenderTerrain(view);
        rd->EndScene();
        service->RenderWaterAndInfluence(view);
        service->CountVisiblePatches(view);
    }
    // The patches of the last walk the passes draw at full size.
    std::set<std::pair<int32_t, int32_t>> DrawnPatches() const {
        std::set<std::pair<int32_t, int32_t>> out;
        for (const ZQ::VisiblePatch& p : service->GetPatches(ZQ::SceneView::Main))
            if ((p.flags & ZQ::VisiblePatchFlag::Drawn) && p.size == 1) out.insert({p.column, p.row});
        return out;
    }

    ZQTest::IntVarScope texture{ZQ::Vars::zq_TerrainTexture, 1};
    // Slots reach 64 + 32 metres from the camera: every patch of the map.
    FloatVarScope<decltype(ZQ::Vars::zq_LOD2Distance)> lod2{ZQ::Vars::zq_LOD2Distance, 64.0f};
    std::unique_ptr<ZQ::TerrainService> service;
};

TEST_F(TerrainServiceDrawTest, PatchesNearTheCameraGetSlotsAndTheNearPassDrawsFromThem) {
    service->SetTerrain(&source);
    ASSERT_NE(service->GetTerrain()->GetRenderer(), nullptr);
    ASSERT_NE(service->GetPasses(), nullptr);
    // The terrain's renderer handed the types to the passes as the terrain was made.
    EXPECT_TRUE(service->GetPasses()->GetTypeRecord(0).loaded);
    EXPECT_TRUE(service->GetPasses()->GetTypeRecord(1).loaded);

    // Without slots nothing is drawn.
    DrawFrame();
    const std::set<std::pair<int32_t, int32_t>> visible = DrawnPatches();
    ASSERT_EQ(visible.size(), 4u);
    EXPECT_TRUE(Draws().empty());

    service->UpdatePatchVertexSlots(view.cameraPos);
    DrawFrame();
    ASSERT_EQ(DrawnPatches(), visible);
    // One type over the whole map: the base layer once per patch, each from its own slot on
    // stream 1 over the shared grid on stream 0, with the shared strip.
    ASSERT_EQ(Draws().size(), visible.size());
    const uint32_t grid = control->IdOf(TerrainVb::GetPatchGrid()->GetDeviceBuffer());
    const uint32_t strip = control->IdOf(TerrainVb::GetPatchStrip()->GetDeviceBuffer());
    const uint32_t declaration = control->IdOf(TerrainVb::GetDeclaration(ZQ::TerrainDeclaration::PatchWithUV));
    std::set<uint32_t> slots;
    for (const auto& [column, row] : visible) {
        ZQ::VertexBuffer* slot = TerrainVb::GetSlotBuffer(column, row);
        ASSERT_NE(slot, nullptr) << column << " " << row;
        slots.insert(control->IdOf(slot->GetDeviceBuffer()));
    }
    ASSERT_EQ(slots.size(), visible.size());
    std::set<uint32_t> drawnFrom;
    for (const D3D9::DrawRecord& d : Draws()) {
        EXPECT_EQ(d.type, D3D9::PrimitiveType::TriangleStrip);
        EXPECT_EQ(d.primitiveCount, 572u);
        EXPECT_EQ(d.numVertices, 289u);
        EXPECT_EQ(d.indexBuffer, strip);
        EXPECT_EQ(d.declaration, declaration);
        for (const D3D9::StreamRecord& s : d.streams) {
            if (s.stream == 0) {
                EXPECT_EQ(s.buffer, grid);
            } else if (s.stream == 1) {
                drawnFrom.insert(s.buffer);
            }
        }
    }
    EXPECT_EQ(drawnFrom, slots);
    service->SetTerrain(nullptr);
    EXPECT_FALSE(TerrainVb::IsInitialised());
}

TEST_F(TerrainServiceDrawTest, ASecondTypeIsDrawnOverThePatchesItCovers) {
    PaintSecondType();
    service->SetTerrain(&source);
    service->CollectVisiblePatches(view);
    service->UpdatePatchVertexSlots(view.cameraPos);
    DrawFrame();
    // The base layer over the four patches, then type 1 over every patch its weights reach.
    size_t covered = 0;
    for (const auto& [column, row] : DrawnPatches())
        covered += service->GetPasses()->GetSplats().SplatTypePresent(column, row, 1);
    EXPECT_GE(covered, 2u);
    EXPECT_EQ(Draws().size(), 4u + covered);
    // The statistics line reads the geometry's bytes through the service.
    char line[1024];
    ASSERT_GT(service->GetPasses()->WriteStatsLine(1, true, line, sizeof line), 0);
    EXPECT_NE(std::string(line).find("4 patches visible"), std::string::npos) << line;
    EXPECT_EQ(std::string(line).find(", 0 memory"), std::string::npos) << line;
    EXPECT_EQ(std::string(line).find("Water vb: 0 Kb"), std::string::npos) << line;
}

TEST_F(TerrainServiceDrawTest, TypesPaintedLaterAreDrawnAfterTheChangePass) {
    service->SetTerrain(&source);
    service->UpdatePatchVertexSlots(view.cameraPos);
    DrawFrame();
    ASSERT_EQ(Draws().size(), 4u);  // the base layer only

    // The terrain's renderer hands the changed box to the passes, whose layers follow.
    PaintSecondType();
    source.dirtyTypes = FakeTerrainSource::Box(0, 0, 6400, 3200);
    service->ApplyChanges();
    DrawFrame();
    EXPECT_GT(Draws().size(), 4u);
    EXPECT_TRUE(service->GetPasses()->GetSplats().SplatTypePresent(1, 0, 1));
}

// The culling walk of the main view builds the grass of every block of the visible records and,
// with a grass range, hides the grass of the records beyond it; the reflection leaves grass alone.
TEST_F(TerrainServiceDrawTest, TheCullingWalkBuildsGrassNearTheCameraAndHidesItFarAway) {
    ZQ::Material material;
    ZQ::GetGrassHooks().loadClasses = [&material](std::vector<ZQ::GrassClassSetup>& out) {
        ZQ::GrassClassSetup setup;
        setup.material = &material;
        setup.geometry = std::make_unique<ZQ::MeshGeometry>(GrassTest::QuadGeometry());
        out.push_back(std::move(setup));
    };
    ZQTest::IntVarScope slots(ZQ::Vars::zq_MaxGrassSlots, 4);
    ZQTest::IntVarScope vertices(ZQ::Vars::zq_GrassVertexBufferSize, 16);
    ZQTest::IntVarScope indices(ZQ::Vars::zq_GrassIndexBufferSize, 16);
    for (int32_t c = 0; c < 2; ++c)
        for (int32_t r = 0; r < 2; ++r) source.grass[{c, r}] = {GrassTest::Entry(40, 40, 0)};
    service->SetTerrain(&source);
    ZQ::GrassRenderer* grass = service->GetGrass();
    ASSERT_NE(grass, nullptr);
    const auto shown = [grass] {
        std::set<std::pair<int32_t, int32_t>> out;
        for (const auto& slot : grass->GetSlots())
            if (!slot->free && !slot->hidden) out.insert({slot->bx, slot->by});
        return out;
    };

    view.cameraPos[0] = 5, view.cameraPos[1] = 5;
    view.reflection = 1;
    service->CollectVisiblePatches(view);
    service->CullAndSubmit(view);
    EXPECT_TRUE(shown().empty()) << "the reflection builds no grass";
    view.reflection = 0;
    service->CollectVisiblePatches(view);
    service->CullAndSubmit(view);
    EXPECT_EQ(shown(), (std::set<std::pair<int32_t, int32_t>>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));

    {
        ZQTest::IntVarScope range(ZQ::Vars::zq_GrassFadeRangeMax, 20);
        service->CollectVisiblePatches(view);
        service->CullAndSubmit(view);
    }
    EXPECT_EQ(shown(), (std::set<std::pair<int32_t, int32_t>>{{0, 0}}));
    ZQ::GetGrassHooks() = ZQ::GrassHooks{};
    service->SetTerrain(nullptr);
}

}  // namespace
}  // namespace TerrainTest

namespace TerrainTest {
namespace {

// The far ground: the service bakes the map at its first change pass, the baked passes bind the
// texture, and the scripts' file requests wait for the frame set-up on the device thread.
class TerrainServiceBakeTest : public TerrainServiceDrawTest {
protected:
    void SetUp() override {
        TerrainServiceDrawTest::SetUp();
        Write("shaders/ZQ/TerrainBake.fx", DemoFile("data/demo/loose/shaders/ZQ/TerrainBake.fx"));
        Write("Maps/test/mapdata.lua", "");
    }
    ZQTest::IntVarScope baked{ZQ::Vars::zq_UseBakedTerrain, 1};
};

TEST_F(TerrainServiceBakeTest, TheFirstChangePassBakesTheWholeMapOnceAndRequestsWaitForIt) {
    EXPECT_FALSE(service->SaveBakedSurface("before.tga")) << "no terrain: nothing queued";
    service->SetTerrain(&source);
    ASSERT_NE(service->GetBaked(), nullptr);
    EXPECT_TRUE(service->SaveBakedSurface("surface.tga"));
    EXPECT_TRUE(service->LoadAOTexture("Maps/test/ao.dds"));
    EXPECT_FALSE(root.dir.Exists("surface.tga")) << "queued, not done on the caller's thread";
    service->ApplyChanges();
    EXPECT_TRUE(root.dir.Exists("surface.tga"));
    EXPECT_EQ(service->GetBaked()->GetTilesBaked(), 64) << "2048 x 2048 texels in 256 x 256 tiles";
    EXPECT_FALSE(service->GetBaked()->IsFirstBakePending());
    service->ApplyChanges();
    EXPECT_EQ(service->GetBaked()->GetTilesBaked(), 64) << "once";
    // The baked passes draw the texture the bake filled.
    service->UpdatePatchVertexSlots(view.cameraPos);
    DrawFrame();
    ZQ::Shader* shader = service->GetPasses()->GetShaders().GetBakedShader(false, false, false);
    ASSERT_NE(shader, nullptr);
    ASSERT_TRUE(ZQ::TeHasParam(*shader, ZQ::TeParam::DiffuseMap));
    // A terrain that goes takes its queued requests with it.
    EXPECT_TRUE(service->SaveBakedSurface("dropped.tga"));
    service->SetTerrain(nullptr);
    service->SetTerrain(&source);
    service->ApplyChanges();
    EXPECT_FALSE(root.dir.Exists("dropped.tga"));
}

TEST_F(TerrainServiceBakeTest, AnInfluenceRequestIsTakenAtTheSetUpAndDrawnAfterTheWater) {
    Write("shaders/ZQ/terrainMisc.fx", DemoFile("data/demo/loose/shaders/ZQ/terrainMisc.fx"));
    Write("textures/palette.tga", ZQTest::PlainTGA(4, 1));
    ZQTest::IntVarScope show(ZQ::Vars::zq_ShowInfluenceGrid, 1);
    service->SetTerrain(&source);
    service->RequestInfluenceGridUpdate("textures/palette.tga", 2, {0.5f, 1, 0, 0}, 0, 1, true);
    EXPECT_EQ(service->GetInfluence().GetTexture(), nullptr);
    service->UpdateInfluenceTexture();
    ASSERT_NE(service->GetInfluence().GetTexture(), nullptr);
    service->UpdatePatchVertexSlots(view.cameraPos);
    service->CollectVisiblePatches(view);
    rd->BeginScene();
    control->SetLogging(true);
    control->ClearDraws();
    service->RenderTerrain(view);
    const size_t terrainDraws = Draws().size();
    service->RenderWaterAndInfluence(view);
    rd->EndScene();
    service->CountVisiblePatches(view);
    EXPECT_EQ(service->GetInfluence().GetDrawn(), 4) << "every near patch, water shown";
    EXPECT_EQ(Draws().size(), terrainDraws + 4);
    // The minimap finds the overlay: the grid fills 2 of the texture's 256 texels a side.
    D3D9::IBaseTexture* map = nullptr;
    D3D9::IBaseTexture* palette = nullptr;
    float scale = 0;
    ASSERT_TRUE(service->GetInfluenceMap(map, palette, scale));
    EXPECT_EQ(map, service->GetInfluence().GetTexture());
    EXPECT_NE(palette, nullptr);
    EXPECT_FLOAT_EQ(scale, 2.0f / 256.0f);
}

}  // namespace
}  // namespace TerrainTest
