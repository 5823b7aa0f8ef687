// The animated run-time mesh's render object and ops: the state a skinned mesh gets, the channels
// and their cross-fades as run-time controls, bone matrices, queueing by pass, translucency, the
// world matrix of rigid and skinned ops, the bones uploaded in binding order and the instance rows.
#include <gtest/gtest.h>

#include <string>

#include "GrannyRenderObjFixture.h"
#include "Platform/Granny/grMath.h"
#include "ZQ/Device/MathsExpect.h"
#include "ZQ/Mesh/reGrannySkinning.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShader.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"

using namespace ZQ;
using ZQTest::GrChain;

namespace {

// Weight is a percentage: the default of 100 gives a control its full weight, and 80 comes out as
// 0.8 in the cross-fade case. Flags of 0 mean endless looping and a fresh start on each change.
AnimChannelRecord Record(int32_t state, int32_t flags = 0, int32_t weight = 100) {
    AnimChannelRecord r;
    r.state = state;
    r.flags = flags;
    r.weight = weight;
    return r;
}

// Each case starts with a skinned object on which no channel plays yet; cases that need a rigid or
// rooted mesh build their own beside it.
class GrannyChannelsTest : public ZQTest::GrannyRenderObjTest {
protected:
    // The assertion guards the bodies below, which dereference the animation state without
    // checking: a fatal failure in SetUp keeps the test body from running.
    void SetUp() override {
        GrannyRenderObjTest::SetUp();
        mesh = LoadMesh(skinned);
        walk = LoadAnim(skinned);
        obj = std::make_unique<GrannyRenderObj>();
        obj->SetMesh(mesh.Get());
        ASSERT_NE(obj->GetAnimState(), nullptr);
    }
    // The object goes before the animation and mesh it was given, and all three go before the base
    // fixture is torn down, the reverse of SetUp.
    void TearDown() override {
        obj.reset();
        walk = nullptr;
        mesh = nullptr;
        GrannyRenderObjTest::TearDown();
    }
    // A null anim stands for the walk animation, so this helper cannot stop a channel; cases that
    // stop one call SetChannelAnim directly. Times and fades are in milliseconds.
    void Play(int32_t channel, const AnimChannelRecord& r, uint32_t t, uint32_t fade, bool restart = true,
              IRenderAnim* anim = nullptr) {
        obj->SetChannelAnim(channel, &r, anim ? anim : walk.Get(), t, fade, restart ? 1 : 0);
    }
    // The time has to be set first, because UpdatePose weighs and samples the controls at the time
    // last set. Fades advance, and end, only through this step, not in SetChannelAnim.
    void PoseAt(uint32_t t) {
        obj->SetAnimTime(t);
        obj->UpdatePose();
    }
    GrannyAnimChannel& Main() { return obj->GetAnimState()->main; }

