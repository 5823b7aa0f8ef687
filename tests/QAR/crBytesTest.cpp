/*
 * Checks the little-endian load and store helpers, the ByteReader cursor and its bounds checks,
 * and the encoding of a memory address with its size. The layout test compares stored bytes with
 * literals before loading them back, so a store and a load sharing one wrong order would still
 * fail. The reader tests first walk a packed array field by field, then try reads on blocks one
 * byte too short and exactly long enough. The reader works on the caller's memory, so each test
 * keeps its array alive as long as the reader.
 */
#include "QAR/crBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QAR/fsFileSystem.h"

using namespace QAR;

TEST(Bytes, LittleEndianLayoutAndRoundTrips) {
    uint8_t b[8];
    StoreLE16(b, 0xA1B2);
    EXPECT_EQ(b[0], 0xB2);
    EXPECT_EQ(b[1], 0xA1);
    EXPECT_EQ(LoadLE16(b), 0xA1B2);

    StoreLE32(b, 0x80C1D2E3u);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0xE3, 0xD2, 0xC1, 0x80}));
    EXPECT_EQ(LoadLE32(b), 0x80C1D2E3u);

    // All eight bytes differ, so swapped halves would show, and the top byte 0xF1 has its high bit
    // set.
    const uint64_t wide = 0xF102030405060708ull;
    StoreLE64(b, wide);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 8), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 0xF1}));
    EXPECT_EQ(LoadLE64(b), wide);

    // Every high bit survives: no sign extension on the way in or out.
    for (uint64_t v : {uint64_t(0), ~uint64_t(0), uint64_t(0x8000000000000000ull), uint64_t(0x80000000u)}) {
        StoreLE64(b, v);
        EXPECT_EQ(LoadLE64(b), v);
        // The casts keep the low bits: 0x80000000 still has its top bit as 32 bits but becomes 0
        // as 16, so only the all-ones value sets the high bit in the 16-bit pass.
        StoreLE32(b, uint32_t(v));
        EXPECT_EQ(LoadLE32(b), uint32_t(v));
        StoreLE16(b, uint16_t(v));
        EXPECT_EQ(LoadLE16(b), uint16_t(v));
    }
}

TEST(Bytes, ReaderReadsFieldsInOrder) {
    // The fields are packed at offsets 0, 1, 3 and 7 without padding and end at 1 + 2 + 4 + 8 =
    // 15, where the three letters begin.
    const uint8_t data[] = {0x7F, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b', 'c'};
    ByteReader in(data, sizeof data);
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    ASSERT_TRUE(in.ReadU8(u8));
    ASSERT_TRUE(in.ReadU16(u16));
    ASSERT_TRUE(in.ReadU32(u32));
    ASSERT_TRUE(in.ReadU64(u64));
    EXPECT_EQ(u8, 0x7F);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u32, 0x12345678u);
    EXPECT_EQ(u64, 0x0807060504030201ull);
    EXPECT_EQ(in.Position(), 15u);
    const uint8_t* span = nullptr;
    // The span takes 'a' and 'b' and moves the cursor to 17, leaving just 'c' for ReadBytes.
    ASSERT_TRUE(in.ReadSpan(span, 2));
    EXPECT_EQ(span, data + 15);  // points into the block, no copy
    char last = 0;
    ASSERT_TRUE(in.ReadBytes(&last, 1));
    EXPECT_EQ(last, 'c');
    EXPECT_TRUE(in.AtEnd());
    EXPECT_EQ(in.Remaining(), 0u);
}

