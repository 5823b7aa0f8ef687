// Error reports while the game lock is held elsewhere: a log error of a console-flagged category
// raised on a thread that the game lock's holder waits for, and a critical error (out of memory)
// raised under the particle render lock while the logic thread holds the game lock. Real locks,
// real threads: each report must end, never wait for the game lock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "appLockSupport.h"
#include "VYK/Script/luaConsole.h"
#include "ZQ/Device/parRenderLock.h"
#include "ZQ/Scene/reRenderObjGC.h"

namespace {

using AppTest::GameLockHooks;

// Long enough for any loaded machine; only a report that waits for the game lock reaches it.
constexpr uint32_t kReportBoundMs = 60000;

}  // namespace

// At boot the script thread holds the game lock and waits for the main thread, which meets a model
// file that fails its checks and logs the error: the report queues its console line and returns.
TEST(ErrorReport, AnErrorReportedWhileTheGameLockWaitsForTheReporterEnds) {
    GameLockHooks hooks;
    Sys::Event held(true, false), reported(true, false);
    bool came = false;
    std::thread script([&] {
        VYK::GameLock().Enter();
        held.Set();
        came = reported.Wait(kReportBoundMs);
        VYK::GameLock().Leave();
    });
    ASSERT_TRUE(held.Wait(Sys::Event::kInfinite));
    QAR_LOG_ERROR(QAR::Cat::GrMesh, "%s", "model.gr2: multiple models per file!");
    reported.Set();
    script.join();
    EXPECT_TRUE(came) << "the report waited for the game lock";
    // The line waits for the logic thread, which shows it under the game lock.
    EXPECT_EQ(VYK::GetPendingConsoleLineCount(), 1u);
}

namespace {

// The child of the next test: the logic thread holds the game lock and waits for a frame that
// never comes; the particle thread runs out of memory under its render lock. The translation hook
// takes the game lock as the scripts' translation does.
[[noreturn]] void RunOutOfMemoryUnderTheParticleLock() {
    alarm(120);  // a report that hangs is killed by the alarm, not left running
    QAR::Hooks() = {};
    VYK::InstallGameLock();
    VYK::InstallCriticalErrorHandler(true);
    QAR::Hooks().translateText = [](const std::string& text, std::string& result) {
        QAR::GameLockScope lock;
        result = text;
        return true;
    };
    static Sys::Event held(true, false), frame(true, false);
    std::thread logic([] {
        VYK::GameLock().Enter();
        held.Set();
        (void)frame.Wait(Sys::Event::kInfinite);  // never set
    });
    std::thread particles([] {
        (void)held.Wait(Sys::Event::kInfinite);
        QAR::ScopedLock render(ZQ::ParticleRenderLock());
        volatile size_t asked = 8486887968u;  // more than the allocator can ever give
        char* block = new char[asked];
        block[0] = 1;
    });
    particles.join();
    logic.join();
    std::_Exit(0);
}

}  // namespace

TEST(ErrorReportDeathTest, OutOfMemoryOnTheParticleThreadEndsTheProcessWithItsReport) {
    EXPECT_EXIT(RunOutOfMemoryUnderTheParticleLock(), ::testing::ExitedWithCode(255), "");
}
