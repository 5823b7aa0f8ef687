#include "QAR/crRandom.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace QAR {
namespace {

TEST(RandomTest, SeedZeroGivesTheSeededWordsThenRegenerates) {
    std::unique_ptr<IRandomGenerator> rng(CreateRandomGenerator());
    EXPECT_EQ(rng->Next(), 0x00261E27);
    EXPECT_EQ(rng->Next(), 0x52F60985);
    EXPECT_EQ(rng->Next(), 0x22972E15);
    for (int i = 3; i < 624; ++i) {
        int32_t v = rng->Next();
        // Seeded words have bits 31 and 15 clear.
        ASSERT_EQ(uint32_t(v) & 0x80008000u, 0u) << i;
    }
    // Draws 625.. come from the first regeneration of the state, untempered.
    EXPECT_EQ(rng->Next(), 0x48434A42);
    EXPECT_EQ(rng->Next(), 0x067DFFAD);
    EXPECT_EQ(rng->Next(), 0x21AB9C59);
    for (int i = 3; i < 623; ++i) rng->Next();
    EXPECT_EQ(rng->Next(), 0x14C5DABF);
    EXPECT_EQ(rng->Next(), 0x1EA6CB9D);  // second regeneration
}

TEST(RandomTest, SeedRestartsTheSequence) {
    RandomGenMercenneTwister a, b;
    a.Seed(12345);
    b.Seed(12345);
    EXPECT_EQ(a.Next(), 0x1DA04ADC);
    EXPECT_EQ(a.Next(), 0x64C3566D);
    b.Next();
    b.Next();
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(a.Next(), b.Next()) << i;
    a.Seed(0);
    EXPECT_EQ(a.Next(), 0x00261E27);
}

TEST(RandomTest, RangeAndBelow) {
    RandomGenMercenneTwister rng, reference;
    // An empty or reversed range returns lo without drawing.
    EXPECT_EQ(rng.Range(5, 5), 5);
    EXPECT_EQ(rng.Range(9, -3), 9);
    // Below(1) draws one value and returns 0.
    EXPECT_EQ(rng.Below(1), 0);
    reference.Next();
    EXPECT_EQ(rng.Next(), reference.Next());

    // lo + draw mod (hi - lo).
    struct Case {
        int32_t lo, hi;
    } cases[] = {{0, 10}, {-50, 50}, {1000, 1001}, {-7, -2}, {0, INT_MAX}};
    for (const Case& c : cases) {
        for (int i = 0; i < 200; ++i) {
            int32_t draw = reference.Next();
            int32_t v = rng.Range(c.lo, c.hi);
            ASSERT_EQ(v, int32_t(c.lo + draw % (int64_t(c.hi) - c.lo))) << c.lo << ".." << c.hi;
        }
    }
}

TEST(RandomTest, RangeWiderThanHalfTheIntegersStaysInside) {
    // The span wraps negative in 32-bit arithmetic; results must still lie in [lo, hi) and the
    // span -1 must not trap.
    RandomGenMercenneTwister rng;
    for (int i = 0; i < 1000; ++i) {
        int32_t v = rng.Range(INT_MIN, INT_MAX);
        ASSERT_LT(v, INT_MAX);
        v = rng.Range(-2000000000, 2000000000);
        ASSERT_GE(v, -2000000000);
        ASSERT_LT(v, 2000000000);
    }
}

}  // namespace
}  // namespace QAR
