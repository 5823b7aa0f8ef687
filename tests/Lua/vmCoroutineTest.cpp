// The interpreter with coroutines and hooks: yields from host functions called by script code
// suspend and resume the loop where it stopped; line and count hooks fire per instruction; the
// coroutine library's resume, wrap and yield as scripts see them.
#include "execHarness.h"
#include "LuaTestSupport.h"

#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lobject.h"
#include "VYK/External/Lua/lstate.h"

#include <gtest/gtest.h>

using namespace ExecTest;

namespace {

using Values = std::vector<std::string>;

int Yield(lua_State* L) { return lua_yield(L, static_cast<int>(L->top - L->base)); }

// The values a resume left on the thread (its results or the yielded values), removed.
Values Take(lua_State* co)
{
    Values out;
    for (StkId o = co->base; o < co->top; o++) out.push_back(Show(o));
    co->top = co->base;
    return out;
}

void PushNumbers(lua_State* co, std::initializer_list<int> values)
{
    for (int v : values) {
        setnvalue(co->top, v);
        co->top++;
    }
}

std::vector<int> g_lines;

void RecordLine(lua_State*, lua_Debug* ar) { g_lines.push_back(ar->currentline); }

int g_count = 0;

void CountStep(lua_State*, lua_Debug*) { g_count++; }

}  // namespace

TEST(VmCoroutine, YieldSuspendsAndResumeContinuesTheLoop)
{
    ScriptState L;
    SetGlobal(L, "yield", Yield);
    lua_State* co = luaE_newthread(L);
    setthvalue(L, L.L()->top, co);  // anchored on the main stack
    L.L()->top++;
    ASSERT_EQ(Load(co, "local a = yield(1, 2) local b, c = yield(a + 1) "
                       "for i = 1, 3 do a = a + yield(i) end return a + b + c", "=co"), 0);
    EXPECT_EQ(lua_resume(co, 0), LUA_YIELD);
    EXPECT_EQ(Take(co), (Values{"1", "2"}));
    PushNumbers(co, {10});
    EXPECT_EQ(lua_resume(co, 1), LUA_YIELD);
    EXPECT_EQ(Take(co), Values{"11"});
    PushNumbers(co, {20, 30});
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(lua_resume(co, i == 1 ? 2 : 1), LUA_YIELD);
        EXPECT_EQ(Take(co), Values{std::to_string(i)});
        PushNumbers(co, {100});
    }
    EXPECT_EQ(lua_resume(co, 1), 0);
    EXPECT_EQ(Take(co), Values{"360"});
}

TEST(VmCoroutine, AnErrorKillsTheCoroutine)
{
    ScriptState L;
    SetGlobal(L, "yield", Yield);
    lua_State* co = luaE_newthread(L);
    setthvalue(L, L.L()->top, co);
    L.L()->top++;
    ASSERT_EQ(Load(co, "yield() local x = nil return x.y", "=co"), 0);
    EXPECT_EQ(lua_resume(co, 0), LUA_YIELD);
    co->top = co->base;
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
    ASSERT_GT(co->top, co->stack);
    EXPECT_NE(Show(co->top - 1).find("co:1: attempt to index"), std::string::npos) << Show(co->top - 1);
    EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
    EXPECT_EQ(Show(co->top - 1), "cannot resume dead coroutine");
}

