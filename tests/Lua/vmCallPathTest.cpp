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
        // Arguments past the parameters do not show through locals declared without a value.
        {"local function f(a) local x, y return a, x, y end return f(1, 2, 3)", "1,nil,nil"},
        // All the results of a vararg return, to a caller wanting more or fewer.
        {"local function f(...) return ... end local a, b, c = f(1, 2) local d = f(3, 4) return a, b, c, d", "1,2,nil,3"},
        {"local function f(...) local a, b, c = ... return a, b, c end return f(1)", "1,nil,nil"},
        // Fixed result counts back to script callers: cut, padded with nil, or all kept.
        {"local function f() return 1, 2, 3 end local a = f() local b, c, d, e = f() return a, b, c, d, e",
         "1,1,2,3,nil"},
        {"local function f() return 1, 2 end local t = {f(), f()} return #t, select('#', f())", "3,2"},
        {"local function f() return end local function g(...) return select('#', ...) end return g(f()), g(f(), 1)",
         "0,2"},
        {"local function f(...) return select('#', ...), ... end return f(1, nil, 3)", "3,1,nil,3"},
        {"local function f(a, ...) return a, ... end return f(1, 2, 3)", "1,2,3"},
        // Vararg functions: missing fixed parameters become nil, extra arguments stay for `...`.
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

// Results back to a script caller in the loop: the single value wanted once, and every other
// count cut or padded; missing arguments set to nil; recursion ending in the stack error.
TEST(VmCallPath, ResultsAndMissingArguments)
{
    LibState st;
    const RunCase cases[] = {
        // One value to callers wanting none, one, more (the stale argument slot must read nil)
        // and all of them.
        {"local function f(x) return x end f(1) local a, b = f(1, 2) local c = f(3) "
         "return a, b, c, select('#', f(4)), select('#', f())",
         "1,nil,3,1,1"},
        // Missing arguments read nil even where an earlier call left its arguments.
        {"local function f(a, b, c) return c, b end f(1, 2, 3) local w, v = f(1) return w, v", "nil,nil"},
        // None and many to callers wanting one, more, or all.
        {"local function none() end local function many() return 1, 2, 3 end "
         "local a = none() local b, c = many() local d, e, f, g = many() "
         "return a, b, c, d, e, f, g, select('#', none()), select('#', many())",
         "nil,1,2,1,2,3,nil,0,3"},
        // Deep recursion of a function with a comparison and a constant operand ends in the
        // stack error, and the state goes on working afterwards.
        {"local function r(n) if n < 0 then return 0 end return r(n + 1) + 1 end "
         "local ok, msg = pcall(r, 0) return ok, msg, r(-5) + 0",
         "false,t:1: stack overflow,0"},
        {"local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(20)", "6765"},
    };
    ExpectRuns(st, cases);
}

