// The demo's objects over the OpenGL back end, as the art tool made them, drawn through the render
// queue against golden frames: the house's static mesh through its game render object, and the
// worker's run-time skinned mesh with the demo's effect for run-time meshes in a pose of its walk.
// Every vertex format of that effect links, and a walk faded in over the idle draws a pose between
// the two that ends as the walk's own. The still tree's billboard, captured by the atlas generator
// with the demo's capture effect, against its golden cell. Skipped when the demo was not built.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "QAR/fsFileSystem.h"
#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "Platform/D3D9/d3dImage.h"
#include "ZQ/Device/FakeScriptReader.h"
#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Device/reVertexBufferList.h"
#include "ZQ/Device/reIndexBufferList.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngineOptions.h"
#include "ZQ/Mesh/reGrannyAnim.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "ZQ/Mesh/reGrannySkinning.h"
#include "ZQ/Mesh/reStaticMesh.h"
#include "ZQ/Mesh/reGenerateBillboards.h"
#include "ZQ/Mesh/reEntity.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "QAR/memFixedAlloc.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Shader/reShaderParams.h"
#include "ZQ/Texture/txTexture.h"
#include "appProcessSupport.h"
#include "support/GoldenImage.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace ZQ;

constexpr char kWorkerMesh[] = "Entities/Demo/worker.m.gr2";
constexpr char kWorkerIdle[] = "Entities/Demo/worker_idle.a.gr2";
constexpr char kWorkerWalk[] = "Entities/Demo/worker_walk.a.gr2";
constexpr char kMeshEffect[] = "shaders/zq/MeshShader.fx";
constexpr uint32_t kClear = 0xFF304050;

class DemoObjectsGL : public ZQTest::GLRendererTest {
protected:
    void SetUp() override {
        const fs::path demo = AppProcess::BuildFolder() / "demo";
        if (!fs::exists(demo / "artgen.stamp") || !fs::exists(demo / "shaders/ZQ/MeshShader.fx"))
            GTEST_SKIP() << "the demo is not built";
        GLRendererTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        QAR::GetRootFS(previous);
        QAR::RCPtr<QAR::IFileSystem> native;
        ASSERT_EQ(QAR::CreateNativeFS(native, demo.c_str()), nullptr);
        QAR::SetRootFS(native);
        cache = std::make_unique<ShaderCache>();
        cache->UpdateHardwareFlags();
        cache->SetErrorShaderName(QAR::StrID());  // a variant that fails gives no shader
        SetEngineShaderCache(cache.get());
        SetUseAsyncReader(false);
        textures = TextureManager::Create(false);
        textures->SetDevice(device);
        StaticMeshFactory::Init(device, vertices, indices);
        GrannyInit(vertices, indices);
        InstallGrannyAnimation();
        DestroyWorldPosePool();
        AllocInstanceBuffer();
        // A three-quarter view of the worker from the front right (it faces +y), a little from above.
        LookAt({2.2f, 2.4f, 1.5f}, {0, 0, 0.88f});
        params.SetVector(ShaderVector::SunDirWorld, {-0.5f, -0.3f, -0.81f, 0});
        params.SetVector(ShaderVector::SunColor, {0.8f, 0.75f, 0.7f, 1});
        params.SetVector(ShaderVector::SkyColor, {0.35f, 0.4f, 0.45f, 1});
        params.SetFloat(ShaderFloat::FogStart, 10000);
        params.SetFloat(ShaderFloat::FogEnd, 100000);
        SetCurrentShaderParams(&params);
        rd->SetClearColour(kClear);
        started = true;
    }
    void TearDown() override {
        if (started) {
            queue.reset();
            stream.reset();
            worker.reset();
            walk = idle = nullptr;
            mesh = nullptr;
            material.ReleaseTextures();
            SetCurrentShaderParams(nullptr);
            FreeInstanceBuffer();
            ProcessDeviceQueues();
            GrannyShutdown();
            StaticMeshFactory::Shutdown();
            SetGrannyAnimLoaders(GrannyAnimLoaders());
            SetGrannyRenderObjFactory(nullptr);
            DestroyWorldPosePool();
            vertices.ReleaseAll();
            indices.ReleaseAll();
            TextureManager::Destroy();
            SetUseAsyncReader(true);
            SetEngineShaderCache(nullptr);
            cache.reset();
            if (previous) QAR::SetRootFS(previous);
            else QAR::ReleaseRootFS();
        }
        GLRendererTest::TearDown();
    }

