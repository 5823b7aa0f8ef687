// The frame: Render builds the scene side of the next frame on any thread but the device thread,
// and on the device thread sets the built frame up, hands the other frame data set back to the
// builder, draws it and presents. The steps of the terrain, meshes, particles, interface and the
// renderer's later parts are calls on their interfaces, which do nothing until those land.
#include "ZQ/Frame/zqEngine.h"

#include <cmath>
#include <mutex>
#include <string>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderTargets.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Frame/zqWater.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reMeshes.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reDynLights.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Scene/reRenderHooks.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Texture/txTexture.h"
#include "ZQ/Texture/txTextureDTM.h"
#include "ZQ/Texture/txBlend.h"
#include "ZQ/UI/zqUserInterface.h"

namespace ZQ {

namespace {

// Frames in a row with the resource-failure flag after which zq.ResumeFailedRender draws anyway.
constexpr uint32_t kResumeAfterFailedFrames = 66;

bool HasCamera(const View& view) { return view.placement.IsPlaced(); }

}  // namespace

void Engine::Render() {
    if (OnDeviceThread()) RenderDeviceSide(Vars::zq_PauseRQ.Get() != 0);
    else RenderSceneSide();
}

// ---- scene side ---------------------------------------------------------------------------------

void Engine::RenderSceneSide() {
    std::lock_guard<QAR::CriticalSection> build(m_buildLock);
    if (!m_frameA || m_frozen.load()) return;
    const uint64_t start = Sys::ThreadCpuNs();
    PrepareFrame();
    const uint64_t prepared = Sys::ThreadCpuNs();
    GetTerrainFrameSteps().UpdateSplatRegion(m_preparing->main->cameraPos);
    GetWaterSkyPart().RenderReflectionView(*m_preparing);
    RenderMainAndShadowViews();
    m_frameSteps.AddBuilt(prepared - start, Sys::ThreadCpuNs() - prepared);
    if (m_pauseLatch.load()) {
        m_frozen.store(true);
        Handover().MarkPausedFrameBuilt();
    }
}

namespace {

void SetCameraPositions(SceneView& view) {
    const D3D9::Vec3& eye = view.view.placement.position;
    for (float* pos : {view.cameraPos, view.previousCameraPos}) {
        pos[0] = eye.x;
        pos[1] = eye.y;
        pos[2] = eye.z;
    }
}

// A view of the frame being built, reset and given the engine's parameters.
void StartView(SceneView& view, const ShaderParams& params, int32_t kind, uint32_t passMask, int32_t frameNumber,
               int32_t buildStamp) {
    view.Reset();
    view.buildStamp = buildStamp;
    view.enabled = 1;
    view.params->Copy(params);
    view.kind = kind;
    view.passMask = passMask;
    view.frameNumber = frameNumber;
}

std::atomic<bool> g_fillingShadowView{false};

}  // namespace

bool IsFillingShadowView() { return g_fillingShadowView.load(std::memory_order_relaxed); }

void Engine::PrepareFrame() {
    // Never 0, which means no build.
    int32_t buildStamp = m_framesStarted.fetch_add(1) + 1;
    if (buildStamp == 0) buildStamp = 1;
    m_clock.Advance(EngineTickMs());
    Handover().CloseBuildTurn();
    FrameData* frame = m_deviceFrame == m_frameA.get() ? m_frameB.get() : m_frameA.get();
    ApplySceneParams();
    GetShadowPart().ApplyShadowBias(m_shaderParams, Vars::zq_EnableShadowTweak.Get() != 0);
    ApplyView();
    const bool shadows = GetShadowPart().ShadowsOn();
    m_shadowRange = shadows ? Vars::zq_ShadowRange.Get() : -1e7f;
    m_normalmapRange = Vars::zq_NormalmapRange.Get();
    const int32_t frameNumber = int32_t(m_device->GetFrameNumber());

    SceneView& main = *frame->main;
    StartView(main, m_shaderParams, SceneView::Main, shadows ? 3u : SceneView::kColourPass, frameNumber, buildStamp);
    main.view = m_lockedView;
    main.view.UpdateLodScale();
    main.view.BuildFrustum(main.planesA);
    main.planesB = main.planesA;
    SetCameraPositions(main);
    {
        std::lock_guard<std::mutex> hold(m_cullLock);
        m_cullPlanes = main.planesA;
    }
    if (Vars::zq_UpdateLights.Get() != 0)
        (void)RefreshDynamicLights(Handover().FrameClock(), m_sessionClocks.realTime);  // the version tells the change
    // The main view's patches are listed first: the reflection's water height is read from them.
    GetTerrainFrameSteps().CollectVisiblePatches(main);
    main.prepared = 1;

    SceneView& reflection = *frame->reflection;
    StartView(reflection, m_shaderParams, SceneView::Reflection, SceneView::kColourPass, frameNumber, buildStamp);
    reflection.reflection = 1;

    SceneView& shadow = *frame->shadow;
    StartView(shadow, m_shaderParams, SceneView::Shadow, SceneView::kShadowPass, frameNumber, buildStamp);
    shadow.enabled = shadows ? 1 : 0;
    shadow.shadow = 1;
    shadow.view = m_lockedView;
    shadow.view.BuildFrustum(shadow.planesA);
    SetCameraPositions(shadow);
    GetTerrainFrameSteps().ProcessDirtyGrassBlocks();
    GetMeshSystem().UpdateVisibleBillboardCells();
    GetMeshSystem().UpdateWindParams();
    m_preparing = frame;
}

// The terrain culls its patches and hands the objects of the visible ones to the object walk,
// which fills the view's queues.
void Engine::RenderView(SceneView& view) {
    m_viewInFill = &view;
    GameRenderObjView placement;
    for (int i = 0; i < 3; ++i) placement.cameraPos[i] = view.cameraPos[i];
    placement.shadowView = view.kind == SceneView::Shadow;
    placement.buildStamp = view.buildStamp;
    if (view.params) {
        const D3D9::Vec4& sun = view.params->GetVector(ShaderVector::SunDirWorld);
        placement.sunDirection[0] = sun.x;
        placement.sunDirection[1] = sun.y;
        placement.sunDirection[2] = sun.z;
    }
    SetGameRenderObjView(placement);
    const bool mainView = view.IsNormalPass();
    if (mainView) {
        if (GetShadowPart().ShadowsOn()) GetShadowPart().BeginShadowView(view);
        RunFrameHooksBegin();
        const TextureManager* textures = TextureManager::Get();
        if (m_preparing) m_preparing->streaming = textures && textures->IsDTMEnabled() ? 1 : 0;
    }
    if (view.queue0) view.queue0->SetPass(view.kind);
    GetTerrainFrameSteps().CullAndSubmit(view);
    AdvanceCullStamp();
    MarkSceneView();
    if (mainView) {
        if (GetShadowPart().ShadowsOn()) GetShadowPart().FitShadowView();
        // The frame lock keeps the device's reset (which holds the particle render lock and then
        // drops the frame data under the build lock) away from here; the particle system guards
        // its lists against its own thread.
        GetParticleSystem().SubmitVisible(view);
        RunFrameHooksEnd();
    }
    m_viewInFill = nullptr;
}

void Engine::RenderMainAndShadowViews() {
    FrameData* frame = m_preparing;
    SceneView& main = *frame->main;
    main.passMask &= ~SceneView::kShadowPass;
    main.enabled = 1;
    main.building = 1;
    RenderView(main);
    GetShadowPart().LoadShadowMatrices(*main.params);
    SceneView& shadow = *frame->shadow;
    if (shadow.enabled) {
        GetShadowPart().LoadShadowMatrices(*shadow.params);
        GetShadowPart().GetShadowCasterPlanes(shadow.planesA);
        shadow.building = 1;
        g_fillingShadowView.store(true, std::memory_order_relaxed);
        RenderView(shadow);
        g_fillingShadowView.store(false, std::memory_order_relaxed);
        shadow.building = 0;
        shadow.built = 1;
    }
    GetInterfacePicking().FlipPreciseSelection();
    main.building = 0;
    main.built = 1;
    // The device thread reads the default block of the frame it draws, never the one the next
    // build writes.
    if (frame->defaults) frame->defaults->Copy(m_shaderParams);
    frame->clocks = m_sessionClocks;
    m_preparing = nullptr;
    m_builtFrame.store(frame, std::memory_order_release);
    Handover().CloseBuildTurn();
}

bool Engine::IsFrameStreaming() const {
    const FrameData* frame = IsDeviceThread() ? m_deviceFrame : m_preparing;
    return frame && frame->streaming != 0;
}

int32_t NextCullStamp(int32_t stamp) {
    const int32_t next = int32_t(uint32_t(stamp) + 1u);
    return next == 1 ? 2 : next;
}

// ---- device side --------------------------------------------------------------------------------

bool Engine::PassResourceFailureGuard() {
    if (!m_device->HasResourceFailure()) {
        m_failureFrames = 0;
        return true;
    }
    ++m_failureFrames;
    if (Vars::zq_ResumeFailedRender.Get() == 0 || m_failureFrames < kResumeAfterFailedFrames) return false;
    QAR_LOG(QAR::Cat::ZQ, "** IGNORING the resource failure flag and continuing as if nothing has happened!");
    m_device->ClearResourceFailure();
    m_failureFrames = 0;
    return true;
}

void Engine::RenderDeviceSide(bool pause) {
    if (!m_device || !m_frameA || !PassResourceFailureGuard()) return;
    if (m_pauseLatch.load() != pause) {
        m_pauseLatch.store(pause);
        Handover().SetQueuePaused(pause);
        m_frozen.store(false);
        // The frame kept while paused must not be drawn again: the device waits for a new one.
        if (!pause) m_keptFrame = nullptr;
    }
    std::unique_lock<QAR::CriticalSection> draw(m_drawLock);
    // The frame in flight was dropped: release a waiting builder and draw nothing.
    if (Handover().TakeSkippedDraw()) {
        Handover().OpenBuildTurn();
        return;
    }
    // Raised before the built frame is taken, so the frame never looks out of flight meanwhile.
    m_composing.store(true);
    struct Composed {
        std::atomic<bool>& flag;
        ~Composed() { flag.store(false); }
    } composed{m_composing};
    FrameData* frame = m_builtFrame.exchange(nullptr, std::memory_order_acquire);
    const bool fresh = frame != nullptr;
    if (!frame) frame = m_keptFrame;
    if (!frame || !frame->main->built) return;
    m_device->MarkFrameStart();
    const uint64_t start = Sys::ThreadCpuNs();
    m_collectorNs = 0;
    if (!SetupFrame(frame, pause, fresh)) return;
    Handover().OpenBuildTurn();
    const uint64_t queued = Sys::ThreadCpuNs();
    frame->PrepareQueues();
    const uint64_t prepared = Sys::ThreadCpuNs();
    GetWaterSkyPart().RenderReflectionPass(*frame);
    RenderShadowPass();
    const bool presents = HasCamera(m_deviceFrame->main->view);
    ComposeFrame();
    if (!presents) return;
    m_frameSteps.AddDrawn(m_collectorNs, prepared - queued, queued - start - m_collectorNs + (Sys::ThreadCpuNs() - prepared),
                          m_device->GetFrameDraws(), m_device->GetFramePrimitives());
}

bool Engine::SetupFrame(FrameData* frame, bool pause, bool fresh) {
    if (HasQueuedDeviceWork()) ProcessDeviceQueues();
    ToggleDebugQueueIndex();
    ITerrainFrameSteps& terrain = GetTerrainFrameSteps();
    IMeshSystem& meshes = GetMeshSystem();
    if (!pause || !m_frozen.load()) {
        terrain.UpdateRoads();
        meshes.UpdateLodError();
    }
    ResetDeviceStreams();
    terrain.UpdateInfluenceTexture();
    terrain.UploadSplatIndexBuffers();
    terrain.UpdatePatchVertexSlots(frame->main->cameraPos);
    if (m_collectAllOwed || (m_shaderCache && m_shaderCache->UpdateHardwareFlags())) {
        ClearFrameData();
        // The render objects go under the game lock, which this thread only tries: while it is held
        // elsewhere nothing is drawn and the next frame tries again.
        m_collectAllOwed = m_collector && !m_collector->TryCollectAll();
        if (m_collectAllOwed) return false;
        if (m_hasTerrain.load()) GetTerrainLifeCycle().ReleaseSplatBuffers();
        Handover().CancelSkippedDraw();
        Handover().OpenBuildTurn();
        return false;
    }
    if (!pause) {
        const uint64_t collecting = Sys::ThreadCpuNs();
        if (m_collector) m_collector->Collect(int32_t(m_device->GetFrameNumber()));
        m_collectorNs = Sys::ThreadCpuNs() - collecting;
        terrain.ResizeGrassSlots();
    }
    GetParticleSystem().FlipFrame();
    // The builder is done with this frame: the device now reads the halves it wrote, and the
    // builder of the next frame writes the others. A kept frame drawn again reads the same halves:
    // nothing was built into the others meanwhile.
    if (fresh) SetRenderFrameIndex(1 - GetRenderFrameIndex());
    m_deviceFrame = frame;
    m_keptFrame = pause ? frame : nullptr;
    SetCurrentShaderParams(DeviceDefaults());
    SetFullViewport();
    m_device->SetupMainRenderTarget();
    m_device->ApplyStereoState();
    if (const uint64_t clear = m_sceneClearColour.load(); clear != kNoSceneClear) m_device->SetClearColour(uint32_t(clear));
    EnsureDepthTexture();
    GetShadowPart().InitShadowmap(false);
    GetWaterSkyPart().EnsureReflectionTargets();
    GetWaterSkyPart().EnsureRefractionTarget();
    GetScreenshotPart().BeginMovieFrame();
    if (Vars::zq_UseGPUScreenshotAccumulation.Get() != 0) GetScreenshotPart().EndAccumulatedScreenshot();
    GetScreenshotPart().EndMovieFrame();
    meshes.BuildBillboardBuffers();
    terrain.RefreshChangedPatches();
    terrain.ApplyChanges();
    GetInterfaceMinimap().RenderMinimapObjects();
    terrain.RefreshDecals();
    ReloadTexturesIfSetChanged();
    m_device->BeginScene();
    RunRenderHooks(RenderEvent::FrameBegin);
    SetQueueStreamingValues();
    m_device->SelectRenderTarget(m_screenTarget, false);
    CheckPostProcessing();
    // The texture manager's frame start (finished reads, the streaming requests), then the
    // synthesized textures, which may use what was read.
    if (TextureManager* textures = TextureManager::Get()) textures->BeginFrame();
    ProcessSynthQueue();
    terrain.LoadMaterialTextures(*frame->main);
    GetDebugDrawPart().FlipDebugDrawQueue();
    return true;
}

// A new texture set: its atlases, and every texture read again from it.
void Engine::ReloadTexturesIfSetChanged() {
    if (!Vars::zq_TextureSet.IsChanged()) return;
    Vars::zq_TextureSet.ClearChanged();
    TextureManager* textures = TextureManager::Get();
    if (!textures) return;
    textures->LoadAtlases();
    textures->ReleaseAllDeviceTextures();
    QAR_LOG(QAR::Cat::ZQ, "Engine: All textures reloaded!");
}

// What the draws weigh their textures' streaming priorities with this frame.
void Engine::SetQueueStreamingValues() {
    const TextureManager* textures = TextureManager::Get();
    const bool streaming = textures && textures->IsDTMEnabled();
    SetQueueStreamingThreshold(streaming ? float(Streaming::PriorityThreshold()) : 4294967295.0f);
    uint32_t width = 0, height = 0;
    (void)m_device->GetRenderTargetSize(m_screenTarget, width, height);  // none: 0 x 0
    SetQueueScreenWidth(float(width));
}

// The chain is loaded when it never was, when zq.Postprocess changed or when the screen target
// changed its size, and always when forced (a device reset); never with post-processing off, nor
// in wire-frame unless forced. A reset while post-processing is off still releases the chain's
// targets: the chain is then loaded at the first check with post-processing on.
void Engine::CheckPostProcessing(bool forced) {
    if (Vars::zq_EnablePostprocess.Get() == 0) {
        if (forced) m_postprocessReleased = true;
        return;
    }
    if (Vars::zq_Wireframe.Get() != 0 && !forced) return;
    uint32_t width = 0, height = 0;
    (void)m_device->GetRenderTargetSize(m_screenTarget, width, height);  // none: 0 x 0
    const bool changed = Vars::zq_Postprocess.IsChanged();
    if (changed) Vars::zq_Postprocess.ClearChanged();
    const bool resized = width != m_postprocessWidth || height != m_postprocessHeight;
    m_postprocessWidth = width;
    m_postprocessHeight = height;
    if (!forced && m_postprocessLoaded && !changed && !resized && !m_postprocessReleased) return;
    // While the game lock is held elsewhere the chain stays as it was and is loaded at a later check.
    m_postprocessReleased = !GetPostProcessPart().LoadPostProcessing();
    if (m_postprocessReleased) return;
    if (m_postprocessLoaded) QAR_LOG(QAR::Cat::ZQ, "Post-processing reloaded!");
    m_postprocessLoaded = true;
}

void Engine::SetFullViewport() {
    m_device->ApplyStateBlock();
    m_device->SetAnisotropy(Vars::zq_Anisotropy.Get());
    m_device->SetMipLodBias(float(Vars::zq_MipmapLodBias.Get()) * 0.001f);
    uint32_t width = 0, height = 0;
    (void)m_device->GetRenderTargetSize(m_screenTarget, width, height);
    D3D9::Viewport viewport;
    viewport.x = 0;
    viewport.y = 0;
    viewport.width = width;
    viewport.height = height;
    viewport.minZ = 0.0f;
    viewport.maxZ = 1.0f;
    m_device->SetViewport(viewport);
}

void Engine::SetDrawView(SceneView* view) {
    m_viewInDraw = view;
    SetCurrentShaderParams(view ? view->params.get() : DeviceDefaults());
}

ShaderParams* Engine::DeviceDefaults() {
    return m_deviceFrame && m_deviceFrame->defaults ? m_deviceFrame->defaults.get() : &m_shaderParams;
}

void Engine::RenderShadowPass() {
    if (!HasCamera(m_deviceFrame->main->view) || !GetShadowPart().ShadowsOn()) return;
    SetFullViewport();
    SetDrawView(m_deviceFrame->shadow.get());
    GetShadowPart().RenderShadowPass(*m_deviceFrame->shadow);
    GetShadowPart().BindShadowmapForSampling();
    SetDrawView(nullptr);
}

void Engine::ComposeFrame() {
    SceneView& main = *m_deviceFrame->main;
    if (!HasCamera(main.view)) {
        // No camera yet: nothing is drawn or presented.
        m_device->EndScene();
        return;
    }
    SetDrawView(&main);
    main.drawing = 1;
    if (Vars::zq_ShowShadowmap.Get() != 0) GetShadowPart().LoadShadowLightView(*main.params);
    SetFullViewport();
    GetInterfaceTexts().BeginText3DFrame(main.view);
    m_device->SelectRenderTarget(m_screenTarget, false);
    RenderScene(main);
    ResetDeviceStreams();
    if (TextureManager* textures = TextureManager::Get()) textures->UpdateStreaming();
    GetPostProcessPart().RunPostProcessing(1);
    RunRenderHooks(RenderEvent::PostProcessed);
    GetDebugDrawPart().DrawDebugLayer();
    if (m_screenTarget != 0) {
        m_device->SelectRenderTarget(m_screenTarget, true);
        m_device->ResolveRenderTarget(m_screenTarget, 1);
        m_device->CopyCurrentToTarget(0);
        m_device->SelectRenderTarget(0, true);
    }
    ServeScreenshotRequest(false);
    DrawInterface(main);
    RunRenderHooks(RenderEvent::InterfaceDrawn);
    ServeScreenshotRequest(true);
    ServePixelRead();
    GetFrameTimeOverlayPart().DrawFrameTimeOverlay();
    DrawObjectCounter();
    m_device->EndScene();
    if (!m_pauseLatch.load() || !m_frozen.load()) m_deviceFrame->ResetViews();
    SetDrawView(nullptr);
    Present();
    main.drawing = 0;
    main.drawn = 1;
    Handover().MarkComposed(true);
    PaceFrame();
}

// What is drawn over the composed scene: code renderables, world-placed texts, the objects' debug
// shapes, the interface and the application's own last layer.
void Engine::DrawInterface(SceneView& main) {
    IMeshSystem& meshes = GetMeshSystem();
    meshes.DrawCodeRenderables(main);
    GetInterfaceTexts().DrawText3D();
    meshes.FlushObjectDebugShapes();
    GetInterfaceLayer().RenderFrame();
    if (GetRendererHooks().frameEnd) GetRendererHooks().frameEnd();
}

void Engine::ResetDeviceStreams() {
    D3D9::IDevice* device = m_device->GetDevice();
    if (!device) return;
    D3D9::Caps caps;
    if (D3D9::Failed(device->GetDeviceCaps(caps))) return;
    for (uint32_t i = 0; i < caps.maxStreams; ++i) (void)device->SetStreamSource(i, nullptr, 0, 0);
    (void)device->SetIndices(nullptr);
    for (uint32_t i = 0; i < caps.maxSimultaneousTextures; ++i) (void)device->SetTexture(i, nullptr);
}

void Engine::DrawObjectCounter() {
    if (Vars::zq_ObjectCounter.Get() == 0) return;
    const int32_t count = GetGameRenderObjCount();
    const uint32_t colour = count > 6000 ? 0xFFFF0000u : count > 4000 ? 0xFFFFF000u : count > 2000 ? 0xFF00F000u : 0xFF4040FFu;
    GetFrameTimeOverlayPart().DrawOverlayNumber(1, count, colour);
}

void Engine::RenderScene(SceneView& view) {
    ITerrainFrameSteps& terrain = GetTerrainFrameSteps();
    const bool mainView = view.IsNormalPass();
    const bool hasTerrain = m_hasTerrain.load();
    const bool skyLast = Vars::zq_SkyboxZRange.Get() != 0;
    m_device->Clear(7);
    RunRenderHooks(RenderEvent::SceneCleared);
    if (!skyLast) DrawSky(view);
    if (mainView && view.queue1 && Vars::zq_EnableZPass.Get() != 0 && Vars::zq_ZPass.Get() != 0)
        view.queue1->RenderZList();
    if (hasTerrain) terrain.RenderTerrain(view);
    if (view.queue0) view.queue0->Render();
    if (hasTerrain) {
        if (GetGpuClass() == GpuClassDX81())
            for (uint32_t stage = 0; stage < 4; ++stage) m_device->DisableTextureTransform(stage);
        if (!view.reflection || Vars::zq_ObjectBillboardsReflection.Get() != 0) GetMeshSystem().RenderBillboards(view);
        if (mainView && ReflectionContentValid()) GetWaterSkyPart().RenderHorizonWater(view, 1);
    }
    if (skyLast) DrawSky(view);
    RunRenderHooks(RenderEvent::SceneOpaque);
    if (mainView) LinearizeDepth();
    if (hasTerrain) {
        if (mainView) CopyRefraction(view);
        terrain.RenderWaterAndInfluence(view);
        if (!GetFrameOptions().reflection || ReflectionContentValid()) GetWaterSkyPart().RenderHorizonWater(view, 0);
        terrain.CountVisiblePatches(view);
    }
    if (mainView) GetPostProcessPart().RunPostProcessing(0);
    if (view.queue0) view.queue0->RenderTranslucent();
    RunRenderHooks(RenderEvent::SceneTranslucent);
    if (mainView) {
        GetInterfacePicking().PreciseSelectionPass();
        if (Vars::zq_ShowDepthBuffer.Get() != 0)
            GetDebugDrawPart().DrawDepthBufferView(m_depthTexture, m_device->GetRenderTargetTexture(m_screenTarget));
    }
}

// The reflection view clips at the water plane; the sky is drawn whole.
void Engine::DrawSky(SceneView& view) {
    if (view.reflection) m_device->SetRenderState(D3D9::RenderState::ClipPlaneEnable, 0);
    GetWaterSkyPart().RenderSky(view);
    if (view.reflection) m_device->SetRenderState(D3D9::RenderState::ClipPlaneEnable, 1);
}

bool Engine::ReflectionContentValid() const {
    const int32_t target = m_water->GetReflectionTarget();
    return target > 0 && m_device->HasValidRenderTargetContent(target);
}

// With water in sight, the scene drawn so far becomes the refraction the water samples.
void Engine::CopyRefraction(const SceneView& view) {
    const int32_t target = m_water->GetRefractionTarget();
    if (Vars::zq_RenderWater.Get() == 0 || !GetFrameOptions().refraction || !view.waterVisible || target <= 0) return;
    m_device->CopyCurrentToTarget(target);
}

// The scene's depth as linear distances, for the effects that read it.
void Engine::LinearizeDepth() {
    if (!m_depthTexture) return;
    D3D9::IDevice* device = m_device->GetDevice();
    m_device->ResolveRenderTarget(m_screenTarget, 2);
    D3D9::ISurface* keptTarget = nullptr;
    D3D9::ISurface* keptDepth = nullptr;
    D3D9::ISurface* level = nullptr;
    (void)device->GetRenderTarget(0, keptTarget);
    (void)device->GetDepthStencilSurface(keptDepth);
    if (D3D9::Succeeded(ZQ_CHECK(m_depthTexture->GetSurfaceLevel(0, level)))) {
        (void)ZQ_CHECK(device->SetRenderTarget(0, level));
        (void)device->SetDepthStencilSurface(nullptr);
        DrawLinearDepth();
        (void)ZQ_CHECK(device->SetRenderTarget(0, keptTarget));
        (void)device->SetDepthStencilSurface(keptDepth);
        (void)level->Release();
    }
    if (keptTarget) (void)keptTarget->Release();
    if (keptDepth) (void)keptDepth->Release();
}

void Engine::DrawLinearDepth() {
    Shader* shader = m_depthShader.Get();
    D3D9::IEffect* effect = shader ? shader->GetEffect() : nullptr;
    if (!effect || !shader->BeginShader()) return;
    const RenderTarget* target = m_device->GetRenderTarget(m_screenTarget);
    D3D9::ITexture* depth = target && target->Desc().depthKind == TargetKind::Texture
                                ? m_device->GetRenderTargetDepthTexture(m_screenTarget)
                                : nullptr;
    if (D3D9::EffectHandle tex = effect->GetParameterByName({}, "Tex")) (void)effect->SetTexture(tex, depth);
    D3D9::Matrix inverse;
    if (D3D9::EffectHandle handle = effect->GetParameterByName({}, "ProjectionIT");
        handle && m_viewInDraw && D3D9::MatrixInverse(inverse, m_viewInDraw->view.projectionMatrix))
        (void)effect->SetMatrix(handle, inverse);
    const bool pass = shader->GetPassCount() > 0;
    if (pass) shader->BeginPass(0);
    m_device->DrawFullScreenQuad();
    if (pass) shader->EndPass();
    shader->EndShader();
}

// zq.MaxFps of 0 or below leaves the rate alone: the interval is compared unsigned, and a negative
// one would sleep for weeks.
void Engine::PaceFrame() {
    const uint32_t interval = MaxFpsInterval(Vars::zq_MaxFps.Get());
    if (!interval) return;
    const uint32_t elapsed = EngineTickMs() - m_maxFpsTick;
    if (elapsed < interval) EngineSleepMs(interval - elapsed);
    m_maxFpsTick = EngineTickMs();
}

// ---- screenshot and pixel-read requests -----------------------------------------------------------

namespace {

// Made on any thread, served on the device thread; each is whole under its lock.
struct ScreenshotRequest {
    std::mutex lock;
    bool pending = false;
    int32_t kind = 0;
    bool withInterface = false;
    std::string file;
    int32_t width = 0, height = 0;
};
ScreenshotRequest& TheScreenshotRequest() {
    static ScreenshotRequest request;
    return request;
}

struct PixelRead {
    std::mutex lock;
    bool pending = false;
    int32_t x = 0, y = 0;
    uint32_t colour = 0;
};
PixelRead& ThePixelRead() {
    static PixelRead read;
    return read;
}

}  // namespace

namespace {

bool PostScreenshotRequest(int32_t kind, const std::string& file, int32_t a, int32_t b) {
    ScreenshotRequest& r = TheScreenshotRequest();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.kind = kind;
        r.file = file;
        r.width = a;
        r.height = b;
        r.withInterface = Vars::zq_InterfaceInScreenshot.Get() != 0;
        r.pending = true;
    }
    Engine* engine = GetEngine();
    return engine && engine->GetDevice();
}

}  // namespace

