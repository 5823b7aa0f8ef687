/*
 * Checks a fixed-size record pool that works in memory supplied by its creator: the order in which
 * records are handed out, reuse, exhaustion, alignment and the statistics line. Pool bundles the
 * memory with the allocator, and Line turns the statistics into a string, so tests can compare
 * used, total and high-water counts at once. Records given back are reused last in, first out,
 * before untouched ones are taken in address order.
 */
#include "QAR/memFixedAlloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using QAR::FixedSizeAllocator;

namespace {

struct Pool {
    explicit Pool(int32_t size, uint32_t count, const char* name = "P")
        : memory(size_t(count) * FixedSizeAllocator::ElementStride(size)),
          pool(size, count, memory.data(), name) {}
    // Must be declared before pool: members are built in this order and destroyed in reverse, so
    // the allocator has its memory for its whole life. It is sized by the stride, which can exceed
    // the element size.
    std::vector<unsigned char> memory;
    FixedSizeAllocator pool;
};

std::string Line(FixedSizeAllocator& a) {
    char buffer[256];
    // The return value serves as the length, which holds only while the line fits; a cut line
    // returns the buffer size instead.
    int n = a.WriteStats(buffer, sizeof(buffer), 0.0f, false);
    return std::string(buffer, size_t(n));
}

}  // namespace

TEST(FixedSizeAllocator, HandsOutInAddressOrderThenNull) {
    Pool p(72, 3);
    void* a = p.pool.Alloc(72);
    void* b = p.pool.Alloc(72);
    void* c = p.pool.Alloc(72);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, p.memory.data());
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(p.pool.Alloc(72), nullptr);
    EXPECT_EQ(Line(p.pool), "P: 3/3 (max 3)\n");
}

TEST(FixedSizeAllocator, ReusesLastFreedAndReportsHighWater) {
    Pool p(72, 3);
    void* a = p.pool.Alloc(72);
    void* b = p.pool.Alloc(72);
    void* c = p.pool.Alloc(72);
    p.pool.Free(b);
    // The first number falls with the free, while the maximum stays at its peak of 3.
    EXPECT_EQ(Line(p.pool), "P: 2/3 (max 3)\n");
    EXPECT_EQ(p.pool.Alloc(72), b);
    p.pool.Free(a);
    p.pool.Free(c);
    EXPECT_EQ(p.pool.Alloc(72), c);
    EXPECT_EQ(p.pool.Alloc(72), a);
}

// Given-back records come first, most recent first; then the records never handed out, in
// address order, up to the last one and no further.
TEST(FixedSizeAllocator, FreedRecordsBeforeTheUntouchedOnes) {
    Pool p(40, 5);
    const size_t stride = FixedSizeAllocator::ElementStride(40);
    void* a = p.pool.Alloc(40);
    void* b = p.pool.Alloc(40);
    p.pool.Free(a);
    p.pool.Free(b);
    EXPECT_EQ(p.pool.Alloc(40), b);
    EXPECT_EQ(p.pool.Alloc(40), a);
    // Records 0 and 1 are in use again, so the untouched ones start at index 2.
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(p.pool.Alloc(40), p.memory.data() + i * stride);
    EXPECT_EQ(p.pool.Alloc(40), nullptr);
    EXPECT_EQ(p.pool.GetFreeCount(), 0u);
    p.pool.Free(b);
    EXPECT_EQ(p.pool.Alloc(40), b);
    EXPECT_EQ(p.pool.Alloc(40), nullptr);
}

TEST(FixedSizeAllocator, FreeOfNullChangesNothing) {
    Pool p(16, 2);
    p.pool.Free(nullptr);
    EXPECT_EQ(p.pool.GetFreeCount(), 2u);
    EXPECT_EQ(Line(p.pool), "P: 0/2 (max 0)\n");
}

TEST(FixedSizeAllocator, ElementsAreAlignedAndDistinct) {
    // 460 bytes (the render-object size) is not a multiple of the alignment.
    EXPECT_EQ(FixedSizeAllocator::ElementStride(460) % FixedSizeAllocator::kAlignment, 0u);
    EXPECT_GE(FixedSizeAllocator::ElementStride(460), 460u);
    // Even a one-byte element takes at least the room of a pointer.
    EXPECT_GE(FixedSizeAllocator::ElementStride(1), sizeof(void*));
    Pool p(460, 4);
    std::vector<char*> got;
    while (void* e = p.pool.Alloc(460)) got.push_back(static_cast<char*>(e));
    ASSERT_EQ(got.size(), 4u);
    for (size_t i = 0; i < got.size(); ++i) {
        // Compared with the start of the memory, since the pool keeps the alignment it was given
        // and does not correct the base.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(got[i]) % FixedSizeAllocator::kAlignment,
                  reinterpret_cast<uintptr_t>(p.memory.data()) % FixedSizeAllocator::kAlignment);
        if (i) {
            EXPECT_GE(got[i] - got[i - 1], 460);
        }
    }
}

TEST(FixedSizeAllocator, RegistersItsStatisticsAndCutsLongLines) {
    std::vector<QAR::StatsSender*> before;
    {
        Pool p(8, 1, "s_pGameObjectAllocator");
        // Taken while the pool is alive, so it includes the pool; the list after the scope must be
        // one shorter.
        before = QAR::StatsSender::ListSenders();
        auto senders = QAR::StatsSender::ListSenders();
        EXPECT_NE(std::find(senders.begin(), senders.end(), &p.pool), senders.end());
        char small[8];
        // The 8 returned is the size of the buffer: seven characters of the name and the
        // terminator.
        EXPECT_EQ(p.pool.WriteStats(small, sizeof(small), 0.0f, false), 8);
        EXPECT_STREQ(small, "s_pGame");
    }
    auto after = QAR::StatsSender::ListSenders();
    EXPECT_EQ(after.size() + 1, before.size());
}
