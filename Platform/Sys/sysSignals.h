// SIGINT and SIGTERM as a request to quit: the first one is latched for the main loop to see and
// end the game in order; a second one ends the process at once.
#pragma once

#include <cstdint>

namespace Sys {

// Installs the handlers (once; later calls do nothing). A SIGINT the process inherited as ignored
// (a background job of a shell) stays ignored. Call before any library that may install its own.
void InstallQuitSignalHandlers();
// The number of the first quit signal received; 0 when none. Nothing clears it.
int QuitSignalReceived();
// Asks for a quit from ordinary code (a closed window) the way a first quit signal does for
// WaitForQuitRequest; the signal latch stays as it is.
void RequestQuit();
// Waits until a quit was asked (a first quit signal or RequestQuit) or ms passed (kInfinite 0xFFFFFFFF:
// no limit); true when one was asked. One waiter: each ask wakes one wait.
bool WaitForQuitRequest(uint32_t ms);

}  // namespace Sys
