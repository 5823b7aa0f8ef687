// Vertex-animated meshes: a "vmsh" mesh holds texture coordinates and indices, a "vanm" animation
// every vertex's position and normal per key frame, baked at load into one vertex range of frame
// pairs so that a moment of the animation is one draw over its pair with the shader's
// "TweenFactor" blending the two frames. The kind's caches and factory, and the render object.
// Loads read, check and bake on the calling thread; the ranges are filled in one upload step on
// the device thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZQ/Mesh/reMesh.h"
#include "ZQ/Mesh/reMeshRenderObj.h"
#include "ZQ/Mesh/reMeshUpload.h"
#include "ZQ/Mesh/reVertexMeshFile.h"

namespace ZQ {

// The (F - 1) x P baked 32-byte vertices: pair k blends stored frame k with k + 1, or with frame 0
// when it is the last pair of a looped animation. uv holds P coordinate pairs (the mesh's).
void BakeVertexAnim(const VertexAnimData& anim, const std::vector<float>& uv, std::vector<uint8_t>& out);

class VertexMesh final : public IMesh {
public:
    VertexMesh() : m_upload("VertexMesh") {}

    int32_t GetType() const override { return MeshKind::Vertex; }
    IRenderObj* CreateRenderObj() override;
    int32_t GetVertexCount() const override { return int32_t(m_uv.size() / 2); }
    int32_t GetTriangleCount() const override { return m_indexCount / 3; }
    bool IsStatic() const override { return false; }
    // Keeps the uvs for the bakes; the indices follow in the upload step. A bad header is logged.
    bool Load(QAR::ByteReader& reader, const char* name, MeshGeometry* geometry) override;
    bool IsUploaded() const override { return m_upload.IsUploaded(); }
    bool HasFailedUpload() const override { return m_upload.HasFailed(); }
    bool Upload();

    const std::vector<float>& GetUV() const { return m_uv; }
    const std::string& GetName() const { return m_name; }
    IndexBuffer& GetIndexBuffer() { return m_upload.GetIndexBuffer(); }

protected:
    bool HoldsDeviceData() const override { return m_upload.HoldsDeviceData(); }

private:
    MeshUpload m_upload;
    std::vector<float> m_uv;
    int32_t m_indexCount = 0;
    std::string m_name;
};

class VertexMeshAnim final : public IRenderAnim {
public:
    VertexMeshAnim() : m_upload("VertexMeshAnim") {}

    int32_t GetType() const override { return MeshKind::Vertex; }
    bool IsCompatible(const IMesh* /*mesh*/) const override { return true; }
    // Bakes against the current mesh (none: refused); its vertex count must be the animation's.
    bool Load(QAR::ByteReader& reader, const char* name) override;
    bool IsUploaded() const { return m_upload.IsUploaded(); }
    bool HasFailedUpload() const override { return m_upload.HasFailed(); }
    bool Upload();

