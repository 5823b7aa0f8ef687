// An instruction budget for script code that files bring with them: a savegame's rebuild
// functions and what the load runs of the script state, a realm's data script. Past the budget
// every further instruction raises an error, so code that loops for ever (even inside pcall)
// fails the load instead of hanging the engine.
#pragma once

#include <cstdint>

struct lua_State;
struct lua_Debug;

namespace VYK {

// Instructions a whole savegame load or realm data script may run: far beyond what restoring a
// large game needs, a few seconds at most. Code that spends its time in native calls (raising
// and catching errors in a loop) is stopped by the time limit instead.
constexpr int64_t kLoadInstructionBudget = 200'000'000;
constexpr uint64_t kLoadTimeBudgetMs = 20'000;

extern const char kBudgetExhausted[];  // "script instruction budget exhausted"

// While it lives, script code of L (and of coroutines it makes) runs under the budget; the hook
// that was set before (the debugger's, the profiler's) comes back when it goes. Budgets nest:
// the inner one is in force until it goes.
class ScriptBudget {
public:
    explicit ScriptBudget(lua_State* L, int64_t instructions = kLoadInstructionBudget);
    ~ScriptBudget();
    ScriptBudget(const ScriptBudget&) = delete;
    ScriptBudget& operator=(const ScriptBudget&) = delete;

    // Whether the code ran past the budget.
    bool Exhausted() const { return m_left <= 0; }

private:
    static void Hook(lua_State* L, lua_Debug* ar);

    lua_State* m_L;
    int64_t m_left;
    uint64_t m_deadlineNs;
    ScriptBudget* m_outer;
    void (*m_oldHook)(lua_State*, lua_Debug*);
    int m_oldMask, m_oldCount;
};

}  // namespace VYK
