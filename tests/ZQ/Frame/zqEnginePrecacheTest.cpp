// The precache steps over a fake render data and material manager, run at once or through the
// global precache load.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Frame/zqEnginePrecache.h"
#include "ZQ/Shader/reMaterial.h"

namespace {

using namespace ZQ;

// One mesh entry per element of pairs; each pair's material may be null.
class FakeRenderData final : public QAR::CRefCounted, public IPrecacheRenderData {
public:
    // The counter is optional. With a pointer, the destructor adds one to the caller's variable,
    // which must outlive this object.
    explicit FakeRenderData(int* deleted = nullptr) : m_deleted(deleted) {}
    ~FakeRenderData() override {
        if (m_deleted) ++*m_deleted;
    }
    // at() throws for an entry or pair outside the table, and a negative number turns into a huge
    // index and throws as well. A step that asks without checking its numbers first thus fails the
    // test and does not read past the end.
    int32_t GetMaterialPairCount(int32_t entry) const override { return int32_t(pairs.at(size_t(entry)).size()); }
    Material* GetPairMaterial(int32_t entry, int32_t pair) const override { return pairs.at(size_t(entry)).at(size_t(pair)); }
    // Only the key counts. The bool stored under it is not looked at, so even an entry set to
    // false has a mesh.
    bool HasMesh(int32_t entry) const override { return meshes.count(entry) != 0; }
    // The call is noted before the result is returned, so a load that fails still appears in the
    // list. Entry 1 with three instances and flag 5 reads "mesh 1 x3 f5".
    bool LoadMesh(int32_t entry, int32_t instances, uint8_t flag) override {
        loads.push_back("mesh " + std::to_string(entry) + " x" + std::to_string(instances) + " f" + std::to_string(flag));
        return loadResult;
    }
    bool LoadAnimation(const char* file, int32_t argument) override {
        loads.push_back(std::string("anim ") + file + " " + std::to_string(argument));
        return loadResult;
    }
    // The material is read without a null check, so a step has to sort out pairs without a
    // material before it calls this.
    void ResolveMeshShaders(int32_t entry, Material* material) override {
        loads.push_back("shaders " + std::to_string(entry) + " " + material->name.c_str());
    }

    std::vector<std::vector<Material*>> pairs;
    std::map<int32_t, bool> meshes;
    std::vector<std::string> loads;
    bool loadResult = true;

private:
    int* m_deleted;
};

// Looks materials up in a map the test fills. An unknown name gives null, which is how the tests
// bring about a failed material step.
class FakeMaterials final : public IMaterialManager {
public:
    void LoadBinaryMaterials() override {}
    Material* FindMaterial(const char* name) override {
        auto found = byName.find(name);
        return found == byName.end() ? nullptr : found->second;
    }
    std::map<std::string, Material*> byName;
};

// Refuses each allocation and counts only ReleaseAll, which the end of a load is expected to call
// once. The index list below does the same.
class FakeVertexList final : public VertexBufferList {
public:
    bool Allocate(VertexBuffer&, uint32_t, uint32_t, uint32_t) override { return false; }
    void Free(VertexBuffer*) override {}
    void ReleaseAll() override { ++released; }
    int released = 0;
};
class FakeIndexList final : public IndexBufferList {
public:
    bool Allocate(IndexBuffer&, uint32_t, uint32_t) override { return false; }
    void Free(IndexBuffer*) override {}
    void ReleaseAll() override { ++released; }
    int released = 0;
};

// The fakes keep bare pointers to these materials, so a test holds them in local variables that
// live as long as the steps using them.
Material MaterialNamed(const char* name, int32_t instances) {
    Material m;
    m.name = QAR::StrID(name);
    m.instanceCount = instances;
    return m;
}

class PrecacheTest : public testing::Test {
protected:
    void SetUp() override { data = new FakeRenderData; }
    void TearDown() override { ForgetDeviceInfo(); }
    QAR::RCPtr<FakeRenderData> data;
};

TEST_F(PrecacheTest, InstanceCountPerMethod) {
    Material eight = MaterialNamed("eight", 8), three = MaterialNamed("three", 3);
    data->pairs = {{&eight}, {&three, &eight}, {}, {nullptr}};
    struct Case {
        int32_t method, cap, entry, instances;
    };
    // The entries index the pairs set above: one material, two materials, none, and one null.
    // Entry 1 puts the count 3 before the 8, so a step that took the largest or the last count
    // would answer 8 and fail.
    const Case cases[] = {
        {0, 16, 0, 8}, {0, 4, 0, 4}, {0, 16, 1, 3},  // the first material's count, capped by the limit
        {0, 16, 2, 1}, {0, 16, 3, 1},                 // no pairs, or a pair without material
        {1, 16, 0, 1}, {2, 16, 0, 1}, {2, 16, 1, 1},  // methods 1 and 2 ask for one
    };
    for (const Case& c : cases) {
        ZQTest::IntVarScope method(Vars::zq_InstancingMethod, c.method);
        OnMaxInstanceCapChanged(c.cap);
        // The step is only asked for its count and never run, so the list of loads is still empty
        // when the push below adds its single line.
        EXPECT_EQ(MeshPrecacheQuant(data.Get(), c.entry, 0).InstanceCount(), c.instances)
            << c.method << " cap " << c.cap << " entry " << c.entry;
    }
    ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 0);
    OnMaxInstanceCapChanged(16);
    // No load is running, so the push runs the step before it returns. The smaller of the
    // material's 3 and the cap of 16 gives x3, and the 5 is handed on as the flag.
    EXPECT_TRUE(PushPrecacheQuant(std::make_unique<MeshPrecacheQuant>(data.Get(), 1, 5)));
    EXPECT_EQ(data->loads, (std::vector<std::string>{"mesh 1 x3 f5"}));
}

