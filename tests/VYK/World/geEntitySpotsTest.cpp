// Entity spots across inheritance, spot ranges, spot matrices, and animation moments: their
// search, their reload from AnimMoments and readers on another thread during a reload.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ScriptSessionSupport.h"
#include "World/geEntityTestSupport.h"
#include "World/geObjectTestSupport.h"

namespace {

using namespace EntityTest;
using VYK::Entity;

// Gives each test a fresh script host, for the AnimMoments tables that Run loads, plus a fresh
// entity family in the global tables. The family holds bare pointers; AddFamily moves the entities
// themselves into the tables, so the pointers last only until the next reset.
class EntitySpotsTest : public ScriptTest::HostState {
protected:
    // The reset has to come before AddFamily, which appends state names: leftovers would shift
    // "idle", "walk" and "work" away from indexes 0, 1 and 2.
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        ResetEntityTables();
        family = AddFamily();
    }
    // Reverse order of SetUp: the entities go while the script host is still up.
    void TearDown() override {
        ResetEntityTables();
        ScriptTest::HostState::TearDown();
    }
    // Writing through the cast is well defined because the entities are created as non-const
    // objects by make_unique; only the family's pointers are const.
    Entity& Mut(const Entity* e) { return *const_cast<Entity*>(e); }
    Family family{};
};

TEST_F(EntitySpotsTest, InheritedIndexSpaceAndInvalidIndexesReportedOncePerEntity) {
    Entity& heir = Mut(family.heir);
    // Each inherit slot owns a block of 2000 indexes above the entity's own spots: 2002 is slot 1,
    // spot 2, and 4000 would open slot 2. The result is the base's own spot object, not a copy.
    EXPECT_EQ(heir.GetSpot(2002), &family.base->spots[2]);
    EXPECT_EQ(heir.GetSpotName(2001), QAR::StrID("Hit"));
    EXPECT_EQ(heir.GetSpotPos(2001), (QAR::Point{10, 0, 50}));
    ObjectTest::LogCapture log;
    EXPECT_EQ(heir.GetSpot(-1), nullptr);
    EXPECT_EQ(heir.GetSpot(4000), nullptr);  // slot 2 is empty
    EXPECT_EQ(heir.GetSpot(2003), nullptr);  // the base has 3 spots
    // Getters that return a value fall back to a neutral one on a bad index: zero position, Z axis
    // of length 4096, empty bone name, identity scale in the matrix.
    EXPECT_EQ(heir.GetSpotPos(7), (QAR::Point{0, 0, 0}));
    EXPECT_EQ(heir.GetSpotAxis(8), (QAR::Point{0, 0, 4096}));
    EXPECT_EQ(heir.GetSpotBone(9), QAR::StrID());
    // The one good index in this block: 2000 is slot 1, spot 0, the Origin spot, whose type is
    // entry 0 of the type table.
    EXPECT_EQ(heir.GetSpotTypeIdOfSpot(2000), VYK::kSpotTypeIdBase);
    EXPECT_EQ(heir.GetSpotMatrix(9).m[0][0], 1.0f);
    EXPECT_EQ(family.base->GetSpot(3), nullptr);
    const std::string text = log.Text();
    size_t lines = 0;
    for (size_t at = text.find("Invalid spot accessed for entity"); at != std::string::npos;
         at = text.find("Invalid spot accessed for entity", at + 1))
        ++lines;
    // Seven bad reads on the heir and one on the base leave just two lines, so the report is held
    // back per entity and not per index or getter.
    EXPECT_EQ(lines, 2u);  // heir once, base once
    EXPECT_NE(text.find("Invalid spot accessed for entity heir"), std::string::npos);
}

