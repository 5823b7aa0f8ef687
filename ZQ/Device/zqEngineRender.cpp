// The frame: Render builds the scene side of the next frame on any thread but the device thread,
// and on the device thread sets the built frame up, hands the other frame data set back to the
// builder, draws it and presents. Steps of subsystems that are not here yet (terrain, shadows,
// reflections, post-processing, the interface) are left out of the sequence until they land.
#include "ZQ/Device/zqEngine.h"

#include <cmath>

#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reDeviceQueues.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reRenderObjGC.h"
#include "ZQ/Device/reShaderCache.h"
#include "ZQ/Device/txBlend.h"
#include "ZQ/Device/zqRenderHooks.h"
#include "ZQ/Device/zqGameObjects.h"
#include "ZQ/Device/zqEngineServices.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Mesh/zqGameRenderObj.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Particles/parRenderLock.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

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
    std::lock_guard<std::recursive_mutex> build(m_buildLock);
    if (!m_frameA || m_frozen.load()) return;
    PrepareFrame();
    RenderMainAndShadowViews();
    if (m_pauseLatch.load()) {
        m_frozen.store(true);
        pausedFrameBuilt.store(true);
    }
}

void Engine::PrepareFrame() {
    m_framesStarted.fetch_add(1);
    m_clock.Advance(EngineTickMs());
    frameEvent.Reset();
    FrameData* frame = m_deviceFrame == m_frameA.get() ? m_frameB.get() : m_frameA.get();
    SceneView& main = *frame->main;
    main.Reset();
    main.enabled = 1;
    main.kind = SceneView::Main;
    main.passMask = SceneView::kColourPass;
    ApplyView();
    main.view = m_lockedView;
    main.view.UpdateLodScale();
    main.view.BuildFrustum(main.planesA);
    main.planesB = main.planesA;
    const D3D9::Vec3& eye = main.view.placement.position;
    for (float* pos : {main.cameraPos, main.previousCameraPos}) {
        pos[0] = eye.x;
        pos[1] = eye.y;
        pos[2] = eye.z;
    }
    m_shadowRange = GetRendererParts().ShadowsOn() ? Vars::zq_ShadowRange.Get() : -1e7f;
    m_normalmapRange = Vars::zq_NormalmapRange.Get();
    {
        std::lock_guard<std::mutex> hold(m_cullLock);
        m_cullPlanes = main.planesA;
    }
    main.frameNumber = int32_t(m_device->GetFrameNumber());
    main.prepared = 1;
    frame->reflection->Reset();
    frame->shadow->Reset();
    m_preparing = frame;
}

// The terrain culls its patches and hands the objects of the visible ones to the object walk,
// which fills the view's queues.
void Engine::RenderView(SceneView& view) {
    m_viewInFill = &view;
    if (view.IsNormalPass()) RunFrameHooksBegin();
    if (view.queue0) view.queue0->SetPass(view.kind);
    GetTerrainRenderer().CullAndSubmit(view);
    AdvanceCullStamp();
    MarkSceneView();
    if (view.IsNormalPass()) RunFrameHooksEnd();
    m_viewInFill = nullptr;
}

void Engine::RenderMainAndShadowViews() {
    FrameData* frame = m_preparing;
    SceneView& main = *frame->main;
    main.building = 1;
    RenderView(main);
    main.building = 0;
    main.built = 1;
    m_preparing = nullptr;
    m_builtFrame.store(frame, std::memory_order_release);
    frameEvent.Reset();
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
        renderQueuePaused.store(pause);
        m_frozen.store(false);
        // The frame kept while paused must not be drawn again: the device waits for a new one.
        if (!pause) {
            m_keptFrame = nullptr;
            pausedFrameBuilt.store(false);
        }
    }
    std::unique_lock<std::recursive_mutex> draw(m_drawLock);
    // The frame in flight was dropped: release a waiting builder and draw nothing.
    if (skipNextDraw.exchange(false)) {
        frameEvent.Set();
        return;
    }
    // Raised before the built frame is taken, so the frame never looks out of flight meanwhile.
    m_composing.store(true);
    struct Composed {
        std::atomic<bool>& flag;
        ~Composed() { flag.store(false); }
    } composed{m_composing};
    FrameData* frame = m_builtFrame.exchange(nullptr, std::memory_order_acquire);
    if (!frame) frame = m_keptFrame;
    if (!frame || !frame->main->built) return;
    if (!SetupFrame(frame, pause)) return;
    frameEvent.Set();
    ComposeFrame();
}