TEST_F(PrecacheTest, ImmediateRunAnswersTheStepsResult) {
    FakeMaterials materials;
    Material rock = MaterialNamed("rock", 1);
    materials.byName["rock"] = &rock;
    Material* stored = nullptr;
    // The third argument is a scale in thousandths: 250 becomes 0.25 on the material that was
    // found.
    EXPECT_TRUE(PushPrecacheQuant(std::make_unique<MaterialPrecacheQuant>("rock", &stored, 250, &materials)));
    EXPECT_EQ(stored, &rock);
    EXPECT_FLOAT_EQ(rock.perUseScale, 0.25f);
    // The material still carries 0.25 from the push before, so reading 1.0 afterwards proves that
    // kNoEntity writes the full scale and does not leave the old one.
    EXPECT_TRUE(PushPrecacheQuant(std::make_unique<MaterialPrecacheQuant>("rock", &stored, MaterialPrecacheQuant::kNoEntity, &materials)));
    EXPECT_FLOAT_EQ(rock.perUseScale, 1.0f);
    // The pointer held the rock until now. A failed lookup overwrites it with null, so the caller
    // is not left with the earlier material.
    EXPECT_FALSE(PushPrecacheQuant(std::make_unique<MaterialPrecacheQuant>("missing", &stored, 1000, &materials)));
    EXPECT_EQ(stored, nullptr);
    data->loadResult = false;
    EXPECT_FALSE(PushPrecacheQuant(std::make_unique<AnimPrecacheQuant>("walk.anim", data.Get(), 7)));
    EXPECT_EQ(data->loads, (std::vector<std::string>{"anim walk.anim 7"}));
}

TEST_F(PrecacheTest, ShaderStepNeedsMaterialAndMesh) {
    Material rock = MaterialNamed("rock", 1);
    data->pairs = {{&rock, nullptr}, {&rock}};
    data->meshes[0] = true;
    // Only the first case has both a material and a mesh. The others are a null material, pair 5
    // of an entry with two pairs, and a material whose entry 1 has no mesh. They still answer
    // true: having nothing to resolve is not a failure.
    for (auto [entry, pair] : {std::pair{0, 0}, {0, 1}, {0, 5}, {1, 0}})
        EXPECT_TRUE(PushPrecacheQuant(std::make_unique<ShaderPrecacheQuant>(data.Get(), entry, pair)));
    EXPECT_EQ(data->loads, (std::vector<std::string>{"shaders 0 rock"}));
}

