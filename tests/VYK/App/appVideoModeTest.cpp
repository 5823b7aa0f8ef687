// A video-mode change on the device thread while the game's other threads hold what a reset needs:
// the logic thread keeps the game lock through its passes and waits for frames in them, the frame
// builder builds under the frame lock, the particle thread steps under its render lock. Real
// locks, real threads, the engine over the recording device: the change must end, and frames go
// on in the new mode.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Sys/sysThread.h"
#include "QAR/crSync.h"
#include "VYK/App/appGame.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/reParticleRenderLock.h"
#include "appLockSupport.h"

namespace {

// Long enough for any loaded machine; only a change that waits for the game lock reaches it.
constexpr uint32_t kChangeBoundMs = 60000;
// The logic thread's wait for a frame within one pass.
constexpr uint32_t kPassWaitMs = 20;

class VideoModeUnderLocks : public ZQTest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        hooks = std::make_unique<AppTest::GameLockHooks>();
        PlaceCamera();
    }
    void TearDown() override {
        StopThreads();
        hooks.reset();
        EngineTest::TearDown();
    }

    // The logic thread: the game lock held from pass to pass, each pass waiting for the next
    // presented frame, a turn given between passes to a thread that asked, as the game's logic
    // thread does. It gives up once the bound has passed without the change.
    void StartLogic() {
        logic = std::thread([this] {
            VYK::GameLock().Enter();
            const uint64_t end = Sys::MonotonicNs() + uint64_t(kChangeBoundMs) * 1000000u;
            while (!stop.load() && Sys::MonotonicNs() < end) {
                if (presented.Wait(kPassWaitMs)) presented.Reset();
                (void)VYK::GameLock().GiveTurnIfAsked(100);
            }
            logicGaveUp = !stop.load();
            VYK::GameLock().Leave();
        });
    }
    // The frame builder under the frame lock, and the particle thread under its render lock.
    void StartBuilderAndParticles() {
        builder = std::thread([this] {
            while (!stop.load()) {
                // After dropped frames the builder holds until the device has skipped a draw.
                if (engine->Handover().HoldBuilder()) {
                    Sys::SleepMs(1);
                    continue;
                }
                if (!engine->Handover().WaitForBuildTurn(kPassWaitMs)) continue;
                VYK::FrameLock().Enter();
                engine->Render();
                VYK::FrameLock().Leave();
            }
        });
        particles = std::thread([this] {
            while (!stop.load()) {
                {
                    QAR::ScopedLock render(ZQ::ParticleRenderLock());
                    Sys::SleepMs(1);  // a step of the simulation
                }
                Sys::SleepMs(1);
            }
        });
    }
    void StopThreads() {
        stop = true;
        for (std::thread* t : {&logic, &builder, &particles})
            if (t->joinable()) t->join();
    }
    // One frame of the device thread: the mode change the loop carries out, then the draw.
    void DeviceFrame() {
        engine->ChangeVideoMode();
        engine->Render();
        presented.Set();
    }

    std::unique_ptr<AppTest::GameLockHooks> hooks;
    std::atomic<bool> stop{false};
    std::atomic<bool> logicGaveUp{false};
    Sys::Event presented{true, false};
    std::thread logic, builder, particles;
};

TEST_F(VideoModeUnderLocks, AChangeEndsWhileTheLogicHoldsTheGameLockAndTheFramesGoOn) {
    StartLogic();
    StartBuilderAndParticles();
    engine->RequestVideoModeChange(48, 24, 32, 0, false, false);
    while (engine->GetVideoModeChangeState() == ZQ::Engine::kVideoModeRequested && !logicGaveUp.load()) DeviceFrame();
    EXPECT_FALSE(logicGaveUp.load()) << "the change waited for the game lock";
    ASSERT_EQ(engine->GetVideoModeChangeState(), ZQ::Engine::kVideoModeNone);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(engine->GetDevice()->GetRenderTargetSize(0, width, height));
    EXPECT_EQ(width, 48u);
    EXPECT_EQ(height, 24u);
    // Frames are built and presented after it.
    const uint32_t before = Presents();
    while (Presents() < before + 2 && !logicGaveUp.load()) DeviceFrame();
    EXPECT_GE(Presents(), before + 2);
    StopThreads();
    EXPECT_EQ(QAR::LockRankHeldCount(), 0);
}

}  // namespace
