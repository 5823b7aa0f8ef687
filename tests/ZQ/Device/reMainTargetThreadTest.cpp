// The main render target's size between threads: the device thread rebuilds the target when a
// mode change or a scene-size setting asks for another size, while the scripts ask the interface
// for the screen's size (UIL.GetScreenSize) and the frame builder sizes its shadow view by it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/UI/zqUIL.h"

namespace {

using MainTargetThreads = ZQTest::EngineTest;

TEST_F(MainTargetThreads, OtherThreadsReadTheSizeTheDeviceThreadSetUpWhole) {
    ZQTest::IntVarScope width(ZQ::Vars::zq_SceneWidth, 0);
    ZQ::RenderDevice* device = engine->GetDevice();
    device->SetupMainRenderTarget();
    std::atomic<bool> started{false}, done{false};
    std::thread reader([&] {
        started.store(true);
        for (int reads = 0; !done.load() || reads < 50; ++reads) {
            const QAR::Box box = ZQ::UILGetScreenBox();
            EXPECT_TRUE(box.max.x == 64 || box.max.x == 48) << box.max.x;
            EXPECT_EQ(box.max.y, 32);
        }
    });
    while (!started.load()) std::this_thread::yield();
    // This thread made the engine: it is the device thread, which replaces the main target.
    for (int i = 0; i < 100; ++i) {
        ZQ::Vars::zq_SceneWidth.Set(i % 2 ? 48 : 0);
        device->SetupMainRenderTarget();
    }
    done.store(true);
    reader.join();
    uint32_t w = 0, h = 0;
    std::thread([&] { EXPECT_TRUE(device->GetMainRenderTargetSize(w, h)); }).join();
    EXPECT_EQ(w, 48u);  // the last setup's
    EXPECT_EQ(h, 32u);
}

// A script that sees the mode change done reads the new size at once (it asks for the screen's size
// to go back to it), not the size of the mode before until a frame is drawn.
TEST_F(MainTargetThreads, AModeChangeIsToldDoneWithTheNewSizePublished) {
    engine->GetDevice()->SetupMainRenderTarget();
    engine->RequestVideoModeChange(48, 24, 32, 0, false, false);
    engine->ChangeVideoMode();
    ASSERT_EQ(engine->GetVideoModeChangeState(), ZQ::Engine::kVideoModeNone);
    QAR::Box box;
    std::thread([&] { box = ZQ::UILGetScreenBox(); }).join();
    EXPECT_EQ(box.max.x, 48);
    EXPECT_EQ(box.max.y, 24);
}

}  // namespace
