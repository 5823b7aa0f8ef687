// The billboard atlas over the recording device with a fake world (slots in name order, the
// skipped classes and their messages, each view's cell and matrix, the capture effect's switches,
// the cull mode, the index, the threshold, nothing left on the device) and the index read back:
// only flagged classes with an entity and a key take the value.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QAR/crHooks.h"
#include "QAR/crIni.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGenerateBillboards.h"
#include "ZQ/Mesh/reMeshSystem.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "support/LogCapture.h"
#include "tests/ZQ/Device/RenderObjFixture.h"

namespace {

using namespace ZQ;

// Makes a distinct, non-null handle out of a small number: 1 gives address 64, 2 gives 128.
// Nothing lives there, so the fakes may only compare it or use it as a map key. Numbering starts
// at 1 because 0 would be the null entity.
const VYK::Entity* IndexEntity(uintptr_t n) { return reinterpret_cast<const VYK::Entity*>(n * 64); }

class FakeClassReader final : public IScriptReader {
public:
    bool RunFile(const char*) override { return false; }
    bool RunCode(const char*) override { return false; }
    bool IsTable(const ScriptPath&) override { return false; }
    float ReadFloat(const ScriptPath&, float def) override { return def; }
    int32_t ReadInt(const ScriptPath&, int32_t def) override { return def; }
    std::string ReadString(const ScriptPath&, const char* def) override { return def; }
    bool ReadBool(const ScriptPath&, bool def) override { return def; }
    // Empties the caller's list even though it reports failure, so keys from an earlier call can't
    // be taken for an answer.
    bool ListTableKeys(const ScriptPath&, std::vector<std::string>& out) override {
        out.clear();
        return false;
    }
    // Visits the classes in the order the test added them, without sorting, so any order seen in
    // the result comes from the code under test.
    void EnumClasses(const std::function<void(const ScriptClassInfo&)>& visit) override {
        for (const ScriptClassInfo& c : classes) visit(c);
    }
    std::vector<ScriptClassInfo> classes;
};

class FakeBillboardEntities final : public IEntityRenderStates {
public:
    // Records whatever it is handed, a null entity included, so comparing the whole map also
    // catches a value set for a class that should have been passed over.
    void SetEntityBillboard(const VYK::Entity* entity, int32_t value) override { values[entity] = value; }
    std::map<const VYK::Entity*, int32_t> values;
};

ScriptClassInfo Class(const char* name, uint32_t flags, const VYK::Entity* entity) {
    ScriptClassInfo c;
    c.name = name;
    c.classFlags = flags;
    c.entity = entity;
    return c;
}

// Each class but the first two lacks one condition: Rock has no flag, NoEntity has no entity,
// Shrub's key is in another section and Fern has no key at all. Bush carries a further flag bit,
// which must not matter. Tree's 131077 is 2 * 65536 + 5 and has to arrive unsplit.
TEST(BillboardIndex, OnlyFlaggedClassesWithEntityAndKeyTakeTheirValue) {
    QAR::RCPtr<QAR::IIni> ini = QAR::CreateIni();
    const char text[] = "[BillboardMap]\nTree = 131077\nBush = 1\nRock = 2\nNoEntity = 3\n[Other]\nShrub = 4\n";
    // The size leaves out the literal's closing zero byte, which is no part of the ini text.
    ASSERT_TRUE(ini->LoadText(text, sizeof(text) - 1));
    FakeClassReader reader;
    reader.classes = {Class("Tree", kClassHasBillboard, IndexEntity(1)), Class("Bush", kClassHasBillboard | 1, IndexEntity(2)),
                      Class("Rock", 0, IndexEntity(3)), Class("NoEntity", kClassHasBillboard, nullptr),
                      Class("Shrub", kClassHasBillboard, IndexEntity(4)), Class("Fern", kClassHasBillboard, IndexEntity(5))};
    FakeBillboardEntities entities;
    ApplyBillboardIndex(*ini, reader, entities);
    const std::map<const VYK::Entity*, int32_t> expected = {{IndexEntity(1), 2 * 65536 + 5}, {IndexEntity(2), 1}};
    EXPECT_EQ(entities.values, expected);
}

}  // namespace

