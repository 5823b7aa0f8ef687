// The engine's life cycle and its frame on two threads over the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "QAR/crDebug.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/LuaTestReader.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Mesh/reMeshUpload.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"

namespace {

using ZQTest::EngineTest;
using ZQTest::FakeEngineTime;
using ZQTest::IntVarScope;

// ---- window description and the boot script's size rule ----------------------------------------

TEST(EngineWindow, ASizeBelowTheMinimumGivesTheDefaultSizeInBothDirections) {
    struct Case {
        int32_t width, height, minWidth, minHeight;
        int32_t wantWidth, wantHeight;
    } cases[] = {
        {800, 600, 1024, 1, 1024, 768},   // too narrow: both from the default
        {1280, 600, 1, 720, 1024, 768},   // too low
        {1280, 1024, 1024, 768, 1280, 1024},
        {0, 0, 1, 1, 1024, 768},          // nothing configured
    };
    for (const Case& c : cases) {
        ZQ::RenderWindowDesc desc;
        desc.width = c.width;
        desc.height = c.height;
        ZQ::ApplyMinimumWindowSize(desc, c.minWidth, c.minHeight, 1024, 768);
        EXPECT_EQ(desc.width, c.wantWidth) << c.width << "x" << c.height;
        EXPECT_EQ(desc.height, c.wantHeight) << c.width << "x" << c.height;
    }
}

TEST(EngineWindow, TheConfigurationGivesTheWindowAndDeviceFlags) {
    ZQTest::IntVarScope width(ZQ::Vars::config_Width, 800);
    ZQTest::IntVarScope depth(ZQ::Vars::config_DepthBits, 16);
    ZQTest::IntVarScope colour(ZQ::Vars::config_ColorBits, 16);
    ZQTest::IntVarScope vsync(ZQ::Vars::config_VSync, 1);
    ZQTest::StrVarScope align(ZQ::Vars::config_Align, "bottom right");
    const bool wasFull = ZQ::Vars::config_IsFullscreen.Get();
    ZQ::Vars::config_IsFullscreen.Set(true);
    ZQ::RenderWindowDesc desc;
    ZQ::GetRenderWindowParams(desc);
    ZQ::Vars::config_IsFullscreen.Set(wasFull);
    EXPECT_EQ(desc.width, 800);
    EXPECT_EQ(desc.height, 0);
    EXPECT_EQ(desc.windowFlags, 1u | 2u | 16u | 64u);
    EXPECT_EQ(desc.deviceFlags, 1u | 0x400u | 4u | 0x200u);
    EXPECT_EQ(desc.vertexChunkBytes, 1024u * 1024u);
}

// ---- clock, pacing and the cull stamp ------------------------------------------------------------

TEST(EngineClock, AStallOfMoreThanTwoSecondsAddsNothing) {
    ZQ::RenderClock clock;
    clock.Reset(1000);
    clock.Advance(1100);
    EXPECT_FLOAT_EQ(clock.unscaled, 0.1f);
    clock.Advance(6100);  // a debugger held the process for 5 s
    EXPECT_FLOAT_EQ(clock.unscaled, 0.1f);
    EXPECT_FLOAT_EQ(clock.unscaledDelta, 0.0f);
    clock.scale = 2.0f;
    clock.Advance(6600);
    EXPECT_FLOAT_EQ(clock.unscaled, 0.6f);
    EXPECT_FLOAT_EQ(clock.scaled, 1.2f);
}

TEST(EngineClock, MaxFpsGivesAnIntervalAndNoneAtZeroOrBelow) {
    EXPECT_EQ(ZQ::MaxFpsInterval(3), 333u);
    EXPECT_EQ(ZQ::MaxFpsInterval(60), 16u);
    EXPECT_EQ(ZQ::MaxFpsInterval(0), 0u);
    EXPECT_EQ(ZQ::MaxFpsInterval(-5), 0u);  // compared unsigned it would sleep for weeks
}

TEST(EngineClock, TheCullStampNeverTakesOne) {
    EXPECT_EQ(ZQ::NextCullStamp(0), 2);
    EXPECT_EQ(ZQ::NextCullStamp(2), 3);
    EXPECT_EQ(ZQ::NextCullStamp(-1), 0);
    EXPECT_EQ(ZQ::NextCullStamp(INT32_MAX), INT32_MIN);
}

// ---- Init ----------------------------------------------------------------------------------------

TEST(EngineInit, WithoutADeviceAndZQSwitchedOffInitFailsQuietly) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ZQ::ForgetDeviceInfo();
    ZQ::SetAdapterSource([] { return static_cast<D3D9::IAdapter*>(nullptr); });
    const bool wasOn = QAR::Cat::ZQ.IsEnabled();
    QAR::Cat::ZQ.SetEnabled(false);
    {
        ZQ::Engine engine;
        ZQ::RenderWindowDesc desc;
        desc.width = 64;
        desc.height = 32;
        EXPECT_FALSE(engine.Init(desc));
        EXPECT_EQ(engine.GetDevice(), nullptr);
    }
    QAR::Cat::ZQ.SetEnabled(wasOn);
    ZQ::SetAdapterSource(nullptr);
    ZQ::ForgetDeviceInfo();
}

