// Two-level segregated-fit pools: request rounding, size classes, merging, reallocation, bounds.
// The layout constants are held by what callers see: the least and largest pool (RangeBounds)
// and where every block lies (CheckInvariant).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "QAR/memTLSF.h"

using namespace QAR;

namespace {

// One entry of a pool walk. The 4-byte size word in front of ptr is not counted in size, and used
// is nonzero for the closing sentinel too.
struct Block {
    char* ptr;
    size_t size;
    int used;
};

// Gathers the blocks in address order, sentinel included, so a fully merged pool gives two
// entries. The lambda captures nothing because it must convert to a plain function pointer; the
// vector travels through the user argument instead.
std::vector<Block> Walk(void* pool) {
    std::vector<Block> blocks;
    TlsfWalkPool([](void* p, size_t s, int used, void* user) {
        static_cast<std::vector<Block>*>(user)->push_back({static_cast<char*>(p), s, used});
    }, pool, &blocks);
    return blocks;
}

// A pool over an 8-aligned heap range, freed with the fixture.
struct PoolFixture : ::testing::Test {
    void* memory = nullptr;
    void* pool = nullptr;
    size_t bytes = 0;
    void Make(size_t n) {
        bytes = n;
        memory = malloc(n);
        pool = tlsf_create(memory, n);
        ASSERT_NE(pool, nullptr);
    }
    ~PoolFixture() override { free(memory); }

    // The whole range is covered by blocks in order, ends with the sentinel, and no two free
    // blocks are neighbours.
    void CheckInvariant() {
        std::vector<Block> blocks = Walk(pool);
        ASSERT_FALSE(blocks.empty());
        char* expect = static_cast<char*>(pool) + kTlsfControlSize + 4;
        bool prevFree = false;
        for (size_t i = 0; i < blocks.size(); i++) {
            const Block& b = blocks[i];
            ASSERT_EQ(b.ptr, expect) << "block " << i;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(b.ptr) % 8, 0u);
            // A size of 4 modulo 8 plus the next 4-byte size word is a multiple of 8, which keeps
            // the following pointer 8-aligned: 12 + 4 = 16, 20 + 4 = 24. The sentinel, with size
            // 0, is exempt.
            if (i + 1 < blocks.size()) { ASSERT_EQ(b.size % 8, 4u); }
            ASSERT_FALSE(prevFree && !b.used) << "adjacent free blocks at " << i;
            prevFree = !b.used;
            expect = b.ptr + b.size + 4;
        }
        EXPECT_EQ(blocks.back().size, 0u);
        EXPECT_TRUE(blocks.back().used);
        // The sentinel's pointer is the end of the range rounded down to 8, so its size word takes
        // the last 4 bytes before that end and nothing can be stored at the pointer.
        EXPECT_EQ(static_cast<size_t>(blocks.back().ptr - static_cast<char*>(pool)), (bytes & ~size_t(7)));
    }
};

// Sizes go up to the next value that is 4 modulo 8, with 12 as the least: 13 gives 20, 101 gives
// 108. The result 0 means that no block can serve the request, as for 0 itself and for sizes above
// 0x3FFFFFFC.
TEST(TlsfLayout, RequestsRoundToFourModuloEight) {
    struct Case { size_t request; uint32_t taken; } cases[] = {
        {0, 0}, {1, 12}, {12, 12}, {13, 20}, {20, 20}, {21, 28}, {100, 100}, {101, 108},
        {0x3FFFFFF0, 0x3FFFFFF4}, {0x3FFFFFFC, 0x3FFFFFFC}, {0x3FFFFFFD, 0}, {0x40000000, 0}};
    for (const Case& c : cases) EXPECT_EQ(TlsfAdjustRequest(c.request), c.taken) << c.request;
}

// Below 128 the classes are 4 bytes apart, so 12 falls in 12 / 4 = 3. From there each fl covers
// one power of two in 32 steps: 1000 lies in 512 to 1023, fl 3, with steps of 16, and (1000 - 512)
// / 16 rounds down to 30.
TEST(TlsfLayout, SizeClasses) {
    struct Case { uint32_t size; int fl, sl; } cases[] = {
        {12, 0, 3}, {124, 0, 31}, {128, 1, 0}, {132, 1, 1}, {252, 1, 31}, {256, 2, 0},
        {1000, 3, 30}, {0x3FFFFFFC, 23, 31}};
    for (const Case& c : cases) {
        int fl, sl;
        TlsfMapping(c.size, &fl, &sl);
        EXPECT_EQ(fl, c.fl) << c.size;
        EXPECT_EQ(sl, c.sl) << c.size;
    }
}