namespace {

using namespace ZQ;

// The render object of a fake mesh: one op over the fixture's buffers, queued as the mesh kinds
// queue theirs.
class AtlasRenderObj final : public ZQTest::FakeRenderObj {
public:
    AtlasRenderObj(int32_t typeId, int* deleted) : FakeRenderObj(1, deleted), typeId(typeId) {}
    // Notes the transform before queueing, so a test can check where the object stood at that
    // moment and not where it was moved later.
    bool AddToQueue(IRenderQueue* queue) override {
        if (queuedAt) queuedAt->push_back(GetTransform());
        return queue->Add(&Op(), true);
    }
    void SetMaterials(Material* m) override { materials = m; }
    int32_t GetTypeId() const override { return typeId; }
    int32_t typeId;
    std::vector<Transform>* queuedAt = nullptr;
    Material* materials = nullptr;
};

class AtlasMesh final : public IMesh {
public:
    using MakeFn = std::function<AtlasRenderObj*()>;
    explicit AtlasMesh(MakeFn make) : m_make(std::move(make)) {}
    int32_t GetType() const override { return MeshKind::Static; }
    // Runs the maker on every call, so each call gives a new render object that adds to the
    // world's deleted count when it goes.
    IRenderObj* CreateRenderObj() override { return m_make(); }
    int32_t GetVertexCount() const override { return 4; }
    int32_t GetTriangleCount() const override { return 2; }
    bool IsStatic() const override { return true; }

protected:
    bool HoldsDeviceData() const override { return false; }

private:
    MakeFn m_make;
};

const VYK::Entity* AtlasEntity(uintptr_t n) { return reinterpret_cast<const VYK::Entity*>(n * 64); }
VYK::GameObject* AtlasObject(uintptr_t n) { return reinterpret_cast<VYK::GameObject*>(n * 64); }

// An empty anim makes the state count as a static mesh; a name such as "walk.a.gr2" makes the
// atlas pass over it. The default box is in centimetres: 2 m by 1 m across and 4 m high.
struct AtlasState {
    std::string anim;
    QAR::Point min{-100, -50, 0}, max{100, 50, 400};
};
struct AtlasClassSetup {
    bool entity = true;
    std::vector<AtlasState> states{AtlasState{}};
    bool renderData = true;
    bool twoSided = false, normalMap = false;
    int32_t typeId = 1;
};

// Stands in for the game world. An object or entity handle is the class's position in the
// name-sorted map, plus one, times 64, so both kinds lead back to the setup through the same
// arithmetic. Adding a class shifts the positions after it, so all classes must be in place before
// a run creates its first object.
class FakeAtlasWorld final : public IBillboardAtlasWorld {
public:
    VYK::GameObject* CreateAtlasObject(const char* className) override {
        const auto it = classes.find(className);
        if (it == classes.end()) return nullptr;
        // Counted up here and down in DestroyAtlasObject; a run that cleans up after itself brings
        // it back to 0. Unknown names return above without being counted.
        ++live;
        created.push_back(className);
        return AtlasObject(size_t(std::distance(classes.begin(), it)) + 1);
    }
    const VYK::Entity* GetAtlasObjectEntity(VYK::GameObject* object) override {
        const AtlasClassSetup& c = ClassOf(object);
        return c.entity ? AtlasEntity(Index(object)) : nullptr;
    }
    void DestroyAtlasObject(VYK::GameObject*) override { --live; }
    int32_t GetNextAtlasState(const VYK::Entity* entity, int32_t state) override {
        // Steps to the next state and answers -1 after the last. With three states, -1 gives 0, 0
        // gives 1, 1 gives 2 and 2 gives -1. A class with no states gives -1 at once.
        return state + 1 < int32_t(ClassOf(entity).states.size()) ? state + 1 : -1;
    }
    bool DescribeAtlasState(const VYK::Entity* entity, int32_t state, std::string& anim, QAR::Point& min,
                            QAR::Point& max) override {
        // The at() throws on a state outside the list, so a wrong state number stops the test
        // instead of reading past the end.
        const AtlasState& s = ClassOf(entity).states.at(size_t(state));
        anim = s.anim;
        min = s.min;
        max = s.max;
        return true;
    }
    void SetAtlasObjectState(VYK::GameObject* object, int32_t state) override { statesSet[Index(object)] = state; }
    // Builds fresh data on every call and keeps it, with its material, in the world's lists. The
    // raw pointers handed out therefore stay good until the fixture goes, whichever pass asks for
    // them.
    StateRenderData* GetAtlasRenderData(const VYK::Entity* entity, int32_t) override {
        const AtlasClassSetup& c = ClassOf(entity);
        if (!c.renderData) return nullptr;
        auto data = std::make_unique<StateRenderData>();
        StateRenderData::Entry entry;
        // Holds the setup by reference, which stays valid because a std::map doesn't move its
        // elements when others are added. The mesh calls this later, once for each render object,
        // so prepareOp must still be set then.
        entry.mesh = new AtlasMesh([this, &c] {
            auto* ro = new AtlasRenderObj(c.typeId, &deleted);
            ro->queuedAt = &queuedAt;
            if (prepareOp) prepareOp(ro->Op());
            return ro;
        });
        auto material = std::make_unique<Material>();
        material->flags = c.twoSided ? 1u : 0u;
        material->textures[ShaderTexture::Normal] = c.normalMap ? 7 : kNoTexture;
        entry.materials.push_back({QAR::StrID("m"), material.get()});
        data->entries.push_back(std::move(entry));
        materials.push_back(std::move(material));
        renderData.push_back(std::move(data));
        return renderData.back().get();
    }

