// Entity state render data over a fake world of entity states, fake mesh kinds and a fake
// material manager: the loads by extension, the error fallbacks, inheritance and the copies.
#include <gtest/gtest.h>

#include <functional>

#include "Device/FakeScriptReader.h"
#include "Mesh/EntityWorldFake.h"
#include "QAR/crProfile.h"

using namespace ZQ;
using namespace ZQTest;

namespace {

// The second request for the same state must return the same pointer without loading again, so the
// mesh count stays at one for each level of detail.
TEST_F(EntityStateTest, BuildsEntriesFromTheLevelsOnce) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh", {{QAR::StrID(), "m"}}, 5), Lod("b.static.smsh", {}, 30)});
    // Set straight on the stored facts, and before the first Get, since the entries are built only
    // once.
    world.states[{StateEntity(0), 1}].facts.lods[1].tag = 7;
    StateRenderData* data = Get(0, 1);
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->isError);
    ASSERT_EQ(data->count, 2);
    EXPECT_EQ(data->entries[1].distance, 30u);
    EXPECT_EQ(data->entries[1].tag, 7);
    EXPECT_EQ(data->entries[0].materials.size(), 1u);
    EXPECT_EQ(data->entries[0].materials[0].second, materials.FindMaterial("m"));
    EXPECT_EQ(Get(0, 1), data);  // kept in the slot
    EXPECT_EQ(g_meshLoads.size(), 2u);
    EXPECT_EQ(Get(0, 9), nullptr);  // a state the entity lacks
    // A state the entity does not have yields null and not error data, so nothing is marked as an
    // error.
    EXPECT_FALSE(HasErrorRenderData(1, StateEntity(0)));
}

TEST_F(EntityStateTest, FileErrorsGiveErrorDataAndTheirMessage) {
    struct Case {
        const char* mesh;
        const char* anim;
        // Searched for as a literal part of the log, spelling included. Null means that the case
        // checks only the error data.
        const char* message;
        bool staticKind;
    };
    // "a.SKMSH" in capitals gets as far as the complaint about its animation, which shows that the
    // case of the extension does not matter.
    const Case cases[] = {
        {"noextension", "", "Entity 'house': mesh file 'noextension' for state 'idle' has no extension!", true},
        {"a.static.obj", "", "Entity 'house': mesh file 'a.static.obj' for state 'idle' has unknown extension!", true},
        {"a.SKMSH", "walk", "Entity 'house': animation name 'walk' for state 'idle' has no extention!", false},
        {"a.skmsh", "walk.xyz", "Entity 'house': animation file 'walk.xyz' for state 'idle' has unknown extension!", false},
        {"a.skmsh", "walk.misfit.skanm", "Entity 'house': animation 'walk.misfit.skanm' don't match its mesh!", false},
        {"a.missing.smsh", "", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mesh);
        // Every round reuses entity 0 and state 1. Without clearing, the data kept in the slot
        // would answer instead of the new case.
        world.states.clear();
        world.Own(StateEntity(0), 1, "idle", {Lod(c.mesh)}, c.anim);
        g_meshLoads.clear();
        TestSupport::LogCapture log;
        StateRenderData* data = Get(0, 1);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->isError);
        EXPECT_TRUE(HasErrorRenderData(1, StateEntity(0)));
        ASSERT_FALSE(g_meshLoads.empty());
        // The broken file may have been tried first, so it is the last load that must be the error
        // mesh.
        EXPECT_EQ(g_meshLoads.back(), c.staticKind ? ErrorStateFiles::kStaticMesh : ErrorStateFiles::kAnimatedMesh);
        // The animated error mesh comes with an animation, the static one without.
        EXPECT_EQ(data->anim.Get() != nullptr, !c.staticKind);
        const std::string text = log.Text();
        if (c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

// The same animation file is given to both states. On the static mesh it is dropped without making
// the state an error; on the vertex mesh it is kept.
TEST_F(EntityStateTest, VertexAnimationOnlyMovesVertexMeshes) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")}, "wave.vanm");
    world.Own(StateEntity(0), 2, "run", {Lod("a.vertex.vmsh")}, "wave.vanm");
    StateRenderData* onStatic = Get(0, 1);
    ASSERT_NE(onStatic, nullptr);
    EXPECT_FALSE(onStatic->isError);
    EXPECT_EQ(onStatic->anim.Get(), nullptr);
    StateRenderData* onVertex = Get(0, 2);
    ASSERT_NE(onVertex, nullptr);
    EXPECT_FALSE(onVertex->isError);
    EXPECT_NE(onVertex->anim.Get(), nullptr);
}

// Both states use the same animated mesh without an animation, and only the name differs. "idle"
// becomes error data with a message, while "_pose" is valid and logs nothing.
TEST_F(EntityStateTest, AnimatedMeshNeedsAnAnimationUnlessTheStateStartsWithUnderscore) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.skmsh")});
    world.Own(StateEntity(0), 2, "_pose", {Lod("a.skmsh")});
    TestSupport::LogCapture log;
    StateRenderData* bad = Get(0, 1);
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->isError);
    EXPECT_EQ(g_meshLoads.back(), ErrorStateFiles::kAnimatedMesh);  // the animated error kind
    StateRenderData* posed = Get(0, 2);
    ASSERT_NE(posed, nullptr);
    EXPECT_FALSE(posed->isError);
    const std::string text = log.Text();
    EXPECT_NE(text.find("State 'house'/'idle' has no animation and use animated mesh - NOT INHERITED!"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("'_pose' has no animation"), std::string::npos);
}

