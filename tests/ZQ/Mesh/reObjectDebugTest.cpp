// Per-object debug shapes over a fake world on the recording device: colours, the request lists'
// frame delay, surfaces wireframe and filled, and the collision records of a render object.
#include <gtest/gtest.h>

#include <bit>
#include <thread>
#include <vector>

#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Mesh/reObjectDebug.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Scene/reGameObjects.h"

namespace {

using namespace ZQ;
using QAR::Point;

// One object of the fake world: its visual kind, whether its entity has surfaces, and one
// triangle of surfaces of every kind.
struct DebugObject {
    int32_t visualKind = VisualKind::EntityStates;
    bool hasSurfaces = true;
    const VYK::Entity* entity = nullptr;
    VYK::GameObject* Handle() { return reinterpret_cast<VYK::GameObject*>(this); }
};

class DebugWorld final : public IRenderObjLinks,
                         public IEntityRenderStates,
                         public IObjectDebugWorld {
public:
    std::atomic<GameRenderObj*>& RenderObjLink(VYK::GameObject*) override { return link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, RenderObjFacts&) override {}
    bool DescribeObjectEntity(VYK::GameObject* object, ObjectEntityFacts& out) override {
        out.entity = reinterpret_cast<DebugObject*>(object)->entity;
        out.state = 2;
        out.visualKind = VisualKind::None;
        return true;
    }
    bool DescribeDebugObject(VYK::GameObject* object, int32_t& visualKind, bool& hasSurfaces) override {
        visualKind = reinterpret_cast<DebugObject*>(object)->visualKind;
        hasSurfaces = reinterpret_cast<DebugObject*>(object)->hasSurfaces;
        return true;
    }
    void GetDebugSurfaces(VYK::GameObject*, int32_t kind, std::vector<DebugSurfaceTriangle>& out) override {
        kinds.push_back(kind);
        out = {DebugSurfaceTriangle{{Point{0, 0, 0}, Point{100, 0, 0}, Point{0, 200, 300}}}};
    }
    void GetCollisionSpheres(const VYK::Entity*, int32_t state, std::vector<DebugCollisionSphere>& out) override {
        EXPECT_EQ(state, 2);
        out = {DebugCollisionSphere{100, 200, 300, 50}, DebugCollisionSphere{0, 0, 0, 10}};
    }
    void GetCollisionBoxes(const VYK::Entity*, int32_t, std::vector<DebugCollisionBox>& out) override {
        out = {DebugCollisionBox{Point{100, 0, 0}, Point{200, 0, 0}, Point{0, 200, 0}, Point{0, 0, 200}}};
    }
    std::atomic<GameRenderObj*> link{nullptr};
    std::vector<int32_t> kinds;
};

class ObjectDebugTest : public ZQTest::ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        FillWorldSlots(&world);
        Drain();
    }
    void TearDown() override {
        Drain();
        EmptyWorldSlots(&world);
        ImmediateTest::TearDown();
    }
    static void Drain() {
        for (int i = 0; i < 2; ++i) {
            FlipDebugDrawQueue();
            ToggleDebugQueueIndex();
            FlushObjectDebugShapes();
        }
    }
    // The colour word of the last primitive's vertex 0 (position, then colour).
    static uint32_t FirstColour() { return ImVertexData()[3]; }

    DebugWorld world;
};

TEST_F(ObjectDebugTest, ColourTableAndHashedColours) {
    const std::pair<int32_t, uint32_t> table[] = {{0, 0xFFFF00FFu}, {1, 0xFFFF0000u}, {2, 0xFFFF5050u}, {3, 0xFFFFFFFFu},
                                                  {4, 0xFF00FF00u}, {5, 0xFFFFFF00u}, {9, 0xFF5050FFu}, {10, 0xFF50FF50u},
                                                  {15, 0xFF0000FFu}, {16, 0xFF00FFFFu}, {11, 0xFFFFFFFFu}};
    for (const auto& [kind, colour] : table) EXPECT_EQ(SurfaceKindColour(kind), colour) << kind;
    for (int32_t kind = 0; kind <= 16; ++kind)
        EXPECT_EQ(SurfaceKindFillsInOwnColour(kind), kind == 2 || kind == 9 || kind == 10) << kind;
    // Address 1: the top bytes of the multipliers, times 3 / 4.
    EXPECT_EQ(ObjectHashColour(reinterpret_cast<void*>(uintptr_t(1))), 0xFF000000u | (41u << 16) | (23u << 8) | 68u);
    // Only the low 32 bits count.
    if constexpr (sizeof(uintptr_t) == 8) {
        EXPECT_EQ(ObjectHashColour(reinterpret_cast<void*>(uintptr_t(0x500000001ull))),
                  ObjectHashColour(reinterpret_cast<void*>(uintptr_t(1))));
    }
    EXPECT_NE(ObjectHashColour(reinterpret_cast<void*>(uintptr_t(0x1000))),
              ObjectHashColour(reinterpret_cast<void*>(uintptr_t(0x1040))));
}

