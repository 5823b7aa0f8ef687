// The trails' shared resources and their render object.
#include "ZQ/Particles/parTrail.h"

#include <algorithm>

#include "QAR/crDebug.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reShaderCache.h"

namespace ZQ::Particles {

namespace {

// Builds the vertex buffer, index buffers, vertex declaration and shader that trails draw from,
// and turns one trail's slot and point counts into draw ranges within them. CreateSharedBuffers
// fills the single TrailShared instance once; each render object then reports offsets into it when
// its geometry and vertex buffer are asked for. The offsets hold only while ringLength stays as it
// was when the buffers were sized. ReleaseSharedBuffers leaves the capacity at 0, so a later
// create call returns at once.
constexpr int32_t kSectionSlots = 8;
constexpr uint32_t kTrailStride = 16;

// Ids interned beside the resources for the trails' producers.
void InternTrailNames() {
    static const QAR::StrID names[] = {QAR::StrID("endpoint"), QAR::StrID("has_history"),
                                       QAR::StrID("history_points"), QAR::StrID("trail_length")};
    (void)names;
}

// Works per width: one that already has a device buffer is left alone, and a failure here does not
// stop the caller's loop from trying the other widths.
void FillTrailIndices(int32_t a, TrailShared& shared, RenderDevice& rd) {
    IndexBuffer& entry = shared.indices[a];
    if (entry.GetDeviceBuffer()) return;
    std::vector<uint16_t> indices;
    if (!BuildTrailIndices(a, shared.ringLength, indices)) return;
    const uint32_t count = uint32_t(indices.size());
    D3D9::IIndexBuffer* buffer = nullptr;
    if (!rd.CreateDefaultIndexBuffer(buffer, count, D3D9::Usage::WriteOnly, D3D9::Pool::Managed, __FILE__, __LINE__) ||
        !buffer) {
        LogRenderError(D3D9::Result::Ok, "%s(%d): Failed to allocate %s %s index buffer (%u Kb)", __FILE__, __LINE__,
                       "MANAGED", "WRITEONLY", uint32_t((uint64_t(count) * 2) / 1024));
        rd.SetResourceFailure();
        return;
    }
    entry.Attach(buffer, 0, count);
    (void)buffer->Release();  // the handle holds it now
    auto* out = static_cast<uint16_t*>(entry.Lock(0, count, LockMode::NoOverwrite));
    if (!out) {
        QAR_LOG(QAR::Cat::ZQ, "IndexBuffer lock failed");
        return;
    }
    std::copy(indices.begin(), indices.end(), out);
    entry.Unlock();
}

}  // namespace

TrailShared& GetTrailShared() {
    static TrailShared shared;
    return shared;
}

// Each step i joins section i to the next, both modulo L, so the step from L - 1 closes the ring.
// Running 2L - 2 steps lets a trail of L points start at any segment up to L - 1 and still read
// one unbroken index range. With a = 2 and L = 3, the first quad is 0 1 3, 0 3 2, step 2 wraps to
// 4 5 1, 4 1 0, and the total is 24 indices.
bool BuildTrailIndices(int32_t a, int32_t ringLength, std::vector<uint16_t>& out) {
    out.clear();
    // At the upper limits the largest index is 7 x 8192 - 1 = 57343, which still fits the 16-bit
    // cast below.
    if (a < 2 || a > 7 || ringLength < 2 || ringLength > kMaxTrailLength) return false;
    const int64_t L = ringLength;
    out.reserve(size_t(12 * (L - 1) * (a - 1)));
    for (int64_t i = 0; i <= 2 * L - 3; ++i) {
        const int64_t A = a * (i % L), B = a * ((i + 1) % L);
        for (int64_t j = 0; j <= a - 2; ++j) {
            const int64_t tri[6] = {A + j, A + j + 1, B + j + 1, A + j, B + j + 1, B + j};
            for (int64_t v : tri) out.push_back(uint16_t(v));
        }
    }
    return true;
}

void TrailRenderObj::CreateSharedBuffers() {
    TrailShared& shared = GetTrailShared();
    // The capacity doubles as the run-once guard. It is set before anything can fail, so a failed
    // creation is not tried again by the next call.
    if (shared.capacity != -1) return;
    InternTrailNames();
    const int32_t n = Vars::zq_MaxTrails.Get();
    shared.capacity = std::max(n, 0);
    if (n <= 0) return;
    shared.ringLength = std::clamp(Vars::zq_MaxTrailLength.Get(), 2, kMaxTrailLength);
    shared.slots.assign(size_t(n), 0);
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetDevice()) return;
    // 64 bits: slots x ring x 8 vertices x 16 bytes passes 32 bits for large settings.
    const uint64_t vertices = uint64_t(n) * uint64_t(shared.ringLength) * kSectionSlots;
    const uint64_t bytes = vertices * kTrailStride;
    D3D9::IVertexBuffer* buffer = nullptr;
    // The size test comes first so that the cast to 32 bits is not reached with a larger value. A
    // ring of 8192 takes 1 MiB per trail, so 4096 such trails are already one byte too many.
    if (bytes > UINT32_MAX ||
        !rd->CreateDefaultVertexBuffer(buffer, uint32_t(bytes), D3D9::Usage::WriteOnly, D3D9::Pool::Managed, __FILE__,
                                       __LINE__) ||
        !buffer) {
        LogRenderError(D3D9::Result::Ok, "%s(%d): Failed to allocate %s %s vertex buffer (%u Kb)", __FILE__, __LINE__,
                       "MANAGED", "WRITEONLY", uint32_t(std::min<uint64_t>(bytes / 1024, UINT32_MAX)));
        rd->SetResourceFailure();
    } else {
        shared.vertices.Attach(buffer, 0, uint32_t(vertices), kTrailStride);
        (void)buffer->Release();  // the handle holds it now
    }
    // Three floats fill bytes 0 to 11 and two 16-bit values bytes 12 to 15, which together must
    // equal kTrailStride.
    const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float3, 0, D3D9::DeclUsage::Position, 0},
                                            {0, 12, D3D9::DeclType::Short2, 0, D3D9::DeclUsage::TexCoord, 0},
                                            D3D9::kDeclEnd};
    if (D3D9::Failed(ZQ_CHECK(rd->GetDevice()->CreateVertexDeclaration(elements, shared.declaration))))
        shared.declaration = nullptr;
    if (IShaderCache* cache = GetEngineShaderCache())
        if (!cache->GetShaderDefault(shared.shader, QAR::StrID("shaders/ZQ/trail.fx"))) shared.shader = nullptr;
    // The width is itself the array index, so entries 0 and 1 stay empty.
    for (int32_t a = 2; a <= 7; ++a) FillTrailIndices(a, shared, *rd);
}

