// The demo's objects through the engine's own frames over OpenGL, 64 x 64: a game object met by the
// terrain walk of every frame built gets its render object from its entity state, made of the
// demo's art, and its clock from the object, once a frame. The swaying tree and the walking worker
// drawn at two clocks differ, and the same clock again draws the same frame; with
// zq.ShowCollisions on, the tree's collision sphere draws in red. Skipped when the demo was not
// built or no EGL display opens.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Frame/ObjectWalkFake.h"
#include "Mesh/EntityWorldFake.h"
#include "Platform/Sys/sysProcess.h"
#include "QAR/fsNative.h"
#include "QAR/fsUnion.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/GLRendererFixture.h"
#include "ZQ/Frame/zqVisibleObjects.h"
#include "ZQ/Mesh/reMeshSystem.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderObjGC.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

namespace {

namespace fs = std::filesystem;
using namespace ZQ;
using namespace ZQTest;

constexpr uint32_t kFramesClear = 0xFF203040;
constexpr int32_t kAnimatedState = 1;

// The demo as the build made it, beside the test programs.
fs::path DemoFolder() { return fs::path(Sys::ExecutablePath()).parent_path().parent_path() / "demo"; }

class DemoObjectFrames : public EngineTest {
protected:
    void SetUp() override {
        const fs::path demo = DemoFolder();
        if (!fs::exists(demo / "artgen.stamp") || !fs::exists(demo / "shaders/ZQ/MeshShader.fx"))
            GTEST_SKIP() << "the demo is not built";
        std::string why;
        bool noDisplay = false;
        context = OpenTestGLContext(why, noDisplay);
        if (noDisplay) GTEST_SKIP() << "no GL here: " << why;
        ASSERT_TRUE(context) << why;
        // The demo's folder is the root: its effects, meshes, animations, textures and materials.
        QAR::GetRootFS(previousRoot);
        QAR::RCPtr<QAR::IFileSystem> native;
        ASSERT_EQ(QAR::CreateNativeFS(native, demo.c_str()), nullptr);
        QAR::RCPtr<QAR::IDispatchFS> root = QAR::CreateDispatchFS();
        ASSERT_EQ(root->Mount(native.Get(), ""), nullptr);
        QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(root.Get()));
        rootSet = true;
        poolMemory.resize(size_t(QAR::FixedSizeAllocator::ElementStride(GameRenderObjRecordSize())) * 4 + 128);
        CreateGameRenderObjPool(4, poolMemory.data());
        ResetStateFileLoaders();
        // The real mesh service, as the game installs it before the engine makes its factories.
        previousMeshes = SetMeshSystem(&GetRealMeshSystem());
        meshesSet = true;
        windowHeight = 64;
        EngineTest::SetUp();
        if (HasFatalFailure()) return;
        engine->LateInit();  // the materials and the run-time meshes' pack
        engine->GetDevice()->SetClearColour(kFramesClear);
        walk.engine = engine.get();
    }
    void TearDown() override {
        walk.object = nullptr;
        if (engine) {
            // The render objects go first, then the states' meshes they drew, while the engine's
            // buffers still hold them; the engine then goes with nothing of theirs left on the device.
            engine->ClearFrameData();
            GetRenderObjGC()->CollectAll();
            world.links.clear();
            world.states.clear();
            world.records.clear();
            ProcessDeviceQueues();
        }
        ClearDeviceQueues();
        EngineTest::TearDown();
        DestroyGameRenderObjPool();
        if (meshesSet) (void)SetMeshSystem(previousMeshes);
        ResetStateFileLoaders();
        if (rootSet) {
            if (previousRoot) QAR::SetRootFS(previousRoot);
            else QAR::ReleaseRootFS();
        }
        context.reset();
    }
    std::unique_ptr<AdapterScope> MakeAdapterScope() override { return std::make_unique<GLAdapterScope>(context); }

