// The relation table of one player: masks follow player 0's relation to itself, other players are
// outside the table, and the three values survive a persistence round trip.
#include "VYK/World/geDiplomacy.h"

#include <gtest/gtest.h>

#include "support/PersistStreams.h"

namespace VYK {
namespace {

TEST(Diplomacy, NewTableAnswersZero) {
    // A fresh table holds 0 everywhere, even in the neutral mask, although relation 0 reads as
    // neutral once it has been set. The masks are filled by SetRelation and are not worked out
    // from the relation when asked.
    Diplomacy d;
    EXPECT_EQ(d.GetPlayerCount(), 1);
    EXPECT_EQ(d.GetEnemyMask(0), 0);
    EXPECT_EQ(d.GetNeutralMask(0), 0);
    EXPECT_EQ(d.GetRelation(0, 0), 0);
}

TEST(Diplomacy, MasksFollowTheRelationOfPlayerZero) {
    struct Case {
        int32_t relation, enemy, neutral;
    };
    // Relation 0 sets bit 0 of the neutral mask and 1 sets bit 0 of the enemy mask. Other values,
    // such as 2 and -1, are stored as given but set neither.
    const Case cases[] = {{0, 0, 1}, {1, 1, 0}, {2, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        Diplomacy d;
        d.SetRelation(0, 0, c.relation);
        EXPECT_EQ(d.GetRelation(0, 0), c.relation);
        EXPECT_EQ(d.GetEnemyMask(0), c.enemy) << c.relation;
        EXPECT_EQ(d.GetNeutralMask(0), c.neutral) << c.relation;
    }
}

TEST(Diplomacy, OtherPlayersAreOutsideTheTable) {
    Diplomacy d;
    d.SetRelation(0, 0, Relation::Enemy);
    // Pairs that would index past the one entry change nothing and read as 0.
    const int32_t pairs[][2] = {{0, 1}, {1, 0}, {-1, 1}, {7, -7}, {1, 1}, {0x7FFFFFFF, 0}};
    // Both players must be checked one by one: {-1, 1} and {7, -7} would each give index 0 in a
    // one-wide table, and so overwrite the real entry.
    for (const auto& p : pairs) {
        d.SetRelation(p[0], p[1], Relation::Neutral);
        EXPECT_EQ(d.GetRelation(p[0], p[1]), 0);
    }
    EXPECT_EQ(d.GetRelation(0, 0), Relation::Enemy);
    EXPECT_EQ(d.GetEnemyMask(0), 1);
    EXPECT_EQ(d.GetEnemyMask(1), 0);
    EXPECT_EQ(d.GetNeutralMask(-1), 0);
}

TEST(Diplomacy, PlayerMaskTakesTheNonNegativeRemainder) {
    Diplomacy d;
    // The mask is one bit at the player number modulo 32, so 33 gives bit 1. A negative number
    // wraps upwards: -33 leaves 31, the top bit.
    const int32_t cases[][2] = {{0, 1}, {1, 2}, {33, 2}, {31, int32_t(0x80000000)},
                                {-1, int32_t(0x80000000)}, {-32, 1}, {-33, int32_t(0x80000000)}};
    for (const auto& c : cases) EXPECT_EQ(d.PlayerMask(c[0]), c[1]) << c[0];
}

TEST(Diplomacy, PersistsMasksThenRelations) {
    Diplomacy d;
    d.SetRelation(0, 0, Relation::Enemy);
    const std::string bytes = TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
        ASSERT_EQ(d.Persist(s), nullptr);
    });
    // Three little-endian 32-bit words: enemy mask 1, neutral mask 0, relation 1.
    EXPECT_EQ(TestSupport::Hex(bytes), "01 00 00 00 00 00 00 00 01 00 00 00");

    Diplomacy back;
    auto in = TestSupport::ReadPersisted(bytes);
    ASSERT_EQ(back.Persist(in.Get()), nullptr);
    EXPECT_EQ(back.GetEnemyMask(0), 1);
    EXPECT_EQ(back.GetNeutralMask(0), 0);
    EXPECT_EQ(back.GetRelation(0, 0), Relation::Enemy);

    // A stream cut inside the relation fails.
    Diplomacy cut;
    // Ten bytes hold both masks whole but only two of the relation's four.
    auto short_in = TestSupport::ReadPersisted(bytes.substr(0, 10));
    EXPECT_NE(cut.Persist(short_in.Get()), nullptr);
}

TEST(Diplomacy, IsMadeByTheFactoryUnderItsClassId) {
    // The factory hands back a raw pointer, which the test has to delete.
    QAR::IPersistent* made = QAR::GetPersistFactory()->CreatePlain(QAR::FourCC("dipl"));
    ASSERT_NE(made, nullptr);
    EXPECT_NE(dynamic_cast<Diplomacy*>(made), nullptr);
    delete made;
}

}  // namespace
}  // namespace VYK