    GrChain skinned{"SKINNUVS"};
    QAR::RCPtr<GrannyMesh> mesh;
    QAR::RCPtr<GrannyAnim> walk;
    std::unique_ptr<GrannyRenderObj> obj;
};

TEST_F(GrannyChannelsTest, ASkinnedMeshGetsAnInstancePosesAndBindings) {
    GrannyAnimState& s = *obj->GetAnimState();
    EXPECT_EQ(s.boneCount, 3);
    EXPECT_NE(s.instance, nullptr);
    EXPECT_NE(s.worldPoses[0], nullptr);
    // There is one pose for each half of the pose index, so a pose can be read while the other is
    // being written.
    EXPECT_NE(s.worldPoses[1], s.worldPoses[0]);
    // Three bones at 12 floats each, since a skinning matrix is stored as three rows of four.
    EXPECT_EQ(s.matrices[0].size(), 36u);
    ASSERT_EQ(obj->GetOpCount(), 1u);
    auto* op = static_cast<GrannyRenderObj::RenderOp*>(obj->GetOp(0));
    ASSERT_NE(op->GetBinding(), nullptr);
    // The binding covers only the bones the mesh names as slots, two of the skeleton's three.
    EXPECT_EQ(Granny::GrannyGetMeshBindingBoneCount(op->GetBinding()), 2);
    EXPECT_EQ(obj->GetTypeId(), 23089);
    EXPECT_EQ(obj->FindBone(QAR::StrID("mid")), 1);
    EXPECT_EQ(obj->FindBone(QAR::StrID("nothing")), -1);
    // Another mesh kind leaves the object empty, its poses back in the pool.
    obj->SetMesh(nullptr);
    EXPECT_EQ(obj->GetOpCount(), 0u);
    // The reference taken at the top is still read here, so dropping the mesh must empty the state
    // and not destroy it.
    EXPECT_EQ(s.instance, nullptr);
    // One pose per half comes back. The exact count also needs the pool to have been empty when
    // the case began.
    EXPECT_EQ(GetPooledWorldPoseCount(), 2);
    EXPECT_EQ(obj->FindBone(QAR::StrID("mid")), -1);
}

TEST_F(GrannyChannelsTest, ARigidMeshHasNoAnimationState) {
    GrChain rigid("NUV");
    QAR::RCPtr<GrannyMesh> plain = LoadMesh(rigid);
    GrannyRenderObj r;
    r.SetMesh(plain.Get());
    EXPECT_EQ(r.GetOpCount(), 1u);
    EXPECT_EQ(r.GetAnimState(), nullptr);
    r.SetChannelAnim(0, nullptr, walk.Get(), 0, 0, 1);  // ignored: nothing to animate
    EXPECT_EQ(r.GetAnimDuration(), 0);
    EXPECT_EQ(r.FindBone(QAR::StrID("mid")), -1);
}

TEST_F(GrannyChannelsTest, LoopingOnceClampsAndSettingTheSameStateWithFlag2KeepsTheControl) {
    Play(0, Record(4), 0, 0);
    Granny::Control* first = Main().current;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->loopCount, 0);
    EXPECT_FALSE(first->forceClampedLooping);
    EXPECT_EQ(obj->GetAnimDuration(), 2000);
    // State 4 is already playing, so the flag keeps its control and the 200 ms fade has nothing to
    // fade from.
    Play(0, Record(4, AnimChannelRecord::kKeepRunning | AnimChannelRecord::kHoldAtEnd), 500, 200);
    EXPECT_EQ(Main().current, first);  // kept, only its clocks refreshed
    EXPECT_EQ(Main().fading, nullptr);
    // The hold flag turns endless looping (count 0) into a single pass that clamps at its end.
    EXPECT_EQ(first->loopCount, 1);
    EXPECT_TRUE(first->forceClampedLooping);
    // The control's clock runs in seconds: the 500 ms passed above become 0.5.
    EXPECT_FLOAT_EQ(first->clock, 0.5f);
    // Without flag 0x2 the same state starts again.
    Play(0, Record(4), 600, 0);
    // The new control may get the address of the one just freed, so comparing it with first would
    // prove nothing, and first must not be read any more.
    EXPECT_NE(Main().current, nullptr);
    EXPECT_EQ(Main().fading, nullptr);
}

TEST_F(GrannyChannelsTest, ACrossFadeWeighsBothControlsThenFreesTheOldOne) {
    Play(0, Record(1, 0, 80), 0, 0);
    Granny::Control* old = Main().current;
    // The fade starts at 1000 and lasts 200 ms, so it runs until 1200.
    Play(0, Record(2, 0, 80), 1000, 200);
    Granny::Control* next = Main().current;
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(Main().fading, old);
    PoseAt(1100);
    // Halfway in, (1100 - 1000) / 200 = 0.5 is the new control's share, scaled by the record's
    // weight of 80 / 100. The old one gets the remaining 0.5, so the two always add up to 0.8
    // here.
    EXPECT_FLOAT_EQ(next->weight, 0.5f * 0.8f);
    EXPECT_FLOAT_EQ(old->weight, 0.5f * 0.8f);
    EXPECT_EQ(Main().fading, old);
    PoseAt(1150);  // three quarters in: the new control has the larger share
    EXPECT_FLOAT_EQ(next->weight, 0.75f * 0.8f);
    EXPECT_FLOAT_EQ(old->weight, 0.25f * 0.8f);
    PoseAt(1200);
    // The old control is freed once the fade reaches its end, so old is dangling from here on and
    // only next may be read.
    EXPECT_EQ(Main().fading, nullptr);
    EXPECT_EQ(Main().fadeDuration, 0);
    EXPECT_FLOAT_EQ(next->weight, 0.8f);
}