    // Undoes the handle arithmetic: address 128 gives 2, the second class in name order. ClassOf
    // takes 1 off again before it steps through the map.
    size_t Index(const void* p) const { return reinterpret_cast<uintptr_t>(p) / 64; }
    const AtlasClassSetup& ClassOf(const void* p) const {
        auto it = classes.begin();
        std::advance(it, Index(p) - 1);
        return it->second;
    }

    std::map<std::string, AtlasClassSetup> classes;
    std::function<void(ZQTest::FakeOp&)> prepareOp;
    int live = 0, deleted = 0;
    std::vector<std::string> created;
    std::map<size_t, int32_t> statesSet;
    std::vector<Transform> queuedAt;  // each render object's transform when it was queued
    std::vector<std::unique_ptr<Material>> materials;
    std::vector<std::unique_ptr<StateRenderData>> renderData;
};

// What every draw of the capture saw.
struct CaptureDraw {
    // What BeforeDraw found at one draw. The floats start at -1, a value no test expects, so a
    // switch that was never read can't pass for a 0 or a 1.
    D3D9::Viewport viewport;
    D3D9::Matrix view;
    float tangentSpace = -1, granny = -1, generateNMap = -1, threshold = -1;
    int lockDepth = 0;
};

// These hooks only count and lock nothing. The depth must be 1 at each draw and back at 0 after
// the run, which shows that entries and leaves are paired.
int g_atlasLockDepth = 0;
void AtlasLockEnter() { ++g_atlasLockDepth; }
void AtlasLockLeave() { --g_atlasLockDepth; }

// The fixture is its own draw hook: run.drawHook points at it, and BeforeDraw adds one entry to
// draws for each draw. The recording device keeps its own list, copied to recorded, and the two
// can be read side by side by index. Tests add their classes, call Generate and then look at both
// lists, the index file and the world's counters.
class BillboardAtlasTest : public ZQTest::RenderObjTest, public IQueueStateHook {
protected:
    void SetUp() override {
        RenderObjTest::SetUp();
        AllocInstanceBuffer();
        // The effect has to be on disk before the shader cache is asked for it below. It declares
        // the three switches that BeforeDraw reads back by name.
        root.dir.Write("shaders/ZQ/genbb.fx",
                       "float TangentSpace; float Granny; float GenerateNMap; float4x4 View;\n"
                       "technique T { pass P { } }\n");
        D3D9::IVertexBuffer* vertices = nullptr;
        D3D9::IIndexBuffer* indices = nullptr;
        // Four vertices of 16 bytes, the size of the single Float4 position declared below, and
        // six indices, which makes the two triangles AtlasMesh reports.
        ASSERT_TRUE(rd->CreateDefaultVertexBuffer(vertices, 4 * 16, 0, D3D9::Pool::Managed, __FILE__, __LINE__));
        ASSERT_TRUE(rd->CreateDefaultIndexBuffer(indices, 6, 0, D3D9::Pool::Managed, __FILE__, __LINE__));
        vb.Attach(vertices, 0, 4, 16);
        ib.Attach(indices, 0, 6);
        (void)vertices->Release();
        (void)indices->Release();
        const D3D9::VertexElement single[] = {{0, 0, D3D9::DeclType::Float4, 0, D3D9::DeclUsage::Position, 0},
                                              D3D9::kDeclEnd};
        ASSERT_EQ(device->CreateVertexDeclaration(single, decl), D3D9::Result::Ok);
        // Runs when a render object is made and points its op at the fixture's buffers and
        // declaration. Those must outlive every render object, so TearDown is where they are
        // released.
        world.prepareOp = [this](ZQTest::FakeOp& op) {
            op.vertexBuffer = &vb;
            op.indexBuffer = &ib;
            op.singleDecl = decl;
            op.SetSize(1.0f);
        };
        QAR::RCPtr<Shader> capture;  // in the cache before the counts are taken
        ASSERT_TRUE(cache->GetShaderDefault(capture, QAR::StrID(kBillboardCaptureShader)));
        QAR::Hooks().gameLockEnter = AtlasLockEnter;
        QAR::Hooks().gameLockLeave = AtlasLockLeave;
        run.mainTarget = rd->GetMainRenderTarget();
        run.drawHook = this;
    }
    // Undoes SetUp before the base class takes the device down. The hooks are process-wide and
    // would otherwise stay set for the next test; the try-enter hook is cleared too, since one
    // test sets it. The declaration is unbound from the device before its reference is dropped.
    void TearDown() override {
        QAR::Hooks().gameLockEnter = nullptr;
        QAR::Hooks().gameLockLeave = nullptr;
        QAR::Hooks().gameLockTryEnter = nullptr;
        (void)device->SetVertexDeclaration(nullptr);
        (void)decl->Release();
        vb.Release();
        ib.Release();
        FreeInstanceBuffer();
        RenderObjTest::TearDown();
    }
    void BeforeDraw() override {
        CaptureDraw d;
        (void)device->GetViewport(d.viewport);
        // Taken from the current shader parameters at the moment of the draw, because each of a
        // class's eight views has its own matrix.
        d.view = GetCurrentShaderParams()->GetMatrix(ShaderMatrix::View);
        QAR::RCPtr<Shader> capture;
        EXPECT_TRUE(cache->GetShaderDefault(capture, QAR::StrID(kBillboardCaptureShader)));
        D3D9::IEffect* effect = capture->GetEffect();
        const auto read = [&](const char* name, float& out) {
            (void)effect->GetFloat(effect->GetParameterByName(D3D9::EffectHandle{}, name), out);
        };
        read("TangentSpace", d.tangentSpace);
        read("Granny", d.granny);
        read("GenerateNMap", d.generateNMap);
        d.threshold = Vars::zq_SceneThreshold.Get();
        Vars::zq_SceneThreshold.ClearChanged();  // what is raised after the draws is the restore's
        d.lockDepth = g_atlasLockDepth;
        draws.push_back(d);
    }
    // The classes as the walk gives them, in the order given.
    void AddClass(const std::string& name, AtlasClassSetup setup = {}, uint32_t flags = kClassHasBillboard) {
        world.classes[name] = setup;
        ScriptClassInfo info;
        // Each name has its own heap string, so its address stays the same when the vector grows
        // and info.name can rely on it for the fixture's lifetime.
        names.push_back(std::make_unique<std::string>(name));
        info.name = *names.back();
        info.classFlags = flags;
        reader.classes.push_back(info);
    }
    // Runs one atlas with the device recording. Old draws are cleared first, and the list is
    // copied before logging goes off, so recorded holds this run alone. Returns the number of
    // slots filled, or -1 when the run could not start.
    int32_t Generate() {
        control->SetLogging(true);
        control->ClearDraws();
        const int32_t slots = GenerateBillboardAtlas(world, reader, run);
        recorded = control->Draws();
        control->SetLogging(false);
        return slots;
    }
    std::map<std::string, int32_t> IndexValues() {
        std::map<std::string, int32_t> out;
        QAR::RCPtr<QAR::IIni> ini = QAR::LoadIni(kBillboardWriteIndex);
        // A missing file gives an empty map, the same as an index without keys. Tests that care
        // about the difference look for the file itself.
        if (!ini) return out;
        for (QAR::RCPtr<QAR::IIni::IEnum> keys = ini->EnumKeys(kBillboardIndexSection); keys && keys->Next();)
            out[keys->GetName()] = ini->GetInt(kBillboardIndexSection, keys->GetName());
        return out;
    }

