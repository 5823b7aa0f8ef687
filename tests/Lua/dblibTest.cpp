// Debug interface and debug library: variable names in type errors, lua_getinfo fields, the
// traceback layout, the library's functions and hooks, and host-interface precondition reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lualib.h"
#include "support/TempDir.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

TEST(DebugTest, TypeErrorsNameTheVariable)
{
    // The cases share one state, so a global set by one script would be seen by the next. Scripts
    // that expect a nil f or g depend on the others declaring these names local.
    LibState s;
    const RunCase cases[] = {
        {"f()", "ERR:t:1: attempt to call global 'f' (a nil value)"},
        {"local t = {} t.x()", "ERR:t:1: attempt to call field 'x' (a nil value)"},
        {"local a a()", "ERR:t:1: attempt to call local 'a' (a nil value)"},
        {"local o = {} o:m()", "ERR:t:1: attempt to call method 'm' (a nil value)"},
        {"local u local function g() u() end g()", "ERR:t:1: attempt to call upvalue 'u' (a nil value)"},
        {"local t = {} return t.x.y", "ERR:t:1: attempt to index field 'x' (a nil value)"},
        {"return g.x", "ERR:t:1: attempt to index global 'g' (a nil value)"},
        {"local t = {} return 1 + t.z", "ERR:t:1: attempt to perform arithmetic on field 'z' (a nil value)"},
        {"local s = 'x' return s + 1", "ERR:t:1: attempt to perform arithmetic on local 's' (a string value)"},
        {"local t = {} return '1' - t", "ERR:t:1: attempt to perform arithmetic on local 't' (a table value)"},
        {"local t = {} return t .. 'a'", "ERR:t:1: attempt to concatenate local 't' (a table value)"},
        {"local b = true return #b", "ERR:t:1: attempt to get length of local 'b' (a boolean value)"},
        {"local t = {} local k = t[1] return k.x", "ERR:t:1: attempt to index local 'k' (a nil value)"},
        // Values without a register name keep the plain form.
        {"return ({}) .. 'a'", "ERR:t:1: attempt to concatenate a table value"},
        {"return (nil)()", "ERR:t:1: attempt to call a nil value"},
        {"local t = {} return t[1][2]", "ERR:t:1: attempt to index field '?' (a nil value)"},
        {"return {} < {}", "ERR:t:1: attempt to compare two table values"},
        {"return 1 < 'x'", "ERR:t:1: attempt to compare number with string"},
    };
    ExpectRuns(s, cases);
}

// What the host function `inspect` saw of the levels above it.
struct LevelInfo {
    // Strings are copied out because Inspect reuses one lua_Debug, whose short_src buffer is
    // overwritten at the next level.
    std::string name, namewhat, what, source, shortSrc;
    int currentline, linedefined, lastlinedefined, nups;
};

// Globals carry the result because a host function receives nothing but the state. Each call of
// Inspect starts again from level 0, so a test has to read them before the next call.
LevelInfo g_levels[4];
int g_levelCount;

int Inspect(lua_State* L)
{
    lua_Debug ar;
    // Level 0 is Inspect itself. The bound is tested before lua_getstack, so the count ends at 4
    // at most and no fifth level is written past the array.
    for (g_levelCount = 0; g_levelCount < 4 && lua_getstack(L, g_levelCount, &ar); g_levelCount++) {
        EXPECT_EQ(1, lua_getinfo(L, "nSlu", &ar));
        LevelInfo& info = g_levels[g_levelCount];
        // The name is null when the caller gives none, and building a std::string from null is
        // undefined, hence the substitute text.
        info = {ar.name ? ar.name : "(null)", ar.namewhat, ar.what, ar.source, ar.short_src,
                ar.currentline, ar.linedefined, ar.lastlinedefined, ar.nups};
    }
    return 0;
}