    void LookAt(const D3D9::Vec3& eye, const D3D9::Vec3& target) {
        params.SetMatrix(ShaderMatrix::View, D3D9::MatrixLookAtLH(eye, target, {0, 0, 1}));
        params.SetMatrix(ShaderMatrix::Projection, D3D9::MatrixPerspectiveFovLH(0.75f, 1.0f, 0.1f, 100.0f));
        params.SetVector(ShaderVector::EyePosWorld, {eye.x, eye.y, eye.z, 1});
    }
    // The worker with its material, as the entity's state data gives it: the mesh names the
    // effect with its vertex format and bones; the walk and the idle loaded for it.
    void LoadWorker() {
        ASSERT_TRUE(LoadStateMesh(kWorkerMesh, mesh, 1, false));
        ASSERT_EQ(mesh->GetType(), MeshKind::Granny);
        QAR::RCPtr<IRenderAnim> anim;
        ASSERT_TRUE(LoadStateAnimation(mesh.Get(), anim, kWorkerWalk));
        walk = anim;
        ASSERT_TRUE(LoadStateAnimation(mesh.Get(), anim, kWorkerIdle));
        idle = anim;
        material.textures[ShaderTexture::Diffuse] = textures->LoadTexture(TextureKind::Plain, "Entities/Demo/worker.tga");
        ASSERT_TRUE(mesh->SetupMaterials(&material, 1));
        EXPECT_EQ(std::string(material.key.file.c_str()), kMeshEffect);
        worker = MakeWorker();
    }
    std::unique_ptr<IRenderObj> MakeWorker() {
        std::unique_ptr<IRenderObj> obj(mesh->CreateRenderObj());
        EXPECT_EQ(obj->GetTypeId(), GrannyRenderObj::kTypeId);
        obj->GetTransform().SetPosition(0, 0, 0);
        obj->SetMaterials(&material);
        obj->SetFlags(0);
        obj->SetOpsCullSize(1.0f);
        obj->SetOpsDistance(1.0f);
        for (uint32_t i = 0; i < obj->GetOpCount(); ++i) EXPECT_NE(obj->GetOp(i)->GetShader(RenderPass::Main), nullptr);
        return obj;
    }
    // The channel's record of a looping state.
    static AnimChannelRecord Looping(int32_t state) {
        AnimChannelRecord r;
        r.state = state;
        return r;
    }
    // The object posed at the clock, queued and drawn as the frame's main pass; the frame read back.
    std::vector<uint32_t> Draw(IRenderObj& obj, uint32_t clock) {
        obj.SetAnimTime(clock);
        obj.UpdatePose();
        stream = std::make_unique<InstStreamData>();
        queue = CreateRenderQueue(rd.get(), stream.get());
        queue->SetPass(RenderPass::Main);
        queue->Clear();
        EXPECT_TRUE(obj.AddToQueue(queue.get()));
        queue->Prepare();
        stream->Upload();
        rd->BeginScene();
        rd->Clear(1);
        queue->Render();
        rd->EndScene();
        return Frame();
    }
    // The objects queued and drawn as the frame's main pass, as runs where they can be or, with
    // runs off, one draw each; the frame read back and the draws it took.
    std::vector<uint32_t> DrawAll(const std::vector<std::unique_ptr<IRenderObj>>& objects, bool runs, uint32_t& draws) {
        ZQTest::IntVarScope shortest(Vars::zq_MinRopsToInstance, runs ? 2 : 100000);
        stream = std::make_unique<InstStreamData>();
        queue = CreateRenderQueue(rd.get(), stream.get());
        queue->SetPass(RenderPass::Main);
        queue->Clear();
        for (const auto& obj : objects) EXPECT_TRUE(obj->AddToQueue(queue.get()));
        queue->Prepare();
        stream->Upload();
        rd->BeginScene();
        rd->Clear(1);
        queue->Render();
        draws = rd->GetFrameDraws();
        rd->EndScene();
        return Frame();
    }
    static uint32_t CountChanged(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        uint32_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
        return n;
    }

