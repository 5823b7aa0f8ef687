// The render device: the one graphics device of the process, opened for the main window on the
// device thread. It keeps the present parameters and what the adapter offers, wraps the device
// calls the renderer counts or guards (scenes, indexed draws, clears, resource creation), owns the
// render-target table, and carries every holder of default-pool resources through loss and reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crStats.h"
#include "QAR/crStrID.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reStats.h"

namespace ZQ {

// A holder of default-pool resources: releases them when the device is lost and makes them again
// after a reset, in pass 1, pass 2 or both (bit 0 and bit 1 of its pass mask). Registered from
// construction to destruction, in construction order.
class DeviceLostRestorer {
public:
    explicit DeviceLostRestorer(uint8_t passMask);
    virtual ~DeviceLostRestorer();
    DeviceLostRestorer(const DeviceLostRestorer&) = delete;
    DeviceLostRestorer& operator=(const DeviceLostRestorer&) = delete;

    virtual void OnLostDevice() = 0;
    // False when the resources could not be made again.
    virtual bool OnResetDevice(int pass) = 0;
    uint8_t PassMask() const { return m_passMask; }

private:
    uint8_t m_passMask;
};

using LostCallback = void (*)();
using ResetCallback = bool (*)();
void RegisterLostCallback(LostCallback callback);
void RegisterResetCallback(ResetCallback callback);
// Removes every entry of the function.
void UnregisterLostCallback(LostCallback callback);
void UnregisterResetCallback(ResetCallback callback);

// The engine's share of a reset: the frames in flight, the post-processing chain and the frame
// event live above the device. Every step does nothing until its owner fills it in.
class IDeviceOwner {
public:
    virtual void ClearFrameData() {}
    virtual void ReleasePostProcessTargets() {}
    virtual void ReloadPostProcess(bool /*forced*/) {}
    virtual void SetFrameEvent() {}
    // The owner's own frame locks (a frame being drawn, a frame being built), tried by a reset
    // after the pipeline's frame lock and before the game lock; false holds nothing.
    virtual bool TryHoldFrames() { return true; }
    virtual void ReleaseFrames() {}

protected:
    ~IDeviceOwner() = default;
};

// The frame lock is the engine's; it fills these at start. Lock order: frame lock, game lock,
// particle render lock, device lock. A reset tries the lock (tryEnter; without it, enter).
struct FrameLockHooks {
    void (*enter)() = nullptr;
    void (*leave)() = nullptr;
    bool (*tryEnter)() = nullptr;
};
FrameLockHooks& GetFrameLockHooks();

// The locks a reset holds from its start to its end, in the engine's order: the pipeline's frame
// lock, the owner's frame locks, the game lock, the particle render lock. The device thread waits
// for none of them: the logic thread may hold the game lock while it waits for this thread, and a
// frame lock's holder may be waiting for the game lock. So each is tried in order (a failed try of
// the game lock asks its owner for a turn) until it is taken, for at most kWaitMs in all; then the
// ones taken are let go again and Held() is false. The locks are recursive: a reset run under a
// hold takes them again at once.
class ResetLockHold {
public:
    static constexpr uint32_t kWaitMs = 250;
    explicit ResetLockHold(IDeviceOwner* owner);
    ~ResetLockHold();
    ResetLockHold(const ResetLockHold&) = delete;
    ResetLockHold& operator=(const ResetLockHold&) = delete;
    bool Held() const { return m_taken == kAll; }

private:
    static constexpr int kAll = 4;
    bool TryNext();
    void LeaveTaken();
    IDeviceOwner* m_owner;
    int m_taken = 0;
};

// Device flags of Init.
namespace DeviceFlag {
constexpr uint32_t BackBuffer16 = 0x4;
constexpr uint32_t BackBuffer32 = 0x8;
constexpr uint32_t Reference = 0x100;
constexpr uint32_t VSync = 0x200;
}  // namespace DeviceFlag

struct DeviceSetup {
    uint32_t width = 0, height = 0;
    uint32_t flags = 0;    // DeviceFlag bits
    uint32_t refresh = 0;  // full screen only
    bool fullScreen = false;
    void* window = nullptr;  // the back end's window handle
};

// Colour and depth kinds of a render target.
enum class TargetKind : uint32_t { None = 0, Texture = 1, Surface = 2 };

struct RenderTargetDesc {
    uint32_t width = 0, height = 0;
    TargetKind colourKind = TargetKind::Texture;
    TargetKind depthKind = TargetKind::None;
    D3D9::Format colourFormat = D3D9::Format::A8R8G8B8;
    D3D9::Format depthFormat = D3D9::Format::D16;
    uint32_t antialiasing = 0;  // 0 to 3, a row of the device's antialiasing table
    QAR::StrID name;
};

class RenderTarget;

// True on the device thread, the thread that made the render device; false without a device.
// Work from other threads goes to the device thread's queues.
bool IsDeviceThread();

class RenderDevice final : public QAR::StatsSender {
public:
    static constexpr int kAntialiasingLevels = 4;
    struct Antialiasing {
        D3D9::MultisampleType type;
        uint32_t quality;
    };
    static const Antialiasing kAntialiasingTable[kAntialiasingLevels];

