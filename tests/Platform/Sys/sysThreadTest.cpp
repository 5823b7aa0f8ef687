// Threads: the stack a thread is given is the stack its readers measure, and every thread body
// runs inside the process-wide wrapper (the crash guard) once one is set.
#include "Platform/Sys/sysThread.h"

#include <gtest/gtest.h>

#include <atomic>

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

}  // namespace
