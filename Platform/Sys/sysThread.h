// Threads, locks, events and clocks for the engine, over the C++ standard library and POSIX.
// Engine code includes this instead of <thread>/<pthread.h> so the stand-in can change alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Sys {

// Small, stable id of the calling thread (never 0). Ids are not reused while the process runs.
uint32_t CurrentThreadId();
// Names the calling thread for debuggers and tools (cut to the 15 characters Linux keeps).
void SetCurrentThreadName(const char* name);
void SleepMs(uint32_t ms);

// Milliseconds since an arbitrary start, wrapping at 32 bits.
uint32_t TickCountMs();
// Monotonic clock in nanoseconds; the performance counter runs at kCounterFrequency per second.
uint64_t MonotonicNs();
constexpr uint64_t kCounterFrequency = 1000000000ull;
// Processor time the calling thread has used, in nanoseconds: what a step of work cost it, however
// busy the machine is with other work.
uint64_t ThreadCpuNs();

// A recursive lock: the same thread may enter it again.
class RecursiveLock {
public:
    void Enter() { m_mutex.lock(); }
    bool TryEnter() { return m_mutex.try_lock(); }
    void Leave() { m_mutex.unlock(); }
    // For std::lock_guard and friends.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex m_mutex;
};

// An event in the manual-reset (stays signalled until Reset) or auto-reset (one waiter passes and
// clears it) flavour. Setting a manual-reset event releases every thread waiting at that moment,
// even when a Reset follows before they run: a turn that opens and closes again at once is not
// missed by the threads waiting for it.
class Event {
public:
    explicit Event(bool manualReset = true, bool signalled = false)
        : m_manual(manualReset), m_signalled(signalled) {}
    void Set();
    void Reset();
    // Waits up to ms milliseconds (kInfinite: no limit); true when the event was signalled.
    bool Wait(uint32_t ms);
    bool IsSignalled();
    // The threads inside Wait now.
    int Waiters();
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_manual;
    bool m_signalled;
    int m_waiters = 0;
    uint64_t m_sets = 0;  // manual-reset Sets so far: a waiter that saw one pass is released
};

// Bytes of stack left below the caller's frame on the calling thread: recursive readers stop
// with an error well before the end instead of running into the guard page.
size_t StackRoomLeft();

// A process-wide wrapper that every Thread body runs inside (the crash guard, set once at start;
// none by default). Threads started before it is set run without it.
using ThreadWrapper = void (*)(void (*body)(void*), void* context);
void SetThreadWrapper(ThreadWrapper wrapper);

// A joinable thread with a name and a stack size (at least 256 KiB).
class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts body on a new thread; false when the system refuses the thread.
    bool Start(const char* name, size_t stackSize, std::function<void()> body);
    // Waits for the thread to end; true when it ended (or never ran) within the time.
    bool Join(uint32_t ms = Event::kInfinite);
    bool IsRunning() const { return m_started && !m_joined; }
    // Engine thread id of the thread once it has started running, 0 before.
    uint32_t Id() const { return m_id.load(); }

    static constexpr size_t kMinStack = 256 * 1024;
    // The stack of every engine thread that runs readers of outside input (the logic and frame
    // threads, the asynchronous readers): their nesting limits (a few thousand levels of a few
    // hundred bytes, some KiB in a sanitizer build) fit in it. Only the pages touched cost memory.
    static constexpr size_t kReaderStack = 32 * 1024 * 1024;

    struct Start_;  // what the new thread receives

private:
    unsigned long m_handle = 0;  // pthread_t
    bool m_started = false;
    bool m_joined = false;
    std::atomic<uint32_t> m_id{0};
    Event* m_done = nullptr;
};

}  // namespace Sys
