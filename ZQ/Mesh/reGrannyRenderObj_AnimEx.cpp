// The run-time mesh's render object: its ops, its animation state, channels and cross-fades.
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"

#include <algorithm>
#include <cstring>

#include "Platform/Granny/grMath.h"
#include "QAR/crDebug.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGrannyAnim.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reGrannyRenderOp.h"
#include "ZQ/Mesh/reGrannySkinning.h"
#include "ZQ/Mesh/reSkinMeshFile.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

namespace {

// Drives a run-time mesh's render object: one draw op per submesh and, for meshes that keep a
// model, an animation state with a main channel, extra channels and double-buffered poses. SetMesh
// builds ops and state, SetChannelAnim stores a channel record and starts or refreshes its
// control, and UpdatePose turns records into control speeds and weights, samples the pose and
// computes skinning matrices. SetMaterials and AddToQueue then feed the ops to the renderer.
// Changes to mesh, channels and poses happen under the skinning registry's lock, because the
// skinning thread works on the same state. Without a model, the animation calls do nothing.
constexpr uint32_t kMaterialMask = 0x600, kReceivesShadows = 0x400;
constexpr uint32_t kFlagGranny = 0x20, kFlagImportantNM = 0x20000;

const QAR::StrID& RenderObjName() {
    static const QAR::StrID name("GrannyRO");
    return name;
}

// The entity hands one material per mesh: the table has one entry, which every submesh draws with
// whatever material index its model names (an index past the table has nothing else to take).
Material* MaterialOfIndex(Material* table, int32_t) { return table; }

}  // namespace

// ---- Channel arithmetic ----

int32_t AnimChannelRamp(int32_t start, int32_t change, int32_t startTime, int32_t duration, int32_t t) {
    // A negative duration from a damaged record counts as none, like 0.
    if (duration <= 0) return start;
    // Elapsed time is clamped to 0 .. duration in 64 bits, so neither the subtraction nor the
    // product below can overflow. With start 0, change 100, startTime 1000 and duration 500, t =
    // 1250 gives e = 250 and the result 50; earlier times give start, later ones start + change.
    const int64_t e = std::clamp<int64_t>(int64_t(t) - startTime, 0, duration);
    return int32_t(start + int64_t(change) * e / duration);
}

// Position in the animation, in milliseconds within 0 .. duration - 1, found by integrating the
// speed ramp in closed form. It depends on the record and t alone, so no per-frame progress has to
// be stored.
int32_t AnimChannelPhase(const AnimChannelRecord& r, int32_t t, int32_t duration, int32_t modifier) {
    if (duration <= 0) return 0;
    // The subtraction is unsigned so that it wraps instead of overflowing; the cast back makes a
    // time before speedTime a small negative number.
    const int64_t e = int32_t(uint32_t(t) - uint32_t(r.speedTime));
    const int64_t rampTime = std::max(0, r.speedDuration);
    const int64_t e2 = e - rampTime;
    // The integral of the speed: a trapezoid over the ramp, a rectangle after it.
    int64_t a;
    // Inside the ramp the mean of first and current speed applies; 200 is the halving times the
    // percent. With speed 100, change 100 and a ramp of 1000, e = 500 has reached speed 150, so a
    // = 500 * 250 / 200 = 625. At e = 1500 the other branch gives (150 * 1000 + 500 * 200) / 100 =
    // 2500.
    if (e2 < 0)
        a = e * (AnimChannelRamp(r.speed, r.speedChange, r.speedTime, r.speedDuration, t) + r.speed) / 200;
    else
        a = ((r.speed + r.speedChange / 2) * rampTime + e2 * (r.speed + r.speedChange)) / 100;
    // The modifier is a percentage on the whole distance: 50 halves the progress made, but not the
    // starting phase added below.
    a = modifier * a / 100;
    const int64_t phase = r.phase;
    // A held animation stops on its last millisecond once it enters a later loop than its phase
    // began in. With phase 200 and duration 1000, a = 900 reaches 1100, and 1 > 0 returns 999;
    // without the flag the result wraps to 100.
    if ((r.flags & AnimChannelRecord::kHoldAtEnd) && phase / duration < (a + phase) / duration) return duration - 1;
    int64_t p = (a + phase) % duration;
    // The remainder keeps the sign of the dividend, so a phase before the start needs lifting:
    // -300 in a duration of 1000 becomes 700.
    if (p < 0) p += duration;
    return int32_t(p);
}

// ---- Channels ----

