// The backtrace ring over script files in a temporary folder: what is printed and how, the crash
// report's part with and without a session and with the file-system lock held elsewhere, and the
// stack dump's texts.
#include "ScriptSessionSupport.h"

#include <future>
#include <thread>

#include "QAR/crDebug.h"
#include "QAR/crSync.h"
#include "QAR/fsFileSystem.h"
#include "VYK/Script/luaBacktrace.h"
#include "VYK/Script/luaParams.h"
#include "VYK/World/geSession.h"
#include "support/NativeRoot.h"

namespace {

// Runs small script files under a line hook and checks what the backtrace ring prints through its
// three outlets: the dump function, the debugger output and the crash report in the log. A test
// writes its files, runs them through the fixture's script helpers, then asks for the newest
// records and compares the text. The ring, the verbose flag and the output callback live outside
// the Lua state, so the fixture resets them around a test. This string collects what the callback
// receives, as that callback captures nothing.
std::string g_debugOutput;

// "x = 1" .. "x = n", one statement a line.
std::string NumberedLines(int n) {
    // The number in a line's text equals its line number, so a printed record shows at once
    // whether path, line and source belong together.
    std::string text;
    for (int i = 1; i <= n; ++i) text += "x = " + std::to_string(i) + "\n";
    return text;
}

// The script helper RunHooked gives a function a coroutine of its own, hooks that coroutine and
// raises its error again in the caller, so a failing file fails Run instead of passing unseen.
class BacktraceTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        VYK::ResetLuaBacktrace();
        VYK::RegisterBacktraceFunctions(L);
        VYK::RegisterPointType(L);
        g_debugOutput.clear();
        VYK::SetBacktraceDebugOutput([](const char* text) { g_debugOutput += text; });
        // LuaBacktrace prints only in verbose mode, so the tests switch it on and keep the earlier
        // value for TearDown.
        m_verbose = QAR::IsVerboseOutput();
        QAR::SetVerboseOutput(true);
        // The host's assert returns nothing, so failures are raised by hand.
        Run("function RunHooked(f, e) if not f then error(e) end local co = coroutine.create(f) "
            "  SetBacktraceHook(co) local ok, message = coroutine.resume(co) if not ok then error(message) end end "
            "function RunFile(path) RunHooked(loadfile(path)) end "
            "function RunText(text) RunHooked(loadstring(text)) end");
    }
    // Puts the process-wide settings back before the base class takes its state down, so the next
    // test inherits neither the callback nor records of this one.
    void TearDown() override {
        QAR::SetVerboseOutput(m_verbose);
        VYK::SetBacktraceDebugOutput(nullptr);
        VYK::ResetLuaBacktrace();
        QAR::SetScriptCrashInfo(nullptr);
        HostState::TearDown();
    }
    // The fatal assertion leaves only this helper; a test goes on after a failed Run, and the
    // console text in the message tells why the script failed.
    void Run(const char* code) { ASSERT_TRUE(VYK::RunLuaCode(code, L)) << code << "\n" << Console(); }
    void Write(const std::string& path, const std::string& text) { files.dir.Write(path, text); }
    // Scripts name files by their path under the root, but records print the native path, so
    // expected texts are built with this.
    std::string OSPath(const std::string& path) { return files.dir / path; }
    std::string Dump(int n) { return Eval(("return LuaBacktraceDump(" + std::to_string(n) + ")").c_str()); }
    std::string Console() {
        std::string text;
        for (const std::string& line : Lines()) text += line + "\n";
        return text;
    }

    TestSupport::ScopedNativeRoot files;  // over the fixture's memory root
    bool m_verbose = false;
};

