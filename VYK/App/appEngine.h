// The renderer as the application names it: the hand-over state and the render hooks are the
// renderer's own (ZQ/Frame/zqRenderEngine.h); the application installs the engine and keeps a null
// engine for tests and runs that never bring a renderer up: always ready, it records its calls and
// paces its presents.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "VYK/UI/uiCamera.h"
#include "ZQ/Frame/zqRenderEngine.h"
#include "ZQ/Scene/reRenderHooks.h"

namespace VYK {

class IMap;
class TerrainModel;

using ZQ::GetRenderEngine;
using ZQ::IRenderHook;
using ZQ::RenderEngine;
using ZQ::SetRenderEngine;

// Deletes the installed engine.
void DestroyRenderEngine();

// The boot script's request for the renderer (defaults 1, 1, 1024, 768): makes the renderer's
// engine, describes the window from the configuration (a size below the minimum in either
// direction gives the default size), initialises it and installs it in place of any engine
// before. The renderer then reads the game objects through the game world. False when Init
// failed; the engine stays installed so the run ends through the renderer's fatal report.
bool InitRenderEngine(int32_t minWidth, int32_t minHeight, int32_t defaultWidth, int32_t defaultHeight);
// What the renderer reads of game objects and how objects ask for their render objects: filled
// by InitRenderEngine, emptied by DestroyRenderEngine.
void InstallRendererObjectAccess(bool on);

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
    void SetTerrain(ZQ::ITerrainSource* source) override;
    void DestroyTerrain() override;
    void LateInit() override;
    void ApplyChangedOptions() override { Record(EngineOp::ApplyChangedOptions); }
    void ResetTextureSlotsIfRequested() override { Record(EngineOp::ResetTextureSlots); }
    void ProcessMemoryRequests() override { Record(EngineOp::ProcessMemoryRequests); }
    // The texture manager's deferred work (releases asked for off the device thread).
    void ProcessPendingLoads() override;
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
    // Without a device the presentation settings are those configured.
    bool IsVSync() const override;
    bool IsFullScreen() const override;
    // No renderer to bring up or draw with: each says so in the log (the per-frame ones once).
    void InitPreload() override;
    void PostInit() override;
    void InitRoadRendering() override;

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
    ZQ::ITerrainSource* TerrainSourceGiven() const { return m_terrainSource; }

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
    ZQ::ITerrainSource* m_terrainSource = nullptr;
};

}  // namespace VYK
