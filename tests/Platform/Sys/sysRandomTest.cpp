// The system's random generator: fresh bytes on every call, large requests filled whole.
#include "Platform/Sys/sysRandom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(SysRandom, FreshBytesEveryCall) {
    std::vector<uint8_t> first(64), second(64);
    ASSERT_TRUE(Sys::SystemRandom(first.data(), first.size()));
    ASSERT_TRUE(Sys::SystemRandom(second.data(), second.size()));
    EXPECT_NE(first, second);
    EXPECT_TRUE(Sys::SystemRandom(nullptr, 0));
}

TEST(SysRandom, LargeRequestFilledToTheEnd) {
    // Zeros left at the end would show a short read taken for a whole one.
    std::vector<uint8_t> bytes(1 << 20, 0);
    ASSERT_TRUE(Sys::SystemRandom(bytes.data(), bytes.size()));
    EXPECT_TRUE(std::any_of(bytes.end() - 64, bytes.end(), [](uint8_t b) { return b != 0; }));
}

}  // namespace
