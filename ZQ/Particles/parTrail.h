// Trails: ribbons drawn behind moving points. Each trail owns a slot of the shared vertex buffer
// holding a ring of cross-sections of 2 to 7 vertices; one index buffer per cross-section width
// joins consecutive cross-sections into quads. Only the shared resources and the render-object
// type exist here: nothing creates trails yet, and with zq.MaxTrails at 0 not even the resources.
#pragma once

#include <cstdint>
#include <vector>

#include "ZQ/Device/reVertexBuffer.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ::Particles {

constexpr int32_t kTrailRenderObjTypeId = 698;
// Slots and ring points are addressed by 16-bit indices: a ring longer than this would wrap them.
constexpr int32_t kMaxTrailLength = 8192;

// The shared resources, as the tests see them.
struct TrailShared {
    int32_t capacity = -1;  // -1 until created
    int32_t ringLength = 2;
    std::vector<uint8_t> slots;
    VertexBuffer vertices{"TrailVB"};
    D3D9::IVertexDeclaration* declaration = nullptr;
    QAR::RCPtr<Shader> shader;
    IndexBuffer indices[8];
};
TrailShared& GetTrailShared();

class TrailRenderObj final : public ZQ::IRenderObj, public IRenderOp {
public:
    TrailRenderObj() = default;
    ~TrailRenderObj() override;

    static void CreateSharedBuffers();
    static void ReleaseSharedBuffers();

    // IRenderObj.
    using IRenderOp::SetMaterial;
    void SetMaterial(Material*) override {}
    bool AddToQueue(IRenderQueue* queue) override;
    bool IsShadowExcluded() const override { return true; }
    bool CastsShadow() const override { return false; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    uint32_t GetOpCount() const override { return 1; }
    IRenderOp* GetOp(uint32_t) const override { return const_cast<TrailRenderObj*>(this); }
    float GetVisibility() const override { return m_opacity; }
    bool IsZPassExcluded() const override { return true; }
    int32_t GetTypeId() const override { return kTrailRenderObjTypeId; }
    // The sort key of the calling thread's half.
    using IRenderOp::SetSortKey;
    void SetSortKey(float key) { SetDistance(key); }

    // IRenderOp.
    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    void GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                     D3D9::PrimitiveType& type) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    bool IsTranslucent() const override { return true; }
    // MakeRenderSortKey of the trail's slot and segment, stored as the op's key.
    uint64_t ComputeBatchKey();

    int32_t poolSlot = -1;
    int32_t sectionVertexCount = 2;
    int32_t pointCount = 0;
    int32_t firstSegment = 0;
    Material material;
    float sphere[4] = {};
    float box[6] = {};
};

// The 12 x (L - 1) x (a - 1) indices of a ring of L cross-sections of a vertices, the ring written
// twice over; false when a is not 2..7 or L not 2..kMaxTrailLength.
bool BuildTrailIndices(int32_t a, int32_t ringLength, std::vector<uint16_t>& out);

}  // namespace ZQ::Particles