// Ranges are half open, so {1, 3} means spots 1 and 2. A failed lookup has two forms: (-1, -1) for
// a bad type id or a state whose spots cannot match, and (0, 0) for an unknown state or a valid
// type absent from a state with several spots.
TEST_F(EntitySpotsTest, RangesPerTypeSingleSpotAndInheritedOffsets) {
    struct Case {
        const Entity* entity;
        int32_t state;
        int32_t typeId;
        int32_t first, end;
    };
    const int32_t origin = VYK::kSpotTypeIdBase, hit = VYK::kSpotTypeIdBase + 1;
    const Case cases[] = {
        {family.base, 0, hit, 1, 3},         // the run of two Hit spots
        {family.base, 0, origin, 0, 1},
        {family.base, 0, 5, -1, -1},         // not a spot type id
        {family.base, 0, hit + 1, -1, -1},   // past the types
        {family.base, 1, origin, 0, 1},      // a single spot
        {family.base, 1, hit, -1, -1},
        {family.base, 2, hit, 0, 0},         // no such state
        {family.heir, 0, hit, 2001, 2003},   // inherited from slot 1
        {family.heir, 2, hit, -1, -1},       // own work has no spots
    };
    for (const Case& c : cases) {
        // Values no case expects, so a path that leaves the outputs unwritten fails.
        int32_t first = 99, end = 99;
        c.entity->GetSpotRange(c.state, c.typeId, first, end);
        EXPECT_EQ(first, c.first) << c.entity->name.c_str() << " " << c.state << " " << c.typeId;
        EXPECT_EQ(end, c.end) << c.entity->name.c_str() << " " << c.state << " " << c.typeId;
    }
    // A type the state lacks among several spots: (0, 0).
    VYK::SpotTypeTable()[QAR::StrID("Foot")] = 2;
    // The table and the name list must grow together. The id asked for below is the same one as
    // hit + 1 above, which answered (-1, -1) while only two types existed.
    VYK::SpotTypeNames().emplace_back("Foot");
    // Idle was built with ranges for two types, so they are rebuilt to cover the third.
    BuildStateSpotRanges(Mut(family.base).states[0], family.base->spots);
    int32_t first = 9, end = 9;
    family.base->GetSpotRange(0, VYK::kSpotTypeIdBase + 2, first, end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 0);
    // Walk has the range {0, 1} in the base; slot 1 adds 2000 to both ends.
    family.heir->GetAllSpotsRange(1, first, end);
    EXPECT_EQ(first, 2000);
    EXPECT_EQ(end, 2001);
    family.base->GetAllSpotsRange(2, first, end);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(end, 0);
}

TEST(EntitySpotMatrix, RotationScaleAndTranslation) {
    // Axis in the first three values, angle in degrees in the fourth. A positive quarter turn
    // about Z takes X to Y.
    const float aboutZ[4] = {0, 0, 1, 90};
    const D3D9::Vec3 turned = D3D9::Vec3TransformCoord({1, 0, 0}, VYK::BuildSpotMatrix(aboutZ, 100, {0, 0, 0}));
    EXPECT_NEAR(turned.x, 0.0f, 1e-6f);
    EXPECT_NEAR(turned.y, 1.0f, 1e-6f);
    EXPECT_NEAR(turned.z, 0.0f, 1e-6f);
    const float none[4] = {1, 0, 0, 0};
    // Scale is a percentage and positions are hundredths: 150 gives 1.5 and x = 100 gives 1.0. The
    // translation sits in the fourth row, as for row vectors.
    const D3D9::Matrix m = VYK::BuildSpotMatrix(none, 150, {100, 200, 300});
    EXPECT_FLOAT_EQ(m.m[0][0], 1.5f);
    EXPECT_FLOAT_EQ(m.m[1][1], 1.5f);
    EXPECT_FLOAT_EQ(m.m[2][2], 1.5f);
    EXPECT_FLOAT_EQ(m.m[3][0], 1.0f);
    EXPECT_FLOAT_EQ(m.m[3][1], 2.0f);
    EXPECT_FLOAT_EQ(m.m[3][2], 3.0f);
    EXPECT_FLOAT_EQ(m.m[3][3], 1.0f);
    // The axis has zero length and so no direction to normalise; the comparison below is exact,
    // leaving no room for a NaN or rounding noise.
    const float origin[4] = {0, 0, 0, 0};  // an Origin spot: identity
    const D3D9::Matrix id = VYK::BuildSpotMatrix(origin, 100, {0, 0, 0});
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(id.m[r][c], r == c ? 1.0f : 0.0f) << r << c;
}

