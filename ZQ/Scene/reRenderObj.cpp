// Shared behaviour of render objects and operations: shader resolution per pass with its
// device-thread rule, per-object values, flags, bounds and the sort key.
#include "ZQ/Scene/reRenderObj.h"

#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

namespace {

// Keeps the shader and parameter-handle slots of each op in step with its material and render
// flags, and holds the frame counters around that work. A flags or material change goes through
// ResolveShaders, which looks up the variants and fills four slots; StoreSlot then fetches the
// handles of a slot that changed. What cannot be finished off the device thread is queued for it.
// Per-frame values are picked by CurrentFrameHalf, so the device thread and the other threads work
// on opposite halves.
std::atomic<int32_t> g_frameNumber{0};
std::atomic<int32_t> g_debugQueueIndex{0};
std::atomic<uint32_t> g_createdRenderObjs{0};
std::atomic<uint32_t> g_shaderResolutions{0};

// Xors the upper 16 bits into the lower, so the result always fits one 16-bit field of the sort
// key: 0x00012345 gives 0x2345 ^ 0x0001 = 0x2344.
uint64_t Fold(uint32_t x) { return (x & 0xFFFFu) ^ (x >> 16); }

// Pointers are 64-bit here: both halves take part, so buffers that differ only above bit 31 still
// get different keys as often as they can.
uint64_t FoldPointer(const void* p) {
    const uint64_t v = reinterpret_cast<uintptr_t>(p);
    return Fold(uint32_t(v) ^ uint32_t(v >> 32));
}

// The single and instanced shaders of the flags, and whether they are all there. An instanced
// shader is missing when the material allows instancing and none came back.
struct Variant {
    Shader* single = nullptr;
    Shader* instanced = nullptr;
    bool complete = false;
};

Variant ShadersOf(const Material& material, uint32_t flags) {
    Variant v;
    v.single = material.GetShader(flags);
    const bool hasInstanced = material.GetInstancedShader(flags, v.instanced);
    // A missing instanced shader counts as complete only when the material does not allow
    // instancing; a missing single shader never does.
    v.complete = v.single && (hasInstanced || !material.AllowsInstancing());
    return v;
}

Shader* ShadowOf(Shader* s) { return s ? s->GetShadowCompanion() : nullptr; }
Shader* DepthOf(Shader* s) { return s ? s->GetDepthCompanion() : nullptr; }

}  // namespace

uint64_t MakeRenderSortKey(const void* vertexBuffer, uint32_t vertexOffset, const void* indexBuffer,
                           uint32_t startIndex) {
    // The vertex buffer takes the top 16 bits and so weighs most in the order. Folded parts 1, 2,
    // 3 and 4 give 0x0001000200030004. Different buffers can fold to the same value, so equal keys
    // do not prove equal geometry.
    return FoldPointer(vertexBuffer) << 48 | Fold(vertexOffset) << 32 | FoldPointer(indexBuffer) << 16 |
           Fold(startIndex);
}

// One index: the uploads read the per-half values of the half it names.
int32_t GetRenderFrameIndex() { return GetDrawnFrameHalf(); }
void SetRenderFrameIndex(int32_t index) { SetDrawnFrameHalf(index); }
int32_t GetRenderFrameNumber() { return g_frameNumber.load(std::memory_order_acquire); }
void SetRenderFrameNumber(int32_t frame) { g_frameNumber.store(frame, std::memory_order_release); }
// With frame index 0 the device thread gets half 0 and every other thread half 1; after the index
// flips they trade places.
int32_t CurrentFrameHalf() { return IsDeviceThread() ? GetRenderFrameIndex() : 1 - GetRenderFrameIndex(); }
int32_t GetDebugQueueIndex() { return g_debugQueueIndex.load(std::memory_order_acquire); }
void ToggleDebugQueueIndex() { g_debugQueueIndex.fetch_xor(1, std::memory_order_acq_rel); }

uint32_t GetCreatedRenderObjCount() { return g_createdRenderObjs.load(std::memory_order_relaxed); }
uint32_t GetShaderResolutionCount() { return g_shaderResolutions.load(std::memory_order_relaxed); }

// ---- Operations ---------------------------------------------------------------------------------

void IRenderOp::SetMaterial(Material* material, IRenderObj* renderObj, Material* queuedMaterial) {
    m_material = material;
    // Resolves again with the flags the op already has, since a new material brings its own
    // shaders even when the flags stay the same.
    if (!ResolveShaders(m_shaderFlags)) QueueRenderOpShaderResolve(renderObj, queuedMaterial);
}

