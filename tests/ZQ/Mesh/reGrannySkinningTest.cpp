// Poses and skinning of the run-time meshes: the world-pose pool keeps and reuses poses up to its
// byte mark and frees repeats above it, the LOD error follows the first render target, the
// skinning matrices are the bones' inverse-world x world in three transposed rows, and the
// skinning thread's registry ends every step empty.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../Device/DeviceFixture.h"
#include "GrannyAnimFixture.h"
#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grMath.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "ZQ/Mesh/reGrannySkinning.h"

using namespace ZQ;

namespace {

// The pool is the program's: each case starts from an empty pool and uses bone counts of its own.
class GrannyPosePoolTest : public testing::Test {
protected:
    void SetUp() override { DestroyWorldPosePool(); }
    void TearDown() override { DestroyWorldPosePool(); }
};

TEST_F(GrannyPosePoolTest, KeepsAndReusesPosesUpToTheMark) {
    const int64_t bytes = GetWorldPoseBytes();
    Granny::WorldPose* a = AcquireWorldPose(30);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetWorldPoseBytes(), bytes + 1920);
    EXPECT_EQ(Granny::GrannyGetWorldPoseBoneCount(a), 30);
    ReleaseWorldPose(a);
    EXPECT_EQ(GetPooledWorldPoseCount(), 1);
    EXPECT_EQ(AcquireWorldPose(30), a);  // the same pose back
    EXPECT_EQ(GetPooledWorldPoseCount(), 0);
    EXPECT_EQ(GetWorldPoseBytes(), bytes + 1920);
    ReleaseWorldPose(a);
    ReleaseWorldPose(nullptr);  // nothing
    EXPECT_EQ(GetPooledWorldPoseCount(), 1);
}

TEST_F(GrannyPosePoolTest, AboveTheMarkARepeatedBoneCountIsFreed) {
    const int64_t bytes = GetWorldPoseBytes();
    Granny::WorldPose* big = AcquireWorldPose(2100);  // 134400 bytes: past 131072
    Granny::WorldPose* a = AcquireWorldPose(31);
    Granny::WorldPose* b = AcquireWorldPose(31);
    EXPECT_EQ(GetWorldPoseBytes(), bytes + 134400 + 2 * 1984);
    ReleaseWorldPose(a);  // the first of its count is kept even above the mark
    EXPECT_EQ(GetPooledWorldPoseCount(), 1);
    ReleaseWorldPose(b);
    EXPECT_EQ(GetPooledWorldPoseCount(), 1);
    EXPECT_EQ(GetWorldPoseBytes(), bytes + 134400 + 1984);
    ReleaseWorldPose(big);
    DestroyWorldPosePool();
    EXPECT_EQ(GetWorldPoseBytes(), bytes);
}

TEST(GrannyLodErrorTest, FieldOfViewFromTheTargetsAspect) {
    EXPECT_FLOAT_EQ(GrannyVerticalFov(60.0f, 1280, 720), std::atan(std::tan(60.0f * 0.017453292f) * 0.5625f));
    EXPECT_EQ(GrannyVerticalFov(60.0f, 0, 0), 0.0f);
    EXPECT_EQ(GrannyVerticalFov(60.0f, 1280, 0), 0.0f);
}

class GrannyLodErrorDeviceTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override { Open("sm3", ZQTest::SetupOf(1280, 720)); }
};

TEST_F(GrannyLodErrorDeviceTest, FlipsThePoseIndexAndAsksForTheErrorAtTheTargetsHeight) {
    const float fov = Vars::zq_FovAngle.Get();
    Vars::zq_FovAngle.Set(60.0f);
    ZQTest::IntVarScope pixels(Vars::zq_AnimLodPixelError, 100);
    const int32_t index = GetGrannyPoseIndex();
    EXPECT_EQ(GrannyPoseHalf(), index);  // the test thread made the device
    UpdateGrannyLodError();
    EXPECT_EQ(GetGrannyPoseIndex(), 1 - index);
    const float vfov = std::atan(std::tan(60.0f * 0.017453292f) * 0.5625f);
    EXPECT_FLOAT_EQ(GetGrannyAllowedLodError(), Granny::GrannyFindAllowedLODError(1.0f, 720, vfov, 1.0f));
    EXPECT_GT(GetGrannyAllowedLodError(), 0.0f);
    UpdateGrannyLodError();
    EXPECT_EQ(GetGrannyPoseIndex(), index);
    Vars::zq_FovAngle.Set(fov);
}