bool RequestScreenshot(const std::string& file, int32_t width, int32_t height) {
    return PostScreenshotRequest(0, file, width, height);
}

bool RequestScreenshotSample(int32_t column, int32_t row) { return PostScreenshotRequest(2, std::string(), column, row); }

bool IsScreenshotRequestPending() {
    ScreenshotRequest& r = TheScreenshotRequest();
    std::lock_guard<std::mutex> hold(r.lock);
    return r.pending;
}

void RequestPixelRead(int32_t x, int32_t y) {
    PixelRead& r = ThePixelRead();
    std::lock_guard<std::mutex> hold(r.lock);
    r.x = x;
    r.y = y;
    r.pending = true;
}

bool GetPixelReadResult(uint32_t& colour) {
    PixelRead& r = ThePixelRead();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.pending) return false;
    colour = r.colour;
    return true;
}

// A pending request is served at the point its include-interface choice names: before the
// interface is drawn, or after it. Kind 0 writes a file, kind 2 takes one sample of an accumulated
// still (the two numbers its sub-pixel column and row), any other kind copies into memory.
void Engine::ServeScreenshotRequest(bool afterInterface) {
    ScreenshotRequest& r = TheScreenshotRequest();
    int32_t kind = 0, width = 0, height = 0;
    std::string file;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (!r.pending || r.withInterface != afterInterface) return;
        kind = r.kind;
        width = r.width;
        height = r.height;
        file.swap(r.file);
        r.pending = false;
    }
    if (kind == 2) GetScreenshotPart().AddUpsampledScreenshotSample(width, height);
    else if (kind == 0) GetScreenshotPart().SaveScreenshot(width, height, file);
    else GetScreenshotPart().ScreenshotToMemory();
}