    FakeAtlasWorld world;
    FakeClassReader reader;
    std::vector<std::unique_ptr<std::string>> names;
    BillboardAtlasRun run;
    VertexBuffer vb;
    IndexBuffer ib;
    D3D9::IVertexDeclaration* decl = nullptr;
    std::vector<CaptureDraw> draws;
    std::vector<D3D9::DrawRecord> recorded;
};

// Upper case sorts before lower case byte by byte, so Rock comes before bush and tree. The first
// state of tree is animated, so its state 1 is drawn in slot 2 and the index holds 1 * 65536 + 2.
// Each class is created once per pass, which gives the six creations and six deletions, while one
// render object serves all eight views of a pass.
TEST_F(BillboardAtlasTest, SlotsFollowByteWiseNameOrderAndTheIndexNamesTheStateDrawn) {
    AtlasClassSetup animatedFirst;
    animatedFirst.states = {AtlasState{"walk.a.gr2"}, AtlasState{}, AtlasState{}};
    AddClass("tree", animatedFirst);
    AddClass("Rock");
    AddClass("bush");
    AddClass("Plain", {}, 0);  // no billboard flag
    TestSupport::LogCapture log;
    EXPECT_EQ(Generate(), 3);
    const std::map<std::string, int32_t> expected = {{"Rock", 0}, {"bush", 1}, {"tree", 1 * 65536 + 2}};
    EXPECT_EQ(IndexValues(), expected);
    EXPECT_EQ(world.created, (std::vector<std::string>{"Rock", "bush", "tree", "Rock", "bush", "tree"}));
    EXPECT_EQ(world.live, 0) << "every temporary object destroyed";
    EXPECT_EQ(world.deleted, 6) << "every render object deleted";
    EXPECT_TRUE(root.dir.Exists("Write/textures/billboards.tga"));
    EXPECT_TRUE(root.dir.Exists("Write/textures/billboards.norm.tga"));
    EXPECT_EQ(rd->GetCurrentRenderTarget(), rd->GetMainRenderTarget());
    // Three classes, eight views, two passes, each under the game lock.
    ASSERT_EQ(draws.size(), 48u);
    for (const CaptureDraw& d : draws) EXPECT_EQ(d.lockDepth, 1);
    EXPECT_EQ(g_atlasLockDepth, 0);
    EXPECT_EQ(recorded.size(), 48u);
}

TEST_F(BillboardAtlasTest, EachViewDrawsIntoItsCellWithItsTurn) {
    for (int i = 0; i < 7; ++i) AddClass("c" + std::to_string(i));
    ASSERT_EQ(Generate(), 7);
    ASSERT_EQ(draws.size(), 112u);
    // Slot 6 (second row, third class), view 3, colour pass.
    const CaptureDraw& d = draws[6 * 8 + 3];
    // The atlas is 32 cells wide and a class takes eight, so a row holds four classes. Slot 6 is
    // row 1, column 2, and view 3 is cell 2 * 8 + 3 = 19, at x = 1216. The colour pass fills draws
    // 0 to 55, so draw 51 belongs to it.
    EXPECT_EQ(d.viewport.x, (2u * 8 + 3) * 64);
    EXPECT_EQ(d.viewport.y, 64u);
    EXPECT_EQ(d.viewport.width, 64u);
    EXPECT_EQ(d.viewport.height, 64u);
    // The box (-100, -50, 0)-(100, 50, 400): h = 1, s = 0.5, centre (0, 0, 2) metres.
    const float angle = 3 * 0.7854f;
    // Views turn in steps of an eighth of a circle, so view 3 is about 135 degrees. With h = 1 the
    // upper left terms are the bare cosine and sine. Height is scaled by s = 0.5, and the centre
    // at 2 m is brought to 0 by -2 * 0.5 = -1.
    EXPECT_FLOAT_EQ(d.view.m[0][0], std::cos(angle));
    EXPECT_FLOAT_EQ(d.view.m[0][1], std::sin(angle));
    EXPECT_FLOAT_EQ(d.view.m[1][0], -std::sin(angle));
    EXPECT_FLOAT_EQ(d.view.m[2][2], 0.5f);
    EXPECT_FLOAT_EQ(d.view.m[3][2], -1.0f);
    EXPECT_FLOAT_EQ(d.view.m[3][3], 1.0f);
    // Every object stands at the origin the view matrices are made for, unturned and unscaled (a
    // new render object is unplaced: a NaN position that the real mesh ops draw nowhere).
    ASSERT_EQ(world.queuedAt.size(), 14u);
    // Fourteen entries for 112 draws: each of the seven objects is queued once per pass, and that
    // one queueing serves all eight views.
    for (const Transform& t : world.queuedAt) {
        ASSERT_TRUE(t.IsPlaced());
        const D3D9::Matrix m = t.ToMatrix();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f) << r << "," << c;
    }
}