TEST_F(EntityStateTest, StaticMeshLosesItsAnimationWithAMessageOnlyWhenReporting) {
    for (bool report : {false, true}) {
        SCOPED_TRACE(report);
        // The second round needs an empty slot. Data kept from the first would be returned as it
        // is, and the message could not appear.
        world.states.clear();
        world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")}, "walk.skanm");
        TestSupport::LogCapture log;
        StateRenderData* data = Get(0, 1, report);
        ASSERT_NE(data, nullptr);
        EXPECT_FALSE(data->isError);
        EXPECT_EQ(data->anim.Get(), nullptr);
        // The animation is dropped in both rounds, but the message must be there exactly when
        // report is true.
        EXPECT_EQ(log.Text().find("State 'house'/'idle' has static mesh AND animation!!!") != std::string::npos, report);
    }
}

// Both states of entity 1 inherit from entity 0 through one shared record, so both requests yield
// a single object. Its mesh is shared, and its animation is switched to that of the state asked
// for.
TEST_F(EntityStateTest, InheritedStatesShareTheOwnDataAndBorrowTheAskedAnimation) {
    world.Own(StateEntity(0), 1, "walk", {Lod("base.skmsh")}, "walk.skanm");
    world.Own(StateEntity(0), 2, "run", {Lod("base.skmsh")}, "run.skanm");
    Record* shared = world.NewRecord();
    world.Inherited(StateEntity(1), 1, shared, StateEntity(0), {Lod("heir.skmsh")});
    world.Inherited(StateEntity(1), 2, shared, StateEntity(0), {Lod("heir.skmsh")});
    StateRenderData* walk = Get(1, 1);
    ASSERT_NE(walk, nullptr);
    EXPECT_FALSE(walk->isError);
    // Kept as a raw pointer because walk and run are the same object: after the next Get,
    // walk->anim already holds the other animation.
    const IRenderAnim* walkAnim = walk->anim.Get();
    ASSERT_NE(walkAnim, nullptr);
    StateRenderData* run = Get(1, 2);
    EXPECT_EQ(run, walk);  // one object for everything inherited from one entity
    EXPECT_NE(run->anim.Get(), walkAnim);
    EXPECT_EQ(Get(1, 1)->anim.Get(), walkAnim);  // the animation follows the last asked
}

