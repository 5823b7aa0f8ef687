// Walkable surfaces under concurrent readers: two threads query heights and owners while the
// logic thread invalidates, rebuilds and frees cells. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "WalkableTestSupport.h"

namespace {

namespace WS = VYK::WalkableSurfaces;
using WalkTest::Platform;

class WalkableThreads : public WalkTest::WalkFixture {};

TEST_F(WalkableThreads, ReadersSeeWholeCellsWhileTheLogicThreadRebuildsAndFrees) {
    source.objects = {Platform(1000, 1000, 2000, 2000, 1000, 1)};
    WS::Update();
    std::atomic<bool> stop{false};
    std::atomic<int32_t> ready{0}, wrong{0};
    const auto reader = [&] {
        ready.fetch_add(1);
        int64_t reads = 0;
        while (!stop.load(std::memory_order_acquire) || reads < 1000) {
            VYK::GameObject* owner = nullptr;
            const int32_t h = WS::GetHeight(1500, 1500, false, &owner);
            const int32_t single = WS::GetHeight(1100 + int32_t(reads % 800), 1500, (reads & 1) != 0);
            // Either the platform or the ground: never a half-built or freed cell.
            if (!((h == 1000 && owner == WalkTest::Owner(1)) || (h == 500 && owner == nullptr))) wrong.fetch_add(1);
            if (single != 1000 && single != 500) wrong.fetch_add(1);
            (void)WS::HasSurfacesInBox({{0, 0, QAR::NoZ}, {3200, 3200, QAR::NoZ}});
            ++reads;
        }
    };
    std::thread a(reader), b(reader);
    while (ready.load() < 2) std::this_thread::yield();
    const VYK::WalkObject platform = source.objects[0];
    for (int32_t i = 0; i < 200; ++i) {
        // The source is only read by the rebuild on this thread.
        source.objects = i % 2 ? std::vector<VYK::WalkObject>{platform} : std::vector<VYK::WalkObject>{};
        WS::Invalidate({{1000, 1000, QAR::NoZ}, {2000, 2000, QAR::NoZ}});
        WS::Update();
        char line[128];
        WS::WriteStats(line, sizeof line);
    }
    stop.store(true, std::memory_order_release);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    WS::Update();
    EXPECT_EQ(WS::PendingReleases(), 0u) << "no reader left: everything released is freed";
}

}  // namespace