TEST(EntitySpotMatrix, RotationInArcMinutes) {
    struct Case {
        float rot[4];
        int32_t minutes;
    };
    // Degrees times 60, wrapped into 0 to 21599. An axis pointing down negates the angle: -5400 +
    // 21600 = 16200. For -400 degrees, -24000 needs two turns added, giving 19200. A huge angle is
    // clamped to the int32 maximum before the wrap.
    const Case cases[] = {
        {{0, 0, 1, 90}, 5400},     {{0, 0, -1, 90}, 16200}, {{0, 0, 1, -400}, 21600 - 2400},
        {{0, 0, 1, 360}, 0},       {{0, 0, 1, 1e30f}, (2147483647 % 21600)},
        {{0, 0, 1, 0.5f}, 30},
    };
    for (const Case& c : cases) EXPECT_EQ(VYK::SpotRotationArcMinutes(c.rot), c.minutes) << c.rot[3];
}

// ---- Moments --------------------------------------------------------------------------------------

TEST_F(EntitySpotsTest, ForwardAndReverseSearchInALoopingState) {
    Entity& base = Mut(family.base);  // idle: duration 1000, moments Hit at 200 and 600, looping
    struct Case {
        int32_t phase;
        bool reverse;
        int32_t skip;
        const char* filter;
        int32_t delay;
        int32_t index;
    };
    // Forward from 250 the hits lie at 600, then 200 and 600 of the next loop, then 200 of the one
    // after. Skip 1 gives 1000 - 250 + 200 = 950 and skip 3 gives 2200 - 250 = 1950. In reverse,
    // skip 1 goes back past 0 to 600: 250 + 400 = 650. A moment exactly at the phase counts, with
    // delay 0.
    const Case cases[] = {
        {250, false, 0, "", 350, 1},  {250, false, 1, "", 950, 0}, {250, true, 0, "", 50, 0},
        {250, true, 1, "", 650, 1},   {600, false, 0, "", 0, 1},   {0, false, 0, "Hit", 200, 0},
        {250, false, 0, "Miss", -1, -1}, {250, false, 3, "", 1950, 0},
    };
    for (const Case& c : cases) {
        int32_t index = 77;
        const Entity::MomentHit hit = base.FindAnimMoment(0, c.phase, c.reverse, c.skip, QAR::StrID(c.filter), index);
        EXPECT_EQ(hit.delay, c.delay) << c.phase << (c.reverse ? " reverse" : "") << " skip " << c.skip;
        EXPECT_EQ(index, c.index) << c.phase << (c.reverse ? " reverse" : "") << " skip " << c.skip;
        EXPECT_EQ(hit.sound, QAR::StrID());
    }
    // The heir finds the base's moments through its inherited idle.
    int32_t index = -1;
    EXPECT_EQ(family.heir->FindAnimMoment(0, 250, false, 0, QAR::StrID(), index).delay, 350);
    EXPECT_EQ(family.heir->GetAnimMomentsCount(0, QAR::StrID("Hit")), 2);
    EXPECT_EQ(family.heir->GetAnimMomentsCount(2, QAR::StrID("Hit")), 0);
}

TEST_F(EntitySpotsTest, SearchStopsInStatesThatDoNotLoopOrHaveNoDuration) {
    Entity& base = Mut(family.base);
    base.states[0].looping = false;
    int32_t index = 0;
    EXPECT_EQ(base.FindAnimMoment(0, 700, false, 0, QAR::StrID(), index).delay, -1);
    // A failed search overwrites the index too; it held 0 before the call.
    EXPECT_EQ(index, -1);
    base.states[0].looping = true;
    base.states[0].animDuration = 0;  // a wrap would find nothing new: no endless search
    EXPECT_EQ(base.FindAnimMoment(0, 700, false, 0, QAR::StrID(), index).delay, -1);
    // The moments at 200 and 600 are skipped. With a duration of 0 the wrap adds nothing, so the
    // third match is 200 again and the delay is 200 - 100.
    EXPECT_EQ(base.FindAnimMoment(0, 100, false, 2, QAR::StrID(), index).delay, 100);
    base.states[0].animDuration = -50;
    EXPECT_EQ(base.FindAnimMoment(0, 700, false, 0, QAR::StrID(), index).delay, -1);
}

