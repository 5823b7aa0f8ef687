// The engine's one main script state on its fixed script pool, the protected calls through which
// engine code runs scripts, the single error-reporting path of bindings (console line, stack dump,
// "Lua error" dialog) and the expression evaluators that read values out of script tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

namespace VYK {

// Size of the script pool: the whole script heap, never grown.
constexpr uint32_t kScriptPoolBytes = 0x8000000;

// Room in the pool the engine keeps for its own calls into scripts: script code never gets it,
// so a script that fills the pool leaves the engine room to go on.
constexpr uint32_t kScriptReserveBytes = 0x200000;

// Creates the main state on a new script pool and opens the libraries in their fixed order.
// Null when the pool or the state cannot be made.
lua_State* InitLuaState();
// Closes the main state and frees its pool.
void DoneLuaState();
// The main state; null before InitLuaState and after DoneLuaState.
lua_State* GetMainLuaState();
// The main state's number, new for every state InitLuaState makes (never 0); 0 while none is open.
// A holder of the state keeps it to tell its state from a later one at the same address.
uint32_t MainLuaStateSerial();
// Bytes of the pool that script code may still take: neither held nor the engine's reserve.
size_t ScriptMemoryLeft();

// Panic function of the main state: logs the error and dumps the script stack.
int LuaPanicHandler(lua_State* L);
// Message handler of the host's protected calls: reports the error and hands the message on.
int LuaErrorHandler(lua_State* L);

// Prepares a protected call: pushes LuaErrorHandler and the function (global functionName, or the
// field of the global table tableName; nil when that table is missing). The caller pushes the
// arguments next and calls CallLuaFunctionChecked.
void GetLuaFunction(const char* tableName, lua_State* L, const char* functionName);
// Calls what GetLuaFunction prepared; on failure posts "<name> error: <message>" to the console.
// Returns the status of the protected call (0 on success). The caller restores the stack top.
int CallLuaFunctionChecked(int nargs, int nresults, lua_State* L, const char* name);
// Calls the global function of that name without arguments for one number: true and the number
// (0 for a result that is not a number) on success; false with out unchanged when the call fails
// (posted as CallLuaFunctionChecked posts it). The stack is left as it was.
bool CallLuaFunctionForInt(lua_State* L, const char* name, int32_t& out);
// Calls tableName.functionName (or the global functionName when tableName is null) without
// arguments; the stack is left as it was. True on success.
bool CallLuaField(const char* tableName, const char* functionName, lua_State* L);

// Calls the script debugger's entry `startdebugger` on the main state for the thread L.
bool StartLuaDebuggerForThread(lua_State* L);
// Pushes L as a thread value on its own stack and moves it to target. Returns 1.
int PushThreadToState(lua_State* L, lua_State* target);

// Compiles and runs a text (no message handler); errors go to the console. True on success.
bool RunLuaCode(const char* code, lua_State* L);
// Reads a file through the root file system and runs it on the main state, keeping its results on
// the stack. A file that cannot be read returns false without a console line (the reason is in the
// thread's error slot and the log); a script error goes to the console and its message is popped
// only when popMessage is set.
bool RunLuaFile(const char* path, bool popMessage);

// The one error path of bindings (level 1: the script line that called the binding).
void ReportLuaError(lua_State* L, const char* message, int level);
// "<file>(<line>): function '<name>' - <message>", each prefix only when known.
std::string FormatLuaCallStack(const char* message, lua_State* L, int level);
// Posts the stack dump framed by its head and end lines (never nested).
void DumpStackForError(lua_State* L, int level);
// One "<file>(<line>)" console line per call level from level upward.
void DumpLuaStackToConsole(lua_State* L, int level);
// The same walk as text, each line ending in "\n".
std::string FormatLuaStackTrace(lua_State* L, int level);
// File name of a call level as the dumps show it: "C function caller" for native levels, the path
// on disk when the file has one.
std::string LuaLevelFileName(const char* shortSource);

// UI.ShowConsoleLog(show) and UI.AddConsoleLog(text, true) on the main state.
bool CallUIShowConsoleLog(bool show);
bool CallUIAddConsoleLog(const char* text, bool flag);

// Expression evaluation on the main state under the game lock. The formatted text must fit 1024
// bytes with its terminator; a longer text is refused and the default returned. Any failure (no
// state, compile or run error, unconvertible result) gives the default.
constexpr int kLuaEvalBufferSize = 1024;
int32_t LuaEvalInt(int32_t def, const char* format, ...) __attribute__((format(printf, 2, 3)));
float LuaEvalFloat(float def, const char* format, ...) __attribute__((format(printf, 2, 3)));
std::string& LuaEvalString(std::string& out, const char* def, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The developer switch (mirror of config.Developer): offers the error and assertion dialogs.
void SetLuaDeveloperMode(bool on);
bool IsLuaDeveloperMode();

// The dialogs are reached through these providers (true: the user chose to debug); by default the
// base library's "Lua error" and "Lua assert failed" dialogs. Null shows no dialog.
using LuaErrorDialogFn = bool (*)(const char* text);
using LuaAssertDialogFn = bool (*)(const char* file, int line, const char* text);
void SetLuaErrorDialogProvider(LuaErrorDialogFn fn);
void SetLuaAssertDialogProvider(LuaAssertDialogFn fn);
LuaAssertDialogFn GetLuaAssertDialogProvider();

// Guard shared by the error dialog and the assertion dialog: set while one is showing (or the
// debugger start it triggered runs), so a second error opens no second dialog.
bool IsLuaDialogActive();
void SetLuaDialogActive(bool on);

}  // namespace VYK