TEST(VmCoroutine, LineAndCountHooks)
{
    ScriptState L;
    lua_State* l = L;
    g_lines.clear();
    l->hook = RecordLine;
    l->hookmask = LUA_MASKLINE;
    EXPECT_EQ(RunScript(L, "local x = 1\nlocal y = 2\n\nlocal z = x + y\nreturn z"), Values{"3"});
    EXPECT_EQ(g_lines, (std::vector<int>{1, 2, 4, 5}));
    // A loop reports its lines again on every round (a jump back counts as a new line).
    g_lines.clear();
    EXPECT_EQ(RunScript(L, "local s = 0\nfor i = 1, 2 do\ns = s + i\nend\nreturn s"), Values{"3"});
    EXPECT_EQ(g_lines, (std::vector<int>{1, 2, 3, 2, 3, 2, 5}));
    l->hook = CountStep;
    l->hookmask = LUA_MASKCOUNT;
    l->basehookcount = 1;
    l->hookcount = 1;
    g_count = 0;
    EXPECT_EQ(RunScript(L, "local a = 1 local b = a + 1 return b"), Values{"2"});
    EXPECT_EQ(g_count, 3);  // LOADK, ADD, RETURN (the final RETURN is never reached)
    l->hook = nullptr;
    l->hookmask = 0;
}

