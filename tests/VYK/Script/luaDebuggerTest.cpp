// The debugger support against a recording g_LuaDebugger: the stop line of each step, breakpoints
// by lower-cased file, the break request, the tick, and the argument checks.
#include "ScriptSessionSupport.h"

#include "VYK/External/Lua/ldblapi.h"
#include "VYK/Script/luaDebugger.h"

namespace {

// Line numbers matter: the tests name them.
constexpr char kFoo[] =
    "local function callee()\n"   // 1
    "  local a = 1\n"             // 2
    "  return a\n"                // 3
    "end\n"                       // 4
    "function Main()\n"           // 5
    "  local x = 0\n"             // 6
    "  x = callee()\n"            // 7
    "  x = x + 1\n"               // 8
    "  return x\n"                // 9
    "end\n";                      // 10

// Break() notes "<short source>:<line>" of the stopped function (level 3: above Break and the
// text run by the engine) and answers with the next queued step, if any.
constexpr char kRecordingDebugger[] =
    "g_LuaDebugger = { stops = {}, actions = {}, ticks = 0 } "
    "function g_LuaDebugger:Break() "
    "  local info = debug.getinfo(3, 'Sl') "
    "  self.stops[#self.stops + 1] = info.short_src .. ':' .. info.currentline "
    "  local action = table.remove(self.actions, 1) "
    "  if action then DebuggerStep(action) end "
    "end "
    "function g_LuaDebugger:DebuggerTick() self.ticks = self.ticks + 1 end "
    "function Stops() return table.concat(g_LuaDebugger.stops, ' ') end "
    "function RunHooked(f) local co = coroutine.create(f) DebuggerSetHook(co) "
    "  return select(2, coroutine.resume(co)) end";

// Tests run Main of kFoo in a hooked coroutine through RunHooked and then compare the stops that
// Break noted. A stop does not end the run: Break returns, with or without a step asked for, and
// Main goes on to its result.
class DebuggerTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // Breakpoints and pending steps are kept outside the Lua state, so a new state alone would
        // not clear them.
        VYK::ResetDebuggerState();
        VYK::RegisterDebuggerFunctions(L);
        // The size leaves out the closing zero byte. The "@" makes Lua treat the rest of the chunk
        // name as a file name, so the short source is data/foo.lua, which breakpoints and expected
        // stops use.
        ASSERT_EQ(luaL_loadbuffer(L, kFoo, sizeof kFoo - 1, "@data/foo.lua"), 0);
        // Running the chunk defines the global Main; callee stays a local that only Main reaches.
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
        Run(kRecordingDebugger);
    }
    void TearDown() override {
        VYK::ResetDebuggerState();
        HostState::TearDown();
    }
    // Joins the console lines for failure messages and for searching; Lines itself gives them one
    // by one.
    std::string Console() {
        std::string text;
        for (const std::string& line : Lines()) text += line + "\n";
        return text;
    }
};

TEST_F(DebuggerTest, StepsStopWhereTheirDepthSays) {
    struct Case {
        int breakLine;
        const char* actions;  // script table constructor
        const char* stops;
    } const cases[] = {
        // over: the next line of the same function, the callee's lines skipped
        {7, "{'step over'}", "data/foo.lua:7 data/foo.lua:8"},
        {7, "{'STEP OVER'}", "data/foo.lua:7 data/foo.lua:8"},
        {7, "{'Step Over', 'step over'}", "data/foo.lua:7 data/foo.lua:8 data/foo.lua:9"},
        // into: the callee's first line
        {7, "{'step into'}", "data/foo.lua:7 data/foo.lua:2"},
        // out: the first line after the return
        {2, "{'step out'}", "data/foo.lua:2 data/foo.lua:8"},
        // over at the callee's last line leaves it like out
        {3, "{'step over'}", "data/foo.lua:3 data/foo.lua:8"},
        // an unknown mode changes nothing
        {7, "{'step'}", "data/foo.lua:7"},
    };
    for (const Case& c : cases) {
        ClearLines();
        // Drops the breakpoint and any unfinished step of the case before, which would otherwise
        // add stops to this one.
        VYK::ResetDebuggerState();
        Run((std::string("g_LuaDebugger.stops = {} g_LuaDebugger.actions = ") + c.actions).c_str());
        Run(("DebuggerAddBreakpoint('data/foo.lua', " + std::to_string(c.breakLine) + ")").c_str());
        // The result 2 is callee's 1 plus 1, so stopping and stepping did not disturb the script.
        // RunHooked gives the second value of resume, which would be the message if the script had
        // failed.
        EXPECT_EQ(Eval("return tostring(RunHooked(Main))"), "2") << c.actions;
        EXPECT_EQ(Eval("return Stops()"), c.stops) << c.actions;
        EXPECT_TRUE(Lines().empty()) << Console();
    }
}

TEST_F(DebuggerTest, BreakpointsMatchTheLowerCasedShortSource) {
    Run("DebuggerAddBreakpoint('Data/Foo.lua', 8) DebuggerAddBreakpoint('data/bar.lua', 9)");
    EXPECT_EQ(Eval("return tostring(RunHooked(Main))"), "2");
    EXPECT_EQ(Eval("return Stops()"), "data/foo.lua:8");
    // The noted stops are emptied along with the breakpoints, so the empty text below can only
    // mean that the second run had no stop.
    Run("DebuggerClearBreakpoints() g_LuaDebugger.stops = {}");
    EXPECT_EQ(Eval("return tostring(RunHooked(Main))"), "2");
    EXPECT_EQ(Eval("return Stops()"), "");
}

