// The device thread's queues: render objects made once per object, links another thread changed
// left alone, buffer fills run, released by a failed loader and cancelled by a dying handle.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <map>
#include <vector>

#include "QAR/memAlloc.h"
#include "ZQ/Device/EngineFixture.h"
#include "ZQ/Device/FakeBuffers.h"
#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Mesh/reGameRenderObj.h"
#include "ZQ/Particles/parParticles.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Terrain/trTerrainRenderer.h"

using namespace ZQ;
using ZQTest::FakeIB;
using ZQTest::FakeVB;

namespace {

// ---- buffer fills --------------------------------------------------------------------------------

struct FillFixture : testing::Test {
    void SetUp() override {
        vb.Attach(&buffer, 0, 8, 4);
        ProcessBufferFills(true);  // nothing of another test waits
    }
    void TearDown() override { ProcessBufferFills(true); }
    // A fill of the element bytes, in a copy of the queue's own.
    bool Queue(uint8_t value) {
        std::vector<uint8_t> source(32, value);
        return QueueVertexBufferFill(&vb, 8, source.data(), FillOwnership::Copy, false);
    }
    FakeVB buffer{64, 0};
    VertexBuffer vb;
};

TEST_F(FillFixture, AFailedLoaderReleasesItsOwnFillsOnly) {
    ASSERT_TRUE(Queue(1));  // another loader's fill
    const uint32_t start = GetQueuedBufferFillCount();
    ASSERT_TRUE(Queue(2));
    ASSERT_TRUE(Queue(3));
    ASSERT_TRUE(Queue(4));
    ReleaseQueuedBufferFills(start);  // the copies are freed (the leak checker sees it)
    EXPECT_EQ(GetQueuedBufferFillCount(), start);
    ReleaseQueuedBufferFills(start + 10);  // past the count: nothing
    ReleaseQueuedBufferFills(0xFFFFFFFFu);
    EXPECT_EQ(GetQueuedBufferFillCount(), start);
    ProcessDeviceQueues();  // the queued half is served: only the first fill runs
    EXPECT_EQ(buffer.locks.size(), 1u);
    EXPECT_EQ(buffer.bytes[0], 1);
}

TEST_F(FillFixture, DroppedFrameDataRunsTheFillsOfBothHalves) {
    ASSERT_TRUE(Queue(5));
    ProcessDeviceQueues();  // toggles and serves the filled half
    buffer.locks.clear();
    ASSERT_TRUE(Queue(6));  // this half waits for the next frame
    ProcessDeviceQueues();  // served: toggled back
    buffer.locks.clear();
    ASSERT_TRUE(Queue(7));
    ClearDeviceQueues();
    EXPECT_EQ(buffer.locks.size(), 1u) << "the waiting fill ran instead of being dropped";
    EXPECT_EQ(buffer.bytes[0], 7);
    EXPECT_EQ(GetQueuedBufferFillCount(), 0u);
}

TEST_F(FillFixture, AHandleThatDiesCancelsItsWaitingFills) {
    {
        VertexBuffer dying;
        dying.Attach(&buffer, 0, 8, 4);
        std::vector<uint8_t> source(32, 9);
        ASSERT_TRUE(QueueVertexBufferFill(&dying, 8, source.data(), FillOwnership::Copy, false));
        EXPECT_EQ(GetQueuedBufferFillCount(), 1u);
    }
    EXPECT_EQ(GetQueuedBufferFillCount(), 0u);
    ProcessDeviceQueues();
    EXPECT_TRUE(buffer.locks.empty());
}

TEST_F(FillFixture, AnImmediateFillRunsAtOnce) {
    std::vector<uint8_t> source(32, 4);
    ASSERT_TRUE(QueueVertexBufferFill(&vb, 8, source.data(), FillOwnership::Copy, true));
    EXPECT_EQ(buffer.bytes[0], 4);
    EXPECT_EQ(GetQueuedBufferFillCount(), 0u);
}

// ---- render objects of game objects -------------------------------------------------------------

// Game objects as the renderer reads them: a record per object, its address the object's.
struct FakeObject {
    std::atomic<GameRenderObj*> link{nullptr};
    RenderObjFacts facts;
    VYK::GameObject* Id() { return reinterpret_cast<VYK::GameObject*>(this); }
};

class FakeObjects final : public IRenderObjLinks {
public:
    FakeObjects() { FillWorldSlots(this); }
    ~FakeObjects() { EmptyWorldSlots(this); }
    std::atomic<GameRenderObj*>& RenderObjLink(VYK::GameObject* o) override { return Of(o).link; }
    bool IsParticleObject(VYK::GameObject* o) override { return Of(o).facts.visualKind == VisualKind::Particles; }
    void Describe(VYK::GameObject* o, RenderObjFacts& out) override { out = Of(o).facts; }
    static FakeObject& Of(VYK::GameObject* o) { return *reinterpret_cast<FakeObject*>(o); }
};

// A terrain that files nothing and lets a test act between the refresh's read and its clear.
class FakeTerrain final : public ITerrainLifeCycle {
public:
    FakeTerrain() { SetTerrainLifeCycle(this); }
    ~FakeTerrain() override { SetTerrainLifeCycle(nullptr); }
    void SetTerrain(ZQ::ITerrainSource*) override {}
    void ClearObjectCells() override {}
    void PlaceObject(IRenderObj*) override { ++placed; }
    bool IsObjectPlaced(const IRenderObj*) const override {
        if (beforeUnlink) beforeUnlink();
        return true;
    }
    int placed = 0;
    std::function<void()> beforeUnlink;
};

class RenderObjQueues : public ZQTest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        poolMemory.resize(size_t(16) * 1024);
        CreateGameRenderObjPool(8, poolMemory.data());
        // Render objects are made once a frame was presented, against the prepared main view.
        PlaceCamera(0.0f);
        BuildOnOtherThread();
        engine->Render();
        ASSERT_EQ(Presents(), 1u);
        entity.facts.visualKind = VisualKind::EntityStates;
        entity.facts.hasEntity = true;
        entity.facts.entityRadius = 100;
        entity.facts.alwaysVisible = true;
        particles.facts.visualKind = VisualKind::Particles;
        particles.facts.particleSystem = "no such system";
        particles.facts.alwaysVisible = true;
    }
    void TearDown() override {
        ClearDeviceQueues();
        engine.reset();  // its collector deletes the render objects
        DestroyGameRenderObjPool();
        EngineTest::TearDown();
    }
    std::vector<uint8_t> poolMemory;
    FakeObjects objects;
    FakeObject entity, particles;
};