// The run makes 1200 records in a ring of 1000, so asking for 5000 gives what is left rather than
// an error.
TEST_F(BacktraceTest, TheRingKeepsTheNewest1000OldestFirst) {
    Write("data/long.lua", NumberedLines(1200));
    Run("RunFile('data/long.lua')");
    std::string expected;
    // 1200 - 1000 + 1 = 201 is the oldest line still held.
    for (int i = 201; i <= 1200; ++i)
        expected += OSPath("data/long.lua") + "(" + std::to_string(i) + "): x = " + std::to_string(i) + "\r\n";
    EXPECT_EQ(Dump(5000), expected);
    const std::string path = OSPath("data/long.lua");
    EXPECT_EQ(Dump(2), path + "(1199): x = 1199\r\n" + path + "(1200): x = 1200\r\n");
    // The single-line form has no line end, while a dumped record ends in CR LF.
    EXPECT_EQ(VYK::LastLuaBacktraceLine(), OSPath("data/long.lua") + "(1200): x = 1200");
    // n below 1 prints the newest one.
    EXPECT_EQ(Dump(0), OSPath("data/long.lua") + "(1200): x = 1200\r\n");
}

TEST_F(BacktraceTest, RecordsPrintTheirSourceOrWhyNot) {
    Write("data/a.lua", NumberedLines(600));
    Write("data/gone.lua", NumberedLines(2));
    Write("data/vyk/global/lualib.lua", NumberedLines(2));
    // The CR LF ends show that a source line's own line end is dropped: the expected text has one
    // line end per record, not two.
    Write("data/b.lua", "y = 1\r\ny = 2\r\n");
    // Line 500 of a.lua is recorded, then a.lua shrinks to 20 lines; gone.lua vanishes.
    Run("RunText('x = 0') RunFile('data/a.lua') RunFile('data/gone.lua') RunFile('data/vyk/global/lualib.lua') "
        "RunFile('data/b.lua')");
    // The files must change after the run and before the first dump, because a record's source is
    // read when it is first printed, not when it is recorded.
    Write("data/a.lua", NumberedLines(20));
    std::remove(OSPath("data/gone.lua").c_str());
    const std::string a = OSPath("data/a.lua");
    const std::string b = OSPath("data/b.lua");
    const std::string gone = OSPath("data/gone.lua");  // the native file system names it still
    const std::string expected = a + "(598): [Line number outside of file range]\r\n" +
                                 a + "(599): [Line number outside of file range]\r\n" +
                                 a + "(600): [Line number outside of file range]\r\n" +
                                 gone + ": [File open error]\r\n" + gone + ": [File open error]\r\n" +
                                 b + "(1): y = 1\r\n" + b + "(2): y = 2\r\n";
    // Left-out records still count towards n: the newest nine are two of b.lua, two of lualib.lua,
    // two of gone.lua and three of a.lua, so seven lines print.
    EXPECT_EQ(Dump(9), expected);  // the two lualib.lua lines are left out

    // A printed text stays: the file changing again shows no change.
    Write("data/b.lua", "z = 1\nz = 2\n");
    EXPECT_EQ(Dump(2), b + "(1): y = 1\r\n" + b + "(2): y = 2\r\n");

    // A chunk from a string shows its text.
    VYK::ResetLuaBacktrace();
    // The reset above empties the ring, so asking for five gives this one record. With no file
    // behind the chunk, the text comes without a path or line number.
    Run("RunText('x = 0')");
    EXPECT_EQ(Dump(5), "[Inline source] x = 0\r\n");
}

TEST_F(BacktraceTest, LuaBacktraceGoesToTheDebuggerOutputWhileVerbose) {
    Write("data/b.lua", "y = 1\ny = 2\n");
    Run("RunFile('data/b.lua')");
    const std::string b = OSPath("data/b.lua");
    Run("LuaBacktrace(5)");
    // The debugger output ends its lines with a bare LF, unlike the CR LF of the dump.
    EXPECT_EQ(g_debugOutput, b + "(1): y = 1\n" + b + "(2): y = 2\n");

    g_debugOutput.clear();
    QAR::SetVerboseOutput(false);
    Run("LuaBacktrace(5)");
    EXPECT_EQ(g_debugOutput, "");
    // Verbose mode must be back on here, or the empty output below would come from the setting and
    // not from the bad argument.
    QAR::SetVerboseOutput(true);

    // An argument error is reported and nothing printed; the dump gives no result.
    Run("LuaBacktrace('x')");
    EXPECT_EQ(g_debugOutput, "");
    EXPECT_NE(Console().find("'number' expected, got 'string'"), std::string::npos) << Console();
    // select('#') counts results, so "0" means no value at all, which a returned nil would not
    // give.
    EXPECT_EQ(Eval("return tostring(select('#', LuaBacktraceDump()))"), "0");
    EXPECT_NE(Console().find("Invalid number of arguments - 1 expected, got 0"), std::string::npos) << Console();
}

