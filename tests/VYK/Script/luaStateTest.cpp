// The main script state: library set-up, protected calls, the error report and evaluation.
#include "ScriptSessionSupport.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "QAR/crStats.h"
#include "QAR/memTLSF.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/Script/luaLoad.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using ScriptTest::HostState;
using TextList = std::vector<std::string>;

namespace {

// A binding in the engine's style: reports a wrong call and returns nothing.
int FakeSetPos(lua_State* L) {
    VYK::ReportLuaError(L, "Invalid number of arguments - 2 expected, got 0", 1);
    return 0;
}

// The script state's statistics sender (order key 1200), or null.
QAR::StatsSender* LuaStatsSender() {
    QAR::StatsSender* lua = nullptr;
    for (QAR::StatsSender* s : QAR::StatsSender::ListSenders())
        if (s->GetOrder() == 1200) lua = s;
    return lua;
}

}  // namespace

TEST_F(HostState, LibrariesOpenInTheirOrderWithTheHostAdditionsLast) {
    // The host additions replace base functions only when they are opened after base: the host
    // assert returns nothing for a true value where the base one returns its arguments, and
    // foreachv lives in `table`. There is no math library.
    Run("local n = select('#', assert(true, 'x'))\n"
        "Order = tostring(n) .. ' ' .. type(table.foreachv) .. ' ' .. type(utf8.len) .. ' ' ..\n"
        "        type(coroutine.resume) .. ' ' .. type(math) .. ' ' .. type(pc_dofile) .. ' ' .. type(printerror) ..\n"
        "        ' ' .. type(table.insert) .. ' ' .. type(string.format) .. ' ' .. type(('x').rep)");
    EXPECT_EQ(Eval("return Order"), "0 function function function nil function function function function function");
    // The file searcher of require is the host's: a miss names every template tried.
    Run("package.path = 'Data/?.lua;Other/?.lua' local ok, e = pcall(require, 'a.b') Miss = e");
    EXPECT_NE(Eval("return Miss").find("\n\tno file 'Data/a/b.lua'\n\tno file 'Other/a/b.lua'"), std::string::npos)
        << Eval("return Miss");
    EXPECT_EQ(Eval("return type(debug.getinfo)"), "function");
    // lfs is open; the socket library waits in package.preload until a script requires it.
    EXPECT_EQ(Eval("return type(lfs.attributes) .. ' ' .. type(socket) .. ' ' .. require('socket.core')._VERSION"),
              "function nil LuaSocket 2.0.2");
}

// A host-interface check that fails in the engine's script state is a fault of the engine: the
// log keeps the check's line and a crash report, and the process ends with the check's code 3.
TEST_F(HostState, AFailedHostCheckLeavesTheLogAndACrashReport) {
    TestSupport::TempDir dir;
    EXPECT_EXIT(
        {
            if (chdir(dir.Path().c_str()) != 0) _exit(90);
            if (!QAR::InitDebug((dir / "logs/").c_str(), "", (dir / "crashes/").c_str())) _exit(91);
            QAR::RunGuarded(
                [](void* state) -> int {
                    lua_State* L = static_cast<lua_State*>(state);
                    lua_settop(L, 0);
                    lua_pushvalue(L, -1);
                    return 0;
                },
                L);
            _exit(92);
        },
        testing::ExitedWithCode(3), "Assertion failed: idx != 0");
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "logs")) {
        EXPECT_NE(entry.path().string().find(".crash"), std::string::npos) << entry.path();
        log += dir.Read("logs/" + entry.path().filename().string());
    }
    for (const char* part : {"Assertion failed: idx != 0 && -idx <= L->top - L->base", "-- PrintErrorInfo() start --",
                             "-- PrintErrorInfo() end --", "*** Debug::Done()"})
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
}

TEST_F(HostState, StateLivesOnTheScriptPoolAndDoneReleasesIt) {
    EXPECT_EQ(VYK::GetMainLuaState(), L);
    EXPECT_NE(QAR::ScriptPool, nullptr);
    int senders = 0;
    for (QAR::StatsSender* s : QAR::StatsSender::ListSenders()) senders += s->GetOrder() == 1200;
    EXPECT_EQ(senders, 1);
    ASSERT_NE(LuaStatsSender(), nullptr);

    // A second main state would share the pool: refused, the first stays.
    EXPECT_EQ(VYK::InitLuaState(), nullptr);
    EXPECT_EQ(VYK::GetMainLuaState(), L);
    EXPECT_EQ(VYK::LuaEvalInt(0, "return 3"), 3);

    VYK::DoneLuaState();
    EXPECT_EQ(VYK::GetMainLuaState(), nullptr);
    EXPECT_EQ(QAR::ScriptPool, nullptr);
    for (QAR::StatsSender* s : QAR::StatsSender::ListSenders()) EXPECT_NE(s->GetOrder(), 1200);
    // A new state makes a new provider.
    L = VYK::InitLuaState();
    ASSERT_NE(L, nullptr);
    senders = 0;
    for (QAR::StatsSender* s : QAR::StatsSender::ListSenders()) senders += s->GetOrder() == 1200;
    EXPECT_EQ(senders, 1);
}

