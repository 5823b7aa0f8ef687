// Console routing: lines for the in-game script console are queued from the start of the process
// and delivered to UI.AddConsoleLog once the console can show them. The script host and the game
// session post here; the application answers whether the console is shown.
#pragma once

#include <cstdint>

namespace VYK {

// Console line kinds.
enum ConsoleLineKind : int32_t {
    kConsoleText = 0,
    kConsoleScriptError = 1,
    kConsolePrint = 2,
    kConsoleLogError = 3,
};

void PostConsoleText(const char* text);
void PostConsoleError(const char* text);
void PostConsolePrint(const char* text);
void PostConsoleChannelError(const char* text);
// Delivers the pending lines when the console is shown.
void FlushPendingConsoleLines();

// The pending list keeps at most this many lines; beyond it the oldest are dropped and counted.
constexpr uint32_t kMaxPendingConsoleLines = 4096;
uint32_t GetPendingConsoleLineCount();
uint64_t GetDroppedConsoleLineCount();
// Empties the pending list and the drop count (teardown and tests).
void ClearPendingConsoleLines();

// "Console shown": the application answers whether the game object exists and the engine variable
// LuaConsole is on. Without a query the console is not shown and lines wait.
using ConsoleShownQuery = bool (*)();
void SetConsoleShownQuery(ConsoleShownQuery query);

// Routes the base library's console hooks (log lines of categories flagged for the console) here.
void InstallConsoleHooks();

}  // namespace VYK
