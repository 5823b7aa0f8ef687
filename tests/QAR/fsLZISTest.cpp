#include "QAR/fsLZIS.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "QAR/fsCompressed.h"
#include "support/SampleData.h"

using namespace QAR;

namespace {

std::vector<uint8_t> Encode(const std::vector<uint8_t>& in, int method = 2) {
    LZISMethod m{};
    EXPECT_TRUE(GetLZISMethod(method, m));
    std::vector<uint8_t> out(4 * in.size() / 3 + 218);
    uint32_t n = 0;
    EXPECT_TRUE(LZISEncode(in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), m.chainLog,
                           m.niceLength, m.lazyLimit, n));
    out.resize(n);
    return out;
}

bool Decode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint32_t capacity) {
    out.assign(capacity, 0);
    uint32_t n = 0;
    if (!LZISDecode(in.data(), uint32_t(in.size()), out.data(), capacity, n)) return false;
    out.resize(n);
    return true;
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A plain reader of the stream layout, bit by bit, independent of the codec's tables: gives the
// tokens as "L<byte>", "M<length>@<distance>" and "E", and the code lengths it read.
struct Parsed {
    std::vector<std::string> tokens;
    std::vector<int> literalLengths, distanceLengths;
    int selectors[2] = {-1, -1};
    uint64_t bitsRead = 0;
};

Parsed Parse(const std::vector<uint8_t>& s) {
    static const int kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static const int kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                      33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                      1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    Parsed p;
    uint64_t pos = 0;
    auto bit = [&]() -> int {
        const int b = (s.at(pos >> 3) >> (7 - (pos & 7))) & 1;
        ++pos;
        return b;
    };
    auto get = [&](int n) {
        uint32_t v = 0;
        while (n--) v = v << 1 | uint32_t(bit());
        return v;
    };
    auto table = [&](int count, std::vector<int>& lengths, int& selector) {
        selector = int(get(2));
        std::map<std::pair<int, uint32_t>, int> codes;
        for (int i = 0; i < count; ++i) lengths.push_back(int(get(selector + 2)));
        uint32_t code = 0;
        for (int len = 1; len <= 31; ++len) {
            for (int i = 0; i < count; ++i)
                if (lengths[size_t(i)] == len) codes[{len, code++}] = i;
            code <<= 1;
        }
        return codes;
    };
    auto literals = table(286, p.literalLengths, p.selectors[0]);
    auto distances = table(60, p.distanceLengths, p.selectors[1]);
    auto symbol = [&](const std::map<std::pair<int, uint32_t>, int>& codes) {
        uint32_t code = 0;
        for (int len = 1; len <= 31; ++len) {
            code = code << 1 | uint32_t(bit());
            auto it = codes.find({len, code});
            if (it != codes.end()) return it->second;
        }
        ADD_FAILURE() << "no code";
        return 285;
    };
    for (;;) {
        const int sym = symbol(literals);
        if (sym == 285) break;
        if (sym < 256) {
            p.tokens.push_back("L" + std::to_string(sym));
            continue;
        }
        const int length = kLenBase[sym - 256] + int(get(kLenExtra[sym - 256]));
        const int d = symbol(distances);
        const int j = d >> 1;
        const int extra = j < 4 ? 0 : (j - 2) / 2 - 1;  // RFC 1951's extra bits of code j, minus the one in the symbol
        const int distance = kDistBase[j] + 2 * int(get(extra < 0 ? 0 : extra)) + (d & 1);
        p.tokens.push_back("M" + std::to_string(length) + "@" + std::to_string(distance));
    }
    p.tokens.push_back("E");
    p.bitsRead = pos;
    return p;
}

std::vector<std::string> Literals(const std::string& s) {
    std::vector<std::string> out;
    for (unsigned char c : s) out.push_back("L" + std::to_string(c));
    return out;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(LZIS, SingleByteGivesTheMinimalStream) {
    const std::vector<uint8_t> stream = Encode({0x78});
    ASSERT_EQ(stream.size(), 88u);  // 574 + 122 + 2 bits
    const Parsed p = Parse(stream);
    EXPECT_EQ(p.bitsRead, 698u);
    EXPECT_EQ(p.selectors[0], 0);
    EXPECT_EQ(p.selectors[1], 0);
    for (int i = 0; i < 286; ++i) EXPECT_EQ(p.literalLengths[size_t(i)], (i == 0x78 || i == 285) ? 1 : 0) << i;
    for (int len : p.distanceLengths) EXPECT_EQ(len, 0);
    EXPECT_EQ(p.tokens, (std::vector<std::string>{"L120", "E"}));
    // 0x78 has code 0 and the end symbol code 1: the bits after both tables are 0, 1, then padding.
    EXPECT_EQ(stream[87], 0x40);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Decode(stream, out, 1));
    EXPECT_EQ(out, (std::vector<uint8_t>{0x78}));
}

TEST(LZIS, AMergedGroupStandsBehindTheGroupsOfItsFrequency) {
    // Frequencies x 2, y 1, z 1, end 1: z and the end merge into a group of 2 that stands behind x,
    // so y joins them next and x alone gets one bit (ahead of x, x and y would merge: all of 2 bits).
    const std::vector<uint8_t> stream = Encode({'x', 'x', 'y', 'z'});
    const Parsed p = Parse(stream);
    EXPECT_EQ(p.tokens, (std::vector<std::string>{"L120", "L120", "L121", "L122", "E"}));
    EXPECT_EQ(p.literalLengths['x'], 1);
    EXPECT_EQ(p.literalLengths['y'], 2);
    EXPECT_EQ(p.literalLengths['z'], 3);
    EXPECT_EQ(p.literalLengths[285], 3);
    EXPECT_EQ(p.selectors[0], 0);  // 3 bits at most: length fields of 2 bits
    EXPECT_EQ(p.bitsRead, 706u);    // 2 + 286 x 2 + 2 + 60 x 2 + 1 + 1 + 2 + 3 + 3
    EXPECT_EQ(stream.size(), 89u);
    std::vector<uint8_t> out;
    ASSERT_TRUE(Decode(stream, out, 4));
    EXPECT_EQ(out, (std::vector<uint8_t>{'x', 'x', 'y', 'z'}));
}

TEST(LZIS, RunOf259IsOneLiteralAndOneLongestMatch) {
    const Parsed p = Parse(Encode(std::vector<uint8_t>(259, 'z')));
    EXPECT_EQ(p.tokens, (std::vector<std::string>{"L122", "M258@1", "E"}));
    // Symbol 284 carries 258; the only distance symbol used (0) gets a partner code of length 1.
    EXPECT_GT(p.literalLengths[284], 0);
    EXPECT_EQ(p.distanceLengths[0], 1);
    int partners = 0;
    for (size_t i = 1; i < p.distanceLengths.size(); ++i) partners += p.distanceLengths[i] == 1;
    EXPECT_EQ(partners, 1);
}

TEST(LZIS, MethodsDifferInSearchAndLazyMatching) {
    // At "abcdefgh" the newest 3-byte match ("abc" at 0) hides a 7-byte one a byte later.
    const std::string text = "abcbcdefgh!abcdefgh";
    const auto head = Literals("abcbcdefgh!");
    EXPECT_EQ(Parse(Encode(Bytes(text), 2)).tokens, Concat(head, {"L97", "M7@9", "E"}));
    // Method 1 takes every match of 3 bytes or more at once.
    EXPECT_EQ(Parse(Encode(Bytes(text), 1)).tokens, Concat(head, {"M3@11", "M5@9", "E"}));
}

TEST(LZIS, ALaterMatchMustAlsoBeatTheMatchThatWouldFollowTheShortOne) {
    // At the second "ABCDEFGHI": "ABC" matches 3, the 6 of "DEFGHI" would follow it, so the 5 of
    // "BCDEF" a byte later falls short of max(3 + 1, 3 + 6 - 2) = 7 and "ABC" is kept.
    const std::string text = "ABCz_BCDEFx-DEFGHIy=ABCDEFGHI!";
    EXPECT_EQ(Parse(Encode(Bytes(text), 2)).tokens,
              Concat(Concat(Concat(Literals("ABCz_BCDEFx-"), {"M3@5"}), Literals("GHIy=")), {"M3@20", "M6@11", "L33", "E"}));
}

TEST(LZIS, MethodOneTriesOnlyTheTwoNewestPositions) {
    // "xyz1" is followed by two other "xyz" sequences; the long match with the oldest one is out of
    // reach for method 1 but found by method 2.
    const std::string text = "xyz12345678|xyzA|xyzB#xyz12345678";
    const auto m1 = Parse(Encode(Bytes(text), 1)).tokens;
    const auto m2 = Parse(Encode(Bytes(text), 2)).tokens;
    EXPECT_EQ(std::vector<std::string>(m1.end() - 4, m1.end()), (std::vector<std::string>{"L35", "M3@5", "M8@22", "E"}));
    EXPECT_EQ(std::vector<std::string>(m2.end() - 3, m2.end()), (std::vector<std::string>{"L35", "M11@22", "E"}));
}

TEST(LZIS, DistanceSymbols) {
    struct Case {
        uint32_t distance, symbol, extra;
        int bits;
    };
    const Case cases[] = {{1, 0, 0, 0},  {2, 2, 0, 0},   {3, 4, 0, 0},         {4, 6, 0, 0},
                          {5, 8, 0, 0},  {6, 9, 0, 0},   {7, 10, 0, 0},        {8, 11, 0, 0},
                          {9, 12, 0, 1}, {12, 13, 1, 1}, {24577, 58, 0, 12},   {32768, 59, 4095, 12}};
    for (const Case& c : cases) {
        uint32_t symbol = 99, extra = 99;
        int bits = -1;
        LZISDistanceSymbol(c.distance, symbol, extra, bits);
        EXPECT_EQ(symbol, c.symbol) << c.distance;
        EXPECT_EQ(extra, c.extra) << c.distance;
        EXPECT_EQ(bits, c.bits) << c.distance;
    }
}

TEST(LZIS, MethodsAndEncoderArguments) {
    LZISMethod m{};
    ASSERT_TRUE(GetLZISMethod(1, m));
    EXPECT_EQ(m.chainLog, 1);
    ASSERT_TRUE(GetLZISMethod(3, m));
    EXPECT_EQ(m.niceLength, 255);
    EXPECT_FALSE(GetLZISMethod(0, m));
    EXPECT_FALSE(GetLZISMethod(4, m));

    uint8_t in[8] = {1, 2, 3}, out[300];
    uint32_t n = 99;
    EXPECT_TRUE(LZISEncode(in, 0, out, sizeof(out), 5, 50, 4, n));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(LZISEncode(in, 3, out, sizeof(out), 0, 50, 4, n));
    EXPECT_FALSE(LZISEncode(in, 3, out, sizeof(out), 9, 50, 4, n));
    EXPECT_FALSE(LZISEncode(in, 3, out, sizeof(out), 5, 4, 50, n));
    EXPECT_FALSE(LZISEncode(in, 3, out, 5, 5, 50, 4, n));
    EXPECT_FALSE(LZISEncode(in, 3, out, 80, 5, 50, 4, n));  // the tables alone need 88 bytes
}

TEST(LZIS, RoundTripsEveryMethodAndKindOfData) {
    const std::vector<std::vector<uint8_t>> inputs = {
        TestSupport::RandomBytes(0x8000), std::vector<uint8_t>(0x8000, 0), TestSupport::TextLikeBytes(0x8000),
        TestSupport::TextLikeBytes(7777, 5), TestSupport::RandomBytes(2), {0}};
    for (int method = 1; method <= 3; ++method) {
        for (const auto& in : inputs) {
            const auto stream = Encode(in, method);
            std::vector<uint8_t> out;
            ASSERT_TRUE(Decode(stream, out, uint32_t(in.size()))) << method;
            ASSERT_EQ(out, in) << method << " size " << in.size();
        }
    }
    const auto text = TestSupport::TextLikeBytes(0x8000);
    EXPECT_LT(Encode(text, 2).size(), text.size() / 3);
}

TEST(LZIS, DamagedStreamsFail) {
    const auto in = TestSupport::TextLikeBytes(3000);
    const auto stream = Encode(in);
    std::vector<uint8_t> out;

    auto longer = stream;
    longer.push_back(0);
    EXPECT_FALSE(Decode(longer, out, 3000));
    auto shorter = stream;
    shorter.pop_back();
    EXPECT_FALSE(Decode(shorter, out, 3000));
    for (size_t n = 1; n <= 5; ++n) EXPECT_FALSE(Decode(std::vector<uint8_t>(stream.begin(), stream.begin() + ptrdiff_t(n)), out, 3000));
    EXPECT_FALSE(Decode(stream, out, 2999));  // output capacity

    // Flipped bits anywhere never read or write outside the buffers.
    for (size_t i = 0; i < stream.size() * 8; i += 7) {
        auto damaged = stream;
        damaged[i >> 3] ^= uint8_t(0x80 >> (i & 7));
        Decode(damaged, out, 3000);
    }
    for (uint32_t seed = 1; seed < 100; ++seed) Decode(TestSupport::RandomBytes(seed * 3, seed), out, 512);
}