void Engine::ServePixelRead() {
    PixelRead& r = ThePixelRead();
    int32_t x = 0, y = 0;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (!r.pending) return;
        x = r.x;
        y = r.y;
    }
    const uint32_t colour = m_device->ReadBackBufferPixel(x, y);
    std::lock_guard<std::mutex> hold(r.lock);
    r.colour = colour;
    r.pending = false;
}

// ---- loading frame and view ---------------------------------------------------------------------

void Engine::RenderLoadingFrame() {
    if (!m_device) return;
    IInterfaceLayer& ui = GetInterfaceLayer();
    ui.UpdateVideo();
    ui.DrawLoadingFrame();
    if (GetRendererHooks().frameEnd) GetRendererHooks().frameEnd();
    RunRenderHooks(RenderEvent::InterfaceDrawn);
    GetFrameTimeOverlayPart().DrawFrameTimeOverlay();
    m_device->EndScene();
}

void Engine::UpdateView(const CameraRecord& camera) {
    Transform& t = m_cameraView.placement;
    for (int row = 0; row < 3; ++row) t.rows[row] = {camera.rotation[row * 3], camera.rotation[row * 3 + 1], camera.rotation[row * 3 + 2]};
    t.position = {camera.eye[0], camera.eye[1], camera.eye[2]};
    t.scale = camera.scale;
    m_cameraView.UpdateMatrices();
    PublishCameraView();
}

