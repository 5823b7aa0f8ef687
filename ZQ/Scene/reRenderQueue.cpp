// Render queues. Add runs on the scene builder; Prepare and the draws on the device thread, after
// the frame hand-over, so the two never meet on one queue. Clear and the Z-list trim can come from
// either thread and share the queue lock.
#include "ZQ/Scene/reRenderQueue.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <numeric>

#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

using D3D9::RenderState;

namespace {

// One lock serves all queues of all passes, so clearing one queue can wait for the trim of
// another. As a function-local static it is built on first use.
QAR::CriticalSection& QueueLock() {
    static QAR::CriticalSection lock;
    return lock;
}

// These two are read and written with relaxed order: each value stands alone, and no other data is
// published through it.
std::atomic<float> g_screenWidth{0.0f};
std::atomic<float> g_streamingThreshold{4294967295.0f};

// The values are those of Direct3D 9's compare functions and, on the next line, its stencil
// operations, passed on as raw render state values.
constexpr uint32_t kCmpAlways = 8, kCmpGreaterEqual = 7;
constexpr uint32_t kStencilKeep = 1, kStencilReplace = 3;

// The limit the last options pass kept: a frame's runs never change length because a script
// wrote zq.MaxInstanceCap while the frame was on its way.
uint32_t InstanceLimit() { return uint32_t(std::max(1, GetCurrentInstanceLimit())); }

// The most entries one instanced draw of the entry takes: the geometry's copies under method 0,
// what the op's own per-run values leave room for under method 2.
uint32_t RunLimit(const QueueEntry& e, int32_t method) {
    // Each bound is raised to at least 1 before the cast, so a negative value can't turn into a
    // huge unsigned one and a run holds at least its first entry. With an instance limit of 64 and
    // an op that takes 16 copies, method 0 gives 16; method 1 gives 64.
    const uint32_t limit = InstanceLimit();
    if (method == 0) return std::min(limit, uint32_t(std::max(1, e.op->GetMaxInstances())));
    if (method == 2) return std::min(limit, uint32_t(std::max(1, e.op->GetMaxStreamInstances(e.instancedShader))));
    return limit;
}

// An instanced draw writes stencil reference 0 for the whole run (see SetStencil), so an entry
// with a positive reference has to be drawn singly. Both -1, stencil off, and 0 pass.
bool Instanceable(const QueueEntry& e) {
    return e.instancedShader && e.vertexCount <= uint32_t(std::max(0, Vars::zq_MaxRopVertsToInstance.Get())) &&
           e.stencilRef <= 0;
}

}  // namespace

float GetQueueScreenWidth() { return g_screenWidth.load(std::memory_order_relaxed); }
void SetQueueScreenWidth(float width) { g_screenWidth.store(width, std::memory_order_relaxed); }
float GetQueueStreamingThreshold() { return g_streamingThreshold.load(std::memory_order_relaxed); }
void SetQueueStreamingThreshold(float threshold) { g_streamingThreshold.store(threshold, std::memory_order_relaxed); }

// ---- Entries ------------------------------------------------------------------------------------

void QueueEntry::Fill(int32_t pass) {
    // A buffer already present marks the entry as filled, so FillAll can go over entries that Add
    // filled at once without asking their ops again. An entry with neither buffer is asked each
    // time.
    if (vertexBuffer || indexBuffer) return;
    sortKey = op->GetSortKey();
    shaderFlags = op->GetShaderFlags();
    translucentFirst = op->GetTranslucentFirst();
    uint32_t start = 0;
    op->GetGeometry(vertexCount, indexBuffer, start, indexCount, primitive);
    if (indexBuffer) {
        deviceIndexBuffer = indexBuffer->GetDeviceBuffer();
        // The buffer's own start is halved before it is added, turning bytes into 16-bit indices:
        // a start of 600 moves the op's first index 30 to 330.
        start += uint32_t(std::max(0, indexBuffer->GetStart())) / 2;
    }
    startIndex = start;
    stream2 = op->GetStream2();
    deviceStream2 = stream2 ? stream2->GetDeviceBuffer() : nullptr;
    uint32_t baseVertex = 0;
    op->GetVertexBuffer(vertexBuffer, baseVertex);
    if (vertexBuffer) {
        stride = vertexBuffer->GetStride();
        // A byte offset for SetStreamSource: stride 32, base vertex 100 and a buffer offset of
        // 4096 give 7296. Since the base vertex is folded in here, the draw calls need not pass
        // it.
        vertexOffset = stride * baseVertex + uint32_t(std::max(0, vertexBuffer->GetOffset()));
        deviceVertexBuffer = vertexBuffer->GetDeviceBuffer();
    }
    singleDecl = op->GetVertexDecl(pass, false);
    instancedDecl = op->GetVertexDecl(pass, true);
    distance = op->GetDistance();
    // The same ratio Add holds against the threshold; TrimZList ranks occluders by it. Distances
    // under 1 count as 1, so size 50 at distance 0.5 gives 50, not 100.
    projectedSize = op->GetSize() / std::max(distance, 1.0f);
    shader = op->GetShader(pass);
    instancedShader = op->GetInstancedShader(pass);
    material = op->GetMaterial();
    // Outside the main pass the reference is -1, which SetStencil takes as stencil off and
    // Instanceable lets through.
    stencilRef = pass == RenderPass::Main ? op->GetStencilRef() : int16_t(-1);
}