    bool started = false;
    QAR::RCPtr<QAR::IFileSystem> previous;
    std::unique_ptr<ShaderCache> cache;
    TextureManager* textures = nullptr;
    VertexBufferChunkedList vertices{1 << 20};
    IndexBufferChunkedList indices{1 << 20};
    ShaderParams params;
    Material material;
    QAR::RCPtr<IMesh> mesh;
    QAR::RCPtr<IRenderAnim> walk, idle;
    std::unique_ptr<IRenderObj> worker;
    std::unique_ptr<InstStreamData> stream;
    std::unique_ptr<RenderQueue> queue;
};

// The effect's variants of every run-time vertex format (the skinned ones with one to four bones
// a vertex) link on the context.
TEST_F(DemoObjectsGL, TheRunTimeMeshEffectLinksForEveryVertexFormat) {
    for (uint32_t format = 0; format < kGrannyVertexFormatCount; ++format) {
        const bool skinned = GrannyVF_Get(format).instanceIndexOffset < 0;
        for (uint32_t bones = skinned ? 1 : 0; bones <= (skinned ? 4u : 0u); ++bones) {
            ShaderDesc desc;
            desc.geometry = (format + 1) << ShaderGeometry::FormatShift | bones << 12;
            QAR::RCPtr<Shader> shader;
            EXPECT_TRUE(cache->GetShader(shader, QAR::StrID(kMeshEffect), desc, true)) << GrannyVF_Get(format).name;
            EXPECT_TRUE(shader && shader->GetEffect() && shader->GetPassCount() == 1) << GrannyVF_Get(format).name;
            if (shader && bones) { EXPECT_GT(shader->GetBoneCapacity(), 7) << GrannyVF_Get(format).name; }
        }
    }
}

// A quarter into its walk the worker strides: one leg forward, the other back, the arms against
// them, against the golden frame. Three quarters in the other leg leads: another picture.
TEST_F(DemoObjectsGL, APosedWorkerAgainstItsGoldenFrame) {
    LoadWorker();
    ASSERT_TRUE(worker);
    const AnimChannelRecord record = Looping(1);
    worker->SetChannelAnim(0, &record, walk.Get(), 0, 0, 1);
    const std::vector<uint32_t> frame = Draw(*worker, 125);
    ASSERT_EQ(frame.size(), 64u * 64u);
    uint32_t drawn = 0;
    for (uint32_t p : frame) drawn += p != kClear;
    EXPECT_GT(drawn, 200u) << "the worker covers part of the frame";
    EXPECT_LT(drawn, 64u * 64u / 2) << "and leaves the rest clear";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_demo_worker_walk", 64, 64, frame));
    EXPECT_GT(CountChanged(Draw(*worker, 375), frame), 20u) << "the walk's pose moves the legs";
}

// The idle, then the walk faded in over 200 ms: halfway the picture is neither the idle's nor
// the walk's, and once the fade is over it is the walk's alone at the same phase.
TEST_F(DemoObjectsGL, TheWalkCrossFadesFromTheIdle) {
    LoadWorker();
    ASSERT_TRUE(worker);
    const AnimChannelRecord idling = Looping(0), walking = Looping(1);
    worker->SetChannelAnim(0, &idling, idle.Get(), 0, 0, 1);
    const std::vector<uint32_t> idleFrame = Draw(*worker, 1000);
    worker->SetChannelAnim(0, &walking, walk.Get(), 1000, 200, 1);
    const std::vector<uint32_t> halfway = Draw(*worker, 1100);
    const std::vector<uint32_t> faded = Draw(*worker, 1250);
    // The same walk started at the same time without a fade.
    std::unique_ptr<IRenderObj> walker = MakeWorker();
    walker->SetChannelAnim(0, &walking, walk.Get(), 1000, 0, 1);
    const std::vector<uint32_t> walkFrame = Draw(*walker, 1250);
    const std::vector<uint32_t> walkHalfway = Draw(*walker, 1100);
    EXPECT_GT(CountChanged(halfway, idleFrame), 10u);
    EXPECT_GT(CountChanged(halfway, walkHalfway), 10u);
    EXPECT_EQ(CountChanged(faded, walkFrame), 0u);
}

