// What the render objects of the file mesh kinds share: each is its own single op, takes its
// material's alpha-test and translucent-first bits, fades by its opacity and the material's
// opacity percent, and sets the object's parameters before a draw.
#pragma once

#include "ZQ/Scene/reRenderObj.h"

namespace ZQ {

class SingleOpMeshRenderObj : public IRenderObj, public IRenderOp {
public:
    // IRenderObj.
    void SetMaterials(Material* material) override;
    void SetMaterial(Material* material) override { SetMaterials(material); }
    using IRenderOp::SetMaterial;  // the op's own, with the object and the material to queue
    bool IsShadowExcluded() const override { return false; }
    uint32_t GetOpCount() const override { return 1; }
    IRenderOp* GetOp(uint32_t index) const override;
    float GetVisibility() const override;
    bool IsZPassExcluded() const override { return false; }

    // IRenderOp: never instanced.
    void AddInstance(Shader* /*shader*/, int32_t /*queuePass*/) override {}
    int32_t GetMaxInstances() const override { return 1; }
    bool IsTranslucent() const override { return GetVisibility() < 1.0f; }
    // Bit 2 of the material's flags.
    bool IsMaterialTranslucent() const;

protected:
    // World matrix, material and the per-object values of the pass's slot.
    void SetObjectParams(Shader* shader, int32_t queuePass);
    // Whether the material has a normal map (the tangent-frame layout draws it).
    bool HasNormalMap() const;
};

}  // namespace ZQ
