// Static meshes: rigid geometry of "smsh" files, compressed to 16-bit vertices when loaded, with
// optional geometry copies for instanced drawing (each vertex carries its copy index), a cache by
// file name and the render object that draws one with a single op. A load reads, checks and packs
// on the calling thread; taking the buffer ranges and filling them is one upload step on the
// device thread (at once there, else at the next frame set-up). A mesh draws once uploaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Mesh/reMesh.h"
#include "ZQ/Mesh/reMeshRenderObj.h"
#include "ZQ/Mesh/reMeshUpload.h"
#include "ZQ/Mesh/reStaticMeshFile.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Shader/reGrannyVF.h"

namespace ZQ {

// GPU vertex layouts. A (24 bytes, formats 1 and 3): position x 300 and copy index, normal as a
// colour, uv x 5000 and (1, 1) or the second uv, sway. B (32 bytes, formats 2 and 5): position x
// 300 and sway x, uv x 5000 and (1, copy) or the second uv, tangent x 1000, tangent-frame vector
// x 1000 and sway y.
namespace StaticLayout {
constexpr uint32_t kStrideA = 24, kStrideB = 32;
constexpr uint32_t kPositionScale = 300, kUVScale = 5000, kTangentScale = 1000;
}  // namespace StaticLayout

// The nearest 16-bit integer, clamped; not a number gives 0 (file values must not overflow).
int16_t RoundToShort(float v);
// Copies most that 16-bit indices can address: copies x vertices <= 65536, at least 1.
int32_t ClampStaticCopies(int32_t copies, uint32_t vertexCount);
// The sway vector of a vertex position: a horizontal direction turning with x + y, scaled by z.
void StaticSway(const float position[3], int16_t out[2]);
// One GPU vertex of a file vertex of the format (layout A for 1 and 3, B for 2 and 5).
void PackStaticVertex(const float* fileVertex, uint32_t format, int16_t copy, uint8_t* out);
// Every vertex once per copy; the stride is that of the format's layout.
void PackStaticVertices(const StaticMeshData& data, int32_t copies, std::vector<uint8_t>& out);

// The copies of the next static mesh to load (default 1): the state render data sets it around a
// request under the mesh-resource lock.
int32_t GetStaticMeshInstanceSetting();
void SetStaticMeshInstanceSetting(int32_t copies);

class StaticMesh final : public IMesh {
public:
    StaticMesh() : m_upload("StaticMesh") {}
    ~StaticMesh() override = default;

    int32_t GetType() const override { return MeshKind::Static; }
    IRenderObj* CreateRenderObj() override;
    int32_t GetInstanceCount() const override { return m_instanceCount; }
    int32_t GetVertexCount() const override { return m_vertexCount; }
    int32_t GetTriangleCount() const override { return m_indexCount / 3; }
    bool HasTangents() const override { return m_hasTangents != 0; }
    bool IsStatic() const override { return true; }
    // Reads, checks and packs; without geometry the upload step follows (at once on the device
    // thread, else queued). False, logged for a bad header or version and nothing queued, when
    // the file is refused.
    bool Load(QAR::ByteReader& reader, const char* name, MeshGeometry* geometry) override;
    bool IsUploaded() const override { return m_upload.IsUploaded(); }
    // The device step: takes the ranges from the factory's lists and fills them. A refused range
    // or lock logs, naming the file, and leaves the mesh empty for good (its state draws the error
    // mesh; the other frames go on).
    bool Upload();
    bool HasFailedUpload() const override { return m_upload.HasFailed(); }

    const float* GetSphere() const { return m_sphere; }  // centre, radius
    const float* GetBox() const { return m_box; }        // minimum, maximum
    VertexBuffer& GetVertexBuffer() { return m_upload.GetVertexBuffer(); }
    IndexBuffer& GetIndexBuffer() { return m_upload.GetIndexBuffer(); }
    uint32_t GetFormat() const { return m_format; }
    // The packed bytes waiting for the upload (empty once it ran).
    const std::vector<uint8_t>& GetPendingVertices() const { return m_upload.GetPendingVertices(); }

protected:
    bool HoldsDeviceData() const override { return m_upload.HoldsDeviceData(); }

private:
    void FillGeometry(const StaticMeshData& data, MeshGeometry& out) const;

