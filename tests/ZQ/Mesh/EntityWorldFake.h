// Fakes for the entity state render data and the game render object: a world of entity states
// and objects (placement facts, spots, bounds, channels), fake mesh kinds and animations, a fake
// material manager, and fixtures that install them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Device/RenderObjFixture.h"
#include "QAR/memFixedAlloc.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqVisibleObjects.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reMaterial.h"
#include "support/LogCapture.h"

namespace ZQTest {

using namespace ZQ;

// A mesh's render object that records what its game render object asks of it.
class EntityFakeChild final : public ZQTest::FakeRenderObj {
public:
    struct ChannelCall {
        int32_t channel;
        AnimChannelRecord record;  // a copy: the caller's record lives only during the call
        // Tells a null record from one that holds default values, since the copy looks the same in
        // both cases.
        bool hadRecord;
        IRenderAnim* anim;
        uint32_t time, crossfade, maskBit;
    };
    using FakeRenderObj::FakeRenderObj;
    void SetMesh(IMesh* m) override { mesh = m; }
    void SetMaterials(Material* m) override { material = m; }
    void SetChannelAnim(int32_t channel, const void* record, IRenderAnim* anim, uint32_t time, uint32_t crossfade,
                        uint32_t maskBit) override {
        // The record arrives untyped, so the cast relies on the caller passing an
        // AnimChannelRecord or null.
        const AnimChannelRecord copy = record ? *static_cast<const AnimChannelRecord*>(record) : AnimChannelRecord();
        channelCalls.push_back({channel, copy, record != nullptr, anim, time, crossfade, maskBit});
    }
    void SetAnimSpeed(int32_t percent) override { speed = percent; }
    void SetAnimTime(uint32_t time) override { times.push_back(time); }
    void Update(uint32_t) override { ++updates; }
    void UpdatePose() override { ++poses; }
    // The first bone with the name wins, and an unknown name gives -1. That answer must not be
    // passed on to GetBoneTransform, which uses the index as it comes.
    int32_t FindBone(QAR::StrID name) const override {
        for (size_t i = 0; i < bones.size(); ++i)
            if (bones[i].first == name) return int32_t(i);
        return -1;
    }
    void GetBoneTransform(int32_t index, D3D9::Matrix& out) const override { out = bones[size_t(index)].second; }
    IMesh* mesh = nullptr;
    Material* material = nullptr;
    std::vector<ChannelCall> channelCalls;
    std::vector<uint32_t> times;  // every clock the child was given
    // Stays at -1 until SetAnimSpeed is called, so a test can tell no call from a speed of zero.
    int32_t speed = -1;
    int updates = 0, poses = 0;
    std::vector<std::pair<QAR::StrID, D3D9::Matrix>> bones;
};

class EntityFakeMesh final : public IMesh {
public:
    EntityFakeMesh(int32_t kind, int32_t copies) : m_kind(kind), copies(copies) {}
    int32_t GetType() const override { return m_kind; }
    IRenderObj* CreateRenderObj() override { return new EntityFakeChild(1); }
    int32_t GetVertexCount() const override { return 3; }
    int32_t GetTriangleCount() const override { return 1; }
    bool IsStatic() const override { return m_kind == MeshKind::Static; }
    int32_t m_kind;
    int32_t copies;

protected:
    bool HoldsDeviceData() const override { return false; }
};

class EntityFakeAnim final : public IRenderAnim {
public:
    // Whether the animation fits is fixed when it is loaded; IsCompatible gives the same answer
    // for every mesh.
    explicit EntityFakeAnim(bool fits) : m_fits(fits) {}
    int32_t GetType() const override { return 3; }
    bool IsCompatible(const IMesh*) const override { return m_fits; }

protected:
    bool HoldsDeviceData() const override { return false; }

private:
    bool m_fits;
};

// File name -> what the fake kinds answer. A file with "missing" loads nothing; "static" is a
// static mesh; "vertex" a vertex mesh; anything else a skinned one. An animation with "misfit"
// does not fit its mesh.
inline std::vector<std::string> g_meshLoads;
// Grows in step with g_meshLoads: entry i of both lists belongs to the same load call. Both are
// shared by all tests in the program, so EntityStateTest empties them in SetUp.
inline std::vector<int32_t> g_meshCopies;

// The order of the checks decides when a name holds both words: a file called static_vertex is a
// static mesh.
inline int32_t KindOf(const std::string& file) {
    if (file.find("static") != std::string::npos) return MeshKind::Static;
    if (file.find("vertex") != std::string::npos) return MeshKind::Vertex;
    return MeshKind::Skin;
}

// The call is recorded before the name is checked, so failed loads appear in the lists too and a
// test can count repeated attempts.
inline QAR::RCPtr<IMesh> FakeMeshLoad(const char* file, int32_t copies) {
    g_meshLoads.emplace_back(file);
    g_meshCopies.push_back(copies);
    if (std::string(file).find("missing") != std::string::npos) return nullptr;
    return QAR::RCPtr<IMesh>(new EntityFakeMesh(KindOf(file), copies));
}

// A "misfit" file does load and is only refused later through IsCompatible, unlike a "missing"
// one, which gives null here. Animation loads are not recorded.
inline QAR::RCPtr<IRenderAnim> FakeAnimLoad(const char* file, IMesh*) {
    if (std::string(file).find("missing") != std::string::npos) return nullptr;
    return QAR::RCPtr<IRenderAnim>(new EntityFakeAnim(std::string(file).find("misfit") == std::string::npos));
}

class FakeMaterials final : public IMaterialManager {
public:
    void LoadBinaryMaterials() override {}
    Material* FindMaterial(const char* name) override {
        auto it = materials.find(name);
        return it == materials.end() ? nullptr : it->second.get();
    }
    // Adding a name again destroys the material stored under it, so pointers handed out earlier
    // for that name must no longer be used.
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
    // The record owns its render data: replacing the slot or destroying the world deletes it.
    std::unique_ptr<StateRenderDataBase> slot;
};

// Both pointers refer to records owned by the world. They are equal for a state of the entity's
// own and differ for an inherited one, whose defining record belongs to the source.
struct FakeState {
    EntityStateFacts facts;
    Record* own = nullptr;
    Record* defining = nullptr;
};

class EntityWorld final : public IRenderObjLinks,
                          public IVisibleObjectSource,
                          public IEntityRenderStates,
                          public IGroundHeights,
                          public IObjectPlacement,
                          public IObjectDebugWorld {
public:
    // The world registers itself for as long as it lives, which is how code that is given no
    // world, such as GetStateRenderData, reaches the answers below.
    EntityWorld() { FillWorldSlots(this); }
    ~EntityWorld() { EmptyWorldSlots(this); }

    bool DescribeEntityState(const VYK::Entity* e, int32_t s, EntityStateFacts& out) override {
        auto it = states.find({e, s});
        if (it == states.end()) return false;
        // The stored facts are copied first, because the entity's texture properties must
        // overwrite what they hold. Those properties are kept per entity and so apply to all of
        // its states.
        out = it->second.facts;
        if (auto t = textures.find(e); t != textures.end()) {
            out.dynamicTexture = t->second.first;
            out.texturePriority = t->second.second;
        }
        return true;
    }
    void SetEntityTextureProperties(const VYK::Entity* e, bool dynamicTexture, int32_t perMille) override {
        textures[e] = {dynamicTexture, perMille};
    }
    // A null result means either that the state is unknown or that its slot is still empty.
    StateRenderDataBase* GetStateRenderSlot(const VYK::Entity* e, int32_t s, bool own) override {
        auto it = states.find({e, s});
        if (it == states.end()) return nullptr;
        return (own ? it->second.own : it->second.defining)->slot.get();
    }
    // On success the record takes ownership and deletes the data it held before. When the state is
    // unknown the result is false and the data remains the caller's.
    bool SetStateRenderSlot(const VYK::Entity* e, int32_t s, bool own, StateRenderDataBase* data) override {
        auto it = states.find({e, s});
        if (it == states.end()) return false;
        (own ? it->second.own : it->second.defining)->slot.reset(data);
        return true;
    }
    // States are visited in key order, by entity address and then by state number. The callback
    // must not erase the state it is visiting.
    void ForEachEntityState(const std::function<void(const VYK::Entity*, int32_t)>& visit) override {
        for (auto& [key, state] : states) visit(key.first, key.second);
    }
    bool DescribeObjectEntity(VYK::GameObject* object, ObjectEntityFacts& out) override {
        auto it = objects.find(object);
        if (it == objects.end()) return false;
        out = it->second;
        return true;
    }
    // The first request for an object creates an empty link. The reference stays valid while other
    // objects are added, since map entries do not move.
    std::atomic<GameRenderObj*>& RenderObjLink(VYK::GameObject* object) override { return links[object]; }
    IRenderObj* CreateRoadRenderObj(VYK::GameObject* object) override { return roadChild ? roadChild(object) : nullptr; }
    bool DescribePlacement(VYK::GameObject* object, ObjectPlacementFacts& out) override {
        auto it = placements.find(object);
        if (it == placements.end()) return false;
        out = it->second;
        return true;
    }
    // Setting or clearing flags on an object without a placement creates one, after which
    // DescribePlacement succeeds for it.
    void SetObjectFlags(VYK::GameObject* object, uint32_t flags) override { placements[object].flags |= flags; }
    void ClearObjectFlags(VYK::GameObject* object, uint32_t flags) override { placements[object].flags &= ~flags; }
    bool GetSpotPlacement(const VYK::Entity* entity, int32_t spot, SpotFacts& out) override {
        auto it = spots.find({entity, spot});
        if (it == spots.end()) return false;
        out = it->second;
        return true;
    }
    bool GetStateBounds(const VYK::Entity*, int32_t, QAR::Point& centre, int32_t& radius, QAR::Point& min,
                        QAR::Point& max) override {
        // One radius serves every state. With 100 the box runs from (-100, -100, 0) to (100, 100,
        // 100), so it stands on the ground around the origin. A negative radius reports no bounds.
        if (boundsRadius < 0) return false;
        centre = QAR::Point{0, 0, 0};
        radius = boundsRadius;
        min = QAR::Point{-boundsRadius, -boundsRadius, 0};
        max = QAR::Point{boundsRadius, boundsRadius, boundsRadius};
        return true;
    }
    bool GetAnimChannels(VYK::GameObject* object, ObjectChannelFacts& out) override {
        auto it = channels.find(object);
        if (it == channels.end()) return false;
        out = it->second;
        return true;
    }
    void ClearChannelMasks(VYK::GameObject* object) override {
        channels[object].majorMask = 0;
        channels[object].minorMask = 0;
    }
    // Attachments are not stored separately: they are the objects whose placement names this one
    // as parent, so a test attaches a child by setting its parent.
    void GetAttachments(VYK::GameObject* object, std::vector<std::pair<VYK::GameObject*, uint16_t>>& out) override {
        out.clear();
        for (auto& [child, facts] : placements)
            if (facts.parent == object) out.emplace_back(child, uint16_t(0));
    }
    // Records the position asked for, so a test can check it. The normal is written even when the
    // result says there is no terrain.
    bool SampleParticleNormal(bool, int32_t x, int32_t y, ParticleNormal& out) override {
        normalAt = {x, y, 0};
        out = normal;
        return hasTerrain;
    }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    // Without an entry the caller's facts stay as they were.
    void Describe(VYK::GameObject* object, RenderObjFacts& out) override {
        if (auto it = renderFacts.find(object); it != renderFacts.end()) out = it->second;
    }
    void GetCollisionSpheres(const VYK::Entity*, int32_t, std::vector<DebugCollisionSphere>& out) override {
        out = collisionSpheres;
    }
    // The view fill's side: every object of `visible` is met once a stamp with those facts.
    bool Visit(VYK::GameObject* object, int32_t stamp) override {
        // A new entry starts at 0, so a first visit with stamp 0 would be taken for a repeat;
        // stamps have to start from another value.
        int32_t& last = visits[object];
        if (last == stamp) return false;
        last = stamp;
        return true;
    }
    void DescribeVisible(VYK::GameObject* object, int32_t, VisibleObjectFacts& out) override { out = visible[object]; }
    void DescribeVisiblePosition(VYK::GameObject* object, VisibleObjectFacts& out) override { out = visible[object]; }
    // Fills in the opacity alone, so the caller's other facts must survive the call.
    void DescribeVisibleOpacity(VYK::GameObject* object, VisibleObjectFacts& out) override {
        out.visualOpacity = visible[object].visualOpacity;
    }
    // What the realm's road system makes for a road object; unset: no road system.
    std::function<IRenderObj*(VYK::GameObject*)> roadChild;

    // A state of the entity's own (own record = defining record).
    FakeState& Own(const VYK::Entity* e, int32_t s, const std::string& name, std::vector<EntityLodFacts> lods,
                   const std::string& anim = "") {
        // Each call adds a new record, even for a state that already exists. The returned
        // reference stays valid as more states are added, so a test can go on changing its facts.
        records.push_back(std::make_unique<Record>());
        FakeState& st = states[{e, s}];
        st.own = st.defining = records.back().get();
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
        // The source state must have been added before, otherwise at() throws. The copy brings its
        // defining record, state name and animation along, and has to come before the lines below
        // that set what differs in the heir.
        st = states.at({source, s});
        st.own = sharedOwn;
        st.facts.entityName = "heir";
        st.facts.inherited = true;
        st.facts.lods = std::move(lods);
        return st;
    }
    // Records are held by pointer, so their addresses stay good when the vector grows. Passing one
    // record to several Inherited calls makes those states share it.
    Record* NewRecord() {
        records.push_back(std::make_unique<Record>());
        return records.back().get();
    }

    std::map<std::pair<const VYK::Entity*, int32_t>, FakeState> states;
    std::vector<std::unique_ptr<Record>> records;
    std::map<VYK::GameObject*, ObjectEntityFacts> objects;
    std::map<const VYK::Entity*, std::pair<bool, int32_t>> textures;  // what the property collector set
    std::map<VYK::GameObject*, std::atomic<GameRenderObj*>> links;
    std::map<VYK::GameObject*, ObjectPlacementFacts> placements;
    std::map<std::pair<const VYK::Entity*, int32_t>, SpotFacts> spots;
    std::map<VYK::GameObject*, ObjectChannelFacts> channels;
    std::map<VYK::GameObject*, VisibleObjectFacts> visible;
    std::map<VYK::GameObject*, int32_t> visits;
    std::map<VYK::GameObject*, RenderObjFacts> renderFacts;  // what the engine reads to make a render object
    std::vector<DebugCollisionSphere> collisionSpheres;      // every state's
    int32_t boundsRadius = -1;  // centimetres; below 0: the states have no bounds
    bool hasTerrain = false;
    ParticleNormal normal;
    QAR::Point normalAt;
};

// The default material list names "m", which InstallFakeStateLoaders adds, so a level built from a
// file name alone finds its material.
inline EntityLodFacts Lod(const std::string& file, std::vector<std::pair<QAR::StrID, std::string>> materials = {{QAR::StrID(), "m"}},
                   uint32_t distance = 0) {
    EntityLodFacts lod;
    lod.file = file;
    lod.materials = std::move(materials);
    lod.distance = distance;
    return lod;
}

// Only the addresses serve, as distinct keys; nothing may read an entity through them. n runs from
// 0 to 3, and the addresses rise with n, which also fixes the order in which ForEachEntityState
// visits them.
inline const VYK::Entity* StateEntity(int n) {
    static char entities[4];
    return reinterpret_cast<const VYK::Entity*>(&entities[n]);
}

// Every mesh and animation kind of a state loads through the fakes, materials from `materials`
// (which knows "m").
inline void InstallFakeStateLoaders(FakeMaterials& materials) {
    ResetStateFileLoaders();
    // The extension "gr2" is in both lists, because such a file can be loaded as a mesh or as an
    // animation.
    for (const char* e : {"smsh", "skmsh", "vmsh", "gr2"}) SetStateMeshLoader(e, FakeMeshLoad);
    for (const char* e : {"skanm", "vanm", "gr2"}) SetStateAnimLoader(e, FakeAnimLoad);
    SetStateMaterialManager(&materials);
    materials.Add("m");
}

class EntityStateTest : public testing::Test {
protected:
    void SetUp() override {
        InstallFakeStateLoaders(materials);
        // The materials of the error state are present as well, so a state that falls back to it
        // can still find them.
        materials.Add(ErrorStateFiles::kStaticMaterial);
        materials.Add(ErrorStateFiles::kAnimatedMaterial);
        g_meshLoads.clear();
        g_meshCopies.clear();
    }
    void TearDown() override {
        // The manager is a member that dies after TearDown, so the global pointer to it has to be
        // cleared here.
        SetStateMaterialManager(nullptr);
        ResetStateFileLoaders();
    }
    StateRenderData* Get(int e, int32_t s, bool report = true) { return GetStateRenderData(StateEntity(e), s, report); }