TEST_F(EngineTest, LateInitLoadsTheDepthShaderAndSaysSoInTheLog) {
    TestSupport::ScopedNativeRoot root;
    root.dir.Write(ZQ::kLinearDepthShader, "texture Tex;\nfloat4x4 ProjectionIT;\ntechnique T { pass P { } }\n");
    TestSupport::LogCapture log;
    TestSupport::CategoryScope debug(QAR::Cat::Debug, true);  // where the steps' times go
    EXPECT_FALSE(engine->Handover().IsLateInitialised());
    engine->LateInit();
    EXPECT_TRUE(engine->Handover().IsLateInitialised());
    ASSERT_NE(engine->GetDepthShader(), nullptr);
    EXPECT_NE(engine->GetDepthShader()->GetEffect(), nullptr);
    const std::string text = log.Text();
    EXPECT_NE(text.find("Engine :: LateInit\n"), std::string::npos);
    for (const char* step : {"LateInit::TextureManager: ", "LateInit::Atlases::ReloadAtlasIndex: ",
                             "LateInit::Atlases::LoadAtlases: ", "LateInit::Atlases: ", "Engine :: LateInit: "})
        EXPECT_NE(text.find(step), std::string::npos) << step;
}

// The engine's end writes the time its shaders took to compile (or that no compile ran).
TEST_F(EngineTest, TheTeardownReportsTheShaderCompileTime) {
    TestSupport::LogCapture log;
    TestSupport::CategoryScope debug(QAR::Cat::Debug, true);
    TearDown();
    const std::string text = log.Text();
    EXPECT_NE(text.find("Shader :: CompileEffect"), std::string::npos) << text;
}

// Requests before the device thread serves one count as one, and the serving clears it.
TEST_F(EngineTest, ABillboardAtlasRequestIsTakenOnceAndSaysSo) {
    TestSupport::LogCapture log;
    engine->GenerateBillboardAtlas();  // nothing asked, nothing done
    engine->RequestBillboardAtlas();
    engine->RequestBillboardAtlas();
    engine->GenerateBillboardAtlas();
    engine->GenerateBillboardAtlas();
    EXPECT_FALSE(engine->TakeBillboardAtlasRequest());
    const std::string text = log.Text();
    const size_t first = text.find("Billboard atlas requested");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("Billboard atlas requested", first + 1), std::string::npos);
}

// A mesh system whose atlas step finds the game lock held elsewhere the first `busy` times.
class BusyAtlasMeshes final : public ZQ::IMeshSystem {
public:
    void LoadBinaryPacks() override {}
    void UpdateSkinning() override {}
    void UpdateCodeRenderables() override {}
    bool GenerateBillboardAtlas(int32_t) override { return ++calls > busy; }
    int busy = 2, calls = 0;
};

// The request stays while the lock is busy, so the first frame that finds it free serves it.
TEST_F(EngineTest, ABillboardAtlasRequestMetByABusyGameLockWaitsForALaterFrame) {
    BusyAtlasMeshes meshes;
    ZQ::IMeshSystem* before = ZQ::SetMeshSystem(&meshes);
    engine->RequestBillboardAtlas();
    for (int frame = 0; frame < 5; ++frame) engine->GenerateBillboardAtlas();
    EXPECT_EQ(meshes.calls, 3) << "two busy frames, then served once";
    EXPECT_FALSE(engine->TakeBillboardAtlasRequest());
    (void)ZQ::SetMeshSystem(before);
}