TEST(DebugTest, GetInfoDescribesEveryLevel)
{
    LibState s;
    lua_register(s.L(), "inspect", Inspect);
    ASSERT_EQ("done", s.Run("local up = 1\n"
                            "local function g()\n"
                            "  inspect(up)\n"
                            "end\n"
                            "local function f() return g() end\n"
                            "f() return 'done'"));
    // Stops the test when levels are missing, as the entries read below would then be empty or
    // left from an earlier call. The four are inspect, g, the lost call of f and the main chunk.
    ASSERT_EQ(4, g_levelCount);
    const LevelInfo& c = g_levels[0];
    EXPECT_EQ("inspect global C =[C] [C]", c.name + " " + c.namewhat + " " + c.what + " " + c.source + " " + c.shortSrc);
    // A host function has no source lines, so all three line fields are -1.
    EXPECT_EQ(-1, c.currentline);
    EXPECT_EQ(-1, c.linedefined);
    EXPECT_EQ(-1, c.lastlinedefined);
    // g was entered through a tail call: no name, and the lost record below it.
    const LevelInfo& g = g_levels[1];
    // Two spaces follow "(null)" because namewhat is an empty string between them.
    EXPECT_EQ("(null)  Lua =t t", g.name + " " + g.namewhat + " " + g.what + " " + g.source + " " + g.shortSrc);
    EXPECT_EQ(3, g.currentline);
    EXPECT_EQ(2, g.linedefined);
    EXPECT_EQ(4, g.lastlinedefined);
    // The one upvalue is the local "up" of the main chunk.
    EXPECT_EQ(1, g.nups);
    const LevelInfo& tail = g_levels[2];
    EXPECT_EQ("tail =(tail call) (tail call)", tail.what + " " + tail.source + " " + tail.shortSrc);
    EXPECT_EQ(-1, tail.currentline);
    EXPECT_EQ("main 6 0", g_levels[3].what + " " + std::to_string(g_levels[3].currentline) + " " +
                              std::to_string(g_levels[3].linedefined));
}

TEST(DebugTest, GetInfoOfAFunctionOnTheStack)
{
    LibState s;
    lua_State* L = s.L();
    const char* code = "local a = 1\n\nreturn function()\n  return a\nend";
    ASSERT_EQ(0, luaL_loadbuffer(L, code, strlen(code), "@lines.lua"));
    ASSERT_EQ(0, lua_pcall(L, 0, 1, 0));
    lua_Debug ar;
    // The option '>' pops the function it describes, so a copy is pushed and the original stays at
    // index 1 for the comparison below.
    lua_pushvalue(L, -1);
    ASSERT_EQ(1, lua_getinfo(L, ">SuLf", &ar));
    EXPECT_STREQ("Lua", ar.what);
    EXPECT_STREQ("@lines.lua", ar.source);
    EXPECT_STREQ("lines.lua", ar.short_src);
    EXPECT_EQ(3, ar.linedefined);
    EXPECT_EQ(5, ar.lastlinedefined);
    EXPECT_EQ(1, ar.nups);
    // 'f' pushed the function, then 'L' the table of lines with code.
    ASSERT_EQ(3, lua_gettop(L));
    EXPECT_TRUE(lua_rawequal(L, 1, 2));
    lua_rawgeti(L, 3, 4);
    EXPECT_TRUE(lua_toboolean(L, -1));
    lua_rawgeti(L, 3, 3);
    EXPECT_TRUE(lua_isnil(L, -1));
    lua_settop(L, 1);
    // An unknown letter answers 0 but the known ones are still served.
    lua_pushcfunction(L, Inspect);
    // The nups field still holds 1 from the first query, so reading 0 afterwards shows that 'u'
    // was served in spite of the unknown 'Z'. The final top of 1 shows that '>' removed the
    // function even though the answer is 0.
    EXPECT_EQ(0, lua_getinfo(L, ">uZ", &ar));
    EXPECT_EQ(0, ar.nups);
    EXPECT_EQ(1, lua_gettop(L));
}

// The traceback of a recursion whose deepest activation asks for it; `levels` counts every
// level from the asking function down to the main chunk.
std::string RecursionTraceback(int levels)
{
    LibState s;
    return s.Run("local function rec(n) if n == 0 then return debug.traceback('m') end return (rec(n - 1)) end\n"
                 "return (rec(" + std::to_string(levels - 2) + "))");
}

