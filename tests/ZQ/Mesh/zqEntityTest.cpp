// Entity state render data over a fake world of entity states, fake mesh kinds and a fake
// material manager: the loads by extension, the error fallbacks, inheritance, the copies, and the
// game render object that follows its object's state and material.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Device/RenderObjFixture.h"
#include "QAR/memFixedAlloc.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/zqVars.h"
#include "ZQ/Mesh/zqEntity.h"
#include "ZQ/Mesh/zqGameRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/zqGameObjects.h"
#include "ZQ/Shader/reMaterial.h"
#include "support/LogCapture.h"

using namespace ZQ;

namespace {

// Keeps the last mesh and material it was handed as plain, non-owning pointers, so a test can
// compare them with the entries and materials the state data holds.
class EntityFakeChild final : public ZQTest::FakeRenderObj {
public:
    using FakeRenderObj::FakeRenderObj;
    void SetMesh(IMesh* m) override { mesh = m; }
    void SetMaterials(Material* m) override { material = m; }
    IMesh* mesh = nullptr;
    Material* material = nullptr;
};

class EntityFakeMesh final : public IMesh {
public:
    // Keeps the copy count the loader was asked for next to the kind derived from the file name.
    EntityFakeMesh(int32_t kind, int32_t copies) : m_kind(kind), copies(copies) {}
    int32_t GetType() const override { return m_kind; }
    // Every fake mesh creates an EntityFakeChild, which is what lets GameRenderObjStateTest::Child
    // cast the child without checking its type.
    IRenderObj* CreateRenderObj() override { return new EntityFakeChild(1); }
    int32_t GetVertexCount() const override { return 3; }
    int32_t GetTriangleCount() const override { return 1; }
    // A vertex mesh is not static either, so Vertex and Skin both count as animated here and only
    // Static does not.
    bool IsStatic() const override { return m_kind == MeshKind::Static; }
    int32_t m_kind;
    int32_t copies;

protected:
    bool HoldsDeviceData() const override { return false; }
};

class EntityFakeAnim final : public IRenderAnim {
public:
    explicit EntityFakeAnim(bool fits) : m_fits(fits) {}
    int32_t GetType() const override { return 3; }
    // The mesh is ignored: whether the animation fits was settled at load time by its file name.
    bool IsCompatible(const IMesh*) const override { return m_fits; }

protected:
    bool HoldsDeviceData() const override { return false; }

private:
    bool m_fits;
};

// File name -> what the fake kinds answer. A file with "missing" loads nothing; "static" is a
// static mesh; "vertex" a vertex mesh; anything else a skinned one. An animation with "misfit"
// does not fit its mesh.
std::vector<std::string> g_meshLoads;
// Grows in step with g_meshLoads, one element per load call. Several tests clear only one of the
// two, so an index fits both only while they have been cleared together, as SetUp does.
std::vector<int32_t> g_meshCopies;

// Looks at the whole name, not at the extension, and matches case. "a.static.smsh" is Static, but
// a plain "a.smsh" would come out as Skin, so a test wanting a static mesh must put "static" in
// the name. "static" is tried first and wins if both words occur.
int32_t KindOf(const std::string& file) {
    if (file.find("static") != std::string::npos) return MeshKind::Static;
    if (file.find("vertex") != std::string::npos) return MeshKind::Vertex;
    return MeshKind::Skin;
}

// Logs the request before deciding whether it fails, so a missing file is counted as well. After a
// fallback the last logged name is therefore the error mesh, not the file that failed.
QAR::RCPtr<IMesh> FakeMeshLoad(const char* file, int32_t copies) {
    g_meshLoads.emplace_back(file);
    g_meshCopies.push_back(copies);
    if (std::string(file).find("missing") != std::string::npos) return nullptr;
    return QAR::RCPtr<IMesh>(new EntityFakeMesh(KindOf(file), copies));
}

// Makes a new object on each successful call, so two live animations with the same address are one
// load and not two. "walk.misfit.skanm" loads but then refuses its mesh, while a name with
// "missing" gives null.
QAR::RCPtr<IRenderAnim> FakeAnimLoad(const char* file, IMesh*) {
    if (std::string(file).find("missing") != std::string::npos) return nullptr;
    return QAR::RCPtr<IRenderAnim>(new EntityFakeAnim(std::string(file).find("misfit") == std::string::npos));
}

class FakeMaterials final : public IMaterialManager {
public:
    void LoadBinaryMaterials() override {}
    // The pointer stays owned by the map; an unknown name gives null.
    Material* FindMaterial(const char* name) override {
        auto it = materials.find(name);
        return it == materials.end() ? nullptr : it->second.get();
    }
    // Adding a name again destroys the earlier material, so pointers taken before that must not be
    // used afterwards.
    Material* Add(const std::string& name, int32_t instances = 1) {
        auto& m = materials[name];
        m = std::make_unique<Material>();
        m->instanceCount = instances;
        return m.get();
    }
    std::map<std::string, std::unique_ptr<Material>> materials;
};

// One slot record; inherited states of one source entity share one own record.
struct Record {
    // Owns the render data: replacing or resetting it deletes the previous object.
    std::unique_ptr<StateRenderDataBase> slot;
};

// What the world knows of one entity state. The two record pointers do not own; they point into
// EntityWorld::records, and so the struct can be copied when a state is inherited.
struct FakeState {
    EntityStateFacts facts;
    // Where data belonging to the asking entity goes. For inherited states several FakeStates can
    // point to the same record.
    Record* own = nullptr;
    // The record of the state that was inherited from, or the same record as own when the state is
    // the entity's own.
    Record* defining = nullptr;
};

// Answers the render data code from maps the test fills, keyed by entity and state number. It
// installs itself as the global game objects on construction and clears that global without a
// check on destruction, so only one world may live at a time.
class EntityWorld final : public IGameObjects {
public:
    EntityWorld() { SetGameObjects(this); }
    ~EntityWorld() { SetGameObjects(nullptr); }

