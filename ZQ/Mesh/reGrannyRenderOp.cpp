// The render op of one submesh of a run-time mesh's render object.
#include "ZQ/Mesh/reGrannyRenderOp.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShader.h"

namespace ZQ {

namespace {

constexpr uint32_t kCastsShadows = 0x200, kTranslucent = 0x4;

const QAR::StrID& ColorModifierKey() {
    static const QAR::StrID key("ColorModifier");
    return key;
}
const QAR::StrID& MiscKey() {
    static const QAR::StrID key("MiscInstancedParams");
    return key;
}

const QAR::StrID& SkeletonStrideKey() {
    static const QAR::StrID key("SkeletonStride");
    return key;
}

// Gathers one draw's bones; drawing runs on the device thread alone, so one array serves all.
D3D9::Vec4 g_boneScratch[GrannyRenderObj::RenderOp::kMaxDrawBones * 3];

// The bones of an instanced run, instance after instance, and the rows gathered so far (device
// thread only, like the scratch above).
std::vector<D3D9::Vec4> g_runBones;
uint32_t g_runRows = 0;

}  // namespace

GrannyRenderObj::RenderOp::RenderOp(GrannyRenderObj* owner, GrannyMesh::SubMesh* subMesh)
    : m_owner(owner), m_subMesh(subMesh) {
    m_sortKey = GetSortKey();
}

GrannyRenderObj::RenderOp::~RenderOp() { Granny::GrannyFreeMeshBinding(m_binding); }

void GrannyRenderObj::RenderOp::SetBinding(Granny::MeshBinding* binding) {
    Granny::GrannyFreeMeshBinding(m_binding);
    m_binding = binding;
}

D3D9::Matrix GrannyRenderObj::RenderOp::GetWorldMatrix() const {
    const D3D9::Matrix& world = m_owner->GetDrawWorld();
    const int32_t format = m_subMesh->formatIndex;
    const bool quantised = format >= 0 && uint32_t(format) < kGrannyVertexFormatCount &&
                           GrannyVF_HasQuantisedPosition(uint32_t(format));
    if (m_binding || !quantised || !m_owner->GetMesh()) return world;
    return D3D9::MatrixMultiply(m_owner->GetMesh()->GetDequantisation(), world);
}

void GrannyRenderObj::RenderOp::Render(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    const uint32_t slot = queuePass >= 0 && queuePass < 4 ? uint32_t(queuePass) : 0;
    shader->SetObjectParams(GetWorldMatrix(), m_material, m_instanceData, m_instanceDataCount,
                            m_owner->GetRenderFlags(), slot);
    const int32_t n = GatherBones(g_boneScratch);
    if (n > 0 && shader->GetBoneCapacity() > 0) shader->SetSkeleton(g_boneScratch, uint32_t(n));
    SetQuantisationParam(shader);
}

int32_t GrannyRenderObj::RenderOp::GetDrawBoneCount() const {
    return m_binding ? std::clamp(Granny::GrannyGetMeshBindingBoneCount(m_binding), 0, kMaxDrawBones) : 0;
}

// The binding's bones in binding order, three rows each, into out; their count (0 without
// skinning matrices). A bone the pose does not hold leaves its rows as they were.
int32_t GrannyRenderObj::RenderOp::GatherBones(D3D9::Vec4* out) const {
    const float* matrices = m_owner->GetSkinningMatrices();
    if (!m_binding || !matrices) return 0;
    const int32_t bones = m_owner->GetBoneCount();
    const int32_t n = GetDrawBoneCount();
    const int32_t* toBone = Granny::GrannyGetMeshBindingToBoneIndices(m_binding);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = toBone[i];
        if (c < 0 || c >= bones) continue;
        const float* m = matrices + size_t(c) * 12;
        for (int r = 0; r < 3; ++r) out[i * 3 + r] = D3D9::Vec4{m[r * 4], m[r * 4 + 1], m[r * 4 + 2], m[r * 4 + 3]};
    }
    return n;
}

void GrannyRenderObj::RenderOp::BeginInstances(Shader* shader, int32_t queuePass, int32_t) {
    if (!shader) return;
    // The instances' placements come from the stream; the world given here only sets what the
    // run shares (the material's textures, the fog of the first instance).
    const uint32_t slot = queuePass >= 0 && queuePass < 4 ? uint32_t(queuePass) : 0;
    shader->SetObjectParams(GetWorldMatrix(), m_material, m_instanceData, m_instanceDataCount,
                            m_owner->GetRenderFlags(), slot);
    SetQuantisationParam(shader);
    g_runRows = 0;
}

void GrannyRenderObj::RenderOp::AddStreamInstance(Shader* shader, int32_t, uint32_t index) {
    const uint32_t rows = uint32_t(GetDrawBoneCount()) * 3;
    if (!shader || rows == 0) return;
    // The queue keeps a run within GetMaxStreamInstances: an instance past the skeleton is not
    // gathered (it would draw with whatever the array held).
    const uint64_t end = uint64_t(index + 1) * rows;
    if (end > uint64_t(std::max(0, shader->GetBoneCapacity())) * 3) return;
    if (g_runBones.size() < end) g_runBones.resize(size_t(end));
    if (GatherBones(g_runBones.data() + size_t(index) * rows) == 0) return;
    g_runRows = std::max(g_runRows, uint32_t(end));
}

void GrannyRenderObj::RenderOp::EndInstances(Shader* shader) {
    if (!shader || g_runRows == 0) return;
    shader->SetSkeleton(g_runBones.data(), g_runRows / 3);
    const D3D9::EffectHandle stride = shader->GetParamHandle(SkeletonStrideKey(), ParamKind::Float);
    if (stride && shader->GetEffect()) (void)shader->GetEffect()->SetFloat(stride, float(GetDrawBoneCount() * 3));  // found as a float: never refused
    g_runRows = 0;
}

