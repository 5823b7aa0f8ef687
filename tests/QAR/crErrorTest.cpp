/*
 * Checks how a failure leaves its text in a slot belonging to the calling thread while the caller
 * gets back a category that is compared by address. Each raise overwrites the thread's earlier
 * text, so a test reads the slot right after the failure it wants to see. The slot table is shared
 * by all threads, and the test that exhausts it leaves nothing for threads that first fail
 * afterwards. The last two tests cover the error root folder and the exception names.
 */
#include "QAR/crError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

using namespace QAR;

TEST(ErrorSlots, FirstFailureTakesSlotAndLaterFailuresReuseIt) {
    ErrorCat cat = RaiseError(Err::InvalidFormat, "bad %s", "header");
    EXPECT_EQ(cat, Err::InvalidFormat);
    EXPECT_STREQ(FindThreadErrorSlot(), "Invalid Format -> bad header");
    ErrorSlot* first = GetErrorBuffer();
    EXPECT_EQ(RaiseError(Err::PoolError), Err::PoolError);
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

// A category costs what a pointer costs, and reads like one at the call site.
static_assert(sizeof(ErrorCat) == sizeof(const char*));
static_assert(std::is_trivially_copyable_v<ErrorCat>);

TEST(ErrorSlots, CategoryTestsAndPrintsLikeItsText) {
    const ErrorCat none = nullptr, fail = Err::DiskFull, same = fail;
    EXPECT_FALSE(none);
    EXPECT_TRUE(fail);
    EXPECT_EQ(fail.Text(), Err::DiskFull);
    EXPECT_EQ(none.Text(), nullptr);
    EXPECT_TRUE(fail == same && Err::DiskFull == fail && none == nullptr);
    EXPECT_FALSE(fail == Err::WriteProtect || fail == nullptr);
    // A copy of the text in another array is another category.
    static const char copy[] = "Disk Full";
    EXPECT_NE(fail, ErrorCat(copy));
    std::ostringstream out;
    out << fail << '|' << none;
    EXPECT_EQ(out.str(), "Disk Full|(no error)");
}

TEST(ErrorSlots, TextIsCutAtSlotSizeAndAppendStaysInside) {
    std::string big(5000, 'x');
    EXPECT_EQ(RaiseError(Err::BlockError, "%s", big.c_str()), Err::BlockError);
    // The first cut leaves one character unused besides the terminator, hence minus 2. Appending
    // may use that one but must still leave room for the terminator.
    EXPECT_EQ(std::strlen(FindThreadErrorSlot()), size_t(kErrorTextSize - 2));
    AppendErrorDetail("%s", "more");
    EXPECT_LE(std::strlen(FindThreadErrorSlot()), size_t(kErrorTextSize - 1));
}

TEST(ErrorSlots, ThreadBeyondTheLastSlotGetsNoSlotButTheCategory) {
    // Fill every remaining slot with threads of their own, then ask from one more thread.
    std::vector<std::thread> threads;
    // One thread per slot fills the table even if no slot was taken before. Slots of finished
    // threads must stay taken, or the late thread would find one free.
    for (int i = 0; i < kErrorSlotCount; ++i)
        threads.emplace_back([] { (void)RaiseError(Err::DiskFull, "fill"); });  // only taking the slot counts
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
    // From /opt/a/b/bin/x the parts x, bin and b are dropped, leaving /opt/a. The two shorter
    // paths have nothing left after that and give ../ instead.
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