TEST_F(ObjectDebugTest, WireframeOfKind3IsWhiteAndFilledIsHashed) {
    DebugObject object;
    DrawObjectDebugShapes(object.Handle(), 3, false, true);
    ASSERT_EQ(DrawCount(), 1u);
    EXPECT_EQ(LastDraw().primitiveCount, 3u);  // three edges
    EXPECT_EQ(FirstColour(), 0xFFFFFFFFu);
    DrawObjectDebugShapes(object.Handle(), 3, true, false);
    ASSERT_EQ(DrawCount(), 2u);
    EXPECT_EQ(LastDraw().primitiveCount, 1u);
    EXPECT_EQ(FirstColour(), ObjectHashColour(&object));
    // Kind 2 fills in its own colour.
    DrawObjectDebugShapes(object.Handle(), 2, true, false);
    EXPECT_EQ(FirstColour(), 0xFFFF5050u);
}

TEST_F(ObjectDebugTest, FilledSurfacesSetTheDepthBiasesAndResetThem) {
    DebugObject object;
    DrawObjectDebugShapes(object.Handle(), 1, true, true);
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::DepthBias), int64_t(std::bit_cast<uint32_t>(0.000003f)));
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::SlopeScaleDepthBias), int64_t(std::bit_cast<uint32_t>(1.0f)));
    DrawObjectDebugShapes(object.Handle(), 1, false, true);
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::DepthBias), 0);
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::SlopeScaleDepthBias), 0);
}

TEST_F(ObjectDebugTest, SurfacesNeedAnEntityUnlessTheObjectIsARoad) {
    DebugObject bare, road;
    bare.hasSurfaces = false;
    road.hasSurfaces = false;
    road.visualKind = VisualKind::Road;
    DrawObjectDebugShapes(bare.Handle(), 1, false, true);
    EXPECT_EQ(DrawCount(), 0u);
    DrawObjectDebugShapes(road.Handle(), 1, false, true);
    EXPECT_EQ(DrawCount(), 1u);
}

TEST_F(ObjectDebugTest, RenderObjectWithoutEntityDrawsNothing) {
    DebugObject object;
    GameRenderObj renderObj(object.Handle(), 0);
    ASSERT_EQ(renderObj.GetEntity(), nullptr);
    QueueObjectDebugShape(ObjectDebugEntry{ObjectDebugEntry::RenderObject, &renderObj, nullptr, 0, true});
    ToggleDebugQueueIndex();
    FlushObjectDebugShapes();
    EXPECT_EQ(DrawCount(), 0u);
    EXPECT_TRUE(world.kinds.empty());
    renderObj.ForgetObject();
}

TEST_F(ObjectDebugTest, RenderObjectQueuesRedSphereAndBoxRecordsAndDrawsCollisionSurfaces) {
    DebugObject object;
    object.entity = reinterpret_cast<const VYK::Entity*>(&object);
    GameRenderObj renderObj(object.Handle(), 0);
    renderObj.GetTransform().SetScale(2.0f);
    QueueObjectDebugShape(ObjectDebugEntry{ObjectDebugEntry::RenderObject, &renderObj, nullptr, 0, true});
    ToggleDebugQueueIndex();
    const size_t before = GetDelayedRenderer().CurrentCount() + GetDelayedRenderer().NextCount();
    const ObjectDebugCounts counted = GetObjectDebugCounts();
    FlushObjectDebugShapes();
    EXPECT_EQ(GetDelayedRenderer().CurrentCount() + GetDelayedRenderer().NextCount(), before + 3u);  // 2 spheres, 1 box
    // The counts a run logs.
    const ObjectDebugCounts now = GetObjectDebugCounts();
    EXPECT_EQ(now.requests, counted.requests + 1);
    EXPECT_EQ(now.spheres, counted.spheres + 2);
    EXPECT_EQ(now.boxes, counted.boxes + 1);
    EXPECT_EQ(world.kinds, std::vector<int32_t>{1});
    // The surfaces, then the records over the same frame: the two spheres in one batch, the box.
    EXPECT_EQ(DrawCount(), 3u);
    EXPECT_EQ(FirstColour(), 0xFFFF0000u);
    renderObj.ForgetObject();
}

