// The renderer's context object: one per process, made when the boot scripts ask for the
// renderer. It owns the render device, the shader cache, the texture manager, the render-object
// collector and the two frame data sets, brings them up in steps (Init, PostInit, LateInit), and
// runs the frame on two threads: the building thread fills one frame data set while the device
// thread draws the other (zqEngineInit.cpp: life cycle; zqEngineRender.cpp: the frame).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QAR/crSync.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Frame/zqFrameSteps.h"
#include "ZQ/Frame/zqRenderEngine.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Sky/reSkybox.h"
#include "ZQ/Texture/txTextureDTM.h"

namespace ZQ {

class IndexBufferChunkedList;
class IRenderObj;
class IMaterialManager;
class IShaderCache;
class MaterialManager;
class RenderDevice;
class RenderObjGC;
class VertexBufferChunkedList;
class WaterReflection;

// What the main window and the device are made with; GetRenderWindowParams fills it from the
// configuration variables.
struct RenderWindowDesc {
    std::string title;
    int32_t width = 0, height = 0;
    uint32_t windowFlags = 0;  // 1 full screen, 2/4 colour bits 16/32, 8/16/32/64 aligned top/bottom/left/right
    uint32_t deviceFlags = 0;  // DeviceFlag bits and the depth bits (1: 16, 2: 24)
    int32_t refresh = 0;
    uint32_t vertexChunkBytes = 0, indexChunkBytes = 0;
    int32_t icon = 0;
    int32_t vramSqueezeMb = 0;  // config.MaxVramMb
};
void GetRenderWindowParams(RenderWindowDesc& desc);
// The boot script's size rule: a configured size below the minimum in either direction gives the
// default size in both.
void ApplyMinimumWindowSize(RenderWindowDesc& desc, int32_t minWidth, int32_t minHeight, int32_t defaultWidth,
                            int32_t defaultHeight);

// The render clock, in seconds: a step of more than two seconds (a debugger, a load) is not
// counted, and the scaled time is scale x unscaled time + offset.
struct RenderClock {
    uint32_t startTick = 0;
    float scaled = 0, scaledDelta = 0;
    float unscaled = 0, unscaledDelta = 0;
    float lastReal = 0;
    float scale = 1, offset = 0;