// An empty ring is no error: the dump and the newest line are empty strings, and nothing reaches
// the callback.
TEST_F(BacktraceTest, NothingRecordedPrintsNothing) {
    EXPECT_EQ(Dump(10), "");
    EXPECT_EQ(VYK::LastLuaBacktraceLine(), "");
    Run("LuaBacktrace(10)");
    EXPECT_EQ(g_debugOutput, "");
}

// A log of the test's own, read back as text.
class LogCapture {
public:
    // The log goes to a temporary folder of this object, which has to outlive the reading in Text.
    LogCapture() { EXPECT_TRUE(QAR::InitDebug(m_logs.Path().c_str(), "", "")); }
    // Ends the log and reads it back, so a capture gives its text once and a further report needs
    // a new capture.
    std::string Text() {
        const std::string path = QAR::GetLogFilePath();
        QAR::Debug::Done();
        // Read takes a name relative to the folder, so the part after the last slash is cut out;
        // with no slash, npos + 1 wraps to 0 and the whole path is kept.
        return m_logs.Read(path.substr(path.find_last_of('/') + 1));
    }

private:
    TestSupport::TempDir m_logs;
};

TEST_F(BacktraceTest, TheCrashReportPrintsTheRealmFolderAndTheWholeRing) {
    Write("data/b.lua", "y = 1\ny = 2\n");
    Run("RunFile('data/b.lua')");
    const std::string b = OSPath("data/b.lua");
    // The crash report ends the ring's lines with LF, so the dump's CR LF texts cannot be reused
    // here.
    const std::string lines = b + "(1): y = 1\n" + b + "(2): y = 2\n";

    LogCapture withoutSession;
    VYK::PrintLuaCrashInfo();
    std::string log = withoutSession.Text();
    EXPECT_NE(log.find("\r\nRealm folder:\r\n(no game session started?)\n" + lines), std::string::npos) << log;

    // The boot installs the session's answer; without a session it still reports none.
    VYK::SetCrashRealmFolderQuery(VYK::GetSessionRealmFolder);
    LogCapture installedWithoutSession;
    VYK::PrintLuaCrashInfo();
    EXPECT_NE(installedWithoutSession.Text().find("(no game session started?)"), std::string::npos);

    VYK::GameSession session;
    VYK::SetGameSession(&session);
    LogCapture withSession;
    VYK::PrintLuaCrashInfo();
    log = withSession.Text();
    // The global pointer refers to a local object, so it is cleared before the checks and well
    // before the session goes out of scope.
    VYK::SetGameSession(nullptr);
    VYK::SetCrashRealmFolderQuery(nullptr);
    // A session without a realm has the empty folder.
    EXPECT_NE(log.find("\r\nRealm folder:\r\n" + lines), std::string::npos) << log;
    EXPECT_EQ(log.find("no game session"), std::string::npos) << log;
}

TEST_F(BacktraceTest, TheCrashReportDoesNotWaitForeverForTheFileSystemLock) {
    Write("data/b.lua", "y = 1\ny = 2\n");
    Write("data/c.lua", "z = 1\n");
    Run("RunFile('data/b.lua')");
    const std::string b = OSPath("data/b.lua");
    // This dump is a needed step, not just a check: it makes the ring keep the texts of b.lua,
    // which the report can then print without opening the file.
    EXPECT_EQ(Dump(2), b + "(1): y = 1\r\n" + b + "(2): y = 2\r\n");  // texts built before the crash
    Run("RunFile('data/c.lua')");

    LogCapture capture;
    // Another thread holds the lock (as a faulted thread might) until the report is written.
    std::promise<void> held, release;
    // The lock scope lives as long as the lambda, so the lock stays taken until the main thread
    // has its report and sets the release promise.
    std::thread holder([&] {
        QAR::FSLockScope lock;
        held.set_value();
        release.get_future().wait();
    });
    // Without this wait the report could run before the other thread has the lock, and the test
    // would pass without testing anything.
    held.get_future().wait();
    VYK::PrintLuaCrashInfo();
    // The release comes after the report returns and before the join. A report that waited for the
    // lock would therefore hang the test here instead of failing a check.
    release.set_value();
    holder.join();
    const std::string log = capture.Text();
    // The lines of b.lua come from kept texts. The line of c.lua was not printed before, so its
    // file would have to be opened; the record then shows the script path with an error in place
    // of the native path.
    EXPECT_NE(log.find(b + "(1): y = 1\n" + b + "(2): y = 2\ndata/c.lua: [File open error]\n"), std::string::npos)
        << log;
}

