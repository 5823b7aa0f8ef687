// The renderer as the frame pipeline sees it: the frame hand-over (FrameHandover) and the
// operations the pipeline calls on the building and the device thread. The renderer's Engine implements it; the application's null
// engine stands in where no renderer was brought up.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ZQ/Frame/zqFrameHandover.h"

namespace VYK {
class GameObject;
}  // namespace VYK

namespace ZQ {

class ITerrainSource;

// The 13 values of a camera: a 3x3 orientation, the eye position (x NaN: not placed yet) and a
// last value 1.0. The active frame controller writes it; every built frame copies it into the view.
struct CameraRecord {
    float rotation[9];
    float eye[3];
    float scale;
};
// Identity orientation, eye (NaN, 0, 0), scale 1.
CameraRecord MakeCameraRecord();

// Large on purpose: every operation the game's pipeline calls on the renderer, on the building and
// the device thread; the engine and the application's null engine implement it.
class RenderEngine {
public:
    RenderEngine();
    virtual ~RenderEngine();
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;

    // The frame's hand-over between the building, device and logic threads.
    FrameHandover& Handover() { return m_handover; }
    const FrameHandover& Handover() const { return m_handover; }
    // The frame time of movie mode, in seconds.
    float fixedFrameTime = 1.0f / 30.0f;

    // Grows by one for every scene view filled and never reads 1, so scripts can keep 1 as "never".
    uint32_t GetFrameMark() const { return m_frameMark.load(std::memory_order_relaxed); }
    void MarkSceneView();
    // Whether the device presents in step with the display, and whether its window fills the screen.
    virtual bool IsVSync() const = 0;
    virtual bool IsFullScreen() const = 0;
    // A frame whose scene side is built and whose device side has not composed it yet (none
    // without a device side).
    virtual bool HasFrameInFlight() const { return false; }

    // The thread that made the engine; Render on it is the device side.
    uint32_t DeviceThreadId() const { return m_deviceThread; }
    bool OnDeviceThread() const;

    // Drops the frames in flight: the device skips one draw and the builder holds until it has.
    virtual void ClearFrameData();
    // Runs the job while nothing draws or builds a frame: the engine holds the locks its
    // ClearFrameData takes (draw, then build) around it. The frame locks come before the game
    // lock: a caller holding the game lock lets it go first and takes it back inside the job.
    virtual void HoldFrames(const std::function<void()>& job) { job(); }
    // On the building thread: builds the scene views and queues. On the device thread: sets up
    // the frame (and the frame event for the next build), draws, composes and presents.
    virtual void Render() = 0;
    virtual bool HasScene() const = 0;
    virtual bool HasTerrain() const = 0;
    // Replaces the renderer's terrain; null only removes it.
    virtual void SetTerrain(ITerrainSource* source) = 0;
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
    // Device thread, every frame: regenerates the billboard atlas when it was requested, taking
    // the request (TakeBillboardAtlasRequest); a request met while another thread holds the game
    // lock is kept for a later frame.
    virtual void GenerateBillboardAtlas() = 0;
    // Any thread: asks for the atlas once; requests before the next serving count as one.
    void RequestBillboardAtlas() { m_billboardAtlasRequested.store(true); }
    // Whether a request was pending; clears it.
    bool TakeBillboardAtlasRequest() { return m_billboardAtlasRequested.exchange(false); }
    // Runs the shader precompile of "shaders.ini" when one was requested, and clears the request.
    virtual void PrecompileShadersIfRequested() = 0;
    virtual bool ShadersPending() const = 0;

    // The device: true when it can draw now (resets it when a reset is due).
    virtual bool RequestReset() = 0;
    virtual void BeginScene() = 0;
    virtual void Clear(uint32_t flags) = 0;
    virtual void RenderLoadingFrame() = 0;
    virtual void Present() = 0;

    // Re-files a moved object's render object (moved), or drops it to the collector so that a
    // fresh one is made (the refresh); with stopEffect a particle effect stops emitting.
    virtual void UpdateObjectRenderObj(VYK::GameObject* /*object*/, bool /*stopEffect*/, bool /*moved*/) {}

    // Copies the camera into the main view and updates its matrices.
    virtual void UpdateView(const CameraRecord& camera) = 0;

    // Boot and world-change steps: the main view made before the preload, the post-load
    // initialisation, road rendering after the late initialisation of a world.
    virtual void InitPreload() = 0;
    virtual void PostInit() = 0;
    virtual void InitRoadRendering() = 0;

private:
    FrameHandover m_handover;
    uint32_t m_deviceThread;
    std::atomic<uint32_t> m_frameMark{0};
    std::atomic<bool> m_billboardAtlasRequested{false};
};

// The process's renderer; null before it is made and after the shutdown destroyed it.
RenderEngine* GetRenderEngine();
// Installs an engine (the caller keeps ownership until it is deleted); returns the old one.
RenderEngine* SetRenderEngine(RenderEngine* engine);

}  // namespace ZQ