TEST_F(GrannyChannelsTest, NoCrossFadeOrFlag2FreesTheOldControlAtOnce) {
    const struct {
        uint32_t fade;
        // The first case has no fade time; the second has one, but the flag overrides it even
        // though the state differs.
        int32_t flags;
    } cases[] = {{0, 0}, {200, AnimChannelRecord::kKeepRunning}};
    for (const auto& c : cases) {
        Play(0, Record(1), 0, 0);
        Play(0, Record(2, c.flags), 1000, c.fade);
        EXPECT_NE(Main().current, nullptr) << c.fade;
        EXPECT_EQ(Main().fading, nullptr) << c.fade;
        EXPECT_EQ(Main().fadeDuration, 0);
        // The instance's own list shows that the old control was really freed; an empty fading
        // slot alone could also mean it was merely forgotten.
        EXPECT_EQ(obj->GetAnimState()->instance->controls.size(), 1u);
    }
}

TEST_F(GrannyChannelsTest, AnExtraChannelMakesAllSevenAndStopsWithoutAnimation) {
    EXPECT_EQ(obj->GetAnimState()->extra, nullptr);
    // Channel 0 is the main one and channels 1 to 7 map to extra[0] to extra[6], so channel 5
    // lands in extra[4]. The array is created on the first use of any of them.
    Play(5, Record(3), 0, 0);
    ASSERT_NE(obj->GetAnimState()->extra, nullptr);
    GrannyAnimChannel& five = obj->GetAnimState()->extra[4];
    EXPECT_NE(five.current, nullptr);
    EXPECT_EQ(five.record.state, 3);
    // Looks at the whole array: the six channels nobody asked for exist but are idle.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(obj->GetAnimState()->extra[size_t(i)].current == nullptr, i != 4) << i;
    EXPECT_EQ(obj->GetAnimDuration(), 0);  // the main channel plays nothing
    obj->SetChannelAnim(5, nullptr, nullptr, 100, 0, 1);
    EXPECT_EQ(five.current, nullptr);
    // A state of -1 marks a channel that plays nothing.
    EXPECT_EQ(five.record.state, -1);
    // Channel 8 would map to extra[7], one past the end, so it has to be turned away before the
    // array is indexed.
    obj->SetChannelAnim(8, nullptr, walk.Get(), 0, 0, 1);  // no such channel
}

TEST_F(GrannyChannelsTest, AnAnimationWithoutTheModelsTrackGroupLeavesNoControl) {
    ::GrannyTest::ChainFile other;
    // Track groups are matched to the model by name, and the mesh's model is called 'Chain', so
    // nothing in this animation fits it.
    other.group.name = "somebody else";
    QAR::RCPtr<GrannyAnim> foreign = LoadAnim(other);
    // The capture has to exist before the change below, which is what writes the message.
    TestSupport::LogCapture log;
    Play(0, Record(7), 0, 0, true, foreign.Get());
    EXPECT_EQ(Main().current, nullptr);
    // The record must not keep state 7, or the channel would claim to play something it has no
    // control for.
    EXPECT_EQ(Main().record.state, -1);
    EXPECT_TRUE(obj->GetAnimState()->instance->controls.empty());  // the started control was freed
    EXPECT_NE(log.Text().find("unable to find the corresponding track group for model 'Chain' in animation 'walk'"),
              std::string::npos);
}

TEST_F(GrannyChannelsTest, BoneMatricesAreTheFirstThreeColumnsAsRows) {
    Play(0, Record(1), 0, 0);
    PoseAt(1000);
    const float* m = Granny::GrannyGetWorldPose4x4(obj->GetWorldPose(), 2);
    ASSERT_NE(m, nullptr);
    float out[12];
    // The -1 fill makes any element that GetBoneMatrix leaves unwritten show up in the comparison.
    for (float& f : out) f = -1;
    obj->GetBoneMatrix(2, out);
    // The pose keeps its translation in elements 12 to 14. Reading down the columns puts it at the
    // end of each row: out[3] is m[12], out[7] is m[13] and out[11] is m[14].
    const int order[12] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[i], m[order[i]]) << i;
    D3D9::Matrix full;
    obj->GetBoneTransform(2, full);
    // The pose's fourth column is not copied but set to 0, 0, 0, 1, which leaves a plain affine
    // matrix.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(full.m[i / 4][i % 4], i % 4 == 3 ? (i == 15 ? 1.0f : 0.0f) : m[i]) << i;
    // The track group's placement (z 5) is the roots' parent without a root bone.
    EXPECT_NEAR(Granny::GrannyGetWorldPose4x4(obj->GetWorldPose(), 0)[14], 5.0f, 1e-5f);
    float untouched[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // The chain has bones 0 to 2, so 3 is the first index out of range; the caller's buffer must
    // stay as it was.
    obj->GetBoneMatrix(3, untouched);  // no such bone
    EXPECT_EQ(untouched[0], 9.0f);
}

