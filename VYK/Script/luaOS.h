// The scripts' `os` library: dates and times as 32-bit numbers, a millisecond clock and sleep,
// file removal and renaming through the virtual file system, and programs started through the
// shell with os.execute and os.exec (standard input fed, output and errors collected).
#pragma once

#include <cstdint>

#include "QAR/crError.h"

struct lua_State;

namespace VYK {

// Registers the `os` table (opened by OpenHostIoOs, ahead of `io`). Leaves the table on the stack.
int OpenHostOs(lua_State* L);

// The clock behind os.clock: milliseconds since the process started. Null restores the real one;
// tests install their own.
using ProcessClockFn = int64_t (*)();
void SetProcessClock(ProcessClockFn elapsedMs);

// How the io and os libraries answer a failed file operation: nil and the error's text (2 results).
int PushFailure(lua_State* L, QAR::ErrorCat err);
// A file operation's outcome: true on success, else as PushFailure.
int PushOutcome(lua_State* L, QAR::ErrorCat err);

}  // namespace VYK
