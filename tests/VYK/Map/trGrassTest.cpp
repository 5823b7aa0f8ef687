// Grass class table and the savegame remap of grass entries.
#include <gtest/gtest.h>

#include "QAR/crRandom.h"
#include "QAR/crSync.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geGrassObjects.h"
#include "VYK/World/geStaticClassData.h"
#include "World/WorldFakes.h"

namespace {

// The names go in from g31 down to g0, so the ascending order found afterwards can only come from
// the sort.
TEST(GrassClasses, TableHoldsThirtyTwoSortedByBytes) {
    VYK::ClearGrassClasses();
    for (int i = 31; i >= 0; --i) ASSERT_TRUE(VYK::AddGrassClass(QAR::StrID(("g" + std::to_string(i)).c_str())));
    // The class number sits in bits 11 to 15 of a grass entry, below the 16 position bits. Five
    // bits give 32 classes, so a 33rd name has to be refused.
    EXPECT_FALSE(VYK::AddGrassClass("one too many"));
    VYK::SortGrassClasses();
    const std::vector<QAR::StrID> classes = VYK::GetGrassClasses();
    ASSERT_EQ(classes.size(), 32u);
    EXPECT_STREQ(classes[0].c_str(), "g0");
    EXPECT_STREQ(classes[1].c_str(), "g1");
    // Sorting compares bytes, not numbers: "g10" comes before "g2" because '1' is less than '2'.
    EXPECT_STREQ(classes[2].c_str(), "g10");
    VYK::ClearGrassClasses();
}

TEST(GrassClasses, RemapRewritesClassBitsAndDropsMissingClasses) {
    VYK::ClearGrassClasses();
    ASSERT_TRUE(VYK::AddGrassClass("B"));
    ASSERT_TRUE(VYK::AddGrassClass("C"));
    // The position in the remap is the class number in the savegame, the value is the number in
    // the current table. With B = 0 and C = 1, the saved list A, C, B gives 255 (no such class
    // now), 1 and 0.
    const std::vector<uint8_t> remap = VYK::BuildGrassClassRemap({"A", "C", "B"});
    EXPECT_EQ(remap, (std::vector<uint8_t>{255, 1, 0}));
    // Classes 0 (A, missing), 1 (C), 2 (B) and 5 (past the saved list); other bits kept.
    VYK::GrassList block = {0xABCD0000u | 0u << 11 | 0x7FF, 0x12340000u | 1u << 11 | 0x7FF,
                            0x00010000u | 2u << 11 | 1, 0x00020000u | 5u << 11};
    // The block is edited in place. Two of the four entries are removed, and the survivors keep
    // their order and their position, size and angle bits.
    VYK::RemapGrassBlock(block, remap);
    EXPECT_EQ(block, (VYK::GrassList{0x12340000u | 1u << 11 | 0x7FF, 0x00010000u | 0u << 11 | 1}));
    VYK::ClearGrassClasses();
}

// A class enters the table when it has static data, the cfBakeInGrass flag and an entity. House
// lacks the flag and Ghost the entity, while Flower shows that an extra flag does no harm.
TEST(GrassClasses, TableBuiltFromClassesThatBakeInGrassWithAnEntity) {
    // Static storage lets the lambda below name the entity without capturing it, and keeps the
    // address valid for as long as the class records point to it.
    static const VYK::Entity entity;
    const auto make = [](const char* name, uint32_t flags, bool withEntity) {
        VYK::StaticClassData* data = VYK::GetOrCreateStaticClassData(QAR::StrID(name));
        data->classflags = flags;
        data->entity = withEntity ? &entity : nullptr;
    };
    make("Stone", VYK::cfBakeInGrass, true);
    make("Flower", VYK::cfBakeInGrass | VYK::cfLuaObject, true);
    make("House", VYK::cfLuaObject, true);
    make("Ghost", VYK::cfBakeInGrass, false);
    make("Fern", VYK::cfBakeInGrass, true);
    // "NoRecord" has no static data at all.
    VYK::SetStaticClassManager(
        new ObjectTest::ClassTree{{"Stone", {}}, {"Flower", {}}, {"House", {}}, {"Ghost", {}}, {"NoRecord", {}}, {"Fern", {}}});
    // A leftover name shows that building replaces the table instead of adding to it: the size
    // must be 3, not 4.
    VYK::AddGrassClass("Stale");
    VYK::BuildGrassClassTable();
    const std::vector<QAR::StrID> classes = VYK::GetGrassClasses();
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_STREQ(classes[0].c_str(), "Fern");
    EXPECT_STREQ(classes[1].c_str(), "Flower");
    EXPECT_STREQ(classes[2].c_str(), "Stone");
    VYK::ClearGrassClasses();
    VYK::DestroyStaticClassData();
}

TEST(GrassCodec, FieldsRoundTripTheirSteps) {
    // A block of 3200 units is split into 256 steps of 12.5. 12 rounds up to step 1 and returns as
    // 12, while 3199 stays at step 255 instead of wrapping to 0 and returns as 3187. 3206 is taken
    // relative to its own block, so it is 6 and gives step 0.
    struct Position {
        int32_t units, byte, back;
    } positions[] = {{0, 0, 0}, {12, 1, 12}, {3199, 255, 3187}, {3200 + 6, 0, 0}, {1600, 128, 1600}};
    for (const Position& p : positions) {
        EXPECT_EQ(VYK::EncodeGrassPosition(p.units), p.byte) << p.units;
        EXPECT_EQ(VYK::DecodeGrassPosition(uint8_t(p.byte)), p.back) << p.units;
    }
    // The decoded sizes fit (class + 1) * 6.25, cut to an integer: 6, 100 and 200. Scales outside
    // that range take the nearest end, so 300 returns as 200 and -50 as 6.
    struct Size {
        int32_t scale;
        uint32_t sizeClass;
        int32_t back;
    } sizes[] = {{1, 0, 6}, {100, 15, 100}, {300, 31, 200}, {-50, 0, 6}};
    for (const Size& s : sizes) {
        EXPECT_EQ(VYK::EncodeGrassSize(s.scale), s.sizeClass) << s.scale;
        EXPECT_EQ(VYK::DecodeGrassSize(s.sizeClass), s.back) << s.scale;
    }
    // A turn has 32 steps of 11.25 degrees, and angles are first brought into one turn: -90 is
    // 270, step 24. 354 is 31.47 steps and rounds to 31, but 355 is 31.56, rounds to 32 and wraps
    // to 0.
    struct Angle {
        int32_t degrees;
        uint32_t step;
        int32_t back;
    } angles[] = {{-90, 24, 270}, {0, 0, 0}, {90, 8, 90}, {354, 31, 348}, {355, 0, 0}, {720 + 45, 4, 45}};
    for (const Angle& a : angles) {
        EXPECT_EQ(VYK::EncodeGrassAngle(a.degrees), a.step) << a.degrees;
        EXPECT_EQ(VYK::DecodeGrassAngle(a.step), a.back) << a.degrees;
    }
    EXPECT_EQ(VYK::GetGrassClassIndex(VYK::SetGrassClassIndex(0xFFFFFFFFu, 3)), 3u);
    // Filling the class bits again must restore all ones, which proves that setting the class
    // cleared no bit outside its mask.
    EXPECT_EQ(VYK::SetGrassClassIndex(0xFFFFFFFFu, 3) | VYK::kGrassClassMask, 0xFFFFFFFFu);
    // Position comparisons look at the upper 16 bits, so entries that differ in class, size or
    // angle still share a position.
    EXPECT_TRUE(VYK::GrassSamePosition(0x12340001u, 0x1234FFFFu));
    EXPECT_TRUE(VYK::GrassPositionLess(0x1233FFFFu, 0x12340000u));
}

// Packable objects handed out once, with what packing destroyed and unpacking created.
class GrassObjects : public VYK::IGrassObjects {
public:
    // The box is ignored on purpose of the tests below: candidates off the map also reach
    // PackGrass, which has to reject them itself.
    void CollectPackable(const QAR::Box&, std::vector<Candidate>& out) override { out = candidates; }
    void Destroy(void* object) override { destroyed.push_back(object); }
    void Create(const VYK::GrassObjectDesc& desc, const QAR::Point& pos) override { created.push_back({desc, pos}); }
    std::vector<Candidate> candidates;
    std::vector<void*> destroyed;
    std::vector<std::pair<VYK::GrassObjectDesc, QAR::Point>> created;
};

// The class table is shared by the whole process, so it is cleared before and after each test.
// Fern gets number 0 and Stone 1.
class GrassPacking : public ::testing::Test {
protected:
    void SetUp() override {
        VYK::ClearGrassClasses();
        VYK::AddGrassClass("Fern");
        VYK::AddGrassClass("Stone");
        ASSERT_TRUE(t.Allocate(17, 17));  // 3200 units: one grass block
    }
    void TearDown() override { VYK::ClearGrassClasses(); }
    static VYK::IGrassObjects::Candidate Object(intptr_t id, const char* cls, int32_t x, int32_t y) {
        VYK::IGrassObjects::Candidate c;
        // The id becomes a made-up address that serves as identity; the fake stores and compares
        // it but must not dereference it.
        c.object = reinterpret_cast<void*>(id);
        c.desc.className = QAR::StrID(cls);
        c.desc.x = x;
        c.desc.y = y;
        // 90 degrees is exactly step 8, so the angle survives packing without rounding.
        c.desc.angle = 90;
        return c;
    }
    VYK::TerrainModel t;
    GrassObjects objects;
    std::unique_ptr<QAR::IRandomGenerator> random{QAR::CreateRandomGenerator()};
};

TEST_F(GrassPacking, EligibleObjectsPackAndUnpackBack) {
    // Tree is not in the class table and the last Fern lies at x = -10, so objects 1 and 3 are the
    // ones to be packed.
    objects.candidates = {Object(1, "Fern", 1000, 2000), Object(2, "Tree", 1200, 2000),
                          Object(3, "Stone", 3199, 100), Object(4, "Fern", -10, 100)};
    // Marks set before this point would hide whether packing itself marks the block.
    t.ClearDirtyGrassBlocks();
    t.PackGrass({{0, 0, QAR::NoZ}, {3200, 3200, QAR::NoZ}}, objects, *random);
    EXPECT_EQ(objects.destroyed, (std::vector<void*>{reinterpret_cast<void*>(1), reinterpret_cast<void*>(3)}));
    ASSERT_EQ(t.GetGrassBlock(0, 0).size(), 2u);
    std::vector<VYK::GrassBlockRef> dirty;
    t.TakeDirtyGrassBlocks(dirty);
    EXPECT_EQ(dirty, (std::vector<VYK::GrassBlockRef>{{0, 0}}));

    t.ClearDirtyGrassBlocks();
    // The box covers one corner of the block, yet the objects at x = 1000 and 3199 return too: a
    // block is unpacked as a whole.
    t.UnpackGrass({{0, 0, QAR::NoZ}, {100, 100, QAR::NoZ}}, objects);
    EXPECT_TRUE(t.GetGrassBlock(0, 0).empty());
    ASSERT_EQ(objects.created.size(), 2u);
    // Sorting by x keeps the checks below independent of the order of entries within the block.
    std::sort(objects.created.begin(), objects.created.end(),
              [](const auto& a, const auto& b) { return a.second.x < b.second.x; });
    EXPECT_STREQ(objects.created[0].first.className.c_str(), "Fern");
    EXPECT_EQ(objects.created[0].second, (QAR::Point{1000, 2000, 0}));
    EXPECT_EQ(objects.created[0].first.scale, 100);
    EXPECT_EQ(objects.created[0].first.angle, 90);
    // 3199 was stored as step 255, so the stone returns 12 units further left.
    EXPECT_EQ(objects.created[1].second.x, 3187);
    t.TakeDirtyGrassBlocks(dirty);
    EXPECT_EQ(dirty, (std::vector<VYK::GrassBlockRef>{{0, 0}}));
}

TEST_F(GrassPacking, UnpackEmptiesAndMarksEvenAnEmptyBlockAndDropsVanishedClasses) {
    // Written straight into the block, because PackGrass would not produce an entry for an unknown
    // class.
    t.GetGrassBlock(0, 0) = {VYK::SetGrassClassIndex(0x80800000u, 7)};  // class 7: not in the table
    t.ClearDirtyGrassBlocks();
    t.UnpackGrass({{0, 0, QAR::NoZ}, {10, 10, QAR::NoZ}}, objects);
    EXPECT_TRUE(objects.created.empty());
    EXPECT_TRUE(t.GetGrassBlock(0, 0).empty());
    std::vector<VYK::GrassBlockRef> dirty;
    t.TakeDirtyGrassBlocks(dirty);
    EXPECT_EQ(dirty.size(), 1u);
    t.ClearDirtyGrassBlocks();
    t.UnpackGrass({{0, 0, QAR::NoZ}, {10, 10, QAR::NoZ}}, objects);
    t.TakeDirtyGrassBlocks(dirty);
    EXPECT_EQ(dirty.size(), 1u) << "an empty block is marked too";
}

TEST_F(GrassPacking, ObjectsUnderWaterOrOffTheirHeightStayObjects) {
    objects.candidates = {Object(1, "Fern", 1000, 1000)};
    std::fill_n(t.GetWaterMap(), size_t(t.GetSizes().waterX) * size_t(t.GetSizes().waterY), uint16_t(500));
    int32_t column = 0, row = 0;
    // A result of 0 would mean the object could not be packed. Note the order: column and row are
    // filled here in that order, but IsGrassEntryFaithful takes the row first.
    const uint32_t entry = VYK::PackGrassEntry(t, objects.candidates[0].desc, column, row);
    ASSERT_NE(entry, 0u);
    EXPECT_FALSE(t.IsGrassEntryFaithful(row, column, entry, objects.candidates[0].desc));
    t.PackGrass({{0, 0, QAR::NoZ}, {3200, 3200, QAR::NoZ}}, objects, *random);
    EXPECT_TRUE(objects.destroyed.empty());
    // With the water gone the same entry is accepted, so the water alone caused the refusal above.
    std::fill_n(t.GetWaterMap(), size_t(t.GetSizes().waterX) * size_t(t.GetSizes().waterY), uint16_t(0));
    EXPECT_TRUE(t.IsGrassEntryFaithful(row, column, entry, objects.candidates[0].desc));
    VYK::GrassObjectDesc high = objects.candidates[0].desc;
    high.z = 11;  // more than 10 units above the terrain it would be unpacked onto
    EXPECT_FALSE(t.IsGrassEntryFaithful(row, column, entry, high));
    // Height goes back to 0 so that the next refusal can only come from the axis. The components
    // 2048 and 3547 form a vector about 4096 long that leans 30 degrees.
    high.z = 0;
    high.axis[0] = 2048;  // tilted: its axis no longer matches the upright one unpacked
    high.axis[2] = 3547;
    EXPECT_FALSE(t.IsGrassEntryFaithful(row, column, entry, high));
}

}  // namespace