TEST(BillboardAtlasLayout, CellsMatricesAndScales) {
    // Slot 127 is row 31, column 3, and its view 7 is cell 3 * 8 + 7 = 31, so both coordinates are
    // 31 * 64 = 1984, the last cell of the 2048 square.
    const D3D9::Viewport first = BillboardAtlas::CellViewport(0, 0), last = BillboardAtlas::CellViewport(127, 7);
    EXPECT_EQ(first.x, 0u);
    EXPECT_EQ(first.y, 0u);
    EXPECT_EQ(last.x, 2048u - 64);
    EXPECT_EQ(last.y, 2048u - 64);
    EXPECT_EQ(BillboardAtlas::kCapacity, 128);
    // An off-centre box lands in the cell centre at every turn.
    float h = 0, s = 0, c[3] = {};
    // The box is 4 m by 2 m across and 2 m high, with its centre at (3, 4, 1.5) m. The scales fit
    // the box to a span of 2: 2 / 4 = 0.5 across and 2 / 2 = 1 in height.
    ASSERT_TRUE(BillboardAtlas::BoxScales(QAR::Point{100, 300, 50}, QAR::Point{500, 500, 250}, h, s, c));
    EXPECT_FLOAT_EQ(h, 0.5f);
    EXPECT_FLOAT_EQ(s, 1.0f);
    for (int32_t v = 0; v < 8; ++v) {
        const D3D9::Matrix m = BillboardAtlas::ViewMatrix(v, h, s, c);
        // Row vector times matrix, with the move in row 3. The move has to change with the view,
        // since a fixed one would let an off-centre box swing out of its cell as it turns.
        const float x = c[0] * m.m[0][0] + c[1] * m.m[1][0] + c[2] * m.m[2][0] + m.m[3][0];
        const float y = c[0] * m.m[0][1] + c[1] * m.m[1][1] + c[2] * m.m[2][1] + m.m[3][1];
        const float z = c[0] * m.m[0][2] + c[1] * m.m[1][2] + c[2] * m.m[2][2] + m.m[3][2];
        EXPECT_NEAR(x, 0.0f, 1e-5f) << v;
        EXPECT_NEAR(y, 0.0f, 1e-5f) << v;
        EXPECT_NEAR(z, 0.0f, 1e-5f) << v;
    }
    // An open box keeps its height at 0; a flat or open one gives no scales.
    EXPECT_FALSE(BillboardAtlas::BoxScales(QAR::Point{0, 0, 0}, QAR::Point{100, 100, QAR::NoZ}, h, s, c));
    // An extent needn't be 0 to be refused: this box is 1 cm wide and the next one 1 cm high, and
    // neither gives scales.
    EXPECT_FALSE(BillboardAtlas::BoxScales(QAR::Point{0, 0, 0}, QAR::Point{1, 1, 100}, h, s, c));
    EXPECT_FALSE(BillboardAtlas::BoxScales(QAR::Point{0, 0, 5}, QAR::Point{100, 100, 6}, h, s, c));
}