TEST(TlsfCreate, RangeBounds) {
    alignas(8) static char small[4000];
    testing::internal::CaptureStdout();
    EXPECT_EQ(tlsf_create(small, 3191), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tlsf_create: Pool size must be between 3192 and 1073745000 bytes.\n");
    // The least range leaves exactly one block of the minimum 12 bytes, so a single allocation
    // exhausts it.
    void* pool = tlsf_create(small, 3192);
    ASSERT_EQ(pool, small);
    std::vector<Block> blocks = Walk(pool);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].size, 12u);
    EXPECT_FALSE(blocks[0].used);
    void* p = TlsfAlloc(12, pool);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(TlsfAlloc(1, pool), nullptr);
    TlsfFree(p, pool);
    testing::internal::CaptureStdout();
    // The buffer has just 4000 bytes, so this call relies on the length being refused before
    // memory is written.
    EXPECT_EQ(tlsf_create(small, size_t(kTlsfMaxRange) + 8), nullptr);
    EXPECT_FALSE(testing::internal::GetCapturedStdout().empty());
}

TEST_F(PoolFixture, SmallRequestsTakeTheMinimumBlock) {
    Make(1 << 16);
    char* a = static_cast<char*>(TlsfAlloc(1, pool));
    char* b = static_cast<char*>(TlsfAlloc(13, pool));
    char* c = static_cast<char*>(TlsfAlloc(1, pool));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b - a, 12 + 4);  // a 12-byte block and b's size word
    EXPECT_EQ(c - b, 20 + 4);
    EXPECT_EQ(TlsfAlloc(0, pool), nullptr);
    CheckInvariant();
}

TEST_F(PoolFixture, ThreeNeighboursMergeInAnyOrder) {
    int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    Make(1 << 16);
    for (auto& order : orders) {
        // The guards stay used while the three are freed, so the merge can't run on into the free
        // remainder behind guard1.
        void* guard0 = TlsfAlloc(100, pool);
        void* p[3] = {TlsfAlloc(36, pool), TlsfAlloc(60, pool), TlsfAlloc(100, pool)};
        void* guard1 = TlsfAlloc(100, pool);
        // Two of the three size words become usable space in the merge, hence 2 * 4 = 8 more than
        // the sum. The three sizes are 4 modulo 8 already and take no rounding.
        size_t total = 36 + 60 + 100 + 8;
        for (int i : order) TlsfFree(p[i], pool);
        CheckInvariant();
        bool found = false;
        for (const Block& b : Walk(pool))
            if (b.ptr == p[0]) {
                found = true;
                EXPECT_EQ(b.size, total);
                EXPECT_FALSE(b.used);
            }
        EXPECT_TRUE(found);
        TlsfFree(guard0, pool);
        TlsfFree(guard1, pool);
        CheckInvariant();
        EXPECT_EQ(Walk(pool).size(), 2u);  // everything merged back into one block
    }
}