// The positions in the buffers count too: two parts of one buffer with equal counts are different
// geometry, and an instanced draw would show the first part for both.
bool QueueEntry::SameDraw(const QueueEntry& o) const {
    // A run is drawn with the buffers, material, shader and stencil reference of its first entry,
    // so whatever differs between two entries and is taken from the first must be compared here.
    return vertexBuffer == o.vertexBuffer && indexBuffer == o.indexBuffer && stream2 == o.stream2 &&
           vertexOffset == o.vertexOffset && startIndex == o.startIndex &&
           vertexCount == o.vertexCount && indexCount == o.indexCount && material == o.material &&
           shader == o.shader && stencilRef == o.stencilRef;
}

// The count for one copy of the geometry; DrawRun multiplies it by the run. Twelve indices make 10
// triangles as a strip and 4 otherwise, and indices left over from the division are dropped. On 0
// the callers skip the draw call.
uint32_t PrimitiveCount(D3D9::PrimitiveType type, uint32_t indexCount) {
    // Below 3 indices there is no triangle; a strip would otherwise wrap round to 4 billion.
    if (indexCount < 3) return 0;
    return type == D3D9::PrimitiveType::TriangleStrip ? indexCount - 2 : indexCount / 3;
}

// Within equal keys and flags the nearest comes first, so the depth test can reject more of what
// lies behind. SortOpaqueOrder sorts on the same three fields through packed keys; change the two
// together.
bool OpaqueBefore(const QueueEntry& x, const QueueEntry& y) {
    if (x.sortKey != y.sortKey) return x.sortKey < y.sortKey;
    if (x.shaderFlags != y.shaderFlags) return x.shaderFlags < y.shaderFlags;
    return x.distance < y.distance;
}