    void Reset(uint32_t nowMs);
    void Advance(uint32_t nowMs);
};

// The engine's sources of time; tests inject their own (null fields: the system's).
struct EngineTimeSource {
    uint32_t (*tickMs)() = nullptr;
    void (*sleepMs)(uint32_t ms) = nullptr;
};
void SetEngineTimeSource(const EngineTimeSource& source);
uint32_t EngineTickMs();
void EngineSleepMs(uint32_t ms);

// The frame-rate cap: the interval in milliseconds for zq.MaxFps, 0 (no pacing) for 0 or below.
uint32_t MaxFpsInterval(int32_t maxFps);
// The cull stamp after one view fill: never 1, the stamp a new render object starts with.
int32_t NextCullStamp(int32_t stamp);

// The sun colour's pulse: each of red, green and blue moves from a towards b by a strength that
// three slow sines of the tick count (period in milliseconds, at least 10) give, in thousandths
// of zq.SunPulseStrength; the alpha byte is 0.
uint32_t PulseColour(uint32_t a, uint32_t b, uint32_t ticks, int32_t period, int32_t strength);

// The system textures Init loads, kept process-wide (-1 outside the engine's life): green, red,
// black and the disabled diffuse map.
enum SystemTexture : int32_t { kGreenTexture, kRedTexture, kBlackTexture, kDisabledDiffuseTexture, kSystemTextureCount };
int32_t GetSystemTexture(SystemTexture which);

// Requests the composition serves on the device thread, from any thread. A screenshot is written
// before the interface is drawn, or after it when zq.InterfaceInScreenshot was set at the request;
// false when there is no device to serve it. A pixel read takes the back buffer's colour at (x, y)
// once the next frame is composed; the result is false while the read is pending.
bool RequestScreenshot(const std::string& file, int32_t width, int32_t height);
// One sample of an accumulated still, taken when the next frame is composed after a frame drawn
// with the sub-pixel shift (column, row).
bool RequestScreenshotSample(int32_t column, int32_t row);
bool IsScreenshotRequestPending();
void RequestPixelRead(int32_t x, int32_t y);
bool GetPixelReadResult(uint32_t& colour);
// Set while the building thread fills the shadow view, for render objects that fill it differently.
bool IsFillingShadowView();

// What the engine's life cycle asks of the game engine above it, filled by the application before
// Init (null: nothing): the scripts' ApplyOptions before the window is made, the grass class
// table built from the static class data once the renderer is late-initialised, the realm's grass
// rebuilt when the options change, and what the application draws last in every frame, after the
// interface (the frame-end callback).
struct RendererHooks {
    void (*applyOptions)() = nullptr;
    void (*buildGrassClassTable)() = nullptr;
    // Every grass block of the current realm's map marked for rebuilding (a grass option changed);
    // false without a realm.
    bool (*markAllGrassDirty)() = nullptr;
    void (*frameEnd)() = nullptr;
    // The game's object records, whose sizes the engine names in its first log lines; 0 until the
    // game engine fills them.
    int32_t gameObjectSize = 0;
    int32_t gameObjectExSize = 0;
};

// The lights the scene is lit with: 28 slots, replaced whole, and the mask of the slots changed
// since their consumer last took them (bit i for slot i).
struct LightSlot {
    D3D9::Vec4 position;  // metres; w the range
    D3D9::Vec4 colour;
};
struct LightSet {
    static constexpr int32_t kSlots = 28;
    static constexpr uint32_t kAllChanged = 0x0FFFFFFF;
    LightSlot slots[kSlots] = {};
    uint32_t changed = 0;
};
RendererHooks& GetRendererHooks();

// Translation entry of the fatal report that the window could not be made.
extern const char kRenderWindowFailedText[];
// The effect that turns the scene's depth into linear depth.
extern const char kLinearDepthShader[];

class Engine final : public RenderEngine, public IRenderObjMaker {
public:
    Engine();
    ~Engine() override;

    // Window, device, texture manager, shader cache and the device-dependent start values; false
    // after a fatal report (which ends the process unless "ZQ" is switched off).
    bool Init(const RenderWindowDesc& desc);
    // The two frame data sets, the render-object collector and the clock.
    void PostInit() override;
    void LateInit() override;

    // ---- RenderEngine -----------------------------------------------------------------------
    void Render() override;
    bool HasScene() const override { return m_frameA != nullptr; }
    bool HasTerrain() const override { return m_hasTerrain.load(); }
    void SetTerrain(ITerrainSource* source) override;
    void DestroyTerrain() override { SetTerrain(nullptr); }
    void ClearFrameData() override;
    void HoldFrames(const std::function<void()>& job) override;
    // The draw and build locks without waiting (a device reset's frame locks); false holds neither.
    bool TryHoldFrames();
    void ReleaseFrames();
    bool IsVSync() const override;
    bool IsFullScreen() const override;
    bool HasFrameInFlight() const override { return m_builtFrame.load() != nullptr || m_composing.load(); }
    // zqEngineOptions.cpp.
    void ApplyChangedOptions() override;
    void ResetTextureSlotsIfRequested() override { ResetStreamingSlotsIfRequested(); }
    void ProcessMemoryRequests() override { ProcessStreamingMemoryRequests(); }
    void ProcessPendingLoads() override;
    void ChangeVideoMode() override;
    // Device thread, every frame: the sky continues its pending load.
    void UpdateSky() override;
    // Device thread, every frame: takes a billboard-atlas request and has the mesh service draw
    // the atlas.
    void GenerateBillboardAtlas() override;
    void PrecompileShadersIfRequested() override;
    bool ShadersPending() const override { return false; }
    bool RequestReset() override;
    void BeginScene() override;
    void Clear(uint32_t flags) override;
    void RenderLoadingFrame() override;
    void Present() override;
    void UpdateView(const CameraRecord& camera) override;
    void InitPreload() override {}
    void InitRoadRendering() override;

