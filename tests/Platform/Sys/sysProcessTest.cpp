// The process's start time read from its /proc stat line, and the time since it.
#include "Platform/Sys/sysProcess.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <string>
#include <thread>

namespace {

// Fields 3..21 before the start time (field 22) and a few after it.
const std::string kBefore = "S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 ";
const std::string kAfter = " 12345678 1024 18446744073709551615\n";

TEST(SysProcess, StartTicksFromStatLine) {
    struct Case {
        const char* what;
        std::string line;
        int64_t ticks;
    };
    const Case cases[] = {
        {"plain name", "4242 (solvara3) " + kBefore + "987654" + kAfter, 987654},
        {"name with spaces and parentheses", "7 (a) (b ) c) " + kBefore + "31" + kAfter, 31},
        {"start time the last field", "7 (x) " + kBefore + "99\n", 99},
        {"line cut before the start time", "7 (x) S 1 2 3", -1},
        {"no name", "7 x " + kBefore + "5" + kAfter, -1},
        {"not a number", "7 (x) " + kBefore + "12a4" + kAfter, -1},
        {"too many digits", "7 (x) " + kBefore + "1234567890123456" + kAfter, -1},
        {"empty", "", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(Sys::StartTicksFromStatLine(c.line), c.ticks) << c.what;
}

TEST(SysProcess, MillisecondsSinceStartIsRecentAndGrows) {
    const int64_t first = Sys::MillisecondsSinceProcessStart();
    ASSERT_GE(first, 0);
    EXPECT_LT(first, 24LL * 3600 * 1000);  // a test program started today
    EXPECT_GE(Sys::MillisecondsSinceProcessStart(), first);
}

// On a thread of its own, so a failure leaves the test program's threads as they were.
TEST(SysProcess, AThreadPinnedToItsFirstProcessorGetsItsProcessorsBack) {
    std::thread([] {
        cpu_set_t set;
        CPU_ZERO(&set);
        ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
        int first = 0;
        while (!CPU_ISSET(first, &set)) ++first;
        const int allowed = Sys::AllowedProcessorCount();

        const Sys::ThreadProcessors before = Sys::PinThreadToFirstProcessor();
        ASSERT_TRUE(before.valid);
        EXPECT_EQ(Sys::AllowedProcessorCount(), 1);
        EXPECT_EQ(sched_getcpu(), first);

        Sys::RestoreThreadProcessors(before);
        EXPECT_EQ(Sys::AllowedProcessorCount(), allowed);
        Sys::RestoreThreadProcessors(Sys::ThreadProcessors{});  // an invalid mask changes nothing
        EXPECT_EQ(Sys::AllowedProcessorCount(), allowed);
    }).join();
}

}  // namespace
