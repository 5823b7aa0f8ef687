// Meshes made from one animation run-time model: one submesh per mesh binding, each with its own
// vertex range in one of the run-time vertex formats, 16-bit indices and a material index. Rigid
// meshes are quantised and packed when loaded; meshes the art pipeline stored already packed are
// copied as they are; meshes of the binary mesh pack sit in place over the pack's shared buffers.
// Meshes with bones per vertex keep their file and model for the animated render objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "Platform/Granny/grFile.h"
#include "QAR/crStrID.h"
#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Mesh/reMesh.h"
#include "ZQ/Mesh/reMeshUpload.h"

namespace QAR {
class IBlock;
}

namespace ZQ {

// Load flags of GrannyMesh::Load.
namespace GrannyLoad {
constexpr int32_t CpuCopies = 1;   // keep the run-time vertices and the indices in memory
constexpr int32_t GpuBuffers = 2;  // pack and upload into the chunked lists
}  // namespace GrannyLoad

// The material flag of water surfaces (drawn with the water shader).
constexpr uint32_t kWaterMaterialFlag = 0x20;

// The limits a model is held to.
namespace GrannyLimits {
constexpr int32_t kMaxMeshes = 64;
constexpr int32_t kMaxInstancedVertices = 511;  // per mesh, for copies under instancing method 0
// A skinned binding indexes its bones three registers apart in 8 bits: 85 x 3 = 255.
constexpr int32_t kMaxSkinnedBones = 85;
}  // namespace GrannyLimits

// The material's extended record (every field preset to 0).
struct GrannyMaterialRecord {
    int32_t materialIndex = 0;
    int32_t wind = 0;
    int32_t maxBonesPerVertex = 0;
};

// The extended record of a mesh stored already packed.
struct GrannyPackedMeshRecord {
    int32_t version = 1;
    const char* vertexFormat = "";
    float box[6] = {0, 0, 0, 0, 0, 0};  // minimum x, y, z, maximum x, y, z
    int32_t numVertices = 0;
    int32_t numIndices = 0;
    int32_t pad[8] = {};
};

// What the binary mesh pack hands an in-place load: one record of the pack's run-time data, the
// sizes of the shared buffers, the locked index bytes (plain memory, for the index check) and the
// byte cursors that run on across all meshes of the pack.
struct GrannyInplaceRecord {
    const void* data = nullptr;
    uint32_t size = 0;
    uint32_t vertexBytes = 0;  // of the shared vertex buffer
    uint32_t indexBytes = 0;   // of the shared index buffer
    const uint8_t* indices = nullptr;   // the shared index buffer's bytes, indexBytes of them
    const uint8_t* vertices = nullptr;  // the shared vertex buffer's bytes, vertexBytes of them
    uint32_t vertexCursor = 0;
    uint32_t indexCursor = 0;
    std::shared_ptr<const void> owner;  // keeps the record's bytes alive as long as the mesh
};

class GrannyMesh final : public IMesh {
public:
    struct SubMesh {
        SubMesh() : upload("GrannyMesh::SubMesh"), instanceBuffer("GrannyMesh::SubMesh instancing") {}
        // Per-file meshes fill the upload's ranges; in-place meshes attach its handles to the pack's
        // shared buffers (at the byte offsets below).
        MeshUpload upload;
        VertexBuffer instanceBuffer;  // made empty; nothing fills it
        std::vector<uint8_t> cpuVertices;   // the run-time's float vertices, when asked for
        std::vector<uint16_t> cpuIndices;   // when asked for
        int32_t vertexCount = 0;
        int32_t indexCount = 0;
        int32_t boneBindingCount = 0;
        int32_t formatIndex = -1;
        D3D9::IVertexDeclaration* declaration = nullptr;
        int32_t maxBonesPerVertex = 0;
        int32_t materialIndex = 0;
        int32_t windKind = 0;
        const Granny::Mesh* sourceMesh = nullptr;  // valid while the file or pack record lives
        std::string meshName;  // for the messages of an upload that runs after the file was freed
        // In-place meshes: where the submesh lies in the shared buffers.
        uint32_t inplaceVertexOffset = 0;
        uint32_t inplaceIndexOffset = 0;

        VertexBuffer& GetVertexBuffer() { return upload.GetVertexBuffer(); }
        IndexBuffer& GetIndexBuffer() { return upload.GetIndexBuffer(); }
    };

    GrannyMesh() = default;
    ~GrannyMesh() override;

    // IMesh.
    int32_t GetType() const override { return MeshKind::Granny; }
    // The animated render object's factory (installed by the render-object module); null without one.
    IRenderObj* CreateRenderObj() override;
    int32_t GetInstanceCount() const override { return m_instanceCount; }
    int32_t GetVertexCount() const override { return m_totalVertices; }
    int32_t GetTriangleCount() const override { return m_totalTriangles; }
    // Materials without a shader get the mesh shader with the submesh's key bits, or the water
    // shader; count bounds the material indices. True.
    bool SetupMaterials(Material* materials, int32_t count) override;
    bool IsStatic() const override { return m_boneIds.empty(); }
    bool GetImportantNM() const override { return m_importantNM.load(std::memory_order_relaxed) != 0; }
    void SetImportantNM(bool on) override { m_importantNM.store(on ? 1 : 0, std::memory_order_relaxed); }
    bool IsUploaded() const override;
    // A sub-mesh's upload was refused (a mesh over the pack's buffers never is).
    bool HasFailedUpload() const override;

