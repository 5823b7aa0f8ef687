// Model instances, controls and poses: a three-bone chain's world matrices worked out by hand, at
// and between keys, under every way a control's clock can run, blended by weight.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "GrannyTestFiles.h"
#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grInstance.h"
#include "Platform/Granny/grPose.h"
#include "Platform/Granny/grStats.h"

using namespace GrannyTest;

namespace {

constexpr float kEps = 1e-5f;

// The chain read back from its file, instantiated, with poses for its three bones.
class ChainPose : public ::testing::Test {
protected:
    void SetUp() override {
        m_file = ReadBytes(Write(m_chain.info));
        ASSERT_NE(m_file, nullptr);
        m_info = GrannyGetFileInfo(m_file);
        m_instance = GrannyInstantiateModel(m_info->models[0]);
        m_local = GrannyNewLocalPose(kMaxBones);
        m_world = GrannyNewWorldPoseNoComposite(3);
    }
    void TearDown() override {
        for (Control* c : m_controls) GrannyFreeControl(c);
        GrannyFreeWorldPose(m_world);
        GrannyFreeLocalPose(m_local);
        GrannyFreeModelInstance(m_instance);
        GrannyFreeFile(m_file);
    }

    Control* Play(const Animation* animation) {
        ControlledAnimationBuilder* builder = GrannyBeginControlledAnimation(0.0f, animation);
        int32_t group = -1;
        EXPECT_TRUE(GrannyFindTrackGroupForModel(animation, m_instance->model->name, &group));
        GrannySetTrackGroupTarget(builder, group, m_instance);
        GrannySetTrackGroupLOD(builder, group, true, 1.0f);
        GrannySetTrackGroupBasisTransform(builder, group, m_instance->model, m_instance->model);
        Control* c = GrannyEndControlledAnimation(builder);
        m_controls.push_back(c);
        return c;
    }
    Control* Walk() { return Play(m_info->animations[0]); }

    void Sample(float seconds, const float* offset = nullptr) {
        GrannySetModelClock(m_instance, seconds);
        GrannySampleModelAnimationsAccelerated(m_instance, 3, offset, m_local, m_world);
    }
    const float* Bone(int32_t b) const { return GrannyGetWorldPose4x4(m_world, b); }
    void ExpectAt(int32_t b, float x, float y, float z) const {
        SCOPED_TRACE(b);
        EXPECT_NEAR(Bone(b)[12], x, kEps);
        EXPECT_NEAR(Bone(b)[13], y, kEps);
        EXPECT_NEAR(Bone(b)[14], z, kEps);
    }

