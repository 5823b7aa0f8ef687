// Calls from scripts: the interpreter opens the activation of a script function (fixed or
// vararg) and runs a host function itself, and hands everything else (__call, call hooks, a
// full stack or call-info array) to the general call path. Arguments, results, hooks, stack
// growth, overflow and coroutine yields must behave alike on both.
#include <gtest/gtest.h>

#include <string>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldblapi.h"

namespace {

using LuaTest::ExpectRuns;
using LuaTest::LibState;
using LuaTest::RunCase;

TEST(VmCallPath, ArgumentsResultsAndFrames)
{
    LibState st;
    const RunCase cases[] = {
        {"local function f(a, b) return a, b end return f(1), f(1, 2, 3)", "1,1,2"},
        {"local function f(a, b, c) return c, b, a end return f(1)", "nil,nil,1"},
        {"local function f(a) local x local y return x, y, a end local function g() local p, q = 7, 8 return f(5) end return g()",
         "nil,nil,5"},
        {"local function f() end local a, b = f() return a, b, select('#', f())", "nil,nil,0"},
        // Fixed result counts back to script callers: cut, padded with nil, or all kept.
        {"local function f() return 1, 2, 3 end local a = f() local b, c, d, e = f() return a, b, c, d, e",
         "1,1,2,3,nil"},
        {"local function f() return 1, 2 end local t = {f(), f()} return #t, select('#', f())", "3,2"},
        {"local function f() return end local function g(...) return select('#', ...) end return g(f()), g(f(), 1)",
         "0,2"},
        {"local function f(...) return select('#', ...), ... end return f(1, nil, 3)", "3,1,nil,3"},
        {"local function f(a, ...) return a, ... end return f(1, 2, 3)", "1,2,3"},
        // Vararg functions: missing fixed parameters become nil, extra arguments stay for `...`.
        // (Not tail calls: those take the general path.)
        {"local function f(a, b, ...) return b, a, select('#', ...), ... end local p, q, n, r = f(1) return p, q, n, r",
         "nil,1,0,nil"},
        {"local function f(a, b, ...) local x, y = ... return a + b + x + y, select('#', ...) end local s, n = f(1, 2, 3, 4, nil) "
         "return s, n",
         "10,3"},
        {"local function v(n, ...) if n == 0 then return select('#', ...) end local c = v(n - 1, n, n, ...) return c end "
         "local c = v(200) return c",
         "400"},
        // Host functions: fixed and open result counts, and an error raised inside one.
        {"local a, b, c = string.len('abcdefghi'), select(2, 'x', 'y', 'z') return a, b, c", "9,y,z"},
        {"local t = {string.byte('abc', 1, -1)} return #t, t[3]", "3,99"},
        {"local function d(n) if n == 0 then return select('#', unpack({1, 2, 3})) end return d(n - 1) end return d(5000)",
         "3"},
        {"local ok, msg = pcall(function() return string.rep() end) return ok, msg",
         "false,t:1: bad argument #1 to 'rep' (string expected, got no value)"},
        {"local t = setmetatable({}, {__call = function(self, a) return a * 2 end}) return t(21)", "42"},
        {"local function f(n) return tostring(n) .. '!' end return f(3)", "3!"},
        // Deep recursion grows the value stack and the call-info array on the way.
        {"local function d(n) if n == 0 then return 0 end return 1 + d(n - 1) end return d(15000)", "15000"},
        {"local function d(n) local a, b, c, e, f, g, h, i, j, k = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 "
         "if n == 0 then return k end return d(n - 1) + a end return d(3000)",
         "3010"},
        {"local function r() return 1 + r() end local ok, msg = pcall(r) return ok, msg", "false,t:1: stack overflow"},
        {"local function r() return 1 + r() end pcall(r) local function d(n) if n == 0 then return 0 end return 1 + d(n - 1) end "
         "return d(100)",
         "100"},
        {"local function f() error('deep') end local function g() f() end local ok, msg = pcall(g) return ok, msg",
         "false,t:1: deep"},
        {"local function f() local x = nil return x.y end local ok, msg = pcall(f) return msg",
         "t:1: attempt to index local 'x' (a nil value)"},
    };
    ExpectRuns(st, cases);
}

TEST(VmCallPath, YieldAcrossScriptCalls)
{
    LibState st;
    const RunCase cases[] = {
        {"local co = coroutine.wrap(function(a) local function g(x) local y = coroutine.yield(x) return y * 2 end "
         "local function f(x) return g(x + 1) + 1 end return f(a) end) return co(1), co(10)",
         "2,21"},
        {"local co = coroutine.create(function() local function g() coroutine.yield() error('after') end local function f() g() end f() end) "
         "coroutine.resume(co) local ok, msg = coroutine.resume(co) return ok, msg, coroutine.status(co)",
         "false,t:1: after,dead"},
    };
    ExpectRuns(st, cases);
}

int g_calls;
int g_returns;

void CountCallsAndReturns(lua_State*, lua_Debug* ar)
{
    if (ar->event == LUA_HOOKCALL) g_calls++;
    if (ar->event == LUA_HOOKRET) g_returns++;
}

// With a call hook every script call takes the general path and is reported; with a return hook
// only, calls are opened inline and every return is still reported.
TEST(VmCallPath, HooksSeeEveryScriptCall)
{
    struct HookCase {
        int mask;
        int calls;
        int returns;
    };
    const HookCase cases[] = {
        {LUA_MASKCALL, 11, 0},
        {LUA_MASKRET, 0, 11},
        {LUA_MASKCALL | LUA_MASKRET, 11, 11},
    };
    for (const HookCase& c : cases) {
        LibState st;
        ASSERT_EQ("", st.Run("function run() local function f(n) if n == 0 then return 0 end local r = f(n - 1) return r end local r = f(10) return r end"));
        lua_getglobal(st.L(), "run");
        g_calls = 0;
        g_returns = 0;
        lua_sethook(st.L(), CountCallsAndReturns, c.mask, 0);
        ASSERT_EQ(0, lua_pcall(st.L(), 0, 1, 0));
        lua_sethook(st.L(), nullptr, 0, 0);
        EXPECT_EQ(0, lua_tointeger(st.L(), -1));
        lua_pop(st.L(), 1);
        // run itself and f(10) .. f(0); the hook is set while run is not yet running
        EXPECT_EQ(c.calls == 0 ? 0 : c.calls + 1, g_calls) << c.mask;
        EXPECT_EQ(c.returns == 0 ? 0 : c.returns + 1, g_returns) << c.mask;
    }
}

}  // namespace
