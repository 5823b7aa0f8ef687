// Road drawing: the resources every road shares (vertex format, the piece and crossroad index
// buffers, a pool of 60-vertex buffers, one per road), the render object that draws one road from
// a copy of its record, and the mesh build that lays a piece's 20 cross-sections along its curve on
// the terrain or spans a crossroad's four corners with a 3 x 3 grid. The game engine's road system
// makes the render objects; the frame set-up moves their drawn origins once their vertices landed.
#pragma once

#include <cstdint>
#include <vector>

#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Terrain/trRoadRecords.h"

namespace ZQ {

constexpr int32_t kRoadRenderObjTypeId = 0x119F5C93;
constexpr uint32_t kRoadRows = 20;
constexpr uint32_t kRoadVertexCount = 60;
constexpr uint32_t kRoadStride = 20;
constexpr uint32_t kRoadIndexCount = 228;
constexpr uint32_t kCrossroadVertexCount = 9;
constexpr uint32_t kCrossroadIndexCount = 24;

// One road vertex: position in centimetres from the origin (w = 1), texture coordinates, the
// direction along the road and the direction across it, each packed as a colour.
struct RoadVertex {
    int16_t x = 0, y = 0, z = 0, w = 1;
    int16_t u = 0, v = 0;
    uint32_t along = 0;
    uint32_t across = 0;
};
static_assert(sizeof(RoadVertex) == kRoadStride, "the road vertex format is 20 bytes");

// A unit-scale direction as a colour: each component (c + 1) x 127.5 rounded, x in the red byte,
// alpha 0.
uint32_t PackRoadDirection(float x, float y, float z);

// The triangles of `rows` rows of three vertices: two per quad between neighbouring rows.
void BuildRoadIndices(uint32_t rows, std::vector<uint16_t>& out);

// The bounding radius of every crossroad, in metres.
constexpr float kCrossroadRadius = 7.0f;

// A built road: its vertices (60 for a piece, 9 for a crossroad), the origin they are relative to
// (metres), the bounds relative to the origin (a piece's vertices'; a crossroad's, the box round
// its sphere) and the bounding radius.
struct RoadMesh {
    RoadVertex vertices[kRoadVertexCount];
    float origin[3] = {};
    float boundsMin[3] = {}, boundsMax[3] = {};
    float radius = 0;
    bool clamped = false;  // a position lay beyond what 16 bits hold
};

// Builds the geometry of the record from its copy; the terrain heights come from the records.
void BuildRoadGeometry(const RoadMeshInput& in, const IRoadRecords& records, RoadMesh& out);

class Material;

// Where the road entity's materials come from (the game engine fills it): the material of the
// first mesh file of the "RoadSpline" entity's state of that name, null when there is none.
using RoadStateMaterialSource = Material* (*)(const char* state);
void SetRoadStateMaterialSource(RoadStateMaterialSource source);
// The material roads draw with in render pass 1 ("idle" state's), once a road was made; null
// while unknown.
Material* GetRoadMaterial();
// The world matrix a road draws with: its vertices' centimetres scaled to metres and moved to its
// origin (metres).
D3D9::Matrix RoadWorldMatrix(const float origin[3]);

// The shared resources (device thread): made once after the renderer's late initialisation, then
// kept until ReleaseRoadRendering. False when road rendering stays off.
bool InitRoadRendering();
void ReleaseRoadRendering();
bool IsRoadRenderingReady();
// The pool: a free segment, or a new one while fewer than zq.MaxRoadElements exist (on the device
// thread only); -1 when none. Under the road lock.
int32_t AcquireRoadSegment();
void ReleaseRoadSegment(int32_t segment);
size_t GetRoadSegmentCount();
size_t GetFreeRoadSegmentCount();

// Makes the render object of the record (the caller holds the road lock) and builds its mesh;
// null when road rendering is off or the pool is used up.
IRenderObj* CreateRoadRenderObj(IRoadRecords& records, const VYK::GameObject* object, int32_t index);
// Device thread, after the frame's buffer fills: every road's drawn origin becomes its built one.
void CommitRoadRenderOrigins();
// How many road render objects live.
size_t GetRoadRenderObjCount();

class RoadRenderObj final : public IRenderObj, public IRenderOp, public IRenderObjCallback {
public:
    RoadRenderObj(IRoadRecords& records, const VYK::GameObject* object, int32_t index, int32_t segment,
                  const RoadMeshInput& record);
    ~RoadRenderObj() override;

    // Builds the geometry from the record's copy: into the segment buffer on the device thread,
    // else into a block handed to the device thread with the frame's buffer fills.
    void BuildMesh(const RoadMeshInput& record);

    // IRenderObj.
    void Update(uint32_t timeMs) override;
    using IRenderOp::SetMaterial;
    void SetMaterial(Material* material) override { SetMaterials(material); }
    void SetMaterials(Material* material) override;
    bool AddToQueue(IRenderQueue* queue) override;
    bool IsShadowExcluded() const override { return true; }
    bool CastsShadow() const override { return false; }
    bool ReceivesShadow() const override { return true; }
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    uint32_t GetOpCount() const override { return 1; }
    IRenderOp* GetOp(uint32_t) const override { return const_cast<RoadRenderObj*>(this); }
    float GetOpacity() const override { return 1.0f; }
    float GetVisibility() const override { return 1.0f; }
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return kRoadRenderObjTypeId; }

    // IRenderOp.
    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    void GetGeometry(uint32_t& vertexCount, IndexBuffer*& indices, uint32_t& startIndex, uint32_t& indexCount,
                     D3D9::PrimitiveType& type) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    bool IsTranslucent() const override { return false; }

    // IRenderObjCallback: nothing to add before a draw.
    void OnDraw(Shader*, IRenderOp*) override {}

    // What tests and the frame read.
    bool IsBuilt() const;
    bool IsCrossroad() const { return m_crossroad; }
    int32_t GetSegment() const { return m_segment; }
    int32_t GetRecordIndex() const { return m_index; }
    void GetDrawnOrigin(float out[3]) const;
    void GetBuiltOrigin(float out[3]) const;
    // The drawn origin follows the built one (CommitRoadRenderOrigins).
    void CommitOrigin();
    // The records go away with their road system.
    void DetachFrom(const IRoadRecords& records);

private:
    IRoadRecords* m_records;
    const VYK::GameObject* m_object;
    int32_t m_index;
    int32_t m_segment;
    bool m_crossroad = false;
    float m_drawnOrigin[3] = {};
    float m_builtOrigin[3] = {};
    bool m_built = false;
    float m_bounds[6] = {};
    float m_sphere[4] = {};
};

}  // namespace ZQ
