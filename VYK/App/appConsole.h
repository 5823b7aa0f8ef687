// Console routing and terminal events: lines for the in-game script console are queued from the
// start of the process and delivered to UI.AddConsoleLog once the console can show them; named
// terminal events raised on the main thread cross to the logic thread's script table `terminal`.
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

// A named event for the script table `terminal`: queued when raised on the terminal-queue thread
// (the render-device thread), else delivered at once by calling terminal.<name>().
void RaiseTerminalEvent(const char* name);
// Logic thread, once per pass: delivers the queued events in order and empties the queue.
void ProcessTerminalQueue();
// The thread whose events are queued rather than delivered (the render-device thread).
void SetTerminalQueueThread(uint32_t threadId);

}  // namespace VYK
