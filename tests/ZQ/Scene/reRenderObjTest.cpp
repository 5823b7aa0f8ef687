// Render objects and operations: defaults, per-object values, world bounds, the sort key, and
// shader resolution per pass with its refusal off the device thread, the hand-over to the device
// thread's queues and the serving there.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "ZQ/Device/RenderObjFixture.h"

using namespace ZQ;
using ZQTest::FakeOp;
using ZQTest::FakeRenderObj;

namespace {

TEST(RenderObjBase, DefaultsOfANewObjectAndOp) {
    // The count is shared by the whole program and other tests add to it, so the check below is on
    // the difference, not on a fixed number.
    const uint32_t created = GetCreatedRenderObjCount();
    FakeRenderObj obj;
    EXPECT_EQ(GetCreatedRenderObjCount(), created + 1);
    EXPECT_EQ(obj.GetCullStamp(), 1);  // never taken as tested by the first cull of a frame
    EXPECT_EQ(obj.GetRenderFlags(), 0x40000000u);
    EXPECT_EQ(obj.GetCellCode(), -1);
    EXPECT_EQ(obj.GetOpacity(), 1.0f);
    EXPECT_FALSE(obj.GetTransform().IsPlaced());
    EXPECT_EQ(obj.GetLodIndex(), -1);
    EXPECT_EQ(obj.FindBone(QAR::StrID("x")), -1);
    FakeOp& op = obj.Op();
    EXPECT_EQ(op.GetShaderFlags(), 0x40000000u);
    EXPECT_EQ(op.GetTranslucentFirst(), 1);
    EXPECT_TRUE(op.IsActive());
    EXPECT_EQ(op.GetStencilRef(), -1);
    obj.Hide();
    // Hide adds the bit 0x8000 to the flags and leaves 0x40000000 in place; Show takes that one
    // bit away again.
    EXPECT_EQ(obj.GetRenderFlags(), 0x40008000u);
    obj.Show();
    EXPECT_EQ(obj.GetRenderFlags(), 0x40000000u);
}

TEST(RenderObjBase, TenValuesPerOpAndNoKeyTwice) {
    FakeOp op;
    float values[11] = {};
    for (int i = 0; i < 10; ++i) op.AddInstanceData(QAR::StrID(("V" + std::to_string(i)).c_str()), 1, &values[i], 1);
    ASSERT_EQ(op.GetInstanceDataCount(), 10u);
    // With ten values held, one more is dropped without an error: the count stays at 10, and the
    // loop below makes sure it did not replace one of the earlier ten.
    op.AddInstanceData(QAR::StrID("Eleventh"), 1, &values[10], 1);
    EXPECT_EQ(op.GetInstanceDataCount(), 10u);
    for (uint32_t i = 0; i < 10; ++i) EXPECT_NE(op.GetInstanceData()[i].key, QAR::StrID("Eleventh"));

    FakeOp other;
    other.AddInstanceData(QAR::StrID("Tint"), 1, &values[0], 1);
    // The key is taken already, so the whole second call is ignored: value, kind and count stay
    // those of the first.
    other.AddInstanceData(QAR::StrID("Tint"), 2, &values[1], 3);
    ASSERT_EQ(other.GetInstanceDataCount(), 1u);
    // The op keeps the caller's pointer, not a copy of the floats, so the array has to live as
    // long as the op may read it.
    EXPECT_EQ(other.GetInstanceData()[0].value, &values[0]);
    EXPECT_EQ(other.GetInstanceData()[0].kind, 1);
}

TEST(RenderObjBase, WorldSphereFromTheLocalSphereAndThePlacement) {
    struct Case {
        float sphere[4];
        D3D9::Vec3 rows[3];
        float scale;
        D3D9::Vec3 position;
        float want[4];
    };
    // The centre is multiplied as a row vector, scaled, then moved. Third case: 1*(1,0,0) +
    // 2*(0,0,1) + 3*(0,-1,0) = (1,-3,2), times 0.5 gives (0.5,-1.5,1), and radius 1 becomes 0.5.
    // Swapped rows and columns would give (0.5,1.5,-1).
    const Case cases[] = {
        {{1, 0, 0, 2}, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}, 2, {10, 0, 0}, {10, 2, 0, 4}},
        {{0, 0, 0, 3}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1, {5, 6, 7}, {5, 6, 7, 3}},
        {{1, 2, 3, 1}, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}, 0.5f, {0, 0, 0}, {0.5f, -1.5f, 1, 0.5f}},
    };
    for (const Case& c : cases) {
        FakeRenderObj obj;
        std::copy(c.sphere, c.sphere + 4, obj.sphere);
        Transform& t = obj.GetTransform();
        std::copy(c.rows, c.rows + 3, t.rows);
        t.scale = c.scale;
        t.position = c.position;
        // The world sphere is worked out here from the local sphere and the placement, so both
        // have to be set before the call.
        obj.UpdateWorldBounds();
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(obj.GetWorldSphere()[i], c.want[i]) << i;
    }
}