TEST(GrannyLodErrorNoTargetTest, NoTargetGivesNoError) {
    const int32_t index = GetGrannyPoseIndex();
    UpdateGrannyLodError();  // no device: no target table
    EXPECT_EQ(GetGrannyAllowedLodError(), 0.0f);
    EXPECT_EQ(GetGrannyPoseIndex(), 1 - index);
    EXPECT_EQ(GrannyPoseHalf(), index);  // another thread than the device's uses the other half
    UpdateGrannyLodError();
}

// ---- skinning matrices ----

class GrannySkinningMatrixTest : public testing::Test {
protected:
    void SetUp() override {
        m_file = ::GrannyTest::ReadBytes(::GrannyTest::Write(m_chain.info));
        ASSERT_NE(m_file, nullptr);
        m_info = Granny::GrannyGetFileInfo(m_file);
        m_instance = Granny::GrannyInstantiateModel(m_info->models[0]);
        m_world = Granny::GrannyNewWorldPoseNoComposite(3);
        m_local = Granny::GrannyNewLocalPose(3);
    }
    void TearDown() override {
        Granny::GrannyFreeLocalPose(m_local);
        Granny::GrannyFreeWorldPose(m_world);
        Granny::GrannyFreeModelInstance(m_instance);
        Granny::GrannyFreeFile(m_file);
    }

    ::GrannyTest::ChainFile m_chain;
    Granny::File* m_file = nullptr;
    const Granny::FileInfo* m_info = nullptr;
    Granny::ModelInstance* m_instance = nullptr;
    Granny::WorldPose* m_world = nullptr;
    Granny::LocalPose* m_local = nullptr;
};

TEST_F(GrannySkinningMatrixTest, InverseWorldTimesWorldAsThreeTransposedRows) {
    const float offset[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
    Granny::GrannySampleModelAnimationsAccelerated(m_instance, 3, offset, m_local, m_world);
    const Granny::Skeleton* skeleton = Granny::GrannyGetSourceSkeleton(m_instance);
    Granny::MeshBinding* binding = Granny::GrannyNewMeshBinding(m_info->meshes[0], skeleton, skeleton);
    ASSERT_NE(binding, nullptr);  // slots: "tip" (bone 2), "Root" (bone 0)
    std::vector<float> matrices(3 * 12, -7.0f);
    ComputeGrannySkinningMatrices(binding, skeleton, m_world, 3, matrices.data());
    for (int32_t c : {0, 2}) {
        float m[16];
        Granny::Multiply4x4(skeleton->bones[c].inverseWorld4x4, Granny::GrannyGetWorldPose4x4(m_world, c), m);
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 4; ++row)
                EXPECT_FLOAT_EQ(matrices[size_t(c) * 12 + size_t(col) * 4 + size_t(row)], m[row * 4 + col]) << c;
    }
    // At rest the skinning matrix is the offset: translation (3, 4, 5) in the fourth column.
    EXPECT_NEAR(matrices[3], 3.0f, 1e-5f);
    EXPECT_NEAR(matrices[7], 4.0f, 1e-5f);
    EXPECT_NEAR(matrices[11], 5.0f, 1e-5f);
    for (int i = 12; i < 24; ++i) EXPECT_EQ(matrices[size_t(i)], -7.0f);  // "mid" is no slot: untouched
    Granny::GrannyFreeMeshBinding(binding);
}

// ---- registry ----

TEST(GrannyRegistryTest, TheSkinningStepEmptiesTheRegistry) {
    auto* a = new GrannyRenderObj();
    auto* b = new GrannyRenderObj();
    GrannySkinningRegistry::Add(a);
    GrannySkinningRegistry::Add(b);
    GrannySkinningRegistry::Add(a);
    EXPECT_EQ(GrannySkinningRegistry::Size(), 3u);
    GrannySkinningRegistry::Remove(a);  // entries cleared, not removed
    EXPECT_EQ(GrannySkinningRegistry::Size(), 3u);
    UpdateGrannySkinning();
    EXPECT_EQ(GrannySkinningRegistry::Size(), 0u);
    delete a;
    delete b;
}

}  // namespace
