#include "QAR/crCrash.h"
#include "QAR/crHooks.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Window/winDialog.h"
#include "QAR/crDebug.h"
#include "QAR/crParsemap.h"
#include "QAR/crSystem.h"
#include "support/TempDir.h"

// Faulting code the crash tests run in a child process. Outside the anonymous namespace so the
// functions are exported and the report can name them from the executable's own symbols.
volatile int* volatile g_crashTarget = reinterpret_cast<int*>(uintptr_t(0x10));
volatile int g_crashZero = 0;

class CGame {
public:
    static void Run();
};

__attribute__((noinline)) void CGame::Run() { *g_crashTarget = 1; }

volatile int g_crashDepthLimit = 1 << 30;

__attribute__((noinline)) int CrashTestRecurse(int depth) {
    volatile char frame[4096];
    frame[0] = char(depth);
    if (depth >= g_crashDepthLimit) return frame[0];
    return CrashTestRecurse(depth + 1) + frame[0];
}

__attribute__((noinline)) void CrashTestDivide() {
    int value = 7;
    // The division is written out so the sanitizers do not catch it first.
    __asm__ volatile("cltd\n\tidivl %1" : "+a"(value) : "r"(int(g_crashZero)) : "rdx", "cc");
}

namespace {

// Records every dialog shown and answers with a scripted button.
struct DialogRecorder {
    static inline std::vector<std::string> titles;
    static inline std::vector<std::string> texts;
    static inline std::vector<std::string> labels;
    static inline int answer = QAR::kDialogIgnore;
    static inline bool reenter = false;
    static inline bool innerResult = true;

    static int Respond(const char* title, const char* text, const Window::DialogButton* buttons, int count, int) {
        titles.push_back(title);
        texts.push_back(text);
        labels.clear();
        for (int i = 0; i < count; ++i) labels.push_back(buttons[i].label);
        if (reenter) innerResult = QAR::LuaErrorDialog("inner");
        return answer;
    }
};

class ScriptDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        DialogRecorder::titles.clear();
        DialogRecorder::texts.clear();
        DialogRecorder::answer = QAR::kDialogIgnore;
        DialogRecorder::reenter = false;
        QAR::ResetScriptDialogs();
        QAR::SetLuaErrorMessageEnabled(true);
        Window::SetDialogResponder(&DialogRecorder::Respond);
        QAR::Hooks().showDialog = &Window::ShowDialog;
    }
    void TearDown() override {
        QAR::Hooks().showDialog = nullptr;
        Window::SetDialogResponder(nullptr);
        QAR::ResetScriptDialogs();
    }
};

TEST_F(ScriptDialogTest, ErrorDialogShowsFourButtonsAndAnswers) {
    EXPECT_FALSE(QAR::LuaErrorDialog("boom"));
    ASSERT_EQ(DialogRecorder::titles.size(), 1u);
    EXPECT_EQ(DialogRecorder::titles[0], "Lua error");
    EXPECT_EQ(DialogRecorder::texts[0], "boom");
    EXPECT_EQ(DialogRecorder::labels, (std::vector<std::string>{"&Debug", "&Abort", "&Ignore", "Ig&nore All"}));

    DialogRecorder::answer = QAR::kDialogDebug;
    EXPECT_TRUE(QAR::LuaErrorDialog("boom"));
    EXPECT_EQ(DialogRecorder::titles.size(), 2u);
}

TEST_F(ScriptDialogTest, IgnoreAllSuppressesLaterDialogsOfItsKindOnly) {
    DialogRecorder::answer = QAR::kDialogIgnoreAll;
    EXPECT_FALSE(QAR::LuaErrorDialog("first"));
    DialogRecorder::answer = QAR::kDialogDebug;
    EXPECT_FALSE(QAR::LuaErrorDialog("second"));
    EXPECT_FALSE(QAR::LuaErrorDialog("third"));
    EXPECT_EQ(DialogRecorder::titles.size(), 1u);

    // The assert dialog keeps its own ask-again flag.
    EXPECT_TRUE(QAR::LuaAssertDialog("a.lua", 1, "x"));
    EXPECT_EQ(DialogRecorder::titles.size(), 2u);
}

