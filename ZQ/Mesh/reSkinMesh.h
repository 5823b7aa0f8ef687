// Skinned meshes: bone-weighted meshes of "skmsh" files and their bone animations ("skanm"), the
// kind's caches and factory, and the render object that plays one animation on one mesh: it maps
// the mesh's bones to the animation's tracks, blends the two keys around its clock and uploads one
// 3 x 4 matrix per bone to the shader's "Skeleton" array. A load reads, checks and packs on the
// calling thread; the buffer ranges are taken and filled in one upload step on the device thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crStrID.h"
#include "ZQ/Mesh/reMesh.h"
#include "ZQ/Mesh/reMeshRenderObj.h"
#include "ZQ/Mesh/reMeshUpload.h"
#include "ZQ/Mesh/reSkinMeshFile.h"

namespace ZQ {

// GPU layouts. A (32 bytes, format 1): position x 1000 and 1, uv x 5000, normal as a colour, bone
// indices x 3 as a colour, weights x 10000, sway. B (40 bytes, format 2): position x 1000 and sway
// x, uv, bone indices, weights, tangent x 1000, tangent-frame vector x 1000 and sway y.
namespace SkinLayout {
constexpr uint32_t kStrideA = 32, kStrideB = 40;
constexpr float kPositionScale = 1000.0f, kUVScale = 5000.0f, kWeightScale = 10000.0f, kTangentScale = 1000.0f;
}  // namespace SkinLayout

// The colour of four bone indices, each times 3 (a bone takes three rows of the palette): index 0
// in bits 16-23, 1 in 8-15, 2 in 0-7, 3 in 24-31.
uint32_t PackBoneIndices(const uint8_t bones[4]);
// One GPU vertex of the format's layout.
void PackSkinVertex(const SkinFileVertex& vertex, uint32_t format, uint8_t* out);
void PackSkinVertices(const SkinMeshData& data, std::vector<uint8_t>& out);

// A transform of three float4 rows, each dotting (x, y, z, 1).
struct BoneRows {
    float r[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};
// b after a: the rows of the transform applying a first.
BoneRows ComposeBoneRows(const BoneRows& b, const BoneRows& a);

class SkinMesh final : public IMesh {
public:
    struct Bone {
        QAR::StrID name;  // lower-cased
        int32_t parent = -1;
        BoneRows offset;  // model space to bone space
        BoneRows bind;    // the offset's inverse
        float extra = 0.0f;
    };

    SkinMesh() : m_upload("SkinMesh") {}

    int32_t GetType() const override { return MeshKind::Skin; }
    IRenderObj* CreateRenderObj() override;
    int32_t GetVertexCount() const override { return m_vertexCount; }
    int32_t GetTriangleCount() const override { return m_indexCount / 3; }
    bool IsStatic() const override { return false; }
    // Reads, checks and packs; the upload step follows (at once on the device thread, else queued).
    // A refused file is logged for a bad header and queues nothing.
    bool Load(QAR::ByteReader& reader, const char* name, MeshGeometry* geometry) override;
    bool IsUploaded() const override { return m_upload.IsUploaded(); }
    bool HasFailedUpload() const override { return m_upload.HasFailed(); }
    // The device step, over the factory's lists.
    bool Upload();

    int32_t GetBoneCount() const { return int32_t(m_bones.size()); }
    const Bone& GetBone(int32_t index) const { return m_bones[size_t(index)]; }
    // -1 when no bone has the (lower-cased) name.
    int32_t FindBone(QAR::StrID name) const;
    uint32_t GetFormat() const { return m_format; }
    uint32_t GetReserved() const { return m_reserved; }
    MeshUpload& GetBuffers() { return m_upload; }

protected:
    bool HoldsDeviceData() const override { return m_upload.HoldsDeviceData(); }

private:
    MeshUpload m_upload;
    std::vector<Bone> m_bones;
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    uint32_t m_reserved = 0;
    uint32_t m_format = 1;
};

class SkinMeshAnim final : public IRenderAnim {
public:
    int32_t GetType() const override { return MeshKind::Skin; }
    // A skinned mesh whose every bone has a track (by name when the tracks carry names).
    bool IsCompatible(const IMesh* mesh) const override;
    bool Load(QAR::ByteReader& reader, const char* name) override;