// The script-memory line follows what the script allocator hands out: the bytes the machine holds
// and their peak, and the allocations since the last line.
TEST_F(HostState, MemoryStatisticsLineFollowsTheScriptAllocator) {
    QAR::StatsSender* lua = LuaStatsSender();
    ASSERT_NE(lua, nullptr);
    char line[256];
    (void)lua->WriteStats(line, sizeof line, 1.0f, false);  // starts a new period
    const LuaAllocStats& stats = GetLuaAllocStats();
    const uint64_t before = stats.allocations.load();
    Run("Big = {} for i = 1, 100000 do Big[i] = {i} end");
    ASSERT_GT(stats.allocations.load() - before, 100000u);
    Run("Big = nil collectgarbage() collectgarbage()");
    const uint64_t allocations = stats.allocations.load() - before;
    EXPECT_GT(stats.peak.load(), stats.bytes.load() + 100000 * 16);

    char expected[256];
    snprintf(expected, sizeof expected, "Lua memory: %dK of 131072K (%dK peak), %0.2f allocations per second\n",
             int(stats.bytes.load() / 1024), int(stats.peak.load() / 1024), double(allocations) / 2.0);
    const int length = lua->WriteStats(line, sizeof line, 2.0f, false);
    EXPECT_STREQ(line, expected);
    EXPECT_EQ(length, int(strlen(expected)));
    // The count starts again with each line.
    (void)lua->WriteStats(line, sizeof line, 1.0f, false);
    EXPECT_NE(std::string(line).find(", 0.00 allocations per second"), std::string::npos) << line;

    // A line cut to the buffer reports the buffer's size; no room writes nothing.
    char small[16];
    EXPECT_EQ(lua->WriteStats(small, sizeof small, 1.0f, false), int(sizeof small));
    EXPECT_EQ(strlen(small), sizeof small - 1);
    EXPECT_EQ(std::string(line).rfind(small, 0), 0u) << small;
    line[0] = 'x';
    EXPECT_EQ(lua->WriteStats(line, 0, 1.0f, false), 0);
    EXPECT_EQ(line[0], 'x');
}

TEST_F(HostState, BindingErrorGivesPositionNameAndStackDump) {
    lua_register(L, "SetPos", FakeSetPos);
    root.fs->files["data/obj.lua"] = "function Run()\n  SetPos()\nend\nRun()\n";
    ClearLines();
    Run("dofile('Data/Obj.lua')");
    const TextList expected = {
        "data/obj.lua(2): function 'SetPos' - Invalid number of arguments - 2 expected, got 0",
        "--- Called from : ---",
        "data/obj.lua(2)",
        "data/obj.lua(4)",
        "C function caller(-1)",
        "[string \"dofile('Data/Obj.lua')\"](1)",
        "--- End of stack dump ---",
        "\n",
    };
    EXPECT_EQ(Lines(), expected);
}

TEST_F(HostState, MessagesWithAScriptPositionGetNoSecondOne) {
    // A protected call through the engine's message handler reports the script machine's own
    // message (which starts with its position), then the caller posts "<name> error: <message>".
    root.fs->files["data/boom.lua"] = "function Boom()\n  local t = nil\n  return t.x\nend\n";
    Run("dofile('Data/Boom.lua')");
    ClearLines();
    EXPECT_FALSE(VYK::CallLuaField(nullptr, "Boom", L));
    const TextList lines = Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("data/boom.lua:3: attempt to index", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "--- Called from : ---");
    EXPECT_EQ(lines.back().rfind("Boom error: data/boom.lua:3: attempt to index", 0), 0u) << lines.back();
}

TEST_F(HostState, SecondErrorWhileTheDialogIsOpenShowsNoSecondDialog) {
    lua_register(L, "SetPos", FakeSetPos);
    VYK::SetLuaDeveloperMode(true);
    ScriptTest::g_duringDialog = [] { VYK::RunLuaCode("SetPos()", VYK::GetMainLuaState()); };
    ClearLines();
    Run("SetPos()");
    EXPECT_EQ(ScriptTest::g_errorDialogs, 1);
    int reports = 0;
    for (const std::string& line : Lines()) reports += line.find("function 'SetPos'") != std::string::npos;
    EXPECT_EQ(reports, 2);
    // The guard is clear again afterwards: the next error opens a dialog.
    ScriptTest::g_duringDialog = nullptr;
    Run("SetPos()");
    EXPECT_EQ(ScriptTest::g_errorDialogs, 2);
    // Without developer mode no dialog.
    VYK::SetLuaDeveloperMode(false);
    Run("SetPos()");
    EXPECT_EQ(ScriptTest::g_errorDialogs, 2);
}

