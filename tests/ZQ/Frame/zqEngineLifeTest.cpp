// The engine's life cycle against the subsystems it drives: the order of Init, PostInit, LateInit,
// a terrain change and the teardown; video-mode requests; the screen target's copy into the back
// buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Window/winMain.h"
#include "QAR/crTerminal.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/RecordingServices.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Texture/txTexture.h"

namespace {

using ZQTest::EngineTest;
using Steps = std::vector<std::string>;

ZQTest::RecordingServices* g_services = nullptr;

TEST(EngineLife, EachStepCallsItsSubsystemsInOrderAndTheTeardownReversesThem) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ZQTest::RecordingServices services;
    // The game engine's part: the scripts' options first, the grass classes once late-initialised.
    g_services = &services;
    ZQ::GetRendererHooks() = {[] { g_services->Note("ApplyOptions"); }, [] { g_services->Note("BuildGrassClassTable"); }};
    ZQTest::AdapterScope adapter(ZQTest::Profile("sm3"));
    auto engine = std::make_unique<ZQ::Engine>();
    ZQ::RenderWindowDesc desc;
    desc.width = 64;
    desc.height = 32;
    desc.deviceFlags = 2;
    desc.vertexChunkBytes = 4096;
    desc.indexChunkBytes = 4096;
    ASSERT_TRUE(engine->Init(desc));
    EXPECT_EQ(services.Take(), (Steps{"ApplyOptions", "LoadFontFiles", "InitMeshFactories", "CreateShadows", "UILInit", "ImInit"}));
    // The start values of the shader parameters, and the engine's block is the current one.
    ZQ::ShaderParams* params = ZQ::GetCurrentShaderParams();
    ASSERT_NE(params, nullptr);
    EXPECT_FLOAT_EQ(params->GetFloat(ZQ::ShaderFloat::FogEnd2), 430.0f);
    EXPECT_FLOAT_EQ(params->GetFloat(ZQ::ShaderFloat::ShadowmapRange), 120.0f);
    EXPECT_FLOAT_EQ(params->GetVector(ZQ::ShaderVector::SunDirWorld).z, -1.0f);
    EXPECT_NE(ZQ::GetSystemTexture(ZQ::kDisabledDiffuseTexture), -1);
    EXPECT_EQ(ZQ::GetDisabledDiffuseTexture(), ZQ::GetSystemTexture(ZQ::kDisabledDiffuseTexture));
    EXPECT_NE(engine->GetDepthTexture(), nullptr);
    EXPECT_NE(engine->GetVertexBufferList(), nullptr);
    EXPECT_EQ(ZQ::GetInstanceBufferBytes(), 0u);
    EXPECT_EQ(engine->GetLightSet(), nullptr);

    engine->PostInit();
    // The instance data's buffer, the full-screen quad's vertex declaration and an empty light set
    // live from here to the teardown.
    EXPECT_EQ(ZQ::GetInstanceBufferBytes(), 786432u);
    EXPECT_NE(engine->GetDevice()->GetQuadDeclaration(), nullptr);
    ASSERT_NE(engine->GetLightSet(), nullptr);
    EXPECT_EQ(engine->GetLightSet()->changed, 0u);
    EXPECT_EQ(services.Take(), (Steps{"CreateDrawText", "InitCodeRenderables", "CreateSky", "InitMinimap",
                                      "CreateTrailBuffers", "InitShadowBias", "InitBinaryMeshes"}));
    engine->LateInit();
    EXPECT_EQ(services.Take(),
              (Steps{"InitLightFlickerTable", "SetUpPostProcessing", "InitTerrainSharedResources",
                     "InitPreciseSelection", "FinishBinaryMeshes", "CreateParRenderer", "InitBillboards",
                     "InitTextDraw", "BuildGrassClassTable"}));
    EXPECT_TRUE(engine->Handover().IsLateInitialised());
    EXPECT_NE(engine->GetMaterialManager(), nullptr);

    // A realm's terrain: the renderer's terrain, billboards for it, the debug graphs reset.
    int realmTerrain = 0;
    auto* terrain = reinterpret_cast<ZQ::ITerrainSource*>(&realmTerrain);
    engine->SetTerrain(terrain);
    EXPECT_EQ(services.Take(), (Steps{"SetTerrain", "InitBillboards", "ResetDebugGraphs"}));

    // Shaders that no longer fit the configuration drop the frame, and the splat slots with it.
    ZQTest::IntVarScope soft(ZQ::Vars::zq_SoftShadows, 1 - ZQ::Vars::zq_SoftShadows.Get());
    ZQ::CameraRecord camera = ZQ::MakeCameraRecord();
    camera.eye[0] = 1.0f;
    engine->UpdateView(camera);
    Sys::Thread builder;
    ASSERT_TRUE(builder.Start("builder", Sys::Thread::kReaderStack, [&] { engine->Render(); }));
    ASSERT_TRUE(builder.Join());
    engine->Render();
    EXPECT_EQ(engine->GetDevice()->GetFrameNumber(), 0u);
    EXPECT_EQ(services.Take(),
              (Steps{"ApplyShadowBias", "ProcessDirtyGrassBlocks", "UpdateVisibleBillboardCells", "UpdateWindParams",
                     "UpdateSplatRegion", "RenderReflectionView", "ParSubmitVisible", "LoadShadowMatrices",
                     "FlipPreciseSelection", "UpdateRoads", "UpdateGrannyLodError", "UpdateInfluenceTexture",
                     "UploadSplatIndexBuffers", "UpdatePatchVertexSlots", "ParFlipFrame", "ReleaseSplatBuffers"}));

