// The building thread's view fill: 20,000 game objects on a 400 m square around the camera, each
// with a game render object over a small child, handed by a terrain walk a 32 m block at a time to
// CollectVisibleList in the main view (with the Z pre-pass), the reflection view and the shadow
// view (collecting casters), against a plain loop that tests the same spheres against the same
// three plane sets and keeps the inside ones. BM_CollectPlainViewFillRatio compares it with a
// plain program doing the whole job of the fill over its own records (visit, sphere test, the
// placement once a frame, distance, flags, casters, queues), BM_CollectListAgainstByObject with
// the same fill handed over one object at a time. Items are objects handed over (three per object
// and fill);
// BM_CollectRatio runs both side by side and prints engine / plain; BM_CollectPlainWalkRatio
// does the same against a plain walk over the same objects and their render objects, and
// BM_CollectPlainAccessWalkRatio against that plain walk done through the game's access, as the
// walk must (BM_AccessCostRatio: what the access itself costs). Each fill is one built frame. The fake
// world hands each queued render object its placement as the game does, so the render object's
// frame update does the work it does in the game. BM_GameFactsPerVisit reads the game's own facts
// of a visit over real game objects: what the game pays per visit beyond the fake's copy;
// BM_GameBlockAgainstOneByOne the same read a block at a time against one object at a time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchRatio.h"
#include "BenchWorld.h"
#include "Platform/D3D9/d3dRecording.h"
#include "Platform/Sys/sysThread.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Frame/zqEngineServices.h"
#include "ZQ/Frame/zqVisibleObjects.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Scene/reSceneDescr.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainService.h"
#include "tests/ZQ/Frame/VisibleFactsFake.h"
#include "VYK/App/appEngine.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"