    // An unknown pair returns false and leaves out untouched; this is how a test plays a state the
    // entity lacks.
    bool DescribeEntityState(const VYK::Entity* e, int32_t s, EntityStateFacts& out) override {
        auto it = states.find({e, s});
        if (it == states.end()) return false;
        out = it->second.facts;
        return true;
    }
    // Null means either an unknown state or a slot not filled yet; the caller cannot tell the two
    // apart.
    StateRenderDataBase* GetStateRenderSlot(const VYK::Entity* e, int32_t s, bool own) override {
        auto it = states.find({e, s});
        if (it == states.end()) return nullptr;
        return (own ? it->second.own : it->second.defining)->slot.get();
    }
    // Takes ownership of data only when it returns true. Whatever the slot held before is deleted,
    // and a null data just empties it.
    bool SetStateRenderSlot(const VYK::Entity* e, int32_t s, bool own, StateRenderDataBase* data) override {
        auto it = states.find({e, s});
        if (it == states.end()) return false;
        (own ? it->second.own : it->second.defining)->slot.reset(data);
        return true;
    }
    // Goes through the map in place, so the visitor must not erase the state being visited.
    void ForEachEntityState(const std::function<void(const VYK::Entity*, int32_t)>& visit) override {
        for (auto& [key, state] : states) visit(key.first, key.second);
    }
    bool DescribeObjectEntity(VYK::GameObject* object, ObjectEntityFacts& out) override {
        auto it = objects.find(object);
        if (it == objects.end()) return false;
        out = it->second;
        return true;
    }
    // One link serves all objects, so a test should keep only one game render object alive at a
    // time.
    std::atomic<GameRenderObj*>& RenderObjLink(VYK::GameObject*) override { return link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, RenderObjFacts&) override {}