TEST_F(EngineTest, TheRecordingDevicesMessagesGoIntoTheLog) {
    TestSupport::LogCapture log;
    D3D9::ITexture* texture = nullptr;
    EXPECT_NE(engine->GetDevice()->GetDevice()->CreateTexture(0, 0, 1, 0, D3D9::Format::A8R8G8B8,
                                                              D3D9::Pool::Managed, texture),
              D3D9::Result::Ok);
    EXPECT_EQ(texture, nullptr);
    EXPECT_NE(log.Text().find("Recording device: CreateTexture refused"), std::string::npos);
}

TEST_F(EngineTest, InitMakesTheDeviceTheShaderCacheAndTheTextureManager) {
    EXPECT_TRUE(engine->GetDevice()->IsCreated());
    EXPECT_NE(ZQ::GetEngineShaderCache(), nullptr);
    EXPECT_NE(ZQ::TextureManager::Get(), nullptr);
    EXPECT_NE(ZQ::GetRenderObjGC(), nullptr);
    EXPECT_EQ(ZQ::GetEngine(), engine.get());
    EXPECT_TRUE(engine->HasScene());
    EXPECT_STREQ(ZQ::GetGpuClass().c_str(), "GPU_DX9") << "the best class a shader model 3 adapter allows";
}

// ---- the frame -----------------------------------------------------------------------------------