namespace {

// The distance's order under `<` as an unsigned order: negative floats flipped whole, the others
// above them; both zeros compare equal, so they get the same bits.
uint32_t OpaqueDistanceBits(float distance) {
    // Turns -0.0 into +0.0. Without it -0.0 would become 0x7FFFFFFF below and sort ahead of +0.0
    // at 0x80000000.
    if (distance == 0.0f) distance = 0.0f;
    const uint32_t bits = std::bit_cast<uint32_t>(distance);
    // For example -2.0 gives 0x3FFFFFFF, -1.0 gives 0x407FFFFF and 1.0 gives 0xBF800000, rising as
    // the floats do.
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// Bytes count up from the least significant: 0 to 7 lie in the low word, 8 to 15 in the high one.
// Byte 9, for instance, is bits 8 to 15 of high.
uint32_t OpaqueKeyByte(const OpaqueSortItem& item, int32_t byte) {
    const uint64_t word = byte < 8 ? item.low : item.high;
    return uint32_t(word >> ((byte & 7) * 8)) & 0xFFu;
}

}  // namespace

// A radix sort over 16 key bytes that leaves the entries where they are and writes their indices
// to order. The indices are 16 bits wide, which the kMaxEntries test in Add provides for. The
// scratch vectors keep their memory between calls, so a steady frame allocates little.
void SortOpaqueOrder(const std::vector<QueueEntry>& entries, std::vector<uint16_t>& order, OpaqueSortScratch& scratch) {
    const size_t n = entries.size();
    order.resize(n);
    // The passes below read items[0], so an empty bucket has to leave here.
    if (n == 0) return;
    std::vector<OpaqueSortItem>& items = scratch.items;
    items.resize(n);
    scratch.spare.resize(n);
    uint32_t counts[16][256] = {};
    for (size_t i = 0; i < n; ++i) {
        const QueueEntry& e = entries[i];
        // Flags sit above the distance in one word, so the distance only decides between equal
        // flags: flags 2 at distance 1.0 pack to 0x00000002BF800000.
        items[i] = {e.sortKey, uint64_t(e.shaderFlags) << 32 | OpaqueDistanceBits(e.distance), uint16_t(i)};
        // All 16 histograms are counted in this one walk; moving items between passes changes
        // their order but not how often a byte value occurs.
        for (int32_t byte = 0; byte < 16; ++byte) ++counts[byte][OpaqueKeyByte(items[i], byte)];
    }
    // Least significant byte first; each pass keeps the order of equal bytes, so entries with equal
    // keys stay in the order they were added. A byte all entries share moves nothing and is skipped.
    for (int32_t byte = 0; byte < 16; ++byte) {
        uint32_t* count = counts[byte];
        // Looking at the first item is enough: if all items share the byte, its value there has a
        // count of n.
        if (count[OpaqueKeyByte(items[0], byte)] == n) continue;
        // Turns counts into start positions: counts of 3, 0 and 2 become 0, 3 and 3, and the next
        // value would start at 5.
        uint32_t sum = 0;
        for (int32_t value = 0; value < 256; ++value) {
            const uint32_t here = count[value];
            count[value] = sum;
            sum += here;
        }
        // Walking forward and bumping the position after each store is what keeps equal bytes in
        // their order.
        for (const OpaqueSortItem& item : items) scratch.spare[count[OpaqueKeyByte(item, byte)]++] = item;
        // After each pass that ran, items holds the latest order again, so the next pass and the
        // final copy needn't know how many passes were skipped.
        items.swap(scratch.spare);
    }
    for (size_t i = 0; i < n; ++i) order[i] = items[i].index;
}

// The larger translucentFirst goes first; among equals the farthest does, because blending needs
// what lies behind to be in the target already.
bool TranslucentBefore(const QueueEntry& x, const QueueEntry& y) {
    if (x.translucentFirst != y.translucentFirst) return x.translucentFirst > y.translucentFirst;
    return x.distance > y.distance;
}

// ---- Buckets ------------------------------------------------------------------------------------

void RenderBucket::Clear() {
    // Clearing a vector keeps its capacity, so the next frame refills the bucket without growing
    // it from nothing.
    entries.clear();
    order.clear();
    instancedCount = 0;
}

void RenderBucket::ResetOrder() {
    order.resize(entries.size());
    std::iota(order.begin(), order.end(), uint16_t(0));
}

// Splits the sorted order into instanced runs at the front and single entries behind them, each
// part keeping its sorted sequence. With a shortest run of 3, A A A B C C stays as it is with
// instancedCount 3; B A A A becomes A A A B. Only neighbours are joined, so the sort has to come
// first.
void RenderBucket::GroupInstances() {
    const int32_t method = Vars::zq_InstancingMethod.Get();
    const uint32_t shortest = uint32_t(std::max(0, Vars::zq_MinRopsToInstance.Get()));
    const uint32_t n = uint32_t(order.size());
    m_rest.clear();
    uint32_t front = 0;  // instanced runs are compacted in place; the rest waits in m_rest
    for (uint32_t i = 0; i < n;) {
        const QueueEntry& start = entries[order[i]];
        uint32_t run = 1;
        const bool instanceable = Instanceable(start);
        if (instanceable) {
            // The limit cuts long runs: 150 equal entries under a limit of 64 become 64, 64 and
            // 22, and with a shortest run of 30 the last 22 are drawn singly.
            const uint32_t limit = RunLimit(start, method);
            while (i + run < n && run < limit && start.SameDraw(entries[order[i + run]])) ++run;
        }
        if (instanceable && run >= shortest) {
            // The write position never passes i, so compacting never overwrites an entry that has
            // yet to be read.
            std::copy(order.begin() + i, order.begin() + i + run, order.begin() + front);
            front += run;
        } else {
            m_rest.insert(m_rest.end(), order.begin() + i, order.begin() + i + run);
        }
        i += run;
    }
    // Each entry went either to the front or to m_rest, so the two parts fill the order exactly.
    std::copy(m_rest.begin(), m_rest.end(), order.begin() + front);
    instancedCount = front;
}

// Used for method 2: stores the rows of the instanced entries in the bucket's order, which DrawRun
// then consumes run by run. Without a usable stream instancedCount drops to 0, and DrawEntry draws
// the whole bucket singly.
void RenderBucket::WriteInstanceData(IInstStreamData* stream) {
    if (!stream || stream->IsFull()) {
        instancedCount = 0;
        return;
    }
    for (uint32_t i = 0; i < instancedCount; ++i) {
        const QueueEntry& e = entries[order[i]];
        // The stride counts rows of 16 bytes: a stride of 4 is 64 bytes per instance.
        const uint32_t bytes = uint32_t(e.instancedShader->GetInstanceStride()) * 16;
        if (!stream->CanWrite(bytes)) {
            // The rest of the bucket is drawn singly; nothing more fits this frame.
            stream->SetFull(true);
            // The cut may fall inside a run: if 6 of 10 entries fit, DrawRun stops at
            // instancedCount and draws 6, and the other 4 go through DrawSingle. Later buckets
            // find the stream full and leave at the first test.
            instancedCount = i;
            return;
        }
        e.op->WriteInstanceRows(stream->GetWritePointer(), bytes / 16);
        stream->AdvanceWrite(bytes);
    }
}

// ---- Queue: collection and preparation ----------------------------------------------------------

RenderQueue::RenderQueue(RenderDevice* device, IInstStreamData* stream) : m_device(device), m_stream(stream) {}

std::unique_ptr<RenderQueue> CreateRenderQueue(RenderDevice* device, IInstStreamData* stream) {
    return std::make_unique<RenderQueue>(device, stream);
}

void RenderQueue::Clear() {
    QAR::ScopedLock hold(QueueLock());
    // The buckets themselves stay, emptied, so Add needs to resize only for a queue index not seen
    // before. The threshold is read here once, so that ops added until the next Clear are judged
    // by the same value.
    m_opCount = 0;
    for (RenderBucket& b : m_buckets) b.Clear();
    m_translucent.Clear();
    m_zList.Clear();
    m_fullLogged = false;
    switch (m_pass) {
        case RenderPass::Main: m_threshold = Vars::zq_SceneThreshold.Get(); break;
        case RenderPass::Reflection: m_threshold = Vars::zq_ReflectionThreshold.Get(); break;
        case RenderPass::ZPrepass: m_threshold = Vars::zq_ZPassThreshold.Get(); break;
        default: m_threshold = 0.0f;
    }
}

// The index must already lie within m_buckets. The pointer holds only until m_buckets is resized,
// which is why Add resizes first and asks afterwards.
RenderBucket* RenderQueue::TargetOf(const IRenderOp& op, int32_t queueIndex) {
    if (op.IsTranslucent()) return &m_translucent;
    if (m_pass == RenderPass::ZPrepass) return &m_zList;
    return &m_buckets[size_t(queueIndex)];
}

// Returns true only when an entry was queued. The op is kept by pointer and used again by Prepare
// and the draws, so it must outlive them; op must not be null.
bool RenderQueue::Add(IRenderOp* op, bool fillNow) {
    Shader* shader = op->GetShader(m_pass);
    if (!shader) return false;
    const float distance = std::max(op->GetDistance(), 1.0f);
    // With a threshold of 0.02, an op of size 1 at distance 100 has ratio 0.01 and is left out; a
    // ratio equal to the threshold stays.
    if (m_threshold > op->GetSize() / distance) return false;
    if (m_pass == RenderPass::ZPrepass) {
        const Material* m = op->GetMaterial();
        // Depth laid down in advance for such surfaces could hide what ought to show through them.
        if (op->IsTranslucent() || (m && (m->flags & MaterialFlag::AlphaTest))) return false;
    }
    const int32_t queueIndex = std::max(0, shader->GetQueueIndex());
    if (m_buckets.size() <= size_t(queueIndex)) m_buckets.resize(size_t(queueIndex) + 1);
    RenderBucket* target = TargetOf(*op, queueIndex);
    if (target->entries.size() >= RenderBucket::kMaxEntries) {
        // The order names entries by 16 bits: more would alias earlier ones.
        if (!m_fullLogged) QAR_LOG(QAR::Cat::ZQ, "RenderQueue: a bucket is full, ops left out this frame");
        // Set until the next Clear, so the message comes once for the queue, not once for each op
        // turned away.
        m_fullLogged = true;
        return false;
    }
    QueueEntry& e = target->entries.emplace_back();
    e.op = op;
    e.shader = shader;
    if (fillNow) e.Fill(m_pass);
    // Counts entries of the translucent and Z lists as well, so a nonzero count doesn't mean the
    // opaque buckets hold anything; Prepare and Render test each bucket for that.
    ++m_opCount;
    m_dirty = true;
    return true;
}

void RenderQueue::FillAll() {
    for (QueueEntry& e : m_translucent.entries) e.Fill(m_pass);
    for (QueueEntry& e : m_zList.entries) e.Fill(m_pass);
    for (RenderBucket& b : m_buckets)
        for (QueueEntry& e : b.entries) e.Fill(m_pass);
    // Lets the three steps of Prepare each ask for filled entries while the work is done once.
    m_dirty = false;
}

// Keeps the biggest occluders, biggest first.
void RenderQueue::TrimZList(uint32_t keep) {
    // Needs filled entries, since it compares projectedSize, and a keep no larger than the list;
    // Prepare calls it only when the list is longer.
    RenderBucket& z = m_zList;
    z.ResetOrder();
    const auto bigger = [&z](uint16_t a, uint16_t b) {
        return z.entries[a].projectedSize > z.entries[b].projectedSize;
    };
    std::partial_sort(z.order.begin(), z.order.begin() + keep, z.order.end(), bigger);
    std::vector<QueueEntry> kept;
    kept.reserve(keep);
    for (uint32_t i = 0; i < keep; ++i) kept.push_back(z.entries[z.order[i]]);
    QAR::ScopedLock hold(QueueLock());
    // Only the swap needs the lock; the sorting and copying are done before it. The lock is
    // released before the old entries in kept are freed. The order still has its old length here,
    // and SortBucket rebuilds it straight after.
    z.entries.swap(kept);
}

void RenderQueue::SortBucket(RenderBucket& bucket, bool translucent) {
    bucket.ResetOrder();
    if (m_pass == RenderPass::Reflection) return;  // reflections keep insertion order
    const std::vector<QueueEntry>& entries = bucket.entries;
    // std::sort gives no promise about equal entries, so translucent ops at the same distance may
    // come out in either order, unlike opaque ones.
    if (translucent)
        std::sort(bucket.order.begin(), bucket.order.end(),
                  [&](uint16_t a, uint16_t b) { return TranslucentBefore(entries[a], entries[b]); });
    else
        SortOpaqueOrder(entries, bucket.order, m_sortScratch);
}

// Must run after the last Add and before the draws: it fills the entries, sorts them, groups them
// and then writes the instance data, each step reading what the one before left.
void RenderQueue::Prepare() {
    const int32_t zOps = Vars::zq_ZPassRenderOps.Get();
    // Zero switches the Z list off, here and in RenderZList; a negative value keeps every
    // occluder; 200 with 350 entries keeps the 200 biggest.
    if (!m_zList.entries.empty() && zOps != 0) {
        if (m_dirty) FillAll();
        if (zOps > 0 && m_zList.entries.size() > size_t(zOps)) TrimZList(uint32_t(zOps));
        SortBucket(m_zList, false);
    }
    if (m_opCount != 0) {
        if (m_dirty) FillAll();
        for (RenderBucket& b : m_buckets) {
            if (b.entries.empty()) continue;
            SortBucket(b, false);
            b.GroupInstances();
        }
    }
    if (!m_translucent.entries.empty()) {
        if (m_dirty) FillAll();
        SortBucket(m_translucent, true);
        m_translucent.GroupInstances();
    }
    // The data goes out only after all grouping, as it follows the final order and instancedCount
    // of each bucket.
    if (Vars::zq_InstancingMethod.Get() == 2) {
        m_zList.WriteInstanceData(m_stream);
        for (RenderBucket& b : m_buckets)
            if (!b.entries.empty()) b.WriteInstanceData(m_stream);
        m_translucent.WriteInstanceData(m_stream);
        if (D3D9::IDevice* d = m_device ? m_device->GetDevice() : nullptr) (void)d->SetStreamSource(1, nullptr, 0, 0);
    }
}

// ---- Queue: drawing -----------------------------------------------------------------------------

struct RenderQueue::StreamCache {
    // What this bucket's draws have bound so far, letting BindEntryStreams skip repeated calls. It
    // begins empty for each bucket, which matches the device because DrawBucket unbinds indices
    // and streams at its end.
    D3D9::IVertexBuffer* vertexBuffer = nullptr;
    // An offset no entry is expected to have, so the first entry sets stream 0 even if its vertex
    // buffer is null.
    uint32_t vertexOffset = UINT32_MAX;
    D3D9::IIndexBuffer* indexBuffer = nullptr;
    D3D9::IVertexBuffer* stream2 = nullptr;
    D3D9::IVertexDeclaration* declaration = nullptr;
};

struct RenderQueue::DrawState {
    StreamCache cache;
    Shader* shader = nullptr;
    const Material* material = nullptr;
    float textureFactor = 1.0f;
    float priority = 0.0f;
    int32_t method = 0;
};

void RenderQueue::SetState(RenderState state, uint32_t value) { m_device->SetRenderState(state, value); }

void RenderQueue::Render() {
    if (m_opCount == 0) return;
    for (int32_t round = 0; round < 2; ++round) {
        for (RenderBucket& b : m_buckets) {
            if (b.entries.empty()) continue;
            const Shader* first = b.entries.front().shader;
            // The first entry added speaks for its bucket: shader priority 0 is drawn in the first
            // round and 1 in the second.
            if (first && first->GetPriority() != round) continue;
            SetState(RenderState::AlphaFunc, kCmpGreaterEqual);
            SetOpaqueStates();
            // With the greater-or-equal function, a tested pixel stays when its alpha is at least
            // 128 of 255. Whether the test is on is set per material in DrawEntry.
            SetState(RenderState::AlphaRef, 0x80);
            DrawBucket(b);
        }
    }
    // DrawBucket leaves the stencil pass operation on replace, so the plain states are put back
    // for whatever is drawn next.
    SetOpaqueStates();
    SetState(RenderState::AlphaTestEnable, 0);
}

void RenderQueue::SetOpaqueStates() {
    SetState(RenderState::StencilEnable, 0);
    SetState(RenderState::StencilFunc, kCmpAlways);
    SetState(RenderState::StencilPass, kStencilKeep);
    SetState(RenderState::ZWriteEnable, 1);
    SetState(RenderState::AlphaBlendEnable, 0);
}

void RenderQueue::RenderTranslucent() {
    if (m_translucent.entries.empty()) return;
    // Blending stays on afterwards; SetOpaqueStates is what turns it off.
    SetState(RenderState::AlphaBlendEnable, 1);
    DrawBucket(m_translucent);
}

void RenderQueue::RenderZList() {
    if (m_zList.entries.empty() || Vars::zq_ZPassRenderOps.Get() == 0) return;
    DrawBucket(m_zList);
}

void RenderQueue::DrawBucket(RenderBucket& bucket) {
    DrawState state;
    state.method = Vars::zq_InstancingMethod.Get();
    SetState(RenderState::StencilFunc, kCmpAlways);
    SetState(RenderState::StencilZFail, kStencilKeep);
    SetState(RenderState::StencilPass, kStencilReplace);
    // Bit 0 of the stencil buffer is left alone: a reference of 5 writes 4 into the upper seven
    // bits.
    SetState(RenderState::StencilWriteMask, 0xFE);
    // DrawEntry moves i itself, by 1 for a single entry or by the length of a run.
    for (uint32_t i = 0; i < uint32_t(bucket.order.size());) DrawEntry(state, bucket, i);
    // Shaders are left open between entries that share one, so the last one is closed here.
    if (state.shader) state.shader->EndShader();
    TextureManager* textures = TextureManager::Get();
    // RequestTextures sends a request only when the material changes, so the last material's is
    // still due.
    if (state.priority > 0.0f && textures) textures->RequestMaterialTextures(state.material, state.priority);
    D3D9::IDevice* d = m_device->GetDevice();
    (void)d->SetIndices(nullptr);
    for (uint32_t stream : {0u, 1u, 2u}) (void)d->SetStreamSource(stream, nullptr, 0, 0);
    SetState(RenderState::DepthBias, 0);
    SetState(RenderState::SlopeScaleDepthBias, 0);
}

// Streaming priority of the textures: the largest on-screen weight of any op of the material,
// requested when the material changes.
void RenderQueue::RequestTextures(DrawState& state, const QueueEntry& e) {
    const IRenderOp& o = *e.op;
    if (o.GetMaterial() != state.material) {
        TextureManager* textures = TextureManager::Get();
        if (state.priority > 0.0f && textures) textures->RequestMaterialTextures(state.material, state.priority);
        state.priority = 0.0f;
        state.material = o.GetMaterial();
        state.textureFactor = 1.0f;
    }
    const float root = state.textureFactor < 0.0f ? 10.0f : std::sqrt(std::max(0.0f, o.GetSize()));
    // Size 4 gives a root of 2; at distance 6 that is 2 / 8, and on a screen 1280 wide the
    // priority is 320. The lower bound of 1 avoids a division by zero for an op of no size at
    // distance 0.
    const float p = root / std::max(o.GetDistance() + root, 1.0f) * GetQueueScreenWidth();
    state.priority = std::max(state.priority, p);
}

void RenderQueue::DrawEntry(DrawState& state, RenderBucket& bucket, uint32_t& i) {
    const QueueEntry& e = bucket.entries[bucket.order[i]];
    const bool instanced = i < bucket.instancedCount;
    Shader* shader = instanced ? e.instancedShader : e.shader;
    // The position must advance even when nothing is drawn, or the loop in DrawBucket would not
    // end.
    if (!shader) {
        ++i;
        return;
    }
    if (m_pass == RenderPass::Main) RequestTextures(state, e);
    if (shader != state.shader) {
        if (state.shader) state.shader->EndShader();
        (void)shader->BeginShader();
        shader->CommitSceneParams();
        state.shader = shader;
    }
    if (e.material) SetState(RenderState::AlphaTestEnable, (e.material->flags & MaterialFlag::AlphaTest) ? 1 : 0);
    if (instanced) {
        i += DrawRun(state, bucket, i, shader);
    } else {
        DrawSingle(state, e, shader);
        ++i;
    }
}

void RenderQueue::SetStencil(int16_t ref, bool instanced) {
    if (ref == -1) {
        SetState(RenderState::StencilEnable, 0);
        return;
    }
    SetState(RenderState::StencilEnable, 1);
    SetState(RenderState::StencilRef, instanced ? 0 : uint32_t(int32_t(ref)));
}

void RenderQueue::DrawSingle(DrawState& state, const QueueEntry& e, Shader* shader) {
    BindEntryStreams(state.cache, e, false);
    const uint32_t primitives = PrimitiveCount(e.primitive, e.indexCount);
    IRenderOp& o = *e.op;
    for (int32_t k = 0; k < shader->GetPassCount(); ++k) {
        shader->BeginPass(k);
        // The op sets its values first, then its callback can change them, and CommitChanges
        // follows both so that either's values reach this draw.
        o.Render(shader, m_pass, k);
        if (IRenderObjCallback* callback = o.GetCallback()) callback->OnDraw(shader, &o);
        shader->CommitChanges();
        if (m_hook) m_hook->BeforeDraw();
        SetStencil(e.stencilRef, false);
        if (primitives) m_device->DrawIndexed(e.primitive, e.startIndex, 1, e.vertexCount, primitives);
        shader->EndPass();
    }
}

// The run of equal entries from the position, drawn as one instanced draw; returns its length.
uint32_t RenderQueue::DrawRun(DrawState& state, const RenderBucket& bucket, uint32_t position, Shader* shader) {
    const QueueEntry& e = bucket.entries[bucket.order[position]];
    // WriteInstanceData may have lowered instancedCount into the middle of a run; entries past it
    // are left to DrawSingle.
    const uint32_t end = std::min(bucket.instancedCount, uint32_t(bucket.order.size()));
    uint32_t limit = RunLimit(e, state.method);
    // The index stream was made for the limit of the last reset; a limit raised since then would
    // have the draw read instance numbers past its end.
    if (state.method == 1 && m_stream) limit = std::min(limit, std::max(1u, m_stream->ReadableElements(4)));
    uint32_t run = 1;
    while (position + run < end && run < limit && e.SameDraw(bucket.entries[bucket.order[position + run]])) ++run;

    const bool stream = state.method == 1 || state.method == 2;
    const uint32_t stride = state.method == 1 ? 4 : uint32_t(shader->GetInstanceStride()) * 16;
    // Returning the run's length without drawing still carries DrawEntry past these entries.
    if (stream && !m_stream) return run;
    if (state.method == 2 && !m_stream->CanRead(stride * run)) return run;  // its data never made it
    D3D9::IDevice* d = m_device->GetDevice();
    // Direct3D 9 repeats the geometry of stream 0 run times, while stream 1 moves on one element
    // per instance.
    if (stream) {
        (void)d->SetStreamSourceFreq(0, D3D9::StreamFreq::IndexedData | run);
        (void)d->SetStreamSourceFreq(1, D3D9::StreamFreq::InstanceData | 1);
        m_stream->Activate(stride);
    }
    BindEntryStreams(state.cache, e, true);
    IRenderOp& o = *e.op;
    const uint32_t primitives = PrimitiveCount(e.primitive, e.indexCount);
    for (int32_t k = 0; k < shader->GetPassCount(); ++k) {
        shader->BeginPass(k);
        o.BeginInstances(shader, m_pass, 0);
        if (state.method != 2) {
            for (uint32_t j = 0; j < run; ++j) bucket.entries[bucket.order[position + j]].op->AddInstance(shader, m_pass);
            shader->FlushInstances();
        } else {
            for (uint32_t j = 0; j < run; ++j)
                bucket.entries[bucket.order[position + j]].op->AddStreamInstance(shader, m_pass, j);
        }
        o.EndInstances(shader);
        if (IRenderObjCallback* callback = o.GetCallback()) callback->OnDraw(shader, &o);
        shader->CommitChanges();
        SetStencil(e.stencilRef, true);
        // Vertex and primitive counts cover all copies: 24 vertices and 12 triangles in a run of
        // 10 are passed as 240 and 120.
        if (primitives) m_device->DrawIndexed(e.primitive, e.startIndex, run, e.vertexCount * run, primitives * run);
        shader->EndPass();
    }
    // Advanced only after the last pass, since every pass reads the same instance data.
    if (state.method == 2) m_stream->AdvanceRead(stride * run);
    // Without this reset, later single draws would still be treated as instanced.
    if (stream) {
        (void)d->SetStreamSourceFreq(0, 1);
        (void)d->SetStreamSourceFreq(1, 1);
    }
    return run;
}

void RenderQueue::BindEntryStreams(StreamCache& cache, const QueueEntry& e, bool instanced) {
    D3D9::IDevice* d = m_device->GetDevice();
    // The offset counts as well as the buffer, as different geometry can share one vertex buffer.
    if (e.deviceVertexBuffer != cache.vertexBuffer || e.vertexOffset != cache.vertexOffset) {
        (void)d->SetStreamSource(0, e.deviceVertexBuffer, e.vertexOffset, e.stride);
        cache.vertexBuffer = e.deviceVertexBuffer;
        cache.vertexOffset = e.vertexOffset;
        ++m_bindCalls;
    }
    if (e.deviceStream2 != cache.stream2) {
        // The device wants the indices unbound while the second stream changes; they are bound
        // again below, so the draw never goes without them.
        if (cache.stream2) {
            (void)d->SetIndices(nullptr);
            // Forgetting the index buffer makes the comparison below bind it again, even when this
            // entry uses the same one.
            cache.indexBuffer = nullptr;
            ++m_bindCalls;
        }
        if (e.stream2) e.stream2->Activate(2, 0, true, 0);
        cache.stream2 = e.deviceStream2;
        ++m_bindCalls;
    }
    if (e.deviceIndexBuffer != cache.indexBuffer) {
        (void)d->SetIndices(e.deviceIndexBuffer);
        cache.indexBuffer = e.deviceIndexBuffer;
        ++m_bindCalls;
    }
    // Single and instanced draws share this cache, so going from one kind to the other changes the
    // declaration even for the same geometry.
    D3D9::IVertexDeclaration* declaration = instanced ? e.instancedDecl : e.singleDecl;
    if (declaration != cache.declaration) {
        (void)d->SetVertexDeclaration(declaration);
        cache.declaration = declaration;
        ++m_bindCalls;
    }
}

}  // namespace ZQ