    // A state of the entity's own (own record = defining record).
    FakeState& Own(const VYK::Entity* e, int32_t s, const std::string& name, std::vector<EntityLodFacts> lods,
                   const std::string& anim = "") {
        // Records are allocated one by one, so the raw pointers in the states stay valid while the
        // vector grows.
        records.push_back(std::make_unique<Record>());
        // A pair that already exists gets a fresh, empty record. The old record and its data stay
        // in records until the world goes, so data from an earlier loop pass remains alive.
        FakeState& st = states[{e, s}];
        st.own = st.defining = records.back().get();
        // The name the expected log messages quote as 'house'.
        st.facts.entityName = "house";
        st.facts.stateName = name;
        st.facts.lods = std::move(lods);
        st.facts.animFile = anim;
        return st;
    }
    // A state inherited from the source's state, with the inheriting entity's shared own record.
    FakeState& Inherited(const VYK::Entity* e, int32_t s, Record* sharedOwn, const VYK::Entity* source,
                         std::vector<EntityLodFacts> lods) {
        FakeState& st = states[{e, s}];
        // Copies everything from the source first, including its state name, animation file and
        // defining record; the lines below then replace only what the heir has for itself. The
        // source state must have been added before, as at() throws otherwise. The reference st
        // survives because a std::map does not move its elements.
        st = states.at({source, s});
        // Only own changes; defining still points to the source's record, so own = false reaches
        // the source's slot.
        st.own = sharedOwn;
        st.facts.entityName = "heir";
        st.facts.inherited = true;
        st.facts.lods = std::move(lods);
        return st;
    }
    // Makes the own record that a test passes to each Inherited call of one heir.
    Record* NewRecord() {
        records.push_back(std::make_unique<Record>());
        return records.back().get();
    }

    std::map<std::pair<const VYK::Entity*, int32_t>, FakeState> states;
    std::vector<std::unique_ptr<Record>> records;
    std::map<VYK::GameObject*, ObjectEntityFacts> objects;
    std::atomic<GameRenderObj*> link{nullptr};
};

// By default a level carries the material "m" under an empty id, which SetUp registers. Passing {}
// gives a level with no materials at all.
EntityLodFacts Lod(const std::string& file, std::vector<std::pair<QAR::StrID, std::string>> materials = {{QAR::StrID(), "m"}},
                   uint32_t distance = 0) {
    EntityLodFacts lod;
    lod.file = file;
    lod.materials = std::move(materials);
    lod.distance = distance;
    return lod;
}

// Gives distinct, stable addresses that serve here only as map keys; there is no entity behind
// them. The array has four elements, so n must be 0 to 3.
const VYK::Entity* StateEntity(int n) {
    static char entities[4];
    return reinterpret_cast<const VYK::Entity*>(&entities[n]);
}

class EntityStateTest : public testing::Test {
protected:
    void SetUp() override {
        ResetStateFileLoaders();
        // Extensions are registered in lower case, yet the "a.SKMSH" case below expects to get
        // past the mesh's extension check, so the lookup has to ignore case.
        for (const char* e : {"smsh", "skmsh", "vmsh", "gr2"}) SetStateMeshLoader(e, FakeMeshLoad);
        for (const char* e : {"skanm", "vanm", "gr2"}) SetStateAnimLoader(e, FakeAnimLoad);
        SetStateMaterialManager(&materials);
        materials.Add("m");
        // The two error materials are registered next to "m" so that the error fallback can find
        // its materials too.
        materials.Add(ErrorStateFiles::kStaticMaterial);
        materials.Add(ErrorStateFiles::kAnimatedMaterial);
        g_meshLoads.clear();
        g_meshCopies.clear();
    }
    void TearDown() override {
        // The manager pointer is withdrawn here because the fixture's materials are destroyed
        // right after TearDown.
        SetStateMaterialManager(nullptr);
        ResetStateFileLoaders();
    }
    StateRenderData* Get(int e, int32_t s, bool report = true) { return GetStateRenderData(StateEntity(e), s, report); }

    // Declared before world, so it is destroyed after it: the render data held in the world's
    // records goes while its materials still exist.
    FakeMaterials materials;
    EntityWorld world;
};

TEST_F(EntityStateTest, BuildsEntriesFromTheLevelsOnce) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh", {{QAR::StrID(), "m"}}, 5), Lod("b.static.smsh", {}, 30)});
    // The tag must be set before the first request, since the entries are built from the facts
    // then and kept.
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
    // Two levels, one load each; the second Get above added none.
    EXPECT_EQ(g_meshLoads.size(), 2u);
    EXPECT_EQ(Get(0, 9), nullptr);  // a state the entity lacks
    EXPECT_FALSE(HasErrorRenderData(1, StateEntity(0)));
}