    // The calling thread becomes the device thread; the restorer registry and the callback lists
    // start empty.
    RenderDevice();
    ~RenderDevice() override;
    // The device of the process, or null.
    static RenderDevice* Get();

    // Opens the device; false after a fatal report. Nothing happens when it is open.
    bool Init(const DeviceSetup& setup);
    // Releases every default-pool holder, resets the hardware and restores them. True when the
    // device and every restorer came back.
    bool Reset();
    // True when the last Reset did not start because its locks were held elsewhere (ResetLockHold):
    // nothing was changed, and the reset is asked for again later.
    bool WasResetPostponed() const { return m_resetPostponed; }
    // Resets when forced or when the device asks for it; true when the device can be drawn to.
    bool RequestReset();
    // New present parameters and a reset; refused (false, nothing changed) unless a mode change
    // is under way (SetModeChanging).
    bool ChangeMode(bool fullScreen, uint32_t width, uint32_t height, uint32_t colourBits, uint32_t refresh, bool vsync);
    void SetModeChanging(bool on) { m_modeChanging = on; }
    bool IsDeviceThread() const { return std::this_thread::get_id() == m_deviceThread; }
    void SetOwner(IDeviceOwner* owner) { m_owner = owner; }
    QAR::CriticalSection& DeviceLock() { return m_deviceLock; }
    // State kept above the device that holds entries of its tables (a capture's movie target, say)
    // registers its release here; each runs once as the device goes, before the tables are freed.
    using TeardownCallback = void (*)(RenderDevice& device);
    void AddTeardown(TeardownCallback callback);

    void BeginScene();
    void EndScene();
    // Every present goes through here: the frame number advances first.
    void Present();
    // Draws nothing while the resource-failure flag is set; counts one draw and the vertices and
    // primitives times the instances.
    void DrawIndexed(D3D9::PrimitiveType type, uint32_t startIndex, uint32_t instances, uint32_t vertexCount,
                     uint32_t primitiveCount);
    // Bit 0 colour, bit 1 depth (with stencil where the bound depth format has it).
    void Clear(uint32_t flags);
    void SetRenderState(D3D9::RenderState state, uint32_t value);
    void SetViewport(const D3D9::Viewport& viewport);
    void SetTransform(D3D9::TransformState which, const D3D9::Matrix& m);
    void ClearPixelShader();
    void DisableTextureTransform(uint32_t stage);
    void SetWireframe(bool on);
    bool IsWireframe() const { return m_fillMode == D3D9::FillMode::Wireframe; }
    // Mode 1: 2, mode 2: the adapter's maximum, else 1, on samplers 0 to 3.
    void SetAnisotropy(int32_t mode);
    void SetMipLodBias(float bias);
    void ApplyStateBlock();
    void DrawFullScreenQuad();
    // The declaration of the full-screen quad's 16-byte vertex (float2 position, float2 texture
    // coordinate), made once; false when the device refused it (logged).
    bool CreateQuadDeclaration();
    D3D9::IVertexDeclaration* GetQuadDeclaration() const { return m_quadDeclaration; }
    // The four vertices (x, y, u, v) of the full-screen quad on a w x h target, shifted by half a
    // pixel so that texels meet pixels.
    static void FullScreenQuadVertices(uint32_t width, uint32_t height, float out[16]);
    // One pixel of the back buffer; 0 outside it.
    uint32_t ReadBackBufferPixel(int32_t x, int32_t y);
    D3D9::Result CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage, D3D9::Format format,
                               D3D9::Pool pool, D3D9::ITexture*& out);
    // In system memory.
    D3D9::Result CreateOffscreenSurface(uint32_t width, uint32_t height, D3D9::Format format, D3D9::ISurface*& out);
    // What a refused buffer does besides its log line. The renderer's own buffers stop the frames
    // (the resource-failure flag) until the flag is cleared; the chunks of mesh geometry fail only
    // the mesh that asked for one, which is then drawn as its error mesh, so that one file the
    // device cannot hold never stops the frames of the rest.
    enum class Refusal { StopsFrames, FailsOneResource };
    bool CreateDefaultVertexBuffer(D3D9::IVertexBuffer*& out, uint32_t size, uint32_t usage, D3D9::Pool pool,
                                   const char* file, int line, Refusal refusal = Refusal::StopsFrames);
    // A buffer of that many 16-bit indices.
    bool CreateDefaultIndexBuffer(D3D9::IIndexBuffer*& out, uint32_t indices, uint32_t usage, D3D9::Pool pool,
                                  const char* file, int line, Refusal refusal = Refusal::StopsFrames);
    void EvictManaged();

