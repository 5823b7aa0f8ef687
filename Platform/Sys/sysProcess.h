// Facts about the running process: the executable's path, the processors it may use, an attached
// debugger, and the debugger output channel.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Sys {

// Full path of the running executable ("/proc/self/exe"), empty when it cannot be read.
std::string ExecutablePath();
// The number of processors the calling thread may run on (its affinity mask); 1 when the mask
// cannot be read.
int AllowedProcessorCount();

// The processors a thread may run on (an affinity mask as the kernel keeps it). Invalid when it
// could not be read.
struct ThreadProcessors {
    unsigned char mask[128] = {};
    bool valid = false;
};
// Binds the calling thread to the lowest-numbered processor of its affinity mask, so that every
// clock reading it makes comes from one processor. Returns the mask it had before, for
// RestoreThreadProcessors; an invalid one when the mask cannot be read or set (the thread is left
// as it was).
ThreadProcessors PinThreadToFirstProcessor();
// Lets the calling thread run on the processors of a mask PinThreadToFirstProcessor returned again;
// an invalid mask changes nothing.
void RestoreThreadProcessors(const ThreadProcessors& processors);

// True when a tracer (debugger) is attached to this process.
bool IsDebuggerAttached();
// Debugger output: written to standard error when a debugger is attached or ENGINE_DEBUG_OUTPUT
// is set in the environment, and dropped otherwise (a plain run stays quiet).
bool DebugOutputWanted();
void DebugOutput(const char* text);

// The process's start in clock ticks since boot, the 22nd field of a /proc/<pid>/stat line (the
// second, the command's name in parentheses, may hold spaces and parentheses itself); -1 when the
// line has no such field or it is not a number.
int64_t StartTicksFromStatLine(std::string_view line);
// Milliseconds from the process's start (as the kernel recorded it, before the executable was
// loaded) to now, both on the boot clock, which never goes back; -1 when the start cannot be read.
int64_t MillisecondsSinceProcessStart();

}  // namespace Sys
