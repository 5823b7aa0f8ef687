// The render op of one submesh of a run-time mesh's render object. Positions are quantised: rigid
// ops fold the mesh's dequantisation into the world matrix, skinned ops upload their binding's
// bone matrices in binding order and let the shader dequantise. The vertex declaration follows
// zq.InstancingMethod; under method 2 it grows by the vectors the instanced shader reads.
#pragma once

#include <cstdint>

#include "Platform/Granny/grInstance.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"

namespace ZQ {

class GrannyRenderObj::RenderOp final : public IRenderOp {
public:
    // Bones one draw uploads at most (the gathering scratch).
    static constexpr int32_t kMaxDrawBones = 128;
    static constexpr uint8_t kNoEntry = 255;

    RenderOp(GrannyRenderObj* owner, GrannyMesh::SubMesh* subMesh);
    ~RenderOp() override;  // frees the mesh binding

    // IRenderOp.
    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    // An instanced run from the instance stream: the first op sets what every instance shares (the
    // material, the quantisation); each op gathers its bones after those of the instances before
    // it, "SkeletonStride" rows apart; the first op uploads them all once the run is gathered.
    void BeginInstances(Shader* shader, int32_t queuePass, int32_t unused) override;
    void AddStreamInstance(Shader* shader, int32_t queuePass, uint32_t index) override;
    void EndInstances(Shader* shader) override;
    void AddInstance(Shader* shader, int32_t queuePass) override;
    void WriteInstanceData(void* destination) override { WriteInstanceRows(destination, 4); }
    void WriteInstanceRows(void* destination, uint32_t rows) override;
    void GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                     D3D9::PrimitiveType& type) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    uint64_t GetSortKey() const override;
    int32_t GetMaxInstances() const override;
    // A skinned op: as many instances as the instanced shader's skeleton holds of its bones.
    int32_t GetMaxStreamInstances(const Shader* instanced) const override;
    // Keeps the material's flag 0x200; a resolution that needs the device thread waits there.
    void SetMaterial(Material* material, IRenderObj* renderObj, Material* queuedMaterial) override;
    void AddInstanceData(QAR::StrID key, int32_t kind, const void* data, uint32_t extra,
                         uint32_t halfStride = 0) override;
    // Below full fade, or a translucent material (flag 0x4).
    bool IsTranslucent() const override;

    // The world matrix the op draws with: dequantisation x world for a rigid op of a quantised
    // format, the owner's world alone for a skinned one; the world is the one the owner stored
    // for the frame drawn when it was queued.
    D3D9::Matrix GetWorldMatrix() const;
    // Rows 0-2 the world matrix's columns, row 3 "ColorModifier", row 4 "MiscInstancedParams" (when
    // held), each four floats; rows above what the op has are left as they were.
    void GetInstanceRows(float* out, uint32_t rows) const;
    // Sets "UnpackCoef" to the mesh's quantisation record (centre, step).
    void SetQuantisationParam(Shader* shader) const;
    // The bones one draw of the op uploads: its binding's, at most kMaxDrawBones; 0 for a rigid op.
    int32_t GetDrawBoneCount() const;

    void SetBinding(Granny::MeshBinding* binding);
    const Granny::MeshBinding* GetBinding() const { return m_binding; }
    const GrannyMesh::SubMesh* GetSubMesh() const { return m_subMesh; }
    bool CastsShadows() const { return m_castsShadows != 0; }
    uint8_t GetColorModifierEntry() const { return m_colorModifier; }
    uint8_t GetMiscEntry() const { return m_misc; }
    uint8_t GetOwnerLastMember() const { return m_owner->GetLastMember(); }

private:
    int32_t GatherBones(D3D9::Vec4* out) const;

    GrannyRenderObj* m_owner;
    GrannyMesh::SubMesh* m_subMesh;
    Granny::MeshBinding* m_binding = nullptr;
    uint8_t m_colorModifier = kNoEntry;
    uint8_t m_misc = kNoEntry;
    uint8_t m_castsShadows = 0;
};

}  // namespace ZQ
