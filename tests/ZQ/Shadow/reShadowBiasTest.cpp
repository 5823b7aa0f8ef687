// Shadow bias entries from the script table: order of the default and terrain entries, the
// built-in pair, values and faces read by key, culls swapped for a mirroring projection, lookups
// by index, class bindings onto entities with their messages, and readers beside a re-read.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZQ/Device/FakeGameWorld.h"
#include "ZQ/Device/FakeScriptReader.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Shadow/reShadowBias.h"
#include "support/LogCapture.h"

using namespace ZQ;
using ZQTest::FakeScriptReader;

namespace {

// Makes distinct addresses, 0x1000 for 1 and 0x2000 for 2, that serve as map keys. No entity lies
// behind them, so they must not be dereferenced.
const VYK::Entity* EntityAt(int n) { return reinterpret_cast<const VYK::Entity*>(uintptr_t(0x1000 * n)); }

// Lists the names by index, since the index is what entities are bound to and so the order
// matters.
std::vector<std::string> Names(const ShadowBias& bias) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < bias.GetCount(); ++i) out.push_back(bias.GetEntry(i).name);
    return out;
}

// The table is not handed the reader or the world: a test changes the fakes and then calls Init
// for names and class bindings, ReadValues for values and faces, and Apply for the projection. The
// fakes are declared first, so they are built before the table and destroyed after it.
class ShadowBiasTest : public ::testing::Test {
protected:
    // Changes what the script would answer and nothing else; the bias entries stay as they are
    // until the next Init or ReadValues.
    void Table(std::vector<FakeScriptReader::Table> tables) { reader.tables = std::move(tables); }

    FakeScriptReader reader;
    ZQTest::FakeGameWorld world;
    std::map<const VYK::Entity*, int32_t>& entities = world.entityBias;
    ShadowBias bias;
};

TEST_F(ShadowBiasTest, DefaultAndTerrainMoveToTheFrontWithTheirNamesKept) {
    Table({{"a", {}}, {"terrain", {}}, {"default", {}}});
    bias.Init();
    EXPECT_EQ(Names(bias), (std::vector<std::string>{"default", "terrain", "a"}));
    // Any case, the last of equal names.
    Table({{"TERRAIN", {}}, {"b", {}}, {"Default", {}}, {"dEfault", {}}});
    bias.Init();
    // The result fits exchanging places, not shifting: dEfault swaps with TERRAIN at index 0, then
    // TERRAIN, now at index 3, swaps with b at index 1. That is why b ends up last, behind the
    // other Default.
    EXPECT_EQ(Names(bias), (std::vector<std::string>{"dEfault", "TERRAIN", "Default", "b"}));
}