    FakeMaterials materials;
    // Declared after the materials so that it is destroyed before them: the render data in its
    // slots goes while the materials still exist.
    EntityWorld world;
};


class GameRenderObjStateTest : public EntityStateTest {
protected:
    void SetUp() override {
        EntityStateTest::SetUp();
        // Room for eight records with 128 bytes to spare. The pool works inside this vector, so it
        // must not be resized until the pool has been destroyed.
        memory.resize(size_t(QAR::FixedSizeAllocator::ElementStride(GameRenderObjRecordSize())) * 8 + 128);
        CreateGameRenderObjPool(8, memory.data());
        ObjectEntityFacts& facts = world.objects[Object()];
        facts.entity = StateEntity(0);
        facts.state = 1;
        facts.visualKind = VisualKind::EntityStates;
        // The lookup alone creates a default placement; without it DescribePlacement would fail
        // for the object.
        world.placements[Object()];
        SetGameRenderObjView(GameRenderObjView());
        SetRenderFrameNumber(1);
    }
    void TearDown() override {
        SetGameRenderObjView(GameRenderObjView());
        SetRenderFrameNumber(0);
        // The queues are emptied before the pool is destroyed, since they must not keep naming its
        // records.
        ClearDeviceQueues();  // the queued updates name records deleted by now
        // A step queued with no device thread (a retired material copy) would wait into the next
        // test and run there: a device made for the moment runs it now, on this thread.
        if (GetQueuedDeviceStepCount() != 0) {
            ZQTest::AdapterScope scope(ZQTest::Profile("sm3"));
            RenderDevice device;
            // If the device cannot be made, the steps stay queued and the check below reports
            // them, so they do not pass unnoticed into the next test.
            if (device.Init(ZQTest::SetupOf())) ProcessDeviceSteps(true);
        }
        EXPECT_EQ(GetQueuedDeviceStepCount(), 0u);
        DestroyGameRenderObjPool();
        EntityStateTest::TearDown();
    }
    static VYK::GameObject* Object(int n = 0) {
        static char objects[4];
        return reinterpret_cast<VYK::GameObject*>(&objects[n]);
    }
    // The object is built in place in a record taken from the pool, not on the ordinary heap.
    GameRenderObj* Make(VYK::GameObject* object = Object()) {
        return new (AllocGameRenderObj()) GameRenderObj(object, 0);
    }
    // The cast holds only for children made by EntityFakeMesh, or by a roadChild function that
    // also returns an EntityFakeChild.
    EntityFakeChild* Child(GameRenderObj* r) { return static_cast<EntityFakeChild*>(r->GetChildRenderObj()); }
    // The next frame, with the camera where the test wants it.
    void NextFrame(float x = 0.0f, float y = 0.0f, float z = 0.0f, bool shadow = false) {
        GameRenderObjView view;
        view.cameraPos[0] = x;
        view.cameraPos[1] = y;
        view.cameraPos[2] = z;
        view.shadowView = shadow;
        SetGameRenderObjView(view);
        // A shadow view belongs to the frame already running, so the number stays the same and
        // only the view changes. A main view starts a new frame.
        if (!shadow) SetRenderFrameNumber(GetRenderFrameNumber() + 1);
    }

    std::vector<uint8_t> memory;
};

}  // namespace ZQTest
