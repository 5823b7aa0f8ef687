// Entity state lookups in both modes, the surface queries and hashes, and the name tables.
#include <gtest/gtest.h>

#include "World/geEntityTestSupport.h"

namespace {

using namespace EntityTest;
using VYK::Entity;

// Needs no script host, since these lookups read only the entity tables. Each test starts from the
// same four entities.
class EntityModelTest : public ::testing::Test {
protected:
    // State indexes are written as plain numbers in the tests, which holds only if the name tables
    // are empty before the family is added.
    void SetUp() override {
        ResetEntityTables();
        family = AddFamily();
    }
    void TearDown() override { ResetEntityTables(); }
    Family family{};
};

// An entity without a state map has one state, and it answers at the global default index alone.
TEST_F(EntityModelTest, SingleStateEntityAnswersOnlyTheDefaultState) {
    const Entity* e = family.single;
    EXPECT_EQ(e->GetState(false, 0), &e->states[0]);
    EXPECT_EQ(e->GetState(true, 1), nullptr);
    EXPECT_EQ(e->GetState(false, -1), nullptr);
    // Passing -1 starts a walk over the states and getting -1 back ends it.
    EXPECT_EQ(e->GetNextState(-1), 0);
    EXPECT_EQ(e->GetNextState(0), -1);
    std::vector<int32_t> valid;
    e->GetValidStates(valid);
    EXPECT_EQ(valid, std::vector<int32_t>{0});
    EXPECT_TRUE(e->HasState(0));
    EXPECT_FALSE(e->HasState(2));
    // The default index is read at lookup time: after the change the same states[0] answers at 2,
    // with nothing rebuilt.
    VYK::SetDefaultStateIndex(2);
    EXPECT_EQ(e->GetState(false, 2), &e->states[0]);
    EXPECT_EQ(e->GetNextState(-1), 2);
}

// In a state map, 0 means no state, n > 0 means states[n - 1], and -n means inherit slot n - 1.
// The heir's map {-1, -1, 1} therefore takes idle and walk from slots[0] and keeps its own
// states[0] for work. GetState's first argument picks geometry (true) or behaviour (false).
TEST_F(EntityModelTest, InheritedIndexReadsBehaviourFromTheSlotAndGeometryFromTheOwnMeshState) {
    const Entity* heir = family.heir;
    const Entity* base = family.base;
    EXPECT_EQ(heir->GetState(false, 1), &base->states[1]);  // walk of the base
    EXPECT_EQ(heir->GetState(true, 1), &heir->states[1]);   // the heir's "_mesh"
    EXPECT_EQ(heir->GetState(false, 2), &heir->states[0]);  // its own work
    EXPECT_TRUE(heir->IsInheritedState(0));
    EXPECT_FALSE(heir->IsInheritedState(2));
    EXPECT_EQ(heir->GetStateSourceEntity(0), base);
    // Null means the state is the entity's own, not that the lookup failed.
    EXPECT_EQ(heir->GetStateSourceEntity(2), nullptr);
    EXPECT_STREQ(heir->GetStateName(1), "walk");
    EXPECT_EQ(heir->GetStateAnimDuration(1), 600);
    // Surfaces come from the heir's "_mesh" state, which has one build triangle and no collision,
    // while the name and the duration of 600 come from the base's walk.
    EXPECT_EQ(heir->GetStateSurfaceCount(1, VYK::kSurfaceKindBuild), 1);
    EXPECT_EQ(heir->GetStateSurfaceCount(1, VYK::kSurfaceKindCollision), 0);
    // The sound name is kept by the heir per inherited index, so two heirs of one base can sound
    // different.
    EXPECT_EQ(heir->GetStateSoundName(1), QAR::StrID("heir_walk"));
    EXPECT_EQ(heir->GetStateSoundName(2), QAR::StrID());
    std::vector<int32_t> valid;
    heir->GetValidStates(valid);
    EXPECT_EQ(valid, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(EntityModelTest, SlotTwoOfTheMapFollowsThatSlotsEntity) {
    auto e = MakeHeir("second", family.base);
    // Both slots are cleared before use: MakeHeir has already pointed slots[0] at the base, and a
    // lookup that read the wrong slot would otherwise still find idle.
    e->slots[1] = {};
    e->slots[1].entity = family.heir;  // whose idle is the base's in turn
    e->slots[1].meshState = &e->states[1];
    e->slots[0] = {};
    e->stateMap = {-2, 0, 1};
    // Two hops: -2 leads to the heir, whose own -1 for idle leads on to the base.
    EXPECT_EQ(e->GetState(false, 0), &family.base->states[0]);
    // Geometry does not follow the chain; it stays with the mesh state of the slot on the entity
    // that was asked.
    EXPECT_EQ(e->GetState(true, 0), &e->states[1]);
    EXPECT_EQ(e->GetState(false, 1), nullptr);
}

TEST_F(EntityModelTest, InheritCycleAnswersNull) {
    Entity* base = const_cast<Entity*>(family.base);
    // Work was 0 (no state) in the base's map. Pointing it at slots[0] sends the lookup to the
    // heir, which sends it back, so a walk without a limit would never end.
    base->stateMap[2] = -1;
    base->slots[0].entity = family.heir;  // heir inherits idle from base; base inherits work from heir...
    Entity* heir = const_cast<Entity*>(family.heir);
    heir->stateMap[2] = -1;  // ...and heir takes work from base again: a circle
    EXPECT_EQ(heir->GetState(false, 2), nullptr);
    EXPECT_EQ(base->GetState(false, 2), nullptr);
    // A circle in one state leaves the others usable: idle is still the base's own.
    EXPECT_NE(base->GetState(false, 0), nullptr);
}

TEST_F(EntityModelTest, MissingStatesGiveTheNeutralValues) {
    const Entity* e = family.base;
    // A step of -1 on each axis marks an absent state, so it can be told from a real step of zero.
    EXPECT_EQ(e->GetStepVector(2), (QAR::Point{-1, -1, -1}));
    EXPECT_EQ(e->GetStepVector(0), (QAR::Point{10, 0, 0}));
    EXPECT_EQ(e->GetStateName(3), nullptr);
    EXPECT_EQ(e->GetStateAnimDuration(2), 0);
    EXPECT_FALSE(e->IsStateLooping(5));
    // Filled with ones to show that a failed call clears the box rather than leaving the caller's
    // values.
    QAR::Point min{1, 1, 1}, max{1, 1, 1};
    EXPECT_EQ(e->GetStateBBox(2, min, max), nullptr);
    EXPECT_EQ(min, (QAR::Point{0, 0, 0}));
    EXPECT_EQ(e->GetStateCollisionBoxes(2), nullptr);
    // The base has one collision triangle, so index 1 is just past the end. The empty surface has
    // NoZ corners, which keeps it distinct from a real point at height 0.
    const Entity::Surface none = e->GetStateSurface(0, VYK::kSurfaceKindCollision, 1);
    EXPECT_EQ(none.value, 0);
    EXPECT_EQ(none.corners[0], (QAR::Point{0, 0, QAR::NoZ}));
    EXPECT_EQ(e->GetStateSurface(0, VYK::kSurfaceKindCollision, 0).corners[1], (QAR::Point{100, 0, 0}));
}

TEST_F(EntityModelTest, ScriptReachableQueriesCheckKindLodAndPair) {
    const Entity* e = family.base;
    // One below the range, the first value above it and one far above; each must be caught before
    // it is used as an array index.
    for (int kind : {-1, 18, 1000}) {
        EXPECT_EQ(e->GetStateSurfaceCount(0, kind), 0) << kind;
        EXPECT_EQ(e->GetStateSurface(0, kind, 0).value, 0) << kind;
    }
    EXPECT_EQ(e->GetStateMeshDescriptionCount(0), 2);
    EXPECT_STREQ(e->GetStateMeshDescriptionName(0, 1), "base_lod1.mesh");
    EXPECT_EQ(e->GetStateMeshDescriptionName(0, 2), nullptr);
    EXPECT_EQ(e->GetStateMeshDescriptionName(0, -1), nullptr);
    EXPECT_EQ(e->GetStateMeshFileCount(0, 0), 1);
    EXPECT_EQ(e->GetStateMeshFileCount(0, 7), 0);
    EXPECT_STREQ(e->GetStateMeshFile(0, 0, 0), "wood.mtl");
    EXPECT_EQ(e->GetStateMeshFile(0, 0, 1), nullptr);
    // LOD 1 exists but has no materials, so the material index needs its own check after the LOD
    // check.
    EXPECT_EQ(e->GetStateMeshFile(0, 1, 0), nullptr);
    EXPECT_EQ(e->GetStateMeshFile(0, -1, 0), nullptr);
}

TEST_F(EntityModelTest, ConvexBoundsOfOneTriangleWithMargin) {
    // Starts with a stray point to show that the output is replaced and not appended to.
    std::vector<QAR::Point> out{{9, 9, 9}};
    family.base->GetSurfacesConvexBounds(0, VYK::kSurfaceKindCollision, 10, out);
    // The low side is 0 - 10 and the high side 100 + 1 + 10 = 111, as the far edge counts as one
    // unit past the largest corner.
    EXPECT_EQ(out, (std::vector<QAR::Point>{{-10, -10, 0}, {-10, 111, 0}, {111, 111, 0}, {111, -10, 0}}));
    family.base->GetSurfacesConvexBounds(0, VYK::kSurfaceKindBuild, 10, out);
    EXPECT_TRUE(out.empty());
}

TEST_F(EntityModelTest, RectangleAsTwoTrianglesGivesOneBox) {
    Entity::State& idle = const_cast<Entity*>(family.base)->states[0];
    idle.surfaces[VYK::kSurfaceKindGate] = {Triangle({0, 0, QAR::NoZ}, {100, 0, QAR::NoZ}, {100, 100, QAR::NoZ}),
                                            Triangle({100, 100, QAR::NoZ}, {0, 100, QAR::NoZ}, {0, 0, QAR::NoZ})};
    std::vector<QAR::Point> out;
    family.base->GetSurfacesAsBoxes(0, VYK::kSurfaceKindGate, out);
    // A box is three points: the two ends of the diagonal the triangles share, then a corner
    // beside them.
    EXPECT_EQ(out, (std::vector<QAR::Point>{{100, 100, QAR::NoZ}, {0, 0, QAR::NoZ}, {100, 0, QAR::NoZ}}));
}

TEST(EntitySurfaceKinds, NamesAndLookup) {
    struct Case {
        const char* text;
        bool found;
        int slot;
    };
    // Matching ignores case but needs the whole word. Empty text is a real entry, slot 12, and not
    // a failure.
    for (const Case& c : {Case{"BlockPass", true, 13}, Case{"", true, 12}, Case{"TERRAIN", true, 0},
                          Case{"road", true, 16}, Case{"roads", false, -1}}) {
        int slot = -1;
        EXPECT_EQ(VYK::FindSurfaceKind(c.text, slot), c.found) << c.text;
        if (c.found) {
            EXPECT_EQ(slot, c.slot) << c.text;
        }
    }
    EXPECT_STREQ(VYK::GetSurfaceTypeName(7), "occluder");
    // An empty string rather than null, so callers can use the result as text unchecked.
    EXPECT_STREQ(VYK::GetSurfaceTypeName(17), "");
    EXPECT_STREQ(VYK::GetSurfaceTypeName(18), "");
}

TEST(EntitySurfaceHash, BlindToCornerRotationAndTriangleOrder) {
    const Entity::Surface a = Triangle({0, 0, 5}, {100, 0, 5}, {0, 100, 5});
    const Entity::Surface b = Triangle({500, 10, 5}, {600, 10, 5}, {500, 90, 5});
    const uint32_t hash = VYK::HashSurfaceTriangles({a, b});
    EXPECT_NE(hash, 0u);
    // One triangle is turned by one corner and the other by two, which covers both rotations that
    // keep the winding.
    const Entity::Surface aTurned = Triangle(a.corners[1], a.corners[2], a.corners[0]);
    const Entity::Surface bTurned = Triangle(b.corners[2], b.corners[0], b.corners[1]);
    EXPECT_EQ(VYK::HashSurfaceTriangles({b, a}), hash);
    EXPECT_EQ(VYK::HashSurfaceTriangles({bTurned, aTurned}), hash);
    EXPECT_NE(VYK::HashSurfaceTriangles({a}), hash);
    const Entity::Surface moved = Triangle({0, 0, 5}, {101, 0, 5}, {0, 100, 5});
    EXPECT_NE(VYK::HashSurfaceTriangles({moved, b}), hash);
    // Zero stands for no surfaces, which is why the hash of real triangles is checked against it
    // above.
    EXPECT_EQ(VYK::HashSurfaceTriangles({}), 0u);
}

TEST_F(EntityModelTest, NameTables) {
    EXPECT_EQ(VYK::GetStateIndex(QAR::StrID("walk")), 1);
    EXPECT_EQ(VYK::GetStateIndex(QAR::StrID("fly")), -1);
    EXPECT_EQ(VYK::GetStateName(-1), QAR::StrID("--invalid state--"));
    EXPECT_EQ(VYK::GetStateName(3), QAR::StrID("--invalid state--"));
    EXPECT_EQ(VYK::GetStateName(2), QAR::StrID("work"));
    EXPECT_EQ(VYK::GetEntityNameCount(), 4);
    // The list follows the order of AddEntity calls, and AddFamily adds the heirs before their
    // base.
    EXPECT_EQ(VYK::GetEntityNameAt(0), QAR::StrID("heir"));
    EXPECT_EQ(VYK::GetEntityNameAt(4), QAR::StrID());
    EXPECT_EQ(VYK::GetSpotTypeId(QAR::StrID("Hit")), VYK::kSpotTypeIdBase + 1);
    EXPECT_EQ(VYK::GetSpotTypeId(QAR::StrID("Miss")), -1);
    EXPECT_EQ(VYK::FindEntity(QAR::StrID()), nullptr);
    EXPECT_EQ(VYK::FindEntity(QAR::StrID("base")), family.base);
    EXPECT_TRUE(family.base->HasSurfaceKinds(1u << VYK::kSurfaceKindCollision));
    EXPECT_FALSE(family.base->HasSurfaceKinds(1u << VYK::kSurfaceKindRoad));
}

TEST_F(EntityModelTest, ReplacedEntityStaysReadableUntilDestroy) {
    const Entity* old = family.single;
    auto replacement = MakeSingle("single");
    // Taken before the move, which leaves the unique_ptr empty.
    const Entity* added = replacement.get();
    VYK::AddEntity(std::move(replacement));
    EXPECT_EQ(VYK::FindEntity(QAR::StrID("single")), added);
    EXPECT_EQ(old->GetName(), QAR::StrID("single"));  // retired, not freed (ASan would see it)
    // The name was already listed, so replacing the entity adds no second entry.
    EXPECT_EQ(VYK::GetEntityNameCount(), 4);
}

TEST_F(EntityModelTest, DestroyKeepsTheLoadOrderAndTheStateCount) {
    // The family's pointers must not be read after this. Names and spot types go as well, but the
    // load order and the state count stay, which is why ResetEntityTables clears those two itself.
    VYK::DestroyAllEntities();
    EXPECT_EQ(VYK::GetEntityCount(), 0);
    EXPECT_EQ(VYK::GetEntityNameCount(), 4);
    EXPECT_EQ(VYK::GetGlobalStateCount(), 3);
    EXPECT_EQ(VYK::GetStateIndex(QAR::StrID("walk")), -1);
    EXPECT_EQ(VYK::GetSpotTypeCount(), 0);
}

}  // namespace