TEST_F(ShadowBiasTest, WithoutTheTableOrEitherEntryOnlyTheBuiltInPairIsLeft) {
    struct Case {
        const char* what;
        bool hasGlobal;
        std::vector<FakeScriptReader::Table> tables;
        bool message;
    };
    // Either entry missing discards the whole table, including "a". The message is expected just
    // for the missing table; an incomplete or empty one falls back silently.
    const Case cases[] = {{"no table", false, {}, true},
                          {"no terrain", true, {{"default", {}}, {"a", {}}}, false},
                          {"no default", true, {{"terrain", {}}, {"a", {}}}, false},
                          {"empty", true, {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::LogCapture log;
        reader.hasGlobal = c.hasGlobal;
        Table(c.tables);
        // A new table for each case, so entries left by the previous one cannot satisfy the
        // checks.
        ShadowBias fresh;
        fresh.Init();
        fresh.ReadValues();
        // The capitals tell the built-in pair from the lower-case names in the script tables
        // above.
        EXPECT_EQ(Names(fresh), (std::vector<std::string>{"Default", "Terrain"}));
        const ShadowBiasEntry terrain = fresh.GetEntry(1);
        EXPECT_FLOAT_EQ(terrain.sssb, 0.75f);
        EXPECT_FLOAT_EQ(terrain.ssrb, 0.01f);
        EXPECT_EQ(terrain.cull, ShadowCull::Clockwise);
        EXPECT_EQ(fresh.GetEntry(0).cull, ShadowCull::CounterClockwise);
        const std::string text = log.Text();
        const size_t at = text.find("ShadowBias::Init() failed to initialize - using default settings! See "
                                    "reShadowBias.h for more info!");
        EXPECT_EQ(at != std::string::npos, c.message) << text;
        if (c.message) {
            EXPECT_NE(text.find("[Debug"), std::string::npos) << text;
        }
    }
}

TEST_F(ShadowBiasTest, ValuesAndFacesAreReadByKey) {
    Table({{"default", {{"sssb", "1.5"}, {"tsrb", "-2"}, {"faces", "FRONT"}}},
           {"terrain", {{"ssdb", "0.5"}, {"faces", "back"}}},
           {"a", {{"faces", "All"}}},
           {"b", {{"faces", "sideways"}}},
           {"c'] or true --", {{"ssrb", "4"}, {"faces", "bAcK"}}}});
    bias.Init();
    bias.ReadValues();
    const ShadowBiasEntry d = bias.GetEntry(0);
    EXPECT_FLOAT_EQ(d.sssb, 1.5f);
    EXPECT_FLOAT_EQ(d.tsrb, -2.0f);
    // A key the table does not give reads as 0.
    EXPECT_FLOAT_EQ(d.ssdb, 0.0f);
    EXPECT_EQ(d.cull, ShadowCull::CounterClockwise);
    EXPECT_FLOAT_EQ(bias.GetEntry(1).ssdb, 0.5f);
    EXPECT_EQ(bias.GetEntry(1).cull, ShadowCull::Clockwise);
    EXPECT_EQ(bias.GetEntry(2).cull, ShadowCull::None);
    // A word that is neither front nor back gives no culling, the same as "all".
    EXPECT_EQ(bias.GetEntry(3).cull, ShadowCull::None);
    // The name with a quote is only ever a key.
    EXPECT_EQ(bias.GetEntry(4).name, "c'] or true --");
    EXPECT_FLOAT_EQ(bias.GetEntry(4).ssrb, 4.0f);
    EXPECT_EQ(bias.GetEntry(4).cull, ShadowCull::Clockwise);
    bool readByKey = false;
    // The reader records its reads as table, entry and key joined by slashes. Finding the odd name
    // whole between the slashes shows that it was passed as a key and not parsed as script.
    for (const std::string& path : reader.reads) readByKey |= path == "ShadowBias/c'] or true --/ssrb";
    EXPECT_TRUE(readByKey);
}

TEST_F(ShadowBiasTest, AMirroringProjectionSwapsEveryCullButTheTerrainsAndNone) {
    Table({{"default", {{"faces", "front"}}},
           {"terrain", {{"faces", "front"}}},
           {"back", {{"faces", "back"}}},
           {"all", {{"faces", "all"}}}});
    bias.Init();
    bias.ReadValues();
    ShaderParams params;
    struct Case {
        int32_t kind;
        int32_t culls[4];
    };
    // The numbers are culls: 1 none, 2 clockwise, 3 counter-clockwise. The entries read as 3, 3,
    // 2, 1, and the degenerate kind turns them into 2, 3, 3, 1, with the terrain at index 1 left
    // out.
    const Case cases[] = {{ShadowProjection::Degenerate, {2, 3, 3, 1}},
                          {ShadowProjection::Perspective, {3, 3, 2, 1}},
                          {ShadowProjection::Degenerate, {2, 3, 3, 1}}};
    // The values are not read again between the kinds, so going to perspective and back shows that
    // Apply restores the culls that were read and that swaps do not pile up.
    for (const Case& c : cases) {
        params.SetShadowProjectionKind(c.kind);
        bias.Apply(params);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(bias.GetEntry(i).cull, c.culls[i]) << c.kind << " entry " << i;
    }
}

TEST_F(ShadowBiasTest, AnIndexOutsideTheTableGivesTheDefaultEntry) {
    Table({{"default", {{"sssb", "2"}}}, {"terrain", {}}, {"a", {{"sssb", "5"}}}});
    bias.Init();
    bias.ReadValues();
    // The table has three entries, so 3 is the first index past its end. Negative ones must be
    // caught as well, and 2.0 is the default entry's value.
    for (int32_t index : {-1, 3, 1000, INT32_MIN}) EXPECT_FLOAT_EQ(bias.GetEntry(index).sssb, 2.0f) << index;
    EXPECT_FLOAT_EQ(bias.GetEntry(2).sssb, 5.0f);
    EXPECT_EQ(bias.GetEntry(2).name, "a");
}

TEST_F(ShadowBiasTest, ClassesBindTheirEntityToTheNamedEntry) {
    Table({{"default", {}}, {"terrain", {}}, {"Tree", {}}, {"rock", {}}});
    // Each row gives the class, the bias name it asks for, its entity and the entity's name. The
    // indices are default 0, terrain 1, Tree 2 and rock 3, and names match in any case. Oak and
    // Birch share one entity but ask for different entries.
    reader.classes = {{"Oak", "tree", EntityAt(1), "oak_entity"},
                      {"Stone", "Rock", EntityAt(2), "stone_entity"},
                      {"NoEntity", "rock", nullptr, ""},
                      {"NoBias", "", EntityAt(3), "plain"},
                      {"Ground", "terrain", EntityAt(4), "ground"},
                      {"Odd", "Unknown", EntityAt(5), "odd"},
                      {"Birch", "rock", EntityAt(1), "oak_entity"}};
    // Set beforehand to something other than 0, so that an index left alone differs from one reset
    // to the default.
    entities[EntityAt(5)] = 2;
    TestSupport::LogCapture log;
    bias.Init();
    EXPECT_EQ(entities[EntityAt(1)], 3);  // the second binding wins
    EXPECT_EQ(entities[EntityAt(2)], 3);
    EXPECT_EQ(entities[EntityAt(3)], 0);
    EXPECT_EQ(entities[EntityAt(4)], 1);
    EXPECT_EQ(entities[EntityAt(5)], 2);  // an unknown name leaves the index as it was
    const std::string text = log.Text();
    const std::string collision = "ShadowBias collision - Birch class, oak_entity entity!";
    const size_t first = text.find(collision);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(collision, first + 1), std::string::npos) << "logged once";
    // Stone's entity had no earlier binding, so moving it to index 3 is not a collision.
    EXPECT_EQ(text.find("collision - Stone"), std::string::npos);
    EXPECT_NE(text.find("ShadowBias::Init() - class 'Odd' refered to not specified shadow bias 'Unknown'!"),
              std::string::npos)
        << text;
}

TEST_F(ShadowBiasTest, ClassesBindAgainstTheBuiltInPairWhenTheTableLacksAnEntry) {
    // The terrain entry is missing, so the built-in pair takes over, and Field still finds Terrain
    // at index 1 there.
    Table({{"default", {}}, {"a", {}}});
    reader.classes = {{"Field", "Terrain", EntityAt(1), "field"}, {"Hut", "default", EntityAt(2), "hut"}};
    TestSupport::LogCapture log;
    bias.Init();
    EXPECT_EQ(entities[EntityAt(1)], 1);
    // The default entry is index 0, which a binding never names: the class is reported.
    EXPECT_EQ(entities[EntityAt(2)], 0);
    EXPECT_NE(log.Text().find("class 'Hut' refered to not specified shadow bias 'default'!"), std::string::npos);
}

TEST_F(ShadowBiasTest, WithoutTheTableNoClassIsBound) {
    reader.hasGlobal = false;
    reader.classes = {{"Field", "Terrain", EntityAt(1), "field"}};
    bias.Init();
    // Asked with count because the index operator would add the missing key and give 0, which
    // looks like a binding to the default.
    EXPECT_EQ(entities.count(EntityAt(1)), 0u);
}

// Frame threads copy entries while the logic thread re-reads: a copy is always one whole entry.
TEST_F(ShadowBiasTest, EntriesAreCopiedWholeWhileTheValuesAreReRead) {
    // Both values are equal in every version of the table written by this test, so a copy in which
    // they differ mixes two reads.
    Table({{"default", {{"sssb", "1"}, {"tsrb", "1"}}}, {"terrain", {}}});
    bias.Init();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread frame([&] {
        while (!done.load()) {
            const ShadowBiasEntry e = bias.GetEntry(0);
            if (e.sssb != e.tsrb) torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        const std::string v = std::to_string(i % 7);
        // The reader's table is changed and read on this thread alone; the frame thread shares
        // just the bias table, through GetEntry.
        reader.tables[0].values = {{"sssb", v}, {"tsrb", v}};
        bias.ReadValues();
    }
    // Must come before the join, as the frame thread loops until it sees the flag.
    done.store(true);
    frame.join();
    EXPECT_EQ(torn.load(), 0);
}

// Readers keep copies while the generation stays: it moves with every change of the entries and
// only then, and no two tables share one.
TEST_F(ShadowBiasTest, TheGenerationMovesWithEveryChangeOfTheEntries) {
    Table({{"default", {{"faces", "front"}, {"sssb", "1"}}}, {"terrain", {}}});
    ShadowBias other;
    EXPECT_NE(bias.GetGeneration(), 0u);
    EXPECT_NE(bias.GetGeneration(), other.GetGeneration());
    uint64_t seen = bias.GetGeneration();
    // Compares with the generation seen at the previous call and remembers the new one, so each
    // call answers for the steps since the last. Leaving one out would blame its change on a later
    // step.
    const auto moved = [&] {
        const uint64_t now = bias.GetGeneration();
        const bool changed = now != seen;
        seen = now;
        return changed;
    };
    bias.Init();
    EXPECT_TRUE(moved());
    bias.ReadValues();
    EXPECT_TRUE(moved());
    ShaderParams params;
    params.SetShadowProjectionKind(ShadowProjection::Perspective);
    bias.Apply(params);
    EXPECT_FALSE(moved()) << "the culls the values brought";
    params.SetShadowProjectionKind(ShadowProjection::Degenerate);
    bias.Apply(params);
    EXPECT_TRUE(moved()) << "mirrored";
    std::vector<ShadowBiasEntry> copy;
    // The copy comes with the generation it belongs to, here the one just seen, so a reader can
    // later tell whether its copy is out of date.
    EXPECT_EQ(bias.CopyEntries(copy), seen);
    ASSERT_EQ(copy.size(), 2u);
    EXPECT_FLOAT_EQ(copy[0].sssb, 1.0f);
    // "front" was read as counter-clockwise, and the degenerate projection applied last has turned
    // it round.
    EXPECT_EQ(copy[0].cull, ShadowCull::Clockwise);
    bias.SetDefaults();
    EXPECT_TRUE(moved());
}

TEST(ShadowBiasFaces, FacesNameACullWithoutRegardToCase) {
    // The whole word has to match: "fronts" and the empty string fall to 1, no culling, just as
    // "all" does.
    const std::pair<const char*, int32_t> cases[] = {{"front", 3}, {"FRONT", 3}, {"Back", 2}, {"back", 2},
                                                     {"all", 1},   {"ALL", 1},   {"", 1},     {"fronts", 1}};
    for (const auto& [faces, cull] : cases) EXPECT_EQ(ShadowCullFromFaces(faces), cull) << faces;
}

TEST(ShadowBiasFactory, ANewTableIsEmptyAndAnswersADefaultEntry) {
    // Before Init there is not even the built-in pair: index 0 is already outside the empty table
    // and gives an entry with an empty name and no culling.
    std::unique_ptr<IShadowBias> made = CreateShadowBias();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetEntry(0).name, "");
    EXPECT_EQ(made->GetEntry(5).cull, ShadowCull::None);
}

}  // namespace