// Four classes each fail for a different reason, and Tree comes last in name order. It still gets
// slot 0, so the skipped ones leave no gaps, and the 16 draws are Tree's eight views in two
// passes.
TEST_F(BillboardAtlasTest, SkippedClassesSayWhyAndTakeNoSlot) {
    AtlasClassSetup animated;
    animated.states = {AtlasState{"a.a.gr2"}, AtlasState{"b.a.gr2"}};
    AtlasClassSetup noData;
    noData.renderData = false;
    AtlasClassSetup noEntity;
    noEntity.entity = false;
    AtlasClassSetup flat;
    flat.states = {AtlasState{"", QAR::Point{0, 0, 0}, QAR::Point{0, 0, 100}}};
    AddClass("Animated", animated);
    AddClass("Bare", noData);
    AddClass("Ghost", noEntity);
    AddClass("Sheet", flat);
    AddClass("Tree");
    TestSupport::LogCapture log;
    EXPECT_EQ(Generate(), 1);
    EXPECT_EQ(IndexValues(), (std::map<std::string, int32_t>{{"Tree", 0}}));
    EXPECT_EQ(world.live, 0);
    const std::string text = log.Text();
    // The messages are matched word for word, the doubled "not" included, so a change to the
    // logged text has to be made here as well.
    EXPECT_NE(text.find("Class Animated has no static mesh state and can not not have billboard"), std::string::npos);
    EXPECT_NE(text.find("Class Bare is missing render data in it's default state."), std::string::npos);
    EXPECT_NE(text.find("Class Sheet not billboarded"), std::string::npos);
    EXPECT_EQ(text.find("Ghost"), std::string::npos) << "a class without entity is skipped quietly";
    EXPECT_EQ(draws.size(), 16u);
}

TEST_F(BillboardAtlasTest, TheHundredAndTwentyNinthClassFindsNoRoom) {
    for (int i = 0; i < 129; ++i) {
        char name[8];
        // Three digits with leading zeros make name order the same as number order. Without them
        // k10 would sort before k2, and a class other than k128 would be the one left out.
        std::snprintf(name, sizeof(name), "k%03d", i);
        AddClass(name);
    }
    TestSupport::LogCapture log;
    EXPECT_EQ(Generate(), 128);
    const std::map<std::string, int32_t> index = IndexValues();
    EXPECT_EQ(index.size(), 128u);
    EXPECT_EQ(index.count("k128"), 0u);
    EXPECT_EQ(index.at("k127"), 127);
    const std::string text = log.Text();
    const std::string message = "Class k128 not billboarded: no more room left in the billboard atlas";
    const size_t first = text.find(message);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(message, first + 1), std::string::npos) << "once per pass";
    EXPECT_EQ(text.find("Class k127 not billboarded"), std::string::npos);
}