TEST_F(BacktraceTest, TheStackDumpNamesEachValue) {
    // A thread of its own starts with an empty stack, so the dump shows exactly the eleven values
    // pushed here. The thread sits on L's stack until the pop below, which keeps it from being
    // collected.
    lua_State* T = lua_newthread(L);
    lua_pushnil(T);
    lua_pushboolean(T, 1);
    lua_pushinteger(T, -42);
    lua_pushstring(T, "");
    lua_pushstring(T, "abc");
    lua_pushcfunction(T, [](lua_State*) { return 0; });
    // The NoZ value is what makes the point print as Point2D; the next push has a z and prints as
    // Point3D.
    VYK::PushPointCoords(T, 1, 2, QAR::NoZ);
    VYK::PushPointCoords(T, 1, 2, 3);
    lua_newuserdata(T, 4);
    // A light userdata has no text of its own in the dump and shows its Lua type number, 2.
    lua_pushlightuserdata(T, T);
    lua_newtable(T);  // {desktop = {1}, [1] = 7}
    lua_pushinteger(T, 7);
    lua_rawseti(T, -2, 1);
    lua_newtable(T);
    lua_pushinteger(T, 1);
    lua_rawseti(T, -2, 1);
    // The value under this key is a plain {1}, yet the dump does not walk into it: the key alone
    // decides that the line reads as a known recursive object.
    lua_setfield(T, -2, "desktop");
    LogCapture capture;
    VYK::DumpLuaStackToLog(T);
    const std::string log = capture.Text();
    lua_pop(L, 1);
    // A table entry prints its key and then its value, numbered in one run per kind of line as
    // seen below; the (1) after Table is the array length, which leaves out the string key.
    const char* expected =
        "\nLua stack contains 11 items:\n"
        "\t#1 Nil\n"
        "\t#2 Bool true\n"
        "\t#3 Number -42\n"
        "\t#4 String (0) ''\n"
        "\t#5 String (3) 'abc'\n"
        "\t#6 Function\n"
        "\t#7 Point2D: (1, 2)\n"
        "\t#8 Point3D: (1, 2, 3)\n"
        "\t#9 Unknown userdata\n"
        "\t#10 Unknown (2)\n"
        "\t#11 Table (1) :\n"
        "\t\t#1 Number 1\n"
        "\t\t#1 Number 7\n"
        "\t\t#2 String (7) 'desktop'\n"
        "\t\t (a known recursive object)\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

TEST_F(BacktraceTest, ATableHoldingItselfIsCutAfterNineLevels) {
    Run("Self = {} Self[1] = Self");
    LogCapture capture;
    // The table has to be item #1 in the expected text, so L's own stack must be empty before this
    // push.
    lua_getglobal(L, "Self");
    VYK::DumpLuaStackToLog(L);
    lua_pop(L, 1);
    const std::string log = capture.Text();
    std::string expected = "\t#1 Table (1) :\n";
    // Level 1 is the stack item itself with one tab. Each of the levels 2 to 9 adds the key 1 and
    // the same table again, one tab deeper.
    for (int depth = 2; depth <= 9; ++depth) {
        const std::string tabs(size_t(depth), '\t');
        expected += tabs + "#1 Number 1\n" + tabs + "#1 Table (1) :\n";
    }
    // At level 10 both the key and the value are refused, hence the line twice.
    expected += std::string(10, '\t') + " -- STACK TOO DEEP --\n" + std::string(10, '\t') + " -- STACK TOO DEEP --\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

}  // namespace