TEST_F(DebuggerTest, ABreakRequestStopsAtTheNextLineOnce) {
    Run("DebuggerBreakExecution()");
    EXPECT_EQ(Eval("return tostring(RunHooked(Main))"), "2");
    EXPECT_EQ(Eval("return Stops()"), "data/foo.lua:6");
    EXPECT_EQ(Eval("return tostring(RunHooked(Main))"), "2");
    // The stops are not emptied between the runs, so a single entry after the second run shows
    // that the request was used up by the first.
    EXPECT_EQ(Eval("return Stops()"), "data/foo.lua:6");
}

TEST_F(DebuggerTest, TheTickComesEvery150000Instructions) {
    // One loop instruction per pass, plus a handful around the loop.
    Run("function Spin(n) return function() for i = 1, n do end return 0 end end");
    // 460000 passes hold three full counts of 150000, which make 450000, and fall well short of
    // the fourth at 600000. The pass counts keep away from the multiples, so the few instructions
    // around the loop do not matter.
    struct Case {
        int passes;
        const char* ticks;
    } const cases[] = {{100000, "0"}, {200000, "1"}, {460000, "3"}};
    for (const Case& c : cases) {
        Run("g_LuaDebugger.ticks = 0");
        // A new coroutine with a newly set hook starts its instruction count afresh, so nothing
        // carries over from the case before.
        Run(("RunHooked(Spin(" + std::to_string(c.passes) + "))").c_str());
        EXPECT_EQ(Eval("return tostring(g_LuaDebugger.ticks)"), c.ticks) << c.passes;
    }
}

TEST_F(DebuggerTest, TheHookGoesOnTheTargetThreadWithItsSettings) {
    Run("co = coroutine.create(Main) DebuggerSetHook(co)");
    lua_getglobal(L, "co");
    lua_State* co = lua_tothread(L, -1);
    // The pointer stays good after the pop because the global co still holds the thread.
    lua_pop(L, 1);
    EXPECT_NE(lua_gethook(co), nullptr);
    EXPECT_EQ(lua_gethookmask(co), LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT);
    EXPECT_EQ(lua_gethookcount(co), VYK::kDebuggerTickInstructions);
    // Hooks belong to a single Lua thread, so the calling thread must have none after hooking
    // another.
    EXPECT_EQ(lua_gethook(L), nullptr);

    // Not a thread: reported, nothing installed. No argument: the calling thread.
    Run("co2 = coroutine.create(Main) DebuggerSetHook(5)");
    EXPECT_NE(Console().find("Invalid parameter (thread expected)"), std::string::npos) << Console();
    EXPECT_EQ(lua_gethook(L), nullptr);
    Run("DebuggerSetHook()");
    EXPECT_NE(lua_gethook(L), nullptr);
    // Takes the hook off the main thread again, so what runs there later is not traced.
    lua_sethook(L, nullptr, 0, 0);
}

TEST_F(DebuggerTest, AMissingDebuggerIsReportedAndTheScriptGoesOn) {
    // The breakpoint makes the hook look for the debugger object and miss it. That goes to the
    // console and does not become an error in Main, which still returns 2.
    Run("g_LuaDebugger = nil DebuggerAddBreakpoint('data/foo.lua', 8)");
    EXPECT_EQ(Eval("return tostring(RunHooked(Main))"), "2");
    EXPECT_NE(Console().find("g_LuaDebugger"), std::string::npos) << Console();
}

TEST_F(DebuggerTest, ArgumentErrorsReportAndAnswerFalse) {
    struct Case {
        const char* call;
        const char* message;
    } const cases[] = {
        {"DebuggerStep()", "Invalid number of arguments - 1 expected, got 0"},
        {"DebuggerStep({})", "'string' expected, got 'table'"},
        {"DebuggerAddBreakpoint('a.lua')", "Invalid number of arguments - 2 expected, got 1"},
        {"DebuggerAddBreakpoint('a.lua', 'x')", "'number' expected, got 'string'"},
        {"DebuggerEnableHook(1)", "'boolean' expected, got 'number'"},
    };
    for (const Case& c : cases) {
        ClearLines();
        // A bad call answers false and does not raise an error, so the script around it goes on;
        // the reason is found on the console.
        EXPECT_EQ(Eval((std::string("return tostring(") + c.call + ")").c_str()), "false") << c.call;
        EXPECT_NE(Console().find(c.message), std::string::npos) << c.call << "\n" << Console();
    }
    // No breakpoint was added by the failed calls.
    EXPECT_EQ(Eval("return tostring(RunHooked(Main))"), "2");
    EXPECT_EQ(Eval("return Stops()"), "");
}

TEST_F(DebuggerTest, TheTracingFunctionsAnswerAsAnEmptyHistory) {
    // A "0" from select('#') means no results, while DebuggerPostThreadYield really returns the
    // number 0. The marks around the trace show that it is an empty string and not nil, which
    // would fail in the concatenation.
    struct Case {
        const char* expression;
        const char* result;
    } const cases[] = {
        {"select('#', DebuggerEnableHook(true))", "0"},
        {"select('#', DebuggerPreThreadResume(1, 2))", "0"},
        {"DebuggerPostThreadYield()", "0"},
        {"select('#', DebuggerClearThreadHistory(coroutine.create(Main)))", "0"},
        {"DebuggerTracingEnabled('x')", "false"},
        {"'<' .. DebuggerGetTrace(coroutine.create(Main)) .. '>'", "<>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval((std::string("return tostring(") + c.expression + ")").c_str()), c.result) << c.expression;
    // These functions do not check their arguments: 'x' given to DebuggerTracingEnabled leaves no
    // message.
    EXPECT_TRUE(Lines().empty()) << Console();
}

}  // namespace