namespace {

constexpr int32_t kObjects = 20000;
constexpr int32_t kSide = 400;  // metres
constexpr float kEyeHeight = 20.0f;

// The child of every game render object: a 2 m sphere whose queueing is a counter.
class Child final : public ZQ::IRenderObj {
public:
    void SetMaterial(ZQ::Material*) override {}
    bool AddToQueue(ZQ::IRenderQueue*) override {
        ++queued;
        return true;
    }
    bool IsShadowExcluded() const override { return false; }
    bool CastsShadow() const override { return true; }
    bool ReceivesShadow() const override { return false; }
    void GetLocalSphere(float out[4]) const override {
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 2.0f;
    }
    void GetLocalBox(float out[6]) const override {
        for (int i = 0; i < 6; ++i) out[i] = i < 3 ? -2.0f : 2.0f;
    }
    uint32_t GetOpCount() const override { return 0; }
    ZQ::IRenderOp* GetOp(uint32_t) const override { return nullptr; }
    float GetVisibility() const override { return 1.0f; }
    bool IsZPassExcluded() const override { return false; }
    int32_t GetTypeId() const override { return 1; }
    int64_t queued = 0;
};

struct Object {
    std::atomic<ZQ::GameRenderObj*> link{nullptr};
    ZQ::VisibleObjectFacts facts;
    uint32_t stamp = 0;
    Child child;
    VYK::GameObject* Id() { return reinterpret_cast<VYK::GameObject*>(this); }
    static Object& Of(VYK::GameObject* o) { return *reinterpret_cast<Object*>(o); }
};

class Objects;
Objects* g_sceneAccess = nullptr;  // the fake world the engine's scene reads, once made

class Objects final : public ZQ::IRenderObjLinks,
                      public ZQ::IVisibleObjectSource,
                      public ZQ::IEntityRenderStates,
                      public ZQ::IObjectPlacement {
public:
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject* o) override { return Object::Of(o).link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool Visit(VYK::GameObject* o, int32_t stamp) override {
        if (Object::Of(o).stamp == uint32_t(stamp)) return false;
        Object::Of(o).stamp = uint32_t(stamp);
        return true;
    }
    // A block's objects at once, as the game hands them over.
    bool DescribeVisibleHeads(VYK::GameObject* const* list, size_t count, ZQ::VisibleObjectHead* out) override {
        for (size_t i = 0; i < count; ++i) {
            Object& o = Object::Of(list[i]);
            out[i] = ZQ::VisibleObjectHead{&o.stamp, &o.link, o.facts.flags, o.facts.hasEntity};
        }
        return true;
    }
    bool DescribeVisibleList(VYK::GameObject* const* list, size_t count, int32_t,
                             ZQ::VisibleObjectFacts* out) override {
        for (size_t i = 0; i < count; ++i) ZQTest::CopyVisitFacts(Object::Of(list[i]).facts, out[i]);
        return true;
    }
    // Each group of facts only when the walk asks for it, as the game hands them over.
    void DescribeVisible(VYK::GameObject* o, int32_t, ZQ::VisibleObjectFacts& out) override {
        ZQTest::CopyVisitFacts(Object::Of(o).facts, out);
    }
    void DescribeVisiblePosition(VYK::GameObject* o, ZQ::VisibleObjectFacts& out) override {
        ZQTest::CopyPositionFacts(Object::Of(o).facts, out);
    }
    void DescribeVisibleOpacity(VYK::GameObject* o, ZQ::VisibleObjectFacts& out) override {
        out.visualOpacity = Object::Of(o).facts.visualOpacity;
    }
    // The placement every queued render object reads once a frame, as the game hands it over: a
    // standing object, never moved since it was placed.
    bool DescribePlacement(VYK::GameObject* o, ZQ::ObjectPlacementFacts& out) override {
        const ZQ::VisibleObjectFacts& f = Object::Of(o).facts;
        out.flags = f.flags;
        out.animTime = f.clock;
        out.visualPos[0] = f.visualPos.x * 0.01f;
        out.visualPos[1] = f.visualPos.y * 0.01f;
        out.visualPos[2] = f.visualPos.z * 0.01f;
        out.renderPos = f.renderPos;
        out.scalePercent = f.scalePercent;
        out.worldScale = f.worldScale;
        out.opacity = f.visualOpacity;
        return true;
    }
    // Drawn by the states of an entity, as the game's objects are: a standing one's render object
    // takes up no new placement each frame.
    bool DescribeObjectEntity(VYK::GameObject*, ZQ::ObjectEntityFacts& out) override {
        out.visualKind = ZQ::VisualKind::EntityStates;
        out.state = 0;
        return true;
    }
};

// Shadows on, so the shadow view is filled and casters are collected.
class Parts final : public ZQ::ShadowPart {
public:
    bool ShadowsOn() const override { return true; }
    void AddShadowCaster(ZQ::IRenderObj*) override { ++casters; }
    int64_t casters = 0;
};

// Hands every object to the walk in the mode of the view being filled, a 32 m block's objects at a
// time as the terrain's walk does (or, with byObject, each on its own, as it did before); all
// blocks are visible.
class Terrain final : public ZQ::ITerrainLifeCycle, public ZQ::ITerrainFrameSteps, public ZQ::ITerrainQueries {
public:
    void SetTerrain(ZQ::ITerrainSource*) override {}
    void ClearObjectCells() override {}
    void PlaceObject(ZQ::IRenderObj*) override {}
    bool IsObjectPlaced(const ZQ::IRenderObj*) const override { return true; }
    bool IsCellVisible(const QAR::Point&) const override { return true; }
    void CullAndSubmit(ZQ::SceneView& view) override {
        uint32_t mode = uint32_t(view.kind);
        if (view.kind == ZQ::SceneView::Main) mode |= ZQ::CollectFlag::ZPass;
        if (view.kind == ZQ::SceneView::Shadow) mode |= ZQ::CollectFlag::ShadowCasters;
        for (const std::vector<ZQ::SubmittedObject>& block : blocks) {
            if (!byObject) {
                queued += ZQ::CollectVisibleList(*engine, block.data(), block.size(), 0, engine->GetCullStamp(), mode);
                continue;
            }
            for (const ZQ::SubmittedObject& o : block)
                queued += ZQ::CollectVisibleObjects(*engine, o.object, 0, engine->GetCullStamp(), -1.0f, -1.0f, mode);
        }
    }
    // The objects by 32 m block, the blocks row by row.
    void FileInBlocks() {
        std::vector<std::vector<ZQ::SubmittedObject>> grid(size_t(kBlocks) * kBlocks);
        for (Object* o : objects) {
            const int32_t bx = (o->facts.pos.x + kSide * 50) / 3200, by = (o->facts.pos.y + kSide * 50) / 3200;
            grid[size_t(by) * kBlocks + size_t(bx)].push_back({o->Id(), -1, -1});
        }
        for (auto& block : grid)
            if (!block.empty()) blocks.push_back(std::move(block));
    }
    static constexpr int32_t kBlocks = (kSide + 31) / 32;
    ZQ::Engine* engine = nullptr;
    std::vector<Object*> objects;
    std::vector<std::vector<ZQ::SubmittedObject>> blocks;
    bool byObject = false;
    int64_t queued = 0;
};

ZQ::CameraRecord LevelCamera() {
    ZQ::CameraRecord camera = ZQ::MakeCameraRecord();
    // Looking along x over the ground: right y, up z, forward x.
    const float rows[9] = {0, 1, 0, 0, 0, 1, 1, 0, 0};
    for (int i = 0; i < 9; ++i) camera.rotation[i] = rows[i];
    camera.eye[0] = 0.0f;
    camera.eye[1] = 0.0f;
    camera.eye[2] = kEyeHeight;
    return camera;
}

// The engine over the recording device with the fakes installed, and three views of the camera.
struct Scene {
    std::vector<Object> objects = std::vector<Object>(kObjects);
    std::vector<uint8_t> pool;
    Objects access;
    Parts parts;
    Terrain terrain;
    std::unique_ptr<ZQ::Engine> engine;
    ZQ::FrameData frame;

