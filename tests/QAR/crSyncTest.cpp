/*
 * Exercises events and the critical section with real threads. Each test owns its objects, lends
 * them by reference to short-lived threads and joins those before it reads a result, so no object
 * goes away while a thread still uses it.
 */
#include "QAR/crSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace QAR;

TEST(Events, ManualResetStaysSignalledAndWakesEveryWaiter) {
    Event event;
    EXPECT_FALSE(event.Wait(0));
    constexpr int kWaiters = 6;
    std::atomic<int> passed{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i)
        waiters.emplace_back([&] {
            if (event.Wait(0xFFFFFFFFu)) ++passed;
        });
    // Some waiters may not have started yet. The signal stays set, so late ones pass too and the
    // count does not depend on timing.
    event.Set();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(passed.load(), kWaiters);
    EXPECT_TRUE(event.Wait(0));  // still signalled
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(Events, TimedWaitTimesOut) {
    Event event;
    const uint64_t start = Sys::MonotonicNs();
    EXPECT_FALSE(event.Wait(30));
    // Just the lower bound is checked, as a busy machine may wake the thread late.
    EXPECT_GE(Sys::MonotonicNs() - start, 30ull * 1000000ull);
}

TEST(Events, AutoResetLetsOneWaiterThrough) {
    Sys::Event event(false, false);
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));  // cleared by the waiter that passed
    Sys::Event handOver(false, false);
    std::atomic<bool> got{false};
    std::thread waiter([&] { got = handOver.Wait(Sys::Event::kInfinite); });
    // The signal is kept if the waiter is not waiting yet, so it cannot be lost.
    handOver.Set();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_FALSE(handOver.IsSignalled());
}

TEST(CriticalSections, AreRecursiveAndExcludeOtherThreads) {
    CriticalSection cs;
    cs.Init();
    cs.Enter();
    cs.Enter();
    bool otherGot = true;
    // The attempt needs another thread, because the owner would simply enter again.
    std::thread([&] { otherGot = cs.TryEnter(); }).join();
    EXPECT_FALSE(otherGot);
    cs.Leave();
    cs.Leave();
    std::thread([&] {
        otherGot = cs.TryEnter();
        if (otherGot) cs.Leave();
    }).join();
    EXPECT_TRUE(otherGot);
    {
        ScopedLock lock(cs);
        EXPECT_TRUE(cs.TryEnter());  // the owner may enter again
        cs.Leave();
    }
    cs.Delete();
}
