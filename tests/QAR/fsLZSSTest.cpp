#include "QAR/fsLZSS.h"

#include <gtest/gtest.h>

#include <vector>

#include "QAR/fsCompressed.h"
#include "support/SampleData.h"

using namespace QAR;

namespace {

std::vector<uint8_t> EncodeLZSS(const std::vector<uint8_t>& in, uint8_t parameter = 0xC4) {
    std::vector<uint8_t> out((in.size() * 9 >> 3) + 2);
    uint32_t n = 0;
    EXPECT_TRUE(LZSSEncode(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), parameter, n));
    out.resize(n);
    return out;
}

bool DecodeLZSS(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t capacity,
                uint8_t parameter = 0xC4) {
    out.assign(capacity, 0);
    uint32_t n = 0;
    if (!LZSSDecode(in.data(), uint32_t(in.size()), out.data(), capacity, parameter, n)) return false;
    out.resize(n);
    return true;
}

// Builds an expected stream token by token.
struct Stream {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64);
    MsbBitWriter bits{bytes.data(), 64};
    Stream& Literal(uint8_t b) {
        bits.Put(0x100u | b, 9);
        return *this;
    }
    Stream& Copy(uint32_t distance, uint32_t length, int w = 12, int b = 4) {
        bits.Put((((1u << w) - distance) << b) | (length - 2), 1 + w + b);
        return *this;
    }
    std::vector<uint8_t> Done() {
        bytes.resize(bits.Finish());
        return bytes;
    }
};

}  // namespace

TEST(LZSS, GoldenStreams) {
    EXPECT_EQ(EncodeLZSS({0x41}), (std::vector<uint8_t>{0xA0, 0x80}));
    EXPECT_EQ(EncodeLZSS({0x41, 0x41, 0x41, 0x41}), (std::vector<uint8_t>{0xA0, 0xBF, 0xFC, 0x40}));
    // A run of 40: one literal, then copies of the longest length 17, 17 and the rest 5, all at d = 1.
    EXPECT_EQ(EncodeLZSS(std::vector<uint8_t>(40, 7)), Stream().Literal(7).Copy(1, 17).Copy(1, 17).Copy(1, 5).Done());
    // Four distinct bytes: 36 bits in 5 bytes, longer than the page itself.
    EXPECT_EQ(EncodeLZSS({1, 2, 3, 4}).size(), 5u);
    // 0xA1: 12-bit copies of at most 3 bytes.
    EXPECT_EQ(EncodeLZSS({9, 9, 9, 9}, 0xA1), Stream().Literal(9).Copy(1, 3, 10, 1).Done());
    EXPECT_EQ(EncodeLZSS({}).size(), 0u);
}

TEST(LZSS, OfTwoEqualMatchesTheOneBelowTheInputIsTaken) {
    // At "abd" the tree holds "abc" (below it, 6 back) and "abe" (above it, 3 back), both matching
    // two bytes: the one below wins, so the copy reaches 6 back.
    const std::vector<uint8_t> in = {'a', 'b', 'c', 'a', 'b', 'e', 'a', 'b', 'd'};
    const std::vector<uint8_t> stream = EncodeLZSS(in);
    EXPECT_EQ(stream, Stream().Literal('a').Literal('b').Literal('c').Copy(3, 2).Literal('e').Copy(6, 2).Literal('d').Done());
    std::vector<uint8_t> out;
    ASSERT_TRUE(DecodeLZSS(stream, out, 9));
    EXPECT_EQ(out, in);
}

TEST(LZSS, DecodesGoldenStreamsAndStopsBeforeTheLastByte) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(DecodeLZSS({0xA0, 0x80}, out, 16));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x41}));
    // The padding after the copy is never read as a token, whatever its bits are.
    ASSERT_TRUE(DecodeLZSS({0xA0, 0xBF, 0xFC, 0x7F}, out, 16));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x41, 0x41, 0x41, 0x41}));
    ASSERT_TRUE(DecodeLZSS({}, out, 16, 0x00));
    EXPECT_TRUE(out.empty());
}

TEST(LZSS, AcceptsExactlyFifteenParameterBytes) {
    int accepted = 0;
    const std::vector<uint8_t> literal = {0xA0, 0x80};
    for (int p = 0; p < 256; ++p) {
        const int w = p >> 4, b = p & 15;
        const bool expected = w >= 10 && w <= 12 && b >= 1 && b <= 5;
        EXPECT_EQ(LZSSParameterSupported(uint8_t(p)), expected) << p;
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeLZSS(literal, out, 16, uint8_t(p)), expected) << p;
        accepted += expected;
    }
    EXPECT_EQ(accepted, 15);
    EXPECT_FALSE(LZSSParameterSupported(0xA6));
    EXPECT_FALSE(LZSSParameterSupported(0xC6));
}

TEST(LZSS, RoundTripsEveryParameterAndKindOfData) {
    const std::vector<std::vector<uint8_t>> inputs = {
        TestSupport::RandomBytes(0x8000), std::vector<uint8_t>(0x8000, 0), TestSupport::TextLikeBytes(0x8000),
        TestSupport::TextLikeBytes(5001, 3), TestSupport::RandomBytes(3), {0x55}};
    for (int w = 10; w <= 12; ++w) {
        for (int b = 1; b <= 5; ++b) {
            const uint8_t parameter = uint8_t(w << 4 | b);
            for (const auto& in : inputs) {
                const std::vector<uint8_t> stream = EncodeLZSS(in, parameter);
                std::vector<uint8_t> out;
                ASSERT_TRUE(DecodeLZSS(stream, out, uint32_t(in.size()), parameter)) << int(parameter);
                ASSERT_EQ(out, in) << int(parameter) << " size " << in.size();
            }
        }
    }
    // Text-like data must actually shrink.
    const auto text = TestSupport::TextLikeBytes(0x8000);
    EXPECT_LT(EncodeLZSS(text).size(), text.size() / 2);
}

TEST(LZSS, EncoderFailsWhenTheStreamDoesNotFit) {
    const auto in = TestSupport::RandomBytes(100);
    std::vector<uint8_t> out(100);
    uint32_t n = 0;
    EXPECT_FALSE(LZSSEncode(in.data(), 100, out.data(), 100, 0xC4, n));
    EXPECT_FALSE(LZSSEncode(in.data(), 100, out.data(), 100, 0xC6, n));
}

TEST(LZSS, DamagedStreamsFailInsideTheirBuffers) {
    std::vector<uint8_t> out;
    // A copy before anything was written reaches before the output.
    EXPECT_FALSE(DecodeLZSS(Stream().Copy(1, 3).Literal(0).Done(), out, 64));
    // More output than the page holds.
    EXPECT_FALSE(DecodeLZSS(EncodeLZSS(std::vector<uint8_t>(40, 1)), out, 39));
    // A copy whose bits run past the input.
    std::vector<uint8_t> cut = EncodeLZSS({5, 5, 5, 5, 5, 5, 5});
    cut.resize(3);
    cut[1] &= 0xBF;  // keep the literal, make the next token a copy
    EXPECT_FALSE(DecodeLZSS(cut, out, 64));
    // An offset field of 0 passes bytes over without writing them.
    ASSERT_TRUE(DecodeLZSS(Stream().Literal(3).Copy(4096, 4).Literal(4).Done(), out, 64));
    EXPECT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[5], 4);

    // Noise decoded into a small page never escapes it.
    for (uint32_t seed = 1; seed < 200; ++seed) {
        const auto noise = TestSupport::RandomBytes(seed % 64 + 1, seed);
        DecodeLZSS(noise, out, 32);
    }
}
