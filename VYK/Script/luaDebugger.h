// The engine's half of the script debugger: the debugger itself is script code (`g_LuaDebugger`);
// the engine gives it a hook on a script thread, stepping over, into and out, line breakpoints by
// file, a break request and a periodic tick, and calls back into it inside the stopped thread.
#pragma once

struct lua_State;

namespace VYK {

// The hook's instruction count between two "g_LuaDebugger:DebuggerTick()" calls.
constexpr int kDebuggerTickInstructions = 150000;

// Registers the eleven Debugger* script globals.
void RegisterDebuggerFunctions(lua_State* L);

// Forgets breakpoints, a pending step and a pending break request (a new script state, a test).
void ResetDebuggerState();

}  // namespace VYK
