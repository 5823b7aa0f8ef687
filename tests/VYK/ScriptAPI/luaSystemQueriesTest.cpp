// Facts about the machine, the build and the run as scripts query them.
#include "VYK/ScriptAPI/luaSystemQueries.h"

#include <sched.h>

#include "ScriptSessionSupport.h"
#include "Platform/Sys/sysProcess.h"
#include "QAR/crMD5.h"
#include "QAR/crRandom.h"
#include "QAR/crVersion.h"
#include "QAR/locTranslate.h"
#include "VYK/ScriptAPI/luaUtility.h"
#include "VYK/App/appScriptFrames.h"
#include "VYK/World/geSession.h"
#include "support/TempDir.h"

namespace {


// Runs the utility functions against the application's own shell services in place of whatever was
// installed before. The tests set process-wide state, such as the date source, the random
// generator and safe mode, and TearDown puts it back so that the next test starts clean.
class SystemQueries : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        m_previous = VYK::GetShellServices();
        VYK::SetShellServices(&VYK::AppShellServices());  // the version boot read
        VYK::RegisterUtilityFunctions(L);
        // Replaces print with a collector, so a test can read and count the lines a function
        // prints.
        Run("Printed = {} function print(t) Printed[#Printed + 1] = t end");
    }
    // The version boot read, or the built-in 1.7.327 when no boot ran in this process.
    static const QAR::IVersion& V() { return VYK::CurrentVersion(); }
    // Pads to at least four digits, so 7 becomes "0007". Four is a minimum width: a value above
    // 0xFFFF comes out longer and breaks the fixed layout the callers compare.
    static std::string Hex4(int32_t n) {
        char text[8];
        snprintf(text, sizeof text, "%04x", uint32_t(n));
        return text;
    }

    void TearDown() override {
        VYK::SetVideoModeDateSource(nullptr);
        VYK::DestroyRandomGenerator();
        VYK::SetSafeMode(false);
        VYK::SetShellServices(m_previous);
        HostState::TearDown();
    }

private:
    const VYK::ShellServices* m_previous = nullptr;
};

TEST_F(SystemQueries, BuildIdentity) {
    EXPECT_EQ(Call("GetBuildType()"), "goldmaster linux");
    // n, major and minor of the version, and the fold of the executable's digest.
    const std::string text = Eval("return GetUserUpdateString(1)");
    ASSERT_EQ(text.size(), 24u) << text;  // 8 + 4 + 4 + 8 hexadecimal digits
    // Only the first 16 digits are compared, because the last eight depend on the executable that
    // runs the test.
    EXPECT_EQ(text.substr(0, 16), "00000001" + Hex4(V().GetMajor()) + Hex4(V().GetMinor()));
    EXPECT_EQ(Call("GetUserUpdateString()"), "");
    EXPECT_NE(Reported().find("Invalid number of arguments - 1 expected, got 0"), std::string::npos);
}

TEST_F(SystemQueries, UserUpdateStringFoldsTheDigestAndNamesAFailure) {
    TestSupport::TempDir dir;
    // The 17 extra bytes make the last read a partial one, so the digest must also cover a short
    // tail.
    const std::string content(3 * 1024 * 1024 + 17, 'x');  // more than one read chunk
    dir.Write("exe", content);
    QAR::MD5Hash md5;
    md5.Update(content.data(), uint32_t(content.size()));
    md5.Final();
    uint32_t fold = 0;
    // Each group of four digest bytes is read with the highest byte first, so 01 02 03 04 is
    // 0x01020304, and the four words are combined by exclusive or.
    for (int w = 0; w < 4; ++w) {
        const uint8_t* b = md5.GetDigest() + 4 * w;
        fold ^= uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    }
    char expected[40];
    snprintf(expected, sizeof expected, "%08x%04x%04x%08x", 0xABCDEFu, uint32_t(V().GetMajor()),
             uint32_t(V().GetMinor()), fold);
    std::string text;
    ASSERT_EQ(VYK::FormatUserUpdateString(0xABCDEF, (dir / "exe").c_str(), text), nullptr);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(VYK::FormatUserUpdateString(1, (dir / "missing").c_str(), text), QAR::Err::FileNotFound);
}

