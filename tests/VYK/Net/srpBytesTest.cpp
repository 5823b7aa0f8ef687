// Byte strings, big numbers and the random pool of the password logins.
#include "VYK/Net/srpBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "SrpTestSupport.h"
#include "VYK/Net/srpNumber.h"
#include "VYK/Net/srpRandom.h"
#include "VYK/Net/srpSha1.h"

namespace {

using VYK::SrpBytes;
using VYK::SrpNumber;
using VYK::SrpView;

// An allocator that remembers, for each block it takes back, whether every byte was zero.
struct WipeWatch {
    static inline std::vector<bool> releasedClean;
    static inline std::vector<size_t> sizes;
    static void* Allocate(size_t size) {
        sizes.push_back(size);
        // A size header in front lets release see the whole block.
        size_t* block = static_cast<size_t*>(std::malloc(sizeof(size_t) + size));
        *block = size;
        return block + 1;
    }
    static void Release(void* data) {
        size_t* block = static_cast<size_t*>(data) - 1;
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        bool clean = true;
        for (size_t i = 0; i < *block; ++i) clean = clean && bytes[i] == 0;
        releasedClean.push_back(clean);
        std::free(block);
    }
};

SrpView View(const char* text) { return VYK::AsSrpView(text); }

TEST(SrpBytes, NewStringIsEmptyText) {
    SrpBytes bytes;
    EXPECT_EQ(bytes.Length(), 0u);
    EXPECT_EQ(bytes.Capacity(), 0u);
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes.Data()), "");
}

TEST(SrpBytes, GrowthTakesTheLargestOfNeedTwiceAndFour) {
    WipeWatch::sizes.clear();
    SrpBytes bytes({WipeWatch::Allocate, WipeWatch::Release});
    ASSERT_TRUE(bytes.Set(View("ab")));       // needs 3: at least 4
    ASSERT_TRUE(bytes.Append(View("c")));     // 4 fits
    ASSERT_TRUE(bytes.Append(View("d")));     // needs 5: twice 4
    ASSERT_TRUE(bytes.Append(View("efghijklmnopqrstuvwxyz")));  // needs 27: more than twice 8
    ASSERT_TRUE(bytes.SetLength(3));          // shrinking keeps the block
    EXPECT_EQ(WipeWatch::sizes, (std::vector<size_t>{4, 8, 27}));
    EXPECT_EQ(bytes.Text(), "abc");
    EXPECT_EQ(bytes.Data()[3], 0);
}

TEST(SrpBytes, GrowingFillsZerosBeforeTheTerminatingZero) {
    SrpBytes bytes;
    ASSERT_TRUE(bytes.Set(View("xyz")));
    ASSERT_TRUE(bytes.SetLength(6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Data()), 7), std::string("xyz\0\0\0\0", 7));
    ASSERT_TRUE(bytes.SetText("hi"));
    EXPECT_EQ(bytes.Text(), "hi");
}

TEST(SrpBytes, EveryBlockIsWipedBeforeRelease) {
    WipeWatch::releasedClean.clear();
    {
        SrpBytes bytes({WipeWatch::Allocate, WipeWatch::Release});
        ASSERT_TRUE(bytes.Set(View("secret")));
        ASSERT_TRUE(bytes.Append(View(" that grows past its block")));  // the old block goes back
    }
    EXPECT_EQ(WipeWatch::releasedClean, (std::vector<bool>{true, true}));
}

TEST(SrpNumber, MinimalAndPaddedBytes) {
    SrpBytes out;
    SrpNumber zero;
    ASSERT_TRUE(zero.ToBytes(out));
    EXPECT_TRUE(out.Empty());
    ASSERT_TRUE(zero.ToBytes(out, 4));
    EXPECT_EQ(SrpTest::Hex(out.View()), "00000000");

    // Leading zero bytes are dropped on the way in; padding never cuts a longer number.
    const uint8_t bytes[] = {0, 0, 1, 2, 3};
    SrpNumber n{SrpView(bytes)};
    EXPECT_EQ(n.BitLength(), 17u);
    ASSERT_TRUE(n.ToBytes(out));
    EXPECT_EQ(SrpTest::Hex(out.View()), "010203");
    ASSERT_TRUE(n.ToBytes(out, 5));
    EXPECT_EQ(SrpTest::Hex(out.View()), "0000010203");
    ASSERT_TRUE(n.ToBytes(out, 2));
    EXPECT_EQ(SrpTest::Hex(out.View()), "010203");
}

TEST(SrpNumber, Arithmetic) {
    SrpNumber a(1000), b(37), n(101), r;
    r.Add(a, b);
    EXPECT_EQ(r.Compare(1037), 0);
    r.Add(r, 3);
    EXPECT_EQ(r.Compare(1040), 0);
    r.Subtract(a, b);
    EXPECT_EQ(r.Compare(963), 0);
    r.Multiply(a, b);
    EXPECT_EQ(r.Compare(37000), 0);
    r.Mod(r, n);
    EXPECT_EQ(r.Compare(37000 % 101), 0);
    r.ModMultiply(a, b, n);
    EXPECT_EQ(r.Compare(37000 % 101), 0);
    r.ModPower(b, a, n);  // 37^1000 mod 101: 37^100 = 1 (Fermat), so 1
    EXPECT_EQ(r.Compare(1), 0);
    EXPECT_LT(b.Compare(a), 0);
    EXPECT_GT(a.Compare(b), 0);
    r.MarkSecret();
    r.Wipe();
    EXPECT_TRUE(r.IsZero());
}

// The pool's sequence from a fixed seed: block k is SHA-1 of the pool after k steps, and each step
// hashes the step counter (4 bytes, little endian) and the pool.
std::vector<uint8_t> ExpectedStream(const VYK::SrpDigest& seed, size_t blocks) {
    std::vector<uint8_t> stream;
    VYK::SrpDigest pool = seed;
    for (uint32_t k = 0; k < blocks; ++k) {
        const VYK::SrpDigest block = VYK::SrpSha1::Of(pool);
        stream.insert(stream.end(), block.begin(), block.end());
        VYK::SrpSha1 next;
        const uint8_t counter[4] = {uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16), uint8_t(k >> 24)};
        next.Update(counter, 4);
        next.Update(pool);
        pool = next.Finish();
    }
    return stream;
}

TEST(SrpRandom, FixedSeedGivesTheBlockSequence) {
    VYK::SrpDigest seed;
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = uint8_t(i * 7 + 1);
    VYK::SrpSeedRandomWith(seed);
    const std::vector<uint8_t> expected = ExpectedStream(seed, 3);

    uint8_t none[1] = {0xAA};
    ASSERT_TRUE(VYK::SrpRandomBytes(none, 0));
    EXPECT_EQ(none[0], 0xAA);
    std::vector<uint8_t> got(25);
    ASSERT_TRUE(VYK::SrpRandomBytes(got.data(), 25));  // block 1 and 5 bytes of block 2
    EXPECT_EQ(got, std::vector<uint8_t>(expected.begin(), expected.begin() + 25));
    got.assign(15, 0);
    ASSERT_TRUE(VYK::SrpRandomBytes(got.data(), 15));  // the rest of block 2
    EXPECT_EQ(got, std::vector<uint8_t>(expected.begin() + 25, expected.begin() + 40));
    got.assign(20, 0);
    ASSERT_TRUE(VYK::SrpRandomBytes(got.data(), 20));
    EXPECT_EQ(got, std::vector<uint8_t>(expected.begin() + 40, expected.end()));
}

}  // namespace
