// Render objects and render operations: everything the renderer draws from the world is an
// IRenderObj (a placement, bounds, render flags, opacity) made of IRenderOps, each one drawable part
// with its material, a shader per pass, per-object values and its geometry. The concrete classes
// live with what they draw (meshes, the game render object, terrain pieces, particles); this module
// holds the shared behaviour they build on. Render objects go through the collector, never delete.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Device/reTransform.h"
#include "ZQ/Shader/reShader.h"

namespace QAR {
struct Point;
}

namespace VYK {
class GameObject;
}

namespace ZQ {

class Material;
class IRenderQueue;
class IRenderObj;
class IRenderOp;
class IMesh;
class IRenderAnim;
class VertexBuffer;
class IndexBuffer;

// Render flags the renderer itself sets and reads.
namespace RenderFlag {
constexpr uint32_t ShadowCaster = 0x4, ReceivesShadows = 0x10, Hidden = 0x8000, FarNormals = 0x10000;
constexpr uint32_t Unapplied = 0x40000000;  // no flags applied yet
}  // namespace RenderFlag

// Called before every draw of an op that has one.
class IRenderObjCallback {
public:
    virtual void OnDraw(Shader* shader, IRenderOp* op) = 0;
    // The main-pass stencil value of the ops it draws; -1: no stencil.
    virtual int16_t GetStencilRef() const { return -1; }

protected:
    ~IRenderObjCallback() = default;
};

// The key that orders a queue's entries so that equal buffers and start positions sit together:
// the device vertex buffer, the vertex offset, the device index buffer and the start index, each
// folded to 16 bits.
uint64_t MakeRenderSortKey(const void* vertexBuffer, uint32_t vertexOffset, const void* indexBuffer,
                           uint32_t startIndex);

// The render frame index (0 or 1) that selects the half of the per-frame values the device thread
// uses; other threads use the other half. Set by the frame hand-over.
int32_t GetRenderFrameIndex();
void SetRenderFrameIndex(int32_t index);
// The engine's frame number, advanced once per frame by the frame set-up.
int32_t GetRenderFrameNumber();
void SetRenderFrameNumber(int32_t frame);
// The half of a double-buffered per-frame value the calling thread reads and writes.
int32_t CurrentFrameHalf();
// The half (0 or 1) of the per-object debug-shape queue that is filled while the other half is
// drawn. Toggled by every frame set-up, also one that drops its frame; not the frame index.
int32_t GetDebugQueueIndex();
void ToggleDebugQueueIndex();

// Statistics: render objects made, and shader resolutions (slots resolved) since start.
uint32_t GetCreatedRenderObjCount();
uint32_t GetShaderResolutionCount();

class IRenderOp {
public:
    static constexpr uint32_t kMaxInstanceData = 10;
    static constexpr uint32_t kPasses = 4;

    IRenderOp() = default;
    virtual ~IRenderOp() = default;
    IRenderOp(const IRenderOp&) = delete;
    IRenderOp& operator=(const IRenderOp&) = delete;