// Five workers side by side, each at another phase of its walk: with the demo's instancing they
// are one draw from the instance stream, each instance placed by its row and bent by its own
// bones, and the picture is the one five single draws make.
TEST_F(DemoObjectsGL, WorkersInAnInstancedRunDrawAsTheyDoSingly) {
    {
        ZQTest::IntVarScope cap(Vars::zq_MaxInstanceCap, 32);
        ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 2);
        ApplyChangedOptions(false, nullptr);
        material.key.desc.geometry |= 31u << ShaderGeometry::MaxInstShift;  // as the demo's material set asks
        LoadWorker();
        ASSERT_TRUE(worker);
        const uint32_t opsEach = worker->GetOpCount();
        ASSERT_GT(opsEach, 0u);
        ASSERT_NE(worker->GetOp(0)->GetInstancedShader(RenderPass::Main), nullptr);
        std::vector<std::unique_ptr<IRenderObj>> workers;
        const AnimChannelRecord walking = Looping(1);
        for (int i = 0; i < 5; ++i) {
            workers.push_back(MakeWorker());
            workers.back()->GetTransform().SetPosition(-1.6f + 0.8f * float(i), 0, 0);
            workers.back()->SetChannelAnim(0, &walking, walk.Get(), 90 * i, 0, 1);
        }
        LookAt({0.5f, 5.0f, 1.6f}, {0, 0, 0.7f});
        for (auto& w : workers) {
            w->SetAnimTime(500);
            w->UpdatePose();
        }
        uint32_t runDraws = 0, singleDraws = 0;
        const std::vector<uint32_t> run = DrawAll(workers, true, runDraws);
        const std::vector<uint32_t> singles = DrawAll(workers, false, singleDraws);
        EXPECT_EQ(runDraws, opsEach);
        EXPECT_EQ(singleDraws, 5 * opsEach);
        uint32_t drawn = 0;
        for (uint32_t p : singles) drawn += p != kClear;
        EXPECT_GT(drawn, 300u) << "the five workers cover part of the frame";
        EXPECT_LE(CountChanged(run, singles), 4u) << "the run draws what the single draws do";
        queue.reset();
    }
    ApplyChangedOptions(false, nullptr);  // the instance limit of the cap restored
}

// Three houses in a row, turned differently: with the demo's instancing their static meshes are
// one draw from the instance stream, and the picture is the one three single draws make.
TEST_F(DemoObjectsGL, HousesInAnInstancedRunDrawAsTheyDoSingly) {
    {
        ZQTest::IntVarScope cap(Vars::zq_MaxInstanceCap, 32);
        ZQTest::IntVarScope method(Vars::zq_InstancingMethod, 2);
        ApplyChangedOptions(false, nullptr);
        QAR::RCPtr<IMesh> house;
        ASSERT_TRUE(LoadStateMesh("Entities/Demo/house.smsh", house, 1, false));
        material.key.file = QAR::StrID("shaders/ZQ/StaticMesh.fx");
        material.key.desc.geometry |= 31u << ShaderGeometry::MaxInstShift;  // as the demo's material set asks
        material.textures[ShaderTexture::Diffuse] = textures->LoadTexture(TextureKind::Plain, "Entities/Demo/house_walls.tga");
        std::vector<std::unique_ptr<IRenderObj>> houses;
        for (int i = 0; i < 3; ++i) {
            houses.emplace_back(house->CreateRenderObj());
            ASSERT_NE(houses.back(), nullptr);
            houses.back()->GetTransform().SetPosition(-14.0f + 14.0f * float(i), 0, 0);
            houses.back()->GetTransform().SetRotationFromMatrix(D3D9::MatrixRotationZ(float(i) * 0.6f));
            houses.back()->SetMaterials(&material);
            houses.back()->SetFlags(0);
            houses.back()->SetOpsCullSize(1.0f);
            houses.back()->SetOpsDistance(1.0f);
        }
        ASSERT_NE(houses[0]->GetOp(0)->GetInstancedShader(RenderPass::Main), nullptr);
        LookAt({4.0f, -34.0f, 14.0f}, {0, 0, 3.0f});
        uint32_t runDraws = 0, singleDraws = 0;
        const std::vector<uint32_t> run = DrawAll(houses, true, runDraws);
        const std::vector<uint32_t> singles = DrawAll(houses, false, singleDraws);
        EXPECT_EQ(runDraws, 1u);
        EXPECT_EQ(singleDraws, 3u);
        uint32_t drawn = 0;
        for (uint32_t p : singles) drawn += p != kClear;
        EXPECT_GT(drawn, 300u) << "the houses cover part of the frame";
        EXPECT_LE(CountChanged(run, singles), 4u) << "the run draws what the single draws do";
        queue.reset();
    }
    ApplyChangedOptions(false, nullptr);  // the instance limit of the cap restored
}

