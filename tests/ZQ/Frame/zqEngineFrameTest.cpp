// The frame's requests to the renderer's parts, in the order both sides make them: shadows,
// reflections, post-processing, the depth view, screenshots before or after the interface, pixel
// reads, the object counter; and the linear depth drawn after the opaque scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QAR/crStats.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/RecordingServices.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqFrameSteps.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"

namespace {

using Steps = std::vector<std::string>;
using ZQTest::IntVarScope;

// The engine with the recording parts; render events go into the same log as the parts' steps.
class EngineFrame : public ZQTest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        services = std::make_unique<ZQTest::RecordingServices>();
        services->noteCulls = true;
        RecordEvents();
        events->onEvent = [this](int32_t event) { services->Note("event " + std::to_string(event)); };
        (void)services->Take();
    }
    void TearDown() override {
        events.reset();
        services.reset();
        EngineTest::TearDown();
    }
    // Builds one frame on another thread and draws it here; the steps of both sides.
    Steps Frame() {
        BuildOnOtherThread();
        engine->Render();
        return services->Take();
    }

    std::unique_ptr<ZQTest::RecordingServices> services;
};

TEST_F(EngineFrame, BothSidesMakeTheirRequestsInTheFramesOrder) {
    PlaceCamera();
    struct Case {
        bool shadows;
        int32_t shadowTweak;
        Steps want;
    } cases[] = {
        {true, 1,
         {// building thread
          "ApplyShadowBias reread", "ProcessDirtyGrassBlocks", "UpdateVisibleBillboardCells", "UpdateWindParams",
          "UpdateSplatRegion", "RenderReflectionView", "BeginShadowView", "CullAndSubmit main", "FitShadowView",
          "ParSubmitVisible", "LoadShadowMatrices", "LoadShadowMatrices", "GetShadowCasterPlanes",
          "CullAndSubmit shadow fill", "FlipPreciseSelection",
          // device thread: set-up
          "UpdateRoads", "UpdateGrannyLodError", "UpdateInfluenceTexture", "UploadSplatIndexBuffers",
          "UpdatePatchVertexSlots", "ResizeGrassSlots", "ParFlipFrame", "InitShadowmap", "EnsureReflectionTargets",
          "EnsureRefractionTarget", "BeginMovieFrame", "EndAccumulatedScreenshot", "EndMovieFrame",
          "BuildBillboardBuffers", "RefreshPatches", "ApplyTerrainChanges", "RenderMinimapObjects",
          "RefreshTerrainDecals", "event 0", "LoadMaterialTextures", "FlipDebugDrawQueue",
          // passes and composition (no terrain: the scene is the sky and the queues)
          "RenderReflectionPass", "RenderShadowPass", "BindShadowmapForSampling", "BeginText3DFrame", "event 5",
          "RenderSky", "event 6", "PostProcess0", "event 7", "PreciseSelectionPass", "PostProcess1", "event 8",
          "DrawCodeRenderables", "DrawText3D", "FlushObjectDebugShapes", "UILRenderFrame", "event 9",
          "DrawFrameTimeOverlay"}},
        {false, 0,
         {"ApplyShadowBias", "ProcessDirtyGrassBlocks", "UpdateVisibleBillboardCells", "UpdateWindParams",
          "UpdateSplatRegion", "RenderReflectionView", "CullAndSubmit main", "ParSubmitVisible", "LoadShadowMatrices",
          "FlipPreciseSelection", "UpdateRoads", "UpdateGrannyLodError", "UpdateInfluenceTexture",
          "UploadSplatIndexBuffers", "UpdatePatchVertexSlots", "ResizeGrassSlots", "ParFlipFrame", "InitShadowmap",
          "EnsureReflectionTargets", "EnsureRefractionTarget", "BeginMovieFrame", "EndAccumulatedScreenshot",
          "EndMovieFrame", "BuildBillboardBuffers", "RefreshPatches", "ApplyTerrainChanges", "RenderMinimapObjects",
          "RefreshTerrainDecals", "event 0", "LoadMaterialTextures", "FlipDebugDrawQueue", "RenderReflectionPass",
          "BeginText3DFrame", "event 5", "RenderSky", "event 6", "PostProcess0", "event 7", "PreciseSelectionPass",
          "PostProcess1", "event 8", "DrawCodeRenderables", "DrawText3D", "FlushObjectDebugShapes", "UILRenderFrame",
          "event 9", "DrawFrameTimeOverlay"}},
    };
    for (const Case& c : cases) {
        services->shadows = c.shadows;
        IntVarScope tweak(ZQ::Vars::zq_EnableShadowTweak, c.shadowTweak);
        EXPECT_EQ(Frame(), c.want) << "shadows " << c.shadows;
    }
}