    // ---- render objects of game objects -------------------------------------------------------
    // A new game render object when the object is inside the view being filled (else the main
    // view of the frame prepared last), handed to the collector; null before the first present,
    // without a camera, outside the view, for an unknown particle system or an empty pool.
    GameRenderObj* CreateRenderObjIfVisible(VYK::GameObject* object) override;
    void ForgetRenderObj(GameRenderObj* made) override;
    void UpdateObjectRenderObj(VYK::GameObject* object, bool stopEffect, bool moved) override;

    // ---- the building thread's view fill (zqVisibleObjects.cpp) -----------------------------------
    // Sets the render flags of the view in fill on the render object and queues its operations;
    // false when it is hidden, met already with this cull stamp, outside, invisible or not queued.
    bool CullAndQueueObject(IRenderObj* renderObj, uint32_t objectFlags, uint32_t inFlags, uint32_t mode);
    SceneView* GetViewInFill() const { return m_viewInFill; }
    // Fills a view of the frame being built (the reflection view is filled this way by its part).
    void RenderView(SceneView& view);
    // The view the device draws and the current shader parameters with it; null: the default
    // block handed over with the frame being drawn (the engine's own before the first frame).
    void SetDrawView(SceneView* view);
    ShaderParams* DeviceDefaults();
    SceneView* GetViewInDraw() const { return m_viewInDraw; }
    // The screen target's full viewport with the sampler settings of zq.Anisotropy and
    // zq.MipmapLodBias.
    void SetFullViewport();
    ShaderParams& GetShaderParams() { return m_shaderParams; }
    // Shadow range (-1e7 with shadows off) and normal-map range, in metres, for the frame built.
    float GetShadowRange() const { return m_shadowRange; }
    // The texture-streaming switch of a frame (copied when its main view is filled): on the device
    // thread the frame being drawn, elsewhere the frame being built; false without either.
    bool IsFrameStreaming() const;

    // A pending video-mode change: the last request before the next frame is the one carried out.
    void RequestVideoModeChange(int32_t width, int32_t height, int32_t colourBits, int32_t refresh, bool fullScreen,
                                bool vsync);
    enum VideoModeState : int32_t { kVideoModeNone = 0, kVideoModeRequested = 1, kVideoModeFailed = 2 };
    int32_t GetVideoModeChangeState() const { return m_videoMode.state.load(); }

    // The camera view; culling uses the locked copy, which follows the camera while zq.LockCamera
    // is off.
    void SetCameraView(const View& view);
    void ApplyView();
    const View& GetCameraView() const { return m_cameraView; }
    const View& GetLockedView() const { return m_lockedView; }
    // A copy of the camera view as it was last set (a camera update, a frame's projection, a
    // script's change), for threads that read it without waiting for a frame being built: the
    // builder holds the frame lock for a whole frame, and a logic pass must not stand still meanwhile.
    View GetPublishedCameraView() const;

    // ---- scene parameters (zqEngineScene.cpp) ---------------------------------------------------
    // Samples the session's clocks, then evaluates the current realm's scene parameters at the
    // real-time clock into the default parameter block, the clear colour and the camera's
    // projection, and applies a due environment-map change; nothing more without a realm.
    void ApplySceneParams();
    // The camera of the frame being drawn (device thread only; null before the first frame).
    const View* GetDrawnCameraView() const {
        // The thread first: only the device thread may read which frame it draws.
        return IsDeviceThread() && m_deviceFrame && m_deviceFrame->main ? &m_deviceFrame->main->view : nullptr;
    }
    // On the device thread the clocks of the frame being drawn, elsewhere the builder's.
    const SessionClocks& GetSessionClocks() const {
        return IsDeviceThread() && m_deviceFrame ? m_deviceFrame->clocks : m_sessionClocks;
    }

    // The water's reflection and refraction (zqWater.h).
    WaterReflection& GetWater() { return *m_water; }
    // The sky, made at PostInit with its shared resources and gone at teardown; the null sky
    // outside that time.
    ISky& GetSky();
    void CreateSky();
    void ReleaseSky();