// coroutine.resume, wrap functions and coroutine.yield called from scripts: values both ways in
// every count, errors caught by the resume with the coroutine dead afterwards, resumes of dead,
// running and normal coroutines refused, yields across a host call or a metamethod refused, the
// bound on nested resumes, and a hook set on a suspended coroutine seen when it continues.
TEST(VmCoroutine, ScriptResumeAndYield)
{
    LuaTest::LibState st;
    const LuaTest::RunCase cases[] = {
        // Values passed both ways: none, one, many (nil among them).
        {"local co = coroutine.create(function(...) local n0 = select('#', ...) "
         "local a = select('#', coroutine.yield()) local b = select('#', coroutine.yield(n0)) "
         "local c = select('#', coroutine.yield(a, b, 'z')) return c, ... end) "
         "local out = {} local function add(...) out[#out + 1] = table.concat({tostring(select('#', ...)), tostring((select(2, ...)))}, ':') end "
         "add(coroutine.resume(co)) add(coroutine.resume(co, 'p')) add(coroutine.resume(co, 1, nil, 3)) add(coroutine.resume(co)) "
         "return table.concat(out, ' '), coroutine.status(co), coroutine.resume(coroutine.create(function(...) return ... end), 1, nil, 3)",
         "1:nil 2:0 4:1 2:0,dead,true,1,nil,3"},
        {"local function pack(...) return {n = select('#', ...), ...} end "
         "local echo = coroutine.wrap(function(...) local args = pack(...) "
         "while true do args = pack(coroutine.yield(args.n, unpack(args, 1, args.n))) end end) "
         "return select('#', echo()), select('#', echo(1)), select('#', echo(1, 2, 3, 4, 5, 6, 7, 8, 9)), echo(nil, 2)",
         "1,2,10,2,nil,2"},
        {"local f = coroutine.wrap(function(a, b) local c, d = coroutine.yield(a + b) return c * d end) return f(1, 2), f(3, 4)",
         "3,12"},
        // An error inside the coroutine: resume gives false and the message; the coroutine is dead
        // and keeps the stack where it failed.
        {"local co = coroutine.create(function(a) local x = coroutine.yield(a) error('bad ' .. x) end) "
         "local ok1, v1 = coroutine.resume(co, 1) local ok2, v2 = coroutine.resume(co, 'v') "
         "return ok1, v1, ok2, v2, coroutine.status(co), coroutine.resume(co)",
         "true,1,false,t:1: bad v,dead,false,cannot resume dead coroutine"},
        {"local co = coroutine.create(function() error({code = 7}) end) local ok, e = coroutine.resume(co) "
         "return ok, type(e), e.code, coroutine.status(co)",
         "false,table,7,dead"},
        {"local co = coroutine.create(function() local t = nil\nreturn t.x end) local ok, e = coroutine.resume(co) "
         "return ok, e, (debug.traceback(co):gsub('\\n', '|'))",
         "false,t:2: attempt to index local 't' (a nil value),stack traceback:|\tt:2: in function <t:1>"},
        // Resumes of a running, a normal and a dead coroutine, and of no coroutine.
        {"local co = coroutine.create(function() return coroutine.resume(coroutine.running()) end) return coroutine.resume(co)",
         "true,false,cannot resume non-suspended coroutine"},
        {"local outer outer = coroutine.create(function() local inner = coroutine.create(function() "
         "return coroutine.status(outer), coroutine.resume(outer) end) return coroutine.resume(inner) end) return coroutine.resume(outer)",
         "true,true,normal,false,cannot resume non-suspended coroutine"},
        {"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
         "false,cannot resume dead coroutine"},
        {"return pcall(coroutine.resume, 42)", "false,bad argument #1 to '?' (coroutine expected)"},
        {"local co co = coroutine.create(function() return coroutine.running() == co, coroutine.status(co) end) "
         "local ok, same, st = coroutine.resume(co) return ok, same, st, coroutine.status(co)",
         "true,true,running,dead"},
        // A wrap function raises the coroutine's error in its caller, a message with the caller's
        // position first; other error values pass unchanged.
        {"local f = coroutine.wrap(function() error('x') end) return pcall(f)", "false,t:1: x"},
        {"local f = coroutine.wrap(function() error('x') end) return pcall(function() local v = f() return v end)",
         "false,t:1: t:1: x"},
        {"local f = coroutine.wrap(function() error({}, 0) end) local ok, e = pcall(f) return ok, type(e)", "false,table"},
        {"local f = coroutine.wrap(function() return 1 end) f() return pcall(function() local v = f() return v end)",
         "false,t:1: cannot resume dead coroutine"},
        // Yields across pcall, a metamethod or a host function's call are refused.
        {"local co = coroutine.create(function() return pcall(coroutine.yield, 1) end) return coroutine.resume(co)",
         "true,false,attempt to yield across metamethod/C-call boundary"},
        {"local co = coroutine.create(function() return pcall(function() coroutine.yield(1) end) end) return coroutine.resume(co)",
         "true,false,attempt to yield across metamethod/C-call boundary"},
        {"local co = coroutine.create(function() local v = setmetatable({}, {__add = function() return coroutine.yield(5) end}) "
         "return v + 1 end) return coroutine.resume(co)",
         "false,attempt to yield across metamethod/C-call boundary"},
        {"local co = coroutine.create(function() table.sort({3, 2, 1}, function(a, b) coroutine.yield() return a < b end) end) "
         "return coroutine.resume(co)",
         "false,attempt to yield across metamethod/C-call boundary"},
        {"local co = coroutine.wrap(function() return string.gsub('ab', '.', coroutine.yield) end) return pcall(co)",
         "false,attempt to yield across metamethod/C-call boundary"},
        // Nested resumes are bounded like nested host calls.
        {"local function nest(n) if n == 0 then return 'bottom' end local co = coroutine.create(nest) "
         "local ok, v = coroutine.resume(co, n - 1) if not ok then return 'fail at ' .. n .. ': ' .. v end return v end "
         "return nest(250), nest(20)",
         "fail at 50: C stack overflow,bottom"},
        // A hook set on a suspended coroutine runs once it continues.
        {"local lines = 0 local co = coroutine.create(function() local x = coroutine.yield(1)\nx = x + 1\nx = x + 1\nreturn x end) "
         "coroutine.resume(co) debug.sethook(co, function() lines = lines + 1 end, 'l') local ok, v = coroutine.resume(co, 10) "
         "debug.sethook(co) return ok, v, lines",
         "true,12,3"},
        // Many suspended coroutines holding growing data while the collector runs.
        {"local cos = {} for i = 1, 200 do cos[i] = coroutine.wrap(function() local acc = {} for j = 1, 1000000 do "
         "acc[#acc + 1] = {j} coroutine.yield(#acc) end end) end local s = 0 for r = 1, 5 do for i = 1, 200 do s = s + cos[i]() end "
         "collectgarbage('step') end return s, collectgarbage('count') > 0",
         "3000,true"},
    };
    LuaTest::ExpectRuns(st, cases);
}
