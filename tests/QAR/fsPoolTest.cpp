#include "QAR/fsPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "QAR/memBlock.h"

using namespace QAR;

namespace {

uint32_t Word(IBlock* b, uint32_t at) {
    uint8_t p[4];
    EXPECT_EQ(b->Read(at, p, 4), nullptr);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutWord(IBlock* b, uint32_t at, uint32_t v) {
    const uint8_t p[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ASSERT_EQ(b->Write(at, p, 4), nullptr);
}

std::string Content(IBlock* b) {
    std::string s(b->GetSize(), '\0');
    EXPECT_EQ(b->Read(0, s.data(), uint32_t(s.size())), nullptr);
    return s;
}

ErrorCat Fill(IPool* pool, uint32_t handle, const std::string& bytes) {
    RCPtr<IBlock> b;
    QAR_CHECK(pool->OpenBlock(b, handle));
    QAR_CHECK(b->SetSize(uint32_t(bytes.size())));
    return b->Write(0, bytes.data(), uint32_t(bytes.size()));
}

TEST(BlockPool, NewPoolHasTheGoldenHeader) {
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    {
        RCPtr<IPool> pool;
        ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
        EXPECT_EQ(pool->GetRoot(), 0u);
    }
    ASSERT_EQ(container->GetSize(), 92u);
    const uint32_t words[] = {0x4C555042, 92, 8, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(Word(container.Get(), i * 4), words[i]) << i;
    const auto* p = static_cast<const uint8_t*>(container->GetData());
    EXPECT_EQ(memcmp(p, "BPUL", 4), 0);
    for (uint32_t i = 28; i < 92; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(BlockPool, HandlesAreReusedAndChecked) {
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    RCPtr<IPool> pool;
    ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
    uint32_t a = 0, b = 0, c = 0;
    ASSERT_EQ(pool->NewBlock(a), nullptr);
    ASSERT_EQ(pool->NewBlock(b), nullptr);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    {
        RCPtr<IBlock> open1, open2;
        ASSERT_EQ(pool->OpenBlock(open1, a), nullptr);
        ASSERT_EQ(pool->OpenBlock(open2, a), nullptr);
        EXPECT_EQ(open1.Get(), open2.Get());
        EXPECT_EQ(pool->GetHandle(open1.Get()), a);
        EXPECT_EQ(pool->DeleteBlock(a), Err::PoolError);
        EXPECT_STREQ(FindThreadErrorSlot(), "Pool Error -> not closed!");
    }
    ASSERT_EQ(pool->DeleteBlock(a), nullptr);
    EXPECT_EQ(pool->DeleteBlock(a), Err::PoolError);  // freed twice
    EXPECT_STREQ(FindThreadErrorSlot(), "Pool Error -> invalid handle");
    EXPECT_EQ(pool->DeleteBlock(0), Err::PoolError);
    EXPECT_EQ(pool->DeleteBlock(7), Err::PoolError);
    RCPtr<IBlock> none;
    EXPECT_EQ(pool->OpenBlock(none, 7), Err::PoolError);
    EXPECT_EQ(pool->OpenBlock(none, a), Err::PoolError);  // a free handle is no block
    ASSERT_EQ(pool->NewBlock(c), nullptr);
    EXPECT_EQ(c, a);
    ASSERT_EQ(pool->NewBlock(c), nullptr);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);
}

TEST(BlockPool, GrowthAndShrinkOfABlock) {
    RCPtr<CMemBlock> container = CreateMemBlock(256);
    RCPtr<IPool> pool;
    ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
    uint32_t h = 0;
    ASSERT_EQ(pool->NewBlock(h), nullptr);
    RCPtr<IBlock> b;
    ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
    ASSERT_EQ(b->SetSize(10), nullptr);
    EXPECT_EQ(container->GetSize(), 92u + 1034u);  // one span with a step of spare room
    ASSERT_EQ(b->Write(0, "0123456789", 10), nullptr);
    EXPECT_EQ(b->Write(5, "0123456789", 10), Err::PoolError);
    EXPECT_STREQ(FindThreadErrorSlot(), "Pool Error -> block boundaries check");
    ASSERT_EQ(b->Flush(), nullptr);
    EXPECT_EQ(container->GetSize(), 102u);  // the spare room ended the data: the container is cut
    EXPECT_EQ(b->GetData(), static_cast<uint8_t*>(container->GetData()) + 92);

    // A second block behind the first, then the first grows past it: a second span.
    uint32_t h2 = 0;
    ASSERT_EQ(pool->NewBlock(h2), nullptr);
    ASSERT_EQ(Fill(pool.Get(), h2, std::string(3000, 'x')), nullptr);
    ASSERT_EQ(b->SetSize(5000), nullptr);
    EXPECT_EQ(b->GetData(), nullptr);
    std::string big(5000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
    ASSERT_EQ(b->Write(0, big.data(), 5000), nullptr);
    EXPECT_EQ(Content(b.Get()), big);
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);

    // Shrinking frees whole spans.
    ASSERT_EQ(b->SetSize(4), nullptr);
    ASSERT_EQ(b->Flush(), nullptr);
    EXPECT_EQ(Content(b.Get()), "abcd");
    b.Reset();
    ASSERT_EQ(pool->Flush(), nullptr);
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);

    // A free span in the middle takes the stored free list; the container keeps its size.
    uint32_t h3 = 0;
    ASSERT_EQ(pool->NewBlock(h3), nullptr);
    ASSERT_EQ(Fill(pool.Get(), h3, std::string(500, 'z')), nullptr);
    ASSERT_EQ(pool->Flush(), nullptr);
    ASSERT_EQ(pool->DeleteBlock(h2), nullptr);
    const uint32_t before = container->GetSize();
    ASSERT_EQ(pool->Flush(), nullptr);
    EXPECT_LE(container->GetSize(), before);  // an old list stored behind the data is cut off
    const uint32_t count = Word(container.Get(), 20), offset = Word(container.Get(), 16);
    ASSERT_GT(count, 0u);
    EXPECT_LT(offset + 8 * count, container->GetSize());
    EXPECT_EQ(CheckBlockPool(pool.Get()), nullptr);
    pool.Reset();

    RCPtr<IPool> again;
    ASSERT_EQ(OpenBlockPool(again, container.Get()), nullptr);
    EXPECT_EQ(CheckBlockPool(again.Get()), nullptr);
    ASSERT_EQ(again->OpenBlock(b, h), nullptr);
    EXPECT_EQ(Content(b.Get()), "abcd");
    ASSERT_EQ(again->OpenBlock(b, h3), nullptr);
    EXPECT_EQ(Content(b.Get()), std::string(500, 'z'));
}

// Random operations against a model, with the invariants checked all along and after a reopen.
TEST(BlockPool, RandomOperationsKeepThePoolConsistent) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        std::mt19937 rng(seed);
        RCPtr<CMemBlock> container = CreateMemBlock(4096);
        std::map<uint32_t, std::string> model;
        {
            RCPtr<IPool> pool;
            ASSERT_EQ(CreateBlockPool(pool, container.Get()), nullptr);
            std::map<uint32_t, RCPtr<IBlock>> open;
            for (int step = 0; step < 1500; ++step) {
                const uint32_t op = rng() % 10;
                if (op == 0 || model.empty()) {
                    uint32_t h = 0;
                    ASSERT_EQ(pool->NewBlock(h), nullptr);
                    ASSERT_EQ(model.count(h), 0u);
                    model[h] = "";
                    continue;
                }
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                const uint32_t h = it->first;
                std::string& m = it->second;
                if (op == 1) {
                    open.erase(h);
                    ASSERT_EQ(pool->DeleteBlock(h), nullptr);
                    model.erase(it);
                } else if (op == 2) {
                    open.erase(h);  // closing flushes the block into the table
                } else if (op == 3) {
                    ASSERT_EQ(pool->Flush(), nullptr);
                } else {
                    RCPtr<IBlock>& b = open[h];
                    if (!b) {
                        ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
                    }
                    const uint32_t n = (rng() % 4 == 0) ? rng() % 20000 : rng() % 600;
                    ASSERT_EQ(b->SetSize(n), nullptr);
                    const size_t keep = std::min<size_t>(m.size(), n);
                    m.resize(n);
                    for (size_t i = keep; i < n; ++i) m[i] = char(rng());
                    if (n > keep) {
                        ASSERT_EQ(b->Write(uint32_t(keep), m.data() + keep, uint32_t(n - keep)), nullptr);
                    }
                    if (rng() % 3 == 0) {
                        ASSERT_EQ(b->Flush(), nullptr);
                    }
                }
                ASSERT_EQ(CheckBlockPool(pool.Get()), nullptr) << FindThreadErrorSlot() << " seed " << seed << " step " << step;
            }
            for (auto& [h, b] : open) ASSERT_EQ(Content(b.Get()), model[h]);
        }
        RCPtr<IPool> pool;
        ASSERT_EQ(OpenBlockPool(pool, container.Get()), nullptr);
        ASSERT_EQ(CheckBlockPool(pool.Get()), nullptr) << FindThreadErrorSlot();
        for (auto& [h, bytes] : model) {
            RCPtr<IBlock> b;
            ASSERT_EQ(pool->OpenBlock(b, h), nullptr);
            ASSERT_EQ(Content(b.Get()), bytes) << "handle " << h;
        }
    }
}

// Each kind of damage is refused when the pool opens or the block is opened, never read past.
TEST(BlockPool, DamagedContainersAreRefused) {
    RCPtr<CMemBlock> good = CreateMemBlock(256);
    {
        RCPtr<IPool> pool;
        ASSERT_EQ(CreateBlockPool(pool, good.Get()), nullptr);
        uint32_t h = 0;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(pool->NewBlock(h), nullptr);
            ASSERT_EQ(Fill(pool.Get(), h, std::string(100 + i * 50, char('a' + i))), nullptr);
        }
        ASSERT_EQ(pool->DeleteBlock(2), nullptr);
        ASSERT_EQ(pool->NewBlock(h), nullptr);  // a block with no spans yet
    }
    const std::string bytes(static_cast<char*>(good->GetData()), good->GetSize());
    const uint32_t tableOffset = Word(good.Get(), 28);
    struct Case {
        const char* name;
        uint32_t at;  // 0xFFFFFFFF: cut the container to `value` bytes instead
        uint32_t value;
        ErrorCat open;  // the failure of opening, or null when opening a block fails
    };
    const Case cases[] = {
        {"magic", 0, 0x4C555043, Err::InvalidFormat},
        {"no spans", 8, 0, Err::InvalidFormat},
        {"too many spans", 8, 1000000, Err::InvalidFormat},
        {"table beyond the end", 28, 0x7FFFFFF0, Err::InvalidFormat},
        {"table length", 32, 0x7FFFFFF0, Err::InvalidFormat},
        {"table of a partial record", 32, 65, Err::InvalidFormat},
        {"free list count", 20, 0x10000000, Err::InvalidFormat},
        {"free list offset", 16, 0xFFFFFFF0, Err::InvalidFormat},
        {"short header", 0xFFFFFFFF, 20, Err::BlockError},
        {"short span table", 0xFFFFFFFF, 60, Err::InvalidFormat},
        {"block span offset", tableOffset, 0xFFFFFF00, nullptr},
        {"block span length", tableOffset + 4, 0x7FFFFFFF, nullptr},
        {"block span into the header", tableOffset, 4, nullptr},
    };
    for (const Case& c : cases) {
        RCPtr<CMemBlock> bad = CreateMemBlock(256);
        ASSERT_EQ(bad->SetSize(uint32_t(bytes.size())), nullptr);
        memcpy(bad->GetData(), bytes.data(), bytes.size());
        if (c.at == 0xFFFFFFFF) {
            ASSERT_EQ(bad->SetSize(c.value), nullptr);
        } else {
            PutWord(bad.Get(), c.at, c.value);
        }
        RCPtr<IPool> pool;
        ErrorCat err = OpenBlockPool(pool, bad.Get());
        if (c.open) {
            EXPECT_EQ(err, c.open) << c.name;
            EXPECT_FALSE(pool) << c.name;
            continue;
        }
        ASSERT_EQ(err, nullptr) << c.name;
        RCPtr<IBlock> b;
        EXPECT_EQ(pool->OpenBlock(b, 1), Err::PoolError) << c.name;
        EXPECT_EQ(pool->DeleteBlock(1), Err::PoolError) << c.name;
    }
}

}  // namespace