std::string RecLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; i++) lines += "\n\tt:1: in function 'rec'";
    return lines;
}

TEST(DebugTest, TracebackListsShortStacksWholeAndElidesTheMiddleOfDeepOnes)
{
    // 20 levels (and up to 22): every level is listed.
    EXPECT_EQ("m\nstack traceback:" + RecLines(19) + "\n\tt:2: in main chunk", RecursionTraceback(20));
    // 22 levels is the longest stack listed whole: 21 activations of rec and the main chunk.
    EXPECT_EQ("m\nstack traceback:" + RecLines(21) + "\n\tt:2: in main chunk", RecursionTraceback(22));
    // 30 levels: levels 1 to 11, the elision mark, and the last 10.
    EXPECT_EQ("m\nstack traceback:" + RecLines(11) + "\n\t..." + RecLines(9) + "\n\tt:2: in main chunk",
              RecursionTraceback(30));
    // 23 is the first depth that is cut: 11 levels, the mark and the last 10, so just two are left
    // out. The text equals that of 30 levels, where nine are left out, because the mark does not
    // tell how many.
    EXPECT_EQ("m\nstack traceback:" + RecLines(11) + "\n\t..." + RecLines(9) + "\n\tt:2: in main chunk",
              RecursionTraceback(23));
}

TEST(DebugTest, TracebackMessagesLevelsAndThreads)
{
    LibState s;
    // Level 1, the default, is the caller of traceback; 2 skips f as well, and 0 adds traceback
    // itself. For another thread the listing begins at that thread's own innermost call, here
    // yield. A number is accepted as a message, while a table is handed back untouched.
    const RunCase cases[] = {
        {"return debug.traceback()", "stack traceback:\n\tt:1: in main chunk"},
        {"return debug.traceback(12)", "12\nstack traceback:\n\tt:1: in main chunk"},
        {"return type(debug.traceback({}))", "table"},
        {"local function f() return debug.traceback('x', 2) end return (f())", "x\nstack traceback:\n\tt:1: in main chunk"},
        {"return debug.traceback('x', 0)", "x\nstack traceback:\n\t[C]: in function 'traceback'\n\tt:1: in main chunk"},
        {"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
         "return debug.traceback(co, 'co')",
         "co\nstack traceback:\n\t[C]: in function 'yield'\n\tt:1: in function <t:1>"},
    };
    ExpectRuns(s, cases);
}

TEST(DebugTest, LibraryFunctions)
{
    LibState s;
    // Level 1 is the running chunk, so its first local is x. Counting with select tells "no
    // result" from a nil result for the upvalues of print. The metatable set on 10 belongs to all
    // numbers of the state, so that script removes it again before the next case runs.
    const RunCase cases[] = {
        {"return debug.getinfo(1, 'S').what", "main"},
        {"return debug.getinfo(print).what", "C"},
        {"return tostring(debug.getinfo(1000))", "nil"},
        {"local function named() return debug.getinfo(1, 'n') end local i = named() return i.name .. ' ' .. i.namewhat",
         "named local"},
        {"return debug.getinfo(1, 'l').currentline", "1"},
        {"local function f() end local i = debug.getinfo(f) return i.func == f and i.short_src .. i.linedefined",
         "t1"},
        {"return debug.getinfo({})", "ERR:t:1: bad argument #1 to 'getinfo' (function or level expected)"},
        {"return debug.getinfo(1, '?')", "ERR:t:1: bad argument #2 to 'getinfo' (invalid option)"},
        {"return tostring(debug.getlocal(1, 100))", "nil"},
        {"return debug.getlocal(1000, 1)", "ERR:t:1: bad argument #1 to 'getlocal' (level out of range)"},
        {"local x = 5 local n, v = debug.getlocal(1, 1) return n .. v", "x5"},
        {"local x = 5 debug.setlocal(1, 1, 9) return x", "9"},
        {"local x = 5 return debug.setlocal(1, 1)", "ERR:t:1: bad argument #3 to 'setlocal' (value expected)"},
        {"local u = 3 local function f() return u end local n, v = debug.getupvalue(f, 1) return n .. v", "u3"},
        {"local u = 3 local function f() return u end debug.setupvalue(f, 1, 8) return u", "8"},
        {"return select('#', debug.getupvalue(print, 1)) .. select('#', debug.setupvalue(print, 1, 1))", "00"},
        {"return debug.getmetatable()", "ERR:t:1: bad argument #1 to 'getmetatable' (value expected)"},
        {"debug.setmetatable(10, {__index = function(n, k) return k end}) local r = (5).hi "
         "debug.setmetatable(10, nil) return r",
         "hi"},
        {"return debug.setmetatable({}, 5)", "ERR:t:1: bad argument #2 to 'setmetatable' (nil or table expected)"},
        {"return debug.getfenv()", "ERR:t:1: bad argument #1 to 'getfenv' (value expected)"},
        {"local e = {} local function f() end debug.setfenv(f, e) return tostring(debug.getfenv(f) == e)", "true"},
        {"return debug.setfenv(1, {})", "ERR:t:1: 'setfenv' cannot change environment of given object"},
        {"return tostring(debug.getregistry()._LOADED.debug == debug)", "true"},
    };
    ExpectRuns(s, cases);
}