TEST_F(RenderObjQueues, AnObjectQueuedTwiceGetsOneRenderObjectAndAnUnknownParticleSystemNone) {
    QueueRenderObjCreate(entity.Id());
    QueueRenderObjCreate(particles.Id());
    QueueRenderObjCreate(entity.Id());
    ASSERT_TRUE(HasQueuedDeviceWork());
    ProcessDeviceQueues();
    EXPECT_NE(entity.link.load(), nullptr);
    EXPECT_EQ(GetGameRenderObjCount(), 1);
    EXPECT_EQ(particles.link.load(), nullptr);
    EXPECT_FALSE(HasQueuedDeviceWork()) << "the half is emptied all the same";
}

TEST_F(RenderObjQueues, AnObjectLinkedBeforeItsRequestIsServedKeepsItsRenderObject) {
    QueueRenderObjCreate(entity.Id());
    GameRenderObj* mine = engine->CreateRenderObjIfVisible(entity.Id());
    ASSERT_NE(mine, nullptr);
    entity.link.store(mine);
    ProcessDeviceQueues();
    EXPECT_EQ(entity.link.load(), mine);
    EXPECT_EQ(GetGameRenderObjCount(), 1);
}

// A maker that lets another thread win the race: it links a render object of its own before the
// one it hands back, which must then let go of its object.
class RacedMaker final : public IRenderObjMaker {
public:
    RacedMaker(IRenderObjMaker& real, FakeObject& object) : m_real(real), m_object(object) {}
    GameRenderObj* CreateRenderObjIfVisible(VYK::GameObject* object) override {
        winner = m_real.CreateRenderObjIfVisible(object);
        m_object.link.store(winner);
        return m_real.CreateRenderObjIfVisible(object);
    }
    void UpdateObjectRenderObj(VYK::GameObject* object, bool stopEffect, bool moved) override {
        m_real.UpdateObjectRenderObj(object, stopEffect, moved);
    }
    void ForgetRenderObj(GameRenderObj* made) override {
        forgotten.push_back(made);
        m_real.ForgetRenderObj(made);
    }
    GameRenderObj* winner = nullptr;
    std::vector<GameRenderObj*> forgotten;

private:
    IRenderObjMaker& m_real;
    FakeObject& m_object;
};