void GrannyAnimChannel::FreeCurrent() {
    Granny::GrannyFreeControl(current);
    current = nullptr;
    currentAnim = nullptr;
}

// The control and its animation are cleared together; ApplyChannel relies on this slot being free
// before it moves the current control into it.
void GrannyAnimChannel::FreeFading() {
    Granny::GrannyFreeControl(fading);
    fading = nullptr;
    fadingAnim = nullptr;
}

// Carries the record's ramps over to the controls at time t and ends a cross-fade that has run
// out. ApplyChannel only sets a fade up; the weights change here.
void GrannyAnimChannel::Update(int32_t t, int32_t stateSpeed) {
    if (!current && !fading) return;
    const AnimChannelRecord& r = record;
    const int32_t s = AnimChannelRamp(r.speed, r.speedChange, r.speedTime, r.speedDuration, t);
    // Both speeds are percentages: 100 and 150 give v = 150, which the control receives as 1.5, or
    // -1.5 in reverse. The fading control follows the new record's speed too.
    float v = float(stateSpeed) * float(s) * 0.01f;
    if (r.flags & AnimChannelRecord::kReverse) v = -v;
    for (Granny::Control* c : {current, fading})
        if (c) Granny::GrannySetControlSpeed(c, v * 0.01f);
    const float w = float(AnimChannelRamp(r.weight, r.weightChange, r.weightTime, r.weightDuration, t)) * 0.01f;
    if (fadeDuration > 0) {
        const int32_t f = int32_t(std::clamp<int64_t>(int64_t(t) - fadeStart, 0, fadeDuration));
        // The two weights add up to w during a fade: 250 ms into a fade of 1000 ms, k is 0.25, so
        // the current control gets a quarter of w and the fading one three quarters.
        if (f < fadeDuration) {
            const float k = float(f) / float(fadeDuration);
            if (current) Granny::GrannySetControlWeight(current, k * w);
            if (fading) Granny::GrannySetControlWeight(fading, (1.0f - k) * w);
            return;
        }
        // The fade is over: its old control is freed once and fadeDuration returns to 0, so later
        // updates go straight to the full weight below.
        fadeDuration = 0;
        fadeStart = 0;
        FreeFading();
    }
    if (current) Granny::GrannySetControlWeight(current, w);
}

// ---- Animation state ----

GrannyAnimChannel* GrannyAnimState::Channel(int32_t c) {
    // Channel 0 is the main one. The extra channels are allocated together when one is first asked
    // for, so objects that play only the main channel don't pay for them; numbers out of range
    // give null.
    if (c == 0) return &main;
    if (c < 1 || c > kExtraChannels) return nullptr;
    if (!extra) extra = std::make_unique<GrannyAnimChannel[]>(kExtraChannels);
    return &extra[size_t(c - 1)];
}

// Empties the state but leaves the object usable, so SetUpState can fill it again. The speed is
// not reset and therefore carries over to the next mesh. Controls are freed before the model
// instance they were targeted at. The caller holds the registry lock whenever there is a state.
void GrannyAnimState::TearDown() {
    main.FreeCurrent();
    main.FreeFading();
    main = GrannyAnimChannel();
    if (extra)
        for (int32_t i = 0; i < kExtraChannels; ++i) {
            extra[size_t(i)].FreeCurrent();
            extra[size_t(i)].FreeFading();
        }
    extra.reset();
    mainAnim = nullptr;
    for (Granny::WorldPose*& pose : worldPoses) {
        ReleaseWorldPose(pose);
        pose = nullptr;
    }
    Granny::GrannyFreeModelInstance(instance);
    instance = nullptr;
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    for (std::vector<float>& m : matrices) std::vector<float>().swap(m);
    boneCount = 0;
    trackGroup = -1;
    mesh = nullptr;
}

// ---- Render object ----

GrannyRenderObj::GrannyRenderObj() { (void)RenderObjName(); }

// With a state, the object leaves the registry before its poses and controls are freed, and the
// lock is held until the state itself is gone, so the skinning thread cannot meet it half
// destroyed.
GrannyRenderObj::~GrannyRenderObj() {
    if (!m_state) {
        DropContents();
        return;
    }
    QAR::ScopedLock hold(GrannySkinningRegistry::Lock());
    GrannySkinningRegistry::Remove(this);
    DropContents();
    m_state->TearDown();
    m_state.reset();
}

