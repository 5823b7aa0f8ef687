// The game render object as a render object: drawing through its child, the answers it forwards,
// the child dropped and handed to the collector, and its pool.
#include <gtest/gtest.h>

#include <vector>

#include "Device/RenderObjFixture.h"
#include "QAR/memFixedAlloc.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"

using namespace ZQ;
using ZQTest::FakeRenderObj;

namespace {

class LodChild : public FakeRenderObj {
public:
    using FakeRenderObj::FakeRenderObj;
    int32_t GetLodIndex() const override { return 2; }
    int32_t GetLodVertexCount() const override { return 300; }
    int32_t GetLodTriangleCount() const override { return 100; }
};

class GameRenderObjTest : public testing::Test {
protected:
    void SetUp() override {
        memory.resize(size_t(QAR::FixedSizeAllocator::ElementStride(GameRenderObjRecordSize())) * 4 + 128);
        CreateGameRenderObjPool(4, memory.data());
    }
    void TearDown() override {
        SetRenderObjGC(nullptr);
        DestroyGameRenderObjPool();
    }
    GameRenderObj* Make(VYK::GameObject* object) { return new (AllocGameRenderObj()) GameRenderObj(object, 0); }

    std::vector<uint8_t> memory;
};

TEST_F(GameRenderObjTest, DrawsThroughItsChild) {
    GameRenderObj* record = Make(nullptr);
    EXPECT_EQ(record->GetTypeId(), 27214);
    EXPECT_EQ(record->GetLodIndex(), -1);
    EXPECT_EQ(record->GetOpCount(), 0u);
    EXPECT_TRUE(record->IsShadowExcluded());
    EXPECT_FALSE(record->CastsShadow());  // no child to ask
    EXPECT_FALSE(record->ReceivesShadow());
    EXPECT_FALSE(record->AddToQueue(nullptr));
    EXPECT_EQ(record->GetVisibility(), 0.0f);

    int deleted = 0;
    auto* child = new LodChild(2, &deleted);
    child->sphere[3] = 5;
    record->SetChildRenderObj(child);
    EXPECT_EQ(child->Op(1).GetCallback(), record);  // the child's ops call the record before drawing
    EXPECT_EQ(record->GetLodIndex(), 0);  // its own level of detail, once it draws
    EXPECT_EQ(record->GetLodVertexCount(), 300);   // the first level-of-detail answer
    EXPECT_EQ(record->GetLodTriangleCount(), 100);  // the second
    EXPECT_EQ(record->GetOpCount(), 2u);
    EXPECT_EQ(record->GetOp(1), &child->Op(1));
    float sphere[4];
    record->GetLocalSphere(sphere);
    EXPECT_EQ(sphere[3], 5.0f);
    EXPECT_EQ(record->GetVisibility(), 1.0f);

    record->DropChildRenderObj();
    EXPECT_FALSE(child->Op(0).IsActive());
    EXPECT_FALSE(child->Op(1).IsActive());
    EXPECT_EQ(record->GetChildRenderObj(), nullptr);
    delete record;
    EXPECT_EQ(deleted, 0);  // a dropped child belongs to whoever dropped it
    delete child;
}

TEST_F(GameRenderObjTest, ItsChildGoesToTheCollectorWithIt) {
    RenderObjGC gc;
    SetRenderObjGC(&gc);
    auto* object = reinterpret_cast<VYK::GameObject*>(uintptr_t(0x1000));
    GameRenderObj* record = Make(object);
    EXPECT_EQ(record->GetGameObject(), object);
    int deleted = 0;
    record->SetChildRenderObj(new FakeRenderObj(1, &deleted));
    EXPECT_EQ(GetGameRenderObjCount(), 1);
    record->ForgetObject();
    gc.Push(record);
    SetRenderFrameNumber(6);
    gc.Collect(6);  // its owner is gone and it is six frames old
    EXPECT_EQ(GetGameRenderObjCount(), 0);
    EXPECT_EQ(gc.GetDroppedCount(), 1u);  // the child waits for the frames in flight
    EXPECT_EQ(deleted, 0);
    gc.CollectAll();
    SetRenderFrameNumber(0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(GetGameRenderObjAllocator()->GetFreeCount(), 4u);
}

}  // namespace
