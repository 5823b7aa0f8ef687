// Error reports while the game lock is held elsewhere: a log error of a console-flagged category
// raised on a thread that the game lock's holder waits for, and a critical error (out of memory)
// raised under the particle render lock while the logic thread holds the game lock. Real locks,
// real threads: each report must end, never wait for the game lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Sys/sysThread.h"
#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/fsFileSystem.h"
#include "QAR/locTranslate.h"
#include "VYK/App/appGame.h"
#include "VYK/App/appGameApp.h"
#include "appLockSupport.h"
#include "support/MemoryFileSystem.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaState.h"
#include "ZQ/Device/reParticleRenderLock.h"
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
        (void)frame.Wait(600000);  // never set; the alarm ends the child first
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

// A message translated on a thread that does not hold the game lock, while the logic thread holds
// it and waits for that thread: the translation gives up (the caller shows the text's own words)
// instead of waiting. Once the lock is free the same call translates through the scripts.
TEST(ErrorReport, ATranslationWhileTheGameLockWaitsForTheTranslatorEnds) {
    GameLockHooks hooks;
    QAR::CreateTranslationTable();
    lua_State* L = VYK::InitLuaState();
    ASSERT_NE(L, nullptr);
    const char* define = "function TranslateText(t) return '<' .. t .. '>' end";
    ASSERT_EQ(luaL_loadbuffer(L, define, std::strlen(define), "define") || lua_pcall(L, 0, 0, 0), 0);
    Sys::Event held(true, false), translated(true, false);
    bool came = false;
    std::thread logic([&] {
        VYK::GameLock().Enter();
        held.Set();
        came = translated.Wait(kReportBoundMs);
        VYK::GameLock().Leave();
    });
    ASSERT_TRUE(held.Wait(Sys::Event::kInfinite));
    const std::string whileHeld = QAR::TranslateCString("Out of memory");
    translated.Set();
    logic.join();
    EXPECT_TRUE(came) << "the translation waited for the game lock";
    EXPECT_EQ(whileHeld, "");
    EXPECT_EQ(QAR::TranslateCString("Out of memory"), "<Out of memory>");
    VYK::DoneLuaState();
    QAR::DestroyTranslationTable();
}

namespace {

// A root file system whose reads stop until the process ends: a thread is inside it (under the
// file-system lock) when the critical error comes. Dropping it then would pull it from under that
// thread; the line tells.
class StuckFileSystem final : public TestSupport::MemoryFileSystem {
public:
    explicit StuckFileSystem(Sys::Event& inside) : m_inside(inside) {}
    ~StuckFileSystem() override {
        if (m_reading.load()) std::fputs("root file system dropped under a reader\n", stderr);
    }
    QAR::ErrorCat Open(QAR::RCPtr<QAR::IBlock>&, const char*, uint32_t) override {
        m_reading.store(true);
        m_inside.Set();
        Sys::Event never(true, false);
        (void)never.Wait(Sys::Event::kInfinite);
        return nullptr;
    }

private:
    Sys::Event& m_inside;
    std::atomic<bool> m_reading{false};
};

}  // namespace

TEST(ErrorReportDeathTest, ACriticalErrorLeavesTheFileSystemToTheThreadsInsideIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(120);
            static Sys::Event inside(true, false);
            QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(new StuckFileSystem(inside)));
            std::thread reader([] {
                QAR::RCPtr<QAR::IBlock> block;
                (void)QAR::FSOpen(block, "Data/any.txt", 0);
            });
            reader.detach();
            (void)inside.Wait(Sys::Event::kInfinite);
            VYK::OnCriticalError("[[ID][The end.][c]]", "f.cpp", 1);
        },
        ::testing::ExitedWithCode(255),
        ::testing::AllOf(::testing::HasSubstr("The end."), ::testing::Not(::testing::HasSubstr("dropped under a reader"))));
}
