// Facts about the running process: the executable's path, the processors it may use, an attached
// debugger, and the debugger output channel.
#pragma once

#include <string>

namespace Sys {

// Full path of the running executable ("/proc/self/exe"), empty when it cannot be read.
std::string ExecutablePath();
// The number of processors the calling thread may run on (its affinity mask); 1 when the mask
// cannot be read.
int AllowedProcessorCount();
// True when a tracer (debugger) is attached to this process.
bool IsDebuggerAttached();
// Debugger output: written to standard error when a debugger is attached or ENGINE_DEBUG_OUTPUT
// is set in the environment, and dropped otherwise (a plain run stays quiet).
bool DebugOutputWanted();
void DebugOutput(const char* text);

}  // namespace Sys