TEST_F(GrannyChannelsTest, AMeshWithARootBoneSamplesWithTheIdentityOffset) {
    GrChain rooted("SKINNUVS");
    rooted.allBones[0].name = "GrannyRootBone";
    // The slots name bones by string, so they have to follow the renaming above for the mesh to
    // bind to its root.
    rooted.Slots({"tip", "GrannyRootBone"});
    QAR::RCPtr<GrannyMesh> m = LoadMesh(rooted);
    ASSERT_TRUE(m->HasRootBone());
    QAR::RCPtr<GrannyAnim> a = LoadAnim(rooted);
    GrannyRenderObj r;
    r.SetMesh(m.Get());
    AnimChannelRecord rec = Record(1);
    r.SetChannelAnim(0, &rec, a.Get(), 0, 0, 1);
    r.SetAnimTime(0);
    r.UpdatePose();
    // The same element is 5 for a chain without a root bone; here the track group's placement is
    // left out and the root stays at 0.
    EXPECT_NEAR(Granny::GrannyGetWorldPose4x4(r.GetWorldPose(), 0)[14], 0.0f, 1e-5f);
}

TEST_F(GrannyChannelsTest, SkinningMatricesFollowThePoseOfTheCallersHalf) {
    Play(0, Record(1), 0, 0);
    PoseAt(2000);
    const float* matrices = obj->GetSkinningMatrices();
    ASSERT_NE(matrices, nullptr);
    const Granny::Skeleton* skeleton = Granny::GrannyGetSourceSkeleton(obj->GetAnimState()->instance);
    float m[16];
    // Inverse world comes first: it takes a vertex from the rest pose into the bone's space, and
    // the current world then carries it to the posed place. Swapping the factors gives a different
    // matrix.
    Granny::Multiply4x4(skeleton->bones[2].inverseWorld4x4, Granny::GrannyGetWorldPose4x4(obj->GetWorldPose(), 2), m);
    // Bone 2 starts at float 2 * 12 = 24. Its rows are the product's columns, so the translation
    // m[12] ends up at matrices[27].
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 4; ++row) EXPECT_FLOAT_EQ(matrices[24 + col * 4 + row], m[row * 4 + col]);
    // The other half is untouched until the pose index flips.
    const int32_t half = GrannyPoseHalf();
    EXPECT_EQ(obj->GetAnimState()->matrices[1 - half][24], 0.0f);
}

TEST_F(GrannyChannelsTest, ShadowPassQueuesOnlyOpsOfShadowCastingMaterials) {
    Material casting, plain, receiving;
    // Bit 0x200 makes a material cast shadows and bit 0x400 makes it receive them. The two are
    // independent, as the receiving-only material shows.
    casting.flags = 0x200 | 0x400;
    plain.flags = 0;
    receiving.flags = 0x400;
    obj->SetMaterials(&receiving);
    EXPECT_FALSE(obj->CastsShadow());
    EXPECT_TRUE(obj->ReceivesShadow());
    ZQTest::PassQueue queue;
    for (Material* m : {&casting, &plain}) {
        obj->SetMaterials(m);
        const bool casts = m == &casting;
        EXPECT_EQ(obj->IsShadowExcluded(), !casts);
        EXPECT_EQ(obj->CastsShadow(), casts);
        EXPECT_EQ(obj->ReceivesShadow(), casts);
        EXPECT_EQ((obj->GetRenderFlags() & RenderFlag::ReceivesShadows) != 0, casts);
        EXPECT_NE(obj->GetRenderFlags() & 0x20, 0u);
        for (int32_t pass : {RenderPass::Main, RenderPass::Shadow}) {
            queue.SetPass(pass);
            queue.Clear();
            obj->AddToQueue(&queue);
            // Of the four combinations only the shadow pass with the plain material queues
            // nothing; the main pass takes the op whatever its shadow flags.
            EXPECT_EQ(queue.ops.size(), pass == RenderPass::Shadow && !casts ? 0u : 1u) << pass << casts;
        }
    }
}