TEST_F(EntitySpotsTest, ReloadFromTheScriptTable) {
    Run("AnimMoments = { base = { walk = { [1] = { type = 'Hit', time = 300 } } } }");
    ASSERT_TRUE(family.base->ReloadStateMoments(QAR::StrID("walk")));
    // Fetched after the reload, so the reference is to the list now in place. The single scripted
    // moment has become two entries, with a silent one put in front of it.
    const Entity::MomentList& one = family.base->states[1].moments.Get();
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].type, QAR::StrID("resABM"));
    EXPECT_EQ(one[0].sound, QAR::StrID("silence"));
    EXPECT_EQ(one[1].type, QAR::StrID("Hit"));
    EXPECT_EQ(one[1].time, 300);
    EXPECT_FALSE(family.base->ReloadStateMoments(QAR::StrID("fly")));
    EXPECT_TRUE(family.base->ReloadStateMoments(QAR::StrID("idle")));  // no table: kept
    EXPECT_EQ(family.base->states[0].moments.Get().size(), 2u);
}

TEST_F(EntitySpotsTest, MomentKeysOutsideTheListAreSkippedAndGapsStayEmpty) {
    // Script key n lands at list index n - 1. The string key '0', the word key and the two
    // out-of-range numbers must neither add an entry nor stretch the list.
    Run("AnimMoments = { e = { s = { ['0'] = { type = 'Zero' }, [-1] = { type = 'Neg' }, [100000] = { type = 'Huge' },"
        " [2] = { type = 'Two', time = 20 }, [4] = { type = 'Four', time = 40, sound = 'bang' }, x = { type = 'Word' } } } }");
    ObjectTest::LogCapture log;
    Entity::MomentList list;
    ASSERT_TRUE(Entity::LoadAnimMoments("e", "s", list));
    // The highest accepted key sets the size: key 4 gives four entries, with defaults at indexes 0
    // and 2 for the absent keys 1 and 3.
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].type, QAR::StrID());
    EXPECT_EQ(list[1].type, QAR::StrID("Two"));
    EXPECT_EQ(list[1].time, 20);
    EXPECT_EQ(list[2].type, QAR::StrID());
    EXPECT_EQ(list[3].sound, QAR::StrID("bang"));
    const std::string text = log.Text();
    EXPECT_NE(text.find("moment key -1"), std::string::npos);
    EXPECT_NE(text.find("moment key 100000"), std::string::npos);
    EXPECT_FALSE(Entity::LoadAnimMoments("e", "missing", list));
}

TEST_F(EntitySpotsTest, MoreThanTwelveSoundMomentsAreReportedAndKept) {
    std::string code = "AnimMoments = { e = { s = {";
    // Thirteen is the first count over the limit. Each moment has a sound, because the limit is on
    // sound moments.
    for (int i = 1; i <= 13; ++i) code += " { type = 'Step', time = " + std::to_string(i * 10) + ", sound = 'tap' },";
    code += " } } }";
    Run(code.c_str());
    ObjectTest::LogCapture log;
    Entity::MomentList list;
    ASSERT_TRUE(Entity::LoadAnimMoments("e", "s", list));
    EXPECT_EQ(list.size(), 13u);
    EXPECT_NE(log.Text().find("e[s]: too many moments, increase MAX_SOUND_MOMENTS"), std::string::npos);
}

TEST_F(EntitySpotsTest, ReadersOnAnotherThreadDuringReloads) {
    Run("AnimMoments = { base = { idle = { { type = 'Hit', time = 100 }, { type = 'Hit', time = 700 } } } }");
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::thread reader([&] {
        while (!stop.load()) {
            int32_t index = -1;
            // Either list gives a hit from phase 250: 600 - 250 = 350 before the first reload, 700
            // - 250 = 450 after it.
            if (family.base->FindAnimMoment(0, 250, false, 0, QAR::StrID(), index).delay >= 0) found.fetch_add(1);
        }
    });
    // Each pass replaces the list while the reader may be walking the previous one, so a list must
    // stay readable until its readers are done.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(family.base->ReloadStateMoments(QAR::StrID("idle")));
    stop.store(true);
    reader.join();
    EXPECT_EQ(family.base->states[0].moments.Get()[1].time, 700);
}

}  // namespace
