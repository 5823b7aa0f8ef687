// The engine's lock order as ranks, checked in test and sanitizer builds. A thread that waits for a
// lock while it holds one of a higher rank may wait for good (the holder of the lower one may be
// waiting for the higher), so such a wait is reported at once, naming both locks, with the stack
// that took the held one and the stack that waits. Tries never wait and are not checked; taking a
// lock the thread already holds is fine (the engine's locks are recursive).
#pragma once

#include <cstdint>

namespace QAR {

// The engine's locks by kind. Their order (crLockRank.cpp's table, lowest first): frame locks, then
// the game lock, then particle, then device (the documented order), with the other engine locks
// placed where their takers need them.
enum class LockRank : uint8_t {
    FramePipeline,  // the pipeline's frame lock (a frame is built, a world swapped)
    FrameDraw,      // the renderer's draw lock (a frame is drawn)
    FrameBuild,     // the renderer's build lock (a frame is filled)
    Game,           // the game lock
    Map,            // the object map's lock
    Road,           // the road system's lock (scripts may hold it across several edits)
    Particle,       // the particle render lock
    Device,         // the render device's lock
    Interface,      // the retained interface's layers (a device reset releases and restores them)
    ResourceCache,  // the texture and mesh resource caches (one rank: not checked against each other)
    Log,            // the log's own lock: nothing is taken under it
};

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
inline constexpr bool kLockRankChecked = true;
#else
inline constexpr bool kLockRankChecked = false;
#endif

// A ranked lock calls these around its takes (only when kLockRankChecked): LockRankWait before a
// take that waits, LockRankTaken after every take that succeeded, LockRankLeft after each leave.
void LockRankWait(const void* lock, LockRank rank, const char* name);
void LockRankTaken(const void* lock, LockRank rank, const char* name);
void LockRankLeft(const void* lock);

// Reports a wait for another thread without a time limit (an event's) made while the calling
// thread holds a ranked lock: the thread that would end the wait may be waiting for that lock. An
// event's wait calls it by itself in the checked builds.
void LockRankBlockingWait(const char* what);

// What a wait against the order does with its report: by default it writes it to the standard
// error and aborts. A test installs its own; returns the one before (null: the default).
using LockRankReport = void (*)(const char* text);
LockRankReport SetLockRankReport(LockRankReport report);

// How many ranked locks the calling thread holds (each counted once, however deep).
int LockRankHeldCount();

}  // namespace QAR