// Entity 0 is fine with its static mesh and no animation. The error arises only for the heir,
// whose animated mesh needs one.
TEST_F(EntityStateTest, InheritedErrorIsReturnedDirectly) {
    // The inherited state names no animation while the heir's mesh is animated.
    world.Own(StateEntity(0), 1, "walk", {Lod("base.static.smsh")});
    Record* shared = world.NewRecord();
    world.Inherited(StateEntity(1), 1, shared, StateEntity(0), {Lod("heir.skmsh")});
    StateRenderData* first = Get(1, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isError);
    EXPECT_TRUE(first->errorForInheritor);
    EXPECT_EQ(world.GetStateRenderSlot(StateEntity(1), 1, false), first);  // on the inherited-from state
    g_meshLoads.clear();
    // The error data is found again and returned as it is, so a broken heir does not reload its
    // files at each request.
    EXPECT_EQ(Get(1, 1), first);
    EXPECT_TRUE(g_meshLoads.empty());  // nothing loaded again
}

// The default state gets one mesh copy for each material, up to the instance limit of 16: 12
// materials give 12 copies and 40 give 16. A state that is not the default, or instancing method
// 2, gets a single copy.
TEST_F(EntityStateTest, CopiesOnlyForTheDefaultStateBoundByTheInstanceLimit) {
    struct Case {
        bool isDefault;
        int32_t method;
        int32_t materialCount;
        int32_t copies;
    };
    // The variable is global, so its value is kept here and put back after the loop.
    const int32_t keptMethod = Vars::zq_InstancingMethod.Get();
    const Case cases[] = {{true, 0, 12, 12}, {true, 0, 40, 16}, {false, 0, 12, 1}, {true, 2, 12, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.materialCount);
        Vars::zq_InstancingMethod.Set(c.method);
        OnMaxInstanceCapChanged(16);
        materials.Add("many", c.materialCount);
        world.states.clear();
        // Own returns the stored state, so the default flag is set before Get builds the data.
        world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh", {{QAR::StrID(), "many"}})}).facts.isDefault = c.isDefault;
        g_meshCopies.clear();
        ASSERT_NE(Get(0, 1), nullptr);
        ASSERT_EQ(g_meshCopies.size(), 1u);
        EXPECT_EQ(g_meshCopies[0], c.copies);
    }
    Vars::zq_InstancingMethod.Set(keptMethod);
    // Drops the limit of 16 announced above, so that it does not reach other tests.
    ForgetDeviceInfo();
}

TEST_F(EntityStateTest, ReleaseClearsTheSlotSoTheNextRequestLoadsAgain) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    ASSERT_NE(Get(0, 1), nullptr);
    ReleaseStateRenderData(StateEntity(0), 1, false);
    // Reading the slot does not build anything, so null here shows that the release emptied it.
    EXPECT_EQ(world.GetStateRenderSlot(StateEntity(0), 1, true), nullptr);
    g_meshLoads.clear();
    ASSERT_NE(Get(0, 1), nullptr);
    EXPECT_EQ(g_meshLoads.size(), 1u);
}

// The collector's objects may draw the state's materials: they go before its render data does.
TEST_F(EntityStateTest, AReloadEmptiesTheCollectorBeforeTheRenderDataGoes) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    ASSERT_NE(Get(0, 1), nullptr);
    // Reports its own deletion through a callback, which lets the test look at the state's slot at
    // that very moment. The callback must be set before the object can be deleted: calling an
    // empty std::function throws, and from a destructor that ends the program.
    struct Watched final : FakeRenderObj {
        std::function<void()> onDelete;
        ~Watched() override { onDelete(); }
    };
    RenderObjGC gc(901);
    RenderObjGC* kept = GetRenderObjGC();
    SetRenderObjGC(&gc);
    int deleted = 0;
    bool dataAtDeletion = false;
    auto* dropped = new Watched;
    dropped->onDelete = [&] {
        ++deleted;
        // The slot is still filled if the collector is emptied first, and would be null if the
        // render data went first.
        dataAtDeletion = world.GetStateRenderSlot(StateEntity(0), 1, true) != nullptr;
    };
    gc.Add(dropped);
    CollectAndReleaseStateRenderData(StateEntity(0), 1, false);
    // The previous collector is put back before the local one goes out of scope, so no pointer to
    // it stays installed.
    SetRenderObjGC(kept);
    EXPECT_EQ(deleted, 1);
    EXPECT_TRUE(dataAtDeletion);
    EXPECT_EQ(gc.GetDroppedCount(), 0u);
    EXPECT_EQ(world.GetStateRenderSlot(StateEntity(0), 1, true), nullptr);
}