void Engine::SetCameraView(const View& view) {
    m_cameraView = view;
    ApplyView();
}

void Engine::ApplyView() {
    m_cameraView.UpdateMatrices();
    if (Vars::zq_LockCamera.Get() == 0) m_lockedView = m_cameraView;
    m_shaderParams.SetView(m_cameraView);
    PublishCameraView();
}

void Engine::PublishCameraView() {
    const std::lock_guard<std::mutex> hold(m_publishedViewLock);
    m_publishedView = m_cameraView;
}

View Engine::GetPublishedCameraView() const {
    const std::lock_guard<std::mutex> hold(m_publishedViewLock);
    return m_publishedView;
}

// ---- render objects of game objects -------------------------------------------------------------

namespace {

constexpr int32_t kParticleRenderObjTypeId = 681;
constexpr float kSmallObjectRadius = 30.0f;

// The sphere the object is tested with, in metres; false when its kind gets no render object.
// Kinds 4 and 5 are never tested (test false).
bool CullSphereOf(const RenderObjFacts& facts, Sphere& out, bool& test) {
    out = Sphere{facts.visualPos.x * 0.01f, facts.visualPos.y * 0.01f, facts.visualPos.z * 0.01f, 0.0f};
    test = true;
    switch (facts.visualKind) {
    case VisualKind::EntityStates:
        if (!facts.hasEntity) return false;
        // 64 bits: a large radius times a large scale must not wrap.
        out.radius = float(int64_t(facts.entityRadius) * facts.worldScale / 100) * 0.01f;
        return true;
    case VisualKind::Particles:
    case VisualKind::CodeRenderable:
        out.radius = kSmallObjectRadius;
        return true;
    case VisualKind::Road:
    case VisualKind::Decal:
        test = false;
        return true;
    default:
        return false;
    }
}

GameRenderObj* NewGameRenderObj(VYK::GameObject* object, int32_t animTime) {
    void* block = AllocGameRenderObj();
    return block ? new (block) GameRenderObj(object, animTime) : nullptr;
}

}  // namespace