    int32_t GetDuration() const { return m_duration; }
    int32_t GetFrameCount() const { return m_frameCount; }
    int32_t GetTrackCount() const { return m_trackCount; }
    const float* GetSphere() const { return m_sphere; }
    // The key of a frame and track: three float4 rows.
    const float* GetKey(int32_t frame, int32_t track) const {
        return &m_keys[(size_t(frame) * size_t(m_trackCount) + size_t(track)) * SkinMeshFormat::kKeyFloats];
    }
    bool HasTrackNames() const { return !m_trackNames.empty(); }
    // Logs, the first time only, that a mesh of this many bones has more bones than it has tracks.
    void ReportTooFewTracks(int32_t bones) const;
    // The first track of the name; -1 when none (or the tracks have no names).
    int32_t FindTrack(QAR::StrID name) const;

protected:
    bool HoldsDeviceData() const override { return false; }

private:
    int32_t m_duration = 0, m_frameCount = 0, m_trackCount = 0;
    float m_sphere[4] = {};
    std::vector<float> m_keys;
    std::vector<QAR::StrID> m_trackNames;
    std::string m_name;
    mutable std::atomic<bool> m_reportedTooFewTracks{false};
};

class SkinMeshCache final : public MeshCache {
protected:
    bool Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t a, int32_t b) override;
};

class SkinAnimCache final : public RenderAnimCache {
protected:
    bool Load(const char* key, QAR::RCPtr<IRenderAnim>& out, int32_t a, int32_t b) override;
};

// The kind's device state: the two caches, the lists its meshes take ranges from and the two
// vertex declarations (layout A, layout B).
namespace SkinMeshFactory {
// Device thread. A second Init logs "SkinMeshFactory is singleton" and initialises again; a
// declaration the device refuses is reported as an unsupported video card.
void Init(D3D9::IDevice* device, VertexBufferList& vertices, IndexBufferList& indices);
void Shutdown();
SkinMeshCache* GetMeshCache();
SkinAnimCache* GetAnimCache();
D3D9::IVertexDeclaration* GetDeclaration(bool layoutB);
VertexBufferList* GetVertexList();
IndexBufferList* GetIndexList();
}  // namespace SkinMeshFactory

// The kind's entry points, under the mesh-resource lock.
QAR::RCPtr<IMesh> GetSkinMesh(const char* name);
QAR::RCPtr<IRenderAnim> GetSkinAnim(const char* name);
// Hands a mesh and an animation (either may be null) back to their caches.
void ReleaseSkinResources(QAR::RCPtr<IMesh>& mesh, QAR::RCPtr<IRenderAnim>& anim);

// Plays one animation on one skinned mesh. Type id 2497.
class SkinMeshRenderObj final : public SingleOpMeshRenderObj {
public:
    static constexpr int32_t kTypeId = 2497;
    static constexpr int32_t kMaxBones = int32_t(SkinMeshFormat::kMaxBones);

    SkinMeshRenderObj();
    ~SkinMeshRenderObj() override;

    // IRenderObj.
    void SetMesh(IMesh* mesh) override;
    // Channel 0 only; the record is an AnimChannelRecord. A new animation replaces the old at once.
    void SetChannelAnim(int32_t channel, const void* channelRecord, IRenderAnim* anim, uint32_t timeMs,
                        uint32_t crossFadeMs, uint32_t maskBit) override;
    void SetAnimTime(uint32_t timeMs) override;
    void SetAnimSpeed(int32_t percent) override { m_speed = percent; }
    void UpdatePose() override;
    bool AddToQueue(IRenderQueue* queue) override;
    int32_t GetBoneCount() const override { return m_mesh ? m_mesh->GetBoneCount() : 0; }
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    int32_t FindBone(QAR::StrID name) const override { return m_mesh ? m_mesh->FindBone(name) : -1; }
    // The bone's model-space transform at the current pose (row vectors).
    void GetBoneTransform(int32_t index, D3D9::Matrix& out) const override;
    int32_t GetTypeId() const override { return kTypeId; }

    // IRenderOp.
    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    uint64_t GetSortKey() const override;

    int32_t GetAnimDuration() const { return m_anim ? m_anim->GetDuration() : 0; }
    int32_t GetClock() const { return m_clock; }
    // The model-space transform of bone i (bone matrix after bind matrix: the key itself).
    BoneRows GetBoneMatrix(int32_t index) const;
    // The palette: three float4 rows per bone.
    const D3D9::Vec4* GetPalette() const { return m_palette; }
    // Whether the bone map matched the mesh to the animation; its entries: {track, bone}.
    bool HasBoneMap() const { return m_mapValid; }
    int32_t GetMappedTrack(int32_t entry) const { return entry < m_mapCount ? m_map[entry].track : -1; }
    SkinMesh* GetMesh() const { return m_mesh; }

protected:
    IMesh* DrawnMesh() const override { return m_mesh; }
    IndexBuffer* DrawnIndices() const override { return m_mesh ? &m_mesh->GetBuffers().GetIndexBuffer() : nullptr; }

private:
    struct MapEntry {
        int32_t track = 0, bone = 0, parent = -1;
    };
    bool BuildBoneMap();
    void RebuildBoneMap();

    QAR::RCPtr<IMesh> m_meshRef;
    SkinMesh* m_mesh = nullptr;
    // The state render data owns the animation; the object holds it too, so a state dropped
    // before its objects leaves no dangling pointer.
    QAR::RCPtr<IRenderAnim> m_animRef;
    SkinMeshAnim* m_anim = nullptr;
    int32_t m_playFlags = 0;
    int32_t m_lastTime = 0;
    int32_t m_speed = 100;
    int32_t m_clock = 0;
    MapEntry m_map[kMaxBones];
    int32_t m_mapCount = 0;
    bool m_mapValid = false;
    D3D9::Vec4 m_palette[kMaxBones * 3];
};

}  // namespace ZQ