    // Per-object parameters of a single draw.
    virtual void Render(Shader* /*shader*/, int32_t /*queuePass*/, int32_t /*shaderPass*/) {}
    virtual void BeginInstances(Shader* /*shader*/, int32_t /*queuePass*/, int32_t /*unused*/) {}
    // Appends this op's instance to the shader's arrays (instancing without a data stream).
    virtual void AddInstance(Shader* /*shader*/, int32_t /*queuePass*/) {}
    // Writes this op's instance bytes into the per-frame instance stream.
    virtual void WriteInstanceData(void* /*destination*/) {}
    // The same with the count of float4 rows the drawing shader reads per instance; ops whose rows
    // depend on it take the count, the rest write their fixed layout.
    virtual void WriteInstanceRows(void* destination, uint32_t /*rows*/) { WriteInstanceData(destination); }
    // Instancing from the instance stream: this op's share of what the run sets beside the stream
    // (a skinned mesh's bones), as the run's index-th instance, between BeginInstances and
    // EndInstances of the run's first op.
    virtual void AddStreamInstance(Shader* /*shader*/, int32_t /*queuePass*/, uint32_t /*index*/) {}
    virtual void EndInstances(Shader* /*shader*/) {}
    virtual void GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                             D3D9::PrimitiveType& type) = 0;
    virtual void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) = 0;
    virtual VertexBuffer* GetStream2() { return nullptr; }
    virtual D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) = 0;
    // MakeRenderSortKey of the op's geometry, stored when the geometry is set.
    virtual uint64_t GetSortKey() const { return m_sortKey; }
    virtual int32_t GetMaxInstances() const { return 1; }
    // The most instances one draw from the instance stream takes with the instanced shader (what
    // the op sets beside the stream must fit the shader's arrays); no limit of its own by default.
    virtual int32_t GetMaxStreamInstances(const Shader* /*instanced*/) const { return INT32_MAX; }
    // Stores the material and resolves the shaders for the op's flags; off the device thread a
    // resolution that needs new shaders hands (renderObj, queuedMaterial) to the device thread.
    virtual void SetMaterial(Material* material, IRenderObj* renderObj, Material* queuedMaterial);
    // The shaders of every pass for the render flags; false, with nothing changed that the device
    // thread must do, when that needs shaders made off the device thread.
    virtual bool ResolveShaders(uint32_t renderFlags);
    // Adds a per-object value by its parameter name; nothing when ten are held or the key is.
    // halfStride: the value is kept per frame half, the second half that many bytes after data.
    virtual void AddInstanceData(QAR::StrID key, int32_t kind, const void* data, uint32_t extra,
                                 uint32_t halfStride = 0);
    virtual bool IsTranslucent() const = 0;
    // The main-pass stencil value: -1 none, 0 instanceable, above 0 drawn singly with it. Sixteen
    // bits, so the precise-selection ids 128-254 stay positive. By default the callback's.
    virtual int16_t GetStencilRef() const { return m_callback ? m_callback->GetStencilRef() : int16_t(-1); }

    // The effect handles of every value for the shaders of one slot (0-3).
    void ResolveParamHandles(uint32_t slot);
    // Every slot draws with this shader, singly (captures that draw an op with an effect of their
    // own); the handles of a slot are resolved again when it changes.
    void ForceShader(Shader* shader);

    // Accessors.
    Material* GetMaterial() const { return m_material; }
    uint32_t GetShaderFlags() const { return m_shaderFlags; }
    Shader* GetShader(int32_t pass) const { return IsPass(pass) ? m_shaders[pass] : nullptr; }
    Shader* GetInstancedShader(int32_t pass) const { return IsPass(pass) ? m_instancedShaders[pass] : nullptr; }
    const InstanceDataEntry* GetInstanceData() const { return m_instanceData; }
    uint32_t GetInstanceDataCount() const { return m_instanceDataCount; }
    void ClearInstanceData() { m_instanceDataCount = 0; }
    // The cull size is a per-frame value: the building thread sets its half while the device
    // thread reads the other. SetSize gives every frame one size (an op whose bounds are set once).
    float GetSize() const { return m_size[CurrentFrameHalf()]; }
    void SetSize(float size) { m_size[0] = m_size[1] = size; }
    void SetFrameSize(float size) { m_size[CurrentFrameHalf()] = size; }
    void SetSortKey(uint64_t key) { m_sortKey = key; }
    // The distance of the calling thread's half, and of an explicit half.
    float GetDistance() const { return m_distance[CurrentFrameHalf()]; }
    float GetDistance(int32_t half) const { return m_distance[half & 1]; }
    void SetDistance(float distance) { m_distance[CurrentFrameHalf()] = distance; }
    IRenderObjCallback* GetCallback() const { return m_callback; }
    void SetCallback(IRenderObjCallback* callback) { m_callback = callback; }
    bool IsActive() const { return m_active != 0; }
    void SetActive(bool on) { m_active = on ? 1 : 0; }
    uint8_t GetTranslucentFirst() const { return m_translucentFirst; }
    void SetTranslucentFirst(bool on) { m_translucentFirst = on ? 1 : 0; }
    bool GetAlphaTest() const { return m_alphaTest != 0; }
    void SetAlphaTest(bool on) { m_alphaTest = on ? 1 : 0; }
    // The wind that moves the op's vertices (WindKind: 0 none, 1 grass, 2 trees, 3 water).
    int32_t GetWindKind() const { return m_windKind; }
    void SetWindKind(int32_t kind) { m_windKind = int8_t(kind); }

protected:
    static bool IsPass(int32_t pass) { return pass >= 0 && pass < int32_t(kPasses); }
    // Stores a slot's pair and resolves its handles when it changed.
    void StoreSlot(uint32_t slot, Shader* single, Shader* instanced);

    uint32_t m_instanceDataCount = 0;
    Material* m_material = nullptr;
    uint32_t m_shaderFlags = RenderFlag::Unapplied;
    float m_size[2] = {};
    uint64_t m_sortKey = 0;
    Shader* m_shaders[kPasses] = {};
    Shader* m_instancedShaders[kPasses] = {};
    InstanceDataEntry m_instanceData[kMaxInstanceData];
    uint8_t m_alphaTest = 0;
    uint8_t m_translucentFirst = 1;
    uint8_t m_active = 1;
    int8_t m_windKind = 0;
    float m_distance[2] = {};
    IRenderObjCallback* m_callback = nullptr;
};