void Engine::ForgetRenderObj(GameRenderObj* made) { made->ForgetObject(); }

GameRenderObj* Engine::CreateRenderObjIfVisible(VYK::GameObject* object) {
    IRenderObjLinks* access = GetRenderObjLinks();
    if (!access || !m_device || m_device->GetFrameNumber() == 0 || !HasCamera(m_cameraView)) return nullptr;
    RenderObjFacts facts;
    access->Describe(object, facts);
    Sphere sphere;
    bool test = true;
    if (!CullSphereOf(facts, sphere, test)) return nullptr;
    if (test && !facts.alwaysVisible) {
        std::lock_guard<std::mutex> hold(m_cullLock);
        if (!m_cullPlanes.valid) return nullptr;
        if (View::CullSphereMasked(m_cullPlanes, sphere, 0x0FFFFFFF) == kCullOutside) return nullptr;
    }
    GameRenderObj* made = nullptr;
    if (facts.visualKind == VisualKind::Particles) {
        if (!facts.particleSystem || !*facts.particleSystem || !GetParticleSystem().HasSystem(facts.particleSystem))
            return nullptr;
        QAR::ScopedLock particles(ParticleRenderLock());
        made = NewGameRenderObj(object, facts.animTime);
        // The particle system draws as the game render object's child.
        if (made) made->SetChildRenderObj(GetParticleSystem().CreateRenderObj(object, facts.particleSystem, facts.animTime));
    } else {
        made = NewGameRenderObj(object, facts.animTime);
    }
    if (made && facts.pointLight) made->SetLightId(AllocDynamicLight(made));
    // The collector owns every game render object from its making; it deletes one whose object
    // let go of it, or one not drawn for a while.
    if (made && m_collector) m_collector->Push(made);
    return made;
}