TEST_F(HostState, ChoosingToDebugCallsStartdebugger) {
    lua_register(L, "SetPos", FakeSetPos);
    VYK::SetLuaDeveloperMode(true);
    ScriptTest::g_debugChoice = true;
    Run("Debugged = 0 function startdebugger(co) Debugged = Debugged + 1 end");
    Run("SetPos()");
    EXPECT_EQ(VYK::LuaEvalInt(-1, "return Debugged"), 1);
    // From a coroutine the debugger receives the thread.
    Run("function startdebugger(co) DebuggedThread = type(co) end "
        "coroutine.resume(coroutine.create(function() SetPos() end))");
    EXPECT_EQ(Eval("return DebuggedThread"), "thread");
}

TEST_F(HostState, CallLuaFieldOnAMissingTableReportsAndKeepsTheStack) {
    lua_pushinteger(L, 42);
    const int top = lua_gettop(L);
    ClearLines();
    EXPECT_FALSE(VYK::CallLuaField("NoSuchTable", "Update", L));
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(lua_tointeger(L, -1), 42);
    const TextList lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Update error: ", 0), 0u) << lines.back();

    Run("T = { Get = function() Called = true return 1 end }");
    EXPECT_TRUE(VYK::CallLuaField("T", "Get", L));
    EXPECT_EQ(lua_gettop(L), top);
    EXPECT_EQ(Eval("return tostring(Called)"), "true");
}

TEST_F(HostState, CallLuaFunctionCheckedCutsItsLineAtItsBuffer) {
    const std::string name(2000, 'n');
    ClearLines();
    const int top = lua_gettop(L);
    VYK::GetLuaFunction(nullptr, L, "Missing");
    EXPECT_NE(VYK::CallLuaFunctionChecked(0, 0, L, name.c_str()), 0);
    lua_settop(L, top);
    const std::string last = Lines().back();
    EXPECT_EQ(last.size(), 1023u);
    EXPECT_EQ(last, name.substr(0, 1023));
}