    static VYK::GameObject* Object() {
        static char object;
        return reinterpret_cast<VYK::GameObject*>(&object);
    }
    // The object at the origin in the entity's animated state, its base channel playing it.
    void Place(const std::string& mesh, const std::string& material, const std::string& anim, int32_t radius) {
        world.Own(StateEntity(0), kAnimatedState, "animated", {Lod(mesh, {{QAR::StrID("m"), material}})}, anim);
        world.boundsRadius = radius;
        ObjectEntityFacts& facts = world.objects[Object()];
        facts.entity = StateEntity(0);
        facts.state = kAnimatedState;
        facts.visualKind = VisualKind::EntityStates;
        RenderObjFacts& made = world.renderFacts[Object()];
        made.visualKind = VisualKind::EntityStates;
        made.hasEntity = true;
        made.entityRadius = radius;
        made.alwaysVisible = true;
        VisibleObjectFacts& seen = world.visible[Object()];
        seen.hasEntity = true;
        seen.takesRenderState = true;
        seen.visualOpacity = 100;
        ObjectChannelFacts& channels = world.channels[Object()];
        channels.states[0] = kAnimatedState;
        channels.records[0].state = kAnimatedState;
        channels.hasRecord[0] = true;
        world.placements[Object()].animTime = 0;
        walk.object = Object();
    }
    // The camera `distance` metres south of the object, at `height`, looking north.
    void Look(float distance, float height) {
        CameraRecord camera = MakeCameraRecord();
        const float rows[9] = {-1, 0, 0, 0, 0, 1, 0, 1, 0};  // right (west), up, forward (north)
        for (int i = 0; i < 9; ++i) camera.rotation[i] = rows[i];
        camera.eye[0] = 0.0f;
        camera.eye[1] = -distance;
        camera.eye[2] = height;
        engine->UpdateView(camera);
    }
    // One frame at the object's clock: built on another thread, drawn and presented here; the back
    // buffer after it.
    std::vector<uint32_t> FrameAt(int32_t clock) {
        world.placements[Object()].animTime = clock;
        world.renderFacts[Object()].animTime = clock;
        BuildOnOtherThread();
        engine->Render();
        return ReadBackBuffer(engine->GetDevice()->GetDevice());
    }
    // The frames it takes the object to be made and drawn, and its requests to come round.
    std::vector<uint32_t> SettledFrameAt(int32_t clock) {
        for (int i = 0; i < 3; ++i) (void)FrameAt(clock);
        return FrameAt(clock);
    }
    static uint32_t Differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
        uint32_t n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i];
        return n;
    }
    static uint32_t Covered(const std::vector<uint32_t>& frame) {
        uint32_t n = 0;
        for (uint32_t p : frame) n += (p & 0xFFFFFF) != (kFramesClear & 0xFFFFFF);
        return n;
    }
    static uint32_t Red(const std::vector<uint32_t>& frame) {
        uint32_t n = 0;
        for (uint32_t p : frame) n += (p >> 16 & 0xFF) >= 200 && (p >> 8 & 0xFF) <= 40 && (p & 0xFF) <= 40;
        return n;
    }
    // Two clocks draw different frames, and the first clock again draws the first frame: the
    // difference is the animation's, from the object's clock alone.
    void ExpectTheClockMovesTheMesh(int32_t first, int32_t second, uint32_t least) {
        const std::vector<uint32_t> a = SettledFrameAt(first);
        ASSERT_EQ(a.size(), 64u * 64u);
        GameRenderObj* made = world.links[Object()].load();
        ASSERT_NE(made, nullptr) << "the walk made no render object";
        EXPECT_NE(made->GetChildRenderObj(), nullptr);
        EXPECT_FALSE(HasErrorRenderData(kAnimatedState, StateEntity(0))) << "the state's art did not load";
        EXPECT_GT(Covered(a), 64u * 64u / 40) << "the object fills part of the frame";
        const std::vector<uint32_t> b = FrameAt(second);
        const std::vector<uint32_t> again = FrameAt(first);
        EXPECT_GE(Differing(a, b), least) << "clocks " << first << " and " << second;
        EXPECT_EQ(Differing(a, again), 0u) << "the same clock again";
    }

    std::shared_ptr<D3D9::CGLContext> context;
    QAR::RCPtr<QAR::IFileSystem> previousRoot;
    bool rootSet = false;
    IMeshSystem* previousMeshes = nullptr;
    bool meshesSet = false;
    std::vector<uint8_t> poolMemory;
    EntityWorld world;
    OneObjectWalk walk;
};

// The tree's vertex animation sways its crown with the object's clock (a quarter of its 4 s loop).
TEST_F(DemoObjectFrames, TheTreeSwaysWithTheObjectsClock) {
    Place("Entities/Demo/tree.vmsh", "Entities/Demo/tree.mtl.xml", "Entities/Demo/tree.vanm", 500);
    Look(10.0f, 4.0f);
    ExpectTheClockMovesTheMesh(1000, 2000, 10);
}

// The worker's skinned walk moves its legs with the object's clock (a quarter of its 0.5 s loop).
TEST_F(DemoObjectFrames, TheWorkersWalkPosesFollowTheObjectsClock) {
    Place("Entities/Demo/worker.m.gr2", "Entities/Demo/worker.mtl.xml", "Entities/Demo/worker_walk.a.gr2", 100);
    Look(3.0f, 1.0f);
    ExpectTheClockMovesTheMesh(1000, 1125, 10);
}

// With zq.ShowCollisions on, the tree's collision sphere is drawn over its frame in red; without
// the switch no pixel of the tree is that red.
TEST_F(DemoObjectFrames, TheTreesCollisionSphereDrawsInRedWithItsSwitch) {
    Place("Entities/Demo/tree.vmsh", "Entities/Demo/tree.mtl.xml", "Entities/Demo/tree.vanm", 500);
    world.collisionSpheres = {DebugCollisionSphere{0, 0, 100, 60}};
    walk.mode = CollectFlag::DebugShapes;  // as the terrain's walk marks objects while a debug switch is on
    Look(6.0f, 1.5f);
    const std::vector<uint32_t> plain = SettledFrameAt(1000);
    EXPECT_GT(Covered(plain), 0u);
    EXPECT_EQ(Red(plain), 0u);
    IntVarScope show(Vars::zq_ShowCollisions, 1);
    const std::vector<uint32_t> shown = SettledFrameAt(1000);
    EXPECT_GT(Red(shown), 10u);
}

}  // namespace