TEST_F(BillboardAtlasTest, CaptureEffectSwitchesAndCullModePerClass) {
    AtlasClassSetup granny;
    granny.typeId = GrannyRenderObj::kTypeId;
    granny.twoSided = true;
    AtlasClassSetup mapped;
    mapped.normalMap = true;
    AddClass("a", granny);
    AddClass("b", mapped);
    ASSERT_EQ(Generate(), 2);
    ASSERT_EQ(draws.size(), 32u);
    struct Expect {
        size_t draw;
        float tangentSpace, granny, generateNMap;
        D3D9::CullMode cull;
    };
    // Draws 0 to 7 are class a and 8 to 15 class b in the colour pass; 16 and 24 start the same
    // classes in the normal map pass. Only GenerateNMap differs between the passes, while the
    // other switches and the cull mode follow the class.
    const Expect cases[] = {{0, 0, 1, 0, D3D9::CullMode::None},
                            {8, 1, 0, 0, D3D9::CullMode::CounterClockwise},
                            {16, 0, 1, 1, D3D9::CullMode::None},
                            {24, 1, 0, 1, D3D9::CullMode::CounterClockwise}};
    ASSERT_EQ(recorded.size(), 32u);
    for (const Expect& e : cases) {
        EXPECT_EQ(draws[e.draw].tangentSpace, e.tangentSpace) << e.draw;
        EXPECT_EQ(draws[e.draw].granny, e.granny) << e.draw;
        EXPECT_EQ(draws[e.draw].generateNMap, e.generateNMap) << e.draw;
        EXPECT_EQ(ZQTest::RenderStateIn(recorded[e.draw], D3D9::RenderState::CullMode), uint32_t(e.cull)) << e.draw;
    }
}

TEST_F(BillboardAtlasTest, ThresholdHeldAtZeroAndRestoredAndNothingLeftOnTheDevice) {
    AddClass("Tree");
    Vars::zq_SceneThreshold.Set(0.25f);
    Vars::zq_SceneThreshold.ClearChanged();
    // The capture shader is already loaded by SetUp, so what the run creates must all be released
    // again for the two counts to match.
    const uint64_t liveBefore = control->Counters().liveObjects;
    ASSERT_EQ(Generate(), 1);
    EXPECT_EQ(control->Counters().liveObjects, liveBefore);
    EXPECT_EQ(Vars::zq_SceneThreshold.Get(), 0.25f);
    // BeforeDraw clears the changed mark at each draw, so finding it set here means that the
    // threshold was written again after the last one.
    EXPECT_TRUE(Vars::zq_SceneThreshold.IsChanged());
    ASSERT_FALSE(draws.empty());
    for (const CaptureDraw& d : draws) EXPECT_EQ(d.threshold, 0.0f);
    Vars::zq_SceneThreshold.Set(0.0f);
    Vars::zq_SceneThreshold.ClearChanged();
}

TEST_F(BillboardAtlasTest, WithoutItsTargetNothingRuns) {
    AddClass("Tree");
    const uint64_t liveBefore = control->Counters().liveObjects;
    // Refuses the next create on the device, so no other create may come between this line and
    // Generate.
    control->FailNthCreate(1, D3D9::Result::OutOfVideoMemory);
    allowedRefusals = 1;  // the failed create
    EXPECT_EQ(Generate(), -1);
    EXPECT_TRUE(rd->HasResourceFailure());
    rd->ClearResourceFailure();
    EXPECT_EQ(world.live, 0);
    EXPECT_TRUE(draws.empty());
    EXPECT_EQ(control->Counters().liveObjects, liveBefore);
    EXPECT_FALSE(root.dir.Exists("Write/textures/billboards.ini"));
    EXPECT_EQ(rd->GetCurrentRenderTarget(), rd->GetMainRenderTarget());
}

// The game lock as the logic thread holds it: another thread takes it for stretches the test
// decides. A blocking entry of the device thread while it is held elsewhere is counted and let
// through without the lock, so a run that would wait there forever fails instead of hanging.
std::recursive_mutex g_atlasContendedLock;
std::atomic<int> g_atlasBlockedEntries{0};
// Counts this thread's entries that went through without the lock. Leave uses one up instead of
// unlocking, because unlocking a mutex the thread doesn't own is undefined behaviour.
thread_local int t_atlasUnlockedDepth = 0;