    Scene() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        D3D9::AdapterProfile profile;
        if (!D3D9::RecordingProfile("sm3", profile)) Fail("no recording profile");
        ZQ::SetAdapterSource([profile] { return D3D9::CreateRecordingAdapter(profile); });
        ZQ::FillWorldSlots(&access);
        g_sceneAccess = &access;
        ZQ::SetShadowPart(&parts);
        ZQ::FillTerrainSlots(&terrain);
        engine = std::make_unique<ZQ::Engine>();
        ZQ::RenderWindowDesc desc;
        desc.title = "bench";
        desc.width = 64;
        desc.height = 32;
        desc.deviceFlags = 2;
        if (!engine->Init(desc)) Fail("engine init");
        engine->PostInit();
        engine->UpdateView(LevelCamera());
        // One built frame sets the frame's shadow range (shadows are on).
        Sys::Thread builder;
        if (!builder.Start("builder", Sys::Thread::kReaderStack, [this] { engine->Render(); }) || !builder.Join())
            Fail("first frame");
        engine->Render();
        pool.resize(size_t(kObjects) * size_t(ZQ::GameRenderObjRecordSize() + 64));
        ZQ::CreateGameRenderObjPool(kObjects, pool.data());
        PlaceObjects();
        terrain.FileInBlocks();
        terrain.engine = engine.get();
        ZQ::CreateFrameData(frame, engine->GetDevice());
        StartView(*frame.main, ZQ::SceneView::Main);
        StartView(*frame.reflection, ZQ::SceneView::Reflection);
        StartView(*frame.shadow, ZQ::SceneView::Shadow);
    }
    ~Scene() {
        ZQ::DestroyFrameData(frame);
        for (Object& o : objects) {
            ZQ::GameRenderObj* r = o.link.exchange(nullptr);
            if (!r) continue;
            r->DropChildRenderObj();
        }
        engine.reset();  // its collector deletes the game render objects
        ZQ::DestroyGameRenderObjPool();
        ZQ::EmptyTerrainSlots(&terrain);
        ZQ::SetShadowPart(nullptr);
        ZQ::EmptyWorldSlots(&access);
        g_sceneAccess = nullptr;
        ZQ::SetAdapterSource(nullptr);
        ZQ::ForgetDeviceInfo();
    }
    [[noreturn]] static void Fail(const char* step) {
        std::fprintf(stderr, "benchmark set-up failed: %s\n", step);
        std::exit(1);
    }

