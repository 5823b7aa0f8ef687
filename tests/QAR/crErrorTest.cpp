#include "QAR/crError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace QAR;

TEST(ErrorSlots, FirstFailureTakesSlotAndLaterFailuresReuseIt) {
    ErrorCat cat = RaiseError(Err::InvalidFormat, "bad %s", "header");
    EXPECT_EQ(cat, Err::InvalidFormat);
    EXPECT_STREQ(FindThreadErrorSlot(), "Invalid Format -> bad header");
    ErrorSlot* first = GetErrorBuffer();
    RaiseError(Err::PoolError);
    EXPECT_EQ(GetErrorBuffer(), first);
    EXPECT_STREQ(FindThreadErrorSlot(), "Pool Error -> no other information available");
}

TEST(ErrorSlots, CategoriesCompareByPointer) {
    auto fail = [] { return RaiseError(Err::FileNotFound, "x"); };
    auto failToo = [] { return RaiseError(Err::FileNotFound); };
    EXPECT_EQ(fail(), failToo());
    EXPECT_EQ(fail(), Err::FileNotFound);
    EXPECT_STREQ(Err::FileSystem, "File Sytem Error");
}

TEST(ErrorSlots, TextIsCutAtSlotSizeAndAppendStaysInside) {
    std::string big(5000, 'x');
    RaiseError(Err::BlockError, "%s", big.c_str());
    EXPECT_EQ(std::strlen(FindThreadErrorSlot()), size_t(kErrorTextSize - 2));
    AppendErrorDetail("%s", "more");
    EXPECT_LE(std::strlen(FindThreadErrorSlot()), size_t(kErrorTextSize - 1));
}

TEST(ErrorSlots, ThreadBeyondTheLastSlotGetsNoSlotButTheCategory) {
    // Fill every remaining slot with threads of their own, then ask from one more thread.
    std::vector<std::thread> threads;
    for (int i = 0; i < kErrorSlotCount; ++i)
        threads.emplace_back([] { RaiseError(Err::DiskFull, "fill"); });
    for (auto& t : threads) t.join();
    ErrorCat cat = nullptr;
    const char* text = "unset";
    std::thread late([&] {
        cat = RaiseError(Err::DiskFull, "late");
        text = FindThreadErrorSlot();
    });
    late.join();
    EXPECT_EQ(cat, Err::DiskFull);
    EXPECT_EQ(text, nullptr);
}

TEST(ErrorRoot, DerivedFromExecutablePath) {
    struct Case {
        const char* exe;
        const char* root;
    } cases[] = {
        {"/opt/a/b/bin/x", "/opt/a"},
        {"/opt/a/x", "../"},
        {"/bin/x", "../"},
    };
    for (const Case& c : cases) {
        char out[1024];
        DeriveErrorRootFolder(c.exe, out, sizeof out);
        EXPECT_STREQ(out, c.root) << c.exe;
    }
}

TEST(ExceptionNames, KnownAndUnknownCodes) {
    EXPECT_STREQ(GetExceptionName(0xC0000005u), "Access violation");
    EXPECT_STREQ(GetExceptionName(0xC00000FDu), "Stack overflow");
    EXPECT_STREQ(GetExceptionName(0x12345678u), "Unknown exception");
}
