// The script backtrace: a line hook records every executed script line of the threads scripts
// choose into a ring of the last 1000; scripts and the crash report print it with the source
// line text read from the script files, and the crash report adds the realm folder and a dump of
// the script stack.
#pragma once

#include <string>

struct lua_State;

namespace VYK {

constexpr int kBacktraceRecords = 1000;

// Registers SetBacktraceHook, LuaBacktrace and LuaBacktraceDump, keeps the source-reading buffer
// and installs PrintLuaCrashInfo as the crash report's script part.
void RegisterBacktraceFunctions(lua_State* L);

// The crash report's hooks. The newest n records (clamped to what was recorded) to the debugger
// output while verbose output is on.
void PrintLuaBacktrace(int n);
// The newest record's text; empty when nothing was recorded.
const std::string& LastLuaBacktraceLine();
// The realm folder and every record into the log ("Debug"). On a crash the file-system lock is
// tried for a bounded time only: its holder may be the thread that faulted.
void PrintLuaCrashInfo();
// Every value on L's stack into the log ("Debug"), tables descended up to 9 levels.
void DumpLuaStackToLog(lua_State* L);

// The crash report's realm folder comes from the game session, which lives above the script host:
// the application installs the question. Null, or a query answering false, reports no session.
using CrashRealmFolderQuery = bool (*)(std::string& folder);
void SetCrashRealmFolderQuery(CrashRealmFolderQuery query);

// Where the debugger output goes (null: Sys::DebugOutput); for tests.
void SetBacktraceDebugOutput(void (*output)(const char* text));
// Empties the ring (a new run of the tests).
void ResetLuaBacktrace();

}  // namespace VYK
