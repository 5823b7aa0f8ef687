// The renderer as the frame pipeline sees it: the frame hand-over state (frame event, presented-
// frame counter, frame clock, the pause and draw flags) and the few operations the pipeline calls
// on the building and the device thread. Until the renderer lands, the null engine below serves
// the executable and the tests: always ready, it records its calls and paces its presents.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "VYK/UI/uiCamera.h"

namespace VYK {

class IMap;
class TerrainModel;

// The renderer's per-phase callback object; the engine calls every registered hook in each phase.
class IRenderHook {
public:
    virtual ~IRenderHook();
    virtual void OnPhase(int32_t phase) = 0;
};

class RenderEngine {
public:
    RenderEngine();
    virtual ~RenderEngine();
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;

    // Set by the device side when the building thread may build the next frame (manual reset).
    Sys::Event frameEvent{true, false};
    std::atomic<uint32_t> presentedFrames{0};
    // The game time stamped on the frame being built.
    std::atomic<int32_t> frameClock{0};
    // The frame time of movie mode, in seconds.
    float fixedFrameTime = 1.0f / 30.0f;

    // Mirrors zq.PauseRQ on the device thread; set once a frame was built while paused.
    std::atomic<bool> renderQueuePaused{false};
    std::atomic<bool> pausedFrameBuilt{false};
    // Both set by ClearFrameData: the device skips one draw, and the builder holds until it has.
    std::atomic<bool> skipNextDraw{false};
    std::atomic<bool> holdBuilding{false};
    std::atomic<bool> composedFrame{false};
    std::atomic<bool> lateInitialised{false};

    // The thread that created the device; Render on it is the device side.
    uint32_t DeviceThreadId() const { return m_deviceThread; }
    bool OnDeviceThread() const;

    // Drops the frames in flight: sets skip next draw and hold building.
    virtual void ClearFrameData();
    // On the building thread: builds the scene views and queues. On the device thread: sets up
    // the frame (and the frame event for the next build), draws, composes and presents.
    virtual void Render() = 0;
    virtual bool HasScene() const = 0;
    virtual bool HasTerrain() const = 0;
    // Replaces the renderer's terrain; (null, null) only removes it.
    virtual void SetTerrain(IMap* map, TerrainModel* terrain) = 0;
    // The ending's removal of the terrain: object cells, render-object collection, debug graphs.
    virtual void DestroyTerrain() = 0;
    virtual void LateInit() = 0;

    // Main-loop services.
    virtual void ApplyChangedOptions() = 0;
    virtual void ResetTextureSlotsIfRequested() = 0;
    virtual void ProcessMemoryRequests() = 0;
    virtual void ProcessPendingLoads() = 0;
    virtual void ChangeVideoMode() = 0;
    virtual void UpdateSky() = 0;
    virtual void GenerateBillboardAtlas() = 0;
    // Runs the shader precompile of "shaders.ini" when one was requested, and clears the request.
    virtual void PrecompileShadersIfRequested() = 0;
    virtual bool ShadersPending() const = 0;

    // The device: true when it can draw now (resets it when a reset is due).
    virtual bool RequestReset() = 0;
    virtual void BeginScene() = 0;
    virtual void Clear(uint32_t flags) = 0;
    virtual void RenderLoadingFrame() = 0;
    virtual void Present() = 0;

    // Copies the camera into the main view and updates its matrices.
    virtual void UpdateView(const CameraRecord& camera) = 0;

