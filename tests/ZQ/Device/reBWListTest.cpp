// The range allocator: first fit, splits, merges, misuse messages and the leak report.
#include <gtest/gtest.h>

#include "ZQ/Device/reBWList.h"
#include "support/LogCapture.h"

using namespace ZQ;
using Range = BWList::Range;

namespace {

// Checks an allocator that keeps one growing line of units as ordered nodes of start, size and
// used flag. Allocate takes the first free node that is large enough and splits off the rest,
// Release finds a node by its start and joins it with free neighbours, and Grow extends a free
// tail or appends a free node. Comparing the whole node list after such steps exposes a missed
// merge as well as a wrong split. Misuse and leaks are judged by the captured log text.
TEST(BWList, FirstFitSplitsAndReleaseMerges) {
    BWList list;
    ASSERT_TRUE(list.Grow(100));
    ASSERT_TRUE(list.Grow(50));
    EXPECT_EQ(list.GetRanges(), (std::vector<Range>{{0, 150, false}}));
    uint32_t a, b, c;
    ASSERT_TRUE(list.Allocate(30, a));
    ASSERT_TRUE(list.Allocate(40, b));
    ASSERT_TRUE(list.Allocate(30, c));
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 30u);
    EXPECT_EQ(c, 70u);
    EXPECT_EQ(list.GetFree(), 50u);
    EXPECT_EQ(list.GetUsedCount(), 3u);
    // Both neighbours of the node at 30 are still used, so nothing merges yet; releasing 0 then
    // joins 30 + 40 units into one hole of 70. The used node at 70 keeps that hole apart from the
    // tail.
    list.Release(30);
    list.Release(0);
    EXPECT_EQ(list.GetRanges(), (std::vector<Range>{{0, 70, false}, {70, 30, true}, {100, 50, false}}));
    EXPECT_EQ(list.GetUsedCount(), 1u);
    // First fit takes the hole at 0; the tail grows where it is free.
    ASSERT_TRUE(list.Allocate(70, a));
    EXPECT_EQ(a, 0u);
    ASSERT_TRUE(list.Grow(10));
    EXPECT_EQ(list.GetRanges().back(), (Range{100, 60, false}));
    // Releasing the middle merges on both sides; the last node stays the tail that Grow extends.
    list.Release(0);
    // The free node of 70 before it and the free tail of 60 after it join with these 30 units: 70
    // + 30 + 60 = 160.
    list.Release(70);
    EXPECT_EQ(list.GetRanges(), (std::vector<Range>{{0, 160, false}}));
    ASSERT_TRUE(list.Grow(5));
    EXPECT_EQ(list.GetRanges(), (std::vector<Range>{{0, 165, false}}));
    EXPECT_EQ(list.GetFree(), list.GetTotal());
}

TEST(BWList, RefusesWhatDoesNotFit) {
    BWList list;
    // Starts at an arbitrary 7 so the check below proves that a failed Allocate overwrites the
    // output with UINT32_MAX.
    uint32_t start = 7;
    EXPECT_FALSE(list.Allocate(1, start));
    EXPECT_EQ(start, UINT32_MAX);
    ASSERT_TRUE(list.Grow(100));
    EXPECT_FALSE(list.Allocate(0, start));
    EXPECT_FALSE(list.Allocate(101, start));
    // 60 units free in two holes of 30: fragmented.
    uint32_t s[4];
    // Sizes 30, 20, 30, 20 fill all 100 units at starts 0, 30, 50 and 80. Releasing the first and
    // third leaves holes that the used nodes between them keep from merging.
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(list.Allocate(i % 2 ? 20 : 30, s[i]));
    list.Release(s[0]);
    list.Release(s[2]);
    EXPECT_EQ(list.GetFree(), 60u);
    EXPECT_FALSE(list.Allocate(31, start));
    EXPECT_EQ(start, UINT32_MAX);
    EXPECT_TRUE(list.Allocate(30, start));
    EXPECT_EQ(start, 0u);
    // A used tail is followed by a new free node.
    BWList full;
    ASSERT_TRUE(full.Grow(10));
    ASSERT_TRUE(full.Allocate(10, start));
    ASSERT_TRUE(full.Grow(5));
    EXPECT_EQ(full.GetRanges(), (std::vector<Range>{{0, 10, true}, {10, 5, false}}));
    full.Clear();
    EXPECT_EQ(full.GetTotal(), 0u);
    EXPECT_TRUE(full.GetRanges().empty());
}