TEST_F(GrannyChannelsTest, FadedOpsAreTranslucentWhateverTheirMaterial) {
    Material opaque, see;
    opaque.flags = 0;
    see.flags = 0x4;
    obj->SetMaterials(&opaque);
    // The op is fetched once and asked again after each change, so its answer must come from the
    // object's current opacity and material, not from a copy made earlier.
    IRenderOp* op = obj->GetOp(0);
    EXPECT_FALSE(op->IsTranslucent());
    EXPECT_FALSE(obj->IsFirstMaterialTranslucent());
    obj->SetOpacity(0.5f);
    EXPECT_TRUE(op->IsTranslucent());
    // Back to full opacity, so that the translucency seen next can come only from the material's
    // 0x4 bit.
    obj->SetOpacity(1.0f);
    obj->SetMaterials(&see);
    EXPECT_TRUE(op->IsTranslucent());
    EXPECT_TRUE(obj->IsFirstMaterialTranslucent());
}

TEST_F(GrannyChannelsTest, DestroyingARegisteredObjectClearsItsEntries) {
    GrannySkinningRegistry::Add(obj.get());
    // The destructor has to clear the registry's entry, or the step below would follow a dangling
    // pointer. TearDown's own reset then finds nothing left to destroy.
    obj.reset();
    UpdateGrannySkinning();  // the cleared entry is skipped
    EXPECT_EQ(GrannySkinningRegistry::Size(), 0u);
}

// ---- ops ----

TEST_F(GrannyChannelsTest, RigidOpsDrawWithTheDequantisationSkinnedOpsWithTheWorldAlone) {
    GrChain rigid("NUV");
    QAR::RCPtr<GrannyMesh> plain = LoadMesh(rigid);
    GrannyRenderObj r;
    r.SetMesh(plain.Get());
    Transform& t = r.GetTransform();
    t.position = {10, 20, 30};
    t.scale = 2;
    // Both objects get the same placement, so any difference between the two matrices comes from
    // the kind of mesh.
    obj->GetTransform() = t;
    r.StoreDrawWorld();  // what queueing does
    obj->StoreDrawWorld();
    auto* rigidOp = static_cast<GrannyRenderObj::RenderOp*>(r.GetOp(0));
    auto* skinOp = static_cast<GrannyRenderObj::RenderOp*>(obj->GetOp(0));
    // Vectors are multiplied from the left, so the dequantisation is applied first and the
    // placement second.
    ZQTest::ExpectMatrixNear(rigidOp->GetWorldMatrix(), D3D9::MatrixMultiply(plain->GetDequantisation(), t.ToMatrix()));
    // A skinned op leaves the dequantisation out of its world matrix; its quantisation record is
    // uploaded separately as UnpackCoef.
    ZQTest::ExpectMatrixNear(skinOp->GetWorldMatrix(), t.ToMatrix());
    // Instance rows: the world's columns, then the colour modifier and the misc values.
    const D3D9::Vec4 colour{0.1f, 0.2f, 0.3f, 0.4f}, misc{5, 6, 7, 8};
    rigidOp->AddInstanceData(QAR::StrID("Other"), ParamKind::Vector, &misc, 1);
    rigidOp->AddInstanceData(QAR::StrID("ColorModifier"), ParamKind::Vector, &colour, 1);
    // Entries are counted in the order they were added, whatever their name: "Other" took 0, so
    // the colour is 1.
    EXPECT_EQ(rigidOp->GetColorModifierEntry(), 1);
    // 255 means that no such entry was added.
    EXPECT_EQ(rigidOp->GetMiscEntry(), 255);
    float rows[20];
    for (float& f : rows) f = -3;
    // Five rows of four floats: 0 to 2 hold the world, 3 the colour and 4 the misc values.
    rigidOp->GetInstanceRows(rows, 5);
    const D3D9::Matrix w = rigidOp->GetWorldMatrix();
    for (int r3 = 0; r3 < 3; ++r3)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(rows[r3 * 4 + c], w.m[c][r3]);
    EXPECT_EQ(rows[12], 0.1f);
    EXPECT_EQ(rows[15], 0.4f);
    EXPECT_EQ(rows[16], -3.0f);  // no misc entry: row 4 untouched
    rigidOp->AddInstanceData(QAR::StrID("MiscInstancedParams"), ParamKind::Vector, &misc, 1);
    rigidOp->GetInstanceRows(rows, 5);
    EXPECT_EQ(rows[16], 5.0f);
    EXPECT_EQ(rows[19], 8.0f);
}

