/*
 * Covers process start, clocks, version codes, executable and user folders, and names read from
 * the registry. Much of the code under test keeps process-wide state: hooks, a timer source, the
 * application key name and cached values. The tests therefore install their own sources or
 * environment first, call the getters, and put hooks and clocks back through destructors. An
 * application main passed to WinMain copies the arguments out, since they are gone once it
 * returns.
 */
#include "QAR/crSystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Sys/sysRegistry.h"
#include "QAR/crHooks.h"
#include "support/UserFolders.h"

using namespace QAR;

namespace {

std::vector<std::string> g_seenArgs;
int g_seenCount = -1;

// Runs as the application main inside WinMain and copies the arguments to globals for the test to
// compare afterwards. It also checks that an index just outside either end gives null. The 7 has
// to come back as the result of WinMain.
int RecordArgs() {
    g_seenCount = GetArgCount();
    g_seenArgs.clear();
    for (int i = 0; i < GetArgCount(); ++i) g_seenArgs.push_back(GetArg(i));
    EXPECT_EQ(GetArg(-1), nullptr);
    EXPECT_EQ(GetArg(GetArgCount()), nullptr);
    return 7;
}

}  // namespace

TEST(ProcessEntry, SplitsTheCommandLineAtBlanksOnly) {
    // A tab does not separate and quotes do not group: the last line yields three arguments, with
    // the quote marks left in the first two.
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"  one   two  ", {"one", "two"}},
        {"one\ttwo", {"one\ttwo"}},
        {"", {}},
        {"   ", {}},
        {"x", {"x"}},
        {"\"C:/My Games/x\" -w", {"\"C:/My", "Games/x\"", "-w"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WinMain(nullptr, nullptr, c.line, 1, RecordArgs), 7) << c.line;
        EXPECT_EQ(g_seenCount, static_cast<int>(c.args.size())) << c.line;
        EXPECT_EQ(g_seenArgs, c.args) << c.line;
        // Unlike the split arguments, the raw line can still be read after WinMain has returned.
        EXPECT_STREQ(GetProcessCommandLine(), c.line);
        // The split is freed once the application main has returned.
        EXPECT_EQ(GetArgCount(), 0);
        EXPECT_EQ(GetArg(0), nullptr);
    }
}

TEST(ProcessEntry, CommandLineTextFromArgv) {
    const char* argv[] = {"/opt/game/solvara3", "-map", "two words", ""};
    // The program name is dropped and the rest joined by single blanks without quoting, so "two
    // words" would split in two again. The empty last argument leaves the trailing blank.
    EXPECT_EQ(CommandLineFromArgs(4, argv), "-map two words ");
    EXPECT_EQ(CommandLineFromArgs(1, argv), "");
}

TEST(ProcessEntry, StartupScreenSizeComesFromTheDesktopHookOrIsZero) {
    // Clears the global hook when the test ends, even if it leaves early, so that later tests do
    // not get this fake desktop.
    struct HookReset {
        ~HookReset() { Hooks().desktopSize = nullptr; }
    } reset;
    Hooks().desktopSize = [](int* width, int* height) {
        *width = 1920;
        *height = 1080;
        return true;
    };
    // A null application main is accepted, which lets the test run just the startup part.
    WinMain(nullptr, nullptr, "", 1, nullptr);
    EXPECT_EQ(GetStartupScreenWidth(), 1920);
    EXPECT_EQ(GetStartupScreenHeight(), 1080);
    // A tool without the window layer has no display: nothing is queried and nothing is left over.
    Hooks().desktopSize = nullptr;
    WinMain(nullptr, nullptr, "", 1, nullptr);
    EXPECT_EQ(GetStartupScreenWidth(), 0);
    EXPECT_EQ(GetStartupScreenHeight(), 0);
}

namespace {
uint64_t g_counter = 0;
uint32_t g_tick = 0;
uint64_t FakeCounter() { return g_counter; }
uint32_t FakeTick() { return g_tick; }

// Replaces the process-wide timer source for one scope. A frequency of 0 stands for no counter,
// and the clocks then use the tick function. The destructor passes null functions, so later tests
// do not read the fake values.
struct FakeClock {
    explicit FakeClock(uint32_t frequency) { SetTimerSource(FakeCounter, FakeTick, frequency); }
    ~FakeClock() { SetTimerSource(nullptr, nullptr, 1000000000u); }
};
}  // namespace

