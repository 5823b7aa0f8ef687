/*
 * Checks the scoped timers and profiling hooks against a clock that moves only when a test changes
 * s_now, so times are exact. One clock tick is a hundredth of a millisecond. Each test runs code
 * under the fixture's log, and Finish closes the log and returns the text to compare.
 */
#include "QAR/crProfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "QAR/crDebug.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

uint32_t s_now = 0;
uint32_t FakeClock() { return s_now; }

// Opens a log in a temporary folder with the fake clock installed; Finish returns what was logged
// behind the header.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetProfileClock(FakeClock);
        ASSERT_TRUE(InitDebug((m_dir / "logs").c_str(), "", ""));
        m_path = GetLogFilePath();
        // What is buffered right after opening is the header, so its size marks where a test's own
        // text begins.
        m_header = Debug::BufferedBytes();
    }
    void TearDown() override {
        SetProfileClock(nullptr);
        Cat::Debug.SetEnabled(true);
    }
    std::string Finish() {
        // Done must run before the read, because its closing line marks the end of the wanted
        // text.
        Debug::Done();
        const std::string text = m_dir.Read("logs/" + std::filesystem::path(m_path).filename().string());
        const size_t end = text.find("\r\n\r\n*** Debug::Done()");
        return text.substr(m_header, end - m_header);
    }
    TestSupport::TempDir m_dir;
    std::string m_path;
    size_t m_header = 0;
};

// Each level adds 110 ticks, so depth 3 takes 330, counted once as a single call.
void Recurse(int depth) {
    QAR_PROFILE_SCOPE("ProfileTest :: Recurse");
    s_now += 100;
    if (depth > 1) Recurse(depth - 1);
    s_now += 10;
}

}  // namespace

TEST_F(ProfileTest, ScopedTimerLogsMillisecondsOnlyWhenDebugAndVerboseAreOn) {
    s_now = 5000;
    {
        ScopedTimer timer("CreateRealm");
        s_now += 1234;
    }
    Cat::Debug.SetEnabled(false);
    {
        ScopedTimer timer("Silent");
        s_now += 1;
    }
    Cat::Debug.SetEnabled(true);
    SetVerboseOutput(false);
    {
        ScopedTimer timer("NotVerbose");
        s_now += 1;
    }
    SetVerboseOutput(true);
    // Across the 32-bit wrap of the clock.
    s_now = 0xFFFFFF00u;
    {
        ScopedTimer timer("InitRealm");
        // 0x10 - 0xFFFFFF00 wraps to 0x110, which is 272 ticks or 2.72 ms.
        s_now = 0x10;
    }
    EXPECT_EQ(Finish(), "CreateRealm: 12.34000 ms\nInitRealm: 2.72000 ms\n");
}

TEST_F(ProfileTest, ProfileScopeCountsOnlyTheOutermostRun) {
    s_now = 0xFFFFFFF0u;  // the run crosses the wrap too
    Recurse(3);
    const TimingHook* hook = FindTimingHook("ProfileTest :: Recurse");
    ASSERT_NE(hook, nullptr);
    EXPECT_EQ(hook->calls.load(), 1u);
    EXPECT_EQ(hook->elapsed.load(), 330u);
    Recurse(1);
    EXPECT_EQ(hook->calls.load(), 2u);
    EXPECT_EQ(hook->elapsed.load(), 440u);
    Finish();
}

TEST_F(ProfileTest, ReportFindsTheLastRegisteredHookOfTheName) {
    ReportTimingHook();  // nothing registered under the name yet in this process
    // Both are static so that their hooks outlive this test.
    static ProfileSite older("Shader :: CompileEffect");
    static ProfileSite newer("Shader :: CompileEffect");
    EXPECT_EQ(FirstTimingHook(), &newer.Hook());
    s_now = 0;
    {
        ProfileScope scope(older);
        s_now += 999;
    }
    // The 999 ticks went to the older site; with no calls the average must print as zero.
    ReportTimingHook();  // the newer site: no calls yet
    for (int i = 0; i < 4; ++i) {
        ProfileScope scope(newer);
        s_now += 25;
    }
    ReportTimingHook();
    EXPECT_EQ(Finish(),
              "Hook 'Shader :: CompileEffect' not found!\n"
              "Shader :: CompileEffect: 0.00000 ms in 0 calls, 0.00000 per call\n"
              "Shader :: CompileEffect: 1.00000 ms in 4 calls, 0.25000 per call\n");
}
