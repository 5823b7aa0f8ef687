// Sampling a 60-bone skeleton per object, with one control and with two blended, against the
// least any pose costs: 60 plain 4 x 4 matrix products (one per bone, parent times local).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grMath.h"
#include "Platform/Granny/grPose.h"

using namespace Granny;

namespace {

constexpr int32_t kBones = 60;
constexpr int32_t kKeys = 30;

// A 60-bone chain with two animations of 30 keys per bone (position and orientation).
struct Rig {
    // Bones and tracks keep raw pointers into these strings, so the vectors are sized once in the
    // constructor and must not be resized afterwards.
    std::vector<std::string> names;
    std::vector<Bone> bones;
    Skeleton skeleton;
    Model model;
    // One set of key arrays serves every track: 30 times, 90 position floats and 120 orientation
    // floats.
    std::vector<float> times, positions, turns;
    std::vector<TransformTrack> tracks;
    TrackGroup group;
    // Points at this object's own group, as skeleton and model point at its other members, so a
    // copied Rig would still refer to the original.
    const TrackGroup* groups[1] = {&group};
    Animation animations[2];

    Rig() : names(kBones), bones(kBones), tracks(kBones) {
        for (int32_t b = 0; b < kBones; ++b) {
            names[size_t(b)] = "bone" + std::to_string(b);
            bones[size_t(b)].name = names[size_t(b)].c_str();
            // Bone 0 gets parent -1 and is the root; every later bone hangs from the one before
            // it, so parents always precede their children.
            bones[size_t(b)].parentIndex = b - 1;
            bones[size_t(b)].localTransform.position[1] = 0.1f;
        }
        skeleton = {"rig", kBones, bones.data()};
        model.name = "rig";
        model.skeleton = &skeleton;
        for (int32_t k = 0; k < kKeys; ++k) {
            // Keys run from 0 to 29/30, so the last one falls short of the duration of 1.
            times.push_back(float(k) / kKeys);
            const float a = 0.05f * float(k);
            positions.insert(positions.end(), {0, 0.1f, 0.01f * float(k)});
            // A unit quaternion about z, stored x, y, z, w. The angle a is half the turn: key 29
            // has a = 1.45, a rotation of 2.9 radians.
            turns.insert(turns.end(), {0, 0, std::sin(a), std::cos(a)});
        }
        // Track pointers are taken only after the key loop, because push_back may move the arrays
        // while they grow.
        for (int32_t b = 0; b < kBones; ++b) {
            tracks[size_t(b)].name = bones[size_t(b)].name;
            tracks[size_t(b)].position = {kKeys, times.data(), positions.data()};
            tracks[size_t(b)].orientation = {kKeys, times.data(), turns.data()};
        }
        group.name = "rig";
        group.transformTrackCount = kBones;
        group.transformTracks = tracks.data();
        // Both animations share one track group, so two controls cost a second sampling and a
        // blend although their curves are identical.
        for (Animation& a : animations) {
            a.name = "walk";
            a.duration = 1;
            a.trackGroupCount = 1;
            a.trackGroups = groups;
        }
    }
};

// The count indexes rig.animations, so it must not exceed 2.
void SampleWithControls(benchmark::State& state, int controls) {
    static const Rig rig;
    ModelInstance* instance = GrannyInstantiateModel(&rig.model);
    std::vector<Control*> list;
    for (int c = 0; c < controls; ++c) {
        ControlledAnimationBuilder* b = GrannyBeginControlledAnimation(0, &rig.animations[c]);
        GrannySetTrackGroupTarget(b, 0, instance);
        Control* control = GrannyEndControlledAnimation(b);
        GrannySetControlLoopCount(control, 0);
        GrannySetControlWeight(control, 0.5f);
        list.push_back(control);
    }
    LocalPose* local = GrannyNewLocalPose(kMaxBones);
    WorldPose* world = GrannyNewWorldPoseNoComposite(kBones);
    float t = 0;
    for (auto _ : state) {
        // The clock advances each pass so successive samples fall at different times; it passes
        // the duration of 1 on the 77th pass.
        GrannySetModelClock(instance, t += 0.013f);
        GrannySampleModelAnimationsAccelerated(instance, kBones, nullptr, local, world);
        benchmark::DoNotOptimize(GrannyGetWorldPose4x4Array(world));
    }
    // One item is one whole pose, as in the reference, so the two rates compare directly.
    state.SetItemsProcessed(int64_t(state.iterations()));
    GrannyFreeWorldPose(world);
    GrannyFreeLocalPose(local);
    for (Control* c : list) GrannyFreeControl(c);
    GrannyFreeModelInstance(instance);
}

void BM_SampleOneControl(benchmark::State& state) { SampleWithControls(state, 1); }
BENCHMARK(BM_SampleOneControl);

void BM_SampleTwoControls(benchmark::State& state) { SampleWithControls(state, 2); }
BENCHMARK(BM_SampleTwoControls);

// The reference: one matrix product per bone, the composition alone.
void BM_SixtyMatrixProductsReference(benchmark::State& state) {
    std::vector<float> local(size_t(kBones) * 16), world(size_t(kBones) * 16);
    Transform t;
    t.position[1] = 0.1f;
    // Local matrices are built before timing, leaving only the products in the loop.
    for (int32_t b = 0; b < kBones; ++b) GrannyBuildCompositeTransform4x4(&t, &local[size_t(b) * 16]);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (auto _ : state) {
        // Ascending order matters: bone b reads the world matrix of b - 1 written in this same
        // pass. The root multiplies by identity, which keeps the count at 60.
        for (int32_t b = 0; b < kBones; ++b)
            Multiply4x4(&local[size_t(b) * 16], b ? &world[size_t(b - 1) * 16] : identity, &world[size_t(b) * 16]);
        benchmark::DoNotOptimize(world.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_SixtyMatrixProductsReference);

}  // namespace