TEST(Clocks, WithoutACounterBothFollowTheTickCount) {
    FakeClock clock(0);
    g_tick = 5000;
    const uint32_t ms0 = GetTimeMs(), us0 = GetTime10us();
    g_tick = 6000;  // one second later
    EXPECT_EQ(GetTimeMs() - ms0, 1000u);
    EXPECT_EQ(GetTime10us() - us0, 100000u);
    g_tick = 0xFFFFFFFFu;  // the tick count wraps, and so do the differences
    const uint32_t before = GetTimeMs();
    g_tick = 99;
    // Unsigned subtraction carries the difference over the wrap: 99 - 0xFFFFFFFF is 100 modulo
    // 2^32.
    EXPECT_EQ(GetTimeMs() - before, 100u);
}

TEST(Clocks, CounterIsScaledExactlyEvenAfterALongUptime) {
    const uint32_t frequencies[] = {3579545u, 10000000u, 1000000000u};
    const uint64_t counters[] = {0, 1, 123456789ull, 1ull << 40, 9223372036854775000ull};
    for (uint32_t f : frequencies) {
        FakeClock clock(f);
        for (uint64_t c : counters) {
            g_counter = c;
            // The largest counter lies just below 2^63, so multiplying it in 64 bits would
            // overflow; the expected value is worked out in 128 bits and then cut to 32 like the
            // result. For 123456789 at 10000000 Hz that gives 12345 ms and 1234567 steps of 10 us.
            const __int128 wide = static_cast<__int128>(c);
            EXPECT_EQ(GetTimeMs(), static_cast<uint32_t>(wide * 1000 / f)) << f << " " << c;
            EXPECT_EQ(GetTime10us(), static_cast<uint32_t>(wide * 100000 / f)) << f << " " << c;
        }
    }
}

TEST(Clocks, RealClockAdvances) {
    const uint32_t a = GetTime10us();
    const uint32_t b = GetTime10us();
    // The difference is unsigned, so a clock that ran backwards would give a huge number and fail
    // as well.
    EXPECT_LT(b - a, 100000u);  // two readings in a row lie well within a second
}

TEST(OSVersion, CodesOfTheVersionTable) {
    // Combinations the table does not know give 0. For Windows 4.10 the build decides, but not by
    // its size as a whole: 0x40A07CE is far above 2222 and still gets the lower code. Its low 16
    // bits are 1998.
    struct Case {
        OSPlatform platform;
        uint32_t major, minor, build;
        int code;
    } cases[] = {
        {OSPlatform::NT, 3, 51, 0, 5},  {OSPlatform::NT, 4, 0, 0, 6},   {OSPlatform::NT, 4, 1, 0, 0},
        {OSPlatform::NT, 5, 0, 0, 7},   {OSPlatform::NT, 5, 1, 0, 8},   {OSPlatform::NT, 5, 2, 0, 9},
        {OSPlatform::NT, 5, 3, 0, 0},   {OSPlatform::NT, 6, 1, 0, 10},  {OSPlatform::NT, 10, 0, 0, 10},
        {OSPlatform::Windows, 4, 0, 0, 1}, {OSPlatform::Windows, 4, 10, 0x40A07CE, 2},
        {OSPlatform::Windows, 4, 10, 2222, 3}, {OSPlatform::Windows, 4, 90, 0, 4},
        {OSPlatform::Windows, 5, 0, 0, 0}, {OSPlatform::Other, 6, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyOSVersion(c.platform, c.major, c.minor, c.build), c.code)
            << c.major << "." << c.minor << " build " << c.build;
    EXPECT_EQ(GetOSVersion(), 10);
    EXPECT_FALSE(IsWin9x());
    // Searching backwards from position 0 can find a match at the very start and nowhere else, so
    // this is a prefix test.
    EXPECT_EQ(GetOSVersionText().rfind("Linux ", 0), 0u);
}

TEST(Executable, NameAndFolder) {
    // The folder keeps its final slash, so a file name can be appended directly.
    EXPECT_EQ(ExecDirectoryOf("/games/App/app"), "/games/App/");
    EXPECT_EQ(ExecFilenameOf("/games/App/app"), "app");
    EXPECT_EQ(ExecFilenameOf("/app"), "app");
    // Ties the test to its own binary, which must be called qar_tests and lie in a folder named
    // bin.
    EXPECT_STREQ(GetExecFilename(), "qar_tests");
    const std::string dir = GetExecDirectory();
    ASSERT_GE(dir.size(), 5u);
    EXPECT_EQ(dir.substr(dir.size() - 5), "/bin/");
    // This compares the two pointers, not the texts, so a second call has to return the same
    // buffer.
    EXPECT_EQ(GetExecFilename(), GetExecFilename());  // cached
}

TEST(Executable, ForwardSlashesKeepDoubledBackslashes) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"D:\\Games\\App\\", "D:/Games/App/"},
        {"\\\\server\\share", "\\\\server/share"},
        {"a\\\\\\b", "a\\\\/b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        // Works in place, one character for one. A doubled backslash stays, which keeps the start
        // of a network path intact; of three in a row the pair stays and the third becomes a
        // slash.
        ToForwardSlashes(text.data());
        EXPECT_EQ(text, c.out) << c.in;
    }
    EXPECT_EQ(AnsiToUtf8("Gr\xc3\xbc\xc3\x9f"), "Gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(AnsiToUtf8(""), "");
}