// Drained off the device thread, the records go into the half drawn after the next flip: nothing
// of them reaches this frame, so nothing is counted as drawn.
TEST_F(ObjectDebugTest, RecordsQueuedOffTheDeviceThreadAreNotCountedAsDrawn) {
    DebugObject object;
    object.entity = reinterpret_cast<const VYK::Entity*>(&object);
    object.hasSurfaces = false;  // nothing drawn at once: the device is the test thread's
    GameRenderObj renderObj(object.Handle(), 0);
    QueueObjectDebugShape(ObjectDebugEntry{ObjectDebugEntry::RenderObject, &renderObj, nullptr, 0, true});
    ToggleDebugQueueIndex();
    const ObjectDebugCounts counted = GetObjectDebugCounts();
    const size_t draws = DrawCount();
    const size_t waiting = GetDelayedRenderer().NextCount();
    std::thread other([] { FlushObjectDebugShapes(); });
    other.join();
    const ObjectDebugCounts now = GetObjectDebugCounts();
    EXPECT_EQ(now.requests, counted.requests + 1);
    EXPECT_EQ(now.spheres, counted.spheres);
    EXPECT_EQ(now.boxes, counted.boxes);
    EXPECT_EQ(DrawCount(), draws);
    EXPECT_EQ(GetDelayedRenderer().NextCount(), waiting + 3);  // for the next frame's layer
    renderObj.ForgetObject();
}

// A world change, a load or the end of a run deletes render objects whose requests still wait: the
// deletion withdraws them, and the frame draws nothing of them (nothing is read freed).
TEST_F(ObjectDebugTest, ADeletedRenderObjectWithdrawsItsWaitingRequests) {
    DebugObject object;
    object.entity = reinterpret_cast<const VYK::Entity*>(&object);
    GameRenderObj kept(object.Handle(), 0);
    {
        GameRenderObj gone(object.Handle(), 0);
        QueueObjectDebugShape(ObjectDebugEntry{ObjectDebugEntry::RenderObject, &gone, nullptr, 0, true});
        QueueObjectDebugShape(ObjectDebugEntry{ObjectDebugEntry::RenderObject, &kept, nullptr, 0, true});
        ToggleDebugQueueIndex();
        QueueObjectDebugShape(ObjectDebugEntry{ObjectDebugEntry::RenderObject, &gone, nullptr, 0, true});
        EXPECT_EQ(ObjectDebugPendingCount(), 3u);
        gone.ForgetObject();
    }
    EXPECT_EQ(ObjectDebugPendingCount(), 1u);
    FlushObjectDebugShapes();
    EXPECT_EQ(world.kinds, std::vector<int32_t>{1});  // the kept one's collision surfaces alone
    kept.ForgetObject();
}

TEST_F(ObjectDebugTest, RequestQueuedWhileAFrameIsBuiltIsDrawnOneFrameLater) {
    DebugObject object;
    QueueObjectDebugShape(ObjectDebugEntry{ObjectDebugEntry::Wireframe, nullptr, object.Handle(), 4, true});
    QueueObjectDebugShape(ObjectDebugEntry{7, nullptr, object.Handle(), 4, true});  // ignored kind
    FlushObjectDebugShapes();
    EXPECT_EQ(DrawCount(), 0u);
    ToggleDebugQueueIndex();
    FlushObjectDebugShapes();
    EXPECT_EQ(DrawCount(), 1u);
    EXPECT_EQ(FirstColour(), 0xFF00FF00u);
    EXPECT_EQ(ObjectDebugPendingCount(), 0u);
    FlushObjectDebugShapes();
    EXPECT_EQ(DrawCount(), 1u);
}

}  // namespace