    // Accessors.
    void SetClearColour(uint32_t colour) { m_clearColour = colour; }
    uint32_t GetClearColour() const { return m_clearColour; }
    D3D9::IDevice* GetDevice() const { return m_device; }
    D3D9::IAdapter* GetAdapter() const { return m_adapter; }
    const D3D9::PresentParams& GetPresentParams() const { return m_params; }
    D3D9::Format GetDepthTextureFormat() const { return m_depthTextureFormat; }
    bool IsAntialiasingSupported(uint32_t level) const { return level < kAntialiasingLevels && m_aaSupport[level]; }
    uint32_t GetVertexShaderVersion() const { return m_vertexShaderVersion; }
    uint32_t GetPixelShaderVersion() const { return m_pixelShaderVersion; }
    // The largest texture side the adapter takes.
    uint32_t GetMaxTextureSize() const { return m_maxTextureSize; }
    // Set on the device thread, read and cleared by the scripts on the logic thread.
    bool HasResourceFailure() const { return m_resourceFailure.load(); }
    void SetResourceFailure() { m_resourceFailure.store(true); }
    void ClearResourceFailure() { m_resourceFailure.store(false); }
    // Read by the logic thread (the minimap asks whether its texture went with a reset).
    uint32_t GetResetCounter() const { return m_resetCounter.load(std::memory_order_acquire); }
    // Read by the building thread while the device thread presents.
    uint32_t GetFrameNumber() const { return m_frameNumber.load(std::memory_order_acquire); }
    bool IsVSyncOn() const { return m_params.presentationInterval == D3D9::kPresentIntervalDefault; }
    bool IsCreated() const { return m_created; }
    bool IsInLost() const { return m_inLost; }
    D3D9::Result GetLastCooperativeLevel() const { return m_lastCooperativeLevel; }
    uint32_t GetAdapterIdentity() const { return m_adapterIdentity; }
    const char* GetAdapterDescription() const { return m_adapterDescription.c_str(); }
    // Draw calls, primitives and vertices (times instances) of the current frame.
    uint32_t GetFrameDraws() const { return m_frameDraws; }
    uint32_t GetFramePrimitives() const { return m_framePrimitives; }
    uint32_t GetFrameVertices() const { return m_frameVertices; }
    // Switching stereo needs a vendor library that is not here; whether it is active is the
    // device's answer.
    void ApplyStereoState() {}
    bool IsStereoActive() const { return m_device && m_device->IsStereoActive(); }

    // The render-target table: entry 0 the back buffer; other parts hold indices only.
    int32_t CreateRenderTarget(const RenderTargetDesc& desc);
    void ReleaseRenderTarget(int32_t index);
    void SelectRenderTarget(int32_t index, bool force);
    // Flag 1 colour, flag 2 depth.
    void ResolveRenderTarget(int32_t index, uint32_t flags);
    void CopyCurrentToTarget(int32_t index);
    void MarkRenderTargetContentValid(int32_t index);
    bool HasValidRenderTargetContent(int32_t index) const;
    D3D9::ITexture* GetRenderTargetTexture(int32_t index) const;
    D3D9::ITexture* GetRenderTargetDepthTexture(int32_t index) const;
    D3D9::Format GetRenderTargetFormat(int32_t index) const;
    // False (and 0 x 0) for a missing entry.
    bool GetRenderTargetSize(int32_t index, uint32_t& width, uint32_t& height) const;
    void SetRenderTargetName(int32_t index, QAR::StrID name);
    // Writes a texture target's colour to the file at path, its format from the last four
    // characters (".jpg", ".tga", ".png", ".bmp", any case); false, writing nothing, for another
    // ending, a name shorter than five characters, or a target without a colour texture.
    bool SaveRenderTargetToFile(int32_t index, const char* path);
    void SetupMainRenderTarget();
    int32_t GetMainRenderTarget() const { return m_mainRenderTarget; }
    // The main render target's size, from any thread: the device thread reads its table, which a
    // mode change or a scene-size setting rebuilds there; the others the size the device thread's
    // last setup of the target published whole. False (and 0 x 0) without a target.
    bool GetMainRenderTargetSize(uint32_t& width, uint32_t& height) const;
    int32_t GetCurrentRenderTarget() const { return m_currentTarget; }
    // The entry, or null.
    RenderTarget* GetRenderTarget(int32_t index) const;
    // A scene size from zq.SceneWidth or zq.SceneHeight: 0 the back buffer's, -p that percentage
    // rounded up to a multiple of 8, else the value; clamped to 1..limit.
    static uint32_t SceneSize(int32_t setting, uint32_t backBuffer, uint32_t limit);