TEST_F(ScriptDialogTest, SwitchedOffOrReenteredShowsNothing) {
    QAR::SetLuaErrorMessageEnabled(false);
    EXPECT_FALSE(QAR::LuaErrorDialog("off"));
    EXPECT_FALSE(QAR::LuaAssertDialog("a.lua", 1, "off"));
    EXPECT_TRUE(DialogRecorder::titles.empty());

    QAR::SetLuaErrorMessageEnabled(true);
    DialogRecorder::reenter = true;
    DialogRecorder::innerResult = true;
    EXPECT_FALSE(QAR::LuaErrorDialog("outer"));
    EXPECT_FALSE(DialogRecorder::innerResult);
    EXPECT_EQ(DialogRecorder::titles.size(), 1u);
}

TEST_F(ScriptDialogTest, AssertDialogTextCutsTheFileToTwoComponents) {
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"Data\\Scripts\\Game\\units.lua", "Game\\units.lua(12): bad unit"},
        {"data/scripts/units.lua", "scripts/units.lua(12): bad unit"},
        {"scripts\\units.lua", "scripts\\units.lua(12): bad unit"},
        {"units.lua", "units.lua(12): bad unit"},
    };
    DialogRecorder::answer = QAR::kDialogIgnore;
    for (const Case& c : cases) {
        EXPECT_FALSE(QAR::LuaAssertDialog(c.file, 12, "bad unit"));
        EXPECT_EQ(DialogRecorder::texts.back(), c.expected) << c.file;
        EXPECT_EQ(DialogRecorder::titles.back(), "Lua assert failed");
    }
}

