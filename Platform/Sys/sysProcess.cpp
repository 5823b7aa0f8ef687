// Process facts from /proc.
#include "Platform/Sys/sysProcess.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Sys {

std::string ExecutablePath() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    return std::string(buffer, static_cast<size_t>(n));
}

int AllowedProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread, so the count can differ between threads of the process.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

// The mask is copied with memcpy in both directions by the size of cpu_set_t; a smaller array
// would be overrun.
static_assert(sizeof(cpu_set_t) == sizeof(ThreadProcessors::mask), "the mask holds a whole cpu_set_t");

ThreadProcessors PinThreadToFirstProcessor() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    if (first == CPU_SETSIZE) return {};
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return {};
    // The old mask is handed out as valid only once the thread has really been pinned. Every
    // earlier return gives valid == false, which makes RestoreThreadProcessors do nothing.
    ThreadProcessors before;
    std::memcpy(before.mask, &set, sizeof set);
    before.valid = true;
    return before;
}

void RestoreThreadProcessors(const ThreadProcessors& processors) {
    if (!processors.valid) return;
    cpu_set_t set;
    std::memcpy(&set, processors.mask, sizeof set);
    // Refused only when none of those processors is online any more: the thread then keeps its one
    // processor, slower but correct.
    (void)sched_setaffinity(0, sizeof set, &set);
}

bool IsDebuggerAttached() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return false;
    char line[256];
    bool traced = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // The number after the label is the tracer's process id, 0 when there is none; strtol
            // skips the blank before it.
            traced = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return traced;
}

bool DebugOutputWanted() {
    // Decided once, on the first call: a debugger attached or detached later does not change the
    // answer.
    static const bool wanted = std::getenv("ENGINE_DEBUG_OUTPUT") != nullptr || IsDebuggerAttached();
    return wanted;
}

void DebugOutput(const char* text) {
    if (DebugOutputWanted()) std::fputs(text, stderr);
}

int64_t StartTicksFromStatLine(std::string_view line) {
    // The name ends at the line's last ')'; the state (field 3) follows after a space.
    const size_t close = line.rfind(')');
    if (close == std::string_view::npos) return -1;
    std::string_view rest = line.substr(close + 1);
    constexpr int kStartField = 22, kFirstAfterName = 3;
    // Counting starts behind the name, so spaces inside it cannot shift the fields. In "7 (a b) S
    // 1 ..." the first word after the last ')' is S, field 3, and 1 is field 4.
    for (int field = kFirstAfterName;; ++field) {
        const size_t begin = rest.find_first_not_of(' ');
        if (begin == std::string_view::npos) return -1;
        rest.remove_prefix(begin);
        // Without a further space find gives npos, and min turns that into the end of the line, so
        // the last field is still read whole.
        const size_t end = std::min(rest.find(' '), rest.size());
        if (field == kStartField) {
            std::string_view digits = rest.substr(0, end);
            while (!digits.empty() && (digits.back() == '\n')) digits.remove_suffix(1);
            if (digits.empty() || digits.size() > 15) return -1;  // ticks * 1000 stays within 64 bits
            int64_t ticks = 0;
            for (const char c : digits) {
                if (c < '0' || c > '9') return -1;
                ticks = ticks * 10 + (c - '0');
            }
            return ticks;
        }
        rest.remove_prefix(end);
    }
}

int64_t MillisecondsSinceProcessStart() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char line[1024];
    const size_t n = std::fread(line, 1, sizeof line, f);
    std::fclose(f);
    // The buffer has no terminating zero; the view carries the length. A failed read gives an
    // empty view, which parses to -1.
    const int64_t ticks = StartTicksFromStatLine(std::string_view(line, n));
    const long perSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks < 0 || perSecond <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    const int64_t nowMs = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    // Multiplying before dividing keeps the part below a second: 12345 ticks at 100 per second are
    // 123450 ms, where dividing first would give 123000. With nowMs at 125000 the result is 1550.
    return nowMs - ticks * 1000 / perSecond;
}

}  // namespace Sys
