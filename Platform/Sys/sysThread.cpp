// Threads, locks, events and clocks over the C++ standard library and POSIX threads.
#include "Platform/Sys/sysThread.h"
#include "Platform/Sys/sysWaitCheck.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Sys {

namespace {
std::atomic<uint32_t> g_nextThreadId{1};
thread_local uint32_t t_threadId = 0;
// Zero means not looked up yet. A failed lookup also leaves zero, so the next call asks again.
thread_local uintptr_t t_stackLow = 0;
std::atomic<ThreadWrapper> g_threadWrapper{nullptr};
std::atomic<BlockingWaitCheck> g_blockingWaitCheck{nullptr};

// The lowest usable address of the calling thread's stack.
uintptr_t StackLow() {
    if (t_stackLow) return t_stackLow;
    pthread_attr_t attr;
    void* address = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        (void)pthread_attr_getstack(&attr, &address, &size);  // on failure the address stays null
        pthread_attr_destroy(&attr);
    }
    t_stackLow = reinterpret_cast<uintptr_t>(address);
    return t_stackLow;
}
}  // namespace

// The stack grows downward, so the room left is the distance from the current frame to the lowest
// address. A frame at or below that address gives 0, as the unsigned subtraction would otherwise
// wrap to a huge size.
size_t StackRoomLeft() {
    const uintptr_t low = StackLow();
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!low) return SIZE_MAX;  // unknown: the callers' own depth limits still hold
    return here > low ? here - low : 0;
}

void SetThreadWrapper(ThreadWrapper wrapper) { g_threadWrapper.store(wrapper); }

uint32_t CurrentThreadId() {
    // Relaxed order is enough: the ids only have to differ, and no other data is published through
    // the counter.
    if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
    return t_threadId;
}

void SetCurrentThreadName(const char* name) {
    // Fifteen characters and the terminator; pthread_setname_np refuses a longer name outright
    // instead of cutting it.
    char cut[16];
    std::snprintf(cut, sizeof cut, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), cut);
}

void SleepMs(uint32_t ms) {
    // 1500 ms becomes 1 s and 500000000 ns; the nanosecond part must stay below one second.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // A signal can end the sleep early; nanosleep then writes the remaining time back into ts, so
    // the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t ThreadCpuNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t TickCountMs() { return static_cast<uint32_t>(MonotonicNs() / 1000000ull); }

void Event::Set() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = true;
    if (m_manual) {
        ++m_sets;
        m_cond.notify_all();
    } else {
        // With nobody waiting the flag stays set and the next Wait passes at once. Several Sets
        // before that Wait still let only one through.
        m_cond.notify_one();
    }
}

void Event::Reset() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = false;
}

bool Event::IsSignalled() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_signalled;
}

int Event::Waiters() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_waiters;
}

void SetBlockingWaitCheck(BlockingWaitCheck check) { g_blockingWaitCheck.store(check); }

bool Event::Wait(uint32_t ms) {
    if (ms == kInfinite)
        if (BlockingWaitCheck check = g_blockingWaitCheck.load(std::memory_order_relaxed)) check("an event");
    std::unique_lock<std::mutex> lock(m_mutex);
    // Taken under the lock before waiting. If it reads 4 here, a Set makes the count 5, and even
    // when a Reset clears the flag before this thread wakes, 5 differs from 4 and the wait ends.
    const uint64_t sets = m_sets;
    // A manual-reset event released this waiter when it was set, reset since or not.
    auto ready = [this, sets] { return m_signalled || (m_manual && m_sets != sets); };
    ++m_waiters;
    bool signalled = true;
    if (ms == kInfinite)
        m_cond.wait(lock, ready);
    else
        signalled = m_cond.wait_for(lock, std::chrono::milliseconds(ms), ready);
    --m_waiters;
    // Cleared under the same lock that saw it set, so two waiters cannot both pass on one Set. A
    // wait that timed out leaves the flag alone.
    if (signalled && !m_manual) m_signalled = false;
    return signalled;
}

// Owns the name and body, but done and id point into the Thread object's state, which must
// therefore outlive the running thread.
struct Thread::Start_ {
    std::string name;
    std::function<void()> body;
    Event* done;
    std::atomic<uint32_t>* id;
};

namespace {
void* ThreadMain(void* arg) {
    std::unique_ptr<Thread::Start_> start(static_cast<Thread::Start_*>(arg));
    SetCurrentThreadName(start->name.c_str());
    start->id->store(CurrentThreadId());
    if (ThreadWrapper wrapper = g_threadWrapper.load())
        wrapper([](void* body) { (*static_cast<std::function<void()>*>(body))(); }, &start->body);
    else
        start->body();
    // Set only after the body has returned; this is what a Join with a time limit waits for.
    start->done->Set();
    return nullptr;
}
}  // namespace

// Blocks until the body returns. The event is deleted only after the join, because the thread
// still touches it at its end.
Thread::~Thread() {
    Join();
    delete m_done;
}

bool Thread::Start(const char* name, size_t stackSize, std::function<void()> body) {
    // A thread whose body has ended still counts as running here until Join has collected it.
    if (m_started && !m_joined) return false;
    delete m_done;
    // Manual-reset, so a finished thread stays signalled however often it is asked.
    m_done = new Event(true, false);
    m_id.store(0);
    auto* start = new Start_{name ? name : "", std::move(body), m_done, &m_id};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackSize < kMinStack ? kMinStack : stackSize);
    pthread_t handle;
    const int rc = pthread_create(&handle, &attr, ThreadMain, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // ThreadMain never ran, so the start data was not taken over and is still ours to free.
        delete start;
        return false;
    }
    m_handle = static_cast<unsigned long>(handle);
    m_started = true;
    m_joined = false;
    return true;
}

bool Thread::Join(uint32_t ms) {
    if (!m_started || m_joined) return true;
    // pthread_join has no time limit, so a limited wait goes through the event first. On a timeout
    // nothing changes and Join can be called again.
    if (ms != Event::kInfinite && !m_done->Wait(ms)) return false;
    pthread_join(static_cast<pthread_t>(m_handle), nullptr);
    m_joined = true;
    return true;
}

}  // namespace Sys