// What the animated mesh kinds read of an animation channel, handed to SetChannelAnim as its
// record: the channel flags (bit 0 reversed, 0x2 keep the running animation when the same state
// is set again, 0x400 plays once), the start phase (ms), the current speed (percent) and the time
// that speed took effect (ms). The kinds that blend channels also read the channel's state (-1
// none), its own start phase, the speed ramp's change and duration and the weight ramp (start
// percent, change, start time, duration).
struct AnimChannelRecord {
    static constexpr int32_t kReverse = 0x1, kKeepRunning = 0x2, kHoldAtEnd = 0x400;
    int32_t flags = 0;
    int32_t start = 0;
    int32_t speed = 100;
    int32_t speedTime = 0;
    int32_t state = -1;
    int32_t phase = 0;
    int32_t speedChange = 0, speedDuration = 0;
    int32_t weight = 100, weightChange = 0, weightTime = 0, weightDuration = 0;
};

// Large on purpose: the queues, the culling, the shadows and the lights ask every render object
// the same questions, whatever kind it is; most have defaults.
class IRenderObj {
public:
    IRenderObj();
    virtual ~IRenderObj() = default;
    IRenderObj(const IRenderObj&) = delete;
    IRenderObj& operator=(const IRenderObj&) = delete;

    // ---- What the game world asks of a render object ----
    // The level of detail in use; -1 while nothing draws.
    virtual int32_t GetLodIndex() const { return -1; }
    // The axis and angle of a spot of the model; nothing when the object has no such spot.
    virtual void GetSpotTransform(int32_t /*spot*/, D3D9::Vec3& /*axis*/, float& /*angle*/) const {}
    // Bounds in game units; false when the object cannot tell.
    virtual bool GetGameBox(QAR::Point& /*min*/, QAR::Point& /*max*/) const { return false; }
    // The vertex and the triangle count of the current level of detail; 0 without one.
    virtual int32_t GetLodVertexCount() const { return 0; }
    virtual int32_t GetLodTriangleCount() const { return 0; }

    virtual void Update(uint32_t /*timeMs*/) {}
    virtual void SetMaterial(Material* material) = 0;
    // The mesh render objects' operations; the other render objects do nothing. The mesh to draw
    // (of the object's kind; others are ignored), an animation on a channel (the channel's record,
    // the animation, its start, the cross-fade and the channel's mask bit), the animation clock
    // and speed (percent), the pose for the current clock, and the material slot of the mesh.
    virtual void SetMesh(IMesh* /*mesh*/) {}
    virtual void SetChannelAnim(int32_t /*channel*/, const void* /*channelRecord*/, IRenderAnim* /*anim*/,
                                uint32_t /*timeMs*/, uint32_t /*crossFadeMs*/, uint32_t /*maskBit*/) {}
    virtual void SetAnimTime(uint32_t /*timeMs*/) {}
    virtual void SetAnimSpeed(int32_t /*percent*/) {}
    virtual void UpdatePose() {}
    virtual void SetMaterials(Material* /*material*/) {}
    // Whether the device refused the mesh or the animation the object draws, so that it never
    // draws (its game render object then takes its state's error mesh).
    virtual bool HasRefusedDeviceData() const { return false; }
    // Four hooks every render object answers for the engine's later callers (three values, a list
    // of values, and two without any); the base does nothing and no kind here acts on them yet.
    virtual void EngineHook(int32_t /*a*/, int32_t /*b*/, int32_t /*c*/) {}
    virtual void EngineHookList(const int32_t* /*values*/, uint32_t /*count*/) {}
    virtual void EngineHookA() {}
    virtual void EngineHookB() {}
    // Puts the ops into the queue; false when nothing was queued.
    virtual bool AddToQueue(IRenderQueue* queue) = 0;
    virtual void UpdateWorldBounds() { UpdateWorldSphere(); }
    virtual void OnQueued() {}
    virtual void OnStateChange() {}
    virtual void CheckShaderStamp();
    virtual void SelectLod() {}
    virtual int32_t GetBoneCount() const { return 0; }
    virtual bool IsShadowExcluded() const = 0;
    // Whether the object's materials cast shadows (material flag 0x200) and receive them (0x400),
    // as each kind reads its materials.
    virtual bool CastsShadow() const = 0;
    virtual bool ReceivesShadow() const = 0;
    // Centre and radius in local space.
    virtual void GetLocalSphere(float out[4]) const = 0;
    // Minimum then maximum corner in local space.
    virtual void GetLocalBox(float out[6]) const = 0;
    // Resolves every op's shaders for the flags. Off the device thread (a device exists) a change
    // goes to the device thread's flags queue and the flags stay until it is served; without a
    // device a change that needs new shaders goes there.
    virtual void SetFlags(uint32_t flags);
    virtual int32_t FindBone(QAR::StrID /*name*/) const { return -1; }
    virtual void GetBoneTransform(int32_t /*index*/, D3D9::Matrix& /*out*/) const {}
    virtual uint32_t GetOpCount() const = 0;
    virtual IRenderOp* GetOp(uint32_t index) const = 0;
    virtual void SetOpacity(float opacity) { m_opacity = opacity; }
    virtual float GetOpacity() const { return m_opacity; }
    // The effective opacity; 0 hides the object.
    virtual float GetVisibility() const = 0;
    virtual bool IsZPassExcluded() const = 0;
    virtual void SetCellCode(int32_t code) { m_cellCode = code; }
    virtual int32_t GetCellCode() const { return m_cellCode; }
    virtual int32_t GetTypeId() const = 0;
    // What precise selection marks when this object is a game render object's child: null keeps
    // the object out of it (the mesh kinds that draw a game object's entity answer themselves).
    virtual IRenderObj* GetSelectionTarget() const { return nullptr; }
    // The game object this render object draws while it lives; null for render objects that belong
    // to no game object (the collector ages those out only when their owner dropped them).
    virtual VYK::GameObject* GetGameObject() const { return nullptr; }

