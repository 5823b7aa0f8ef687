// Zeroed blocks from the system: zero on arrival, writable to the last byte, small and large.
#include <gtest/gtest.h>

#include <cstring>

#include "Platform/Sys/sysPages.h"

namespace {

TEST(SysPages, BlocksArriveZeroedAndWritable)
{
    // Below one large page, one large page exactly, and a size that ends inside a page.
    for (size_t bytes : {size_t(16), size_t(2) << 20, (size_t(5) << 20) + 123}) {
        auto* block = static_cast<unsigned char*>(Sys::AllocZeroedPages(bytes));
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_EQ(block[0], 0) << bytes;
        EXPECT_EQ(block[bytes / 2], 0) << bytes;
        EXPECT_EQ(block[bytes - 1], 0) << bytes;
        std::memset(block, 0xAB, bytes);
        EXPECT_EQ(block[bytes - 1], 0xAB) << bytes;
        Sys::FreePages(block, bytes);
    }
}

// Growing keeps the bytes and adds zero bytes, shrinking keeps the bytes below the new size;
// a null block is a fresh one.
TEST(SysPages, ResizedBlocksKeepTheirBytes)
{
    auto* block = static_cast<unsigned char*>(Sys::ResizePages(nullptr, 0, 5000));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < 5000; ++i) block[i] = static_cast<unsigned char>(i * 7);
    size_t bytes = 5000;
    for (size_t next : {(size_t(3) << 20) + 17, size_t(12) << 20, size_t(6000)}) {
        block = static_cast<unsigned char*>(Sys::ResizePages(block, bytes, next));
        ASSERT_NE(block, nullptr) << next;
        for (size_t i = 0; i < 5000; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7)) << next;
        EXPECT_EQ(block[next - 1], 0) << next;
        bytes = next;
    }
    Sys::FreePages(block, bytes);
}

TEST(SysPages, EmptyRequestsAndNullFrees)
{
    EXPECT_EQ(Sys::AllocZeroedPages(0), nullptr);
    Sys::FreePages(nullptr, 4096);  // nothing to give back
}

}  // namespace