void Engine::UpdateObjectRenderObj(VYK::GameObject* object, bool stopEffect, bool moved) {
    IRenderObjLinks* access = GetRenderObjLinks();
    if (!access || !m_hasTerrain.load()) return;
    std::atomic<GameRenderObj*>& link = access->RenderObjLink(object);
    GameRenderObj* renderObj = link.load(std::memory_order_acquire);
    if (!renderObj) {
        // Made here it is linked at once: a render object no link holds would be drawn by nobody.
        if (!IsDeviceThread() || !MakeRenderObjNowOrQueue(object)) return;
        renderObj = link.load(std::memory_order_acquire);
        if (!renderObj) return;
    }
    IRenderObj* child = renderObj->GetChildRenderObj();
    if (!child) return;
    if (stopEffect && child->GetTypeId() == kParticleRenderObjTypeId) GetParticleSystem().StopEffect(child);
    ITerrainLifeCycle& terrain = GetTerrainLifeCycle();
    if (moved) {
        terrain.PlaceObject(child);
        QueueRenderObjRefresh(object);
        return;
    }
    if (!terrain.IsObjectPlaced(child)) terrain.PlaceObject(child);
    renderObj->DropChildRenderObj();
    child->SetOpsCallback(nullptr);
    if (m_collector) m_collector->Add(child);
    else delete child;
    (void)link.compare_exchange_strong(renderObj, nullptr, std::memory_order_acq_rel);  // changed meanwhile: kept
}

}  // namespace ZQ

namespace ZQ {

ISky& Engine::GetSky() { return m_sky ? *m_sky : GetEngineSky(); }

// The shared resources first: the cylinder draws with them.
void Engine::CreateSky() {
    ReleaseSky();
    CreateSkyResources();
    m_sky.reset(CreateSkyCylinder());
    SetEngineSky(m_sky.get());
}

// The sprites go with the sky, each releasing its texture.
void Engine::ReleaseSky() {
    if (m_sky) SetEngineSky(nullptr);
    m_sky.reset();
    ClearSkySprites();
    ReleaseSkyResources();
}

void Engine::UpdateSky() {
    if (m_sky) m_sky->LoadTextures();
}

// A request met while the logic thread holds the game lock stays for the next frame.
void Engine::GenerateBillboardAtlas() {
    if (!TakeBillboardAtlasRequest()) return;
    if (!GetMeshSystem().GenerateBillboardAtlas(m_device ? m_device->GetMainRenderTarget() : 0)) RequestBillboardAtlas();
}

}  // namespace ZQ