bool IRenderOp::ResolveShaders(uint32_t flags) {
    if (!m_material) {
        // Without a material there is nothing to look up; the flags are kept so that a later
        // SetMaterial resolves for them.
        m_shaderFlags = flags;
        return true;
    }
    const bool device = IsDeviceThread();
    const Variant v0 = ShadersOf(*m_material, flags);
    // The device thread carries on with an incomplete variant and stores what it got, null
    // included.
    if (!v0.complete && !device) return false;
    // Off the device thread the op may only keep what it has: any shader change waits.
    if (!device && ((m_shaders[0] && v0.single != m_shaders[0]) || v0.single != m_shaders[1] ||
                    ShadowOf(v0.single) != m_shaders[2] || DepthOf(v0.single) != m_shaders[3]))
        return false;
    StoreSlot(0, v0.single, v0.instanced);
    // Reflections never receive shadows.
    const Variant v1 = ShadersOf(*m_material, flags & ~RenderFlag::ReceivesShadows);
    if (!v1.complete && !device) return false;
    StoreSlot(1, v1.single, v1.instanced);
    // The shadow and depth slots use companions of the first variant, the one with the full flags;
    // a null shader gives a null companion.
    StoreSlot(2, ShadowOf(v0.single), ShadowOf(v0.instanced));
    StoreSlot(3, DepthOf(v0.single), DepthOf(v0.instanced));
    // Recorded only at the end, so after a false return the op still reports its previous flags.
    m_shaderFlags = flags;
    return true;
}

void IRenderOp::StoreSlot(uint32_t slot, Shader* single, Shader* instanced) {
    // An unchanged pair keeps its handles and is not counted as a resolution.
    if (m_shaders[slot] == single && m_instancedShaders[slot] == instanced) return;
    m_shaders[slot] = single;
    m_instancedShaders[slot] = instanced;
    g_shaderResolutions.fetch_add(1, std::memory_order_relaxed);
    ResolveParamHandles(slot);
}

void IRenderOp::ForceShader(Shader* shader) {
    // The null instanced shader leaves only the single one to draw with, in all four slots.
    for (uint32_t slot = 0; slot < kPasses; ++slot) StoreSlot(slot, shader, nullptr);
}

void IRenderOp::ResolveParamHandles(uint32_t slot) {
    if (slot >= kPasses) return;
    for (uint32_t i = 0; i < m_instanceDataCount; ++i) {
        InstanceDataEntry& e = m_instanceData[i];
        // Handles belong to one shader, so each value needs one per slot and per variant. A null
        // shader leaves the stored handle as it was.
        if (Shader* s = m_shaders[slot]) e.single[slot] = s->GetParamHandle(e.key, e.kind);
        if (Shader* s = m_instancedShaders[slot]) e.instanced[slot] = s->GetParamHandle(e.key, e.kind);
    }
}

void IRenderOp::AddInstanceData(QAR::StrID key, int32_t kind, const void* data, uint32_t extra, uint32_t halfStride) {
    if (m_instanceDataCount == kMaxInstanceData) return;
    for (uint32_t i = 0; i < m_instanceDataCount; ++i)
        if (m_instanceData[i].key == key) return;
    InstanceDataEntry& e = m_instanceData[m_instanceDataCount++];
    // ClearInstanceData only resets the count, so a reused entry still holds the handles of its
    // former key until this wipes them.
    e = InstanceDataEntry{};
    e.key = key;
    // Only the address is kept, so the data must outlive the entry. Handles are not fetched here;
    // ResolveParamHandles has to run before they can be used.
    e.value = data;
    e.kind = kind;
    e.elements = extra;
    e.halfStride = halfStride;
}

// ---- Objects ------------------------------------------------------------------------------------

IRenderObj::IRenderObj() : m_shaderStamp(GetShaderChangeCounter()) {
    g_createdRenderObjs.fetch_add(1, std::memory_order_relaxed);
}

void IRenderObj::StoreRenderFlags(uint32_t flags) {
    uint32_t now = m_renderFlags.load(std::memory_order_relaxed);
    // A failed exchange reloads the current word, so a Hide or Show that lands in between is taken
    // over on the next try. Storing 0x14 over 0x8004 gives 0x8014.
    while (!m_renderFlags.compare_exchange_weak(now, (flags & ~RenderFlag::Hidden) | (now & RenderFlag::Hidden),
                                                std::memory_order_relaxed)) {
    }
}