void TrailRenderObj::ReleaseSharedBuffers() {
    TrailShared& shared = GetTrailShared();
    shared.shader = nullptr;
    shared.vertices.Release();
    for (IndexBuffer& entry : shared.indices) entry.Release();
    if (shared.declaration) (void)shared.declaration->Release();  // the device keeps its own count
    shared.declaration = nullptr;
    shared.capacity = 0;
    // With no slots left, the bounds check in the destructor keeps a trail that outlives the
    // release from writing to the array.
    shared.slots.clear();
}

TrailRenderObj::~TrailRenderObj() {
    TrailShared& shared = GetTrailShared();
    if (poolSlot >= 0 && size_t(poolSlot) < shared.slots.size()) shared.slots[size_t(poolSlot)] = 0;
    material.ReleaseTextures();
}

// Two points are the fewest that make a segment. True means the trail was offered to the queue,
// not that it was accepted.
bool TrailRenderObj::AddToQueue(IRenderQueue* queue) {
    if (Vars::zq_RenderTrails.Get() == 0 || pointCount < 2 || !queue) return false;
    (void)queue->Add(this, true);  // a refused op is simply not drawn this frame
    return true;
}

void TrailRenderObj::GetLocalSphere(float out[4]) const { std::copy(sphere, sphere + 4, out); }
void TrailRenderObj::GetLocalBox(float out[6]) const { std::copy(box, box + 6, out); }

void TrailRenderObj::Render(Shader* shader, int32_t queuePass, int32_t) {
    // Trail vertices are written in world space.
    if (shader)
        shader->SetObjectParams(D3D9::MatrixIdentity(), &material, GetInstanceData(), GetInstanceDataCount(), 0,
                                uint32_t(std::clamp(queuePass, 0, 3)));
}

// A segment takes 6 x (a - 1) indices. With 3 vertices per section, 5 points and first segment 2,
// drawing starts at index 24 and reads 48. The width is clamped so that it picks a filled entry of
// the index array.
void TrailRenderObj::GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex,
                                 uint32_t& indexCount, D3D9::PrimitiveType& type) {
    const int32_t a = std::clamp(sectionVertexCount, 2, 7);
    vertexCount = uint32_t(a * std::max(pointCount, 0));
    indices = &GetTrailShared().indices[a];
    startIndex = uint32_t(6 * (a - 1) * std::max(firstSegment, 0));
    indexCount = uint32_t(6 * (a - 1) * std::max(pointCount - 1, 0));
    type = D3D9::PrimitiveType::TriangleList;
}

void TrailRenderObj::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    TrailShared& shared = GetTrailShared();
    buffer = &shared.vertices;
    // Every slot spans 8 vertices per ring point whatever the trail's width, so slots do not
    // overlap: with a ring of 100, slot 2 starts at vertex 1600.
    baseVertex = uint32_t(std::max(poolSlot, 0)) * uint32_t(shared.ringLength) * kSectionSlots;
}

D3D9::IVertexDeclaration* TrailRenderObj::GetVertexDecl(int32_t, bool) { return GetTrailShared().declaration; }

// The base vertex and start index repeat the formulas of GetVertexBuffer and GetGeometry; change
// them together, or the key no longer describes what is drawn.
uint64_t TrailRenderObj::ComputeBatchKey() {
    TrailShared& shared = GetTrailShared();
    const int32_t a = std::clamp(sectionVertexCount, 2, 7);
    const uint32_t base = uint32_t(std::max(poolSlot, 0)) * uint32_t(shared.ringLength) * kSectionSlots;
    const uint64_t key = MakeRenderSortKey(shared.vertices.GetDeviceBuffer(), base,
                                           shared.indices[a].GetDeviceBuffer(),
                                           uint32_t(6 * (a - 1) * std::max(firstSegment, 0)));
    IRenderOp::SetSortKey(key);
    return key;
}

}  // namespace ZQ::Particles