// Has the signature of GrannyRenderObjFactory, so it can be installed through
// SetGrannyRenderObjFactory.
IRenderObj* GrannyRenderObj::Create(GrannyMesh* mesh) {
    auto* object = new GrannyRenderObj();
    object->SetMesh(mesh);
    return object;
}

// The ops go first, since they point at submeshes the mesh owns, then the state built on its
// model, and the mesh pointers last.
void GrannyRenderObj::DropContents() {
    m_ops.clear();  // each op frees its mesh binding
    if (m_state) m_state->TearDown();
    m_mesh = nullptr;
    m_meshRef = nullptr;
}

void GrannyRenderObj::SetMesh(IMesh* mesh) {
    // Setting the same mesh again keeps the running animation. Null passes this test on purpose
    // and empties the object.
    if (mesh == m_mesh && mesh) return;
    // The skinning thread may be sampling this object; its poses go back to the pool under the
    // same lock, registry before pool.
    QAR::ScopedLock hold(GrannySkinningRegistry::Lock());
    DropContents();
    // A mesh of another kind leaves the object empty: no ops, and no state contents.
    if (!mesh || mesh->GetType() != MeshKind::Granny) return;
    m_meshRef = mesh;
    m_mesh = static_cast<GrannyMesh*>(mesh);
    // One op per submesh in the same order; SetUpState depends on op i belonging to mesh binding
    // i.
    for (int32_t i = 0; i < m_mesh->GetSubMeshCount(); ++i)
        m_ops.push_back(std::make_unique<RenderOp>(this, &m_mesh->GetSubMesh(i)));
    if (m_mesh->GetModel()) SetUpState();
}

// Instantiates the model and sizes both pose halves for its skeleton. Runs under SetMesh's lock
// after the ops exist, because each op receives its mesh binding here.
void GrannyRenderObj::SetUpState() {
    if (!m_state) m_state = std::make_unique<GrannyAnimState>();
    GrannyAnimState& s = *m_state;
    const Granny::Model* model = m_mesh->GetModel();
    s.mesh = m_mesh;
    s.instance = Granny::GrannyInstantiateModel(model);
    const Granny::Skeleton* skeleton = s.instance ? Granny::GrannyGetSourceSkeleton(s.instance) : nullptr;
    s.boneCount = skeleton ? skeleton->boneCount : 0;
    for (int half = 0; half < 2; ++half) {
        s.worldPoses[half] = AcquireWorldPose(s.boneCount);
        // Twelve floats per bone, a 3 x 4 matrix: 60 bones take 720 floats in each half.
        s.matrices[half].assign(size_t(s.boneCount) * 12, 0.0f);
    }
    (void)GrannySharedLocalPose();  // made with the first state, so sampling never allocates
    for (size_t i = 0; i < m_ops.size(); ++i) {
        if (int32_t(i) >= model->meshBindingCount || !skeleton) break;
        // The skeleton is passed as both source and target, since the mesh is posed by the
        // skeleton of its own model.
        m_ops[i]->SetBinding(Granny::GrannyNewMeshBinding(model->meshBindings[i], skeleton, skeleton));
    }
}

// A percentage, 100 being normal speed. Without a state the value is dropped, not kept for later.
void GrannyRenderObj::SetAnimSpeed(int32_t percent) {
    if (m_state) m_state->speed = percent;
}

// Builds a control that plays anim on the instance, and returns null if no control can be made or
// no track group fits the model. The caller owns the control and frees it. anim must not be null:
// ApplyChannel returns before this call when it has none.
Granny::Control* GrannyRenderObj::SetAnim(GrannyAnim* anim, GrannyMesh* mesh, Granny::ModelInstance* instance,
                                          bool meshChanged, int32_t* trackGroupOut) {
    const Granny::Animation* animation = anim ? anim->GetAnimation() : nullptr;
    Granny::ControlledAnimationBuilder* builder = Granny::GrannyBeginControlledAnimation(0.0f, animation);
    if (!builder) {
        QAR_LOG_ERROR(QAR::Cat::GrRObj, "GrannyRenderObj::SetAnim: unable to create animation control for animation '%s'!",
                      anim ? anim->GetName() : "");
        return nullptr;
    }
    const Granny::Model* model = mesh ? mesh->GetModel() : nullptr;
    const char* modelName = model && model->name ? model->name : "";
    int32_t index = -1;
    if (!Granny::GrannyFindTrackGroupForModel(animation, modelName, &index)) {
        QAR_LOG_ERROR(QAR::Cat::GrRObj,
                      "GrannyRenderObj::SetAnim: unable to find the corresponding track group for model '%s' in animation '%s'!",
                      modelName, anim->GetName());
        // The started description is ended and its control freed: nothing else would free it.
        Granny::GrannyFreeControl(Granny::GrannyEndControlledAnimation(builder));
        return nullptr;
    }
    if (trackGroupOut) *trackGroupOut = index;
    Granny::GrannySetTrackGroupTarget(builder, index, instance);
    Granny::GrannySetTrackGroupLOD(builder, index, true, 1.0f);
    if (Vars::zq_AnimRetargeting.Get() != 0 && anim->GetBasisModel() && meshChanged)
        Granny::GrannySetTrackGroupBasisTransform(builder, index, anim->GetBasisModel(), model);
    Granny::Control* control = Granny::GrannyEndControlledAnimation(builder);
    // Loop count 0 repeats without end; ApplyChannel changes it to 1 for animations that hold at
    // their end.
    Granny::GrannySetControlLoopCount(control, 0);
    return control;
}

