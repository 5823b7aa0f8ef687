// SIGINT and SIGTERM as a request to quit: the first one is latched for the main loop to see and
// end the game in order; a second one ends the process at once.
#pragma once

namespace Sys {

// Installs the handlers (once; later calls do nothing). A SIGINT the process inherited as ignored
// (a background job of a shell) stays ignored. Call before any library that may install its own.
void InstallQuitSignalHandlers();
// The number of the first quit signal received; 0 when none. Nothing clears it.
int QuitSignalReceived();

}  // namespace Sys