// Each case breaks a different step: no mesh extension, an unknown one, the same two for the
// animation, an animation that does not fit, and a mesh that does not load. All must end in error
// data of the right kind, and the last case checks no message.
TEST_F(EntityStateTest, FileErrorsGiveErrorDataAndTheirMessage) {
    struct Case {
        const char* mesh;
        const char* anim;
        const char* message;
        bool staticKind;
    };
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
        world.states.clear();
        world.Own(StateEntity(0), 1, "idle", {Lod(c.mesh)}, c.anim);
        // Cleared before the request, so that the last name logged is known to come from this
        // case.
        g_meshLoads.clear();
        TestSupport::LogCapture log;
        StateRenderData* data = Get(0, 1);
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->isError);
        EXPECT_TRUE(HasErrorRenderData(1, StateEntity(0)));
        ASSERT_FALSE(g_meshLoads.empty());
        EXPECT_EQ(g_meshLoads.back(), c.staticKind ? ErrorStateFiles::kStaticMesh : ErrorStateFiles::kAnimatedMesh);
        // The animated error data brings an animation along, the static one has none.
        EXPECT_EQ(data->anim.Get() != nullptr, !c.staticKind);
        const std::string text = log.Text();
        if (c.message) {
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

// The same .vanm file is dropped without an error on a static mesh and kept on a vertex mesh.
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

TEST_F(EntityStateTest, AnimatedMeshNeedsAnAnimationUnlessTheStateStartsWithUnderscore) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.skmsh")});
    world.Own(StateEntity(0), 2, "_pose", {Lod("a.skmsh")});
    TestSupport::LogCapture log;
    StateRenderData* bad = Get(0, 1);
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->isError);
    // Checked before state 2 is requested, because that request logs "a.skmsh" as the last load.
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
        // Without a new state the second pass would find the data of the first in the slot and
        // have nothing to report.
        world.states.clear();
        world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")}, "walk.skanm");
        TestSupport::LogCapture log;
        StateRenderData* data = Get(0, 1, report);
        ASSERT_NE(data, nullptr);
        EXPECT_FALSE(data->isError);
        EXPECT_EQ(data->anim.Get(), nullptr);
        // The message must be there exactly when report is true; the animation is dropped in both
        // passes.
        EXPECT_EQ(log.Text().find("State 'house'/'idle' has static mesh AND animation!!!") != std::string::npos, report);
    }
}

TEST_F(EntityStateTest, InheritedStatesShareTheOwnDataAndBorrowTheAskedAnimation) {
    world.Own(StateEntity(0), 1, "walk", {Lod("base.skmsh")}, "walk.skanm");
    world.Own(StateEntity(0), 2, "run", {Lod("base.skmsh")}, "run.skanm");
    // Both inherited states get this one own record, so the heir has a single data object for
    // states 1 and 2.
    Record* shared = world.NewRecord();
    world.Inherited(StateEntity(1), 1, shared, StateEntity(0), {Lod("heir.skmsh")});
    world.Inherited(StateEntity(1), 2, shared, StateEntity(0), {Lod("heir.skmsh")});
    StateRenderData* walk = Get(1, 1);
    ASSERT_NE(walk, nullptr);
    EXPECT_FALSE(walk->isError);
    // Saved now because walk and run turn out to be the same object, and asking for state 2
    // changes walk->anim as well.
    const IRenderAnim* walkAnim = walk->anim.Get();
    ASSERT_NE(walkAnim, nullptr);
    StateRenderData* run = Get(1, 2);
    EXPECT_EQ(run, walk);  // one object for everything inherited from one entity
    EXPECT_NE(run->anim.Get(), walkAnim);
    EXPECT_EQ(Get(1, 1)->anim.Get(), walkAnim);  // the animation follows the last asked
}

