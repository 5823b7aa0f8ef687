// Threads: the stack a thread is given is the stack its readers measure, and every thread body
// runs inside the process-wide wrapper (the crash guard) once one is set.
#include "Platform/Sys/sysThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(SysThread, TheStackLeftIsTheStackTheThreadWasGiven) {
    const struct {
        size_t stack;
    } cases[] = {{Sys::Thread::kMinStack}, {Sys::Thread::kReaderStack}};
    for (const auto& c : cases) {
        size_t room = 0;
        Sys::Thread thread;
        ASSERT_TRUE(thread.Start("room", c.stack, [&] { room = Sys::StackRoomLeft(); }));
        ASSERT_TRUE(thread.Join());
        EXPECT_LE(room, c.stack);
        EXPECT_GT(room, c.stack / 2);
    }
    EXPECT_GT(Sys::StackRoomLeft(), size_t(64 * 1024));  // the test's own thread
}

std::atomic<int> g_wrapped{0};
thread_local bool t_insideWrapper = false;

void CountingWrapper(void (*body)(void*), void* context) {
    g_wrapped.fetch_add(1);
    t_insideWrapper = true;
    body(context);
    t_insideWrapper = false;
}

TEST(SysThread, BodiesRunInsideTheWrapper) {
    g_wrapped.store(0);
    Sys::SetThreadWrapper(CountingWrapper);
    bool inside = false;
    Sys::Thread wrapped;
    ASSERT_TRUE(wrapped.Start("wrapped", 0, [&] { inside = t_insideWrapper; }));
    ASSERT_TRUE(wrapped.Join());
    Sys::SetThreadWrapper(nullptr);
    EXPECT_TRUE(inside);
    EXPECT_EQ(g_wrapped.load(), 1);

    Sys::Thread plain;
    ASSERT_TRUE(plain.Start("plain", 0, [&] { inside = t_insideWrapper; }));
    ASSERT_TRUE(plain.Join());
    EXPECT_FALSE(inside);
    EXPECT_EQ(g_wrapped.load(), 1);
}

// The thread clock counts the calling thread's own work: it never runs ahead of the wall clock,
// and a thread that waits while another works hardly moves it.
TEST(SysThread, TheThreadClockCountsOnlyTheCallingThreadsWork) {
    constexpr uint64_t kWork = 20'000'000;  // 20 ms of this thread's processor time
    Sys::Event go(true, false);
    uint64_t waited = UINT64_MAX;
    Sys::Thread waiter;
    ASSERT_TRUE(waiter.Start("waiter", 0, [&] {
        const uint64_t start = Sys::ThreadCpuNs();
        (void)go.Wait(60'000);  // a timeout shows as the wall-clock check below failing
        waited = Sys::ThreadCpuNs() - start;
    }));
    const uint64_t wall = Sys::MonotonicNs(), cpu = Sys::ThreadCpuNs();
    volatile uint64_t spin = 0;
    while (Sys::ThreadCpuNs() - cpu < kWork) spin = spin + 1;
    const uint64_t worked = Sys::ThreadCpuNs() - cpu;
    go.Set();
    ASSERT_TRUE(waiter.Join());
    EXPECT_GE(worked, kWork);
    EXPECT_GE(Sys::MonotonicNs() - wall, worked);
    EXPECT_LT(waited, kWork / 2);
}

// A manual-reset event set and reset at once releases the threads that were waiting for it, as a
// frame's turn that opens and closes before its waiters run; an auto-reset event lets one waiter
// through and clears itself; a wait that nothing ends times out.
TEST(SysThread, AnEventSetAndResetAtOnceReleasesItsWaiters) {
    Sys::Event turn(true, false);
    std::atomic<int> released{0};
    Sys::Thread a, b;
    for (Sys::Thread* t : {&a, &b})
        ASSERT_TRUE(t->Start("waiter", 0, [&] { released += turn.Wait(60'000) ? 1 : 0; }));
    while (turn.Waiters() < 2) std::this_thread::yield();
    turn.Set();
    turn.Reset();
    ASSERT_TRUE(a.Join());
    ASSERT_TRUE(b.Join());
    EXPECT_EQ(released.load(), 2);
    EXPECT_FALSE(turn.IsSignalled());
    EXPECT_FALSE(turn.Wait(1));  // a later wait sees the event as it is now: reset

    Sys::Event one(false, false);
    one.Set();
    EXPECT_TRUE(one.Wait(0));
    EXPECT_FALSE(one.Wait(0));  // the pass cleared it
    EXPECT_EQ(one.Waiters(), 0);
}

}  // namespace
