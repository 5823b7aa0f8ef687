// The session clocks read across threads: the cameras on the frame builder read the real time the
// logic thread's scripts commit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "VYK/UI/uiFrameController.h"
#include "VYK/World/geSession.h"

namespace {

TEST(SessionClockThreads, TheCamerasReadRealTimeWhileTheLogicThreadCommitsIt) {
    VYK::GameSession* previous = VYK::GetGameSession();
    auto* session = new VYK::GameSession();
    VYK::SetGameSession(session);
    std::atomic<bool> started{false};
    std::thread builder([&] {
        started.store(true);
        int32_t last = 0;
        for (int i = 0; i < 5000; ++i) {
            const int32_t now = VYK::CameraRealTime();
            EXPECT_GE(now, last);  // one clock, never seen going back
            last = now;
        }
    });
    while (!started.load()) std::this_thread::yield();
    for (int32_t t = 1; t <= 5000; ++t) session->Time().realTime.store(t, std::memory_order_relaxed);
    builder.join();
    EXPECT_EQ(VYK::CameraRealTime(), 5000);
    VYK::SetGameSession(previous);
    delete session;
}

}  // namespace