void AtlasContendedEnter() {
    if (g_atlasContendedLock.try_lock()) return;
    ++g_atlasBlockedEntries;
    ++t_atlasUnlockedDepth;
}
// A refusal is not counted here: trying and giving up is what the device thread is meant to do.
bool AtlasContendedTryEnter() { return g_atlasContendedLock.try_lock(); }
void AtlasContendedLeave() {
    if (t_atlasUnlockedDepth > 0) --t_atlasUnlockedDepth;
    else g_atlasContendedLock.unlock();
}

// The logic thread's stand-in: holds the lock or lets it go when told, and says when it has.
class AtlasLogicLockHolder {
public:
    AtlasLogicLockHolder() : m_thread([this] { Run(); }) {}
    ~AtlasLogicLockHolder() {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_quit = true;
        }
        // A quit goes ahead of any pending change of the lock. Run wakes, frees the game lock if
        // it has it, and ends, so the join can return.
        m_changed.notify_all();
        m_thread.join();
    }
    // Returns only when the other thread has really taken or freed the lock; the wait lets go of
    // m_mutex so that Run can get on. The caller must not own the game lock when it asks for true,
    // or Run would block on it and this would never return.
    void Hold(bool held) {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_want = held;
        m_changed.notify_all();
        m_changed.wait(hold, [&] { return m_held == held; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> hold(m_mutex);
        for (;;) {
            m_changed.wait(hold, [&] { return m_quit || m_want != m_held; });
            if (m_quit) break;
            // Lock and unlock both happen on this thread, as a mutex must be freed by the thread
            // that took it. That is why the test can't simply take the lock itself: being
            // recursive, it would let the same thread in again.
            if (m_want) g_atlasContendedLock.lock();
            else g_atlasContendedLock.unlock();
            m_held = m_want;
            m_changed.notify_all();
        }
        if (m_held) g_atlasContendedLock.unlock();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_want = false, m_held = false, m_quit = false;
    // Declared last so that the mutex, the condition and the flags exist before the thread starts
    // to use them.
    std::thread m_thread;
};

// The device thread meets the game lock held by the logic thread: the request's step answers at
// once that nothing was drawn (the engine keeps the request), frame after frame, and serves it on
// the first frame the lock is free; the next holding stretch finds it waiting nowhere.
TEST_F(BillboardAtlasTest, ARequestMetWhileAnotherThreadHoldsTheGameLockIsServedOnceItIsFree) {
    // Replaces the counting hooks from SetUp with ones on a real lock, so that a second thread can
    // keep the device thread out.
    QAR::Hooks().gameLockEnter = AtlasContendedEnter;
    QAR::Hooks().gameLockLeave = AtlasContendedLeave;
    QAR::Hooks().gameLockTryEnter = AtlasContendedTryEnter;
    g_atlasBlockedEntries = 0;
    AddClass("Tree");
    // The world and the script reader are process-wide, so the earlier ones are kept and put back
    // at the end of the test.
    IBillboardAtlasWorld* worldBefore = GetBillboardAtlasWorld();
    SetBillboardAtlasWorld(&world);
    IScriptReader* readerBefore = SetScriptReader(&reader);
    MeshSystem& meshes = GetRealMeshSystem();
    {
        AtlasLogicLockHolder logic;
        logic.Hold(true);
        // Three refused frames in a row must leave no trace: no object created and no index
        // written.
        for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(meshes.GenerateBillboardAtlas(run.mainTarget)) << frame;
        EXPECT_TRUE(world.created.empty());
        EXPECT_FALSE(root.dir.Exists("Write/textures/billboards.ini"));
        logic.Hold(false);
        EXPECT_TRUE(meshes.GenerateBillboardAtlas(run.mainTarget));
        EXPECT_EQ(IndexValues(), (std::map<std::string, int32_t>{{"Tree", 0}}));
        EXPECT_EQ(world.created, (std::vector<std::string>{"Tree", "Tree"}));
        logic.Hold(true);
        // Tried with the lock held elsewhere once more. Had the served run kept the lock, this
        // thread could enter it again and would not be refused.
        EXPECT_FALSE(meshes.GenerateBillboardAtlas(run.mainTarget)) << "the lock is not kept by the device thread";
        logic.Hold(false);
    }
    // Checked after the holder's thread has been joined. Any blocking entry made while the lock
    // was held elsewhere has been counted by now, even though it was let through.
    EXPECT_EQ(g_atlasBlockedEntries.load(), 0) << "the device thread waited for a game lock held elsewhere";
    EXPECT_EQ(rd->GetCurrentRenderTarget(), rd->GetMainRenderTarget());
    (void)SetScriptReader(readerBefore);
    SetBillboardAtlasWorld(worldBefore);
}

}  // namespace