TEST_F(RenderObjQueues, TheLoserOfALinkRaceIsForgottenAndTheWinnerKept) {
    IRenderObjMaker* real = GetRenderObjMaker();
    ASSERT_NE(real, nullptr);
    RacedMaker raced(*real, entity);
    SetRenderObjMaker(&raced);
    EXPECT_TRUE(MakeRenderObjNowOrQueue(entity.Id()));
    SetRenderObjMaker(real);
    ASSERT_NE(raced.winner, nullptr);
    EXPECT_EQ(entity.link.load(), raced.winner);
    ASSERT_EQ(raced.forgotten.size(), 1u);
    EXPECT_NE(raced.forgotten[0], raced.winner);
    EXPECT_EQ(raced.forgotten[0]->GetObject(), nullptr) << "the loser lets go of the object";
}

TEST_F(RenderObjQueues, ARefreshLeavesALinkChangedMeanwhile) {
    FakeTerrain terrain;
    engine->SetTerrain(reinterpret_cast<ZQ::ITerrainSource*>(&terrain));  // any terrain will do
    ASSERT_TRUE(MakeRenderObjNowOrQueue(entity.Id()));
    GameRenderObj* first = entity.link.load();
    first->SetChildRenderObj(new ZQTest::FakeRenderObj());
    GameRenderObj* other = engine->CreateRenderObjIfVisible(entity.Id());
    terrain.beforeUnlink = [&] { entity.link.store(other); };
    engine->UpdateObjectRenderObj(entity.Id(), false, false);
    EXPECT_EQ(entity.link.load(), other);
    EXPECT_EQ(first->GetChildRenderObj(), nullptr) << "the child went to the collector";
    first->ForgetObject();

    // A move re-files the child and asks for the refresh, which the device serves next frame.
    other->SetChildRenderObj(new ZQTest::FakeRenderObj());
    terrain.beforeUnlink = nullptr;
    engine->UpdateObjectRenderObj(entity.Id(), false, true);
    EXPECT_EQ(terrain.placed, 1);
    EXPECT_EQ(entity.link.load(), other);
    ProcessDeviceQueues();
    EXPECT_EQ(entity.link.load(), nullptr) << "refreshed: a fresh render object is made when next seen";
    engine->SetTerrain(nullptr);
}

TEST_F(RenderObjQueues, NothingIsMadeOutsideTheViewOrBeforeTheFirstPresent) {
    FakeObject far;
    far.facts = entity.facts;
    far.facts.alwaysVisible = false;
    far.facts.visualPos = QAR::Point{0, 0, -1000000};  // 10 km behind the camera
    EXPECT_EQ(engine->CreateRenderObjIfVisible(far.Id()), nullptr);
    FakeObject none;
    none.facts.visualKind = VisualKind::None;
    EXPECT_EQ(engine->CreateRenderObjIfVisible(none.Id()), nullptr);
    FakeObject noEntity;
    noEntity.facts.visualKind = VisualKind::EntityStates;
    EXPECT_EQ(engine->CreateRenderObjIfVisible(noEntity.Id()), nullptr);
}

}  // namespace

// ---- device steps ---------------------------------------------------------------------------------

namespace {

// A step runs at once on the device thread; from another thread it waits for the next set-up,
// before the fills, and a drop of the frame data on the device thread runs both halves.
class DeviceSteps : public ZQTest::DeviceTest {};

TEST_F(DeviceSteps, RunAtOnceOnTheDeviceThreadElseAtTheNextSetUp) {
    std::vector<int> ran;
    RunOrQueueDeviceStep([&] { ran.push_back(1); });
    EXPECT_EQ(ran, std::vector<int>{1});
    std::thread loader([&] {
        RunOrQueueDeviceStep([&] { ran.push_back(2); });
        ProcessDeviceSteps(true);  // not the device thread: nothing runs
    });
    loader.join();
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(GetQueuedDeviceStepCount(), 1u);
    EXPECT_TRUE(HasQueuedDeviceWork());
    ProcessDeviceQueues();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    std::thread again([&] { RunOrQueueDeviceStep([&] { ran.push_back(3); }); });
    again.join();
    ClearDeviceQueues();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(GetQueuedDeviceStepCount(), 0u);
}

}  // namespace
