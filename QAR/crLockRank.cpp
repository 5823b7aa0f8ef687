// The lock-rank checker: each thread keeps the ranked locks it holds, in the order it took them,
// with the stack of each first take; a wait is checked against every lock held.
#include "QAR/crLockRank.h"

#include <atomic>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Crash/crashThreads.h"
#include "Platform/Sys/sysWaitCheck.h"

namespace QAR {

namespace {

// The order of the ranks, by LockRank: a lock may be waited for only under locks of a lower or the
// same number. Gaps leave room for locks placed between two later.
constexpr int kOrder[] = {
    10,  // FramePipeline
    11,  // FrameDraw
    12,  // FrameBuild
    20,  // Game
    21,  // Map: the objects' places, read and changed under the game lock
    22,  // Road: a road object made or destroyed under the map lock registers with the road system
    50,  // Particle
    60,  // Device
    65,  // Interface
    70,  // ResourceCache
    90,  // Log
};
static_assert(sizeof kOrder / sizeof kOrder[0] == size_t(LockRank::Log) + 1, "one order per rank");

int Order(LockRank rank) { return kOrder[size_t(rank)]; }

constexpr int kHeldMax = 32;
constexpr int kFrames = 16;

struct Held {
    const void* lock;
    LockRank rank;
    const char* name;
    int depth;
    int frameCount;
    uint64_t frames[kFrames];
};

struct ThreadLocks {
    Held held[kHeldMax];
    int count = 0;
    bool reporting = false;
};

thread_local ThreadLocks t_locks;
std::atomic<LockRankReport> g_report{nullptr};

Held* Find(const void* lock) {
    for (int i = t_locks.count - 1; i >= 0; --i)
        if (t_locks.held[i].lock == lock) return &t_locks.held[i];
    return nullptr;
}

std::string Frames(const uint64_t* frames, int count) {
    return Crash::DescribeFrames(std::vector<uint64_t>(frames, frames + count));
}

void Deliver(const Held& held, const char* head) {
    uint64_t here[kFrames];
    const int count = Crash::CaptureFrames(here, kFrames);
    const std::string text = std::string(head) + "\"" + held.name + "\" was taken at:\n" +
                             Frames(held.frames, held.frameCount) + "the wait is at:\n" + Frames(here, count);
    if (LockRankReport report = g_report.load()) {
        report(text.c_str());
        return;
    }
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    std::abort();
}

void Report(const Held& held, const char* name, LockRank rank) {
    char head[256];
    std::snprintf(head, sizeof head,
                  "Lock order violated: waiting for \"%s\" (rank %d) while holding \"%s\" (rank %d)\n", name,
                  Order(rank), held.name, Order(held.rank));
    Deliver(held, head);
}

// Installed before main in the checked builds, so every event wait of the process is seen.
struct BlockingWaitCheckInstaller {
    BlockingWaitCheckInstaller() {
        if (kLockRankChecked) Sys::SetBlockingWaitCheck(LockRankBlockingWait);
    }
} g_blockingWaitCheckInstaller;

}  // namespace

void LockRankBlockingWait(const char* what) {
    if (t_locks.reporting || t_locks.count == 0) return;
    const Held& held = t_locks.held[t_locks.count - 1];
    char head[256];
    std::snprintf(head, sizeof head, "Blocking wait for %s without a time limit while holding \"%s\" (rank %d)\n",
                  what ? what : "another thread", held.name, Order(held.rank));
    t_locks.reporting = true;
    Deliver(held, head);
    t_locks.reporting = false;
}

void LockRankWait(const void* lock, LockRank rank, const char* name) {
    // A lock held already is taken again at once; the report itself may take locks.
    if (t_locks.reporting || Find(lock)) return;
    for (int i = 0; i < t_locks.count; ++i) {
        const Held& held = t_locks.held[i];
        if (Order(held.rank) <= Order(rank)) continue;
        t_locks.reporting = true;
        Report(held, name, rank);
        t_locks.reporting = false;
        return;
    }
}

void LockRankTaken(const void* lock, LockRank rank, const char* name) {
    if (Held* held = Find(lock)) {
        ++held->depth;
        return;
    }
    // More locks at once than any path of the engine takes: the rest go unchecked.
    if (t_locks.count == kHeldMax) return;
    Held& held = t_locks.held[t_locks.count++];
    held.lock = lock;
    held.rank = rank;
    held.name = name;
    held.depth = 1;
    held.frameCount = Crash::CaptureFrames(held.frames, kFrames);
}

void LockRankLeft(const void* lock) {
    Held* held = Find(lock);
    if (!held || --held->depth > 0) return;
    // Locks may be let go in any order: the later ones move down one place.
    Held* end = t_locks.held + t_locks.count;
    for (Held* h = held; h + 1 < end; ++h) *h = *(h + 1);
    --t_locks.count;
}

LockRankReport SetLockRankReport(LockRankReport report) { return g_report.exchange(report); }

int LockRankHeldCount() { return t_locks.count; }

}  // namespace QAR