TEST_F(PrecacheTest, AnimationStepHoldsItsRenderData) {
    int deleted = 0;
    QAR::RCPtr<FakeRenderData> own(new FakeRenderData(&deleted));
    auto step = std::make_unique<AnimPrecacheQuant>("idle.anim", own.Get(), 0);
    // The step now holds the last reference. The render data has to survive until the step itself
    // is deleted, since Run still calls into it.
    own = nullptr;
    EXPECT_EQ(deleted, 0);
    EXPECT_TRUE(step->Run());
    step.reset();
    EXPECT_EQ(deleted, 1);
}

// The hook's lambda captures nothing, so the render data reaches it through this global. It owns
// nothing; the fixture's reference keeps the object alive.
FakeRenderData* g_built = nullptr;

TEST_F(PrecacheTest, LoadQueuesStepsAndRunsOnePerStep) {
    FakeVertexList vertices;
    FakeIndexList indices;
    PrecacheCache& load = GetPrecacheCache();
    load.SetBufferLists(&vertices, &indices);
    g_built = data.Get();
    // Begin calls this hook to collect the work. While the load is running a push only queues its
    // step, and true means that it was taken, not that it succeeded.
    GetPrecacheHooks().buildAllStateRenderData = [] {
        EXPECT_TRUE(PushPrecacheQuant(std::make_unique<MeshPrecacheQuant>(g_built, 0, 0)));
        EXPECT_TRUE(PushPrecacheQuant(std::make_unique<AnimPrecacheQuant>("a.anim", g_built, 1)));
    };
    data->pairs = {{}};
    data->loadResult = false;  // a failing step does not stop the load
    load.Begin();
    EXPECT_TRUE(load.IsRunning());
    EXPECT_EQ(load.QueuedCount(), 2u);
    EXPECT_TRUE(data->loads.empty());
    EXPECT_FALSE(load.IsDone());
    // Steps run one per call in the order they were pushed, the mesh before the animation. The
    // result is true although loadResult is false.
    EXPECT_TRUE(load.Step());
    EXPECT_EQ(data->loads, (std::vector<std::string>{"mesh 0 x1 f0"}));
    EXPECT_TRUE(load.Step());
    EXPECT_TRUE(load.IsDone());
    EXPECT_TRUE(load.Step());  // an empty queue still steps
    load.Finish();
    EXPECT_EQ(vertices.released, 1);
    EXPECT_EQ(indices.released, 1);
    EXPECT_FALSE(load.IsRunning());
    // Once finished, pushed steps run at once again.
    EXPECT_FALSE(PushPrecacheQuant(std::make_unique<AnimPrecacheQuant>("b.anim", data.Get(), 2)));
    EXPECT_EQ(data->loads.back(), "anim b.anim 2");
    // The global load and its hook would otherwise keep pointers to this test's local lists and
    // render data after they are gone.
    GetPrecacheHooks() = PrecacheHooks{};
    load.SetBufferLists(nullptr, nullptr);
    g_built = nullptr;
}

TEST_F(PrecacheTest, DeletedLoadDeletesQueuedSteps) {
    int deleted = 0;
    {
        // A load of its own, so that its destructor runs at the end of this block. Steps go in
        // through Enqueue because PushPrecacheQuant only knows the global load.
        PrecacheCache load;
        load.Begin();
        // The step holds the only reference to this render data and is never run, so the count can
        // reach 1 only if the load deletes what is still queued.
        std::unique_ptr<IPrecacheQuant> step = std::make_unique<AnimPrecacheQuant>("c.anim", new FakeRenderData(&deleted), 0);
        // Enqueue takes the pointer by reference and empties it once it has accepted the step.
        EXPECT_TRUE(load.Enqueue(step));
        EXPECT_EQ(step, nullptr);
    }
    EXPECT_EQ(deleted, 1);
}

}  // namespace