// Stores a new record for one channel and decides whether its animation restarts. channelRecord
// must point to an AnimChannelRecord or be null, which stands for the default record; it is
// copied, so the caller's memory isn't needed afterwards.
void GrannyRenderObj::SetChannelAnim(int32_t channel, const void* channelRecord, IRenderAnim* anim, uint32_t timeMs,
                                     uint32_t crossFadeMs, uint32_t maskBit) {
    if (channel < 0 || channel >= kChannels) return;
    QAR::ScopedLock hold(GrannySkinningRegistry::Lock());
    if (!m_state) m_state = std::make_unique<GrannyAnimState>();
    // A mesh without a model has nothing to animate.
    if (!m_state->instance) return;
    const AnimChannelRecord record =
        channelRecord ? *static_cast<const AnimChannelRecord*>(channelRecord) : AnimChannelRecord();
    GrannyAnim* granny = anim && anim->GetType() == MeshKind::Granny ? static_cast<GrannyAnim*>(anim) : nullptr;
    GrannyAnimChannel& c = *m_state->Channel(channel);
    if (channel == 0) m_state->mainAnim = granny;
    // Must be worked out before ApplyChannel overwrites c.record. A maskBit of 0 only refreshes
    // the record; otherwise the animation restarts unless the state is unchanged and the new
    // record asks to keep running.
    const bool restart = maskBit != 0 && !(c.record.state == record.state && (record.flags & AnimChannelRecord::kKeepRunning));
    // Capped so that a huge unsigned time can't turn negative, which ApplyChannel would take for
    // no fade at all.
    const int32_t crossFade = int32_t(std::min<uint32_t>(crossFadeMs, INT32_MAX));
    ApplyChannel(c, channel == 0, record, granny, int32_t(timeMs), crossFade, restart);
}

// Retires the old control on a restart, creates the new one, then sets its clock from the record.
// The clock is set without a restart too, so a running control follows a changed phase or speed.
void GrannyRenderObj::ApplyChannel(GrannyAnimChannel& c, bool isMain, const AnimChannelRecord& r, GrannyAnim* a,
                                   int32_t t, int32_t x, bool restart) {
    GrannyAnimState& s = *m_state;
    c.record = r;
    // State -1 marks a channel that plays nothing; UpdatePose skips extra channels in that state.
    if (!a) c.record.state = -1;
    if (restart) {
        // A channel holds at most two controls. If a restart comes during a fade, the older one is
        // dropped at once, or the assignment below would lose its pointer.
        c.FreeFading();
        // A hard cut is made when the record keeps running, no fade time is given, nothing is
        // playing or the new state is -1. Otherwise the current control moves to the fading slot
        // and Update blends it out from time t.
        if ((r.flags & AnimChannelRecord::kKeepRunning) || x <= 0 || !c.current || r.state == -1) {
            c.FreeCurrent();
            c.fadeStart = c.fadeDuration = 0;
        } else {
            c.fading = c.current;
            c.fadingAnim = c.currentAnim;
            c.current = nullptr;
            c.currentAnim = nullptr;
            c.fadeStart = t;
            c.fadeDuration = x;
        }
    }
    if (!a) return;
    const int32_t d = a->GetDuration();
    const int32_t e = AnimChannelPhase(r, t, d, s.speed);
    if (restart) {
        // Only the main channel reports its track group, because SampleMain takes the initial
        // placement from the main animation.
        c.current = SetAnim(a, s.mesh, s.instance, s.mesh != s.lastMesh, isMain ? &s.trackGroup : nullptr);
        c.currentAnim = c.current ? a : nullptr;
        s.lastMesh = s.mesh;
    }
    if (!c.current) {
        c.record.state = -1;
        return;
    }
    Granny::GrannySetControlClock(c.current, float(t) / 1000.0f);
    // In reverse the position counts back from the end: with a duration of 2000 and e = 500,
    // playback stands at 1500 ms, handed over as 1.5 seconds.
    const int32_t local = (r.flags & AnimChannelRecord::kReverse) ? d - e : e;
    Granny::GrannySetControlRawLocalClock(c.current, float(local) / 1000.0f);
    const bool once = (r.flags & AnimChannelRecord::kHoldAtEnd) != 0;
    // Replaces the endless looping set by SetAnim: a holding animation plays once and is clamped
    // at its end.
    Granny::GrannySetControlLoopCount(c.current, once ? 1 : 0);
    Granny::GrannySetControlForceClampedLooping(c.current, once);
}

