#include "QAR/crRandom.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "support/PersistStreams.h"
#include "QAR/crPersist.h"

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

std::string Saved(RandomGenMercenneTwister& rng) {
    return TestSupport::WritePersisted([&](IPersistStream* s) { ASSERT_EQ(rng.Persist(s), nullptr); });
}

TEST(RandomTest, PersistedGeneratorContinuesTheSequence) {
    for (int drawn : {0, 1, 623, 624, 1000}) {
        SCOPED_TRACE(drawn);
        RandomGenMercenneTwister original, restored;
        original.Seed(77);
        for (int i = 0; i < drawn; ++i) original.Next();
        std::string bytes = Saved(original);
        ASSERT_EQ(bytes.size(), 2500u);
        EXPECT_EQ(uint8_t(bytes[0]), uint8_t(4 * (drawn > 624 ? drawn - 624 : drawn)));

        auto in = TestSupport::ReadPersisted(bytes);
        ASSERT_EQ(restored.Persist(in.Get()), nullptr);
        for (int i = 0; i < 1500; ++i) ASSERT_EQ(restored.Next(), original.Next()) << i;
    }
}

// A saved state with the given offset and every word set to one value.
std::string StateBytes(int32_t offset, uint32_t word) {
    std::string bytes;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes += char(v >> (8 * i));
    };
    put(uint32_t(offset));
    for (int i = 0; i < 624; ++i) put(word);
    return bytes;
}

TEST(RandomTest, StoredOffsetOutsideTheStateIsRefused) {
    for (int32_t offset : {-4, 2, 2497, 2500, 0x7FFFFFFC}) {
        SCOPED_TRACE(offset);
        RandomGenMercenneTwister rng, reference;
        auto in = TestSupport::ReadPersisted(StateBytes(offset, 5));
        EXPECT_EQ(rng.Persist(in.Get()), Err::PersistError);
        EXPECT_EQ(rng.Next(), reference.Next());  // the generator keeps its own state
    }
    // 2496 is the exhausted state: the next draw regenerates first.
    RandomGenMercenneTwister rng;
    auto in = TestSupport::ReadPersisted(StateBytes(2496, 5));
    ASSERT_EQ(rng.Persist(in.Get()), nullptr);
    EXPECT_NE(rng.Next(), 5);
}

TEST(RandomTest, ShortStateFailsWithBlockError) {
    RandomGenMercenneTwister rng;
    std::string bytes = StateBytes(8, 9);
    auto in = TestSupport::ReadPersisted(bytes.substr(0, 1000));
    EXPECT_EQ(rng.Persist(in.Get()), Err::BlockError);
}

TEST(RandomTest, TheWordThatCannotBeNegated) {
    RandomGenMercenneTwister rng;
    auto in = TestSupport::ReadPersisted(StateBytes(0, 0x80000000u));
    ASSERT_EQ(rng.Persist(in.Get()), nullptr);
    EXPECT_EQ(uint32_t(rng.Next()), 0x80000000u);
    // Range folds the negative remainder back into [lo, hi): -2^31 mod 10 is -8, so 2.
    EXPECT_EQ(rng.Range(0, 10), 2);
    EXPECT_EQ(rng.Range(-5, 5), -3);
    EXPECT_EQ(rng.Range(0, 0x40000000), 0);
}

}  // namespace
}  // namespace QAR