TEST_F(ScriptDialogTest, HeadlessAnswersIgnoreAtOnce) {
    Window::SetDialogResponder(nullptr);
    const char* old = getenv("SDL_VIDEODRIVER");
    const std::string saved = old ? old : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    EXPECT_TRUE(Window::IsHeadless());
    EXPECT_EQ(QAR::ShowAssertDialog("Lua error", "headless"), QAR::kDialogIgnore);
    EXPECT_FALSE(QAR::LuaErrorDialog("headless"));
    if (old)
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

TEST_F(ScriptDialogTest, WithoutADialogHookTheTextGoesToTheLogAndIgnoreIsAnswered) {
    // A command-line tool has no window layer: no dialog is asked for, none waits on a person.
    QAR::Hooks().showDialog = nullptr;
    DialogRecorder::answer = QAR::kDialogDebug;
    EXPECT_EQ(QAR::ShowAssertDialog("Lua error", "no window"), QAR::kDialogIgnore);
    EXPECT_FALSE(QAR::LuaErrorDialog("no window"));
    EXPECT_TRUE(DialogRecorder::titles.empty());
}

TEST_F(ScriptDialogTest, AbortEndsTheProcessWithANonZeroCode) {
    DialogRecorder::answer = QAR::kDialogAbort;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        QAR::LuaErrorDialog("abort me");
        _exit(0);  // not reached when the dialog ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), QAR::kAbortExitCode);
}

// ---- crash guard --------------------------------------------------------------------------------

enum class Fault { Write, Abort, StackOverflow, DivideByZero, WriteInsideLogWrite, WriteWhileLogWriterStopped, FailedCheck };

// A log writer on another thread that stops for good while it holds the log's lock, as a thread
// does that faults inside a log write while another thread's crash is being reported.
void StartStoppedLogWriter() {
    static std::atomic<bool> holding{false};
    std::thread([] {
        QAR::Debug::HoldLogLockWhile(
            [](void*) {
                holding.store(true);
                for (;;) pause();
            },
            nullptr);
    }).detach();
    while (!holding.load()) std::this_thread::yield();
}

struct ChildSetup {
    std::string folder;
    Fault fault;
    bool withMap;
};

// The crash file of the log's name, as MoveCrashFiles names it in a folder.
std::string CrashFileOf(const std::string& folder, const std::string& logPath, const char* suffix) {
    std::string base = logPath.substr(logPath.find_last_of('/') + 1);
    base.resize(base.find_last_of('.'));
    return folder + "/" + QAR::GetCurrentUserName() + "-" + base + suffix + ".crash";
}

// Runs in the forked child: a log in the temporary folder, a collision in the crash folder, then
// the fault inside the guard. Never returns.
[[noreturn]] void CrashChild(const ChildSetup& setup) {
    // A child that hangs instead of ending fails the test rather than stalling it.
    alarm(60);
    if (chdir(setup.folder.c_str()) != 0) _exit(90);
    const std::string logs = setup.folder + "/logs/";
    if (!QAR::InitDebug(logs.c_str(), (logs + "default.dmp").c_str(), (setup.folder + "/crashes/").c_str())) _exit(91);
    QAR::Debug::Init("crash-test");
    if (setup.withMap) {
        // A map that places CGame::Run where it really is (map addresses are link-time ones).
        const uint64_t run = uint64_t(reinterpret_cast<uintptr_t>(&CGame::Run)) - Crash::ExecutableLoadBias();
        char text[512];
        std::snprintf(text, sizeof text,
                      "  Address         Publics by Value              Rva+Base       Lib:Object\r\n\r\n"
                      " 0001:00001000       ?Run@CGame@@SAXXZ          %08x f   game.obj\r\n"
                      " 0001:00002000       _after                     %08x f   game.obj",
                      uint32_t(run), uint32_t(run + 0x1000));
        std::FILE* map = std::fopen("game.map", "wb");
        if (!map) _exit(92);
        std::fputs(text, map);
        std::fclose(map);
        QAR::SetMapFile(setup.folder + "/", setup.folder + "/game.map");
    } else {
        QAR::SetMapFile(setup.folder + "/", setup.folder + "/missing.map");
    }
    // The filed copy's name is taken already: the report must go to "-1".
    const std::string filed = setup.folder + "/crashes/Run";
    mkdir((setup.folder + "/crashes").c_str(), 0700);
    mkdir(filed.c_str(), 0700);
    std::FILE* old = std::fopen(CrashFileOf(filed, QAR::GetLogFilePath(), "").c_str(), "wb");
    if (!old) _exit(93);
    std::fputs("an earlier crash", old);
    std::fclose(old);

    QAR::RunGuarded(
        [](void* context) -> int {
            switch (*static_cast<const Fault*>(context)) {
            case Fault::Write: CGame::Run(); break;
            case Fault::Abort: abort();
            case Fault::StackOverflow: return CrashTestRecurse(0);
            case Fault::DivideByZero: CrashTestDivide(); break;
            case Fault::WriteInsideLogWrite: QAR::Debug::HoldLogLockWhile([](void*) { CGame::Run(); }, nullptr); break;
            case Fault::WriteWhileLogWriterStopped:
                StartStoppedLogWriter();
                CGame::Run();
                break;
            case Fault::FailedCheck: QAR::EndOnFailedCheck("Assertion failed: L->top < L->ci->top, file lapi, line 7", 3);
            }
            return 0;
        },
        const_cast<Fault*>(&setup.fault));
    _exit(0);
}

struct CrashResult {
    int exitCode = -1;
    std::string report;  // the filed copy in the crash folder
    std::string crashLog;
    std::string earlier;
    std::vector<std::string> filed;
};

std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

CrashResult RunCrashChild(const TestSupport::TempDir& dir, Fault fault, bool withMap) {
    CrashResult result;
    const ChildSetup setup{dir.Path(), fault, withMap};
    const pid_t child = fork();
    if (child == 0) CrashChild(setup);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return result;
    result.exitCode = WEXITSTATUS(status);
    result.filed = ListNames(dir / "crashes/Run");
    // The earlier file keeps its name; the report went beside it with "-1".
    for (const std::string& name : result.filed) {
        if (name.find("-1.crash") != std::string::npos) result.report = dir.Read("crashes/Run/" + name);
        else result.earlier = dir.Read("crashes/Run/" + name);
    }
    result.crashLog = dir.Read("crash.log");
    return result;
}

// Every heading of the report, in the order it is written.
void ExpectSectionsInOrder(const std::string& report) {
    const char* sections[] = {
        "-- PrintErrorInfo() start --\r\n",
        "Writing minidump (if there's no 'Minidump Done' below, it crashed)\r\n",
        "\t\tMinidump Done\r\n",
        "Parsing map file (if there's no 'ParseMap Done' below, it crashed)\r\n",
        "\t\tParseMap Done\r\n",
        "--------------------------------------------------------------\r\n-- Exception Information\r\n--\r\n",
        "Module:        \t",
        "Address:       \t",
        "Function:      \t",
        "Error:         \t",
        "Remarks:       \t",
        "CS:RIP:\r\n",
        "Registers:\r\nRAX=",
        "Stack:\r\n",
        "Calls:\r\n",
        "Modules:\r\n",
        "\r\nLast lua lines:\r\n",
        "-- PrintErrorInfo() end --\r\n",
        "*** Debug::Done()",
    };
    size_t at = 0;
    for (const char* section : sections) {
        const size_t found = report.find(section, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << section;
        at = found + 1;
    }
}

std::string LineOf(const std::string& report, const char* label) {
    const size_t at = report.find(label);
    if (at == std::string::npos) return std::string();
    return report.substr(at, report.find("\r\n", at) - at);
}

TEST(CrashGuard, AFaultWritesTheReportAndFilesItUnderTheFunction) {
    TestSupport::TempDir dir;
    const CrashResult r = RunCrashChild(dir, Fault::Write, true);
    EXPECT_EQ(r.exitCode, 255);  // exit code -1
    ASSERT_EQ(r.filed.size(), 2u);
    EXPECT_EQ(r.earlier, "an earlier crash");
    ASSERT_FALSE(r.report.empty());
    ExpectSectionsInOrder(r.report);
    EXPECT_EQ(r.crashLog, r.report);
    // The map names the function: its link address, the offset into it and the object.
    EXPECT_TRUE(testing::internal::RE::PartialMatch(LineOf(r.report, "Function:"),
                                                     "Function:      \t[0-9a-f]{8} CGame::Run\\+0x[0-9a-f]{4} \\(game.obj\\)"))
        << LineOf(r.report, "Function:");
    EXPECT_EQ(LineOf(r.report, "Error:"), "Error:         \tAccess violation");
    EXPECT_EQ(LineOf(r.report, "Remarks:"), "Remarks:       \tWrite to location 0000000000000010");
    EXPECT_NE(r.report.find("--> exception fired here."), std::string::npos);
    // The log itself became the ".crash" file of the log folder.
    const std::vector<std::string> logs = ListNames(dir / "logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find(".crash"), std::string::npos);
}

TEST(CrashGuard, AFaultWhileTheLogIsLockedStillWritesTheWholeReport) {
    // The lock taken by this very thread's abandoned log write, or kept by another writer that
    // will never go on: either way the report comes out whole and the process ends.
    for (const Fault fault : {Fault::WriteInsideLogWrite, Fault::WriteWhileLogWriterStopped}) {
        TestSupport::TempDir dir;
        const CrashResult r = RunCrashChild(dir, fault, true);
        EXPECT_EQ(r.exitCode, 255) << int(fault);
        ASSERT_FALSE(r.report.empty()) << int(fault);
        ExpectSectionsInOrder(r.report);
        EXPECT_EQ(r.crashLog, r.report);
        EXPECT_EQ(LineOf(r.report, "Remarks:"), "Remarks:       \tWrite to location 0000000000000010");
    }
}

TEST(CrashGuard, SignalsReportTheirExceptionNames) {
    struct Case {
        Fault fault;
        const char* error;
    } cases[] = {
        {Fault::Abort, "Error:         \tAbort"},
        {Fault::StackOverflow, "Error:         \tStack overflow"},
        {Fault::DivideByZero, "Error:         \tInteger divide by zero"},
    };
    for (const Case& c : cases) {
        TestSupport::TempDir dir;
        const CrashResult r = RunCrashChild(dir, c.fault, false);
        EXPECT_EQ(r.exitCode, 255) << c.error;
        ASSERT_FALSE(r.crashLog.empty()) << c.error;
        ExpectSectionsInOrder(r.crashLog);
        EXPECT_EQ(LineOf(r.crashLog, "Error:"), c.error);
        EXPECT_EQ(LineOf(r.crashLog, "Remarks:"), "Remarks:       \tnone");
    }
}

// A failed consistency check inside a guarded run: its line in the log, then the whole report and
// the crash files as for a fault, and the check's own exit code.
TEST(CrashGuard, AFailedCheckWritesTheReportAndEndsWithItsCode) {
    TestSupport::TempDir dir;
    const CrashResult r = RunCrashChild(dir, Fault::FailedCheck, false);
    EXPECT_EQ(r.exitCode, 3);
    ASSERT_FALSE(r.crashLog.empty());
    const size_t line = r.crashLog.find("Assertion failed: L->top < L->ci->top, file lapi, line 7");
    EXPECT_NE(line, std::string::npos) << r.crashLog;
    EXPECT_LT(line, r.crashLog.find("-- PrintErrorInfo() start --")) << r.crashLog;
    ExpectSectionsInOrder(r.crashLog);
    EXPECT_EQ(LineOf(r.crashLog, "Error:"), "Error:         \tAbort");
}

// Outside a guarded run (a tool, a test) there is no report, but the line still reaches the log.
TEST(CrashGuard, AFailedCheckOutsideAGuardClosesTheLog) {
    TestSupport::TempDir dir;
    const std::string logs = dir / "logs/";
    EXPECT_EXIT(
        {
            if (!QAR::InitDebug(logs.c_str(), "", "")) _exit(90);
            QAR::EndOnFailedCheck("Assertion failed: check, file lapi, line 9", 3);
        },
        testing::ExitedWithCode(3), "");
    const std::vector<std::string> files = ListNames(logs);
    ASSERT_EQ(files.size(), 1u);
    const std::string log = dir.Read("logs/" + files[0]);
    EXPECT_NE(log.find("Assertion failed: check, file lapi, line 9"), std::string::npos) << log;
    EXPECT_NE(log.find("*** Debug::Done()"), std::string::npos) << log;
}

TEST(CrashGuard, NamesTheFunctionFromTheExecutableWithoutAMap) {
    TestSupport::TempDir dir;
    const CrashResult r = RunCrashChild(dir, Fault::Write, false);
    EXPECT_EQ(r.exitCode, 255);
    ASSERT_FALSE(r.report.empty());
    EXPECT_TRUE(testing::internal::RE::PartialMatch(LineOf(r.report, "Function:"), "CGame::Run\\(\\)\\+0x[0-9a-f]{4} \\("))
        << LineOf(r.report, "Function:");
    EXPECT_NE(r.report.find("Calls:\r\n"), std::string::npos);
}

TEST(CrashGuard, GuardedRunsReturnTheirResult) {
    int calls = 0;
    EXPECT_EQ(QAR::RunGuarded([](void* c) -> int { return ++*static_cast<int*>(c) + 41; }, &calls), 42);
    EXPECT_EQ(calls, 1);
    // Nested guards and a step that faults: the step reports it and the run goes on.
    QAR::RunGuarded(
        [](void*) {
            EXPECT_FALSE(Crash::TryStep([](void*) { *g_crashTarget = 2; }, nullptr));
            EXPECT_TRUE(Crash::TryStep([](void*) {}, nullptr));
        },
        nullptr);
}

TEST(CrashGuard, NamesAndSignalCodes) {
    struct Case {
        const char* symbol;
        const char* plain;
    } cases[] = {
        {"CGame::Run()", "Run"},
        {"VYK::CWorld::Tick(int, char const*) const", "Tick"},
        {"void Load<std::pair<int, int> >(std::vector<int, std::allocator<int> >&)", "Load<std::pair<int, int> >"},
        {"CrashTestDivide()", "CrashTestDivide"},
        {"main", "main"},
        {"Functor::operator()(int)", "operator()"},
    };
    for (const Case& c : cases) EXPECT_EQ(QAR::PlainSymbolName(c.symbol), c.plain) << c.symbol;
    EXPECT_EQ(QAR::SanitizeCrashName("a\\b/c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");

    EXPECT_EQ(Crash::ExceptionCodeOf(SIGSEGV, SEGV_MAPERR, false), Crash::kAccessViolation);
    EXPECT_EQ(Crash::ExceptionCodeOf(SIGSEGV, SEGV_MAPERR, true), Crash::kStackOverflow);
    EXPECT_EQ(Crash::ExceptionCodeOf(SIGBUS, BUS_ADRERR, false), Crash::kInPageError);
    EXPECT_EQ(Crash::ExceptionCodeOf(SIGBUS, BUS_ADRALN, false), Crash::kDatatypeMisalignment);
    EXPECT_EQ(Crash::ExceptionCodeOf(SIGILL, ILL_ILLOPC, false), Crash::kIllegalInstruction);
    EXPECT_EQ(Crash::ExceptionCodeOf(SIGFPE, FPE_INTDIV, false), Crash::kIntegerDivideByZero);
    EXPECT_EQ(Crash::ExceptionCodeOf(SIGFPE, FPE_FLTINV, false), Crash::kFloatInvalidOperation);
    EXPECT_EQ(Crash::ExceptionCodeOf(SIGABRT, SI_TKILL, false), Crash::kFatalAppExit);
}

TEST(CrashFiles, TheLogPathFollowsTheLogToItsCrashName) {
    // Closed first, as the guard does it, or still open: either way the log's path names the
    // ".crash" file afterwards, and an open log goes on writing into it.
    for (const bool closedFirst : {true, false}) {
        TestSupport::TempDir dir;
        ASSERT_TRUE(QAR::InitDebug((dir / "logs").c_str(), "", ""));
        const std::string original = QAR::GetLogFilePath();
        QAR::Cat::Debug.Printf("before the move");
        if (closedFirst) QAR::Debug::Done();
        EXPECT_EQ(QAR::MoveCrashFiles(), "");  // no crash folder: nothing filed
        const std::string moved = QAR::GetLogFilePath();
        EXPECT_EQ(moved, CrashFileOf(dir / "logs", original, "")) << closedFirst;
        QAR::Cat::Debug.Printf("after the move");
        QAR::Debug::Done();
        struct stat st;
        EXPECT_NE(stat(original.c_str(), &st), 0) << closedFirst;
        std::string text;
        if (std::FILE* f = std::fopen(moved.c_str(), "rb")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
            std::fclose(f);
        }
        EXPECT_NE(text.find("before the move"), std::string::npos) << closedFirst;
        EXPECT_EQ(text.find("after the move") != std::string::npos, !closedFirst) << closedFirst;
    }
}

TEST(CrashGuard, ReadsMemoryWithoutFaulting) {
    const char text[] = "readable";
    char out[sizeof text] = {};
    EXPECT_TRUE(Crash::ReadMemory(uint64_t(reinterpret_cast<uintptr_t>(text)), out, sizeof text));
    EXPECT_STREQ(out, "readable");
    EXPECT_FALSE(Crash::ReadMemory(0x10, out, 4));
}

TEST(DialogProvider, StripsMnemonics) {
    struct Case {
        const char* label;
        const char* shown;
    } cases[] = {{"&Debug", "Debug"}, {"Ig&nore All", "Ignore All"}, {"A && B", "A & B"}, {"", ""}, {"trail&", "trail"}};
    for (const Case& c : cases) {
        char out[32];
        Window::StripMnemonic(c.label, out, sizeof out);
        EXPECT_STREQ(out, c.shown) << c.label;
    }
    char tiny[4];
    Window::StripMnemonic("&Abort", tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "Abo");
}

}  // namespace
