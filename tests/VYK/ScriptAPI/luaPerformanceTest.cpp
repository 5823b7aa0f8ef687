// Performance slots against an injected counter, and the pause functions on the session clocks.
#include "VYK/ScriptAPI/luaPerformance.h"

#include "ScriptSessionSupport.h"
#include "Platform/Sys/sysThread.h"
#include "QAR/crSystem.h"
#include "VYK/World/geSession.h"

namespace {

uint64_t g_counter = 0;
uint64_t Counter() { return g_counter; }

// A counter of a million ticks a second; the helpers take milliseconds.
class Performance : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        m_frequency = QAR::GetTimerFrequency();
        g_counter = 0;
        QAR::SetTimerSource(Counter, nullptr, 1000000);
        VYK::RegisterPerformanceFunctions(L);
    }
    void TearDown() override {
        VYK::SetGameSession(nullptr);
        QAR::SetTimerSource(nullptr, nullptr, m_frequency);
        HostState::TearDown();
    }
    static void SetMs(uint64_t ms) { g_counter = ms * 1000; }
    // Marks at `from` and measures at `to` into the slots given as script arguments.
    void Measure(uint64_t from, uint64_t to, const std::string& slots) {
        SetMs(from);
        Run("SetPerformanceTimeMarker()");
        SetMs(to);
        Run("PerformanceTimeAdd(" + slots + ")");
    }

private:
    uint32_t m_frequency = 0;
};

TEST_F(Performance, SlotsKeepTotalSmallestAndLargest) {
    // Never measured: total 0, smallest the 2^40 - 1 sentinel in milliseconds of this counter.
    EXPECT_EQ(Call("GetPerformanceTime(7)"), "0");
    EXPECT_EQ(Call("GetPerformanceTimesMinMax(7)"), "1099511627 0");

    Measure(100, 130, "7");
    Measure(200, 210, "7, 8");   // the second slot gets the same measurement
    Measure(300, 350, "'7'");    // a numeric text names the slot
    EXPECT_EQ(Call("GetPerformanceTime(7)"), "90");
    EXPECT_EQ(Call("GetPerformanceTimesMinMax(7)"), "10 50");
    EXPECT_EQ(Call("GetPerformanceTimesMinMax(8)"), "10 10");

    // The marker stays: a second add measures from the same start.
    SetMs(360);
    Run("PerformanceTimeAdd(8)");
    EXPECT_EQ(Call("GetPerformanceTime(8)"), "70");

    // Slots outside 0..2999 change nothing and read 0; a value that is no number is slot 0.
    Measure(0, 5, "3000, -1");
    EXPECT_EQ(Call("GetPerformanceTime(3000)"), "0");
    EXPECT_EQ(Call("GetPerformanceTimesMinMax(-1)"), "0 0");
    Measure(0, 4, "{}");
    EXPECT_EQ(Call("GetPerformanceTime(0)"), "4");

    Run("ResetPerformanceTimes()");
    EXPECT_EQ(Call("GetPerformanceTime(7)"), "0");
    EXPECT_EQ(Call("GetPerformanceTimesMinMax(7)"), "1099511627 0");
}

TEST_F(Performance, PreciseCounterIsInTenMicroseconds) {
    SetMs(12345);
    EXPECT_EQ(Call("QueryPerformanceCounterPrecise()"), "1234500");
}

// Each second of the monotonic clock keeps its longest pass; a second ten seconds later takes its
// place, and the scripts read microseconds of the present's last ten seconds.
TEST_F(Performance, TheLongestLogicPassIsTheLongestOfTheLastTenSeconds) {
    constexpr uint64_t kS = 1000000000, kMs = 1000000, t = 5000 * kS;
    VYK::NoteLogicPass(t + 100 * kMs, t + 130 * kMs);
    VYK::NoteLogicPass(t + 2 * kS, t + 2 * kS + 12 * kMs);
    VYK::NoteLogicPass(t + 2 * kS + 500 * kMs, t + 2 * kS + 520 * kMs);
    VYK::NoteLogicPass(t + 2 * kS + 600 * kMs, t + 2 * kS + 610 * kMs);
    EXPECT_EQ(VYK::LongestLogicPassNs(t + 9 * kS + 999 * kMs), 30 * kMs);
    EXPECT_EQ(VYK::LongestLogicPassNs(t + 10 * kS), 20 * kMs);  // the first second is ten seconds ago
    EXPECT_EQ(VYK::LongestLogicPassNs(t + 12 * kS), 0u);
    EXPECT_EQ(VYK::LongestLogicPassNs(t + kS), 30 * kMs);       // a later second is not counted yet
    // The first second's place goes to the second ten later, its own longest starting anew.
    VYK::NoteLogicPass(t + 10 * kS, t + 10 * kS + 5 * kMs);
    EXPECT_EQ(VYK::LongestLogicPassNs(t + 10 * kS), 20 * kMs);
    EXPECT_EQ(VYK::LongestLogicPassNs(t + 12 * kS), 5 * kMs);

    const uint64_t now = Sys::MonotonicNs();
    VYK::NoteLogicPass(now - 7 * kMs, now);
    EXPECT_EQ(Call("GetLongestLogicPass()"), "7000");
    EXPECT_EQ(Call("GetDeviceFrameTime()"), "0");  // no render device
}

TEST_F(Performance, PauseFunctionsSetTheSessionFlags) {
    // Without a session nothing is paused and nothing happens.
    Run("Pause() PauseLocal() PauseAnim() PauseRef() PauseRef()");
    EXPECT_EQ(Call("IsPaused()"), "false");
    EXPECT_EQ(Call("IsShuttingDown()"), "false");

    VYK::GameSession session;
    VYK::SetGameSession(&session);
    const VYK::GameSessionTime& t = session.Time();
    Run("Pause() PauseLocal() PauseAnim()");
    EXPECT_TRUE(t.paused && t.localPaused && t.animPaused);
    EXPECT_EQ(Call("IsPaused()"), "true");
    Run("Resume() ResumeLocal() ResumeAnim()");
    EXPECT_FALSE(t.paused || t.localPaused || t.animPaused);

    // Nested pauses, one ResumeRef too many, and the count evened out again: the refs called
    // before the session existed did not count.
    const struct {
        const char* call;
        bool paused;
    } steps[] = {
        {"PauseRef()", true}, {"PauseRef()", true}, {"ResumeRef()", true}, {"ResumeRef()", false},
        {"ResumeRef()", false},  // the count goes to -1
        {"PauseRef()", false},   // its count before was -1: no pause
        {"PauseRef()", true},
    };
    for (const auto& step : steps) {
        Run(step.call);
        EXPECT_EQ(t.paused, step.paused) << step.call;
    }
}

}  // namespace
