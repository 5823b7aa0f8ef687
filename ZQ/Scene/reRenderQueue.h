// Render queues: the operations one scene view draws in one pass, collected by the scene builder,
// then on the device thread sorted (by buffers, so stream changes stay rare), grouped into
// instanced runs of equal operations, given their instance data and drawn bucket by bucket, one
// bucket per shader. Entries are plain records; the drawing order is a vector of 16-bit indices.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"

namespace ZQ {

class IRenderOp;
class IInstStreamData;
class IndexBuffer;
class Material;
class RenderDevice;
class Shader;
class VertexBuffer;

// The pass a queue draws: the op's shader of that pass is used.
namespace RenderPass {
enum : int32_t { Main = 0, Reflection = 1, Shadow = 2, ZPrepass = 3 };
}

// One op in a queue, with what drawing it needs read from the op once (Fill).
struct QueueEntry {
    VertexBuffer* vertexBuffer = nullptr;
    IndexBuffer* indexBuffer = nullptr;
    VertexBuffer* stream2 = nullptr;
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    Material* material = nullptr;
    Shader* shader = nullptr;
    uint32_t vertexOffset = 0;  // bytes: stride x base vertex + the range's offset
    D3D9::IVertexBuffer* deviceVertexBuffer = nullptr;
    uint32_t startIndex = 0;  // including the index range's start
    D3D9::IIndexBuffer* deviceIndexBuffer = nullptr;
    D3D9::IVertexBuffer* deviceStream2 = nullptr;
    uint32_t stride = 0;
    D3D9::IVertexDeclaration* singleDecl = nullptr;
    D3D9::IVertexDeclaration* instancedDecl = nullptr;
    IRenderOp* op = nullptr;
    Shader* instancedShader = nullptr;
    float distance = 0.0f;
    float projectedSize = 0.0f;
    D3D9::PrimitiveType primitive = D3D9::PrimitiveType(0);
    uint64_t sortKey = 0;
    // The op's shader flags and translucent-first mark, read with the sort key so the sorts
    // compare entries without reaching into the ops.
    uint32_t shaderFlags = 0;
    uint8_t translucentFirst = 0;
    int16_t stencilRef = -1;  // -1: no stencil

    // Reads the op for the pass; nothing when the buffers were read already.
    void Fill(int32_t pass);
    // Equal buffers and positions in them, counts, material, shader and stencil: the entries can
    // share one instanced draw.
    bool SameDraw(const QueueEntry& other) const;
};

// Triangles one draw of the entry makes: 0 below 3 indices.
uint32_t PrimitiveCount(D3D9::PrimitiveType type, uint32_t indexCount);

// The two orders of a queue: A for opaque ops (buffers, then shader flags, then near first), B for
// translucent ones (the translucent-first ones first, then far first).
bool OpaqueBefore(const QueueEntry& x, const QueueEntry& y);
bool TranslucentBefore(const QueueEntry& x, const QueueEntry& y);

// The opaque order as one stable radix sort: the keys with each entry's index, sorted a byte at a
// time from the least significant, into buffers the queue keeps from frame to frame; the same order
// as a stable sort by OpaqueBefore.
struct OpaqueSortItem {
    uint64_t high, low;  // the sort key; the shader flags over the distance's bits
    uint16_t index;
};
struct OpaqueSortScratch {
    std::vector<OpaqueSortItem> items, spare;
};
void SortOpaqueOrder(const std::vector<QueueEntry>& entries, std::vector<uint16_t>& order, OpaqueSortScratch& scratch);

struct RenderBucket {
    // The order holds 16-bit indices: a bucket takes no more entries than it can name.
    static constexpr uint32_t kMaxEntries = 65535;

    std::vector<QueueEntry> entries;
    std::vector<uint16_t> order;  // drawing order
    uint32_t instancedCount = 0;  // the first positions of the order are drawn instanced