// The house's static mesh with its walls' material, the child of a game render object whose
// callback sets the culling and depth writing of each draw, seen from the front right.
TEST_F(DemoObjectsGL, TheHouseThroughItsGameRenderObjectAgainstItsGoldenFrame) {
    std::vector<uint8_t> pool(size_t(QAR::FixedSizeAllocator::ElementStride(GameRenderObjRecordSize())) * 2 + 128);
    CreateGameRenderObjPool(2, pool.data());
    {
        QAR::RCPtr<IMesh> house;
        ASSERT_TRUE(LoadStateMesh("Entities/Demo/house.smsh", house, 1, false));
        ASSERT_EQ(house->GetType(), MeshKind::Static);
        material.key.file = QAR::StrID("shaders/ZQ/StaticMesh.fx");
        material.textures[ShaderTexture::Diffuse] =
            textures->LoadTexture(TextureKind::Plain, "Entities/Demo/house_walls.tga");
        IRenderObj* child = house->CreateRenderObj();
        ASSERT_NE(child, nullptr);
        child->GetTransform().SetPosition(0, 0, 0);
        child->SetMaterials(&material);
        child->SetFlags(0);
        ASSERT_NE(child->GetOp(0)->GetShader(RenderPass::Main), nullptr);
        GameRenderObj* record = new (AllocGameRenderObj()) GameRenderObj(nullptr, 0);
        record->SetChildRenderObj(child);
        ASSERT_EQ(child->GetOp(0)->GetCallback(), record);
        child->SetOpsCullSize(1.0f);
        child->SetOpsDistance(1.0f);
        LookAt({14.0f, -11.0f, 8.0f}, {0, 0, 3.0f});
        const std::vector<uint32_t> frame = Draw(*record, 0);
        ASSERT_EQ(frame.size(), 64u * 64u);
        uint32_t drawn = 0;
        for (uint32_t p : frame) drawn += p != kClear;
        EXPECT_GT(drawn, 400u) << "the house covers part of the frame";
        EXPECT_LT(drawn, 64u * 64u * 3 / 4) << "and leaves some of it clear";
        EXPECT_TRUE(TestSupport::MatchesGolden("gl_demo_house", 64, 64, frame));
        queue.reset();
        delete record;  // without a collector its child goes with it
    }
    DestroyGameRenderObjPool();
}

}  // namespace

namespace {

using namespace ZQ;

// The demo tree as the game hands it to the generator: one object, one static state (the still
// tree's mesh with the tree's normal-mapped material) and its box in centimetres.
class DemoTreeAtlasWorld final : public IBillboardAtlasWorld {
public:
    VYK::GameObject* CreateAtlasObject(const char* className) override {
        return std::string(className) == "DemoTree" ? reinterpret_cast<VYK::GameObject*>(&data) : nullptr;
    }
    const VYK::Entity* GetAtlasObjectEntity(VYK::GameObject*) override { return reinterpret_cast<const VYK::Entity*>(&data); }
    void DestroyAtlasObject(VYK::GameObject*) override {}
    int32_t GetNextAtlasState(const VYK::Entity*, int32_t state) override { return state < 0 ? 0 : -1; }
    bool DescribeAtlasState(const VYK::Entity*, int32_t state, std::string& anim, QAR::Point& min, QAR::Point& max) override {
        if (state != 0) return false;
        anim.clear();
        min = QAR::Point{-200, -200, 0};
        max = QAR::Point{200, 200, 780};
        return true;
    }
    void SetAtlasObjectState(VYK::GameObject*, int32_t) override {}
    StateRenderData* GetAtlasRenderData(const VYK::Entity*, int32_t state) override { return state == 0 ? &data : nullptr; }

