// Entity render states: switched only to states whose records both have render data, and the
// release of every state's render data for own, inherited and default-only entities.
#include <gtest/gtest.h>

#include "VYK/World/geEntityRender.h"
#include "World/geEntityTestSupport.h"

namespace {

using namespace EntityTest;
using VYK::Entity;

// Counts CountedData destructors, which is how the tests see that render data was really deleted
// and not just unlinked.
int g_deleted = 0;
struct CountedData final : Entity::StateRenderData {
    ~CountedData() override { ++g_deleted; }
};

// Hands a fresh CountedData to one state record of the entity. With geometry true that is the
// entity's own mesh record, with false the record of the entity that defines the state. For a
// state the entity defines itself, both are the same record.
void Give(const Entity* entity, bool geometry, int32_t index) {
    entity->SetStateRenderData(geometry, index, std::make_unique<CountedData>());
}

class EntityRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEntityTables();
        family = AddFamily();
        // Zeroed last, so that render data destroyed while the tables are reset and refilled does
        // not count towards the test.
        g_deleted = 0;
    }
    void TearDown() override { ResetEntityTables(); }
    Family family{};
};

TEST_F(EntityRenderTest, CurrentStateIsTrueWithoutLookup) {
    const Entity* base = family.base;
    // One call is enough here: idle is the base's own state, so the mesh record and the defining
    // record are one.
    Give(base, true, 0);
    ASSERT_TRUE(VYK::SelectEntityRenderState(0, *base));
    VYK::SetGlobalStateCount(0);  // any lookup would now fail
    EXPECT_TRUE(VYK::SelectEntityRenderState(0, *base));
}

TEST_F(EntityRenderTest, RefusesMissingAndOutOfRangeStates) {
    const Entity* base = family.base;
    Give(base, true, 0);
    ASSERT_TRUE(VYK::SelectEntityRenderState(0, *base));
    for (int32_t index : {-1, 3, 100, 2}) {  // negative, beyond the table, and work, which base lacks
        EXPECT_FALSE(VYK::SelectEntityRenderState(index, *base)) << index;
        EXPECT_EQ(base->GetRenderState(), 0) << index;
    }
}

TEST_F(EntityRenderTest, StateWithoutRenderDataKeepsThePreviousOne) {
    const Entity* base = family.base;
    Give(base, true, 0);
    EXPECT_TRUE(VYK::SelectEntityRenderState(0, *base));
    EXPECT_FALSE(VYK::SelectEntityRenderState(1, *base));  // walk has none yet
    EXPECT_EQ(base->GetRenderState(), 0);
    Give(base, true, 1);
    EXPECT_TRUE(VYK::SelectEntityRenderState(1, *base));
    EXPECT_EQ(base->GetRenderState(), 1);
}

TEST_F(EntityRenderTest, InheritedStateNeedsBothRecords) {
    const Entity* heir = family.heir;
    Give(heir, true, 1);  // the heir's own mesh record of walk
    EXPECT_FALSE(VYK::SelectEntityRenderState(1, *heir));  // the base's walk has none
    Give(family.base, true, 1);
    EXPECT_TRUE(VYK::SelectEntityRenderState(1, *heir));
    EXPECT_EQ(heir->GetRenderState(), 1);
}

// The single-state entity answers only to the default state index, which is 0 here, so index 1 is
// refused although it is a valid global state.
TEST_F(EntityRenderTest, DefaultOnlyEntityHasTheDefaultState) {
    const Entity* single = family.single;
    Give(single, true, 0);
    EXPECT_TRUE(VYK::SelectEntityRenderState(0, *single));
    EXPECT_FALSE(VYK::SelectEntityRenderState(1, *single));
}