// The order matters: channel weights and speeds first, then the model clock, then sampling, and
// last the matrices, which read the world pose just sampled.
void GrannyRenderObj::UpdatePose() {
    if (!m_state || !m_state->instance) return;
    QAR::ScopedLock hold(GrannySkinningRegistry::Lock());
    GrannyAnimState& s = *m_state;
    const int32_t t = m_animTime;
    s.main.Update(t, s.speed);
    if (s.extra)
        for (int32_t i = 0; i < GrannyAnimState::kExtraChannels; ++i)
            if (s.extra[size_t(i)].record.state != -1) s.extra[size_t(i)].Update(t, s.speed);
    Granny::GrannySetModelClock(s.instance, float(t) * 0.001f);
    const int32_t half = GrannyPoseHalf();
    // Without a main animation nothing is sampled, even if extra channels play; the matrices are
    // then computed from the pose this half already holds.
    if (s.mainAnim) SampleMain(half);
    const Granny::Skeleton* skeleton = Granny::GrannyGetSourceSkeleton(s.instance);
    float* matrices = s.matrices[half].data();
    for (const auto& op : m_ops)
        ComputeGrannySkinningMatrices(op->GetBinding(), skeleton, s.worldPoses[half], s.boneCount, matrices);
}

// Samples the blended controls into the given half's world pose. The local pose is scratch memory
// shared between objects, so the caller must hold the registry lock, as UpdatePose does.
void GrannyRenderObj::SampleMain(int32_t half) {
    GrannyAnimState& s = *m_state;
    float lod = 0.0f;
    bool first = true;
    for (const auto& op : m_ops) {
        const float d = op->GetDistance();
        // The nearest op decides: distances 12, 8 and 20 give 8, so the detail suits the closest
        // submesh.
        lod = first ? d : std::min(lod, d);
        first = false;
    }
    float offset[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const Granny::Animation* animation = s.mainAnim->GetAnimation();
    // A mesh without a root bone takes its placement from the animation's track group; otherwise
    // the offset stays the identity. The range test also covers trackGroup -1, its value after a
    // teardown.
    if (!m_mesh->HasRootBone() && s.trackGroup >= 0 && animation && s.trackGroup < animation->trackGroupCount)
        Granny::GrannyBuildCompositeTransform4x4(&animation->trackGroups[s.trackGroup]->initialPlacement, offset);
    Granny::LocalPose* local = GrannySharedLocalPose();
    Granny::WorldPose* world = s.worldPoses[half];
    // The tolerated error grows with distance, so distant objects are sampled more coarsely.
    if (Vars::zq_GrannyUseLOD.Get() != 0)
        Granny::GrannySampleModelAnimationsAcceleratedLOD(s.instance, s.boneCount, offset, local, world,
                                                          GetGrannyAllowedLodError() * lod);
    else
        Granny::GrannySampleModelAnimationsAccelerated(s.instance, s.boneCount, offset, local, world);
}

// Gives each op its material and rebuilds the object's render flags from what the materials ask
// for.
void GrannyRenderObj::SetMaterials(Material* table) {
    m_materialFlags = 0;
    for (const auto& op : m_ops) {
        Material* material = MaterialOfIndex(table, op->GetSubMesh()->materialIndex);
        op->SetMaterial(material, this, table);
        if (material) m_materialFlags |= int32_t(material->flags & kMaterialMask);
    }
    // The derived bits are cleared before being set again, so a flag from an earlier material or
    // mesh setting doesn't linger.
    uint32_t flags = GetRenderFlags() & ~(RenderFlag::Unapplied | RenderFlag::ReceivesShadows | kFlagImportantNM);
    if (m_materialFlags & kReceivesShadows) flags |= RenderFlag::ReceivesShadows;
    flags |= kFlagGranny;
    if (m_mesh && m_mesh->GetImportantNM()) flags |= kFlagImportantNM;
    SetFlags(flags);
}

// Returns true if at least one op was offered to the queue, even if a full queue dropped it. In
// the shadow pass, an object without casting ops returns false.
bool GrannyRenderObj::AddToQueue(IRenderQueue* queue) {
    if (!queue || m_ops.empty() || !m_mesh->IsUploaded()) return false;
    const bool shadowPass = queue->GetPass() == RenderPass::Shadow;
    StoreDrawWorld();
    bool added = false;
    for (const auto& op : m_ops) {
        if (shadowPass && !op->CastsShadows()) continue;
        (void)queue->Add(op.get(), false);  // a full queue drops the op for this frame; nothing to undo
        added = true;
    }
    return added;
}

int32_t GrannyRenderObj::GetBoneCount() const { return m_state ? m_state->boneCount : 0; }

void GrannyRenderObj::GetLocalSphere(float out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = m_mesh ? m_mesh->GetSphere()[i] : 0.0f;
}

void GrannyRenderObj::GetLocalBox(float out[6]) const {
    for (int i = 0; i < 6; ++i) out[i] = m_mesh ? m_mesh->GetBox()[i] : 0.0f;
}

// The result is the position in the mesh's bone id list, or -1 if the name isn't there.
int32_t GrannyRenderObj::FindBone(QAR::StrID name) const {
    // A mesh that keeps no model has no bones to find, even once a channel made its state.
    if (!m_state || !m_state->instance || !m_mesh) return -1;
    const std::vector<QAR::StrID>& ids = m_mesh->GetBoneIds();
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == name) return int32_t(i);
    return -1;
}

