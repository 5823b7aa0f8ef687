// Sampling of tracks, blending of controls and composition of world matrices.
#include "Platform/Granny/grPose.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>

#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grMath.h"
#include "Platform/Granny/grStats.h"

namespace Granny {

// Creates and frees poses, and fills them from a model instance's controls. For each bone, the
// controls of positive weight that have a track for it give transforms sampled from that track's
// curves; their weighted mean goes into the local pose, and its matrix combined with the parent's
// goes into the world pose. Bones are taken in index order, so a parent's matrix is ready before
// its children need it. Poses are counted in the run-time statistics when made and counted out
// when freed, so each must go back through its matching free function.
LocalPose* GrannyNewLocalPose(int32_t boneCount) {
    LocalPose* pose = new (std::nothrow) LocalPose();
    if (!pose) return nullptr;
    pose->bones.resize(size_t(std::max(boneCount, 0)));
    NoteRuntimeAlloc(int64_t(pose->bones.size() * sizeof(Transform)), 1);
    return pose;
}

void GrannyFreeLocalPose(LocalPose* pose) {
    if (!pose) return;
    // The bytes are worked out again from the present size, so the totals balance only if bones
    // was not resized since creation.
    NoteRuntimeFree(int64_t(pose->bones.size() * sizeof(Transform)), 1);
    delete pose;
}

WorldPose* GrannyNewWorldPoseNoComposite(int32_t boneCount) {
    WorldPose* pose = new (std::nothrow) WorldPose();
    if (!pose) return nullptr;
    pose->boneCount = std::max(boneCount, 0);
    // Zeros, not identity: a bone's matrix means nothing until a sampling pass has covered that
    // bone.
    pose->matrices.assign(size_t(pose->boneCount) * 16, 0.0f);
    NoteRuntimeAlloc(int64_t(pose->matrices.size() * sizeof(float)), 1);
    return pose;
}

int32_t GrannyGetWorldPoseBoneCount(const WorldPose* pose) { return pose ? pose->boneCount : 0; }

void GrannyFreeWorldPose(WorldPose* pose) {
    if (!pose) return;
    NoteRuntimeFree(int64_t(pose->matrices.size() * sizeof(float)), 1);
    delete pose;
}

namespace {

const float kIdentity4x4[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

float Dot4(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// The curve's value at time t into out (width floats); false when it has no keys. Between keys
// the values are interpolated linearly (orientations along the shorter way, then made unit).
bool SampleCurve(const Curve& c, int32_t width, float t, float* out) {
    if (c.keyCount <= 0) return false;
    const float* end = c.times + c.keyCount;
    // next is the first key later than t. With keys at 0, 2 and 4 s, t = 0.5 gives next = 1 and f
    // = 0.25; t = 2 gives next = 2 and f = 0, the middle key's value.
    const int32_t next = int32_t(std::upper_bound(c.times, end, t) - c.times);
    // Outside the keys the curve is held, not extrapolated, and the end key's value is copied as
    // stored, without normalising.
    if (next == 0 || next == c.keyCount) {
        std::memcpy(out, c.values + size_t(next == 0 ? 0 : c.keyCount - 1) * width, sizeof(float) * size_t(width));
        return true;
    }
    const float t0 = c.times[next - 1], t1 = c.times[next];
    const float f = t1 > t0 ? (t - t0) / (t1 - t0) : 0.0f;
    const float* a = c.values + size_t(next - 1) * width;
    const float* b = c.values + size_t(next) * width;
    // q and -q are the same rotation; a negative dot product means the shorter way leads to -b.
    const float sign = (width == 4 && Dot4(a, b) < 0) ? -1.0f : 1.0f;
    for (int32_t i = 0; i < width; ++i) out[i] = a[i] + (sign * b[i] - a[i]) * f;
    if (width == 4) NormalizeOrIdentity(out);
    return true;
}

// One track's transform at time t, channels without keys taken from the rest transform.
Transform SampleTrack(const TransformTrack& track, float t, const Transform& rest) {
    Transform out = rest;
    (void)SampleCurve(track.position, 3, t, out.position);       // no keys: the rest value stays
    (void)SampleCurve(track.orientation, 4, t, out.orientation);
    (void)SampleCurve(track.scaleShear, 9, t, out.scaleShear);
    return out;
}

// Weighted sum of the transforms of the controls that move the bone; false when none does.
bool BlendBone(const ModelInstance& instance, int32_t bone, const std::vector<float>& times, Transform& out) {
    const Transform& rest = instance.skeleton->bones[bone].localTransform;
    float total = 0;
    Transform sum;
    // A default Transform holds the identity rotation and scale, which would leak into the sum;
    // its position is zero already.
    std::fill(std::begin(sum.orientation), std::end(sum.orientation), 0.0f);
    std::fill(std::begin(sum.scaleShear), std::end(sum.scaleShear), 0.0f);
    for (size_t i = 0; i < instance.controls.size(); ++i) {
        const Control& c = *instance.controls[i];
        const int32_t track = size_t(bone) < c.boneTracks.size() ? c.boneTracks[size_t(bone)] : -1;
        // The negated comparison also skips a NaN weight.
        if (track < 0 || !(c.weight > 0)) continue;
        const Transform t = SampleTrack(c.trackGroup->transformTracks[track], times[i], rest);
        // Rotations are summed on one side of the sphere, aligned with the first one.
        const float sign = total > 0 && Dot4(sum.orientation, t.orientation) < 0 ? -1.0f : 1.0f;
        for (int k = 0; k < 3; ++k) sum.position[k] += c.weight * t.position[k];
        for (int k = 0; k < 4; ++k) sum.orientation[k] += sign * c.weight * t.orientation[k];
        for (int k = 0; k < 9; ++k) sum.scaleShear[k] += c.weight * t.scaleShear[k];
        total += c.weight;
    }
    if (!(total > 0)) return false;
    // Dividing by the total makes the weights relative: positions 0 and 4 with weights 1 and 3
    // give 12 / 4 = 3. The orientation needs no division, as bringing it to unit length removes
    // the factor.
    for (float& v : sum.position) v /= total;
    for (float& v : sum.scaleShear) v /= total;
    NormalizeOrIdentity(sum.orientation);
    out = sum;
    return true;
}

}  // namespace

void GrannySampleModelAnimationsAccelerated(const ModelInstance* instance, int32_t boneCount, const float* offset4x4,
                                            LocalPose* localPose, WorldPose* worldPose) {
    if (!instance || !localPose || !worldPose) return;
    // Bones from n on keep whatever both poses held before the call.
    const int32_t n = std::min({boneCount, instance->skeleton->boneCount, int32_t(localPose->bones.size()),
                                worldPose->boneCount});
    std::vector<float> times(instance->controls.size());
    for (size_t i = 0; i < times.size(); ++i) times[i] = ControlSampleTime(instance->controls[i]);
    const float* offset = offset4x4 ? offset4x4 : kIdentity4x4;
    for (int32_t b = 0; b < n; ++b) {
        const Bone& bone = instance->skeleton->bones[b];
        Transform& local = localPose->bones[size_t(b)];
        if (!BlendBone(*instance, b, times, local)) local = bone.localTransform;
        float m[16];
        GrannyBuildCompositeTransform4x4(&local, m);
        // Relies on parentIndex being below b; a later parent would supply a matrix left from
        // before this pass.
        const float* parent = bone.parentIndex >= 0 ? &worldPose->matrices[size_t(bone.parentIndex) * 16] : offset;
        Multiply4x4(m, parent, &worldPose->matrices[size_t(b) * 16]);
    }
}

void GrannySampleModelAnimationsAcceleratedLOD(const ModelInstance* instance, int32_t boneCount,
                                               const float* offset4x4, LocalPose* localPose, WorldPose* worldPose,
                                               float /*allowedError*/) {
    GrannySampleModelAnimationsAccelerated(instance, boneCount, offset4x4, localPose, worldPose);
}

const float* GrannyGetWorldPose4x4(const WorldPose* pose, int32_t boneIndex) {
    if (!pose || boneIndex < 0 || boneIndex >= pose->boneCount) return nullptr;
    return &pose->matrices[size_t(boneIndex) * 16];
}

const float* GrannyGetWorldPose4x4Array(const WorldPose* pose) {
    return pose && pose->boneCount > 0 ? pose->matrices.data() : nullptr;
}

// For example, 2 pixels at distance 100 with a 90 degree field of view and 1000 pixels of height
// give 2 x 100 x 2 x 1 / 1000 = 0.4 units.
float GrannyFindAllowedLODError(float pixels, int32_t viewportHeight, float verticalFovRadians, float distance) {
    if (viewportHeight <= 0) return 0;
    return float(double(pixels) * distance * 2.0 * std::tan(double(verticalFovRadians) / 2.0) / viewportHeight);
}

}  // namespace Granny