TEST_F(SystemQueries, VideoModeStampsTheTimeBetweenRandomBits) {
    VYK::SetVideoModeDateSource([](QAR::DateTime& out) {
        out = QAR::DateTime();
        out.month = 6;
        out.day = 9;
        out.hour = 14;
        out.minute = 37;
    });
    VYK::CreateProcessRandomGenerator(42);
    // A second generator with the same seed predicts the first number the function will draw.
    QAR::RandomGenMercenneTwister twin;
    twin.Seed(42);
    const uint32_t r = uint32_t(twin.Next());
    // After the shift the stamp fills bits 3 to 28, with the minute from bit 23, the hour from bit
    // 15 and the day from bit 8. The mask below keeps the random number's top three and bottom
    // three bits, so the two parts never overlap.
    const uint32_t stamp = (37u << 20 | 14u << 12 | 9u << 5 | 2u) << 3;
    EXPECT_EQ(Call("ExtractVideoModeEx()"),
              std::to_string(int32_t((r & 0xE0000007u) | stamp)) + " " +
                  std::to_string(V().GetMajor() * 65536 + V().GetMinor()));
}

TEST_F(SystemQueries, ProcessorCountFollowsTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "needs two processors";
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the first two processors this thread may use, not simply 0 and 1: with 3, 5 and 7
    // allowed it picks 3 and 5. Setting a forbidden one could fail.
    for (int cpu = 0, n = 0; cpu < CPU_SETSIZE && n < 2; ++cpu)
        if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &two), ++n;
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    const std::string count = Eval("local name, n = GetProcessorDescription() return tostring(n)");
    const std::string name = Eval("return (GetProcessorDescription())");
    // The affinity outlives the test, so the full set returns before the results are compared.
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(count, "2");
    EXPECT_FALSE(name.empty());
}

TEST_F(SystemQueries, FlagsAndTheMissingStatistics) {
    VYK::SetSafeMode(true);
    EXPECT_EQ(Call("StartInSafeMode()"), "true");
    Run("ClearSafeModeFlag()");
    EXPECT_EQ(Call("StartInSafeMode()"), "false");
    VYK::SetLuaDeveloperMode(true);
    EXPECT_EQ(Call("IsDeveloper()"), "true");
    VYK::SetLuaDeveloperMode(false);
    EXPECT_EQ(Call("IsDeveloper()"), "false");

    // No statistics file system and no allocator statistics: the missing forms.
    EXPECT_EQ(Call("GetFsStats()"), "can't find StatsFS!");
    EXPECT_EQ(Call("DumpFsLog('a.txt'), SaveLoadOrder('b.txt'), SaveAllocStats('c.txt'), ResetAllocStats()"), "");
    EXPECT_EQ(Eval("return table.concat(Printed, '|')"), "can't find StatsFS!|can't find StatsFS!");
    // Missing statistics are no error; only the wrong arguments in the loop below are reported.
    EXPECT_TRUE(Reported().empty());
    for (const char* call : {"DumpFsLog(1)", "SaveLoadOrder()", "SaveAllocStats(false)"}) {
        EXPECT_EQ(Call(call), "") << call;
        EXPECT_NE(Reported().find("expected"), std::string::npos) << call;
    }
    // Still two lines: a refused call stops before it prints.
    EXPECT_EQ(Eval("return tostring(#Printed)"), "2");
    EXPECT_EQ(Call("XenonAchievementUnlock(1, 'x')"), "");
    // Answers of the machine: a number and a boolean.
    EXPECT_EQ(Eval("return type(GetClock())"), "number");
    EXPECT_EQ(Eval("return type(IsThereInternetConnection())"), "boolean");
}

}  // namespace
