// The render object of one run-time mesh: one op per submesh and, for meshes that keep their
// model, an animation state with a model instance, eight channels mapped onto run-time controls
// with cross-fades, and double-buffered world poses and skinning matrices (the device thread
// draws one half while the object's updating thread fills the other). The game render object owns
// it as its child; channel changes, pose updates and destruction share the skinning registry's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grPose.h"
#include "QAR/crRefCounted.h"
#include "ZQ/Mesh/reGrannyAnim.h"
#include "ZQ/Mesh/reMesh.h"

namespace ZQ {

class GrannyMesh;

// The phase (ms, 0 .. duration - 1) a channel record plays at time t under the speed modifier
// (percent): its start phase plus the speed integrated since the speed's start, wrapped by the
// duration, or held at duration - 1 once passed under flag 0x400; 0 for a duration of 0.
int32_t AnimChannelPhase(const AnimChannelRecord& record, int32_t t, int32_t duration, int32_t modifier);
// A ramp's value at t: start + change x clamp(t - startTime, 0, duration) / duration (integer);
// the start alone for a duration of 0 or below.
int32_t AnimChannelRamp(int32_t start, int32_t change, int32_t startTime, int32_t duration, int32_t t);

// One channel: the control playing, the one fading out, the record last given and the cross-fade.
struct GrannyAnimChannel {
    Granny::Control* current = nullptr;
    Granny::Control* fading = nullptr;
    // The animations the controls play, held so that a state dropped while a control still plays
    // it leaves nothing dangling.
    QAR::RCPtr<IRenderAnim> currentAnim, fadingAnim;
    AnimChannelRecord record;
    int32_t fadeStart = 0;
    int32_t fadeDuration = 0;  // 0: no cross-fade running

    void FreeCurrent();
    void FreeFading();
    // The control weights and speeds at pose time t under the state's speed (percent).
    void Update(int32_t t, int32_t stateSpeed);
};

struct GrannyAnimState {
    static constexpr int32_t kExtraChannels = 7;

    int32_t speed = 100;
    GrannyMesh* mesh = nullptr;
    GrannyMesh* lastMesh = nullptr;
    QAR::RCPtr<GrannyAnim> mainAnim;  // channel 0's
    int32_t boneCount = 0;
    Granny::ModelInstance* instance = nullptr;
    int32_t trackGroup = -1;
    GrannyAnimChannel main;
    std::unique_ptr<GrannyAnimChannel[]> extra;  // channels 1..7, made together on first use
    Granny::WorldPose* worldPoses[2] = {nullptr, nullptr};
    std::vector<float> matrices[2];  // bone count x 12 floats each

    GrannyAnimChannel* Channel(int32_t c);
    // Frees the controls, the extra channels, the poses, the instance and the matrices; the state
    // itself stays for reuse.
    void TearDown();
};

class GrannyRenderObj final : public IRenderObj {
public:
    static constexpr int32_t kTypeId = 23089;
    static constexpr int32_t kChannels = 8;
    class RenderOp;

    GrannyRenderObj();
    ~GrannyRenderObj() override;

    // IRenderObj.
    void SetMaterial(Material* material) override { SetMaterials(material); }
    // Only a run-time mesh is taken; any other leaves the object empty.
    void SetMesh(IMesh* mesh) override;
    // channelRecord is an AnimChannelRecord (null: a new channel's); maskBit is the restart flag.
    void SetChannelAnim(int32_t channel, const void* channelRecord, IRenderAnim* anim, uint32_t timeMs,
                        uint32_t crossFadeMs, uint32_t maskBit) override;
    void SetAnimTime(uint32_t timeMs) override { m_animTime = int32_t(timeMs); }
    void SetAnimSpeed(int32_t percent) override;
    void UpdatePose() override;
    // Every op takes the table's material (the entity's material of the mesh); the render flags
    // follow the materials' flags 0x400 (receives shadows) and the mesh's important normal map.
    void SetMaterials(Material* table) override;
    bool AddToQueue(IRenderQueue* queue) override;
    int32_t GetBoneCount() const override;
    // Casts shadows only when a material has flag 0x200.
    bool IsShadowExcluded() const override { return !CastsShadow(); }
    bool CastsShadow() const override { return (m_materialFlags & 0x200) != 0; }
    bool ReceivesShadow() const override { return (m_materialFlags & 0x400) != 0; }
    void GetLocalSphere(float out[4]) const override;
    void GetLocalBox(float out[6]) const override;
    int32_t FindBone(QAR::StrID name) const override;
    // The bone's world matrix in the pose of the caller's half, widened from GetBoneMatrix.
    void GetBoneTransform(int32_t index, D3D9::Matrix& out) const override;
    uint32_t GetOpCount() const override { return uint32_t(m_ops.size()); }
    IRenderOp* GetOp(uint32_t index) const override;
    float GetVisibility() const override { return GetOpacity(); }
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return kTypeId; }
    // The player clicks on what a mesh draws: its pixels carry the object's selection id.
    IRenderObj* GetSelectionTarget() const override { return const_cast<GrannyRenderObj*>(this); }
    bool HasRefusedDeviceData() const override;

    // The main animation's duration; 0 without one.
    int32_t GetAnimDuration() const;
    // The bone's world matrix as three rows of four (its first three columns); out untouched
    // without a state or pose.
    void GetBoneMatrix(int32_t index, float out[12]) const;
    // Whether the first op's material is translucent (flag 0x4).
    bool IsFirstMaterialTranslucent() const;
    // Makes the control of an animation on the state's instance (none on failure, reported under
    // "GrRObj"); stores the track group in trackGroupOut when given.
    static Granny::Control* SetAnim(GrannyAnim* anim, GrannyMesh* mesh, Granny::ModelInstance* instance,
                                    bool meshChanged, int32_t* trackGroupOut);

    // What the ops and the tests read.
    GrannyMesh* GetMesh() const { return m_mesh; }
    GrannyAnimState* GetAnimState() const { return m_state.get(); }
    int32_t GetAnimTime() const { return m_animTime; }
    int32_t GetMaterialFlags() const { return m_materialFlags; }
    // The skinning matrices of the caller's half (device-thread rule); null without a state.
    const float* GetSkinningMatrices() const;
    const Granny::WorldPose* GetWorldPose() const;
    uint8_t GetLastMember() const { return m_lastMember; }

    // The factory the run-time meshes make their render objects with.
    static IRenderObj* Create(GrannyMesh* mesh);

private:
    void DropContents();
    void SetUpState();
    void ApplyChannel(GrannyAnimChannel& channel, bool isMain, const AnimChannelRecord& record, GrannyAnim* anim,
                      int32_t t, int32_t crossFade, bool restart);
    void SampleMain(int32_t half);

    std::vector<std::unique_ptr<RenderOp>> m_ops;
    QAR::RCPtr<IMesh> m_meshRef;
    GrannyMesh* m_mesh = nullptr;
    int32_t m_animTime = 0;
    int32_t m_materialFlags = 0;
    std::unique_ptr<GrannyAnimState> m_state;
    uint8_t m_lastMember = 0;
};

}  // namespace ZQ