TEST_F(GrannyChannelsTest, AnInstanceRunOfEightRigidObjectsCarriesWhatTheirSingleDrawsWould) {
    GrChain rigid("NUV");
    QAR::RCPtr<GrannyMesh> plain = LoadMesh(rigid);
    Material material;
    const D3D9::Vec4 colour{0.5f, 0.25f, 1, 1};
    std::vector<std::unique_ptr<GrannyRenderObj>> objects;
    for (int i = 0; i < 8; ++i) {
        objects.push_back(std::make_unique<GrannyRenderObj>());
        GrannyRenderObj& o = *objects.back();
        o.SetMesh(plain.Get());
        o.SetMaterials(&material);
        o.GetTransform().SetPosition(float(i), 2.0f * float(i), 1);
        // Steps of 0.125 are exact in binary, and each object gets a placement of its own, so a
        // row written to the wrong slice cannot pass unnoticed.
        o.GetTransform().SetScale(1.0f + 0.125f * float(i));
        o.StoreDrawWorld();
        o.GetOp(0)->AddInstanceData(QAR::StrID("ColorModifier"), ParamKind::Vector, &colour, 1);
    }
    // The stream holds the runs' rows back to back; the guard after each run's rows stays.
    for (uint32_t rows : {3u, 4u}) {
        // The four extra floats catch a last op that writes more rows than asked: with three rows
        // each, a stray colour would land on stream[96].
        std::vector<float> stream(8 * rows * 4 + 4, -9.0f);
        for (int i = 0; i < 8; ++i) objects[size_t(i)]->GetOp(0)->WriteInstanceRows(&stream[size_t(i) * rows * 4], rows);
        for (int i = 0; i < 8; ++i) {
            auto* op = static_cast<GrannyRenderObj::RenderOp*>(objects[size_t(i)]->GetOp(0));
            // The same mesh and material must give the same key however the objects are placed.
            EXPECT_EQ(op->GetSortKey(), objects[0]->GetOp(0)->GetSortKey());
            const D3D9::Matrix single = op->GetWorldMatrix();  // what Render hands the shader
            const float* r = &stream[size_t(i) * rows * 4];
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 4; ++k) EXPECT_EQ(r[c * 4 + k], single.m[k][c]) << i << " " << c;
            // With three rows r[12] already belongs to the next object, or to the guard after the
            // last one.
            if (rows == 4) {
                EXPECT_EQ(r[12], 0.5f);
            }
        }
        EXPECT_EQ(stream[8 * rows * 4], -9.0f) << rows;
    }
    EXPECT_EQ(objects[3]->GetOp(0)->GetMaxInstances(), 1);
}

TEST_F(GrannyChannelsTest, DeclarationsFollowTheInstancingMethod) {
    auto* op = obj->GetOp(0);
    const uint32_t format = uint32_t(mesh->GetSubMesh(0).formatIndex);
    {
        ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 1);
        // The declarations are set up after the method has changed, so that they are made for the
        // method under test.
        GrannyVF_Init();
        EXPECT_EQ(op->GetVertexDecl(0, false), GrannyVF_GetDecl(format));
        // Without this check the comparison above would also hold if both sides were null.
        EXPECT_NE(op->GetVertexDecl(0, false), nullptr);
        GrannyVF_Release();
    }
    ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 2);
    GrannyVF_Init();
    // Under method 2 a slot of -1 yields no declaration, while slot 0 yields the instanced one
    // below.
    EXPECT_EQ(op->GetVertexDecl(-1, false), nullptr);
    EXPECT_EQ(op->GetVertexDecl(0, true), nullptr);  // no instanced shader in the slot
    EXPECT_EQ(op->GetVertexDecl(0, false), GrannyVF_GetInstancedDecl(format, 0));
    EXPECT_NE(op->GetVertexDecl(0, false), nullptr);
    GrannyVF_Release();
    GrannyVF_Init();
}