TEST_F(PoolFixture, ReallocInPlaceOrMoved) {
    Make(1 << 16);
    char* a = static_cast<char*>(TlsfAlloc(100, pool));
    memset(a, 'x', 100);
    // Followed by the free remainder: grows in place.
    char* a2 = static_cast<char*>(TlsfReallocIn(a, 400, pool));
    EXPECT_EQ(a2, a);
    EXPECT_EQ(a2[99], 'x');
    // A used neighbour forces a move, with the contents copied.
    char* b = static_cast<char*>(TlsfAlloc(20, pool));
    ASSERT_NE(b, nullptr);
    char* a3 = static_cast<char*>(TlsfReallocIn(a2, 2000, pool));
    EXPECT_NE(a3, a2);
    EXPECT_EQ(a3[0], 'x');
    EXPECT_EQ(a3[99], 'x');
    // Shrinking keeps the pointer and frees a tail of at least 16 bytes.
    char* a4 = static_cast<char*>(TlsfReallocIn(a3, 100, pool));
    EXPECT_EQ(a4, a3);
    for (const Block& blk : Walk(pool))
        if (blk.ptr == a4) { EXPECT_EQ(blk.size, 100u); }
    // A shrink that spares less than 16 bytes keeps the block whole.
    char* a5 = static_cast<char*>(TlsfReallocIn(a4, 92, pool));
    // The spare 100 - 92 = 8 bytes can't form a block, which needs at least 12 bytes and a size
    // word, 16 together.
    EXPECT_EQ(a5, a4);
    for (const Block& blk : Walk(pool))
        if (blk.ptr == a5) { EXPECT_EQ(blk.size, 100u); }
    // Too large: null, the block unchanged.
    EXPECT_EQ(TlsfReallocIn(a5, 0x40000000, pool), nullptr);
    EXPECT_EQ(a5[0], 'x');
    // Null allocates, size 0 frees.
    void* c = TlsfReallocIn(nullptr, 10, pool);
    EXPECT_NE(c, nullptr);
    EXPECT_EQ(TlsfReallocIn(c, 0, pool), nullptr);
    CheckInvariant();
}

TEST_F(PoolFixture, ExhaustionReturnsNull) {
    Make(8192);
    std::vector<void*> got;
    while (void* p = TlsfAlloc(100, pool)) got.push_back(p);
    EXPECT_FALSE(got.empty());
    for (void* p : got) TlsfFree(p, pool);
    CheckInvariant();
    EXPECT_EQ(Walk(pool).size(), 2u);
}

TEST_F(PoolFixture, RandomSequenceKeepsTheWalkInvariant) {
    Make(1 << 20);
    std::mt19937 rng(1234);
    // Each live pointer with its requested size and the byte that fills it, so blocks that overlap
    // show up as changed bytes.
    std::map<char*, std::pair<size_t, unsigned char>> live;
    for (int step = 0; step < 20000; step++) {
        unsigned op = rng() % 3;
        if (op == 0 || live.empty()) {
            size_t size = 1 + rng() % (rng() % 8 == 0 ? 4000 : 64);
            char* p = static_cast<char*>(TlsfAlloc(size, pool));
            if (!p) continue;
            unsigned char tag = static_cast<unsigned char>(rng());
            memset(p, tag, size);
            live[p] = {size, tag};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            char* p = it->first;
            // Copied, not bound by reference, because both values are needed after the entry is
            // erased.
            auto [size, tag] = it->second;
            for (size_t i = 0; i < size; i++) ASSERT_EQ(static_cast<unsigned char>(p[i]), tag);
            // The entry goes first since a reallocation may move the block to another key; a
            // failed one leaves the block at p, so it is put back.
            live.erase(it);
            if (op == 1) {
                TlsfFree(p, pool);
            } else {
                // At least 1, because size 0 would free the block and its null result would be
                // taken for a failure.
                size_t nsize = 1 + rng() % 3000;
                char* q = static_cast<char*>(TlsfReallocIn(p, nsize, pool));
                if (!q) {
                    live[p] = {size, tag};
                    continue;
                }
                size_t keep = size < nsize ? size : nsize;
                for (size_t i = 0; i < keep; i++) ASSERT_EQ(static_cast<unsigned char>(q[i]), tag);
                memset(q, tag, nsize);
                live[q] = {nsize, tag};
            }
        }
        if (step % 500 == 0) CheckInvariant();
    }
    // Every live allocation lies inside a used block.
    std::vector<Block> blocks = Walk(pool);
    for (auto& [p, info] : live) {
        bool inside = false;
        for (const Block& b : blocks)
            if (b.used && b.ptr == p && b.size >= info.first) inside = true;
        EXPECT_TRUE(inside);
    }
    for (auto& [p, info] : live) TlsfFree(p, pool);
    CheckInvariant();
    EXPECT_EQ(Walk(pool).size(), 2u);
}

// With no callback the walk prints the blocks itself: in a fresh pool the one free block, then the
// sentinel, which counts as used with size 0.
TEST_F(PoolFixture, WalkWithoutCallbackPrints) {
    Make(8192);
    testing::internal::CaptureStdout();
    TlsfWalkPool(nullptr, pool, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("free size: "), std::string::npos);
    EXPECT_NE(out.find("used size: 0"), std::string::npos);
}

}  // namespace
