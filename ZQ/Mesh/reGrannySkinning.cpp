// Poses and skinning of the run-time meshes: pose index, LOD error, pose pool, local poses,
// skinning matrices and the skinning thread's registry.
#include "ZQ/Mesh/reGrannySkinning.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

#include "Platform/Granny/grMath.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"

namespace ZQ {

namespace {

// Which half of the double-buffered poses and matrices the device thread reads, 0 or 1. Other
// threads work on 1 - index, so flipping it in UpdateGrannyLodError hands over what they filled.
std::atomic<int32_t> g_poseIndex{0};
std::atomic<float> g_allowedLodError{0.0f};

constexpr int64_t kPoseBytesPerBone = 64;
constexpr int64_t kPoolKeepLimit = 0x20000;
constexpr float kDegreesToRadians = 0.017453292f;

// The list holds idle poses only, while bytes also counts those handed out; it falls only when a
// pose is really freed.
struct PosePool {
    QAR::CriticalSection lock;
    std::vector<std::pair<int32_t, Granny::WorldPose*>> poses;
    int64_t bytes = 0;
};
PosePool& Pool() {
    static PosePool pool;
    return pool;
}

// The two local poses live until exit; the device thread samples into the second.
struct SharedLocalPoses {
    QAR::CriticalSection lock;
    // Slot 1 belongs to the device thread, slot 0 to all other threads together; each is made on
    // first request.
    Granny::LocalPose* poses[2] = {nullptr, nullptr};
    ~SharedLocalPoses() { Destroy(); }
    void Destroy() {
        QAR::ScopedLock hold(lock);
        for (Granny::LocalPose*& p : poses) {
            Granny::GrannyFreeLocalPose(p);
            p = nullptr;
        }
    }
};
SharedLocalPoses& LocalPoses() {
    static SharedLocalPoses shared;
    return shared;
}

struct Registry {
    QAR::CriticalSection lock;
    std::vector<GrannyRenderObj*> objects;
};
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

// ---- Device-thread rule ----

int32_t GetGrannyPoseIndex() { return g_poseIndex.load(std::memory_order_acquire); }

int32_t GrannyPoseHalf() {
    const int32_t index = GetGrannyPoseIndex();
    return IsDeviceThread() ? index : 1 - index;
}

float GetGrannyAllowedLodError() { return g_allowedLodError.load(std::memory_order_relaxed); }

float GrannyVerticalFov(float fovDegrees, uint32_t width, uint32_t height) {
    // The whole angle's tangent, as the engine always took it; a target without a size has no
    // aspect to scale by.
    if (width == 0 || height == 0) return 0.0f;
    // The result is in radians: 45 degrees on a 1600 x 900 target gives atan(1 x 0.5625), about
    // 0.512.
    return std::atan(std::tan(fovDegrees * kDegreesToRadians) * float(height) / float(width));
}

void UpdateGrannyLodError() {
    // The release store pairs with the acquire load in GetGrannyPoseIndex, so a thread that sees
    // the new index also sees the pose data written before the flip. Load and store are separate
    // steps, so calls must not overlap.
    g_poseIndex.store(1 - GetGrannyPoseIndex(), std::memory_order_release);
    uint32_t width = 0, height = 0;
    RenderDevice* rd = RenderDevice::Get();
    if (!rd || !rd->GetRenderTargetSize(0, width, height)) width = height = 0;
    const float fov = GrannyVerticalFov(Vars::zq_FovAngle.Get(), width, height);
    // The variable counts hundredths of a pixel: 50 becomes 0.5.
    const float pixels = float(Vars::zq_AnimLodPixelError.Get()) * 0.01f;
    g_allowedLodError.store(Granny::GrannyFindAllowedLODError(pixels, int32_t(height), fov, 1.0f),
                            std::memory_order_relaxed);
}

// ---- Shared local poses ----

Granny::LocalPose* GrannySharedLocalPose() {
    SharedLocalPoses& shared = LocalPoses();
    // The lock covers only the slot and its creation. The pose is used after it is released, so
    // users of the same slot must keep out of each other's way themselves.
    QAR::ScopedLock hold(shared.lock);
    Granny::LocalPose*& pose = shared.poses[IsDeviceThread() ? 1 : 0];
    if (!pose) pose = Granny::GrannyNewLocalPose(Granny::kMaxBones);
    return pose;
}

void DestroyGrannyLocalPoses() { LocalPoses().Destroy(); }

// ---- World-pose pool ----

Granny::WorldPose* AcquireWorldPose(int32_t boneCount) {
    PosePool& pool = Pool();
    QAR::ScopedLock hold(pool.lock);
    for (size_t i = 0; i < pool.poses.size(); ++i) {
        if (pool.poses[i].first != boneCount) continue;
        Granny::WorldPose* pose = pool.poses[i].second;
        // The last entry fills the gap, so removal moves nothing else; the list's order carries no
        // meaning.
        pool.poses[i] = pool.poses.back();
        pool.poses.pop_back();
        return pose;
    }
    // Only a new allocation is counted, since a reused pose never left the total.
    pool.bytes += int64_t(boneCount) * kPoseBytesPerBone;
    return Granny::GrannyNewWorldPoseNoComposite(boneCount);
}

void ReleaseWorldPose(Granny::WorldPose* pose) {
    if (!pose) return;
    PosePool& pool = Pool();
    QAR::ScopedLock hold(pool.lock);
    const int32_t n = Granny::GrannyGetWorldPoseBoneCount(pose);
    bool pooled = false;
    for (const auto& entry : pool.poses) pooled = pooled || entry.first == n;
    // Above the limit a pose is freed only if an idle one of its size remains. With 21 poses of
    // 100 bones out (134400 bytes, limit 131072), the first returned is kept, the second freed,
    // and the third kept again at 128000.
    if (pool.bytes > kPoolKeepLimit && pooled) {
        pool.bytes -= int64_t(n) * kPoseBytesPerBone;
        Granny::GrannyFreeWorldPose(pose);
        return;
    }
    pool.poses.emplace_back(n, pose);
}

void DestroyWorldPosePool() {
    PosePool& pool = Pool();
    QAR::ScopedLock hold(pool.lock);
    for (const auto& entry : pool.poses) {
        // Subtracting entry by entry leaves poses still in use counted, so their later release
        // stays balanced.
        pool.bytes -= int64_t(entry.first) * kPoseBytesPerBone;
        Granny::GrannyFreeWorldPose(entry.second);
    }
    pool.poses.clear();
    pool.poses.shrink_to_fit();
}

int64_t GetWorldPoseBytes() {
    QAR::ScopedLock hold(Pool().lock);
    return Pool().bytes;
}

int32_t GetPooledWorldPoseCount() {
    QAR::ScopedLock hold(Pool().lock);
    return int32_t(Pool().poses.size());
}

// ---- Skinning matrices ----

void ComputeGrannySkinningMatrices(const Granny::MeshBinding* binding, const Granny::Skeleton* skeleton,
                                   const Granny::WorldPose* pose, int32_t boneCount, float* matrices) {
    if (!binding || !skeleton || !pose || !matrices) return;
    const float* world = Granny::GrannyGetWorldPose4x4Array(pose);
    const int32_t n = Granny::GrannyGetMeshBindingBoneCount(binding);
    const int32_t* toBone = Granny::GrannyGetMeshBindingToBoneIndices(binding);
    const int32_t bones = std::min({boneCount, skeleton->boneCount, Granny::GrannyGetWorldPoseBoneCount(pose)});
    for (int32_t i = 0; i < n; ++i) {
        const int32_t c = toBone[i];
        if (c < 0 || c >= bones) continue;
        float m[16];
        Granny::Multiply4x4(skeleton->bones[c].inverseWorld4x4, world + size_t(c) * 16, m);
        // Slots follow the skeleton's bone index, not the binding's order, which is why
        // GatherBones looks them up through the same index table. The matrix is stored transposed
        // without its last column, so translation m[12..14] lands in out[3], out[7] and out[11].
        float* out = matrices + size_t(c) * 12;
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 4; ++row) out[col * 4 + row] = m[row * 4 + col];
    }
}

// ---- Registry ----

namespace GrannySkinningRegistry {

QAR::CriticalSection& Lock() { return TheRegistry().lock; }

void Add(GrannyRenderObj* object) {
    QAR::ScopedLock hold(Lock());
    TheRegistry().objects.push_back(object);
}

void Remove(GrannyRenderObj* object) {
    QAR::ScopedLock hold(Lock());
    // Slots are nulled, not erased, and every duplicate is cleared; Size still counts them until
    // the next update.
    for (GrannyRenderObj*& entry : TheRegistry().objects)
        if (entry == object) entry = nullptr;
}

uint32_t Size() {
    QAR::ScopedLock hold(Lock());
    return uint32_t(TheRegistry().objects.size());
}

}  // namespace GrannySkinningRegistry

void UpdateGrannySkinning() {
    // Held for the whole pass, so a Remove from another thread waits until no object is being
    // updated. UpdatePose must not call Add: growing the vector would invalidate this loop.
    QAR::ScopedLock hold(GrannySkinningRegistry::Lock());
    std::vector<GrannyRenderObj*>& objects = TheRegistry().objects;
    for (GrannyRenderObj* object : objects)
        if (object) object->UpdatePose();
    // Registration lasts for one pass; an object must be added again to be updated next time.
    objects.clear();
}

}  // namespace ZQ