    int32_t GetDuration() const { return m_duration; }
    int32_t GetFrameCount() const { return m_frameCount; }
    bool IsLooped() const { return m_looped; }
    uint32_t GetVertsPerFrame() const { return m_vertsPerFrame; }
    const float* GetSphere() const { return m_sphere; }
    MeshUpload& GetBuffers() { return m_upload; }

protected:
    bool HoldsDeviceData() const override { return m_upload.HoldsDeviceData(); }

private:
    MeshUpload m_upload;
    int32_t m_duration = 0, m_frameCount = 0;
    bool m_looped = false;
    uint32_t m_vertsPerFrame = 0;
    float m_sphere[4] = {};
};

class VertexMeshCache final : public MeshCache {
protected:
    bool Load(const char* key, QAR::RCPtr<IMesh>& out, int32_t a, int32_t b) override;
};

// Keys are the animation's file name, a newline and the mesh's name: an animation is baked with
// one mesh's uvs, so each mesh gets its own bake.
class VertexAnimCache final : public RenderAnimCache {
protected:
    bool Load(const char* key, QAR::RCPtr<IRenderAnim>& out, int32_t a, int32_t b) override;
};

namespace VertexMeshFactory {
// Device thread. A second Init logs "[Load error] VertexMeshFactory is singleton" and goes on; a
// refused declaration logs "VertexMesh vertex declaration failed".
void Init(D3D9::IDevice* device, VertexBufferList& vertices, IndexBufferList& indices);
void Shutdown();
VertexMeshCache* GetMeshCache();
VertexAnimCache* GetAnimCache();
D3D9::IVertexDeclaration* GetDeclaration();
VertexBufferList* GetVertexList();
IndexBufferList* GetIndexList();
// The mesh the animation being loaded bakes against (set around the lookup).
VertexMesh* GetCurrentMesh();
}  // namespace VertexMeshFactory

// The kind's entry points, under the mesh-resource lock: a mesh; an animation for a vertex mesh
// (none for any other mesh); both handed back.
QAR::RCPtr<IMesh> GetVertexMesh(const char* name);
QAR::RCPtr<IRenderAnim> GetVertexAnim(IMesh* mesh, const char* name);
void ReleaseVertexResources(QAR::RCPtr<IMesh>& mesh, QAR::RCPtr<IRenderAnim>& anim);

// Draws a vertex mesh at a moment of its animation. Type id 4369.
class VertexMeshRenderObj final : public SingleOpMeshRenderObj {
public:
    static constexpr int32_t kTypeId = 4369;

    VertexMeshRenderObj() = default;
    ~VertexMeshRenderObj() override = default;

    // IRenderObj.
    void SetMesh(IMesh* mesh) override;
    // Channel 0 only; the record is an AnimChannelRecord (its start phase is the clock at its
    // speed time).
    void SetChannelAnim(int32_t channel, const void* channelRecord, IRenderAnim* anim, uint32_t timeMs,
                        uint32_t crossFadeMs, uint32_t maskBit) override;
    void SetAnimTime(uint32_t timeMs) override;
    void SetAnimSpeed(int32_t percent) override { m_speed = percent; }
    // Picks the frame pair and the tween for the clock, then queues the op.
    bool AddToQueue(IRenderQueue* queue) override;
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    int32_t GetTypeId() const override { return kTypeId; }
    // The mesh's or the baked animation's upload was refused.
    bool HasRefusedDeviceData() const override;

    // IRenderOp.
    void Render(Shader* shader, int32_t queuePass, int32_t shaderPass) override;
    void GetVertexBuffer(VertexBuffer*& buffer, uint32_t& baseVertex) override;
    D3D9::IVertexDeclaration* GetVertexDecl(int32_t pass, bool instanced) override;
    uint64_t GetSortKey() const override;

    // An animation (of the kind, or none) from a time and a start: clock = time - start.
    void SetAnim(IRenderAnim* anim, int32_t timeMs, int32_t startMs);
    // The pair and tween of the current clock (the clock is wrapped into the duration), kept in
    // the calling thread's frame half: the building thread selects the next frame's pair while
    // the device thread draws the pair it selected before.
    void SelectFrame();
    int32_t GetClock() const { return m_clock; }
    int32_t GetFirstVertex() const { return m_firstVertex[CurrentFrameHalf()]; }
    float GetTween() const { return m_tween[CurrentFrameHalf()]; }

protected:
    IMesh* DrawnMesh() const override { return m_mesh; }
    IndexBuffer* DrawnIndices() const override { return m_mesh ? &m_mesh->GetIndexBuffer() : nullptr; }

private:
    QAR::RCPtr<IMesh> m_meshRef;
    VertexMesh* m_mesh = nullptr;
    QAR::RCPtr<IRenderAnim> m_animRef;
    VertexMeshAnim* m_anim = nullptr;
    int32_t m_lastTime = 0;
    int32_t m_speed = 100;
    int32_t m_clock = 0;
    int32_t m_firstVertex[2] = {};
    float m_tween[2] = {};
};

}  // namespace ZQ
