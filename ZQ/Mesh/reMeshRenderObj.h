// What the render objects of the file mesh kinds share: each is its own single op, takes its
// material's alpha-test and translucent-first bits, fades by its opacity and the material's
// opacity percent, and sets the object's parameters before a draw.
#pragma once

#include "ZQ/Mesh/reMesh.h"
#include "ZQ/Scene/reRenderObj.h"

namespace ZQ {

class SingleOpMeshRenderObj : public IRenderObj, public IRenderOp {
public:
    // IRenderObj.
    void SetMaterials(Material* material) override;
    void SetMaterial(Material* material) override { SetMaterials(material); }
    using IRenderOp::SetMaterial;  // the op's own, with the object and the material to queue
    bool IsShadowExcluded() const override { return false; }
    bool CastsShadow() const override { return true; }
    bool ReceivesShadow() const override { return true; }
    uint32_t GetOpCount() const override { return 1; }
    IRenderOp* GetOp(uint32_t index) const override;
    float GetVisibility() const override;
    bool IsZPassExcluded() const override { return false; }
    int32_t GetLodVertexCount() const override;
    int32_t GetLodTriangleCount() const override;
    // The player clicks on what a mesh draws: its pixels carry the object's selection id.
    IRenderObj* GetSelectionTarget() const override { return const_cast<SingleOpMeshRenderObj*>(this); }

    // IRenderOp: a triangle list over the drawn mesh's whole index range; never instanced.
    void GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                     D3D9::PrimitiveType& type) override;
    void AddInstance(Shader* /*shader*/, int32_t /*queuePass*/) override {}
    int32_t GetMaxInstances() const override { return 1; }
    bool IsTranslucent() const override { return GetVisibility() < 1.0f; }
    bool HasRefusedDeviceData() const override { return DrawnMesh() && DrawnMesh()->HasFailedUpload(); }
    // Bit 2 of the material's flags.
    bool IsMaterialTranslucent() const;

protected:
    // The mesh drawn and its index range; null without a mesh.
    virtual IMesh* DrawnMesh() const = 0;
    virtual IndexBuffer* DrawnIndices() const = 0;
    // A sphere (centre, radius) or zeros without one; the box of its centre plus and minus its radius.
    static void CopySphere(const float* sphere, float out[4]);
    static void BoxAroundSphere(const float* sphere, float out[6]);
    // MakeRenderSortKey of uploaded ranges, the vertex offset moved by the first vertex drawn.
    static uint64_t SortKeyOf(const VertexBuffer& vertices, uint32_t firstVertex, const IndexBuffer& indices);
    // The per-object values' slot of a queue pass (0-3; others use 0).
    static uint32_t SlotOf(int32_t queuePass) { return queuePass >= 0 && queuePass < 4 ? uint32_t(queuePass) : 0; }
    // The drawn frame's world matrix, material and the per-object values of the pass's slot.
    void SetObjectParams(Shader* shader, int32_t queuePass);
    // Whether the material has a normal map (the tangent-frame layout draws it).
    bool HasNormalMap() const;
};

}  // namespace ZQ
