// The instruction budget: a count hook that charges every step to the budget in force.
#include "VYK/Script/luaBudget.h"

#include <atomic>

#include "Platform/Sys/sysThread.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldblapi.h"
#include "VYK/External/Lua/lua.h"

namespace VYK {

const char kBudgetExhausted[] = "script instruction budget exhausted";

namespace {

// Instructions between two charges while the budget lasts.
constexpr int kStep = 10000;

// The budget in force; only the thread that holds the game lock runs the main state.
std::atomic<ScriptBudget*> g_budget{nullptr};

}  // namespace

ScriptBudget::ScriptBudget(lua_State* L, int64_t instructions)
    : m_L(L), m_left(instructions), m_deadlineNs(Sys::MonotonicNs() + kLoadTimeBudgetMs * 1'000'000), m_outer(g_budget.load()), m_oldHook(lua_gethook(L)),
      m_oldMask(lua_gethookmask(L)), m_oldCount(lua_gethookcount(L)) {
    g_budget.store(this);
    lua_sethook(L, Hook, LUA_MASKCOUNT, kStep);
}

ScriptBudget::~ScriptBudget() {
    g_budget.store(m_outer);
    lua_sethook(m_L, m_oldHook, m_oldMask, m_oldCount);
}

void ScriptBudget::Hook(lua_State* L, lua_Debug* ar) {
    ScriptBudget* budget = g_budget.load();
    // A coroutine made under a budget that has gone keeps the hook; it charges nobody.
    if (!budget || ar->event != LUA_HOOKCOUNT) return;
    budget->m_left -= lua_gethookcount(L);
    if (budget->m_left > 0 && Sys::MonotonicNs() < budget->m_deadlineNs) return;
    budget->m_left = 0;
    // From now on every instruction fails, so a pcall that catches the error gains nothing.
    lua_sethook(L, Hook, LUA_MASKCOUNT, 1);
    if (L != budget->m_L) lua_sethook(budget->m_L, Hook, LUA_MASKCOUNT, 1);
    luaL_error(L, "%s", kBudgetExhausted);
}

}  // namespace VYK
