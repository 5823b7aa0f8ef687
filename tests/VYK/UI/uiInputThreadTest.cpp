// The player's input state between threads: the terrain cursor, which the device thread updates at
// each frame's start while the scripts on the logic thread read its points, and the cameras, which
// the logic thread's input dispatch reaches while a camera may be replaced.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "QAR/crTerminal.h"
#include "VYK/App/appGame.h"
#include "VYK/UI/uiFrameController.h"
#include "VYK/UI/uiPicking.h"
#include "VYK/UI/uiRtsCam.h"
#include "ZQ/Device/EngineFixture.h"

namespace {

using QAR::Point;
using VYK::TerrainCursor;

TEST(TerrainCursorThreads, TheScriptsReadWholePointsWhileTheDeviceUpdatesThem) {
    TerrainCursor cursor;
    cursor.points[TerrainCursor::kCentrePoint] = Point{1, 2, 3};
    const Point unset{0, 0, QAR::NoZ};
    VYK::PickCamera camera;
    camera.windowActive = false;  // no terrain needed: only the cursor point changes
    const Point none{0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    std::atomic<bool> started{false};
    std::thread device([&] {
        started.store(true);
        for (int i = 0; i < 500; ++i) VYK::UpdateTerrainCursor(cursor, camera);
    });
    while (!started.load()) std::this_thread::yield();
    for (int i = 0; i < 500; ++i) {
        const Point seen = VYK::CursorPoint(cursor, TerrainCursor::kCursorPoint);
        EXPECT_TRUE(seen == unset || seen == none) << seen.x;
        EXPECT_EQ(VYK::CursorPoint(cursor, TerrainCursor::kCentrePoint), (Point{1, 2, 3}));
    }
    device.join();
    EXPECT_EQ(VYK::CursorPoint(cursor, TerrainCursor::kCursorPoint), none);
}

// The scripts' screen functions (GameToScreen, ScreenToGame, the pick's camera) read the renderer's
// view, which the building thread moves once a frame under the frame lock: they read the copy the
// engine publishes with each change, whole, and never wait for a frame being built. This thread
// made the engine, so it stands for the device thread.
class CameraViewThreads : public ZQTest::EngineTest {
protected:
    // The Game's camera host: its frame scope takes the frame lock behind the game lock.
    void SetUp() override {
        EngineTest::SetUp();
        VYK::CameraHost host;
        host.enterFrame = [] {
            const int32_t depth = VYK::GameLock().LeaveAll();
            VYK::FrameLock().Enter();
            VYK::GameLock().EnterAgain(depth);
        };
        host.leaveFrame = [] { VYK::FrameLock().Leave(); };
        VYK::SetCameraHost(host);
    }
    void TearDown() override {
        VYK::SetCameraHost({});
        EngineTest::TearDown();
    }
};

TEST_F(CameraViewThreads, TheScriptsReadTheViewBetweenTheFramesTheBuilderMoves) {
    ZQ::CameraRecord placed = ZQ::MakeCameraRecord();
    placed.eye[0] = placed.eye[1] = 0.0f;
    engine->UpdateView(placed);
    // The frames go on until the scripts have read a number of times meanwhile: reads after the
    // last frame would be ordered after it and show nothing.
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread scripts([&] {
        while (!done.load()) {
            const ZQ::View view = VYK::CurrentCameraView();
            EXPECT_EQ(view.placement.position.x, view.placement.position.y);  // one frame's, whole
            reads.fetch_add(1);
        }
    });
    std::thread builder([&] {
        ZQ::CameraRecord camera = ZQ::MakeCameraRecord();
        for (int frame = 1; frame <= 50 || reads.load() < 50; ++frame) {
            VYK::FrameLock().Enter();
            camera.eye[0] = camera.eye[1] = float(frame % 1000);
            engine->UpdateView(camera);
            VYK::FrameLock().Leave();
        }
        done.store(true);
    });
    builder.join();
    scripts.join();
}

TEST_F(CameraViewThreads, ALogicPassReadsTheLastViewWhileTheBuilderHoldsTheFrame) {
    ZQ::CameraRecord placed = ZQ::MakeCameraRecord();
    placed.eye[0] = 1234.0f;
    engine->UpdateView(placed);
    std::promise<void> holding, readDone;
    std::future_status whileHeld = std::future_status::timeout;
    std::thread builder([&] {
        VYK::FrameLock().Enter();
        holding.set_value();
        // Held until the read is done; a read that waits for the frame lock is not done within
        // half a minute, and the lock is let go then so that the test ends.
        whileHeld = readDone.get_future().wait_for(std::chrono::seconds(30));
        VYK::FrameLock().Leave();
    });
    holding.get_future().wait();
    float seen = 0.0f;
    std::thread logic([&] {
        seen = VYK::CurrentCameraView().placement.position.x;
        readDone.set_value();
    });
    logic.join();
    builder.join();
    EXPECT_EQ(whileHeld, std::future_status::ready) << "the read waited for the frame being built";
    EXPECT_EQ(seen, 1234.0f);
}

// A camera deleted while input is dispatched to it on another thread: the dispatch either ends
// before the camera's fields go or no longer reaches it.
TEST(CameraThreads, ADispatchNeverReachesACameraWhoseFieldsAreGone) {
    namespace Term = QAR::Terminal;
    Term::ClearTargets();
    auto* camera = new VYK::RtsCam();  // joins the input targets
    const Term::MouseEvent wheel{Term::kMouseWheel, 0, 0, 120};
    std::atomic<bool> started{false};
    std::thread logic([&] {
        started.store(true);
        for (int i = 0; i < 300; ++i) (void)Term::DispatchMouseEvent(wheel);  // 1 once it has gone
    });
    while (!started.load()) std::this_thread::yield();
    delete camera;
    logic.join();
    EXPECT_EQ(Term::DispatchMouseEvent(wheel), 1);  // nobody left to consume it
    VYK::RtsCam::Wheel().store(0);
}

}  // namespace