// The half is picked anew on each call, so a pointer should not be kept across a switch of halves
// or a change of mesh.
const Granny::WorldPose* GrannyRenderObj::GetWorldPose() const {
    return m_state ? m_state->worldPoses[GrannyPoseHalf()] : nullptr;
}

const float* GrannyRenderObj::GetSkinningMatrices() const {
    if (!m_state) return nullptr;
    const std::vector<float>& m = m_state->matrices[GrannyPoseHalf()];
    // A state without bones answers null, because data() of an empty vector need not be null.
    return m.empty() ? nullptr : m.data();
}

void GrannyRenderObj::GetBoneMatrix(int32_t index, float out[12]) const {
    const Granny::WorldPose* pose = GetWorldPose();
    const float* m = pose ? Granny::GrannyGetWorldPose4x4(pose, index) : nullptr;
    if (!m) return;
    // Transposes the run-time's matrix into three rows of four: the translation at 12, 13 and 14
    // lands in out[3], out[7] and out[11], and the constant column 3, 7, 11, 15 is left out.
    // Without a pose, out stays untouched.
    const int order[12] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14};
    for (int i = 0; i < 12; ++i) out[i] = m[order[i]];
}

void GrannyRenderObj::GetBoneTransform(int32_t index, D3D9::Matrix& out) const {
    float rows[12];
    const Granny::WorldPose* pose = GetWorldPose();
    // Tested here as well, since GetBoneMatrix returns silently and would leave rows uninitialised
    // for the conversion below.
    if (!pose || !Granny::GrannyGetWorldPose4x4(pose, index)) return;
    GetBoneMatrix(index, rows);
    MatrixOfThreeRows(rows, &out.m[0][0]);
}

IRenderOp* GrannyRenderObj::GetOp(uint32_t index) const {
    // An index past the end gives null, so a caller can walk the ops until null.
    return index < m_ops.size() ? m_ops[index].get() : nullptr;
}

bool GrannyRenderObj::HasRefusedDeviceData() const { return m_mesh && m_mesh->HasFailedUpload(); }

int32_t GrannyRenderObj::GetAnimDuration() const {
    return m_state && m_state->mainAnim ? m_state->mainAnim->GetDuration() : 0;
}

bool GrannyRenderObj::IsFirstMaterialTranslucent() const {
    const Material* m = m_ops.empty() ? nullptr : m_ops[0]->GetMaterial();
    return m && (m->flags & 0x4);
}

}  // namespace ZQ