// With a terrain, the subsystems' frame steps come in the frame's order on both sides: the building
// thread's terrain, grass, billboard, wind and particle steps; the set-up's road, level-of-detail,
// terrain, billboard, minimap and texture steps; the sky, terrain, billboards, horizon water and
// water around the scene's events; world texts, code renderables, debug shapes and the interface.
TEST_F(EngineFrame, WithATerrainTheSubsystemsStepsComeInTheFramesOrder) {
    int realmTerrain = 0;
    engine->SetTerrain(reinterpret_cast<ZQ::ITerrainSource*>(&realmTerrain));
    PlaceCamera();
    (void)services->Take();
    const Steps want = {
        // building thread
        "ApplyShadowBias", "ProcessDirtyGrassBlocks", "UpdateVisibleBillboardCells", "UpdateWindParams",
        "UpdateSplatRegion", "RenderReflectionView", "CullAndSubmit main", "ParSubmitVisible", "LoadShadowMatrices",
        "FlipPreciseSelection",
        // device thread: set-up
        "UpdateRoads", "UpdateGrannyLodError", "UpdateInfluenceTexture", "UploadSplatIndexBuffers",
        "UpdatePatchVertexSlots", "ResizeGrassSlots", "ParFlipFrame", "InitShadowmap", "EnsureReflectionTargets",
        "EnsureRefractionTarget", "BeginMovieFrame", "EndAccumulatedScreenshot", "EndMovieFrame",
        "BuildBillboardBuffers", "RefreshPatches", "ApplyTerrainChanges", "RenderMinimapObjects",
        "RefreshTerrainDecals", "event 0", "LoadMaterialTextures", "FlipDebugDrawQueue",
        // passes and the scene (the sky last by default; no valid reflection: no first horizon water)
        "RenderReflectionPass", "BeginText3DFrame", "event 5", "RenderTerrain", "RenderBillboards", "RenderSky",
        "event 6", "RenderWaterAndInfluence", "RenderHorizonWater 0", "CountVisiblePatches", "PostProcess0",
        "event 7", "PreciseSelectionPass",
        // composition
        "PostProcess1", "event 8", "DrawCodeRenderables", "DrawText3D", "FlushObjectDebugShapes", "UILRenderFrame",
        "event 9", "DrawFrameTimeOverlay"};
    EXPECT_EQ(Frame(), want);
    // The sky first when zq.SkyboxZRange is 0; the road and level-of-detail steps and the grass
    // slots wait while the frame is kept paused.
    {
        IntVarScope first(ZQ::Vars::zq_SkyboxZRange, 0);
        const Steps steps = Frame();
        const auto at = [&](const char* step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
        EXPECT_LT(at("event 5"), at("RenderSky"));
        EXPECT_LT(at("RenderSky"), at("RenderTerrain"));
    }
    {
        IntVarScope pause(ZQ::Vars::zq_PauseRQ, 1);
        (void)Frame();  // latched: one more frame is built, then the builder stays frozen
        const Steps steps = Frame();
        for (const char* step : {"UpdateRoads", "UpdateGrannyLodError", "ResizeGrassSlots"})
            EXPECT_EQ(std::count(steps.begin(), steps.end(), step), 0) << step;
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "event 5"), 1) << "the kept frame is drawn again";
    }
    engine->SetTerrain(nullptr);
}

