// What a frame is built into: three scene views (main, reflection, shadow), each a camera with its
// planes, parameter block, visible terrain patches and render queues, and the per-frame stream of
// instance data that instanced draws read. The engine keeps two frames and alternates them, so the
// builder fills one while the device draws the other.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Device/reView.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reShaderParams.h"

namespace ZQ {

// The process-wide CPU buffer instance data is written to, shared by both frames (device thread).
constexpr uint32_t kInstanceBufferBytes = 0xC0000;
void AllocInstanceBuffer();
// Logs the high-water mark against the buffer's size.
void FreeInstanceBuffer();
uint32_t GetInstanceBufferHighWater();
// The bytes of the buffer while it is allocated, else 0.
uint32_t GetInstanceBufferBytes();

// The per-frame instance stream: written by the queues' preparation, uploaded once before the
// frame's views are drawn, read by the instanced draws. Restored in the second restore pass.
class IInstStreamData : public DeviceLostRestorer {
public:
    IInstStreamData() : DeviceLostRestorer(2) {}
    virtual void Upload() = 0;
    // Binds the stream to stream 1 at the read position; stride 0: the buffer's element size.
    virtual void Activate(uint32_t stride) = 0;
    virtual uint8_t* GetWritePointer() = 0;
    virtual bool IsFull() const = 0;
    virtual void SetFull(bool full) = 0;
    virtual bool CanWrite(uint32_t bytes) const = 0;
    virtual bool CanRead(uint32_t bytes) const = 0;
    // The elements of that stride the device buffer holds from the read position.
    virtual uint32_t ReadableElements(uint32_t stride) const = 0;
    virtual void AdvanceWrite(uint32_t bytes) = 0;
    virtual void AdvanceRead(uint32_t bytes) = 0;
    virtual void ResetWrite() = 0;
    virtual void ResetRead() = 0;
};

class InstStreamData final : public IInstStreamData {
public:
    // Makes the device buffer at once (the instancing method in use decides which).
    InstStreamData();
    ~InstStreamData() override = default;

    void OnLostDevice() override;
    bool OnResetDevice(int pass) override;
    void Upload() override;
    void Activate(uint32_t stride) override;
    uint8_t* GetWritePointer() override;
    bool IsFull() const override { return m_full; }
    void SetFull(bool full) override { m_full = full; }
    bool CanWrite(uint32_t bytes) const override { return uint64_t(m_writeOffset) + bytes <= m_capacity; }
    bool CanRead(uint32_t bytes) const override { return uint64_t(m_readOffset) + bytes <= m_uploadedSize; }
    uint32_t ReadableElements(uint32_t stride) const override;
    void AdvanceWrite(uint32_t bytes) override;
    void AdvanceRead(uint32_t bytes) override { m_readOffset += bytes; }
    void ResetWrite() override {
        m_full = false;
        m_writeOffset = 0;
    }
    void ResetRead() override { m_readOffset = 0; }

    uint32_t GetWriteOffset() const { return m_writeOffset; }
    uint32_t GetReadOffset() const { return m_readOffset; }
    uint32_t GetUploadedSize() const { return m_uploadedSize; }
    uint32_t GetCapacity() const { return m_capacity; }
    const VertexBuffer& GetVertexBuffer() const { return m_buffer; }

private:
    bool m_full = false;
    uint32_t m_writeOffset = 0;
    uint32_t m_capacity = 0;
    uint32_t m_readOffset = 0;
    uint32_t m_uploadedSize = 0;
    VertexBuffer m_buffer;
};

// One camera of the frame and what the builder produces for it.
struct SceneView {
    enum Kind : int32_t { Main = 0, Reflection = 1, Shadow = 2 };
    // Pass-mask bits.
    static constexpr uint32_t kColourPass = 1, kShadowPass = 2;

    SceneView();
    ~SceneView();
    SceneView(const SceneView&) = delete;
    SceneView& operator=(const SceneView&) = delete;

    // Queue 0 draws the view's kind as its pass; queue 1, the Z pre-pass, exists only when the
    // pre-pass was on when the view was made.
    void CreateQueues(RenderDevice* device, IInstStreamData* stream);
    void DeleteQueues();
    // Empties the patches and both queues and clears every flag, enabled included.
    void Reset();
    bool IsNormalPass() const { return !reflection && !shadow; }

    View view;
    PlaneSet planesA;  // terrain patches; the shadow map's caster planes in the shadow view
    PlaneSet planesB;  // render objects
    float previousCameraPos[3] = {};
    float cameraPos[3] = {};
    int32_t kind = Main;
    uint32_t passMask = 0;
    std::unique_ptr<ShaderParams> params;
    std::vector<const void*> visiblePatches;  // the terrain renderer's patch records
    float clipPlane[4] = {};
    int32_t frameNumber = 0;
    // The frame being built, the same in all its views: render objects take up their objects'
    // placement once per build. 0: no build, every fill takes it up afresh.
    int32_t buildStamp = 0;
    std::unique_ptr<RenderQueue> queue0;
    std::unique_ptr<RenderQueue> queue1;
    uint8_t reflection = 0;
    uint8_t shadow = 0;
    uint8_t enabled = 1;
    uint8_t prepared = 0;
    uint8_t building = 0;
    uint8_t built = 0;
    uint8_t drawing = 0;
    uint8_t drawn = 0;
    uint8_t waterVisible = 0;
    uint8_t reflectionUsed = 0;
};

struct FrameData {
    std::unique_ptr<SceneView> main, reflection, shadow;
    std::unique_ptr<InstStreamData> stream;
    // The engine's default parameter block as the builder left it: the device thread draws with
    // this copy whenever no view is in draw, while the builder goes on writing the engine's own.
    std::unique_ptr<ShaderParams> defaults;
    // The session clocks the frame was built at (post-processing animates by them).
    SessionClocks clocks;
    // Whether texture streaming was on when the main view was filled: the frame's draws and
    // requests follow the switch the frame was built with, not one flipped while it waits.
    uint8_t streaming = 0;

    void ResetViews();
    // On the device thread right after the hand-over: the queues of the reflection, shadow and
    // main view (the Z pre-pass before queue 0) sorted and batched, then the instance data uploaded.
    void PrepareQueues();
};

// The stream first, then the three views with their queues (the shadow view's queue 0 draws the
// shadow pass).
void CreateFrameData(FrameData& frame, RenderDevice* device);
// The stream, then the shadow, reflection and main views.
void DestroyFrameData(FrameData& frame);

}  // namespace ZQ