TEST(Folders, SpecialFoldersFollowTheUserRoots) {
    TestSupport::UserFolders folders;
    EXPECT_EQ(GetAppDataFolder(), folders.Data());
    EXPECT_EQ(GetDocumentsFolder(), folders.Home() + "/Documents");
    EXPECT_EQ(GetPicturesFolder(), folders.Home() + "/Pictures");
    // $HOME is expanded, while a relative path and a value without its closing quote are ignored,
    // so the pictures folder keeps its default. The documents folder changes at once, so the
    // earlier answer was not cached.
    folders.Dir().Write("config/user-dirs.dirs",
                        "# written by xdg-user-dirs-update\n"
                        "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                        "XDG_PICTURES_DIR=\"relative/ignored\"\n"
                        "XDG_PICTURES_DIR=\"/abs/Pics\n");
    EXPECT_EQ(GetDocumentsFolder(), folders.Home() + "/Docs");
    EXPECT_EQ(GetPicturesFolder(), folders.Home() + "/Pictures");
    EXPECT_EQ(GetSpecialFolderPath(0x1234), "");
    setenv("XDG_DATA_HOME", "relative/data", 1);  // relative roots do not count
    EXPECT_EQ(GetAppDataFolder(), folders.Home() + "/.local/share");
}

TEST(Folders, UserNameIsKnown) {
    const std::string name = GetCurrentUserName();
    EXPECT_FALSE(name.empty());
}

namespace {

// Gives each test its own user folders, which are in place before SetUp because they are a member.
// Setting the key name also drops the cached name and language, so no test sees those of another.
class AppNames : public ::testing::Test {
protected:
    void SetUp() override { SetAppKeyName("Test App"); }
    // Writes through the Sys layer below the cached getters, so a new value shows up there after
    // the next SetAppKeyName and not before.
    void SetValue(const char* name, const char* text) {
        Sys::RegKey key = 0;
        ASSERT_TRUE(Sys::RegOpenKey(Sys::kRegLocalMachine, "Software\\Velorash Games\\Test App", true, true, &key));
        ASSERT_TRUE(Sys::RegSetString(key, name, text));
        Sys::RegCloseKey(key);
    }
    TestSupport::UserFolders folders;
};

}  // namespace

TEST_F(AppNames, NameFallsBackToTheLowerCaseValueThenTheKeyName) {
    // With true a missing value is reported as an empty text; with false the key name stands in
    // for it.
    EXPECT_EQ(GetApplicationName(true), "");
    EXPECT_EQ(GetApplicationName(false), "Test App");
    SetAppKeyName("Test App");
    SetValue("appname", "lower");
    EXPECT_EQ(GetApplicationName(), "lower");
    SetValue("AppName", "Upper");
    EXPECT_EQ(GetApplicationName(), "lower");  // cached until the key name is set again
    SetAppKeyName("Test App");
    EXPECT_EQ(GetApplicationName(), "Upper");
}

TEST_F(AppNames, LanguageDefaultsToEnglishAndIsReadAgainAfterSetAppKeyName) {
    EXPECT_EQ(GetLanguage(), "English");
    SetValue("language", "Deutsch");
    EXPECT_EQ(GetLanguage(), "English");
    SetAppKeyName("Test App");
    EXPECT_EQ(GetLanguage(), "Deutsch");
    // The result is an error value, not the language: null means the read succeeded.
    EXPECT_EQ(GetRegistryLanguage(), nullptr);
}

TEST_F(AppNames, RegistryFailureLeavesTheCacheAndFallsBack) {
    // A plain file stands where a folder is needed, so the configuration path below it cannot be
    // created and opening the key fails.
    folders.Dir().Write("blocker", "x");
    setenv("XDG_CONFIG_HOME", (folders.Dir() / "blocker/config").c_str(), 1);
    EXPECT_EQ(GetRegistryAppName(), Err::RegistryKey);
    // Here even true gives the key name: a registry that cannot be opened is treated differently
    // from a value that is missing.
    EXPECT_EQ(GetApplicationName(true), "Test App");
    EXPECT_EQ(GetLanguage(), "English");
}

TEST(ThreadName, NamesTheCallingThread) {
    SetThreadName("a very long thread name");
    char name[32] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
    // Linux allows 16 bytes for a thread name including the terminator, so 15 characters are left.
    EXPECT_STREQ(name, "a very long thr");
}