// Does nothing, as the test only needs a hook that is not a Lua function.
void ExternalHook(lua_State*, lua_Debug*) {}

TEST(DebugTest, HooksFromScriptsAndFromTheHost)
{
    LibState s;
    EXPECT_EQ("nil,,0", s.Run("local h, m, c = debug.gethook() return tostring(h) .. ',' .. m .. ',' .. c"));
    // The mask letters come back in a fixed order, so 'lrc' is read as "crl". The script removes
    // its hook before building the result, which leaves the state unhooked for the next checks.
    EXPECT_EQ("true,crl,5", s.Run("local function hook() end debug.sethook(hook, 'lrc', 5) "
                                  "local h, m, c = debug.gethook() debug.sethook() "
                                  "return tostring(h == hook) .. ',' .. m .. ',' .. c"));
    // Line events carry the line; call events have none.
    EXPECT_EQ("line 3,line 4,call nil,",
              s.Run("local seen = {}\n"
                    "debug.sethook(function(e, l) seen[#seen + 1] = e .. ' ' .. tostring(l) end, 'lc')\n"
                    "local x = 1\n"
                    "debug.sethook()\n"
                    "local out = '' for i = 1, #seen do out = out .. seen[i] .. ',' end return out"));
    lua_sethook(s.L(), ExternalHook, LUA_MASKCOUNT, 100);
    // A host hook has no Lua value to return, so gethook answers with this fixed text.
    EXPECT_EQ("external hook", s.Run("return (debug.gethook())"));
    // Removes the host hook, since the last check expects the main thread to have none.
    lua_sethook(s.L(), nullptr, 0, 0);
    // A hook on another thread belongs to that thread.
    EXPECT_EQ("nil true", s.Run("local co = coroutine.create(function() end) "
                                "debug.sethook(co, print, 'c') "
                                "return tostring(debug.gethook()) .. ' ' .. tostring(debug.gethook(co) == print)"));
}