    // The building thread hides and shows objects (grass blocks out of range and back) while the
    // device thread draws the last frame with the same flags word: the hidden bit changes alone,
    // atomically, and a flags change never touches it.
    void Hide() { m_renderFlags.fetch_or(RenderFlag::Hidden, std::memory_order_relaxed); }
    void Show() { m_renderFlags.fetch_and(~RenderFlag::Hidden, std::memory_order_relaxed); }
    // Every op's cull size for the frame the calling thread builds.
    void SetOpsCullSize(float size);
    void SetOpsDistance(float distance);
    void SetOpsCallback(IRenderObjCallback* callback);
    void ClearInstanceData();
    // A vector value for every op (kept per frame half with a half stride).
    void AddInstanceDataToOps(QAR::StrID key, const void* data, uint32_t halfStride = 0);
    // The handles of every op's four slots again.
    void ResolveAllOpParams();
    // World sphere from the local sphere and the placement.
    void UpdateWorldSphere();
    // The world matrix the device thread draws the ops with, one per frame half: the object's
    // queueing stores its placement into the building thread's half, so the placement of the
    // next frame, written while this one is drawn, never reaches the draw.
    void StoreDrawWorld() { m_drawWorld[CurrentFrameHalf()] = m_transform.ToMatrix(); }
    const D3D9::Matrix& GetDrawWorld() const { return m_drawWorld[CurrentFrameHalf()]; }

    // Accessors.
    Transform& GetTransform() { return m_transform; }
    const Transform& GetTransform() const { return m_transform; }
    const float* GetWorldSphere() const { return m_worldSphere; }
    uint32_t GetRenderFlags() const { return m_renderFlags.load(std::memory_order_relaxed); }
    uint32_t GetShaderStamp() const { return m_shaderStamp; }
    int32_t GetLastQueuedFrame() const { return m_lastQueuedFrame; }
    void SetLastQueuedFrame(int32_t frame) { m_lastQueuedFrame = frame; }
    float GetShadowFade() const { return m_shadowFade; }
    void SetShadowFade(float fade) { m_shadowFade = fade; }
    int32_t GetCullStamp() const { return m_cullStamp; }
    void SetCullStamp(int32_t stamp) { m_cullStamp = stamp; }
    uint32_t GetOwnerFlags() const { return m_ownerFlags; }
    void SetOwnerFlags(uint32_t flags) { m_ownerFlags = flags; }
    int32_t GetUserValue() const { return m_userValue; }
    void SetUserValue(int32_t value) { m_userValue = value; }
    float GetDistance() const { return m_distance; }

protected:
    uint32_t m_shaderStamp;
    Transform m_transform;
    float m_worldSphere[4] = {};
    // Stores flags, keeping the hidden bit as Hide and Show left it.
    void StoreRenderFlags(uint32_t flags);

    std::atomic<uint32_t> m_renderFlags{RenderFlag::Unapplied};
    float m_opacity = 1.0f;
    int32_t m_cellCode = -1;
    int32_t m_lastQueuedFrame = 0;
    float m_shadowFade = 0.0f;
    int32_t m_cullStamp = 1;  // the engine's stamp skips 1, so a new object is never taken as tested
    uint32_t m_ownerFlags = 0;
    int32_t m_userValue = 0;
    float m_distance = 0.0f;
    D3D9::Matrix m_drawWorld[2] = {D3D9::MatrixIdentity(), D3D9::MatrixIdentity()};
};

}  // namespace ZQ