    ChainFile m_chain;
    File* m_file = nullptr;
    const FileInfo* m_info = nullptr;
    ModelInstance* m_instance = nullptr;
    LocalPose* m_local = nullptr;
    WorldPose* m_world = nullptr;
    std::vector<Control*> m_controls;
};

TEST_F(ChainPose, WorldMatricesAtAndBetweenKeys) {
    Control* c = Walk();
    GrannySetControlLoopCount(c, 0);
    Sample(0);
    ExpectAt(0, 0, 0, 0);
    ExpectAt(1, 1, 0, 0);
    ExpectAt(2, 2, 0, 0);
    // Halfway: the root is up by 1 and "mid" turned 45 degrees, so the tip sits 1 along that turn.
    Sample(1);
    const float h = std::sqrt(0.5f);
    ExpectAt(0, 0, 1, 0);
    ExpectAt(1, 1, 1, 0);
    ExpectAt(2, 1 + h, 1 + h, 0);
    EXPECT_NEAR(Bone(1)[0], h, kEps);  // the tip's x axis turned towards y
    EXPECT_NEAR(Bone(1)[1], h, kEps);
    EXPECT_NEAR(Bone(2)[0], h, kEps);
    // At the last key (played once): a quarter turn.
    GrannySetControlLoopCount(c, 1);
    Sample(2);
    ExpectAt(2, 1, 3, 0);
    EXPECT_NEAR(Bone(2)[1], 1, kEps);
    // Every bone's world matrix times its inverse rest matrix is the identity at rest.
    Sample(0);
    for (int b = 0; b < 3; ++b) {
        float skin[16];
        Multiply4x4(m_info->models[0]->skeleton->bones[b].inverseWorld4x4, Bone(b), skin);
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(skin[i], (i % 5 == 0) ? 1.0f : 0.0f, kEps);
    }
}

TEST_F(ChainPose, OffsetIsTheRootsParent) {
    Walk();
    Transform placement;
    placement.position[0] = 10;
    placement.orientation[2] = std::sqrt(0.5f);
    placement.orientation[3] = std::sqrt(0.5f);
    float offset[16];
    GrannyBuildCompositeTransform4x4(&placement, offset);
    Sample(0, offset);
    // Turned a quarter about z, then moved 10 along x: the chain's x runs along y.
    ExpectAt(0, 10, 0, 0);
    ExpectAt(1, 10, 1, 0);
    ExpectAt(2, 10, 2, 0);
}

// Loops, counts, clamping, negative speeds and the raw local clock, seen in the root's height
// (it rises 1 a second over the animation's 2 seconds).
TEST_F(ChainPose, ControlClocks) {
    struct Case {
        const char* name;
        int32_t loops;
        bool clamped;
        float speed;
        float raw;  // < 0: not set
        float clock;
        float height;
    } cases[] = {
        {"loops for ever", 0, false, 1, -1, 5, 1},
        {"count 1 ends clamped", 1, false, 1, -1, 5, 2},
        {"count 1 inside", 1, false, 1, -1, 1.5f, 1.5f},
        {"count 3 inside its loops", 3, false, 1, -1, 5, 1},
        {"count 3 reached", 3, false, 1, -1, 7, 2},
        {"clamping forced", 0, true, 1, -1, 5, 2},
        {"negative speed loops back", 0, false, -1, -1, 0.5f, 1.5f},
        {"negative speed once stops at 0", 1, false, -1, -1, 0.5f, 0},
        {"double speed", 0, false, 2, -1, 0.75f, 1.5f},
        {"raw local clock", 0, false, 1, 1.25f, 3, 1.25f},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        for (Control* c : m_controls) GrannyFreeControl(c);
        m_controls.clear();
        GrannySetModelClock(m_instance, 0);
        Control* c = Walk();
        GrannySetControlLoopCount(c, test.loops);
        GrannySetControlForceClampedLooping(c, test.clamped);
        GrannySetControlSpeed(c, test.speed);
        if (test.raw >= 0) {
            GrannySetControlClock(c, test.clock);
            GrannySetControlRawLocalClock(c, test.raw);
        }
        Sample(test.clock);
        EXPECT_NEAR(Bone(0)[13], test.height, kEps);
    }
}

TEST_F(ChainPose, WeightsBlendWithAlignedRotations) {
    // A second animation: the root moved 4 along x, "mid" unturned but stored with the opposite sign.
    float times[1] = {0}, root[3] = {4, 0, 0}, mid[4] = {0, 0, 0, -1};
    TransformTrack tracks[2];
    tracks[0].name = "root";
    tracks[0].position = {1, times, root};
    tracks[1].name = "mid";
    tracks[1].orientation = {1, times, mid};
    TrackGroup group;
    group.name = "Chain";
    group.transformTrackCount = 2;
    group.transformTracks = tracks;
    const TrackGroup* groups[1] = {&group};
    Animation still;
    still.name = "still";
    still.duration = 1;
    still.trackGroupCount = 1;
    still.trackGroups = groups;

    Control* walk = Walk();
    GrannySetControlLoopCount(walk, 1);
    Control* other = Play(&still);
    GrannySetControlWeight(walk, 0.5f);
    GrannySetControlWeight(other, 0.5f);
    Sample(2);  // walk: root (0, 2, 0), mid a quarter turn
    ExpectAt(0, 2, 1, 0);
    // Halfway between no turn and a quarter turn is 45 degrees, not the turn the opposite sign gives.
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(Bone(1)[0], h, kEps);
    EXPECT_NEAR(Bone(1)[1], h, kEps);
    // A control of weight 0 moves nothing.
    GrannySetControlWeight(other, 0);
    Sample(2);
    ExpectAt(0, 0, 2, 0);
    // Without any control moving it a bone keeps the skeleton's transform.
    GrannySetControlWeight(walk, 0);
    Sample(2);
    ExpectAt(2, 2, 0, 0);
}

// Between two keys a rotation goes the shorter way round whatever sign each key was stored with:
// q and -q are one rotation.
TEST_F(ChainPose, KeysOfOppositeSignInterpolateTheShorterWay) {
    const float h = std::sqrt(0.5f);
    struct Case {
        const char* name;
        float first[4], second[4];
        float cosine, sine;  // of "mid"'s turn about z halfway
    } cases[] = {
        {"no turn to a quarter turn stored negated", {0, 0, 0, 1}, {0, 0, -h, -h}, h, h},
        {"a quarter turn under both signs", {0, 0, h, h}, {0, 0, -h, -h}, 0, 1},
        {"no turn under both signs", {0, 0, 0, 1}, {0, 0, 0, -1}, 1, 0},
        {"both keys aligned", {0, 0, 0, 1}, {0, 0, h, h}, h, h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float times[2] = {0, 2}, turns[8];
        std::copy(c.first, c.first + 4, turns);
        std::copy(c.second, c.second + 4, turns + 4);
        TransformTrack track;
        track.name = "mid";
        track.orientation = {2, times, turns};
        TrackGroup group;
        group.name = "Chain";
        group.transformTrackCount = 1;
        group.transformTracks = &track;
        const TrackGroup* groups[1] = {&group};
        Animation turn;
        turn.name = "turn";
        turn.duration = 2;
        turn.trackGroupCount = 1;
        turn.trackGroups = groups;
        for (Control* control : m_controls) GrannyFreeControl(control);
        m_controls.clear();
        GrannySetModelClock(m_instance, 0);
        Play(&turn);
        Sample(1);
        EXPECT_NEAR(Bone(1)[0], c.cosine, kEps);
        EXPECT_NEAR(Bone(1)[1], c.sine, kEps);
        ExpectAt(2, 1 + c.cosine, c.sine, 0);
    }
}

TEST_F(ChainPose, LodFormGivesTheSamePoseAndPosesAreNeverOverrun) {
    Walk();
    Sample(1);
    std::vector<float> plain(m_world->matrices);
    GrannySampleModelAnimationsAcceleratedLOD(m_instance, 3, nullptr, m_local, m_world, 100.0f);
    EXPECT_EQ(m_world->matrices, plain);
    // Poses smaller than the instance: only what they hold is written.
    LocalPose* oneLocal = GrannyNewLocalPose(1);
    WorldPose* twoWorld = GrannyNewWorldPoseNoComposite(2);
    GrannySampleModelAnimationsAccelerated(m_instance, 3, nullptr, oneLocal, twoWorld);
    EXPECT_EQ(GrannyGetWorldPose4x4(twoWorld, 0)[13], plain[13]);
    EXPECT_EQ(GrannyGetWorldPose4x4(twoWorld, 1)[15], 0.0f);  // not reached
    EXPECT_EQ(GrannyGetWorldPose4x4(twoWorld, 2), nullptr);
    GrannySampleModelAnimationsAccelerated(m_instance, 3, nullptr, m_local, twoWorld);
    EXPECT_EQ(GrannyGetWorldPose4x4(twoWorld, 1)[12], plain[16 + 12]);
    GrannyFreeWorldPose(twoWorld);
    GrannyFreeLocalPose(oneLocal);
    EXPECT_EQ(GrannyGetWorldPoseBoneCount(m_world), 3);
    EXPECT_EQ(GrannyGetWorldPose4x4Array(m_world), m_world->matrices.data());
}

TEST_F(ChainPose, BindingsTrackGroupsAndFreeOrder) {
    MeshBinding* binding = GrannyNewMeshBinding(m_info->meshes[0], m_instance->skeleton, m_instance->skeleton);
    ASSERT_NE(binding, nullptr);
    ASSERT_EQ(GrannyGetMeshBindingBoneCount(binding), 2);
    EXPECT_EQ(GrannyGetMeshBindingToBoneIndices(binding)[0], 2);  // "tip"
    EXPECT_EQ(GrannyGetMeshBindingToBoneIndices(binding)[1], 0);  // "Root" is "root"
    GrannyFreeMeshBinding(binding);
    Mesh stray;
    const BoneBinding names[1] = {{"tail"}};
    stray.boneBindingCount = 1;
    stray.boneBindings = names;
    EXPECT_EQ(GrannyNewMeshBinding(&stray, m_instance->skeleton, m_instance->skeleton), nullptr);

    int32_t index = 7;
    EXPECT_FALSE(GrannyFindTrackGroupForModel(m_info->animations[0], "other", &index));
    EXPECT_EQ(index, 7);
    EXPECT_EQ(GrannyBeginControlledAnimation(0, nullptr), nullptr);
    // A control outliving its instance moves nothing and frees cleanly.
    Control* c = Walk();
    GrannyFreeModelInstance(m_instance);
    m_instance = nullptr;
    EXPECT_EQ(c->instance, nullptr);
    GrannySetModelClock(nullptr, 1);  // no instance: nothing happens
}

TEST(GrannyRuntime, CompositeTransform) {
    Transform t;
    t.position[0] = 1;
    t.position[1] = 2;
    t.position[2] = 3;
    t.orientation[2] = std::sqrt(0.5f);
    t.orientation[3] = std::sqrt(0.5f);
    t.scaleShear[0] = 2;
    t.scaleShear[4] = 3;
    t.scaleShear[8] = 4;
    float m[16];
    GrannyBuildCompositeTransform4x4(&t, m);
    // Scaled, then turned a quarter about z, then moved.
    const float want[16] = {0, 2, 0, 0, -3, 0, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(m[i], want[i], kEps) << i;
    float inverse[16], product[16];
    InvertAffine4x4(m, inverse);
    Multiply4x4(m, inverse, product);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], (i % 5 == 0) ? 1.0f : 0.0f, kEps) << i;
}

TEST(GrannyRuntime, AllowedLodError) {
    const float fov = 1.0f;
    EXPECT_NEAR(GrannyFindAllowedLODError(1, 720, fov, 1), 2 * std::tan(0.5f) / 720, 1e-9);
    EXPECT_NEAR(GrannyFindAllowedLODError(3, 100, fov, 10), 3 * 10 * 2 * std::tan(0.5f) / 100, 1e-6);
    EXPECT_EQ(GrannyFindAllowedLODError(1, 0, fov, 1), 0.0f);
}

TEST(GrannyRuntime, StatisticsCountInstances) {
    ChainFile chain;
    File* file = ReadBytes(Write(chain.info));
    ASSERT_NE(file, nullptr);
    Stats* before = GrannyCaptureCurrentStats(1);
    ModelInstance* a = GrannyInstantiateModel(GrannyGetFileInfo(file)->models[0]);
    ModelInstance* b = GrannyInstantiateModel(GrannyGetFileInfo(file)->models[0]);
    Stats* during = GrannyCaptureCurrentStats(1);
    EXPECT_EQ(during->instanceCount - before->instanceCount, 2);
    EXPECT_GE(during->maxInstancesPerModel, 2);
    EXPECT_GE(during->maxBonesPerModel, 3);
    EXPECT_EQ(during->boneCount - before->boneCount, 6);
    EXPECT_GT(during->allocatedBytes, 0);
    GrannyFreeModelInstance(a);
    GrannyFreeModelInstance(b);
    Stats* after = GrannyCaptureCurrentStats(1);
    EXPECT_EQ(after->instanceCount, before->instanceCount);
    GrannyFreeStats(before);
    GrannyFreeStats(during);
    GrannyFreeStats(after);
    GrannyFreeFile(file);
}

}  // namespace