// The two states belong to different entities and have different ids, and neither was requested
// with Get, so filled slots can only come from the one call.
TEST_F(EntityStateTest, BuildAllBuildsEveryState) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.Own(StateEntity(1), 2, "idle", {Lod("b.static.smsh")});
    BuildAllStateRenderData();
    EXPECT_NE(world.GetStateRenderSlot(StateEntity(0), 1, true), nullptr);
    EXPECT_NE(world.GetStateRenderSlot(StateEntity(1), 2, true), nullptr);
}

TEST_F(EntityStateTest, ThePropertyCollectorGivesEntitiesTheirClassesTexturePriority) {
    ZQTest::FakeScriptReader reader;
    // The last two values of a class are its dynamic texture flag and its texture priority, which
    // end up as the pair stored for the entity.
    reader.classes = {{"Sign", "", StateEntity(0), "house", true, 250},
                      {"Rock", "", StateEntity(1), "rock", false, -1},
                      {"Loose", "", nullptr, "", true, 5}};  // no entity: nothing to tell
    materials.Add("sign");
    materials.Add("rock");
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh", {{QAR::StrID(), "sign"}})});
    world.Own(StateEntity(1), 1, "idle", {Lod("b.static.smsh", {{QAR::StrID(), "rock"}})});
    CollectEntityProperties();
    // Three classes but two entries: the one without an entity is skipped.
    ASSERT_EQ(world.textures.size(), 2u);
    EXPECT_EQ(world.textures[StateEntity(0)], std::make_pair(true, 250));
    EXPECT_EQ(world.textures[StateEntity(1)], std::make_pair(false, 1000));  // -1 reads 1000
    ASSERT_NE(Get(0, 1), nullptr);
    // The scale is the priority divided by 1000, so 250 gives 0.25 and the default of 1000 gives
    // 1. It is read after Get has built the state that uses the material.
    EXPECT_FLOAT_EQ(materials.FindMaterial("sign")->perUseScale, 0.25f);
    ASSERT_NE(Get(1, 1), nullptr);
    EXPECT_FLOAT_EQ(materials.FindMaterial("rock")->perUseScale, 1.0f);
}

}  // namespace

namespace {

// The late precache builds nothing from disk: a state of another mesh kind, or whose run-time
// files are neither in the binary pack nor in their caches, waits for its first use; the pass is
// timed under its profile name.
TEST_F(EntityStateTest, PrecachingLoadDataLeavesStatesWhoseFilesAreNotInMemory) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.Own(StateEntity(0), 2, "walk", {Lod("worker.gr2")}, "walk.gr2");
    // Called without any Get before it, so a load or a filled slot below could only come from this
    // pass.
    PrecacheAllLoadData();
    EXPECT_TRUE(g_meshLoads.empty());
    EXPECT_EQ(world.GetStateRenderSlot(StateEntity(0), 1, true), nullptr);
    EXPECT_EQ(world.GetStateRenderSlot(StateEntity(0), 2, true), nullptr);
    const QAR::TimingHook* hook = QAR::FindTimingHook("Entity :: PrecacheAllLoadData");
    ASSERT_NE(hook, nullptr);
    // At least 1 and not exactly 1, because the hook is found by name and may have counted other
    // passes in the same run.
    EXPECT_GE(hook->calls.load(), 1u);
}

}  // namespace