    // A grid over the square, a metre above the ground, each with its render object placed.
    void PlaceObjects() {
        const int32_t perRow = 142;  // 142 x 142 > 20,000
        for (int32_t i = 0; i < kObjects; ++i) {
            Object& o = objects[size_t(i)];
            const int32_t x = (i % perRow) * kSide * 100 / perRow - kSide * 50;
            const int32_t y = (i / perRow) * kSide * 100 / perRow - kSide * 50;
            o.facts.pos = o.facts.visualPos = o.facts.renderPos = QAR::Point{x, y, 100};
            o.facts.hasEntity = true;
            o.facts.takesRenderState = true;
            o.facts.entityRadius = 200;
            void* block = ZQ::AllocGameRenderObj();
            if (!block) Fail("game render-object pool");
            auto* r = new (block) ZQ::GameRenderObj(o.Id(), 0);
            r->SetChildRenderObj(&o.child);
            r->GetTransform().position = {x * 0.01f, y * 0.01f, 1.0f};
            r->UpdateWorldBounds();  // the sphere the last frame left, which the walk tests first
            ZQ::GetRenderObjGC()->Push(r);
            o.link.store(r);
            terrain.objects.push_back(&o);
        }
    }
    void StartView(ZQ::SceneView& view, int32_t kind) {
        view.Reset();
        view.enabled = 1;
        view.kind = kind;
        view.reflection = kind == ZQ::SceneView::Reflection;
        view.shadow = kind == ZQ::SceneView::Shadow;
        view.view = engine->GetLockedView();
        view.view.UpdateLodScale();
        view.view.BuildFrustum(view.planesA);
        view.planesB = view.planesA;
    }
    // One built frame: its three views share a build stamp of their own, as the frame set-up gives
    // them, so each render object takes up its placement once per fill.
    void FillViews() {
        ++build;
        for (ZQ::SceneView* view : {frame.main.get(), frame.reflection.get(), frame.shadow.get()}) {
            view->buildStamp = build;
            engine->RenderView(*view);
        }
    }
    int32_t build = 0;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_CollectAndQueueThreeViews(benchmark::State& state) {
    Scene& scene = TheScene();
    scene.terrain.queued = 0;
    for (auto _ : state) scene.FillViews();
    state.counters["queued per fill"] =
        benchmark::Counter(double(scene.terrain.queued) / double(state.iterations()), benchmark::Counter::kDefaults);
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_CollectAndQueueThreeViews)->Unit(benchmark::kMillisecond);

// The same spheres against the same plane sets, the inside ones kept in a list per view.
struct PlainSphereTests {
    explicit PlainSphereTests(const Scene& scene)
        : planes{&scene.frame.main->planesB, &scene.frame.reflection->planesB, &scene.frame.shadow->planesB} {
        for (const Object& o : scene.objects)
            spheres.push_back(ZQ::Sphere{o.facts.pos.x * 0.01f, o.facts.pos.y * 0.01f, 1.0f, 2.0f});
    }
    void Run() {
        for (int v = 0; v < 3; ++v) {
            inside[v].clear();
            for (const ZQ::Sphere& s : spheres)
                if (ZQ::View::CullSphere(s, *planes[v]) != ZQ::kCullOutside) inside[v].push_back(&s);
            kept += int64_t(inside[v].size());
        }
        benchmark::DoNotOptimize(inside);
    }
    std::vector<ZQ::Sphere> spheres;
    std::vector<const ZQ::Sphere*> inside[3];
    const ZQ::PlaneSet* planes[3];
    int64_t kept = 0;
};

void BM_PlainSphereTestsReference(benchmark::State& state) {
    PlainSphereTests plain(TheScene());
    for (auto _ : state) plain.Run();
    state.counters["queued per fill"] =
        benchmark::Counter(double(plain.kept) / double(state.iterations()), benchmark::Counter::kDefaults);
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_PlainSphereTestsReference)->Unit(benchmark::kMillisecond);

// The plain sphere tests read packed spheres, which the walk never has: it is handed game objects.
// This plain walk does the least the walk must do with the same objects: stamp each as visited,
// follow its render-object link, test the sphere that object holds against the view's planes and
// keep the inside ones.
// The three views' walk of the plain walks below over the scene's objects: `admit` gives the
// render object of an object the walk takes (null: passed over); its sphere is tested against the
// view's planes and the inside ones are kept.
struct PlainWalkOverViews {
    PlainWalkOverViews(Scene& scene, int32_t firstStamp)
        : scene(scene),
          planes{&scene.frame.main->planesB, &scene.frame.reflection->planesB, &scene.frame.shadow->planesB},
          stamp(firstStamp) {}
    template <class Admit>
    void Walk(Admit admit) {
        for (int v = 0; v < 3; ++v) {
            inside[v].clear();
            ++stamp;
            for (Object* o : scene.terrain.objects) {
                const ZQ::GameRenderObj* r = admit(o);
                if (!r) continue;
                const float* s = r->GetWorldSphere();
                if (ZQ::View::CullSphere(ZQ::Sphere{s[0], s[1], s[2], s[3]}, *planes[v]) != ZQ::kCullOutside)
                    inside[v].push_back(r);
            }
        }
        benchmark::DoNotOptimize(inside);
    }
    Scene& scene;
    std::vector<const ZQ::GameRenderObj*> inside[3];
    const ZQ::PlaneSet* planes[3];
    int32_t stamp;
};

struct PlainObjectWalk : PlainWalkOverViews {
    // Stamps apart from the engine's cull stamps.
    explicit PlainObjectWalk(Scene& scene) : PlainWalkOverViews(scene, 1 << 30) {}
    void Run() {
        Walk([this](Object* o) -> const ZQ::GameRenderObj* {
            if (o->stamp == uint32_t(stamp)) return nullptr;
            o->stamp = uint32_t(stamp);
            return o->link.load(std::memory_order_acquire);
        });
    }
};

void BM_CollectPlainWalkRatio(benchmark::State& state) {
    Scene& scene = TheScene();
    PlainObjectWalk plain(scene);
    bench::SideBySide(state, [&] { scene.FillViews(); }, [&] { plain.Run(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_CollectPlainWalkRatio)->Unit(benchmark::kMillisecond);

// The walk is handed game objects it may only read through the game's access (the renderer never
// sees the game's types): this plain walk does what the plain walk above does through that
// access, as the walk must: the visit's stamp, its facts, the render-object link. The ratio of it
// to the plain walk is what the access costs; the engine against it shows the rest, chiefly the
// work on the objects in view (their frame update, fade, flags and queueing).
struct PlainAccessWalk : PlainWalkOverViews {
    // Stamps apart from the engine's cull stamps and the plain walk's.
    explicit PlainAccessWalk(Scene& scene) : PlainWalkOverViews(scene, 1 << 29), access(scene.access) {}
    void Run() {
        Walk([this](Object* o) -> const ZQ::GameRenderObj* {
            if (!access.Visit(o->Id(), stamp)) return nullptr;
            ZQ::VisibleObjectFacts facts;
            access.DescribeVisible(o->Id(), 0, facts);
            const ZQ::GameRenderObj* r = access.RenderObjLink(o->Id()).load(std::memory_order_acquire);
            return facts.hasEntity ? r : nullptr;
        });
    }
    Objects& access;
};

void BM_CollectPlainAccessWalkRatio(benchmark::State& state) {
    Scene& scene = TheScene();
    PlainAccessWalk plain(scene);
    bench::SideBySide(state, [&] { scene.FillViews(); }, [&] { plain.Run(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_CollectPlainAccessWalkRatio)->Unit(benchmark::kMillisecond);

// The access's own cost: the plain walk through the access against the plain walk.
void BM_AccessCostRatio(benchmark::State& state) {
    Scene& scene = TheScene();
    PlainAccessWalk access(scene);
    PlainObjectWalk plain(scene);
    bench::SideBySide(state, [&] { access.Run(); }, [&] { plain.Run(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_AccessCostRatio)->Unit(benchmark::kMillisecond);

// The hand-over a block at a time against one object at a time (the same fill otherwise): what
// reading a block's facts at once and testing spheres before reading any saves.
void BM_CollectListAgainstByObject(benchmark::State& state) {
    Scene& scene = TheScene();
    bench::SideBySide(
        state,
        [&] {
            scene.terrain.byObject = false;
            scene.FillViews();
        },
        [&] {
            scene.terrain.byObject = true;
            scene.FillViews();
        });
    scene.terrain.byObject = false;
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_CollectListAgainstByObject)->Unit(benchmark::kMillisecond);

// The whole job of a view fill done plainly over the same objects, which a plain program would
// keep in its own records: the blocks' objects visited once a view, each render object's sphere
// tested against the view's planes, and for those inside: the placement taken up once a frame
// (a standing object's compared with what its render object holds), the distance from the eye,
// the opacity, the render flags (shadow caster within the shadow range, far normals in the main
// view), the shadow view's casters collected and the rest queued (the main view's into the Z
// pre-pass too).
struct PlainViewFill {
    explicit PlainViewFill(Scene& scene)
        : scene(scene),
          views{scene.frame.main.get(), scene.frame.reflection.get(), scene.frame.shadow.get()},
          placed(scene.objects.size(), -1) {}
    void Run() {
        ++frame;
        const float shadowRange = scene.engine->GetShadowRange();
        const float normalRange = float(ZQ::Vars::zq_NormalmapRange.Get());
        for (int v = 0; v < 3; ++v) {
            const ZQ::SceneView& view = *views[v];
            queue[v].clear();
            if (v == 0) zpass.clear();
            ++stamp;
            for (const std::vector<ZQ::SubmittedObject>& block : scene.terrain.blocks)
                for (const ZQ::SubmittedObject& entry : block) {
                    Object& o = Object::Of(entry.object);
                    if (o.stamp == stamp) continue;
                    o.stamp = stamp;
                    ZQ::GameRenderObj* r = o.link.load(std::memory_order_acquire);
                    if (!r) continue;
                    const float* s = r->GetWorldSphere();
                    if (ZQ::View::CullSphere(ZQ::Sphere{s[0], s[1], s[2], s[3]}, view.planesB) == ZQ::kCullOutside)
                        continue;
                    int32_t& taken = placed[size_t(&o - scene.objects.data())];
                    if (taken != frame) {
                        taken = frame;
                        const ZQ::Transform& t = r->GetTransform();
                        const QAR::Point& p = o.facts.renderPos;
                        moved += t.position.x != p.x * 0.01f || t.position.y != p.y * 0.01f ||
                                 t.position.z != p.z * 0.01f;
                    }
                    const float dx = view.cameraPos[0] - s[0], dy = view.cameraPos[1] - s[1],
                                dz = view.cameraPos[2] - s[2];
                    const float d = std::sqrt(dx * dx + dy * dy + dz * dz) - s[3];
                    const float opacity = float(o.facts.visualOpacity) * 0.01f;
                    uint32_t flags = 0;
                    if (d < shadowRange && opacity > 0.6f) flags |= ZQ::RenderFlag::ShadowCaster;
                    if (v == 0 && d > normalRange) flags |= ZQ::RenderFlag::FarNormals;
                    if (v == 2) {
                        if (flags & ZQ::RenderFlag::ShadowCaster) casters.push_back(r);
                        else continue;
                    }
                    queue[v].push_back({r, d, flags});
                    if (v == 0) zpass.push_back({r, d, flags});
                }
        }
        benchmark::DoNotOptimize(queue);
        benchmark::DoNotOptimize(zpass);
        casters.clear();
    }
    struct Queued {
        const ZQ::GameRenderObj* r;
        float distance;
        uint32_t flags;
    };
    Scene& scene;
    const ZQ::SceneView* views[3];
    std::vector<int32_t> placed;  // the frame each object's placement was taken up in
    std::vector<Queued> queue[3], zpass;
    std::vector<const ZQ::GameRenderObj*> casters;
    uint32_t stamp = 1u << 28;  // apart from the engine's cull stamps and the other plain walks'
    int32_t frame = 0;
    int64_t moved = 0;
};

void BM_CollectPlainViewFillRatio(benchmark::State& state) {
    Scene& scene = TheScene();
    PlainViewFill plain(scene);
    bench::SideBySide(state, [&] { scene.FillViews(); }, [&] { plain.Run(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_CollectPlainViewFillRatio)->Unit(benchmark::kMillisecond);

// The three fills and the plain tests side by side, the ratio printed.
void BM_CollectRatio(benchmark::State& state) {
    Scene& scene = TheScene();
    PlainSphereTests plain(scene);
    bench::SideBySide(state, [&] { scene.FillViews(); }, [&] { plain.Run(); });
    state.SetItemsProcessed(int64_t(state.iterations()) * 3 * kObjects);
}
BENCHMARK(BM_CollectRatio)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The facts the game hands the walk for each object it visits, through the game's own access over
// real game objects: the same grid of objects with a 2 m entity, a quarter of them walking. The
// fake world above hands its facts over for the price of a copy; this is what a visit costs the
// game on top of that, three times per object and fill.
class GameWorld {
public:
    GameWorld() : m_pools(uint32_t(kObjects) + 16, 64) {
        m_realm.terrain = [](const QAR::Point&) { return 0; };
        m_clock.gameTime = m_clock.animTime = 500;
        VYK::SetObjectRealm(&m_realm);
        VYK::SetObjectClock(&m_clock);
        m_entity.name = QAR::StrID("barrel");
        m_entity.states.resize(1);
        m_entity.states[0].sphereRadius = 200;
        BenchWorld::MakeClass("Barrel").entity = &m_entity;
        const int32_t perRow = 142;
        for (int32_t i = 0; i < kObjects; ++i) {
            const QAR::Point at{(i % perRow) * kSide * 100 / perRow, (i / perRow) * kSide * 100 / perRow, 100};
            VYK::GameObject* o = VYK::CreateGameObject(QAR::StrID("Barrel"), at);
            if (!o) Scene::Fail("game object");
            o->m_state = 0;
            if (i % 4 == 0) o->SetPos(QAR::Point{at.x + 1000, at.y, 100}, 0, 1000);
            objects.push_back(o);
        }
        // The game's access, taken while installed; the fake scene's goes back in place.
        VYK::InstallRendererObjectAccess(true);
        source = ZQ::GetVisibleObjectSource();
        VYK::InstallRendererObjectAccess(false);
        if (g_sceneAccess) ZQ::FillWorldSlots(g_sceneAccess);
        if (!source) Scene::Fail("the game's renderer access");
    }
    std::vector<VYK::GameObject*> objects;
    ZQ::IVisibleObjectSource* source = nullptr;

private:
    BenchWorld::TestPools m_pools;
    BenchWorld::FakeRealm m_realm;
    BenchWorld::FakeClock m_clock;
    VYK::Entity m_entity;
};

void BM_GameFactsPerVisit(benchmark::State& state) {
    GameWorld& world = BenchWorld::Lasting<GameWorld>();
    for (auto _ : state) {
        for (VYK::GameObject* o : world.objects) {
            ZQ::VisibleObjectFacts facts;
            world.source->DescribeVisible(o, 600, facts);
            benchmark::DoNotOptimize(facts);
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_GameFactsPerVisit)->Unit(benchmark::kMicrosecond);

// What the game pays for a block's objects read at once (heads, then the facts of the quarter a
// view keeps, 128 objects a block) against each object's facts read on its own.
void BM_GameBlockAgainstOneByOne(benchmark::State& state) {
    GameWorld& world = BenchWorld::Lasting<GameWorld>();
    constexpr size_t kBlock = 128;
    std::vector<ZQ::VisibleObjectHead> heads(kBlock);
    std::vector<ZQ::VisibleObjectFacts> facts(kBlock);
    std::vector<VYK::GameObject*> kept;
    bench::SideBySide(
        state,
        [&] {
            for (size_t first = 0; first < world.objects.size(); first += kBlock) {
                const size_t n = std::min(kBlock, world.objects.size() - first);
                (void)world.source->DescribeVisibleHeads(world.objects.data() + first, n, heads.data());
                kept.clear();
                for (size_t i = 0; i < n; i += 4) kept.push_back(world.objects[first + i]);
                (void)world.source->DescribeVisibleList(kept.data(), kept.size(), 600, facts.data());
                benchmark::DoNotOptimize(heads.data());
                benchmark::DoNotOptimize(facts.data());
            }
        },
        [&] {
            for (VYK::GameObject* o : world.objects) {
                ZQ::VisibleObjectFacts one;
                world.source->DescribeVisible(o, 600, one);
                benchmark::DoNotOptimize(one);
            }
        });
    state.SetItemsProcessed(int64_t(state.iterations()) * kObjects);
}
BENCHMARK(BM_GameBlockAgainstOneByOne)->Unit(benchmark::kMicrosecond);

}  // namespace