    // Replaces the light set and marks every slot changed; nothing outside PostInit to teardown.
    void SetLightSet(const LightSet& lights);
    const LightSet* GetLightSet() const { return m_lightSet.get(); }

    const RenderClock& GetClock() const { return m_clock; }
    RenderDevice* GetDevice() const { return m_device.get(); }
    int32_t GetCullStamp() const { return m_cullStamp; }
    void AdvanceCullStamp() { m_cullStamp = NextCullStamp(m_cullStamp); }
    int32_t GetFramesStarted() const { return m_framesStarted.load(); }
    bool IsPauseLatched() const { return m_pauseLatch.load(); }
    bool IsFrozen() const { return m_frozen.load(); }
    float GetBillboardScale() const { return m_billboardScale; }
    Shader* GetDepthShader() const { return m_depthShader.Get(); }
    // The linear-depth texture: the screen target's size, one R32F level; made again when the
    // target's size changes, released when the device is lost.
    void EnsureDepthTexture();
    D3D9::ITexture* GetDepthTexture() const { return m_depthTexture; }
    MaterialManager* GetMaterialManager() const { return m_materials.get(); }
    VertexBufferChunkedList* GetVertexBufferList() const { return m_vertexLists.get(); }
    IndexBufferChunkedList* GetIndexBufferList() const { return m_indexLists.get(); }
    void SetScreenTarget(int32_t index) { m_screenTarget = index; }
    int32_t GetScreenTarget() const { return m_screenTarget; }
    uint32_t GetResourceFailureFrames() const { return m_failureFrames; }

private:
    class DeviceOwner;
    // Fills and draws its reflection view like the engine's own views.
    friend class WaterReflection;

    void UpdateBillboardScale();
    void PublishCameraView();
    void SqueezeVideoMemory(int32_t megabytes);
    void InitShaders();
    void InitGeometryBuffers(const RenderWindowDesc& desc);
    void SetShaderParameterStartValues();
    void ReleaseDepthTexture();
    static void ReleaseDepthTextureOnLoss();
    void TearDownSubsystems();
    void TearDownDevice();

    // The frame (zqEngineRender.cpp).
    bool PassResourceFailureGuard();
    void RenderSceneSide();
    void RenderDeviceSide(bool pause);
    void PrepareFrame();
    void RenderMainAndShadowViews();
    // fresh: the frame was just built (not the kept one drawn again).
    bool SetupFrame(FrameData* frame, bool pause, bool fresh);
    // The chain loaded again when needed; forced after a device reset.
    void CheckPostProcessing(bool forced = false);
    void ReloadTexturesIfSetChanged();
    void SetQueueStreamingValues();
    void RenderShadowPass();
    void ComposeFrame();
    void ServeScreenshotRequest(bool afterInterface);
    void ServePixelRead();
    void DrawObjectCounter();
    void DrawInterface(SceneView& main);
    void ResetDeviceStreams();
    void RenderScene(SceneView& view);
    void DrawSky(SceneView& view);
    bool ReflectionContentValid() const;
    void CopyRefraction(const SceneView& view);
    void LinearizeDepth();
    void DrawLinearDepth();
    void PaceFrame();

    std::unique_ptr<RenderDevice> m_device;
    std::unique_ptr<IShaderCache> m_shaderCache;
    // Made by LateInit from "shaders/ZQ/lineardepth.fx".
    QAR::RCPtr<Shader> m_depthShader;
    D3D9::ITexture* m_depthTexture = nullptr;
    ShaderParams m_shaderParams;
    std::unique_ptr<VertexBufferChunkedList> m_vertexLists;
    std::unique_ptr<IndexBufferChunkedList> m_indexLists;
    std::unique_ptr<MaterialManager> m_materials;
    std::unique_ptr<RenderObjGC> m_collector;
    std::unique_ptr<DeviceOwner> m_owner;
    std::unique_ptr<FrameData> m_frameA, m_frameB;
    // The planes render objects are made against: the view in fill, else the main view of the
    // frame prepared last; written by the builder, read by the device thread's queues.
    std::mutex m_cullLock;
    PlaneSet m_cullPlanes;
    bool m_windowMade = false;
    bool m_textureManagerMade = false;
    std::atomic<bool> m_hasTerrain{false};
    std::vector<int32_t> m_squeezeTargets;

