// The scripts' `os` library: dates and times as 32-bit numbers, a millisecond clock and sleep,
// file removal and renaming through the virtual file system, and programs started through the
// shell with os.execute and os.exec (standard input fed, output and errors collected).
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

// Registers the `os` table (opened by OpenHostIoOs, ahead of `io`). Leaves the table on the stack.
int OpenHostOs(lua_State* L);

// The clock behind os.clock: milliseconds since the process started. Null restores the real one;
// tests install their own.
using ProcessClockFn = int64_t (*)();
void SetProcessClock(ProcessClockFn elapsedMs);

}  // namespace VYK