    engine.reset();
    EXPECT_EQ(services.Take(),
              (Steps{"ReportShaderCompileTime", "ReleaseHorizonWater", "ReleasePreciseSelection",
                     "ReleaseTerrainSharedResources", "ClearObjectCells", "RemoveTerrain", "ResetDebugGraphs",
                     "DestroyParRenderer", "DestroyShadows", "UILShutdown", "ReleaseBillboards", "ReleaseMinimap",
                     "ReleaseSky", "ReleaseTextDraw", "ReleaseTrailBuffers", "ReleasePostProcessing",
                     "DeleteDrawText", "ReleaseEntityRenderData", "ShutdownMeshFactories", "ImShutdown",
                     "DeleteAllDebugGraphs"}));
    EXPECT_EQ(ZQ::GetSystemTexture(ZQ::kGreenTexture), -1);
    EXPECT_EQ(ZQ::GetDisabledDiffuseTexture(), -1);
    EXPECT_EQ(ZQ::GetCurrentShaderParams(), nullptr);
    EXPECT_EQ(ZQ::TextureManager::Get(), nullptr);
    EXPECT_EQ(ZQ::GetInstanceBufferBytes(), 0u);
    ZQ::GetRendererHooks() = {};
    g_services = nullptr;
}

TEST_F(EngineTest, ANewLightSetReplacesTheOldWithEverySlotChanged) {
    ZQ::LightSet lights;
    lights.slots[27].colour = {1.0f, 0.5f, 0.25f, 1.0f};
    lights.changed = 0x5;
    engine->SetLightSet(lights);
    const ZQ::LightSet* set = engine->GetLightSet();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->changed, 0x0FFFFFFFu);
    EXPECT_FLOAT_EQ(set->slots[27].colour.y, 0.5f);
    engine->SetLightSet(ZQ::LightSet{});
    EXPECT_FLOAT_EQ(set->slots[27].colour.y, 0.0f);
    EXPECT_EQ(set->changed, 0x0FFFFFFFu);
}

TEST_F(EngineTest, OfTwoVideoModeRequestsBeforeAFrameTheSecondIsCarriedOut) {
    ZQTest::RecordingServices services;
    engine->RequestVideoModeChange(320, 240, 32, 0, false, false);
    engine->RequestVideoModeChange(160, 120, 32, 0, false, true);
    EXPECT_EQ(engine->GetVideoModeChangeState(), ZQ::Engine::kVideoModeRequested);
    engine->Handover().CloseBuildTurn();
    engine->ChangeVideoMode();
    EXPECT_EQ(engine->GetVideoModeChangeState(), ZQ::Engine::kVideoModeNone);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(engine->GetDevice()->GetRenderTargetSize(0, width, height));
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 120u);
    // The device's reset dropped the frame data (the particles' frame lists change halves), then the
    // interface learns the new screen size.
    EXPECT_EQ(services.Take(), (Steps{"ParFlipFrame", "UILSetScreenSize"}));
    // The billboard scale follows the new height, and a waiting builder is let go.
    EXPECT_FLOAT_EQ(engine->GetBillboardScale(), 120.0f * ZQ::Vars::zq_BillboardDistanceModifier.Get() / 768.0f);
    EXPECT_TRUE(engine->Handover().IsBuildTurnOpen());
    // Nothing more is pending.
    engine->ChangeVideoMode();
    EXPECT_EQ(services.Take(), Steps{});
}

// The frame is composed on the screen target; only a screen target other than the back buffer is
// copied into it before the interface is drawn.
TEST_F(EngineTest, TheScreenTargetIsCopiedIntoTheBackBufferOnlyWhenItIsAnother) {
    constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;
    ZQ::RenderDevice& device = *engine->GetDevice();
    ZQ::RenderTargetDesc rt;
    rt.width = 64;
    rt.height = 32;
    const int32_t offscreen = device.CreateRenderTarget(rt);
    ASSERT_GT(offscreen, 0);
    PlaceCamera();
    RecordEvents();
    uint32_t atInterface = 0;
    struct Case {
        bool offscreen;
        uint32_t want;
    } cases[] = {{true, kRed}, {false, kBlue}};
    for (const Case& c : cases) {
        engine->SetScreenTarget(c.offscreen ? offscreen : 0);
        // The scene turns the screen target red; once post-processing is done the back buffer is
        // made blue, so only a copy brings the red into it.
        events->onEvent = [&, c](int32_t event) {
            if (event == 6) (void)device.GetDevice()->Clear(0, nullptr, 1, kRed, 1.0f, 0);
            if (event == 8 && c.offscreen) {
                device.SelectRenderTarget(0, true);
                (void)device.GetDevice()->Clear(0, nullptr, 1, kBlue, 1.0f, 0);
                device.SelectRenderTarget(offscreen, true);
            }
            if (event == 8 && !c.offscreen) (void)device.GetDevice()->Clear(0, nullptr, 1, kBlue, 1.0f, 0);
            if (event == 9) atInterface = device.ReadBackBufferPixel(1, 1);
        };
        BuildOnOtherThread();
        engine->Render();
        EXPECT_EQ(atInterface, c.want) << c.offscreen;
    }
    engine->SetScreenTarget(0);
    events.reset();
    device.ReleaseRenderTarget(offscreen);
}

}  // namespace
