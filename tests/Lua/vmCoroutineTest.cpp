// The interpreter with coroutines and hooks: yields from host functions called by script code
// suspend and resume the loop where it stopped; line and count hooks fire per instruction.
#include "execHarness.h"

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