    // Statistics: every present adds its frame's counters to the accumulators; the report's line
    // turns them into rates over the seconds since the last report and starts them again, and the
    // scripts read per-frame averages (draws, thousands of triangles and of vertices) without
    // restarting them. The sums are 64-bit: a steady scene would wrap 32 bits within minutes.
    void AccumulateFrame();
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;
    void GetFrameStatistics(int32_t& draws, int32_t& kiloTriangles, int32_t& kiloVertices) const;
    // The device thread's wall time of a frame runs from here (the engine took a built frame) to the
    // end of its present, where a renderer drawing on the processor finishes the picture; a present
    // without a start (the loading frame) is not timed. Device thread.
    void MarkFrameStart();
    // Microseconds per timed frame since the report's line last restarted the counts, like the
    // averages above; 0 before any.
    int32_t GetDeviceFrameMicroseconds() const;

private:
    void ClearState();
    bool FailInit(bool reportCard);
    void CreateBackBufferTarget();
    bool RestorePass(int pass);
    void ReleaseTable();
    bool EntryExists(int32_t index) const;

    std::thread::id m_deviceThread;
    bool m_modeChanging = false;
    IDeviceOwner* m_owner = nullptr;
    std::vector<TeardownCallback> m_teardown;
    QAR::CriticalSection m_deviceLock{QAR::LockRank::Device, "device lock"};

    D3D9::IAdapter* m_adapter = nullptr;
    D3D9::IDevice* m_device = nullptr;
    D3D9::PresentParams m_params;
    D3D9::DisplayMode m_displayMode;
    D3D9::Format m_depthTextureFormat = D3D9::Format::D24S8;
    bool m_aaSupport[kAntialiasingLevels] = {true, false, false, false};
    uint32_t m_nonMaskableQualities = 0;
    uint32_t m_vertexShaderVersion = 0, m_pixelShaderVersion = 0;
    uint32_t m_textureUnits = 0, m_streams = 0;
    bool m_streamOffset = false;
    uint32_t m_maxAnisotropy = 1;
    uint32_t m_maxTextureSize = 1;
    uint32_t m_adapterIdentity = 0;
    std::string m_adapterDescription;
    uint32_t m_clearColour = 0;
    float m_clearDepth = 1.0f;
    uint32_t m_clearStencil = 0;
    D3D9::FillMode m_fillMode = D3D9::FillMode::Solid;
    D3D9::IStateBlock* m_stateBlock = nullptr;
    uint32_t m_savedAnisotropy[4] = {1, 1, 1, 1};
    std::atomic<bool> m_resourceFailure{false};
    bool m_inLost = false;
    bool m_resetPostponed = false;
    std::atomic<uint32_t> m_resetCounter{0};
    std::atomic<uint32_t> m_frameNumber{0};
    uint32_t m_frameDraws = 0, m_framePrimitives = 0, m_frameVertices = 0;
    // Written on the device thread; the scripts read them from the logic thread.
    std::atomic<uint64_t> m_statFrames{0}, m_statDraws{0}, m_statTriangles{0}, m_statVertices{0};
    std::atomic<uint64_t> m_statTimedFrames{0}, m_statFrameNs{0};
    uint64_t m_frameStartNs = 0;  // 0: no frame under way
    StatsReporter m_statsReporter;  // the statistics report, walked from Present
    D3D9::Result m_lastCooperativeLevel = D3D9::Result::Ok;
    int32_t m_forcedResetGeneration = 0;
    bool m_created = false;
    D3D9::IVertexDeclaration* m_quadDeclaration = nullptr;

    void PublishMainRenderTargetSize();

    std::vector<std::unique_ptr<RenderTarget>> m_targets;
    int32_t m_currentTarget = -1;
    int32_t m_mainRenderTarget = 0;
    // Width in the high half, height in the low; 0 without a target.
    std::atomic<uint64_t> m_mainTargetSize{0};
};

}  // namespace ZQ