TEST_F(EntityStateTest, InheritedErrorIsReturnedDirectly) {
    // The inherited state names no animation while the heir's mesh is animated.
    world.Own(StateEntity(0), 1, "walk", {Lod("base.static.smsh")});
    Record* shared = world.NewRecord();
    world.Inherited(StateEntity(1), 1, shared, StateEntity(0), {Lod("heir.skmsh")});
    StateRenderData* first = Get(1, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isError);
    EXPECT_TRUE(first->errorForInheritor);
    // own = false selects the defining record, which is also the own record of entity 0's state 1.
    EXPECT_EQ(world.GetStateRenderSlot(StateEntity(1), 1, false), first);  // on the inherited-from state
    g_meshLoads.clear();
    EXPECT_EQ(Get(1, 1), first);
    EXPECT_TRUE(g_meshLoads.empty());  // nothing loaded again
}

// Follows the copy count given to the mesh loader. With a limit of 16, a material count of 12
// gives 12 copies and 40 is cut to 16. A state that is not the default, or instancing method 2,
// gives 1 copy whatever the material says.
TEST_F(EntityStateTest, CopiesOnlyForTheDefaultStateBoundByTheInstanceLimit) {
    struct Case {
        bool isDefault;
        int32_t method;
        int32_t materialCount;
        int32_t copies;
    };
    // The variable is global, so its value is kept and put back after the cases.
    const int32_t keptMethod = Vars::zq_InstancingMethod.Get();
    const Case cases[] = {{true, 0, 12, 12}, {true, 0, 40, 16}, {false, 0, 12, 1}, {true, 2, 12, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.materialCount);
        Vars::zq_InstancingMethod.Set(c.method);
        OnMaxInstanceCapChanged(16);
        materials.Add("many", c.materialCount);
        world.states.clear();
        // Own returns a reference to the stored state, so isDefault is in place before the request
        // below builds the data.
        world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh", {{QAR::StrID(), "many"}})}).facts.isDefault = c.isDefault;
        g_meshCopies.clear();
        ASSERT_NE(Get(0, 1), nullptr);
        ASSERT_EQ(g_meshCopies.size(), 1u);
        EXPECT_EQ(g_meshCopies[0], c.copies);
    }
    Vars::zq_InstancingMethod.Set(keptMethod);
    ForgetDeviceInfo();
}

TEST_F(EntityStateTest, ReleaseClearsTheSlotSoTheNextRequestLoadsAgain) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    ASSERT_NE(Get(0, 1), nullptr);
    ReleaseStateRenderData(StateEntity(0), 1, false);
    // Read through the world and not through Get, which would build the data again.
    EXPECT_EQ(world.GetStateRenderSlot(StateEntity(0), 1, true), nullptr);
    g_meshLoads.clear();
    ASSERT_NE(Get(0, 1), nullptr);
    EXPECT_EQ(g_meshLoads.size(), 1u);
}

TEST_F(EntityStateTest, BuildAllBuildsEveryState) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.Own(StateEntity(1), 2, "idle", {Lod("b.static.smsh")});
    BuildAllStateRenderData();
    // The slots are read directly, since Get would fill an empty one and hide a state that was
    // skipped.
    EXPECT_NE(world.GetStateRenderSlot(StateEntity(0), 1, true), nullptr);
    EXPECT_NE(world.GetStateRenderSlot(StateEntity(1), 2, true), nullptr);
}

// ---- The game render object following its object ----

