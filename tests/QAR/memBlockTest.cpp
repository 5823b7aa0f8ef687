#include "QAR/memBlock.h"

#include "QAR/crPersist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace QAR;

TEST(MemBlock, GrowsByGranularityAndKeepsData) {
    RCPtr<CMemBlock> b = CreateMemBlock(256);
    EXPECT_EQ(b->GetSize(), 0u);
    EXPECT_EQ(b->GetCapacity(), 0u);
    EXPECT_EQ(b->GetData(), nullptr);

    ASSERT_EQ(b->SetSize(1), nullptr);
    EXPECT_EQ(b->GetCapacity(), 256u);
    const uint8_t x = 0x5A;
    ASSERT_EQ(b->Write(0, &x, 1), nullptr);

    ASSERT_EQ(b->SetSize(257), nullptr);
    EXPECT_EQ(b->GetCapacity(), 512u);
    uint8_t y = 0;
    ASSERT_EQ(b->Read(0, &y, 1), nullptr);
    EXPECT_EQ(y, 0x5A);

    // Shrinking keeps the memory and the bytes below the new size.
    void* data = b->GetData();
    ASSERT_EQ(b->SetSize(1), nullptr);
    EXPECT_EQ(b->GetCapacity(), 512u);
    EXPECT_EQ(b->GetData(), data);
}

// A block written in many small growths (a persistence stream grows it 1 MiB at a time) moves its
// bytes a bounded number of times: capacity grows by half again at least. The bytes a stream
// writes into it are the same as into a block sized once beforehand.
TEST(MemBlock, GrowthIsGeometricAndStreamBytesStayTheSame) {
    RCPtr<CMemBlock> grown = CreateMemBlock(256);
    int moves = 0;
    for (uint32_t mib = 1; mib <= 64; ++mib) {
        const void* before = grown->GetData();
        ASSERT_EQ(grown->SetSize(mib << 20), nullptr);
        moves += grown->GetData() != before;
        EXPECT_GE(grown->GetCapacity(), mib << 20);
    }
    EXPECT_LE(moves, 12);

    const auto write = [](IBlock* block) {
        RCPtr<IPersistStream> out = CreatePersistStream(1, RCPtr<IBlock>(block));
        for (int32_t i = 0; i < 600000; ++i) {
            int32_t v = i * 7919;
            ASSERT_EQ(out->Persist(v), nullptr);
        }
    };
    RCPtr<CMemBlock> growing = CreateMemBlock(256);
    write(growing.Get());
    std::vector<uint8_t> memory(CStaticMemBlockSizeable::kBufferLength);
    RCPtr<CMemBlock> fixed = CreateSizeableStaticMemBlock(memory.data());
    write(fixed.Get());
    ASSERT_EQ(growing->GetSize(), fixed->GetSize());
    EXPECT_EQ(std::memcmp(growing->GetData(), fixed->GetData(), growing->GetSize()), 0);
}

// Past 1 MiB the bytes live in the system's pages: every byte written survives each growth, the
// grown bytes read as zero, and a block emptied and grown again starts afresh.
TEST(MemBlock, BytesSurviveGrowthFromTheHeapIntoPages) {
    RCPtr<CMemBlock> b = CreateMemBlock(4096);
    uint32_t written = 0;
    for (uint32_t size : {1000u, (1u << 20) - 1, 1u << 20, 3u << 20, (9u << 20) + 5}) {
        ASSERT_EQ(b->SetSize(size), nullptr) << size;
        auto* p = static_cast<uint8_t*>(b->GetData());
        for (uint32_t i = 0; i < written; ++i) ASSERT_EQ(p[i], uint8_t(i * 13 + (i >> 12))) << size << " at " << i;
        for (uint32_t i = written; i < size; ++i) p[i] = uint8_t(i * 13 + (i >> 12));
        written = size;
    }
    ASSERT_EQ(b->SetSize(0), nullptr);
    EXPECT_EQ(b->GetData(), nullptr);
    ASSERT_EQ(b->SetSize(2u << 20), nullptr);
    const auto* p = static_cast<const uint8_t*>(b->GetData());
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[(2u << 20) - 1], 0);
}

TEST(MemBlock, ResizeToZeroFreesData) {
    RCPtr<CMemBlock> b = CreateMemBlock(4096);
    ASSERT_EQ(b->SetSize(100), nullptr);
    EXPECT_EQ(b->GetCapacity(), 4096u);
    ASSERT_EQ(b->SetSize(0), nullptr);
    EXPECT_EQ(b->GetData(), nullptr);
    EXPECT_EQ(b->GetCapacity(), 0u);
    EXPECT_EQ(b->Read(0, nullptr, 0), nullptr);
}