// The frame reads the copies the options pass made: zq.WaterReflection switched on while a frame
// is on its way leaves that frame and the next with the horizon water drawn after the water (no
// reflection), until the main loop's next options pass.
TEST_F(EngineFrame, AnOptionChangedMidFrameWaitsForTheNextOptionsPass) {
    int realmTerrain = 0;
    engine->SetTerrain(reinterpret_cast<ZQ::ITerrainSource*>(&realmTerrain));
    PlaceCamera();
    IntVarScope reflection(ZQ::Vars::zq_WaterReflection, 0);
    engine->ApplyChangedOptions();
    const auto horizonAfterWater = [](const Steps& steps) {
        return std::count(steps.begin(), steps.end(), "RenderHorizonWater 0");
    };
    EXPECT_EQ(horizonAfterWater(Frame()), 1);
    BuildOnOtherThread();
    ZQ::Vars::zq_WaterReflection.Set(1);
    engine->Render();
    EXPECT_EQ(horizonAfterWater(services->Take()), 1) << "mid-frame";
    EXPECT_EQ(horizonAfterWater(Frame()), 1) << "no options pass yet";
    engine->ApplyChangedOptions();
    EXPECT_EQ(horizonAfterWater(Frame()), 0) << "reflection on, its content not yet valid";
    ZQ::Vars::zq_WaterReflection.Set(0);
    engine->ApplyChangedOptions();
    engine->SetTerrain(nullptr);
}

// The application's last layer is drawn after the interface, in scene and loading frames.
TEST_F(EngineFrame, TheFrameEndCallbackFollowsTheInterface) {
    static ZQTest::RecordingServices* s_services = nullptr;
    s_services = services.get();
    ZQ::GetRendererHooks().frameEnd = [] { s_services->Note("frame end"); };
    PlaceCamera();
    Steps steps = Frame();
    auto after = [&](const char* step) {
        const auto at = std::find(steps.begin(), steps.end(), step);
        return at == steps.end() || at + 1 == steps.end() ? std::string() : *(at + 1);
    };
    EXPECT_EQ(after("UILRenderFrame"), "frame end");
    EXPECT_EQ(after("frame end"), "event 9");
    engine->BeginScene();
    engine->RenderLoadingFrame();
    engine->Present();
    steps = services->Take();
    EXPECT_EQ(after("DrawLoadingFrame"), "frame end");
    ZQ::GetRendererHooks().frameEnd = nullptr;
    s_services = nullptr;
}

// A new texture set reloads the atlases and every texture once, at the next frame's set-up; the
// draws learn the screen width and, with streaming off, the largest threshold.
TEST_F(EngineFrame, ANewTextureSetReloadsAllTexturesOnceAndTheDrawsLearnTheScreen) {
    PlaceCamera();
    TestSupport::LogCapture log;
    ZQ::SetQueueScreenWidth(0.0f);
    ZQTest::StrVarScope set(ZQ::Vars::zq_TextureSet, "winter");
    ZQ::Vars::zq_TextureSet.NotifyChanged();  // as a script's write does
    (void)Frame();
    (void)Frame();
    const std::string text = log.Text();
    const size_t first = text.find("Engine: All textures reloaded!");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Engine: All textures reloaded!", first + 1), std::string::npos);
    EXPECT_FALSE(ZQ::Vars::zq_TextureSet.IsChanged());
    EXPECT_FLOAT_EQ(ZQ::GetQueueScreenWidth(), 64.0f);
    EXPECT_FLOAT_EQ(ZQ::GetQueueStreamingThreshold(), 4294967295.0f);
}

TEST_F(EngineFrame, NoPassDrawsAndNothingIsPresentedWithoutACamera) {
    services->shadows = true;
    const Steps steps = Frame();
    EXPECT_EQ(Presents(), 0u);
    for (const char* step : {"RenderShadowPass", "event 5", "PostProcess1", "event 9"})
        EXPECT_EQ(std::count(steps.begin(), steps.end(), step), 0) << step;
}