    void Clear();
    // The order 0, 1, 2, ...
    void ResetOrder();
    // Runs of equal instanceable entries, at least zq.MinRopsToInstance long, to the front of the
    // order, the rest behind them.
    void GroupInstances();
    // The instance bytes of the instanced positions into the stream; when it fills, the rest of
    // the bucket is drawn singly and nothing more is written this frame.
    void WriteInstanceData(IInstStreamData* stream);

private:
    std::vector<uint16_t> m_rest;  // scratch of GroupInstances, kept for its capacity
};

// Called before every single draw of a queue that has one.
class IQueueStateHook {
public:
    virtual void BeforeDraw() = 0;

protected:
    ~IQueueStateHook() = default;
};

class IRenderQueue {
public:
    virtual ~IRenderQueue() = default;
    virtual void SetPass(int32_t pass) = 0;
    virtual int32_t GetPass() const = 0;
    virtual void Clear() = 0;
    // False when the op is not queued (no shader for the pass, too small, not for this pass, or
    // its bucket is full).
    virtual bool Add(IRenderOp* op, bool fillNow) = 0;
    virtual void Render() = 0;
    virtual void RenderZList() = 0;
    virtual void RenderTranslucent() = 0;
    virtual int32_t GetOpCount() const = 0;
    virtual void SetStateHook(IQueueStateHook* hook) = 0;
    virtual void Prepare() = 0;
};

class RenderQueue final : public IRenderQueue {
public:
    RenderQueue(RenderDevice* device, IInstStreamData* stream);

    void SetPass(int32_t pass) override { m_pass = pass; }
    int32_t GetPass() const override { return m_pass; }
    void Clear() override;
    bool Add(IRenderOp* op, bool fillNow) override;
    void Render() override;
    void RenderZList() override;
    void RenderTranslucent() override;
    int32_t GetOpCount() const override { return m_opCount; }
    void SetStateHook(IQueueStateHook* hook) override { m_hook = hook; }
    void Prepare() override;

    // Accessors for the frame and for tests.
    const std::vector<RenderBucket>& GetBuckets() const { return m_buckets; }
    const RenderBucket& GetTranslucent() const { return m_translucent; }
    const RenderBucket& GetZList() const { return m_zList; }
    float GetSizeThreshold() const { return m_threshold; }
    // Stream, index and declaration bindings made by the draws since the queue was made.
    uint64_t GetBindCalls() const { return m_bindCalls; }

private:
    struct StreamCache;
    struct DrawState;
    RenderBucket* TargetOf(const IRenderOp& op, int32_t queueIndex);
    void FillAll();
    void TrimZList(uint32_t keep);
    void SortBucket(RenderBucket& bucket, bool translucent);
    void DrawBucket(RenderBucket& bucket);
    void DrawEntry(DrawState& state, RenderBucket& bucket, uint32_t& position);
    void DrawSingle(DrawState& state, const QueueEntry& e, Shader* shader);
    uint32_t DrawRun(DrawState& state, const RenderBucket& bucket, uint32_t position, Shader* shader);
    void RequestTextures(DrawState& state, const QueueEntry& e);
    void SetStencil(int16_t ref, bool instanced);
    void BindEntryStreams(StreamCache& cache, const QueueEntry& e, bool instanced);
    void SetState(D3D9::RenderState state, uint32_t value);
    // No stencil, depth written, no blending.
    void SetOpaqueStates();

    RenderDevice* m_device;
    std::vector<RenderBucket> m_buckets;  // by the shader's queue index
    RenderBucket m_translucent;
    RenderBucket m_zList;
    int32_t m_opCount = 0;
    int32_t m_pass = -1;
    IQueueStateHook* m_hook = nullptr;
    bool m_dirty = false;
    float m_threshold = 0.0f;
    IInstStreamData* m_stream;
    bool m_fullLogged = false;  // one line per frame about a full bucket
    uint64_t m_bindCalls = 0;
    OpaqueSortScratch m_sortScratch;
};

// The screen width the frame set-up stores for the draws' texture priorities, and the streaming
// priority threshold of the frame (the largest 32-bit count while streaming is off).
float GetQueueScreenWidth();
void SetQueueScreenWidth(float width);
float GetQueueStreamingThreshold();
void SetQueueStreamingThreshold(float threshold);

std::unique_ptr<RenderQueue> CreateRenderQueue(RenderDevice* device, IInstStreamData* stream);

}  // namespace ZQ