    StateRenderData data;
};

// A saved image as 0xAARRGGBB rows from the top, through the device layer's decoder; empty when
// it does not decode to 32-bit pixels.
std::vector<uint32_t> DecodeSavedImage(const std::string& bytes, uint32_t& width, uint32_t& height) {
    D3D9::ImageData image;
    if (D3D9::LoadImageFromMemory(bytes.data(), uint32_t(bytes.size()), image) != D3D9::Result::Ok || image.surfaces.empty() ||
        (image.format != D3D9::Format::A8R8G8B8 && image.format != D3D9::Format::X8R8G8B8))
        return {};
    width = image.width;
    height = image.height;
    const std::vector<uint8_t>& level = image.Surface(0, 0);
    std::vector<uint32_t> rows(size_t(width) * height);
    if (level.size() < rows.size() * 4) return {};
    std::memcpy(rows.data(), level.data(), rows.size() * 4);
    return rows;
}

// The demo tree's billboard captured over GL by the generator with the demo's "genbb.fx": its
// first view (the cell at the atlas's top left) shows the trunk under the crown, lit, against the
// atlas's background, as the golden cell does; the normal image's cell holds the tree's normals.
TEST_F(DemoObjectsGL, TheTreesBillboardCellAgainstItsGolden) {
    TestSupport::TempDir written;
    written.Write("textures/billboards.tga", "");  // the saved images go where these stand
    written.Write("textures/billboards.norm.tga", "");
    QAR::RCPtr<QAR::IFileSystem> demoFS, writeFS;
    QAR::GetRootFS(demoFS);
    ASSERT_EQ(QAR::CreateNativeFS(writeFS, written.Path().c_str()), nullptr);
    QAR::RCPtr<QAR::IDispatchFS> root = QAR::CreateDispatchFS();
    ASSERT_EQ(root->Mount(demoFS.Get(), ""), nullptr);
    ASSERT_EQ(root->Mount(writeFS.Get(), "Write"), nullptr);
    QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(root.Get()));

    DemoTreeAtlasWorld world;
    {
        StateRenderData::Entry entry;
        ASSERT_TRUE(LoadStateMesh("Entities/Demo/tree_still.smsh", entry.mesh, 1, false));
        ASSERT_EQ(entry.mesh->GetType(), MeshKind::Static);
        material.key.file = QAR::StrID("shaders/ZQ/StaticMesh.fx");
        material.textures[ShaderTexture::Diffuse] = textures->LoadTexture(TextureKind::Plain, "Entities/Demo/tree.tga");
        material.textures[ShaderTexture::Normal] = textures->LoadTexture(TextureKind::Plain, "Entities/Demo/tree.norm.tga");
        entry.materials.push_back({QAR::StrID("tree"), &material});
        world.data.entries.push_back(std::move(entry));
    }
    ZQTest::FakeScriptReader reader;  // the tree class alone, with its billboard flag
    reader.classes.push_back({"DemoTree", "", nullptr, "", false, -1});
    reader.classMeshes["DemoTree"].flags = kClassHasBillboard;
    BillboardAtlasRun run;
    run.mainTarget = rd->GetMainRenderTarget();
    EXPECT_EQ(GenerateBillboardAtlas(world, reader, run), 1);
    world.data.entries.clear();

    uint32_t width = 0, height = 0;
    const std::vector<uint32_t> atlas = DecodeSavedImage(written.Read("textures/billboards.tga"), width, height);
    ASSERT_EQ(width, BillboardAtlas::kSize);
    ASSERT_EQ(height, BillboardAtlas::kSize);
    std::vector<uint32_t> cell;
    uint32_t drawn = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) {
            cell.push_back(atlas[size_t(y) * width + x]);
            drawn += (cell.back() & 0xFFFFFF) != (BillboardAtlas::kBackground & 0xFFFFFF);
        }
    EXPECT_GT(drawn, 64u * 64u / 4) << "the tree fills much of its cell";
    EXPECT_LT(drawn, 64u * 64u * 9 / 10) << "and leaves the corners beside the trunk empty";
    EXPECT_TRUE(TestSupport::MatchesGolden("gl_billboard_tree", 64, 64, cell));
    QAR::SetRootFS(demoFS);
}

}  // namespace
