// Terminal events: named events raised on the main thread cross to the logic thread's script table
// `terminal`. The console lines themselves are the script host's (luaConsole.h).
#pragma once

#include <cstdint>

#include "VYK/Script/luaConsole.h"

namespace VYK {

// A named event for the script table `terminal`: queued when raised on the terminal-queue thread
// (the render-device thread), else delivered at once by calling terminal.<name>().
void RaiseTerminalEvent(const char* name);
// Logic thread, once per pass: delivers the queued events in order and empties the queue.
void ProcessTerminalQueue();
// The thread whose events are queued rather than delivered (the render-device thread).
void SetTerminalQueueThread(uint32_t threadId);

}  // namespace VYK
