// Channel changes of an animated run-time object meet the "Granny skinning" thread's step: both go
// through the registry's lock, so the controls the step weighs and samples are never the ones a
// channel change is freeing. The building thread places and queues an object for the next frame
// while the device draws it with the world matrix of the frame it draws. Run under
// ThreadSanitizer with the thread suites.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GrannyRenderObjFixture.h"
#include "ZQ/Mesh/reGrannyRenderOp.h"

using namespace ZQ;

namespace {

class GrannySkinningThreadTest : public ZQTest::GrannyRenderObjTest {};

TEST_F(GrannySkinningThreadTest, ChannelChangesAgainstTheSkinningStep) {
    ZQTest::GrChain chain("SKINNUVS");
    QAR::RCPtr<GrannyMesh> mesh = LoadMesh(chain);
    QAR::RCPtr<GrannyAnim> anim = LoadAnim(chain);
    GrannyRenderObj obj;
    obj.SetMesh(mesh.Get());
    ASSERT_NE(obj.GetAnimState(), nullptr);
    constexpr int kRounds = 200;
    std::atomic<int> stepped{0};
    std::thread skinning([&] {
        for (int i = 0; i < kRounds; ++i) {
            GrannySkinningRegistry::Add(&obj);
            UpdateGrannySkinning();
            stepped.fetch_add(1, std::memory_order_relaxed);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        AnimChannelRecord r;
        r.state = i % 3;
        obj.SetChannelAnim(i % 2 ? 0 : 3, &r, anim.Get(), uint32_t(i * 10), 50, 1);
    }
    skinning.join();
    EXPECT_EQ(stepped.load(), kRounds);
    EXPECT_EQ(GrannySkinningRegistry::Size(), 0u);
    EXPECT_NE(obj.GetAnimState()->main.current, nullptr);
}

TEST_F(GrannySkinningThreadTest, ThePlacementOfTheNextFrameAgainstTheDraw) {
    ZQTest::GrChain chain("SKINNUVS");
    QAR::RCPtr<GrannyMesh> mesh = LoadMesh(chain);
    GrannyRenderObj obj;
    obj.SetMesh(mesh.Get());
    auto* op = static_cast<GrannyRenderObj::RenderOp*>(obj.GetOp(0));
    ASSERT_NE(op, nullptr);
    obj.GetTransform().SetPosition(1, 0, 0);
    ZQTest::RecordingQueue drawn;
    ASSERT_TRUE(obj.AddToQueue(&drawn));  // the frame the device draws
    constexpr int kRounds = 200;
    std::thread builder([&] {
        ZQTest::RecordingQueue next;
        for (int i = 0; i < kRounds; ++i) {
            obj.GetTransform().SetPosition(2, float(i), 0);
            next.Clear();
            EXPECT_TRUE(obj.AddToQueue(&next));
        }
    });
    for (int i = 0; i < kRounds; ++i) EXPECT_EQ(op->GetWorldMatrix().m[3][0], 1.0f);
    builder.join();
    // The hand-over: the device turns to what the builder queued last.
    const int32_t index = GetRenderFrameIndex();
    SetRenderFrameIndex(1 - index);
    EXPECT_EQ(op->GetWorldMatrix().m[3][0], 2.0f);
    EXPECT_EQ(op->GetWorldMatrix().m[3][1], float(kRounds - 1));
    SetRenderFrameIndex(index);
}

}  // namespace
