// The shared single-op behaviour of the file mesh kinds' render objects.
#include "ZQ/Mesh/reMeshRenderObj.h"

#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

void SingleOpMeshRenderObj::SetMaterials(Material* material) {
    if (material) {
        m_alphaTest = (material->flags & 0x2) ? 1 : 0;
        m_translucentFirst = (material->flags & 0x8) ? 1 : 0;
    }
    IRenderOp::SetMaterial(material, this, material);
}

IRenderOp* SingleOpMeshRenderObj::GetOp(uint32_t index) const {
    return index == 0 ? const_cast<SingleOpMeshRenderObj*>(this) : nullptr;
}

float SingleOpMeshRenderObj::GetVisibility() const {
    const float percent = m_material ? float(m_material->opacity) : 100.0f;
    return GetOpacity() * percent * 0.01f;
}

bool SingleOpMeshRenderObj::IsMaterialTranslucent() const { return m_material && (m_material->flags & 0x4); }

void SingleOpMeshRenderObj::SetObjectParams(Shader* shader, int32_t queuePass) {
    const uint32_t slot = queuePass >= 0 && queuePass < 4 ? uint32_t(queuePass) : 0;
    shader->SetObjectParams(m_transform.ToMatrix(), m_material, m_instanceData, m_instanceDataCount, m_renderFlags,
                            slot);
}

bool SingleOpMeshRenderObj::HasNormalMap() const {
    return m_material && m_material->textures[ShaderTexture::Normal] != kNoTexture;
}

}  // namespace ZQ