// The statistics report's frame-steps line counts every built frame and every presented one after
// the warm-up, with the draws the device counted; a frame without a camera is built but never
// presented. At the end of a run the engine writes the line into the log.
TEST_F(EngineFrame, TheFrameStepsLineCountsBuiltAndPresentedFramesAfterTheWarmUp) {
    IntVarScope timers(ZQ::Vars::zq_MaxTimers, 4);
    const auto counted = [](const std::string& report) {
        const size_t at = report.find("Frame steps: ");
        return at == std::string::npos ? std::string("no line") : report.substr(at, report.find(" after", at) - at);
    };
    (void)Frame();
    PlaceCamera();
    for (uint32_t frame = 0; frame < ZQ::FrameStepTimes::kWarmUpFrames + 1; ++frame) (void)Frame();
    EXPECT_EQ(Presents(), ZQ::FrameStepTimes::kWarmUpFrames + 1);
    EXPECT_EQ(counted(QAR::StatsSender::WriteReport(1.0f, false)), "Frame steps: 2 built, 1 drawn");
    TestSupport::LogCapture log;
    events.reset();
    engine.reset();
    EXPECT_EQ(counted(log.Text()), "Frame steps: 2 built, 1 drawn");
}

// A screenshot is taken before the interface unless zq.InterfaceInScreenshot was set when it was
// asked for; it is served once.
TEST_F(EngineFrame, AScreenshotIsTakenBeforeOrAfterTheInterfaceAsRequested) {
    PlaceCamera();
    struct Case {
        int32_t withInterface;
        Steps want;
    } cases[] = {
        {0, {"event 8", "SaveScreenshot shot.png 320x200", "UILRenderFrame", "event 9"}},
        {1, {"event 8", "UILRenderFrame", "event 9", "SaveScreenshot shot.png 320x200"}},
    };
    auto aroundTheInterface = [](const Steps& steps) {
        Steps kept;
        for (const std::string& s : steps)
            if (s == "event 8" || s == "UILRenderFrame" || s == "event 9" || s.rfind("SaveScreenshot", 0) == 0)
                kept.push_back(s);
        return kept;
    };
    for (const Case& c : cases) {
        {
            IntVarScope with(ZQ::Vars::zq_InterfaceInScreenshot, c.withInterface);
            EXPECT_TRUE(ZQ::RequestScreenshot("shot.png", 320, 200));
        }
        EXPECT_EQ(aroundTheInterface(Frame()), c.want) << c.withInterface;
        const Steps steps = Frame();
        EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                                [](const std::string& s) { return s.rfind("SaveScreenshot", 0) == 0; }),
                  0)
            << "served once";
    }
}

// A sample request carries its sub-pixel column and row to the accumulated still, once.
TEST_F(EngineFrame, ASampleRequestTakesOneSampleOfTheStill) {
    PlaceCamera();
    EXPECT_TRUE(ZQ::RequestScreenshotSample(1, 0));
    EXPECT_TRUE(ZQ::IsScreenshotRequestPending());
    Steps steps = Frame();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "AddUpsampledScreenshotSample 1,0"), 1);
    EXPECT_FALSE(ZQ::IsScreenshotRequestPending());
    steps = Frame();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "AddUpsampledScreenshotSample 1,0"), 0) << "served once";
}

TEST_F(EngineFrame, APixelReadIsPendingUntilAFrameIsComposed) {
    PlaceCamera();
    constexpr uint32_t kGreen = 0xFF00FF00u;
    events->onEvent = [this](int32_t event) {
        if (event == ZQ::RenderEvent::InterfaceDrawn)
            (void)engine->GetDevice()->GetDevice()->Clear(0, nullptr, 1, kGreen, 1.0f, 0);
    };
    ZQ::RequestPixelRead(2, 3);
    uint32_t colour = 0;
    EXPECT_FALSE(ZQ::GetPixelReadResult(colour));
    BuildOnOtherThread();
    EXPECT_FALSE(ZQ::GetPixelReadResult(colour)) << "built is not composed";
    engine->Render();
    ASSERT_TRUE(ZQ::GetPixelReadResult(colour));
    EXPECT_EQ(colour, kGreen);
}