TEST(DebugTest, ConsoleLoopRunsCommandsUntilCont)
{
    TestSupport::TempDir dir;
    // Level 0 keeps the position out of the error text, so exactly "boom" is printed. The loop
    // must go on after that error, and the line after cont must stay unread, which leaves the
    // global "never" nil.
    dir.Write("commands", "answer = 42\nerror('boom', 0)\ncont\nnever = 1\n");
    const std::string commands = dir / "commands";
    // The body runs in a child process, so pointing stdin at the command file does not touch the
    // test program. Exit code 2 means the file could not be opened and 1 a wrong result. The
    // pattern is matched against standard error, with one prompt for each of the three commands
    // read.
    EXPECT_EXIT(
        {
            if (freopen(commands.c_str(), "r", stdin) == nullptr) std::_Exit(2);
            LibState s;
            std::string r = s.Run("debug.debug() return tostring(answer) .. tostring(never)");
            std::_Exit(r == "42nil" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^lua_debug> lua_debug> boom\nlua_debug> $");
}

// ---- precondition reports of the host interface ----

std::string EscapeRegex(const std::string& text)
{
    // The condition texts are full of parentheses and stars that a pattern would interpret, so
    // each special character gets a backslash: "(1)" becomes "\(1\)". The backslash is in the list
    // too, so one in the input is doubled.
    std::string out;
    for (char c : text) {
        if (std::string("()[]{}.*+?|^$\\").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

void PushPastFrameTop(lua_State* L)
{
    // No stack space is requested first, so one of the pushes reaches the top of the frame and the
    // loop does not get to its end.
    for (int i = 0; i < 1000; i++) lua_pushnil(L);
}

// One argument and the function make two required values, and none is pushed.
void CallWithoutFunction(lua_State* L) { lua_call(L, 1, 0); }
void ReplaceOnEmpty(lua_State* L) { lua_replace(L, 1); }
void SetTopTooHigh(lua_State* L) { lua_settop(L, 1000000); }
// Index -2 asks to drop -(-2+1) = 1 value, more than an empty stack holds.
void PopBelowBase(lua_State* L) { lua_settop(L, -2); }
void IndexZero(lua_State* L) { lua_type(L, 0); }
void RawSetOnNumber(lua_State* L)
{
    lua_pushinteger(L, 1);
    lua_pushinteger(L, 2);
    lua_pushinteger(L, 3);
    // The key 2 and the value 3 are in place; only the target at index 1 is wrong, a number where
    // type tag 5, a table, is required.
    lua_rawset(L, 1);
}
// An index above the top resolves to the shared nil object, which is what the condition rejects.
void GetFieldOfEmptySlot(lua_State* L) { lua_getfield(L, 5, "x"); }
void MoveToOtherState(lua_State* L)
{
    // A separate state has its own global part, and values may move only between threads that
    // share one.
    lua_State* other = LuaTest::NewState();
    lua_pushnil(L);
    lua_xmove(L, other, 1);
}
void GetInfoOfNonFunction(lua_State* L)
{
    lua_Debug ar;
    lua_pushinteger(L, 1);
    // The '>' option takes the value on top as the function, so the number 1 fails the test for
    // type tag 6. This check sits in ldebug, unlike the others in the table.
    lua_getinfo(L, ">S", &ar);
}

TEST(DebugTest, FailedPreconditionsReportTheConditionAndExitWith3)
{
    // The conditions are compared as reported, with macros already expanded, so a table check
    // reads "== 5". Rewording a check or its macro in the interpreter means changing the text
    // here.
    const struct {
        void (*op)(lua_State*);
        const char* condition;
        const char* module;
    } cases[] = {
        {PushPastFrameTop, "L->top < L->ci->top", "lapi"},
        {CallWithoutFunction, "(nargs+1) <= (L->top - L->base)", "lapi"},
        {ReplaceOnEmpty, "(1) <= (L->top - L->base)", "lapi"},
        {SetTopTooHigh, "idx <= L->stack_last - L->base", "lapi"},
        {PopBelowBase, "-(idx+1) <= (L->top - L->base)", "lapi"},
        {IndexZero, "idx != 0 && -idx <= L->top - L->base", "lapi"},
        {RawSetOnNumber, "(((t)->tt) == 5)", "lapi"},
        {GetFieldOfEmptySlot, "(t) != (&luaO_nilobject_)", "lapi"},
        {MoveToOtherState, "(from->l_G) == (to->l_G)", "lapi"},
        {GetInfoOfNonFunction, "(((func)->tt) == 6)", "ldebug"},
    };
    for (const auto& c : cases) {
        // The line number is left open so that edits elsewhere in the module do not break the
        // match.
        std::string pattern = "Assertion failed: " + EscapeRegex(c.condition) + ", file " + c.module + ", line [0-9]+";
        // Each operation gets its own child process, because a failed check ends the process with
        // code 3. An operation that returned normally would not exit, and the case would fail.
        EXPECT_EXIT(
            {
                lua_State* L = LuaTest::NewState();
                c.op(L);
            },
            ::testing::ExitedWithCode(3), pattern)
            << c.condition;
    }
}

}  // namespace