    // Checks the model of a file: one model, 1 .. 64 meshes, at most one material per mesh and
    // that one with extended data. Each refusal is reported under "GrMesh".
    static bool ValidateModel(const Granny::FileInfo* info, const char* name);
    // Reads a whole run-time file from the stream and loads it (Load); a rigid mesh lets go of the
    // file once loaded, a skinned one keeps it with its model.
    bool LoadFile(QAR::IBlock* stream, const char* name, int32_t flags, int32_t instanceCount);
    // Loads the model of the file info with the flags (GrannyLoad) and copies. On failure nothing
    // stays queued for the device and the mesh is left empty.
    bool Load(const Granny::FileInfo* info, const char* name, int32_t flags, int32_t instanceCount);
    // Sets the mesh up over one pack record: every submesh's ranges are checked against the shared
    // buffers and the cursors advanced. Plain memory only: no device call (the boot thread runs it);
    // AttachInplace gives the submeshes their ranges on the device thread.
    bool LoadInplace(GrannyInplaceRecord& record);
    // Device thread: attaches every submesh's handles to its range of the shared buffers.
    void AttachInplace(const VertexBuffer& sharedVertices, const IndexBuffer& sharedIndices);

    // What the render objects and the render op read.
    int32_t GetBoneCount() const { return m_boneCount; }
    const std::vector<QAR::StrID>& GetBoneIds() const { return m_boneIds; }
    bool HasRootBone() const { return m_hasRootBone; }
    const float* GetSphere() const { return m_sphere; }  // centre, radius
    const float* GetBox() const { return m_box; }        // minimum, maximum
    int32_t GetSubMeshCount() const { return int32_t(m_subMeshes.size()); }
    SubMesh& GetSubMesh(int32_t i) { return *m_subMeshes[size_t(i)]; }
    const SubMesh& GetSubMesh(int32_t i) const { return *m_subMeshes[size_t(i)]; }
    const D3D9::Matrix& GetDequantisation() const { return m_dequantisation; }
    const float* GetQuantisationRecord() const { return m_quantisation; }  // centre x, y, z, step
    const Granny::Model* GetModel() const { return m_model; }
    const Granny::FileInfo* GetFileInfo() const { return m_fileInfo; }
    bool KeepsFile() const { return m_file != nullptr; }
    bool IsInplace() const { return m_inplace; }
    // The mesh's name: the file's source name.
    const char* GetName() const;

protected:
    bool HoldsDeviceData() const override;

private:
    bool SetupSubMesh(SubMesh& sub, const Granny::Mesh& mesh, const char* name, bool packed, int32_t instanceCount);
    bool CheckSubMesh(const SubMesh& sub, const char* name, const uint16_t* indices, const uint8_t* indexBytes,
                      const uint8_t* vertices, const Granny::DataTypeDefinition* vertexType, uint32_t stride,
                      bool packed) const;
    void FillSubMesh(SubMesh& sub, int32_t flags, int32_t copies, bool packed);
    bool PlaceInplace(SubMesh& sub, GrannyInplaceRecord& record, const char* name);
    uint32_t ShaderKeyBits(const SubMesh& sub, const Material& material) const;
    void FinishBounds();
    void TakeBones(const Granny::Model* model);
    void Upload();
    void ForgetFile();
    bool Fail();
    void Clear();

    int32_t m_totalVertices = 0;
    int32_t m_totalTriangles = 0;
    int32_t m_boneCount = 0;
    float m_sphere[4] = {};
    float m_box[6] = {};
    std::vector<std::unique_ptr<SubMesh>> m_subMeshes;
    D3D9::Matrix m_dequantisation;
    float m_quantisation[4] = {};
    float m_packOffset[3] = {};
    float m_packScale = 1.0f;
    std::vector<QAR::StrID> m_boneIds;
    bool m_hasRootBone = false;
    bool m_inplace = false;
    std::atomic<uint8_t> m_importantNM{0};
    int32_t m_instanceCount = 1;
    Granny::File* m_file = nullptr;
    const Granny::FileInfo* m_fileInfo = nullptr;
    const Granny::FileInfo* m_ownedInfo = nullptr;  // an in-place record's decoded view
    const Granny::Model* m_model = nullptr;
    std::string m_name;
    std::atomic<bool> m_attached{false};
    std::shared_ptr<const void> m_packData;  // in-place meshes: the pack bytes their records live in
};

// The animated render object of a Granny mesh is made by the render-object module, which installs
// its factory here; until then CreateRenderObj answers null.
using GrannyRenderObjFactory = IRenderObj* (*)(GrannyMesh* mesh);
void SetGrannyRenderObjFactory(GrannyRenderObjFactory factory);

}  // namespace ZQ