    void AddRenderHook(IRenderHook* hook);
    void RemoveRenderHook(IRenderHook* hook);

protected:
    void CallRenderHooks(int32_t phase);

private:
    uint32_t m_deviceThread;
    std::mutex m_hooksLock;
    std::vector<IRenderHook*> m_hooks;
};

// The process's renderer; null before it is made and after the shutdown destroyed it.
RenderEngine* GetRenderEngine();
// Installs an engine (the caller keeps ownership until DestroyRenderEngine); returns the old one.
RenderEngine* SetRenderEngine(RenderEngine* engine);
// Deletes the installed engine.
void DestroyRenderEngine();

// The null engine's recorded operations.
enum class EngineOp : uint8_t {
    ClearFrameData,
    BuildFrame,    // Render on a building thread
    DeviceRender,  // Render on the device thread
    SetTerrain,
    DestroyTerrain,
    LateInit,
    ApplyChangedOptions,
    ResetTextureSlots,
    ProcessMemoryRequests,
    ProcessPendingLoads,
    ChangeVideoMode,
    UpdateSky,
    GenerateBillboardAtlas,
    PrecompileShaders,
    RequestReset,
    BeginScene,
    Clear,
    RenderLoadingFrame,
    Present,
    UpdateView,
    Count
};
const char* EngineOpName(EngineOp op);

// Always ready, it draws nothing. Its device-side Render mirrors zq.PauseRQ, sets the frame event,
// skips one draw after ClearFrameData, counts the frame and presents; presents are paced to about
// 60 a second so a headless run does not spin. Its building side marks a frame built while paused.
class NullRenderEngine : public RenderEngine {
public:
    NullRenderEngine();

    void Render() override;
    bool HasScene() const override { return m_hasScene.load(); }
    bool HasTerrain() const override { return m_hasTerrain.load(); }
    void SetTerrain(IMap* map, TerrainModel* terrain) override;
    void DestroyTerrain() override;
    void LateInit() override;
    void ApplyChangedOptions() override { Record(EngineOp::ApplyChangedOptions); }
    void ResetTextureSlotsIfRequested() override { Record(EngineOp::ResetTextureSlots); }
    void ProcessMemoryRequests() override { Record(EngineOp::ProcessMemoryRequests); }
    void ProcessPendingLoads() override { Record(EngineOp::ProcessPendingLoads); }
    void ChangeVideoMode() override { Record(EngineOp::ChangeVideoMode); }
    void UpdateSky() override { Record(EngineOp::UpdateSky); }
    void GenerateBillboardAtlas() override { Record(EngineOp::GenerateBillboardAtlas); }
    void PrecompileShadersIfRequested() override { Record(EngineOp::PrecompileShaders); }
    bool ShadersPending() const override { return m_shadersPending.load(); }
    bool RequestReset() override;
    void BeginScene() override { Record(EngineOp::BeginScene); }
    void Clear(uint32_t) override { Record(EngineOp::Clear); }
    void RenderLoadingFrame() override { Record(EngineOp::RenderLoadingFrame); }
    void Present() override;
    void UpdateView(const CameraRecord& camera) override;
    void ClearFrameData() override;

    // Test controls: a scene to build, the device's readiness, pending shaders, present pacing.
    void SetHasScene(bool on) { m_hasScene.store(on); }
    void SetDeviceReady(bool on) { m_deviceReady.store(on); }
    void SetShadersPending(bool on) { m_shadersPending.store(on); }
    void SetPresentInterval(uint32_t ms) { m_presentIntervalMs.store(ms); }

    // How often an operation ran; with the call log on, the operations in order.
    uint32_t Count(EngineOp op) const { return m_counts[size_t(op)].load(); }
    void SetCallLog(bool on);
    std::vector<EngineOp> TakeCallLog();
    const CameraRecord& LastView() const { return m_view; }
    IMap* TerrainMap() const { return m_terrainMap; }
    TerrainModel* TerrainModelGiven() const { return m_terrainModel; }

private:
    void Record(EngineOp op);
    void Pace();

    std::atomic<uint32_t> m_counts[size_t(EngineOp::Count)] = {};
    std::atomic<bool> m_logOn{false};
    std::mutex m_logLock;
    std::vector<EngineOp> m_log;
    std::atomic<bool> m_hasScene{true};
    std::atomic<bool> m_hasTerrain{false};
    std::atomic<bool> m_deviceReady{true};
    std::atomic<bool> m_shadersPending{false};
    std::atomic<uint32_t> m_presentIntervalMs{16};
    uint64_t m_lastPresentNs = 0;
    CameraRecord m_view;
    IMap* m_terrainMap = nullptr;
    TerrainModel* m_terrainModel = nullptr;
};

}  // namespace VYK