bool Engine::SetupFrame(FrameData* frame, bool pause) {
    if (HasQueuedDeviceWork()) ProcessDeviceQueues();
    if (m_shaderCache && m_shaderCache->UpdateHardwareFlags()) {
        ClearFrameData();
        if (m_collector) m_collector->CollectAll();
        if (m_hasTerrain.load()) GetTerrainRenderer().ReleaseSplatBuffers();
        skipNextDraw.store(false);
        frameEvent.Set();
        return false;
    }
    if (!pause && m_collector) m_collector->Collect(int32_t(m_device->GetFrameNumber()));
    GetParticleSystem().FlipFrame();
    m_deviceFrame = frame;
    m_keptFrame = pause ? frame : nullptr;
    m_device->SetupMainRenderTarget();
    EnsureDepthTexture();
    m_device->BeginScene();
    if (TextureManager* textures = TextureManager::Get()) textures->BeginFrame();
    ProcessSynthQueue();
    RunRenderHooks(RenderEvent::FrameBegin);
    m_device->SelectRenderTarget(m_screenTarget, false);
    return true;
}

void Engine::ComposeFrame() {
    SceneView& main = *m_deviceFrame->main;
    if (!HasCamera(main.view)) {
        // No camera yet: nothing is drawn or presented.
        m_device->EndScene();
        return;
    }
    main.drawing = 1;
    RenderScene(main);
    if (TextureManager* textures = TextureManager::Get()) textures->UpdateStreaming();
    RunRenderHooks(RenderEvent::PostProcessed);
    GetRendererParts().DrawDebugLayer();
    if (m_screenTarget != 0) {
        m_device->SelectRenderTarget(m_screenTarget, true);
        m_device->ResolveRenderTarget(m_screenTarget, 1);
        m_device->CopyCurrentToTarget(0);
        m_device->SelectRenderTarget(0, true);
    }
    RunRenderHooks(RenderEvent::InterfaceDrawn);
    m_device->EndScene();
    if (!m_pauseLatch.load() || !m_frozen.load()) m_deviceFrame->ResetViews();
    Present();
    main.drawing = 0;
    main.drawn = 1;
    composedFrame.store(true);
    PaceFrame();
}

void Engine::RenderScene(SceneView& view) {
    m_device->Clear(7);
    RunRenderHooks(RenderEvent::SceneCleared);
    if (view.queue0) view.queue0->Render();
    RunRenderHooks(RenderEvent::SceneOpaque);
    if (view.queue0) view.queue0->RenderTranslucent();
    RunRenderHooks(RenderEvent::SceneTranslucent);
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

// ---- loading frame and view ---------------------------------------------------------------------

void Engine::RenderLoadingFrame() {
    if (!m_device) return;
    RunRenderHooks(RenderEvent::InterfaceDrawn);
    m_device->EndScene();
}

void Engine::UpdateView(const CameraRecord& camera) {
    Transform& t = m_cameraView.placement;
    for (int row = 0; row < 3; ++row) t.rows[row] = {camera.rotation[row * 3], camera.rotation[row * 3 + 1], camera.rotation[row * 3 + 2]};
    t.position = {camera.eye[0], camera.eye[1], camera.eye[2]};
    t.scale = camera.scale;
    m_cameraView.UpdateMatrices();
}

void Engine::SetCameraView(const View& view) {
    m_cameraView = view;
    ApplyView();
}

void Engine::ApplyView() {
    m_cameraView.UpdateMatrices();
    if (Vars::zq_LockCamera.Get() == 0) m_lockedView = m_cameraView;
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

GameRenderObj* Engine::CreateRenderObjIfVisible(VYK::GameObject* object) {
    IGameObjects* access = GetGameObjects();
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
    } else {
        made = NewGameRenderObj(object, facts.animTime);
    }
    // The collector owns every game render object from its making; it deletes one whose object
    // let go of it, or one not drawn for a while.
    if (made && m_collector) m_collector->Push(made);
    return made;
}

void Engine::UpdateObjectRenderObj(VYK::GameObject* object, bool stopEffect, bool moved) {
    IGameObjects* access = GetGameObjects();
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
    ITerrainRenderer& terrain = GetTerrainRenderer();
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