TEST(MemBlock, ReadAndWriteStayInsideTheSize) {
    RCPtr<CMemBlock> b = CreateMemBlock();
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(b->Write(0, buf, 4), Err::BlockError);  // the writer must resize first
    EXPECT_STREQ(FindThreadErrorSlot(), "Block Error -> block size is exceeded");

    ASSERT_EQ(b->SetSize(8), nullptr);
    ASSERT_EQ(b->Write(0, buf, 8), nullptr);
    uint8_t out[9] = {};
    EXPECT_EQ(b->Read(4, out, 4), nullptr);  // ends exactly at the size
    EXPECT_EQ(memcmp(out, buf + 4, 4), 0);

    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(b->Read(4, out, 5), Err::BlockError);  // one byte more
    EXPECT_STREQ(FindThreadErrorSlot(), "Block Error -> boundary check error");
    EXPECT_EQ(out[0], 0xEE);  // a failed read copies nothing
    EXPECT_EQ(b->Read(9, out, 0), Err::BlockError);
    EXPECT_EQ(b->Read(0xFFFFFFFF, out, 2), Err::BlockError);  // no wrap-around of offset + count
    EXPECT_EQ(b->Write(8, buf, 0), nullptr);
    EXPECT_EQ(b->Write(7, buf, 2), Err::BlockError);
}

TEST(MemBlock, MoveHandlesOverlapBothWays) {
    RCPtr<CMemBlock> b = CreateMemBlock();
    const uint32_t n = 0x30000;  // larger than one move buffer
    ASSERT_EQ(b->SetSize(n), nullptr);
    auto* p = static_cast<uint8_t*>(b->GetData());
    std::vector<uint8_t> ref(n);
    for (uint32_t i = 0; i < n; ++i) ref[i] = p[i] = uint8_t(i * 7 + (i >> 8));

    ASSERT_EQ(b->Move(100, 0, n - 100), nullptr);
    memmove(ref.data() + 100, ref.data(), n - 100);
    EXPECT_EQ(memcmp(p, ref.data(), n), 0);

    ASSERT_EQ(b->Move(0, 0x10001, n - 0x10001), nullptr);
    memmove(ref.data(), ref.data() + 0x10001, n - 0x10001);
    EXPECT_EQ(memcmp(p, ref.data(), n), 0);

    EXPECT_EQ(b->Move(0, 1, n), Err::BlockError);
    EXPECT_EQ(b->Move(n, 0, 1), Err::BlockError);
    EXPECT_EQ(b->Move(n, 0, 0), nullptr);
}

TEST(StaticMemBlock, OnlyItsOwnSizeIsAccepted) {
    uint8_t mem[10] = {};
    {
        RCPtr<CMemBlock> b = CreateStaticMemBlock(mem, 10);
        EXPECT_EQ(b->GetData(), mem);
        EXPECT_EQ(b->SetSize(10), nullptr);
        EXPECT_EQ(b->SetSize(9), Err::NotSizable);
        EXPECT_STREQ(FindThreadErrorSlot(),
                     "Memory block is not sizable -> trying to change size of static memory block");
        EXPECT_EQ(b->SetSize(11), Err::NotSizable);
        const char text[] = "abc";
        EXPECT_EQ(b->Write(7, text, 3), nullptr);
        EXPECT_EQ(b->Write(8, text, 3), Err::BlockError);
    }
    // The block forgot the creator's memory without freeing it.
    EXPECT_EQ(memcmp(mem + 7, "abc", 3), 0);
}

TEST(StaticMemBlock, SizeableKeepsALogicalSizeBelowItsBuffer) {
    std::unique_ptr<uint8_t[]> mem(new uint8_t[CStaticMemBlockSizeable::kBufferLength]);
    RCPtr<CMemBlock> b = CreateSizeableStaticMemBlock(mem.get());
    EXPECT_EQ(b->GetSize(), 0u);
    // Writes are bounded by the buffer, so a writer may fill first and set the size afterwards.
    const uint32_t v = 0x12345678;
    EXPECT_EQ(b->Write(0x1000, &v, 4), nullptr);
    EXPECT_EQ(b->Write(CStaticMemBlockSizeable::kBufferLength - 3, &v, 4), Err::BlockError);
    EXPECT_EQ(b->SetSize(0x1FFFFFF), nullptr);
    EXPECT_EQ(b->GetSize(), 0x1FFFFFFu);
    EXPECT_EQ(b->SetSize(0x2000000), Err::BlockError);
    EXPECT_EQ(b->GetSize(), 0x1FFFFFFu);
}