class GameRenderObjStateTest : public EntityStateTest {
protected:
    void SetUp() override {
        // The base runs first: loaders and materials must be in place before a render object is
        // made.
        EntityStateTest::SetUp();
        // Room for four records at the allocator's stride plus 128 spare bytes. The pool works
        // inside this buffer, so the vector must not be resized again while the pool exists.
        memory.resize(size_t(QAR::FixedSizeAllocator::ElementStride(GameRenderObjRecordSize())) * 4 + 128);
        CreateGameRenderObjPool(4, memory.data());
        ObjectEntityFacts& facts = world.objects[Object()];
        facts.entity = StateEntity(0);
        facts.state = 1;
        facts.visualKind = VisualKind::EntityStates;
    }
    void TearDown() override {
        // The pool goes before the base is torn down. Tests delete their render objects
        // themselves, so none is left in it by then.
        DestroyGameRenderObjPool();
        EntityStateTest::TearDown();
    }
    // Only an address that identifies the object in world.objects; nothing can be read through it.
    static VYK::GameObject* Object() {
        static char object;
        return reinterpret_cast<VYK::GameObject*>(&object);
    }
    // Builds the object in a pool record. The facts of Object() must be set before, as the tests
    // expect the child right after construction.
    GameRenderObj* Make() { return new (AllocGameRenderObj()) GameRenderObj(Object(), 0); }
    // Gives null when there is no child. Fetch it again after Update instead of keeping the
    // pointer, since the child may have been replaced.
    EntityFakeChild* Child(GameRenderObj* r) { return static_cast<EntityFakeChild*>(r->GetChildRenderObj()); }

    std::vector<uint8_t> memory;
};

TEST_F(GameRenderObjStateTest, KindsWithoutEntityStatesHaveNoChild) {
    // The state could be drawn, so a missing child can only come from the visual kind.
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    for (int32_t kind : {VisualKind::None, VisualKind::Road}) {
        world.objects[Object()].visualKind = kind;
        GameRenderObj* r = Make();
        EXPECT_EQ(r->GetChildRenderObj(), nullptr);
        r->Update(0);
        EXPECT_EQ(r->GetChildRenderObj(), nullptr);
        delete r;
    }
}

TEST_F(GameRenderObjStateTest, DrawsTheFirstLevelAndTheMaterialOfItsId) {
    materials.Add("red");
    materials.Add("blue");
    world.Own(StateEntity(0), 1, "idle",
              {Lod("a.static.smsh", {{QAR::StrID("red"), "red"}, {QAR::StrID("blue"), "blue"}}, 0),
               Lod("b.static.smsh", {}, 1)});
    world.objects[Object()].materialId = QAR::StrID("blue");
    GameRenderObj* r = Make();
    ASSERT_NE(Child(r), nullptr);
    EXPECT_EQ(r->GetLodEntry(), 0);  // the switch is off: entry 0 whatever the distance
    // Get returns the data already in the slot, so the mesh pointers can be compared directly.
    EXPECT_EQ(Child(r)->mesh, Get(0, 1)->entries[0].mesh.Get());
    EXPECT_EQ(Child(r)->material, materials.FindMaterial("blue"));
    world.objects[Object()].materialId = QAR::StrID("green");  // absent: the first pair
    r->Update(0);
    EXPECT_EQ(Child(r)->material, materials.FindMaterial("red"));
    delete r;
}

TEST_F(GameRenderObjStateTest, FollowsTheStateOfItsObject) {
    world.Own(StateEntity(0), 1, "idle", {Lod("a.static.smsh")});
    world.Own(StateEntity(0), 2, "open", {Lod("b.static.smsh")});
    world.Own(StateEntity(0), 3, "ajar", {Lod("b.static.smsh")});
    GameRenderObj* r = Make();
    ASSERT_NE(Child(r), nullptr);
    // Changing the facts alone does nothing to the render object; it takes the new state over in
    // Update.
    world.objects[Object()].state = 2;
    r->Update(0);
    EXPECT_EQ(r->GetState(), 2);
    ASSERT_NE(Child(r), nullptr);
    EXPECT_EQ(Child(r)->mesh, Get(0, 2)->entries[0].mesh.Get());
    delete r;
}

TEST_F(GameRenderObjStateTest, StateWithoutRenderDataLeavesNoChild) {
    world.objects[Object()].state = 5;  // the entity lacks it
    // Must exist before Make, because the failure is logged while the object is constructed.
    TestSupport::LogCapture log;
    GameRenderObj* r = Make();
    EXPECT_EQ(r->GetChildRenderObj(), nullptr);
    delete r;
    EXPECT_NE(log.Text().find("Failed GetStateRenderData for entity"), std::string::npos);
}

}  // namespace