TEST(RenderObjBase, SortKeyFoldsEachPartTo16Bits) {
    // Makes pointers out of plain numbers; they point at nothing, and only their bits go into the
    // key.
    const auto ptr = [](uintptr_t v) { return reinterpret_cast<const void*>(v); };
    struct Case {
        uintptr_t vb;
        uint32_t offset;
        uintptr_t ib;
        uint32_t start;
        uint64_t want;
    };
    // Each part is folded by xor of its 16-bit pieces, vertex buffer in the top bits, then offset,
    // index buffer and start. Second case: 1^2=3, 3^4=7, 5^6=3, 7^8=F. In the last case the
    // pointer's two halves cancel, 1^1=0, which leaves only the start index.
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {0x00010002, 0x30004, 0x00050006, 0x70008, 0x0003'0007'0003'000Full},
        {0x1234, 0x10000, 0xFFFF0000, 0xFFFF, 0x1234'0001'FFFF'FFFFull},
        {uintptr_t(0x0000000100000001ull), 0, 0, 1, 0x0000'0000'0000'0001ull},  // the upper half folds in
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeRenderSortKey(ptr(c.vb), c.offset, ptr(c.ib), c.start), c.want) << std::hex << c.want;
}

class RenderObjShaderTest : public ZQTest::RenderObjTest {};

TEST_F(RenderObjShaderTest, PassShadersAndReflectionsWithoutTheShadowedVariant) {
    Material m = MaterialOf("shaders/inst.fx", true);
    Shader* shadowed = m.GetShader(0x14);
    Shader* plain = m.GetShader(0);
    ASSERT_TRUE(shadowed && plain);
    // The two variants must differ, or the reflection check further down could not tell which one
    // was picked.
    ASSERT_NE(shadowed, plain);
    Shader* instanced = nullptr;
    ASSERT_TRUE(m.GetInstancedShader(0x14, instanced));
    // Empty shaders serve as companions, since only their addresses are compared. The instanced
    // shader gets no depth companion, which is why instanced slot 3 is expected to be null.
    QAR::RCPtr<Shader> shadow = new Shader, depth = new Shader, instancedShadow = new Shader;
    shadowed->SetShadowCompanion(shadow.Get());
    shadowed->SetDepthCompanion(depth.Get());
    instanced->SetShadowCompanion(instancedShadow.Get());

    FakeRenderObj obj;
    FakeOp& op = obj.Op();
    float tint[4] = {};
    op.AddInstanceData(QAR::StrID("Tint"), ParamKind::Vector, tint, 1);
    const uint32_t resolutions = GetShaderResolutionCount();
    op.SetMaterial(&m, &obj, &m);
    // Set on the object, the flags reach its op too, and the shaders of all four passes are chosen
    // before the call returns, because this is the device thread.
    obj.SetFlags(0x14);
    EXPECT_EQ(obj.GetRenderFlags(), 0x14u);
    EXPECT_EQ(op.GetShaderFlags(), 0x14u);
    EXPECT_EQ(op.GetShader(0), shadowed);
    EXPECT_EQ(op.GetInstancedShader(0), instanced);
    EXPECT_EQ(op.GetShader(1), plain);  // reflections never receive shadows
    EXPECT_EQ(op.GetShader(1)->GetDesc().variant, 0);
    EXPECT_EQ(op.GetShader(2), shadow.Get());
    EXPECT_EQ(op.GetInstancedShader(2), instancedShadow.Get());
    EXPECT_EQ(op.GetShader(3), depth.Get());
    EXPECT_EQ(op.GetInstancedShader(3), nullptr);
    EXPECT_GT(GetShaderResolutionCount(), resolutions);
    EXPECT_TRUE(op.GetInstanceData()[0].single[0]);  // "Tint" resolved on the new shader
    EXPECT_FALSE(HasQueuedDeviceWork());

    // The same flags again touch no op.
    const int before = op.resolutions;
    obj.SetFlags(0x14);
    EXPECT_EQ(op.resolutions, before);
    // The companions are locals declared after the material and so are destroyed before it; they
    // are detached while both sides still exist.
    shadowed->SetShadowCompanion(nullptr);
    shadowed->SetDepthCompanion(nullptr);
    instanced->SetShadowCompanion(nullptr);
}

TEST_F(RenderObjShaderTest, OffTheDeviceThreadNewShadersAreRefusedQueuedAndServedOnTheDevice) {
    Material m = MaterialOf("shaders/one.fx", false);
    FakeRenderObj obj;
    std::thread builder([&] {
        obj.Op().SetMaterial(&m, &obj, &m);  // no shader made yet: the pair goes to the device
        obj.SetFlags(0x80);
    });
    // Joining first means that the checks below read the object with no other thread at work on
    // it.
    builder.join();
    EXPECT_EQ(obj.Op().GetShader(0), nullptr);
    EXPECT_EQ(obj.GetRenderFlags(), 0x40000000u);  // kept until the device thread served it
    EXPECT_TRUE(HasQueuedDeviceWork());

    // The test's own thread is the device thread, so the material and the flags left waiting by
    // the builder are applied here.
    ProcessDeviceQueues();
    EXPECT_EQ(obj.materialsSet, 1);
    EXPECT_EQ(obj.GetRenderFlags(), 0x80u);
    ASSERT_NE(obj.Op().GetShader(0), nullptr);
    EXPECT_EQ(obj.Op().GetShader(0)->GetDesc().variant, 0x4);
    EXPECT_FALSE(HasQueuedDeviceWork());

    // Off the device thread every change of flags waits for the device thread, even one that
    // keeps every shader: the device may be drawing the object with its flags meanwhile. The
    // device takes them in the order they came.
    FakeRenderObj second;
    // Set on the device thread, so this material does not wait in the queue; only the flag changes
    // below do.
    second.Op().SetMaterial(&m, &second, &m);
    std::thread again([&] {
        second.SetFlags(0x1);
        // The last change has to win: served in the opposite order, the object would end with 0x1
        // instead of 0x80.
        second.SetFlags(0x80);
    });
    again.join();
    EXPECT_EQ(second.GetRenderFlags(), 0x40000000u);
    EXPECT_TRUE(HasQueuedDeviceWork());
    ProcessDeviceQueues();
    EXPECT_EQ(second.GetRenderFlags(), 0x80u);
}

TEST_F(RenderObjShaderTest, AnOpWithoutMaterialOnlyTakesTheFlags) {
    FakeOp op;
    // With no material there is no shader to look up or make, so the call succeeds even off the
    // device thread and leaves the shader slots null.
    std::thread other([&] { EXPECT_TRUE(op.ResolveShaders(0x10)); });
    other.join();
    EXPECT_EQ(op.GetShaderFlags(), 0x10u);
    EXPECT_EQ(op.GetShader(0), nullptr);
}

TEST_F(RenderObjShaderTest, AChangedShaderCounterResolvesEveryHandleAgain) {
    Material m = MaterialOf("shaders/one.fx", false);
    FakeRenderObj obj(2);
    float tint[4] = {};
    // Given to the object, the value goes to each of its ops; the checks below find it on op 1 and
    // see it cleared from op 0.
    obj.AddInstanceDataToOps(QAR::StrID("Tint"), tint);
    for (uint32_t i = 0; i < 2; ++i) obj.Op(i).SetMaterial(&m, &obj, &m);
    obj.CheckShaderStamp();  // nothing changed since construction
    // Read after a first check has run, so the second check must add nothing while the counter
    // stands still.
    const uint32_t counted = GetShaderResolutionCount();
    obj.CheckShaderStamp();
    EXPECT_EQ(GetShaderResolutionCount(), counted);

    QAR::RCPtr<Shader> released = new Shader;
    // The shader is compiled first so that there is an effect to release; it belongs to neither
    // op, yet the counter is shared and both ops resolve again.
    ASSERT_TRUE(released->CompileFromSource("shaders/one.fx", 0, ShaderDesc{}));
    released->ReleaseEffect();  // the engine's counter moves on
    obj.CheckShaderStamp();
    EXPECT_EQ(obj.GetShaderStamp(), GetShaderChangeCounter());
    EXPECT_EQ(GetShaderResolutionCount(), counted + 8);  // four slots of two ops
    EXPECT_TRUE(obj.Op(1).GetInstanceData()[0].single[0]);
    obj.ClearInstanceData();
    EXPECT_EQ(obj.Op(0).GetInstanceDataCount(), 0u);
}

}  // namespace