TEST_F(EngineFrame, PostProcessingLoadsFirstThenOnAChangeOfChainOrSize) {
    PlaceCamera();
    TestSupport::LogCapture log;
    auto loads = [](const Steps& steps) { return std::count(steps.begin(), steps.end(), "LoadPostProcessing"); };
    EXPECT_EQ(loads(Frame()), 0) << "post-processing off";
    IntVarScope on(ZQ::Vars::zq_EnablePostprocess, 1);
    EXPECT_EQ(loads(Frame()), 1) << "never loaded";
    EXPECT_EQ(loads(Frame()), 0);
    ZQTest::StrVarScope chain(ZQ::Vars::zq_Postprocess, "bloom");
    ZQ::Vars::zq_Postprocess.NotifyChanged();  // as a script's write does
    EXPECT_EQ(loads(Frame()), 1) << "chain changed";
    EXPECT_EQ(loads(Frame()), 0);
    {
        IntVarScope wire(ZQ::Vars::zq_Wireframe, 1);
        ZQ::Vars::zq_Postprocess.Set("blur");
        ZQ::Vars::zq_Postprocess.NotifyChanged();
        EXPECT_EQ(loads(Frame()), 0) << "never in wire-frame";
    }
    EXPECT_EQ(loads(Frame()), 1) << "the change waited";
    ZQ::Vars::zq_Postprocess.ClearChanged();
    // Every load but the first says it reloaded.
    const std::string text = log.Text();
    const size_t first = text.find("Post-processing reloaded!");
    ASSERT_NE(first, std::string::npos);
    const size_t second = text.find("Post-processing reloaded!", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.find("Post-processing reloaded!", second + 1), std::string::npos);
}

// A load that could not run (the game lock held elsewhere) is asked for again at the next check,
// until one goes through.
TEST_F(EngineFrame, APostProcessingLoadThatCouldNotRunIsAskedForAgain) {
    PlaceCamera();
    auto loads = [](const Steps& steps) { return std::count(steps.begin(), steps.end(), "LoadPostProcessing"); };
    IntVarScope on(ZQ::Vars::zq_EnablePostprocess, 1);
    services->postProcessingLoads = false;
    EXPECT_EQ(loads(Frame()), 1) << "never loaded";
    EXPECT_EQ(loads(Frame()), 1) << "again";
    services->postProcessingLoads = true;
    EXPECT_EQ(loads(Frame()), 1) << "again, and through";
    EXPECT_EQ(loads(Frame()), 0);
}

// The screen target changing its size reloads the chain once; another target of the same size
// does not.
TEST_F(EngineFrame, PostProcessingReloadsOnceWhenTheScreenTargetChangesItsSize) {
    PlaceCamera();
    ZQ::RenderDevice& device = *engine->GetDevice();
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(device.GetRenderTargetSize(engine->GetScreenTarget(), width, height));
    ZQ::RenderTargetDesc half, same;
    half.width = width / 2;
    half.height = height / 2;
    same.width = width;
    same.height = height;
    const int32_t halfTarget = device.CreateRenderTarget(half), sameTarget = device.CreateRenderTarget(same);
    ASSERT_GT(halfTarget, 0);
    ASSERT_GT(sameTarget, 0);
    const int32_t screen = engine->GetScreenTarget();
    auto loads = [](const Steps& steps) { return std::count(steps.begin(), steps.end(), "LoadPostProcessing"); };
    IntVarScope on(ZQ::Vars::zq_EnablePostprocess, 1);
    EXPECT_EQ(loads(Frame()), 1) << "never loaded";
    struct Case {
        int32_t target;
        long loads;
        const char* what;
    } cases[] = {{halfTarget, 1, "half the size"}, {halfTarget, 0, "unchanged"}, {screen, 1, "back to the full size"},
                 {sameTarget, 0, "another target of the same size"}};
    for (const Case& c : cases) {
        engine->SetScreenTarget(c.target);
        EXPECT_EQ(loads(Frame()), c.loads) << c.what;
    }
    engine->SetScreenTarget(screen);
    device.ReleaseRenderTarget(halfTarget);
    device.ReleaseRenderTarget(sameTarget);
}

