// Where every thread of the process is now: its name, its scheduler state and its return
// addresses, for the report of a process that has to be ended because threads do not stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Crash {

struct ThreadSnapshot {
    int tid = 0;             // the kernel's thread id
    std::string name;        // as the thread named itself
    char state = '?';        // R running, S sleeping, D in the kernel, ...
    std::vector<uint64_t> frames;  // innermost first; empty when the thread did not answer in time
};

// Every thread of the process but the calling one. Each is asked for its stack through a signal
// and given up to waitMs to answer; a thread that cannot answer (blocked in the kernel with the
// signal masked) is listed without frames.
std::vector<ThreadSnapshot> SnapshotThreads(uint32_t waitMs);

// The calling thread's return addresses, innermost first (this function's caller first), at most max.
int CaptureFrames(uint64_t* frames, int max);

// One line per frame "  #<n> <function>+0x<offset> (<module>)", from the loaded modules' symbols.
std::string DescribeFrames(const std::vector<uint64_t>& frames);

}  // namespace Crash