TEST(BWList, GrowingPastThirtyTwoBitsIsRefused) {
    BWList list;
    ASSERT_TRUE(list.Grow(UINT32_MAX - 10));
    // UINT32_MAX - 10 + 11 would wrap to 0; a refused Grow leaves the total alone, and the 10
    // units that still fit are accepted afterwards.
    EXPECT_FALSE(list.Grow(11));
    EXPECT_EQ(list.GetTotal(), UINT32_MAX - 10);
    EXPECT_TRUE(list.Grow(10));
    EXPECT_EQ(list.GetTotal(), UINT32_MAX);
    EXPECT_EQ(list.GetRanges().size(), 1u);
}

TEST(BWList, MisuseIsLoggedAndIgnored) {
    TestSupport::LogCapture log;
    BWList list;
    ASSERT_TRUE(list.Grow(100));
    uint32_t a, b;
    ASSERT_TRUE(list.Allocate(30, a));
    ASSERT_TRUE(list.Allocate(40, b));
    // A release must name the exact start of a used node; each of these three calls breaks that in
    // a different way and leaves the nodes unchanged.
    list.Release(35);   // inside a node
    list.Release(500);  // past the end
    list.Release(70);   // the free tail
    const std::vector<Range> before = list.GetRanges();
    EXPECT_EQ(before, (std::vector<Range>{{0, 30, true}, {30, 40, true}, {70, 30, false}}));
    EXPECT_EQ(list.GetUsedCount(), 2u);
    list.Clear();
    // Read while the list is still in scope, so a leak line found here could only have come from
    // Clear.
    const std::string text = log.Text();
    for (const char* line :
         {"[Debug Error] BWList: can not find the item with start=35 to release!",
          "BWList: can not find the item with start=500 to release!",
          "[Debug Error] BWList: trying to release item that is not allocated (start=70)!"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("leaked"), std::string::npos) << "Clear reports nothing";
}

TEST(BWList, DestroyReportsLeaksWithAPercentageOfTheWholeList) {
    TestSupport::LogCapture log;
    {
        BWList small;
        ASSERT_TRUE(small.Grow(200));
        uint32_t a, b;
        ASSERT_TRUE(small.Allocate(50, a));
        ASSERT_TRUE(small.Allocate(20, b));
        // These 20 units merge with the free tail of 130, leaving one used node of 50 and one free
        // node of 150: 50 / 200 is 25%.
        small.Release(b);
        small.Destroy();  // one used, one free node; 25% used
        BWList clean;
        ASSERT_TRUE(clean.Grow(10));
        ASSERT_TRUE(clean.Allocate(10, a));
        clean.Release(a);
    }  // the clean list reports nothing
    {
        // free x 100 passes 32 bits here.
        BWList large;
        // 4,000,000,000 still fits in 32 bits, but 3,000,000,000 free x 100 does not. The true
        // share is again 25%, so the report reads the same as the small list's, and it is written
        // as the list leaves its scope.
        ASSERT_TRUE(large.Grow(4000000000u));
        uint32_t a;
        ASSERT_TRUE(large.Allocate(1000000000u, a));
    }
    const std::string text = log.Text();
    const std::string report =
        "BWList: there are items leaked in the Black-White list - (1 used, 1 free, 2 total, 25% used space)!";
    size_t reports = 0;
    // Two matches mean one report per leaking list: the small one, already destroyed by hand, does
    // not report again when its scope ends.
    for (size_t at = 0; (at = text.find(report, at)) != std::string::npos; ++at) ++reports;
    EXPECT_EQ(reports, 2u) << text;
    EXPECT_EQ(text.find("items leaked", text.rfind(report) + report.size()), std::string::npos) << "the clean list is quiet";
}

}  // namespace
