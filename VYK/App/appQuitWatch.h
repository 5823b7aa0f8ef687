// The bound on an orderly close: once a quit is asked (SIGINT, SIGTERM, the window's close), a
// close that has not ended the process within config.QuitTimeout milliseconds is ended here: the
// log names every thread still running and where it is, is written out, and the process ends.
// The application's main starts it; a second quit signal ends the process at once by itself.
#pragma once

#include <cstdint>

namespace VYK {

// Starts the watch thread (once; later calls do nothing).
void StartQuitWatch();
// A quit asked from ordinary code (the window was closed): starts the bound, as a quit signal does.
// Does nothing when the watch was never started.
void AskQuitWatch();

// The exit code of a process the watch ends: 128 + the quit signal, or this for a closed window.
constexpr int kQuitWatchExitCode = 124;

}  // namespace VYK
