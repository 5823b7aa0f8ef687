// Script profiler: charges per-function local and total times through the debug hook, follows
// coroutines across create, resume and yield, and writes its HTML report to "Write/profile.html"
// in the root file system when a script stops it. Its opener luaopen_profiler is in lualib.h.
#pragma once

#include <cstdint>

#include "QAR/crError.h"
#include "lualib.h"

// The profiler's time source: a counter reading and the counter's ticks per second. A null clock
// (or a frequency of 0 or less) restores the monotonic clock in nanoseconds. Tests inject a clock
// they move themselves; set it while the profiler is stopped.
typedef int64_t (*lprof_Clock)();
void lprof_setclock(lprof_Clock clock, int64_t ticksPerSecond);

// Whether a profiled run is going on.
bool lprof_isrunning();
// Writes the report of the run so far to a path of the root file system: HTML when the name ends in
// ".html" or ".htm" (any letter case), else CSV with the columns of the HTML tables. Returns the
// first failure.
[[nodiscard]] QAR::ErrorCat lprof_writereport(const char* path);
// Clears every function's counts and times and starts the period anew.
void lprof_resettimers();