int32_t GrannyRenderObj::RenderOp::GetMaxStreamInstances(const Shader* instanced) const {
    const int32_t bones = GetDrawBoneCount();
    if (bones == 0) return INT32_MAX;
    return instanced ? std::max(instanced->GetBoneCapacity(), 0) / bones : 0;
}

void GrannyRenderObj::RenderOp::SetQuantisationParam(Shader* shader) const {
    const GrannyMesh* mesh = m_owner->GetMesh();
    if (!shader || !mesh) return;
    const float* q = mesh->GetQuantisationRecord();
    shader->SetUnpackCoef(D3D9::Vec4{q[0], q[1], q[2], q[3]});
}

void GrannyRenderObj::RenderOp::AddInstance(Shader* shader, int32_t queuePass) {
    if (!shader) return;
    const uint32_t slot = queuePass >= 0 && queuePass < 4 ? uint32_t(queuePass) : 0;
    // A full instance array is flushed by the queue before it adds more; nothing to do here.
    (void)shader->AddInstanceTransform(GetWorldMatrix(), m_instanceData, m_instanceDataCount, slot);
}

void GrannyRenderObj::RenderOp::GetInstanceRows(float* out, uint32_t rows) const {
    const D3D9::Matrix world = GetWorldMatrix();
    for (uint32_t r = 0; r < 3 && r < rows; ++r)
        for (uint32_t c = 0; c < 4; ++c) out[r * 4 + c] = world.m[c][r];
    // An entry index outlives a clearing of the values: it counts only while its key is still there.
    auto entry = [&](uint32_t row, uint8_t index, const QAR::StrID& key) {
        if (rows <= row || index >= m_instanceDataCount || !(m_instanceData[index].key == key) ||
            !m_instanceData[index].value)
            return;
        std::memcpy(out + row * 4, m_instanceData[index].DrawnValue(), 4 * sizeof(float));
    };
    entry(3, m_colorModifier, ColorModifierKey());
    entry(4, m_misc, MiscKey());
}

void GrannyRenderObj::RenderOp::WriteInstanceRows(void* destination, uint32_t rows) {
    // The stream may sit at any byte; the rows are built aside and copied.
    float out[kGrannyMaxInstanceVectors * 4] = {};
    rows = std::min(rows, kGrannyMaxInstanceVectors);
    GetInstanceRows(out, rows);
    std::memcpy(destination, out, rows * 4 * sizeof(float));
}

void GrannyRenderObj::RenderOp::GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex,
                                            uint32_t& indexCount, D3D9::PrimitiveType& type) {
    vertexCount = uint32_t(std::max(0, m_subMesh->vertexCount));
    indices = &m_subMesh->GetIndexBuffer();
    startIndex = 0;
    indexCount = uint32_t(std::max(0, m_subMesh->indexCount));
    type = D3D9::PrimitiveType::TriangleList;
}

void GrannyRenderObj::RenderOp::GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) {
    buffer = &m_subMesh->GetVertexBuffer();
    baseVertex = 0;
}

D3D9::IVertexDeclaration* GrannyRenderObj::RenderOp::GetVertexDecl(int32_t pass, bool instanced) {
    const int32_t format = m_subMesh->formatIndex;
    if (format < 0 || uint32_t(format) >= kGrannyVertexFormatCount) return nullptr;
    if (Vars::zq_InstancingMethod.Get() != 2) return GrannyVF_GetDecl(uint32_t(format));
    if (pass == -1) return nullptr;
    uint32_t k = 0;
    if (instanced) {
        const Shader* shader = GetInstancedShader(pass);
        if (!shader) return nullptr;
        k = uint32_t(std::clamp(shader->GetInstanceStride(), 0, int32_t(kGrannyMaxInstanceVectors)));
    }
    return GrannyVF_GetInstancedDecl(uint32_t(format), k);
}

int32_t GrannyRenderObj::RenderOp::GetMaxInstances() const {
    const GrannyMesh* mesh = m_owner->GetMesh();
    return mesh ? mesh->GetInstanceCount() : 1;
}

uint64_t GrannyRenderObj::RenderOp::GetSortKey() const {
    // Per-file buffers are filled and pack buffers attached after the op is made: the key follows
    // the buffers as they are now.
    VertexBuffer& vb = m_subMesh->GetVertexBuffer();
    IndexBuffer& ib = m_subMesh->GetIndexBuffer();
    return MakeRenderSortKey(vb.GetDeviceBuffer(), uint32_t(std::max(0, vb.GetOffset())), ib.GetDeviceBuffer(),
                             uint32_t(std::max(0, ib.GetStart())));
}

void GrannyRenderObj::RenderOp::SetMaterial(Material* material, IRenderObj* renderObj, Material* queuedMaterial) {
    m_castsShadows = material && (material->flags & kCastsShadows) ? 1 : 0;
    IRenderOp::SetMaterial(material, renderObj, queuedMaterial);
}

void GrannyRenderObj::RenderOp::AddInstanceData(QAR::StrID key, int32_t kind, const void* data, uint32_t extra,
                                                uint32_t halfStride) {
    const uint32_t before = m_instanceDataCount;
    IRenderOp::AddInstanceData(key, kind, data, extra, halfStride);
    if (m_instanceDataCount == before) return;
    const uint8_t added = uint8_t(m_instanceDataCount - 1);
    if (key == ColorModifierKey()) m_colorModifier = added;
    if (key == MiscKey()) m_misc = added;
}

bool GrannyRenderObj::RenderOp::IsTranslucent() const {
    return m_owner->GetOpacity() < 1.0f || (m_material && (m_material->flags & kTranslucent));
}

}  // namespace ZQ