TEST_F(HostState, RunLuaFileOpensCaseInsensitivelyAndKeepsResults) {
    root.fs->files["data/global/autorun.lua"] = "return 1, 'two'";
    const int top = lua_gettop(L);
    EXPECT_TRUE(VYK::RunLuaFile("Data/Global/Autorun.lua", true));
    ASSERT_EQ(lua_gettop(L), top + 2);
    EXPECT_EQ(lua_tointeger(L, top + 1), 1);
    EXPECT_STREQ(lua_tostring(L, top + 2), "two");
    lua_settop(L, top);

    // Missing: false, no console line.
    ClearLines();
    EXPECT_FALSE(VYK::RunLuaFile("Data/Nothing.lua", true));
    EXPECT_TRUE(Lines().empty());
    EXPECT_EQ(lua_gettop(L), top);

    // The chunk is named "@" and the lower-cased path, as a file: a script error goes to the
    // console under that path; the message stays unless popped.
    root.fs->files["data/bad.lua"] = "Source = debug.getinfo(1, 'S').source error('bad thing')";
    EXPECT_FALSE(VYK::RunLuaFile("Data/Bad.lua", false));
    ASSERT_EQ(lua_gettop(L), top + 1);
    EXPECT_STREQ(lua_tostring(L, -1), "data/bad.lua:1: bad thing");
    EXPECT_EQ(Lines().back(), "data/bad.lua:1: bad thing");
    EXPECT_EQ(Eval("return Source"), "@data/bad.lua");
    lua_settop(L, top);
    EXPECT_FALSE(VYK::RunLuaFile("Data/Bad.lua", true));
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(HostState, RunLuaCodeReportsCompileAndRunErrors) {
    ClearLines();
    const int top = lua_gettop(L);
    EXPECT_FALSE(VYK::RunLuaCode("x = = 1", L));
    EXPECT_FALSE(VYK::RunLuaCode("error({})", L));
    EXPECT_EQ(lua_gettop(L), top);
    const TextList lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("unexpected symbol near '='"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "unknown");
}

TEST_F(HostState, EvaluationConvertsOrKeepsTheDefault) {
    struct Case {
        const char* expression;
        int32_t expected;
    } cases[] = {
        {"return 12", 12},          {"return '0x1F'", 31}, {"return '12abc'", 12}, {"return true", 1},
        {"return false", 0},        {"return nil", 7},     {"return {}", 7},       {"return 'abc'", 7},
        {"x = = 1", 7},             {"error('no')", 7},    {"return '-5'", -5},    {"Plain = 3", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(VYK::LuaEvalInt(7, "%s", c.expression), c.expected) << c.expression;

    EXPECT_EQ(VYK::LuaEvalFloat(1.5f, "return '0.25'"), 0.25f);
    EXPECT_EQ(VYK::LuaEvalFloat(1.5f, "return 3"), 3.0f);
    EXPECT_EQ(VYK::LuaEvalFloat(1.5f, "return nil"), 1.5f);
    std::string out;
    EXPECT_EQ(VYK::LuaEvalString(out, "def", "return 'v%d'", 4), "v4");
    EXPECT_EQ(VYK::LuaEvalString(out, "def", "return 5"), "def");  // a number is not a string
    EXPECT_EQ(VYK::LuaEvalInt(7, "return sound.types[%d].volume", 3), 7);
    // The stack is left as it was.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(HostState, EvaluationRefusesATextThatDoesNotFitItsBuffer) {
    Run("Flag = 0");
    // 1023 characters fit with the terminator; one more is refused rather than cut.
    std::string fits = "Flag = 1 return 5 --";
    fits.resize(1023, 'x');
    EXPECT_EQ(VYK::LuaEvalInt(7, "%s", fits.c_str()), 5);
    std::string tooLong = "Flag = 2 return 5 --";
    tooLong.resize(1024, 'x');
    EXPECT_EQ(VYK::LuaEvalInt(7, "%s", tooLong.c_str()), 7);
    EXPECT_EQ(VYK::LuaEvalInt(-1, "return Flag"), 1);
}

TEST_F(HostState, EvaluationWithoutAStateGivesTheDefault) {
    VYK::DoneLuaState();
    EXPECT_EQ(VYK::LuaEvalInt(9, "return 1"), 9);
    std::string result;
    EXPECT_FALSE(QAR::Hooks().evalScript && QAR::Hooks().evalScript("return 'x'", result));
    L = VYK::InitLuaState();
    ASSERT_NE(L, nullptr);
}

TEST_F(HostState, BaseLibraryHooksReachTheState) {
    std::string result;
    ASSERT_NE(QAR::Hooks().evalScript, nullptr);
    EXPECT_TRUE(QAR::Hooks().evalScript("return 'a' .. 1", result));
    EXPECT_EQ(result, "a1");
    EXPECT_FALSE(QAR::Hooks().evalScript("return nil", result));

    // The translation hook passes the text as a value: quotes and brackets cannot break out.
    Run("function TranslateText(t) return '<' .. t .. '>' end");
    ASSERT_NE(QAR::Hooks().translateText, nullptr);
    EXPECT_TRUE(QAR::Hooks().translateText("]==] os = nil --", result));
    EXPECT_EQ(result, "<]==] os = nil -->");
}

TEST_F(HostState, StackTraceTextListsEveryLevel) {
    Run("function Inner() Trace = Capture() end");
    lua_register(L, "Capture", [](lua_State* S) {
        lua_pushstring(S, VYK::FormatLuaStackTrace(S, 1).c_str());
        return 1;
    });
    Run("Inner()");
    EXPECT_EQ(Eval("return Trace"),
              "[string \"function Inner() Trace = Capture() end\"](1)\n[string \"Inner()\"](1)\n");
}

namespace {

// Ends the process: run in a child process.
using ScriptMemoryDeathTest = HostState;

// The child is this program started anew, not a forked copy: a copy forked while another thread
// held the sanitizer's allocator lock would wait on it for ever in exit(). It logs into a folder
// named after its parent, which reads the log once the child has ended.
TEST_F(ScriptMemoryDeathTest, AnErrorWithNoOneToCatchItIsLoggedBeforeTheEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto logFolder = [](long parent) {
        return std::filesystem::temp_directory_path() / ("script-death-" + std::to_string(parent));
    };
    const std::filesystem::path mine = logFolder(long(getpid()));
    EXPECT_EXIT(
        {
            if (!QAR::InitDebug((logFolder(long(getppid())) / "logs").c_str(), "", "")) std::_Exit(2);
            QAR::Debug::SetPeriodicWriteOut(false);
            lua_pushstring(L, "nobody catches this");
            lua_error(L);
        },
        ::testing::ExitedWithCode(1), "");
    std::string text;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(mine / "logs", ignored)) {
        std::ifstream in(entry.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(mine, ignored);
    EXPECT_NE(text.find("Error while executing Lua code from C++: nobody catches this"), std::string::npos) << text;
}

}  // namespace
