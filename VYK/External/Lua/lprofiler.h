// Script profiler: charges per-function local and total times through the debug hook, follows
// coroutines across create, resume and yield, and writes its HTML report to "Write/profile.html"
// in the root file system when a script stops it. Its opener luaopen_profiler is in lualib.h.
#pragma once

#include <cstdint>

#include "lualib.h"

// The profiler's time source: a counter reading and the counter's ticks per second. A null clock
// (or a frequency of 0 or less) restores the monotonic clock in nanoseconds. Tests inject a clock
// they move themselves; set it while the profiler is stopped.
typedef int64_t (*lprof_Clock)();
void lprof_setclock(lprof_Clock clock, int64_t ticksPerSecond);
