// Running out of memory through operator new: never a null pointer handed to the standard library.
#include "QAR/memAlloc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "QAR/crDebug.h"
#include "support/TempDir.h"

namespace {

// More than the 32-bit allocator interface can give: exhaustion without touching the machine's memory.
constexpr size_t kTooLarge = size_t(1) << 33;

TEST(GlobalNew, TheNonThrowingFormGivesNull) {
    void* p = ::operator new(kTooLarge, std::nothrow);
    EXPECT_EQ(p, nullptr);
    void* q = ::operator new[](kTooLarge, std::nothrow);
    EXPECT_EQ(q, nullptr);
    char* small = new (std::nothrow) char[16];
    ASSERT_NE(small, nullptr);
    delete[] small;
}

// A container asking for more than there is ends the process through the critical-error path with
// "Out of memory" in the log and on standard error, instead of writing through a null pointer.
TEST(GlobalNew, ExhaustionEndsThroughTheCriticalErrorPath) {
    TestSupport::TempDir dir;
    const std::string logs = dir / "logs/";
    EXPECT_EXIT(
        {
            if (!QAR::InitDebug(logs.c_str(), "", "")) _exit(90);
            std::vector<char> bytes(kTooLarge);
            bytes[kTooLarge - 1] = 1;
            _exit(0);
        },
        testing::ExitedWithCode(255), "Out of memory");
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) log += dir.Read("logs/" + entry.path().filename().string());
    EXPECT_NE(log.find("Out of memory"), std::string::npos) << log;
}

}  // namespace
