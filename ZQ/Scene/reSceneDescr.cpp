// Scene views, frames and the instance stream. The stream's device buffer depends on the
// instancing method in use at the last reset: an index stream of the numbers 0 to the instance
// limit - 1 (method 1) or a dynamic buffer the frame's instance data is uploaded into (method 2).
#include "ZQ/Scene/reSceneDescr.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "QAR/crDebug.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"

namespace ZQ {

namespace {

// Carries per-instance data from system memory to the device and sets up the views whose queues
// use it. Bytes are placed at GetWritePointer and counted by AdvanceWrite; Upload then copies the
// whole block to the device buffer, and Activate binds it from the read offset. PrepareQueues
// keeps that order by uploading once, after the last queue is prepared. The system buffer is
// shared by the whole module, so AllocInstanceBuffer must run before anything is written.
std::unique_ptr<uint8_t[]> g_instanceBuffer;  // device thread
std::atomic<uint32_t> g_highWater{0};

}  // namespace

void AllocInstanceBuffer() { g_instanceBuffer = std::make_unique<uint8_t[]>(kInstanceBufferBytes); }

void FreeInstanceBuffer() {
    // From here GetWritePointer returns null and Upload does nothing. The high-water mark
    // survives, so a later allocation goes on counting from it.
    g_instanceBuffer.reset();
    QAR_LOG(QAR::Cat::ZQ, "Maximum used instance data buffer bytes: %d (of %d)", int(g_highWater.load()),
            int(kInstanceBufferBytes));
}

uint32_t GetInstanceBufferBytes() { return g_instanceBuffer ? kInstanceBufferBytes : 0; }
uint32_t GetInstanceBufferHighWater() { return g_highWater.load(std::memory_order_relaxed); }

// ---- Instance stream ----------------------------------------------------------------------------

InstStreamData::InstStreamData() : m_buffer("InstStreamData") { (void)OnResetDevice(2); }

void InstStreamData::OnLostDevice() { m_buffer.Release(); }

// Returns true even when no buffer could be made.
bool InstStreamData::OnResetDevice(int) {
    RenderDevice* rd = RenderDevice::Get();
    const int32_t method = Vars::zq_InstancingMethod.Get();
    D3D9::IVertexBuffer* buffer = nullptr;
    if (method == 1) {
        // At least 1, so that a zero or negative limit can't give an empty or huge buffer size.
        const uint32_t limit = uint32_t(std::max(1, GetCurrentInstanceLimit()));
        if (!rd || !rd->CreateDefaultVertexBuffer(buffer, limit * 4, 0, D3D9::Pool::Default, __FILE__, __LINE__))
            return true;
        m_buffer.Attach(buffer, 0, limit * 4, 1);
        (void)buffer->Release();  // the handle holds it
        if (auto* indices = static_cast<uint8_t*>(m_buffer.Lock(0, limit, LockMode::NoOverwrite))) {
            std::memset(indices, 0, limit * 4);
            for (uint32_t i = 0; i < limit; ++i) {
                // Low byte first, the upper two bytes staying 0 from the memset: i = 300 is stored
                // as 44, 1, 0, 0.
                indices[4 * i] = uint8_t(i);
                indices[4 * i + 1] = uint8_t(i >> 8);
            }
            m_buffer.Unlock();
        }
    } else if (method == 2) {
        m_capacity = kInstanceBufferBytes;
        // Offsets into the previous buffer mean nothing in the new one, so both start again at 0.
        ResetRead();
        ResetWrite();
        if (!rd || !rd->CreateDefaultVertexBuffer(buffer, m_capacity, D3D9::Usage::Dynamic, D3D9::Pool::Default,
                                                  __FILE__, __LINE__))
            return true;
        m_buffer.Attach(buffer, 0, m_capacity, 1);
        (void)buffer->Release();
    }
    return true;
}

void InstStreamData::Upload() {
    // With nothing written, the previous upload and its read offset stay as they are.
    if (m_writeOffset == 0 || !g_instanceBuffer) return;
    m_uploadedSize = m_writeOffset;
    ResetRead();
    if (void* out = m_buffer.Lock(0, m_uploadedSize, LockMode::Discard)) {
        std::memcpy(out, g_instanceBuffer.get(), m_uploadedSize);
        m_buffer.Unlock();
    }
    // Done even if the lock failed: those bytes are dropped rather than sent with the next upload.
    ResetWrite();
}

uint32_t InstStreamData::ReadableElements(uint32_t stride) const {
    const uint64_t bytes = m_buffer.GetDeviceBuffer() ? m_buffer.GetByteSize() : 0;
    // Whole elements from the read offset to the buffer's end: 1000 bytes, offset 100 and stride
    // 64 give 14. Testing bytes > m_readOffset first keeps the unsigned subtraction from wrapping.
    return stride && bytes > m_readOffset ? uint32_t((bytes - m_readOffset) / stride) : 0;
}

void InstStreamData::Activate(uint32_t stride) { m_buffer.Activate(1, m_readOffset, true, stride); }

uint8_t* InstStreamData::GetWritePointer() {
    return g_instanceBuffer ? g_instanceBuffer.get() + m_writeOffset : nullptr;
}

void InstStreamData::AdvanceWrite(uint32_t bytes) {
    m_writeOffset += bytes;
    uint32_t seen = g_highWater.load(std::memory_order_relaxed);
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // another thread has stored an equal or larger value.
    while (m_writeOffset > seen && !g_highWater.compare_exchange_weak(seen, m_writeOffset)) {
    }
}

// ---- Views and frames ---------------------------------------------------------------------------

SceneView::SceneView() : params(std::make_unique<ShaderParams>()) {}

SceneView::~SceneView() { DeleteQueues(); }

void SceneView::CreateQueues(RenderDevice* device, IInstStreamData* stream) {
    queue0 = CreateRenderQueue(device, stream);
    // The view's kind serves as the pass number, so it must be set before this call.
    queue0->SetPass(kind);
    // Read only at creation: changing either variable later has no effect until the queues are
    // made again.
    if (Vars::zq_EnableZPass.Get() != 0 && Vars::zq_ZPass.Get() != 0) {
        queue1 = CreateRenderQueue(device, stream);
        queue1->SetPass(RenderPass::ZPrepass);
    }
}

void SceneView::DeleteQueues() {
    queue1.reset();
    queue0.reset();
}

void SceneView::Reset() {
    visiblePatches.clear();
    if (queue0) queue0->Clear();
    if (queue1) queue1->Clear();
    reflection = shadow = enabled = prepared = building = built = drawing = drawn = waterVisible = reflectionUsed = 0;
    buildStamp = 0;
}

void FrameData::ResetViews() {
    for (SceneView* v : {main.get(), reflection.get(), shadow.get()})
        if (v) v->Reset();
}

void FrameData::PrepareQueues() {
    for (SceneView* v : {reflection.get(), shadow.get(), main.get()}) {
        if (!v) continue;
        if (v->queue1) v->queue1->Prepare();
        if (v->queue0) v->queue0->Prepare();
    }
    if (stream) stream->Upload();
}

void CreateFrameData(FrameData& frame, RenderDevice* device) {
    // Made before the views, because their queues keep a plain pointer to it.
    frame.stream = std::make_unique<InstStreamData>();
    frame.defaults = std::make_unique<ShaderParams>();
    const auto make = [&](int32_t kind) {
        auto view = std::make_unique<SceneView>();
        view->kind = kind;
        view->CreateQueues(device, frame.stream.get());
        return view;
    };
    frame.main = make(SceneView::Main);
    frame.reflection = make(SceneView::Reflection);
    frame.shadow = make(SceneView::Shadow);
}

void DestroyFrameData(FrameData& frame) {
    // The queues' pointers dangle from here until the views go, so nothing may be prepared or
    // drawn in between.
    frame.stream.reset();
    frame.shadow.reset();
    frame.reflection.reset();
    frame.main.reset();
    frame.defaults.reset();
}

}  // namespace ZQ