TEST_F(EngineTest, AFrameRaisesItsEventsInOrderAndPresents) {
    PlaceCamera();
    RecordEvents();
    engine->Render();  // device side before anything was built: nothing drawn
    EXPECT_EQ(Presents(), 0u);
    EXPECT_FALSE(engine->HasFrameInFlight());
    BuildOnOtherThread();
    EXPECT_TRUE(engine->HasFrameInFlight());  // built, not yet composed
    bool inFlightWhileDrawn = false;
    events->onEvent = [&](int32_t event) {
        if (event == ZQ::RenderEvent::SceneCleared) inFlightWhileDrawn = engine->HasFrameInFlight();
    };
    engine->Render();
    events->onEvent = nullptr;
    EXPECT_TRUE(inFlightWhileDrawn);
    EXPECT_FALSE(engine->HasFrameInFlight());
    EXPECT_EQ(Presents(), 1u);
    EXPECT_EQ(engine->Handover().PresentedFrames(), 1u);
    EXPECT_EQ(events->Take(), (std::vector<int32_t>{0, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(engine->Handover().IsBuildTurnOpen());
}

// With every part null the engine still builds, draws and presents its frames: no part is needed.
TEST_F(EngineTest, FramesPresentWithEveryPartNull) {
    ZQ::NullShadowPart shadows;
    ZQ::NullImmediatePart immediate;
    ZQ::NullPostProcessPart post;
    ZQ::NullScreenshotPart screenshots;
    ZQ::NullWaterSkyPart waterSky;
    ZQ::NullDebugDrawPart debug;
    ZQ::NullFrameTimeOverlayPart overlay;
    ZQ::NullLightsPart lights;
    ZQ::SetShadowPart(&shadows);
    ZQ::SetImmediatePart(&immediate);
    ZQ::SetPostProcessPart(&post);
    ZQ::SetScreenshotPart(&screenshots);
    ZQ::SetWaterSkyPart(&waterSky);
    ZQ::SetDebugDrawPart(&debug);
    ZQ::SetFrameTimeOverlayPart(&overlay);
    ZQ::SetLightsPart(&lights);
    PlaceCamera();
    for (int i = 0; i < 2; ++i) {
        BuildOnOtherThread();
        engine->Render();
    }
    EXPECT_EQ(Presents(), 2u);
    // The real parts come back for the teardown, which frees what their Init made.
    ZQ::SetShadowPart(nullptr);
    ZQ::SetImmediatePart(nullptr);
    ZQ::SetPostProcessPart(nullptr);
    ZQ::SetScreenshotPart(nullptr);
    ZQ::SetWaterSkyPart(nullptr);
    ZQ::SetDebugDrawPart(nullptr);
    ZQ::SetFrameTimeOverlayPart(nullptr);
    ZQ::SetLightsPart(nullptr);
}

TEST_F(EngineTest, FrameNPlusOneIsBuiltWhileFrameNIsDrawn) {
    PlaceCamera();
    RecordEvents();
    BuildOnOtherThread();
    // While frame 1 is drawn (between its clear and its present) the builder builds frame 2.
    int32_t startedDuringDraw = -1;
    events->onEvent = [&](int32_t event) {
        if (event != ZQ::RenderEvent::SceneCleared || startedDuringDraw >= 0) return;
        ASSERT_TRUE(engine->Handover().IsBuildTurnOpen()) << "the builder was not released";
        BuildOnOtherThread();
        startedDuringDraw = engine->GetFramesStarted();
    };
    engine->Render();
    EXPECT_EQ(startedDuringDraw, 2);
    events->onEvent = nullptr;
    engine->Render();  // frame 2, built meanwhile
    EXPECT_EQ(Presents(), 2u);
}

// While the next frame is built the device draws with the default block handed over with its own
// frame: the builder's writes to the engine's block (its camera here) never reach the block the
// device reads, and ThreadSanitizer sees no shared access.
TEST_F(EngineTest, TheDefaultBlockIsHandedOverWithTheFrame) {
    PlaceCamera(10.0f);
    RecordEvents();
    BuildOnOtherThread();
    Sys::Thread builder;
    bool started = false;
    float drawnX = 0.0f;
    const ZQ::ShaderParams* drawnBlock = nullptr;
    events->onEvent = [&](int32_t event) {
        if (event == ZQ::RenderEvent::SceneCleared && !started) {
            started = true;
            PlaceCamera(20.0f);  // the builder is held at this point: frame 2 looks from x = 20
            ASSERT_TRUE(builder.Start("builder", Sys::Thread::kReaderStack, [this] { engine->Render(); }));
        } else if (event == ZQ::RenderEvent::InterfaceDrawn && started && !drawnBlock) {
            engine->SetDrawView(nullptr);
            drawnBlock = ZQ::GetCurrentShaderParams();
            drawnX = drawnBlock->GetViewTransform().position.x;
        }
    };
    engine->Render();
    ASSERT_TRUE(started);
    ASSERT_TRUE(builder.Join());
    events->onEvent = nullptr;
    ASSERT_NE(drawnBlock, nullptr);
    EXPECT_NE(drawnBlock, &engine->GetShaderParams());
    EXPECT_EQ(drawnX, 10.0f);
    EXPECT_EQ(engine->GetShaderParams().GetViewTransform().position.x, 20.0f);
    engine->Render();  // frame 2 and its own block
    engine->SetDrawView(nullptr);
    EXPECT_EQ(ZQ::GetCurrentShaderParams()->GetViewTransform().position.x, 20.0f);
}

TEST_F(EngineTest, NoPresentWithoutACamera) {
    RecordEvents();
    BuildOnOtherThread();
    engine->Render();
    EXPECT_EQ(Presents(), 0u);
    EXPECT_EQ(events->Take(), (std::vector<int32_t>{0}));
}

TEST_F(EngineTest, PauseRedrawsOneMoreFrameAndUnpauseWaitsForANewOne) {
    PlaceCamera();
    IntVarScope pause(ZQ::Vars::zq_PauseRQ, 1);
    engine->Render();  // the device latches the pause
    EXPECT_TRUE(engine->Handover().IsQueuePaused());
    BuildOnOtherThread();  // one more frame is built
    EXPECT_TRUE(engine->IsFrozen());
    EXPECT_TRUE(engine->Handover().IsPausedFrameBuilt());
    BuildOnOtherThread();  // frozen: builds nothing
    EXPECT_EQ(engine->GetFramesStarted(), 1);
    engine->Render();
    const int32_t drawnHalf = ZQ::GetRenderFrameIndex();
    for (int redraw = 0; redraw < 2; ++redraw) {
        engine->Render();
        EXPECT_EQ(ZQ::GetRenderFrameIndex(), drawnHalf) << "from the halves its builder wrote";
    }
    EXPECT_EQ(Presents(), 3u) << "the paused frame is drawn again each time";
    ZQ::Vars::zq_PauseRQ.Set(0);
    engine->Render();
    EXPECT_EQ(Presents(), 3u) << "unpaused, the kept frame is not drawn again";
    BuildOnOtherThread();
    engine->Render();
    EXPECT_EQ(Presents(), 4u);
}

TEST_F(EngineTest, DroppedFrameDataReleasesTheBuilderAndDrawsNothing) {
    PlaceCamera();
    BuildOnOtherThread();
    engine->ClearFrameData();
    engine->Handover().CloseBuildTurn();
    engine->Render();
    EXPECT_TRUE(engine->Handover().IsBuildTurnOpen()) << "a waiting builder is let go";
    EXPECT_FALSE(engine->Handover().IsDrawSkipPending());
    engine->Render();
    EXPECT_EQ(Presents(), 0u) << "the dropped frame is not drawn";
    BuildOnOtherThread();
    engine->Render();
    EXPECT_EQ(Presents(), 1u);
}

TEST_F(EngineTest, TheSixtySixthFailedFrameResumesWithItsLogLine) {
    TestSupport::LogCapture log;
    PlaceCamera();
    IntVarScope resume(ZQ::Vars::zq_ResumeFailedRender, 1);
    engine->GetDevice()->SetResourceFailure();
    for (int i = 0; i < 65; ++i) {
        BuildOnOtherThread();
        engine->Render();
    }
    EXPECT_EQ(Presents(), 0u);
    EXPECT_EQ(engine->GetResourceFailureFrames(), 65u);
    engine->Render();
    EXPECT_EQ(Presents(), 1u);
    EXPECT_FALSE(engine->GetDevice()->HasResourceFailure());
    EXPECT_NE(log.Text().find("** IGNORING the resource failure flag and continuing as if nothing has happened!"),
              std::string::npos);
}

// A static mesh with more vertex data than a chunk (as 50,000 vertices are for the game's 1 MB
// chunks; here a chunk of 64 Kb and a mesh just past it) gets a vertex range of its own, and the
// frames after its upload are drawn and presented.
TEST_F(EngineTest, AMeshLargerThanAChunkUploadsAndTheFramesGoOn) {
    TestSupport::ScopedNativeRoot root;
    constexpr uint32_t kChunk = 64 << 10;
    ZQ::StaticMeshData big;
    big.format = 2;  // 32-byte vertices
    big.vertexCount = kChunk / 32 + 1;
    big.indexCount = 3;
    big.bounds.radius = 1.0f;
    big.vertices.assign(size_t(big.vertexCount) * ZQ::StaticMeshFormat::FloatsOf(big.format), 0.25f);
    big.indices = {0, 1, uint16_t(big.vertexCount - 1)};
    std::vector<uint8_t> bytes;
    ZQ::WriteStaticMeshFile(big, bytes);
    root.dir.Write("Meshes/big.smsh", std::string(bytes.begin(), bytes.end()));
    TestSupport::LogCapture log;
    PlaceCamera();
    // The engine of these tests draws through recording services; the static mesh factory is the
    // real one.
    ZQ::VertexBufferChunkedList vertices{kChunk};
    ZQ::IndexBufferChunkedList indices{kChunk};
    ZQ::StaticMeshFactory::Init(engine->GetDevice()->GetDevice(), vertices, indices);
    QAR::RCPtr<ZQ::IMesh> mesh = ZQ::GetStaticMesh("Meshes/big.smsh", 1);
    ZQ::ProcessDeviceQueues();
    ASSERT_TRUE(mesh) << log.Text();
    EXPECT_TRUE(mesh->IsUploaded());
    ASSERT_EQ(vertices.GetChunkCount(), 1u);
    EXPECT_EQ(vertices.GetChunk(0).GetCount(), (kChunk / 32 + 1) * 32);
    EXPECT_FALSE(engine->GetDevice()->HasResourceFailure());
    for (int i = 0; i < 3; ++i) {
        BuildOnOtherThread();
        engine->Render();
    }
    EXPECT_EQ(Presents(), 3u);
    ZQ::ReleaseStaticMesh(mesh);
    ZQ::ProcessDeviceQueues();
    ZQ::StaticMeshFactory::Shutdown();
    vertices.ReleaseAll();
    indices.ReleaseAll();
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Failed to allocate"), std::string::npos) << text;
    // Past the largest range a list gives, an upload is refused by name before anything is made.
    TestSupport::LogCapture refusal;
    EXPECT_TRUE(ZQ::MeshUpload::Fits("VertexMeshAnim", "Meshes/tree.vanm", ZQ::ChunkBook::kMaxOwnChunkBytes, 0));
    EXPECT_FALSE(ZQ::MeshUpload::Fits("VertexMeshAnim", "Meshes/tree.vanm", ZQ::ChunkBook::kMaxOwnChunkBytes + 1, 0));
    EXPECT_NE(refusal.Text().find("VertexMeshAnim 'Meshes/tree.vanm' is too large to upload (65536 Kb of vertices"),
              std::string::npos);
}

TEST_F(EngineTest, MaxFpsPacesTheFramesOnTheEngineClock) {
    PlaceCamera();
    struct Case {
        int32_t maxFps;
        std::vector<uint32_t> sleeps;
    } cases[] = {{3, {333}}, {0, {}}, {-4, {}}};
    for (const Case& c : cases) {
        IntVarScope maxFps(ZQ::Vars::zq_MaxFps, c.maxFps);
        BuildOnOtherThread();
        engine->Render();  // sets the pacing tick
        FakeEngineTime::Sleeps().clear();
        BuildOnOtherThread();
        engine->Render();  // no time has passed: the whole interval is slept
        EXPECT_EQ(FakeEngineTime::Sleeps(), c.sleeps) << c.maxFps;
    }
}

// The set-up toggles the frame index once it has the built frame, so the device reads the halves
// the builder wrote; the debug-queue index toggles at every set-up, also one that drops its frame.
// No built frame, no set-up: neither moves.
TEST_F(EngineTest, TheSetUpTogglesTheFrameIndexAndTheDebugQueueIndex) {
    PlaceCamera();
    engine->Render();
    const int32_t frameIndex = ZQ::GetRenderFrameIndex(), debugIndex = ZQ::GetDebugQueueIndex();
    EXPECT_EQ(ZQ::CurrentFrameHalf(), frameIndex);
    int32_t builderHalf = -1;
    RunOnOtherThread([&] {
        builderHalf = ZQ::CurrentFrameHalf();
        engine->Render();
    });
    EXPECT_EQ(builderHalf, 1 - frameIndex);
    engine->Render();
    EXPECT_EQ(ZQ::GetRenderFrameIndex(), 1 - frameIndex);
    EXPECT_EQ(ZQ::CurrentFrameHalf(), builderHalf) << "the device reads what the builder wrote";
    EXPECT_EQ(ZQ::GetDebugQueueIndex(), 1 - debugIndex);
    engine->Render();  // nothing built since
    EXPECT_EQ(ZQ::GetRenderFrameIndex(), 1 - frameIndex);
    EXPECT_EQ(ZQ::GetDebugQueueIndex(), 1 - debugIndex);

    // Shaders that no longer fit the configuration: the frame is dropped after the debug queue's flip.
    IntVarScope soft(ZQ::Vars::zq_SoftShadows, 1 - ZQ::Vars::zq_SoftShadows.Get());
    BuildOnOtherThread();
    engine->Render();
    EXPECT_EQ(Presents(), 1u);
    EXPECT_EQ(ZQ::GetRenderFrameIndex(), 1 - frameIndex);
    EXPECT_EQ(ZQ::GetDebugQueueIndex(), debugIndex);
}

// The frame carries the texture-streaming switch it was built with: streaming switched while the
// frame waits for the device does not change the frame's.
TEST_F(EngineTest, AFrameKeepsTheStreamingSwitchItWasBuiltWith) {
    PlaceCamera();
    ZQ::TextureManager* textures = ZQ::TextureManager::Get();
    ASSERT_NE(textures, nullptr);
    const bool was = textures->IsDTMEnabled();
    EXPECT_FALSE(engine->IsFrameStreaming()) << "no frame drawn yet";
    for (const bool on : {true, false}) {
        textures->EnableDTM(on);
        ASSERT_EQ(textures->IsDTMEnabled(), on);
        BuildOnOtherThread();
        textures->EnableDTM(!on);
        engine->Render();
        EXPECT_EQ(engine->IsFrameStreaming(), on);
    }
    textures->EnableDTM(was);
}

TEST_F(EngineTest, LockCameraKeepsCullingOnTheLockedView) {
    PlaceCamera(10.0f);
    engine->ApplyView();
    IntVarScope lock(ZQ::Vars::zq_LockCamera, 1);
    PlaceCamera(50.0f);
    engine->ApplyView();
    EXPECT_FLOAT_EQ(engine->GetCameraView().placement.position.x, 50.0f);
    EXPECT_FLOAT_EQ(engine->GetLockedView().placement.position.x, 10.0f);
    ZQ::Vars::zq_LockCamera.Set(0);
    engine->ApplyView();
    EXPECT_FLOAT_EQ(engine->GetLockedView().placement.position.x, 50.0f);
}

// An entity reload drops the frame data from the logic thread while the device draws; the draw
// lock keeps the two apart (run under ThreadSanitizer in the tsan preset).
TEST_F(EngineTest, AnOffThreadClearDuringFramesIsSafe) {
    PlaceCamera();
    std::atomic<bool> stop{false};
    Sys::Thread clearer;
    ASSERT_TRUE(clearer.Start("clearer", Sys::Thread::kMinStack, [&] {
        while (!stop.load()) engine->ClearFrameData();
    }));
    for (int i = 0; i < 200; ++i) {
        BuildOnOtherThread();
        engine->Render();
    }
    stop.store(true);
    ASSERT_TRUE(clearer.Join());
    engine->ClearFrameData();
    engine->Render();  // the skipped draw
    BuildOnOtherThread();
    const uint32_t before = Presents();
    engine->Render();
    EXPECT_EQ(Presents(), before + 1);
}

// A job under held frames (a script's reload) sees no frame come in flight after it dropped them,
// while another thread keeps building and the device keeps drawing.
TEST_F(EngineTest, AJobUnderHeldFramesSeesNoFrameBuiltOrDrawn) {
    PlaceCamera();
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0}, jobs{0};
    Sys::Thread holder;
    ASSERT_TRUE(holder.Start("holder", Sys::Thread::kMinStack, [&] {
        while (!stop.load()) {
            engine->HoldFrames([&] {
                engine->ClearFrameData();
                for (int i = 0; i < 50; ++i) seen += engine->HasFrameInFlight() ? 1 : 0;
                ++jobs;
            });
        }
    }));
    for (int i = 0; i < 200; ++i) {
        BuildOnOtherThread();
        engine->Render();
    }
    stop.store(true);
    ASSERT_TRUE(holder.Join());
    EXPECT_GT(jobs.load(), 0);
    EXPECT_EQ(seen.load(), 0);
    engine->Render();  // the skipped draw
    BuildOnOtherThread();
    const uint32_t before = Presents();
    engine->Render();
    EXPECT_EQ(Presents(), before + 1);
}

// ---- a device reset and the post-processing chain --------------------------------------------

// What the chain looked like when the reset's loss callbacks ran (the chain's share of the loss
// done, the device not yet reset) and when its reset callbacks ran (the device back, the chain not
// yet reloaded).
struct ChainAtReset {
    static inline std::vector<int32_t> chainTargets;
    static inline size_t registersAtLoss = 99, poolAtLoss = 99, liveAtLoss = 99, registersAtReset = 99;
    static void OnLost() {
        registersAtLoss = ZQ::GetPostRegisters().size();
        poolAtLoss = ZQ::GetPostTargetPoolSize();
        liveAtLoss = 0;
        for (int32_t index : chainTargets)
            liveAtLoss += ZQ::GetEngine()->GetDevice()->GetRenderTarget(index) != nullptr;
    }
    static bool OnReset() {
        registersAtReset = ZQ::GetPostRegisters().size();
        return true;
    }
};

std::vector<int32_t> ChainTargets() {
    std::vector<int32_t> targets;
    for (const ZQ::PostRegister& r : ZQ::GetPostRegisters())
        if (r.kind == ZQ::PostRegisterKind::Target && r.index > 0) targets.push_back(r.index);
    return targets;
}

// A lost device reset through the engine releases the chain's targets before the device is reset
// and loads the chain again, forced, once it is back: also in wire-frame, never with
// post-processing off, and then at the first frame after it is switched back on (its targets went
// with the reset); every load but the first says it reloaded. The frames before each reset
// run the chain, so its shaders have had the targets' textures as inputs: a texture an effect
// still held would outlive its target and the reset would be refused.
TEST_F(EngineTest, ADeviceResetReleasesTheChainsTargetsAndReloadsItForced) {
    TestSupport::ScopedNativeRoot root;
    root.dir.Write("shaders/pp.fx", "float4 data;\ntexture tex0;\ntechnique T { pass P { } pass Q { } }\n");
    ZQTest::LuaTestReader reader;
    reader.files["chain.lua"] =
        "pp_effect = { { renderpath = 'GPU_DX9', fxfile = 'pp.fx', registers = { half = { size = '0.5' } },"
        " stages = { { output = 'half', inputs = { '#scene' } }, { output = '#screen', inputs = { 'half' } } } } }";
    const auto loads = [&reader] { return std::count(reader.runs.begin(), reader.runs.end(), "chain.lua"); };
    ZQTest::StrVarScope chain(ZQ::Vars::zq_Postprocess, "chain.lua");
    IntVarScope on(ZQ::Vars::zq_EnablePostprocess, 1);
    ZQ::GetPostProcessPart().SetUpPostProcessing();
    TestSupport::LogCapture log;
    PlaceCamera();
    BuildOnOtherThread();
    engine->Render();
    ASSERT_EQ(loads(), 1);
    ASSERT_EQ(ChainTargets().size(), 2u) << "the scene copy and half";

    ZQ::RegisterLostCallback(ChainAtReset::OnLost);
    ZQ::RegisterResetCallback(ChainAtReset::OnReset);
    // The frame in flight at a reset is dropped; the one after it runs the frame's own check.
    const auto frameAfterReset = [this] {
        for (int frame = 0; frame < 2; ++frame) {
            BuildOnOtherThread();
            engine->Render();
        }
    };
    struct Case {
        int32_t wireframe, enabled;
        bool reloaded;
    } cases[] = {{0, 1, true}, {1, 1, true}, {0, 0, false}};
    for (const Case& c : cases) {
        IntVarScope wire(ZQ::Vars::zq_Wireframe, c.wireframe);
        IntVarScope enabled(ZQ::Vars::zq_EnablePostprocess, c.enabled);
        if (c.wireframe == 0 && c.enabled) {
            BuildOnOtherThread();
            engine->Render();  // the chain runs
        }
        ChainAtReset::chainTargets = ChainTargets();
        const auto before = loads();
        control->LoseDevice();
        EXPECT_TRUE(engine->RequestReset()) << c.wireframe << c.enabled;
        EXPECT_EQ(ChainAtReset::registersAtLoss, 0u);
        EXPECT_EQ(ChainAtReset::poolAtLoss, 0u);
        EXPECT_EQ(ChainAtReset::liveAtLoss, 0u) << "released before the device is reset";
        EXPECT_EQ(ChainAtReset::registersAtReset, 0u) << "reloaded after the device is back";
        EXPECT_EQ(loads(), before + (c.reloaded ? 1 : 0)) << c.wireframe << c.enabled;
        EXPECT_EQ(ChainTargets().size(), c.reloaded ? 2u : 0u) << c.wireframe << c.enabled;
        if (c.reloaded) {
            EXPECT_EQ(engine->GetDevice()->GetRenderTarget(ChainTargets()[1])->Desc().width, 32u);
            frameAfterReset();  // the frame's own check finds nothing to load
            EXPECT_EQ(loads(), before + 1);
        }
    }
    ZQ::UnregisterLostCallback(ChainAtReset::OnLost);
    ZQ::UnregisterResetCallback(ChainAtReset::OnReset);
    // Post-processing back on, nothing else changed: the frame in flight at the reset was dropped,
    // the next one loads the chain whose targets went.
    const auto before = loads();
    frameAfterReset();
    EXPECT_EQ(loads(), before + 1) << "the chain released while post-processing was off comes back";
    EXPECT_EQ(ChainTargets().size(), 2u);
    BuildOnOtherThread();
    engine->Render();
    EXPECT_EQ(loads(), before + 1);
    const std::string text = log.Text();
    size_t reloaded = 0;
    for (size_t at = text.find("Post-processing reloaded!"); at != std::string::npos;
         at = text.find("Post-processing reloaded!", at + 1))
        ++reloaded;
    EXPECT_EQ(reloaded, 3u) << "the two forced reloads and the one after, not the first load";
}

}  // namespace