// A tail call of a script function takes over the caller's slot and call-info entry in place
// (the general path, under a call hook, builds the frame above and moves it down): arguments cut
// or padded, varargs, a callee with a larger frame than the stack has room for, the caller's
// locals captured by closures, host functions and __call in tail position, and the lost frames.
TEST(VmCallPath, TailCalls)
{
    LibState st;
    const RunCase cases[] = {
        {"local function f(a, b) return a, b end local function g() return f(1, 2, 3) end return g()", "1,2"},
        {"local function f(a, b, c) return c, b, a end local function g(x) return f(x) end return g(4)", "nil,nil,4"},
        {"local function f(a, ...) return a, select('#', ...), ... end local function g() return f(1, nil, 3) end return g()",
         "1,2,nil,3"},
        {"local function f(a, b, ...) return b, select('#', ...) end local function g(...) return f(...) end return g(9)",
         "nil,0"},
        {"local function down(n, acc) if n == 0 then return acc end return down(n - 1, acc + 1) end return down(100000, 0)",
         "100000"},
        // The callee's frame (200 locals) needs more stack than the caller's had.
        {"local src = {'local function big(n) local v1'} for i = 2, 199 do src[#src + 1] = ', v' .. i end "
         "src[#src + 1] = ' = n v199 = n + 1 return v199 end return big' local big = loadstring(table.concat(src))() "
         "local function g(n) return big(n) end local co = coroutine.wrap(function(n) return g(n) end) return co(41)",
         "42"},
        // Closures over the tail-calling function's locals keep their values once its frame is gone.
        {"local fs = {} local function f(k) return k end local function g(a) local b = a * 2 "
         "fs[1] = function() return a + b end return f(a) end return g(5), fs[1]()",
         "5,15"},
        {"local function g(s) return string.rep(s, 3) end return g('ab')", "ababab"},
        {"local function g(s) return string.byte(s, 1, -1) end local a, b, c, d = g('xyz') return a, b, c, d",
         "120,121,122,nil"},
        {"local co = coroutine.wrap(function(a) return coroutine.yield(a + 1) end) return co(1), co(7)", "2,7"},
        {"local t = setmetatable({}, {__call = function(self, a) return a + 1 end}) local function g() return t(41) end "
         "return g()",
         "42"},
        {"local function f() error('in f') end local function g() return f() end local ok, msg = pcall(g) return ok, msg",
         "false,t:1: in f"},
        {"local function f() return debug.traceback('tb', 1) end local function g() return f() end "
         "return (select(2, g():gsub('tail call', '')))",
         "1"},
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

// Runs the global `run` that chunk defines with the hook counting calls and returns set to mask
// (the counts in g_calls and g_returns); gives its result, or -1 when it fails.
int RunHooked(const char* chunk, int mask)
{
    LibState st;
    EXPECT_EQ("", st.Run(chunk));
    lua_getglobal(st.L(), "run");
    g_calls = 0;
    g_returns = 0;
    lua_sethook(st.L(), CountCallsAndReturns, mask, 0);
    int status = lua_pcall(st.L(), 0, 1, 0);
    lua_sethook(st.L(), nullptr, 0, 0);
    EXPECT_EQ(0, status);
    return status == 0 ? static_cast<int>(lua_tointeger(st.L(), -1)) : -1;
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
        EXPECT_EQ(0, RunHooked("function run() local function f(n) if n == 0 then return 0 end local r = f(n - 1) return r end "
                               "local r = f(10) return r end",
                               c.mask))
            << c.mask;
        // run itself and f(10) .. f(0); the hook is set while run is not yet running
        EXPECT_EQ(c.calls == 0 ? 0 : c.calls + 1, g_calls) << c.mask;
        EXPECT_EQ(c.returns == 0 ? 0 : c.returns + 1, g_returns) << c.mask;
    }
}

// Metamethods and iterators written in script, called by the instructions: results, the jumps of
// the comparisons, errors with their positions, the bound on their nesting ("C stack overflow")
// and the refusal to yield across them, as the reference interpreter has them.
TEST(VmCallPath, MetamethodFrames)
{
    LibState st;
    const char* prelude =
        "local mt = {} "
        "mt.__index = function(t, k) if k == 'err' then error('boom') end return k .. '!' end "
        "mt.__newindex = function(t, k, v) rawset(t, k, v * 2) end "
        "mt.__add = function(a, b) return 7 end "
        "mt.__sub = function(a, b) return a.x - (type(b) == 'table' and b.x or b) end "
        "mt.__unm = function(a) return -a.x end "
        "mt.__eq = function(a, b) return a.x == b.x end "
        "mt.__lt = function(a, b) return a.x < b.x end "
        "mt.__le = function(a, b) return a.x <= b.x end "
        "mt.__call = function(self, a, b) return a + b end "
        "local a = setmetatable({x = 1}, mt) local b = setmetatable({x = 2}, mt) local c = setmetatable({x = 1}, mt) ";
    const RunCase cases[] = {
        {"return a.foo, a[3], a.len, a + b, a - b, a - 5, -a", "foo!,3!,len!,7,-1,-4,-1"},
        {"a.y = 5 local r = rawget(a, 'y') return r", "10"},
        {"return a == b, a ~= b, a == c, a < b, b < a, a <= b, b <= a, a > b, a >= c", "false,true,true,true,false,true,false,false,true"},
        {"local n = 0 for _ = 1, 10 do if a < b then n = n + 1 end if a == c then n = n + 10 end if b <= a then n = n + 100 end end return n",
         "110"},
        {"return a(20, 22), select('#', a(1, 2))", "42,1"},
        // Globals through the environment's metatable.
        {"setmetatable(_G, {__index = function(_, k) return 'G:' .. k end, __newindex = function(t, k, v) rawset(t, k, v .. '!') end}) "
         "local r = undefinedname newname = 'x' local s = newname setmetatable(_G, nil) return r, s",
         "G:undefinedname,x!"},
        // "__le" missing: "__lt" answers with the operands swapped, inverted.
        {"local m = {__lt = function(x, y) return x.v < y.v end} local p, q = setmetatable({v = 1}, m), setmetatable({v = 2}, m) "
         "return p <= q, q <= p, p >= q",
         "true,false,false"},
        // Vararg metamethods, tail calls and host functions inside them.
        {"local m = {__index = function(...) return select('#', ...) end, __newindex = function(t, k, v) return rawset(t, k, v) end} "
         "local o = setmetatable({}, m) o.z = 3 return o.q, rawget(o, 'z')",
         "2,3"},
        {"local m = {__index = function(t, k) return string.rep(k, 2) end} return setmetatable({}, m).ab", "abab"},
        // Errors: message and position from inside the metamethod, the error function's traceback.
        {"local ok, msg = pcall(function() return a.err end) return ok, msg", "false,t:1: boom"},
        {"local ok, msg = pcall(function() return a - nil end) return ok, msg",
         "false,t:1: attempt to perform arithmetic on local 'b' (a nil value)"},
        {"local ok, tb = xpcall(function() return a.err end, debug.traceback) return (tb:gsub('\\n', '|'))",
         "t:1: boom|stack traceback:|\t[C]: in function 'error'|\tt:1: in function <t:1>|\tt:1: in function <t:1>|\t[C]: in function 'xpcall'|\tt:1: in main chunk"},
        // Nesting stays bounded like nested host calls.
        {"local d = setmetatable({}, {}) getmetatable(d).__index = function(t, k) if k == 0 then return 0 end return t[k - 1] + 1 end "
         "local ok1, r1 = pcall(function() return d[150] end) local ok2, r2 = pcall(function() return d[250] end) return ok1, r1, ok2, r2",
         "true,150,false,t:1: C stack overflow"},
        {"local r = setmetatable({}, {}) getmetatable(r).__add = function(x, n) if n == 0 then return 0 end return (x + (n - 1)) + 1 end "
         "local ok, msg = pcall(function() return r + 300 end) return ok, msg",
         "false,t:1: C stack overflow"},
        // Yields across a metamethod or a script iterator are refused as before.
        {"local co = coroutine.create(function() local t = setmetatable({}, {__index = function() coroutine.yield(1) return 2 end}) return t.x end) "
         "return coroutine.resume(co)",
         "false,attempt to yield across metamethod/C-call boundary"},
        {"local co = coroutine.create(function() for x in function(s, c) if c < 3 then coroutine.yield(c) return c + 1 end end, nil, 0 do end end) "
         "return coroutine.resume(co)",
         "false,attempt to yield across metamethod/C-call boundary"},
        // Script iterators: the loop continues on a value and ends on nil.
        {"local function it(s, c) if c < s then return c + 1, c * 2 end end local sum = 0 for i, d in it, 10, 0 do sum = sum + i + d end return sum",
         "145"},
        {"local ok, tb = xpcall(function() for v in function() error('it') end do end end, debug.traceback) return (tb:gsub('\\n', '|'))",
         "t:1: it|stack traceback:|\t[C]: in function 'error'|\tt:1: in function '(for generator)'|\tt:1: in function <t:1>|\t[C]: in function 'xpcall'|\tt:1: in main chunk"},
    };
    for (const RunCase& c : cases) {
        std::string code = std::string(prelude) + c.code;
        const RunCase one[] = {{code.c_str(), c.want}};
        ExpectRuns(st, one);
    }
}

// Call and return hooks see every metamethod an instruction calls, and the instruction still
// gets its result.
TEST(VmCallPath, HooksInsideMetamethods)
{
    struct HookCase {
        int mask;
        int calls;
        int returns;
    };
    const HookCase cases[] = {
        {LUA_MASKCALL, 4, 0},
        {LUA_MASKRET, 0, 4},
        {LUA_MASKCALL | LUA_MASKRET, 4, 4},
    };
    for (const HookCase& c : cases) {
        EXPECT_EQ(49, RunHooked("local m = {__index = function(t, k) return k * 2 end, __add = function(x, y) return 5 end, "
                                "__lt = function(x, y) return true end, __newindex = function(t, k, v) rawset(t, k, v + 1) end} "
                                "function run() local o = setmetatable({}, m) local r = o[20] + (o + o) if o < o then r = r + 1 end "
                                "o[1] = 2 return r + rawget(o, 1) end",
                                c.mask))
            << c.mask;
        // run, setmetatable and rawset (host) besides the four metamethods and the rawget
        EXPECT_EQ(c.calls == 0 ? 0 : c.calls + 4, g_calls) << c.mask;
        EXPECT_EQ(c.returns == 0 ? 0 : c.returns + 4, g_returns) << c.mask;
    }
}

}  // namespace