    RenderClock m_clock;
    SessionClocks m_sessionClocks;
    // The clear colour the scene parameters ask for, handed to the device at the frame's set-up on
    // the device thread (kNoSceneClear: the device keeps its own).
    static constexpr uint64_t kNoSceneClear = uint64_t(1) << 32;
    std::atomic<uint64_t> m_sceneClearColour{kNoSceneClear};
    View m_cameraView;
    View m_lockedView;
    // Leaf lock: held only to copy the view in or out.
    mutable std::mutex m_publishedViewLock;
    View m_publishedView;
    float m_billboardScale = 1.0f;
    int32_t m_screenTarget = 0;
    int32_t m_cullStamp = 2;
    SceneView* m_viewInFill = nullptr;
    SceneView* m_viewInDraw = nullptr;
    // The post-processing chain's last load and the screen size it was loaded for; released: a
    // reset took the chain's targets while post-processing was off, so it is loaded when it is on.
    bool m_postprocessLoaded = false;
    bool m_postprocessReleased = false;
    uint32_t m_postprocessWidth = 0, m_postprocessHeight = 0;
    std::unique_ptr<WaterReflection> m_water;
    std::unique_ptr<ISky> m_sky;
    std::unique_ptr<LightSet> m_lightSet;  // zeroed at PostInit, gone at teardown
    float m_shadowRange = -1e7f;
    float m_normalmapRange = 200.0f;
    std::atomic<int32_t> m_framesStarted{0};
    // What each step of the frame costs (the statistics report's "Frame steps" line); the device
    // thread's collector pass of the frame being set up is kept apart from the rest of its set-up.
    FrameStepTimes m_frameSteps;
    uint64_t m_collectorNs = 0;

    // Hand-over: the builder publishes a built frame, the device takes it; while paused the device
    // keeps the last one and draws it again.
    FrameData* m_deviceFrame = nullptr;
    FrameData* m_preparing = nullptr;  // the builder's, between PrepareFrame and the hand-over
    std::atomic<FrameData*> m_builtFrame{nullptr};
    // Set from the device side's taking of a built frame until it is composed or dropped.
    std::atomic<bool> m_composing{false};
    FrameData* m_keptFrame = nullptr;
    std::atomic<bool> m_pauseLatch{false};
    std::atomic<bool> m_frozen{false};
    // Held by the device from the frame set-up to the present; an off-thread ClearFrameData waits
    // for it, so nothing is dropped under a frame being drawn.
    QAR::CriticalSection m_drawLock{QAR::LockRank::FrameDraw, "draw lock"};
    // Held by the builder while it fills a frame data set; an off-thread ClearFrameData takes it
    // after the draw lock, so it never resets views under the builder either.
    QAR::CriticalSection m_buildLock{QAR::LockRank::FrameBuild, "build lock"};
    uint32_t m_failureFrames = 0;
    // A change of the shader hardware flags whose render objects are still to be dropped.
    bool m_collectAllOwed = false;
    uint32_t m_maxFpsTick = 0;

    struct VideoModeRequest {
        std::mutex lock;
        int32_t width = 0, height = 0, colourBits = 32, refresh = 0;
        bool fullScreen = false, vsync = false;
        std::atomic<int32_t> state{kVideoModeNone};
    } m_videoMode;
};

// The process's engine when it is the renderer's own (null for the null engine or none).
Engine* GetEngine();
// Where lookups of materials by name go: the manager installed (a test's), else the engine's;
// null without either. SetMaterialLookup returns the one installed before.
IMaterialManager* GetMaterialLookup();
IMaterialManager* SetMaterialLookup(IMaterialManager* manager);

}  // namespace ZQ