TEST_F(EngineFrame, DebugViewsAndTheObjectCounterAreAskedForWhenSwitchedOn) {
    PlaceCamera();
    services->shadows = true;
    IntVarScope depth(ZQ::Vars::zq_ShowDepthBuffer, 1);
    IntVarScope shadowmap(ZQ::Vars::zq_ShowShadowmap, 1);
    IntVarScope counter(ZQ::Vars::zq_ObjectCounter, 1);
    const Steps steps = Frame();
    const auto at = [&](const char* step) { return std::find(steps.begin(), steps.end(), step) - steps.begin(); };
    ASSERT_LT(at("LoadShadowLightView"), std::ptrdiff_t(steps.size()));
    EXPECT_LT(at("BindShadowmapForSampling"), at("LoadShadowLightView"));
    EXPECT_LT(at("LoadShadowLightView"), at("event 5"));
    EXPECT_LT(at("event 7"), at("DrawDepthBufferView"));
    EXPECT_LT(at("DrawDepthBufferView"), at("PostProcess1"));
    EXPECT_LT(at("DrawFrameTimeOverlay"), at("DrawOverlayNumber 1 0 FF4040FF"));
}

TEST_F(EngineFrame, TheLoadingFrameDrawsTheInterfaceAndTheOverlay) {
    engine->BeginScene();
    engine->RenderLoadingFrame();
    engine->Present();
    EXPECT_EQ(services->Take(), (Steps{"UpdateVideo", "DrawLoadingFrame", "event 9", "DrawFrameTimeOverlay"}));
    EXPECT_EQ(Presents(), 1u);
}

// With the depth shader loaded, the main view draws one full-screen quad into the linear-depth
// texture between its opaque and translucent parts, and the scene's target is current again after.
TEST_F(EngineFrame, TheLinearDepthIsDrawnAfterTheOpaqueScene) {
    TestSupport::ScopedNativeRoot root;
    root.dir.Write(ZQ::kLinearDepthShader, "texture Tex;\nfloat4x4 ProjectionIT;\ntechnique T { pass P { } }\n");
    PlaceCamera();
    auto drawsBetweenOpaqueAndTranslucent = [this] {
        uint64_t atOpaque = 0, atTranslucent = 0;
        D3D9::ISurface* targetAfter = nullptr;
        events->onEvent = [&](int32_t event) {
            if (event == ZQ::RenderEvent::SceneOpaque) atOpaque = control->Counters().draws;
            if (event == ZQ::RenderEvent::SceneTranslucent) {
                atTranslucent = control->Counters().draws;
                (void)engine->GetDevice()->GetDevice()->GetRenderTarget(0, targetAfter);
            }
        };
        D3D9::ISurface* targetBefore = nullptr;
        BuildOnOtherThread();
        engine->Render();
        (void)engine->GetDevice()->GetDevice()->GetRenderTarget(0, targetBefore);
        EXPECT_EQ(targetAfter, targetBefore) << "the scene's target is current again";
        for (D3D9::ISurface* s : {targetAfter, targetBefore})
            if (s) (void)s->Release();
        return atTranslucent - atOpaque;
    };
    EXPECT_EQ(drawsBetweenOpaqueAndTranslucent(), 0u) << "no depth shader yet";
    engine->LateInit();
    ASSERT_NE(engine->GetDepthShader(), nullptr);
    EXPECT_EQ(drawsBetweenOpaqueAndTranslucent(), 1u);
}

}  // namespace
