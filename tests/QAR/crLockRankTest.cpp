// The lock-rank checker over ranked critical sections: a wait for a lower rank while a higher one is
// held is reported with both names and the held lock's stack, in order it is not; tries and
// recursive takes are never reported, and locks may be let go in any order. The default report
// ends the process.
#include "QAR/crLockRank.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Sys/sysThread.h"
#include "QAR/crSync.h"

namespace {

std::vector<std::string> g_rankReports;
void CollectRankReport(const char* text) { g_rankReports.emplace_back(text); }

class LockRankTest : public testing::Test {
protected:
    void SetUp() override {
        if (!QAR::kLockRankChecked) GTEST_SKIP() << "the checker is built into test builds only";
        g_rankReports.clear();
        m_saved = QAR::SetLockRankReport(CollectRankReport);
    }
    void TearDown() override {
        if (QAR::kLockRankChecked) (void)QAR::SetLockRankReport(m_saved);  // ours, set in SetUp
    }

    QAR::CriticalSection game{QAR::LockRank::Game, "test game lock"};
    QAR::CriticalSection particle{QAR::LockRank::Particle, "test particle lock"};
    QAR::CriticalSection device{QAR::LockRank::Device, "test device lock"};

private:
    QAR::LockRankReport m_saved = nullptr;
};

TEST_F(LockRankTest, AReversedPairIsNamedWithTheHoldersStack) {
    particle.Enter();
    game.Enter();  // planted: the game lock waited for under the particle lock
    game.Leave();
    particle.Leave();
    ASSERT_EQ(g_rankReports.size(), 1u);
    const std::string& report = g_rankReports[0];
    EXPECT_NE(report.find("waiting for \"test game lock\" (rank 20) while holding \"test particle lock\" (rank 50)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"test particle lock\" was taken at:\n  #0 "), std::string::npos) << report;
    EXPECT_NE(report.find("the wait is at:\n  #0 "), std::string::npos) << report;
    EXPECT_EQ(QAR::LockRankHeldCount(), 0);
}

// Order kept, tries against it, a held lock taken again under a higher one, and locks let go out of
// the order they were taken in: none of these can wait for good.
TEST_F(LockRankTest, OrderTriesRecursionAndAnyReleaseOrderPass) {
    game.Enter();
    particle.Enter();
    device.Enter();
    game.Enter();  // held already: taken again at once
    game.Leave();
    particle.Leave();  // out of order
    EXPECT_EQ(QAR::LockRankHeldCount(), 2);
    particle.Enter();  // rank 50 under game (20) and device (60): device is higher
    EXPECT_EQ(g_rankReports.size(), 1u) << "particle under device";
    particle.Leave();
    device.Leave();
    game.Leave();
    g_rankReports.clear();

    device.Enter();
    ASSERT_TRUE(game.TryEnter());  // a try never waits
    game.Leave();
    device.Leave();
    EXPECT_TRUE(g_rankReports.empty()) << g_rankReports[0];
    EXPECT_EQ(QAR::LockRankHeldCount(), 0);
}

// Each thread keeps its own: a lock held by one thread is no reason to report another's wait.
TEST_F(LockRankTest, ThreadsAreCheckedApart) {
    device.Enter();
    std::thread other([this] {
        game.Enter();
        game.Leave();
    });
    other.join();
    device.Leave();
    EXPECT_TRUE(g_rankReports.empty());
}

// An event waited for without a limit under a ranked lock: the thread that sets it may need that
// lock first. The wait is named with the lock; a wait with a limit, or one under no lock, is not.
TEST_F(LockRankTest, AnEventWaitWithoutLimitUnderALockIsNamed) {
    Sys::Event done(true, false);
    std::thread setter([&] { done.Set(); });
    game.Enter();
    (void)done.Wait(Sys::Event::kInfinite);  // planted: set by a thread that could want the lock
    (void)done.Wait(1);
    game.Leave();
    setter.join();
    (void)done.Wait(Sys::Event::kInfinite);
    ASSERT_EQ(g_rankReports.size(), 1u);
    EXPECT_NE(g_rankReports[0].find("Blocking wait for an event without a time limit while holding \"test game lock\" "
                                    "(rank 20)"),
              std::string::npos)
        << g_rankReports[0];
    EXPECT_NE(g_rankReports[0].find("\"test game lock\" was taken at:\n  #0 "), std::string::npos) << g_rankReports[0];
}

void WaitForTheGameLockUnderTheDeviceLock() {
    QAR::CriticalSection game(QAR::LockRank::Game, "death game lock");
    QAR::CriticalSection device(QAR::LockRank::Device, "death device lock");
    device.Enter();
    game.Enter();
}

TEST(LockRankDeathTest, TheDefaultReportEndsTheProcessNamingBothLocks) {
    if (!QAR::kLockRankChecked) GTEST_SKIP() << "the checker is built into test builds only";
    EXPECT_DEATH(WaitForTheGameLockUnderTheDeviceLock(),
                 "waiting for \"death game lock\" \\(rank 20\\) while holding \"death device lock\" \\(rank 60\\)");
}

}  // namespace
