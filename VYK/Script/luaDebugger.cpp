#include "VYK/Script/luaDebugger.h"

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "QAR/crString.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldblapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

enum class StepMode { None, Over, Into, Out };

// Process-wide and unguarded: the functions and the hook all run on the script thread under the
// game lock.
struct DebuggerState {
    bool breakRequested = false;
    StepMode mode = StepMode::None;
    lua_State* steppingThread = nullptr;
    // Calls minus returns on the stepping thread since the step began: a step over stops at depth
    // 0 or less (a callee's lines run at 1), a step out below 0 (back in the caller).
    int depth = 0;
    // Lower-cased short source names by line; transparent comparison so the hook looks a name up
    // without building a string.
    std::map<int, std::set<std::string, std::less<>>> breakpoints;
};

DebuggerState g_debugger;

constexpr char kBreak[] = "g_LuaDebugger:Break()";
constexpr char kTick[] = "g_LuaDebugger:DebuggerTick()";

bool AtBreakpoint(lua_State* L, lua_Debug* ar) {
    const auto line = g_debugger.breakpoints.find(ar->currentline);
    if (line == g_debugger.breakpoints.end()) return false;
    if (!lua_getinfo(L, "S", ar)) return false;
    char lower[LUA_IDSIZE];
    size_t n = 0;
    for (; n + 1 < sizeof lower && ar->short_src[n]; ++n) lower[n] = QAR::ToLowerAscii(ar->short_src[n]);
    return line->second.count(std::string_view(lower, n)) != 0;
}

bool StepStopsHere(lua_State* L) {
    if (L != g_debugger.steppingThread) return false;
    switch (g_debugger.mode) {
    case StepMode::Into: return true;
    case StepMode::Over: return g_debugger.depth <= 0;
    case StepMode::Out: return g_debugger.depth < 0;
    case StepMode::None: return false;
    }
    return false;
}

// The script machine turns hooks off while this runs, so the debugger script's own calls neither
// count towards the depth nor stop.
void DebuggerHook(lua_State* L, lua_Debug* ar) {
    switch (ar->event) {
    case LUA_HOOKCALL:
        if (L == g_debugger.steppingThread) ++g_debugger.depth;
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        if (L == g_debugger.steppingThread) --g_debugger.depth;
        break;
    case LUA_HOOKLINE:
        if (g_debugger.breakRequested) {
            g_debugger.breakRequested = false;
            RunLuaCode(kBreak, L);
        } else if (StepStopsHere(L) || AtBreakpoint(L, ar)) {
            g_debugger.mode = StepMode::None;
            g_debugger.steppingThread = nullptr;
            RunLuaCode(kBreak, L);
        }
        break;
    case LUA_HOOKCOUNT:
        RunLuaCode(kTick, L);
        break;
    default:
        break;
    }
}

// Reports a parse failure; the binding then answers false.
int ReportedFalse(const ParseResult& parsed) {
    ReportLuaError(parsed.state, parsed.message, 1);
    return PushBoolean(parsed.state, false);
}

int DebuggerSetHook(lua_State* L) {
    lua_State* target = L;
    if (lua_gettop(L) == 1) {
        target = lua_tothread(L, 1);
        if (!target) {
            ReportLuaError(L, "Invalid parameter (thread expected)", 1);
            return 0;
        }
    }
    lua_sethook(target, DebuggerHook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT,
                kDebuggerTickInstructions);
    return 0;
}

int DebuggerStep(lua_State* L) {
    const char* text = nullptr;
    if (const ParseResult parsed = LuaParams<const char*>::Parse(L, text); !parsed) return ReportedFalse(parsed);
    StepMode mode;
    if (QAR::EqualNoCase(text, "step over")) mode = StepMode::Over;
    else if (QAR::EqualNoCase(text, "step into")) mode = StepMode::Into;
    else if (QAR::EqualNoCase(text, "step out")) mode = StepMode::Out;
    else return 0;
    if (mode != StepMode::Into) g_debugger.depth = 0;
    g_debugger.mode = mode;
    g_debugger.steppingThread = L;
    return 0;
}

int DebuggerAddBreakpoint(lua_State* L) {
    const char* file = nullptr;
    int32_t line = 0;
    if (const ParseResult parsed = LuaParams<const char*, int>::Parse(L, file, line); !parsed)
        return ReportedFalse(parsed);
    g_debugger.breakpoints[line].insert(QAR::ToLowerCase(file));
    return 0;
}

int DebuggerClearBreakpoints(lua_State*) {
    g_debugger.breakpoints.clear();
    return 0;
}

int DebuggerBreakExecution(lua_State*) {
    g_debugger.breakRequested = true;
    return 0;
}

// Kept for the debugger script: the hook is always on once set.
int DebuggerEnableHook(lua_State* L) {
    bool enable = false;
    if (const ParseResult parsed = LuaParams<bool>::Parse(L, enable); !parsed) return ReportedFalse(parsed);
    return 0;
}

int DebuggerPreThreadResume(lua_State*) { return 0; }

int DebuggerPostThreadYield(lua_State* L) { return PushInteger(L, 0); }

// Thread tracing is not recorded by this engine: every history is empty, so there is nothing to
// clear, tracing is off and every trace is the empty text.
int DebuggerClearThreadHistory(lua_State*) { return 0; }

int DebuggerTracingEnabled(lua_State* L) { return PushBoolean(L, false); }

int DebuggerGetTrace(lua_State* L) { return PushString(L, ""); }

const luaL_Reg kFunctions[] = {
    {"DebuggerSetHook", DebuggerSetHook},
    {"DebuggerStep", DebuggerStep},
    {"DebuggerAddBreakpoint", DebuggerAddBreakpoint},
    {"DebuggerClearBreakpoints", DebuggerClearBreakpoints},
    {"DebuggerBreakExecution", DebuggerBreakExecution},
    {"DebuggerEnableHook", DebuggerEnableHook},
    {"DebuggerPreThreadResume", DebuggerPreThreadResume},
    {"DebuggerPostThreadYield", DebuggerPostThreadYield},
    {"DebuggerClearThreadHistory", DebuggerClearThreadHistory},
    {"DebuggerTracingEnabled", DebuggerTracingEnabled},
    {"DebuggerGetTrace", DebuggerGetTrace},
};

}  // namespace

void RegisterDebuggerFunctions(lua_State* L) {
    for (const luaL_Reg& function : kFunctions) lua_register(L, function.name, function.func);
}

void ResetDebuggerState() { g_debugger = DebuggerState{}; }

}  // namespace VYK