void IRenderObj::SetFlags(uint32_t flags) {
    // A new object holds the Unapplied bit, so even a first call with flags 0 gets past this test
    // and resolves the ops.
    if ((flags & ~RenderFlag::Hidden) == (GetRenderFlags() & ~RenderFlag::Hidden)) return;
    // The device thread may be drawing the object with its flags and its ops' shaders meanwhile:
    // the change waits in the flags queue, which the device serves before it draws the frame the
    // change was made for.
    if (RenderDevice::Get() && !IsDeviceThread()) {
        QueueRenderObjFlagsUpdate(this, flags);
        return;
    }
    bool resolved = true;
    // ResolveShaders stands before the && so that every op is tried even after an earlier one has
    // failed.
    for (uint32_t i = 0, n = GetOpCount(); i < n; ++i)
        if (IRenderOp* op = GetOp(i)) resolved = op->ResolveShaders(flags) && resolved;
    // The object takes the new flags only when all ops have resolved; otherwise the old ones stay
    // and the whole change is queued.
    if (resolved)
        StoreRenderFlags(flags);
    else
        QueueRenderObjFlagsUpdate(this, flags);
}

void IRenderObj::CheckShaderStamp() {
    const uint32_t counter = GetShaderChangeCounter();
    // The stamp starts at the counter's value when the object is made, so handles are fetched
    // again only after a later shader change.
    if (counter == m_shaderStamp) return;
    m_shaderStamp = counter;
    ResolveAllOpParams();
}

void IRenderObj::SetOpsCullSize(float size) {
    for (uint32_t i = 0, n = GetOpCount(); i < n; ++i)
        if (IRenderOp* op = GetOp(i)) op->SetFrameSize(size);
}

void IRenderObj::SetOpsDistance(float distance) {
    // The object keeps a single distance, while each op stores it in the calling thread's frame
    // half.
    m_distance = distance;
    for (uint32_t i = 0, n = GetOpCount(); i < n; ++i)
        if (IRenderOp* op = GetOp(i)) op->SetDistance(distance);
}

void IRenderObj::SetOpsCallback(IRenderObjCallback* callback) {
    for (uint32_t i = 0, n = GetOpCount(); i < n; ++i)
        if (IRenderOp* op = GetOp(i)) op->SetCallback(callback);
}

void IRenderObj::ClearInstanceData() {
    for (uint32_t i = 0, n = GetOpCount(); i < n; ++i)
        if (IRenderOp* op = GetOp(i)) op->ClearInstanceData();
}

void IRenderObj::AddInstanceDataToOps(QAR::StrID key, const void* data, uint32_t halfStride) {
    for (uint32_t i = 0, n = GetOpCount(); i < n; ++i)
        if (IRenderOp* op = GetOp(i)) op->AddInstanceData(key, ParamKind::Vector, data, 1, halfStride);
}

void IRenderObj::ResolveAllOpParams() {
    for (uint32_t i = 0, n = GetOpCount(); i < n; ++i) {
        IRenderOp* op = GetOp(i);
        if (!op) continue;
        // Shaders stay as they are and only their handles are fetched anew, which is why
        // StoreSlot, with its early return for an unchanged pair, is not used.
        for (uint32_t slot = 0; slot < IRenderOp::kPasses; ++slot) op->ResolveParamHandles(slot);
        g_shaderResolutions.fetch_add(IRenderOp::kPasses, std::memory_order_relaxed);
    }
}

void IRenderObj::UpdateWorldSphere() {
    float local[4];
    GetLocalSphere(local);
    const Transform& t = m_transform;
    const D3D9::Vec3* r = t.rows;
    // Rotates the centre by the rows, then scales, then moves it. With identity rows, scale 3 and
    // position (10, 0, 0), a local centre (1, 0, 0) of radius 2 becomes (13, 0, 0) with radius 6.
    m_worldSphere[0] = (local[0] * r[0].x + local[1] * r[1].x + local[2] * r[2].x) * t.scale + t.position.x;
    m_worldSphere[1] = (local[0] * r[0].y + local[1] * r[1].y + local[2] * r[2].y) * t.scale + t.position.y;
    m_worldSphere[2] = (local[0] * r[0].z + local[1] * r[1].z + local[2] * r[2].z) * t.scale + t.position.z;
    // Only the scale enters the radius, so the rows must be a pure rotation for the sphere to
    // still hold the object.
    m_worldSphere[3] = local[3] * t.scale;
}

}  // namespace ZQ