// Each read is tried on a block holding one byte less than it needs, and on one holding exactly
// that much: the short read fails without moving the cursor or touching its output.
TEST(Bytes, ReaderRefusesEveryReadThatDoesNotFit) {
    struct Case {
        const char* what;
        size_t need;
        bool (*read)(ByteReader&, uint64_t&);
    };
    // Outputs start as 0xEE, so a refused read that left them alone reports 0xEE. A span reports
    // it for a pointer still null, and a skip, having no output, reports it regardless.
    const Case cases[] = {
        {"u8", 1, [](ByteReader& r, uint64_t& out) { uint8_t v = 0xEE; bool ok = r.ReadU8(v); out = v; return ok; }},
        {"u16", 2, [](ByteReader& r, uint64_t& out) { uint16_t v = 0xEEEE; bool ok = r.ReadU16(v); out = v; return ok; }},
        {"u32", 4, [](ByteReader& r, uint64_t& out) { uint32_t v = 0xEEEEEEEE; bool ok = r.ReadU32(v); out = v; return ok; }},
        {"u64", 8, [](ByteReader& r, uint64_t& out) { uint64_t v = 0xEEEEEEEEEEEEEEEEull; bool ok = r.ReadU64(v); out = v; return ok; }},
        {"bytes", 5, [](ByteReader& r, uint64_t& out) { uint8_t v[5]; std::memset(v, 0xEE, 5); bool ok = r.ReadBytes(v, 5); out = v[4]; return ok; }},
        {"span", 5, [](ByteReader& r, uint64_t& out) { const uint8_t* p = nullptr; bool ok = r.ReadSpan(p, 5); out = p ? *p : 0xEE; return ok; }},
        {"skip", 3, [](ByteReader& r, uint64_t& out) { out = 0xEE; return r.Skip(3); }},
    };
    // Sixteen bytes cover the longest block, 1 + 8, and the filler 0x01 cannot be mistaken for the
    // 0xEE mark.
    const std::vector<uint8_t> ones(16, 0x01);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At the start of a short block, and after a one-byte field when only need - 1 remain.
        for (size_t before : {size_t(0), size_t(1)}) {
            // For u32 with before = 1 the block has 4 bytes: after the skip 3 remain, the read of
            // 4 fails and the position stays 1.
            ByteReader shortBlock(ones.data(), before + c.need - 1);
            ASSERT_TRUE(shortBlock.Skip(before));
            uint64_t out = 0;
            EXPECT_FALSE(c.read(shortBlock, out));
            EXPECT_EQ(shortBlock.Position(), before);
            EXPECT_EQ(out & 0xFF, 0xEEu);

            ByteReader exact(ones.data(), before + c.need);
            ASSERT_TRUE(exact.Skip(before));
            EXPECT_TRUE(c.read(exact, out));
            EXPECT_TRUE(exact.AtEnd());
        }
    }
}

TEST(Bytes, ReaderOverNothingAndHugeCounts) {
    ByteReader empty(nullptr, 0);
    uint8_t b = 0;
    EXPECT_TRUE(empty.AtEnd());
    EXPECT_FALSE(empty.ReadU8(b));
    EXPECT_TRUE(empty.ReadBytes(nullptr, 0));  // a zero-length field always fits
    EXPECT_TRUE(empty.Skip(0));

    // A count read from a damaged file can be anything; it must not wrap the bounds check.
    const uint8_t data[4] = {};
    ByteReader in(data, sizeof data);
    // The cursor must leave 0 for the sum to overflow: 1 + SIZE_MAX wraps to 0, which a check
    // adding position and count would accept.
    ASSERT_TRUE(in.Skip(1));
    const uint8_t* p = nullptr;
    EXPECT_FALSE(in.ReadSpan(p, SIZE_MAX));
    EXPECT_FALSE(in.Skip(SIZE_MAX - 1));
    EXPECT_EQ(in.Remaining(), 3u);
}

TEST(Bytes, MemoryAddressValueIsAddressThenSizeLittleEndian) {
    uint8_t value[kMemoryAddressValueSize];
    EncodeMemoryAddress(value, 0x00007F1122334455ull, 0x01020304u);
    // The address fills eight bytes, its two zero top bytes included, so the size starts at offset
    // 8.
    const uint8_t expected[kMemoryAddressValueSize] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x7F, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(value, expected, sizeof value), 0);
    uint64_t address = 0;
    uint32_t size = 0;
    DecodeMemoryAddress(value, address, size);
    EXPECT_EQ(address, 0x00007F1122334455ull);
    EXPECT_EQ(size, 0x01020304u);
}
