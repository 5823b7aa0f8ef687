// Videos inside the interface: a script opens a video object, draws it as a Video item, and while
// the device thread draws that item the object decodes the frame that is due into system-memory
// plane textures and copies them to the three drawing textures the layer's shader turns into
// colour. Objects loop between loop points, pause, keep a volume, and survive device resets.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "Platform/Bink/binkVideo.h"
#include "Platform/D3D9/d3dDevice.h"
#include "QAR/crPoint.h"
#include "QAR/crRefCounted.h"
#include "ZQ/Device/reRenderDevice.h"

namespace ZQ {

// What the interface layer's Video items point at.
class IUILVideo : public virtual QAR::IRefCounted {
public:
    virtual ~IUILVideo() = default;
};

// A set's plane by index: 0 Y, 1 Cr, 2 Cb, 3 alpha.
Bink::BinkPlane& PlaneOf(Bink::BinkFrameBufferSet& set, int plane);

// 0x8000 is full volume.
constexpr int32_t kBinkFullVolume = 0x8000;

// Held by its script value, by the list of open videos while open, and by the layer until no draw
// item can point at it: the count is atomic, the holders living on two threads.
class BinkWrapper final : public IUILVideo, public DeviceLostRestorer {
public:
    BinkWrapper();
    ~BinkWrapper() override;
    int32_t AddRef() override { return ++m_refCount; }
    int32_t Release() override {
        const int32_t left = --m_refCount;
        if (left == 0) delete this;
        return left;
    }
    int32_t GetRefCount() const override { return m_refCount.load(); }

    // Opens the file with the sound tracks (none: the default handling); false when it cannot.
    // An open object is held by the list of open videos until it is closed.
    bool Open(const char* file, const std::vector<uint32_t>& tracks);
    // Releases the textures and the video; the object leaves the list of open videos.
    void Close();
    // Marks the object for closing at its next draw (any thread).
    void RequestClose() { m_closeRequested.store(true); }
    bool CloseRequested() const { return m_closeRequested.load(); }
    bool IsOpen() const;

    // What scripts read and change (logic thread).
    QAR::Point Measure() const;  // (width, height, 2147483647); zero size while closed
    int32_t GetFrameCount() const;
    int32_t GetFrame() const;  // 1-based; -1 while closed
    void GetFrameRate(int32_t& rate, int32_t& divisor) const;
    void Pause(bool pause);
    void SetLooping(bool loop);
    bool IsLooping() const;
    void GetLoopPoints(int32_t& start, int32_t& end) const;
    void SetLoopPoints(int32_t start, int32_t end);
    int32_t GetVolumePercent() const;
    void SetVolumePercent(int32_t percent);
    // The Y plane's size, the source of the object's Video items.
    int32_t PlaneWidth() const;
    int32_t PlaneHeight() const;

    // Device thread, while the layer draws the object's item.
    bool PrepareTextures();
    bool TexturesCreated() const;
    // Decodes the due frame; then, when the textures exist, hands the three drawing textures to
    // bind ("tex_Y", "tex_Cr", "tex_Cb"). False when nothing can be bound.
    using BindTexture = std::function<void(const char* name, D3D9::IBaseTexture* texture)>;
    bool DecodeAndBind(const BindTexture& bind);

    void OnLostDevice() override;
    bool OnResetDevice(int pass) override;

private:
    enum Plane { kY = 0, kCr = 1, kCb = 2, kA = 3, kPlanes = 4 };
    void ReleaseTextures();
    bool CreateTexturesLocked();
    bool LockBuffers();
    void UnlockBuffers();
    void GotoLocked(uint32_t frame, bool upload);
    void Advance();
    void UploadDirtyRects();
    uint32_t LoopFrame(int32_t frame) const;

    mutable std::mutex m_lock;  // the handle and the fields below, between the logic and device threads
    Bink::BinkHandle* m_bink = nullptr;
    Bink::BinkSummary m_summary;
    Bink::BinkFrameBuffers m_buffers;
    D3D9::ITexture* m_system[Bink::kMaxFrameBufferSets][kPlanes] = {};
    D3D9::ITexture* m_draw[kPlanes] = {};
    bool m_texturesCreated = false;
    bool m_looping = false;
    bool m_locked = false;
    std::atomic<bool> m_closeRequested{false};
    bool m_refreshNeeded = false;
    bool m_recreate = false;
    uint32_t m_shownFrame = 0;  // the frame the drawing textures hold (0: none yet)  // the textures existed when the device was lost
    int32_t m_loopStart = 0, m_loopEnd = 0;
    int32_t m_volume = kBinkFullVolume;
    std::vector<uint32_t> m_tracks;
    std::atomic<int32_t> m_refCount{0};
};

// The open videos: closed all at once at the layer's shutdown. Closed objects are held until
// ReleaseClosedVideos, which the layer calls when no draw item can point at them any more (a new
// draw list, or shutdown).
void CloseAllVideos();
void ReleaseClosedVideos();
size_t OpenVideoCount();
size_t ClosedVideoCount();  // closed objects the layer still holds

}  // namespace ZQ
