// Thread snapshots: /proc/self/task lists the threads with their names and states; a real-time
// signal sent to one thread at a time makes it write its return addresses into a fixed buffer
// (backtrace is warmed up first, so the handler does not load anything).
#include "Platform/Crash/crashThreads.h"

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "Platform/Crash/crashGuard.h"

namespace Crash {

namespace {

constexpr int kSnapshotFrames = 48;

std::atomic<int> g_target{0};
std::atomic<bool> g_answered{false};
void* g_frames[kSnapshotFrames];
int g_frameCount = 0;

int SnapshotSignal() { return SIGRTMIN + 5; }

void OnSnapshotSignal(int) {
    if (static_cast<int>(syscall(SYS_gettid)) != g_target.load()) return;
    g_frameCount = backtrace(g_frames, kSnapshotFrames);
    g_answered.store(true);
}

void InstallSnapshotHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        void* warm[4];
        (void)backtrace(warm, 4);  // loads the unwinder now, not inside a handler
        struct sigaction action {};
        action.sa_handler = OnSnapshotSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        (void)sigaction(SnapshotSignal(), &action, nullptr);  // a valid number: cannot fail
    });
}

}  // namespace

int CaptureFrames(uint64_t* frames, int max) {
    constexpr int kMax = 64;
    void* raw[kMax + 1];
    const int count = backtrace(raw, std::min(max, kMax) + 1);
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) frames[i - 1] = reinterpret_cast<uintptr_t>(raw[i]);
    return count > 0 ? count - 1 : 0;
}

namespace {

std::string ReadSmallFile(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[512];
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text.assign(buffer, n);
        std::fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// The state letter follows the name in parentheses, which may hold anything.
char StateOf(const std::string& stat) {
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

void AskForFrames(ThreadSnapshot& thread, uint32_t waitMs) {
    g_answered.store(false);
    g_frameCount = 0;
    g_target.store(thread.tid);
    if (syscall(SYS_tgkill, getpid(), thread.tid, SnapshotSignal()) != 0) return;
    const timespec step{0, 1000000};
    for (uint32_t waited = 0; !g_answered.load() && waited < waitMs; ++waited) nanosleep(&step, nullptr);
    g_target.store(0);
    if (!g_answered.load()) return;
    // The first two frames are the handler and the signal trampoline.
    for (int i = 2; i < g_frameCount; ++i) thread.frames.push_back(reinterpret_cast<uint64_t>(g_frames[i]));
}

}  // namespace

std::vector<ThreadSnapshot> SnapshotThreads(uint32_t waitMs) {
    InstallSnapshotHandler();
    std::vector<ThreadSnapshot> threads;
    const int self = static_cast<int>(syscall(SYS_gettid));
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0 || tid == self) continue;
        ThreadSnapshot thread;
        thread.tid = tid;
        const std::string base = "/proc/self/task/" + std::to_string(tid);
        thread.name = ReadSmallFile(base + "/comm");
        thread.state = StateOf(ReadSmallFile(base + "/stat"));
        threads.push_back(std::move(thread));
    }
    closedir(dir);
    for (ThreadSnapshot& thread : threads) AskForFrames(thread, waitMs);
    return threads;
}

std::string DescribeFrames(const std::vector<uint64_t>& frames) {
    std::string out;
    char line[768];
    for (size_t i = 0; i < frames.size(); ++i) {
        SymbolInfo symbol;
        const bool found = FindSymbol(frames[i], &symbol);
        const char* module = symbol.module.c_str();
        if (const char* slash = std::strrchr(module, '/')) module = slash + 1;
        if (found && !symbol.name.empty())
            std::snprintf(line, sizeof line, "  #%zu %.600s+0x%llx (%s)\n", i, symbol.name.c_str(),
                          static_cast<unsigned long long>(frames[i] - symbol.symbolAddress), module);
        else
            std::snprintf(line, sizeof line, "  #%zu 0x%llx (%s)\n", i, static_cast<unsigned long long>(frames[i]),
                          found ? module : "?");
        out += line;
    }
    return out;
}

}  // namespace Crash