    MeshUpload m_upload;
    float m_sphere[4] = {};
    float m_box[6] = {};
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    int32_t m_instanceCount = 1;
    uint8_t m_hasTangents = 0;
    uint32_t m_format = 1;
};

class StaticMeshCache final : public MeshCache {
public:
    bool LoadGeometry(const char* name, MeshGeometry& out) override;

protected:
    bool Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t a, int32_t b) override;
};

// The kind's device state: the cache, the buffer lists its meshes take ranges from and the two
// vertex declarations (layout A, layout B).
namespace StaticMeshFactory {
// Device thread. A declaration the device refuses is reported as an unsupported video card and
// the rest goes on.
void Init(D3D9::IDevice* device, VertexBufferList& vertices, IndexBufferList& indices);
void Shutdown();
StaticMeshCache* GetCache();
D3D9::IVertexDeclaration* GetDeclaration(bool layoutB);
// The layout followed by k (0 .. 5) per-instance float4 rows from stream 1 as TEXCOORD7, 6, ..;
// made on the device thread on first use and kept to the shutdown; null when refused.
D3D9::IVertexDeclaration* GetInstancedDeclaration(bool layoutB, uint32_t k);
VertexBufferList* GetVertexList();
IndexBufferList* GetIndexList();
}  // namespace StaticMeshFactory

// The kind's entry points, under the mesh-resource lock: a mesh with the given copies (null when
// it cannot be had), a mesh handed back, and a file's CPU geometry.
QAR::RCPtr<IMesh> GetStaticMesh(const char* name, int32_t copies);
void ReleaseStaticMesh(QAR::RCPtr<IMesh>& mesh);
bool LoadStaticMeshGeometry(const char* name, MeshGeometry& out);

// Draws one static mesh: the render object is its own single op. Type id 40365.
class StaticMeshRenderObj final : public SingleOpMeshRenderObj {
public:
    static constexpr int32_t kTypeId = 40365;

    StaticMeshRenderObj();
    ~StaticMeshRenderObj() override;

    // IRenderObj.
    void SetMesh(IMesh* mesh) override;
    void SetAnimTime(uint32_t timeMs) override;
    bool AddToQueue(IRenderQueue* queue) override;
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    int32_t GetTypeId() const override { return kTypeId; }

    // IRenderOp.
    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    // Static meshes are drawn instanced: one world matrix per copy.
    void AddInstance(Shader* shader, int32_t queuePass) override;
    // From the instance stream: rows 0-2 the world matrix's columns, row 3 ("TexOffset", 0, 0, 0);
    // the run's first op sets what the run shares (the material, the pass's values).
    void WriteInstanceRows(void* destination, uint32_t rows) override;
    void BeginInstances(Shader* shader, int32_t queuePass, int32_t unused) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    uint64_t GetSortKey() const override;
    int32_t GetMaxInstances() const override { return m_mesh ? m_mesh->GetInstanceCount() : 1; }

    // "TexOffset" at a clock (ms): the material's scroll period p scrolls it through t mod p / p;
    // period 0 leaves it.
    void UpdateTexOffset(int64_t clockMs);
    float GetTexOffset() const { return m_texOffset; }
    StaticMesh* GetMesh() const { return m_mesh; }

protected:
    IMesh* DrawnMesh() const override { return m_mesh; }
    IndexBuffer* DrawnIndices() const override { return m_mesh ? &m_mesh->GetIndexBuffer() : nullptr; }

private:
    QAR::RCPtr<IMesh> m_meshRef;
    StaticMesh* m_mesh = nullptr;
    float m_texOffset = 0.0f;
};

}  // namespace ZQ
