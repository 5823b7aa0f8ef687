// Channel changes of an animated run-time object meet the "Granny skinning" thread's step: both go
// through the registry's lock, so the controls the step weighs and samples are never the ones a
// channel change is freeing. Run under ThreadSanitizer with the thread suites.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GrannyRenderObjFixture.h"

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

}  // namespace