// Draws through a compiled effect with the bone array, reading back what the op uploaded.
class GrannyOpUploadTest : public ZQTest::GrannyRenderObjTest {
protected:
    void SetUp() override {
        GrannyRenderObjTest::SetUp();
        InitShaderGlobals(device);
        TextureManager::Create(false)->SetDevice(device);
        SetDiffuseOverrideTextures(-1, -1, -1, -1);
        // The global keeps a pointer to this fixture's block, which is why TearDown clears it
        // before the block is destroyed.
        SetCurrentShaderParams(&block);
    }
    // The shader is let go while the device and the texture manager still exist.
    void TearDown() override {
        SetCurrentShaderParams(nullptr);
        shader = nullptr;
        SetDiffuseOverrideTextures(-1, -1, -1, -1);
        TextureManager::Destroy();
        InitShaderGlobals(nullptr);
        GrannyRenderObjTest::TearDown();
    }
    // The technique has an empty pass, since only the declared parameters matter: each case
    // declares what it wants to read back.
    void Compile(const std::string& declarations) {
        root.dir.Write("shaders/g.fx", declarations + "technique T { pass P { } }\n");
        shader = new Shader;
        ASSERT_TRUE(shader->CompileFromSource("shaders/g.fx", 0, ShaderDesc{}));
    }
    // The count is in floats and GetValue takes bytes, hence the factor of 4. The -1 fill keeps a
    // failed read from looking like real data.
    std::vector<float> Values(const char* name, uint32_t floats) {
        D3D9::IEffect* fx = shader->GetEffect();
        std::vector<float> out(floats, -1.0f);
        EXPECT_TRUE(D3D9::Succeeded(fx->GetValue(fx->GetParameterByName({}, name), out.data(), floats * 4))) << name;
        return out;
    }

    TestSupport::ScopedNativeRoot root;
    ShaderParams block;
    QAR::RCPtr<Shader> shader;
};

TEST_F(GrannyOpUploadTest, BonesGoUpInBindingOrderWithTheQuantisationRecord) {
    GrChain chain("SKINNUVS", 10);
    // The slots are out of skeleton order on purpose of the check: they are bones 7, 2 and 9, so
    // an upload in skeleton order would not match.
    chain.Slots({"b7", "tip", "b9"});
    QAR::RCPtr<GrannyMesh> mesh = LoadMesh(chain);
    QAR::RCPtr<GrannyAnim> anim = LoadAnim(chain);
    GrannyRenderObj obj;
    obj.SetMesh(mesh.Get());
    AnimChannelRecord rec = Record(1);
    obj.SetChannelAnim(0, &rec, anim.Get(), 0, 0, 1);
    obj.SetAnimTime(700);
    obj.UpdatePose();
    obj.GetTransform().SetPosition(1, 2, 3);
    ZQTest::RecordingQueue queue;
    // Queueing stores the world matrix the draw will use, so the placement has to be set before it
    // and later changes do not reach this draw.
    ASSERT_TRUE(obj.AddToQueue(&queue));
    const D3D9::Matrix queued = obj.GetTransform().ToMatrix();
    // The next frame's placement, written while this frame draws, stays out of the draw.
    obj.GetTransform().SetPosition(4, 5, 6);
    // Thirty vectors hold ten bones at three rows each, far more than the three bound bones fill.
    Compile("float4 Skeleton[30];\nfloat4 UnpackCoef;\nfloat4x4 World;\n");
    // Sevens in every register make visible which ones the op writes and which it leaves alone.
    const std::vector<D3D9::Vec4> sevens(30, D3D9::Vec4{7, 7, 7, 7});
    shader->SetSkeleton(sevens.data(), 10);
    obj.GetOp(0)->Render(shader.Get(), 0, 0);
    const std::vector<float> uploaded = Values("Skeleton", 30 * 4);
    const float* matrices = obj.GetSkinningMatrices();
    const int bones[3] = {7, 2, 9};
    // Slot 0 is bone 7, so uploaded[0..11] must equal matrices[84..95]; slot 1 is bone 2 and takes
    // matrices[24..35].
    for (int i = 0; i < 3; ++i)
        for (int f = 0; f < 12; ++f) EXPECT_EQ(uploaded[size_t(i * 12 + f)], matrices[bones[i] * 12 + f]) << i << " " << f;
    EXPECT_EQ(uploaded[36], 7.0f);  // nine vectors, no more
    const std::vector<float> coef = Values("UnpackCoef", 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(coef[size_t(i)], mesh->GetQuantisationRecord()[i]);
    const std::vector<float> world = Values("World", 16);
    // The translation read back has to be the queued (1, 2, 3), not the (4, 5, 6) set afterwards.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(world[size_t(i)], queued.m[i / 4][i % 4]);
}

}  // namespace
