// The shared single-op behaviour of the file mesh kinds' render objects.
#include "ZQ/Mesh/reMeshRenderObj.h"

#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Mesh/reMesh.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

// Makes one object serve as both the render object and its only draw op. Vertex, triangle and
// index data come from whatever DrawnMesh and DrawnIndices of the derived kind return, while
// opacity, translucency and the normal-map test read the op's material. Without a mesh the counts
// are 0; without a material the object counts as fully opaque by material and has no normal map.
void SingleOpMeshRenderObj::SetMaterials(Material* material) {
    // A null material leaves both bits at their last values, though the op's material is still
    // replaced below.
    if (material) {
        m_alphaTest = (material->flags & 0x2) ? 1 : 0;
        m_translucentFirst = (material->flags & 0x8) ? 1 : 0;
    }
    IRenderOp::SetMaterial(material, this, material);
}

IRenderOp* SingleOpMeshRenderObj::GetOp(uint32_t index) const {
    return index == 0 ? const_cast<SingleOpMeshRenderObj*>(this) : nullptr;
}

// Object opacity 0.5 with a material at 50 percent gives 0.5 x 50 x 0.01 = 0.25; IsTranslucent
// takes any result below 1 as translucent.
float SingleOpMeshRenderObj::GetVisibility() const {
    const float percent = m_material ? float(m_material->opacity) : 100.0f;
    return GetOpacity() * percent * 0.01f;
}

bool SingleOpMeshRenderObj::IsMaterialTranslucent() const { return m_material && (m_material->flags & 0x4); }

void SingleOpMeshRenderObj::SetObjectParams(Shader* shader, int32_t queuePass) {
    shader->SetObjectParams(GetDrawWorld(), m_material, m_instanceData, m_instanceDataCount, GetRenderFlags(),
                            SlotOf(queuePass));
}

int32_t SingleOpMeshRenderObj::GetLodVertexCount() const { return DrawnMesh() ? DrawnMesh()->GetVertexCount() : 0; }

int32_t SingleOpMeshRenderObj::GetLodTriangleCount() const { return DrawnMesh() ? DrawnMesh()->GetTriangleCount() : 0; }

void SingleOpMeshRenderObj::GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex,
                                        uint32_t& indexCount, D3D9::PrimitiveType& type) {
    type = D3D9::PrimitiveType::TriangleList;
    startIndex = 0;
    vertexCount = uint32_t(GetLodVertexCount());
    indexCount = uint32_t(GetLodTriangleCount() * 3);
    indices = DrawnIndices();
}

void SingleOpMeshRenderObj::CopySphere(const float* sphere, float out[4]) {
    for (int i = 0; i < 4; ++i) out[i] = sphere ? sphere[i] : 0.0f;
}

void SingleOpMeshRenderObj::BoxAroundSphere(const float* sphere, float out[6]) {
    for (int i = 0; i < 3; ++i) {
        // Minimum corner in 0-2, maximum in 3-5: centre 10 and radius 2 give 8 and 12 on that
        // axis.
        out[i] = sphere ? sphere[i] - sphere[3] : 0.0f;
        out[i + 3] = sphere ? sphere[i] + sphere[3] : 0.0f;
    }
}

uint64_t SingleOpMeshRenderObj::SortKeyOf(const VertexBuffer& vb, uint32_t firstVertex, const IndexBuffer& ib) {
    // A range at offset 100 drawn from vertex 20 passes 120, so draws from different first
    // vertices of one range differ in this input.
    return MakeRenderSortKey(vb.GetDeviceBuffer(), uint32_t(vb.GetOffset()) + firstVertex, ib.GetDeviceBuffer(),
                             uint32_t(ib.GetStart()));
}

bool SingleOpMeshRenderObj::HasNormalMap() const {
    return m_material && m_material->textures[ShaderTexture::Normal] != kNoTexture;
}

}  // namespace ZQ