TEST_F(EntityRenderTest, ReleaseDeletesOwnInheritedAndDefaultStates) {
    const Entity* base = family.base;
    const Entity* heir = family.heir;
    Give(base, true, 0);
    Give(base, true, 1);
    Give(heir, true, 0);  // the heir's mesh record, shared by idle and walk
    Give(heir, true, 2);  // its own work
    Give(family.single, true, 0);
    // Makes walk current on the base, so that the -1 expected after the release shows a real
    // reset.
    ASSERT_TRUE(VYK::SelectEntityRenderState(1, *base));
    VYK::ReleaseEntityRenderData();
    // One deletion for each Give above: two on base, two on heir, one on single. The heir's walk
    // reaches records already counted under its idle and under base, and adds nothing.
    EXPECT_EQ(g_deleted, 5);
    EXPECT_EQ(base->GetRenderState(), -1);  // its render data is gone with the rest
    for (const Entity* e : {base, heir, family.heir2, family.single})
        for (int32_t i = 0; i < 3; ++i)
            if (const Entity::State* s = e->GetState(true, i)) {
                EXPECT_EQ(s->renderData, nullptr) << i;
            }
}

TEST_F(EntityRenderTest, ReleaseWithoutDefaultStateClearsTheBaseRecord) {
    // With no default index, no state index leads to the base record, so the release has to reach
    // it directly.
    VYK::SetDefaultStateIndex(-1);
    const Entity* single = family.single;
    const_cast<Entity*>(single)->baseState = std::make_unique<Entity::State>();
    single->baseState->renderData = std::make_unique<CountedData>();
    VYK::ReleaseEntityRenderData();
    EXPECT_EQ(g_deleted, 1);
    EXPECT_EQ(single->baseState->renderData, nullptr);
    EXPECT_NE(single->states.size(), 0u);
}

TEST_F(EntityRenderTest, StateFactsReadTheOwnLevelsAndTheDefiningAnimation) {
    const Entity* heir = family.heir;
    ZQ::EntityStateFacts facts;
    EXPECT_FALSE(VYK::DescribeEntityState(*family.base, 2, facts));  // base lacks work
    EXPECT_FALSE(VYK::DescribeEntityState(*family.base, 100, facts));
    ASSERT_TRUE(VYK::DescribeEntityState(*heir, 1, facts));
    EXPECT_TRUE(facts.inherited);
    EXPECT_EQ(facts.entityName, "heir");
    // An inherited state draws its facts from two records: the animation file from base, which
    // defines walk, and the levels of detail from the heir's own mesh record.
    EXPECT_EQ(facts.animFile, family.base->GetState(false, 1)->animFile);
    EXPECT_EQ(facts.lods.size(), heir->GetState(true, 1)->lods.size());
    ASSERT_TRUE(VYK::DescribeEntityState(*family.base, 0, facts));
    EXPECT_FALSE(facts.inherited);
}

TEST_F(EntityRenderTest, SlotsOfTheOwnAndTheDefiningRecord) {
    const Entity* heir = family.heir;
    // Passed on as a raw pointer and not deleted by the test.
    auto* own = new CountedData;
    ASSERT_TRUE(VYK::SetStateRenderSlot(*heir, 1, true, own));
    EXPECT_EQ(VYK::GetStateRenderSlot(*heir, 1, true), own);
    EXPECT_EQ(VYK::GetStateRenderSlot(*heir, 0, true), own);  // one record for everything inherited
    EXPECT_EQ(VYK::GetStateRenderSlot(*heir, 1, false), nullptr);
    auto* defining = new CountedData;
    ASSERT_TRUE(VYK::SetStateRenderSlot(*heir, 1, false, defining));
    EXPECT_EQ(VYK::GetStateRenderSlot(*family.base, 1, true), defining);  // the base's own walk
    // Base has no work state, so there is no record to take a value; passing null leaves nothing
    // to leak on refusal.
    EXPECT_FALSE(VYK::SetStateRenderSlot(*family.base, 2, true, nullptr));
    int32_t visited = 0;
    VYK::ForEachEntityState([&](const Entity*, int32_t) { ++visited; });
    // The family has four entities, so more than four visits means that at least one entity was
    // visited for several states.
    EXPECT_GT(visited, 4);
}

}  // namespace
