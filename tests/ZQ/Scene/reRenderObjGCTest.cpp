// The deferred release of render objects: the six-frame minimum, idle game render objects, the
// age limits under memory pressure, the per-frame budgets, and the game lock that guards deleting
// the render object of a living game object.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "QAR/crHooks.h"
#include "ZQ/Device/RenderObjFixture.h"
#include "ZQ/Scene/reRenderObjGC.h"

using namespace ZQ;
using ZQTest::FakeRenderObj;
using ZQTest::IntVarScope;

namespace {

// The game side the collector calls: a game lock another thread may hold, and the links it clears.
struct FakeGame {
    // Recursive, so the thread holding it can enter again; a test that wants the lock refused must
    // hold it on another thread.
    static inline std::recursive_mutex lock;
    static inline std::vector<std::pair<VYK::GameObject*, IRenderObj*>> unlinked;
    static bool TryEnter() { return lock.try_lock(); }
    static void Leave() { lock.unlock(); }
    static bool Unlink(VYK::GameObject* object, IRenderObj* renderObj) {
        unlinked.emplace_back(object, renderObj);
        return true;
    }
};

struct RecordingTerrain final : ITerrainObjects {
    void RemoveObject(IRenderObj* o) override { removed.push_back(o); }
    // Addresses to compare with only: by the time a test reads them the collector may have deleted
    // the objects.
    std::vector<IRenderObj*> removed;
};

class RenderObjGCTest : public testing::Test {
protected:
    void SetUp() override {
        // These hooks, the terrain and the frame number are set outside the fixture and outlive a
        // test, so both SetUp and TearDown put them back.
        GetRenderObjGCHooks() = {FakeGame::TryEnter, FakeGame::Leave, FakeGame::Unlink};
        FakeGame::unlinked.clear();
        SetRenderFrameNumber(0);
    }
    void TearDown() override {
        // Runs while the fixture's hooks are still set, so leftover objects with an owner can be
        // unlinked before they are deleted.
        gc.CollectAll();
        GetRenderObjGCHooks() = {};
        SetTerrainObjects(nullptr);
        SetRenderFrameNumber(0);
    }
    FakeRenderObj* Make(int32_t lastQueued, VYK::GameObject* owner = nullptr) {
        // Ownership passes to the collector with Add or Push. The object counts its own deletion
        // in the counter, so tests need not touch it afterwards.
        auto* o = new FakeRenderObj(1, &deleted);
        o->SetLastQueuedFrame(lastQueued);
        o->gameObject = owner;
        return o;
    }
    // A made-up address, different for each id and not null from 1 up. No object lies there; the
    // tests only compare the pointer.
    static VYK::GameObject* Owner(uintptr_t id) { return reinterpret_cast<VYK::GameObject*>(id * 64); }

    RenderObjGC gc;
    int deleted = 0;
};

TEST_F(RenderObjGCTest, ADroppedObjectLivesAtLeastSixFrames) {
    RecordingTerrain terrain;
    SetTerrainObjects(&terrain);
    SetRenderFrameNumber(100);
    FakeRenderObj* o = Make(0);
    gc.Add(o);
    // Add stamps the object with the current frame, replacing the 0 it was made with, so its age
    // counts from the drop: 5 at frame 105, 6 at frame 106.
    EXPECT_EQ(o->GetLastQueuedFrame(), 100);
    for (int32_t f = 100; f < 106; ++f) gc.Collect(f);
    EXPECT_EQ(deleted, 0);
    gc.Collect(106);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(gc.GetDroppedCount(), 0u);
    ASSERT_EQ(terrain.removed.size(), 1u);
    EXPECT_EQ(terrain.removed[0], o);  // taken out of the terrain's cells first
}

TEST_F(RenderObjGCTest, NullIsIgnored) {
    gc.Add(nullptr);
    gc.Push(nullptr);
    EXPECT_EQ(gc.GetDroppedCount(), 0u);
    EXPECT_EQ(gc.GetOwnedCount(), 0u);
    gc.Collect(50);
}

TEST_F(RenderObjGCTest, AGameRenderObjectDrawnEveryFrameStaysAndAnIdleOneGoes) {
    FakeRenderObj* drawn = Make(0, Owner(1));
    FakeRenderObj* idle = Make(0, Owner(2));
    gc.Push(drawn);
    gc.Push(idle);
    // The drawn object is stamped anew before each collection and stays at age 0, while the idle
    // one reaches 40, which is still within the limit; at frame 41 it is over.
    for (int32_t f = 1; f <= 40; ++f) {
        drawn->SetLastQueuedFrame(f);
        gc.Collect(f);
    }
    EXPECT_EQ(deleted, 0);  // idle for 40 frames: not yet
    drawn->SetLastQueuedFrame(41);
    gc.Collect(41);
    EXPECT_EQ(deleted, 1);
    ASSERT_EQ(FakeGame::unlinked.size(), 1u);
    EXPECT_EQ(FakeGame::unlinked[0], std::make_pair(Owner(2), static_cast<IRenderObj*>(idle)));
    EXPECT_EQ(gc.GetOwnedCount(), 1u);

    // An owner that went away: gone after the six frames, without touching the game side.
    drawn->gameObject = nullptr;
    // Last queued at 41, so its age is now exactly 6. With an owner it would have been kept up to
    // 40.
    gc.Collect(47);
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(FakeGame::unlinked.size(), 1u);
}

TEST_F(RenderObjGCTest, AgeLimitsHalveUnderMemoryPressure) {
    struct Case {
        size_t owned;
        uint32_t limit;
    };
    // A limit changes only once the count is past the step: 10000 still gives 40, 10001 gives 20.
    const Case cases[] = {{0, 40}, {10000, 40}, {10001, 20}, {15000, 20}, {15001, 10}, {17500, 10}, {18000, 5}};
    for (const Case& c : cases) EXPECT_EQ(RenderObjGC::OwnedAgeLimit(c.owned), c.limit) << c.owned;
    IntVarScope frames(Vars::zq_RenderObjGCFrames, 100);
    IntVarScope most(Vars::config_MaxGameRenderObjCount, 100);
    // With a maximum of 100 objects, 51 is past half and gives 100 / 2 = 50; 88 is past seven
    // eighths and gives 100 / 8, rounded down to 12.
    EXPECT_EQ(RenderObjGC::OwnedAgeLimit(51), 50u);
    EXPECT_EQ(RenderObjGC::OwnedAgeLimit(88), 12u);
}

TEST_F(RenderObjGCTest, DroppedBudgetPerFrame) {
    struct Case {
        int count;
        int perFrame;
    };
    // The larger counts fit an eighth of the list plus 63: 800 / 8 + 63 = 163 and 600 / 8 + 63 =
    // 138. A list of 64 goes in one call.
    for (const Case c : {Case{64, 64}, Case{800, 163}, Case{600, 138}}) {
        deleted = 0;
        for (int i = 0; i < c.count; ++i) gc.Add(Make(0));
        gc.Collect(10);
        EXPECT_EQ(deleted, c.perFrame) << c.count;
        // Takes the rest without a budget, leaving the list empty for the next case.
        gc.CollectAll();
        EXPECT_EQ(deleted, c.count);
    }
}

TEST_F(RenderObjGCTest, OwnedBudgetIsAQuarterAndAtLeastAHundred) {
    for (int i = 0; i < 1000; ++i) gc.Push(Make(0));
    gc.Collect(10);
    EXPECT_EQ(deleted, 250);
    for (int i = 0; i < 100; ++i) gc.Push(Make(0));
    deleted = 0;
    // The same frame number again: the budget belongs to the call. 850 / 4 is rounded down to 212.
    gc.Collect(10);  // 850 left: 212 steps
    EXPECT_EQ(deleted, 212);
}

TEST_F(RenderObjGCTest, ALivingObjectsRenderObjectWaitsWhileTheGameLockIsHeldElsewhere) {
    gc.Push(Make(0, Owner(3)));
    std::promise<void> held, release;
    std::thread logic([&] {
        std::lock_guard<std::recursive_mutex> game(FakeGame::lock);
        held.set_value();
        release.get_future().wait();
    });
    // Waits until the other thread surely has the lock. At age 100 the object is long due, so only
    // the lock can keep it.
    held.get_future().wait();
    gc.Collect(100);
    EXPECT_EQ(deleted, 0);  // skipped this frame, the link untouched
    EXPECT_TRUE(FakeGame::unlinked.empty());
    release.set_value();
    // The lock is free only after the thread has ended, so the join must come before the next
    // collection.
    logic.join();
    gc.Collect(101);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(FakeGame::unlinked.size(), 1u);
}

TEST_F(RenderObjGCTest, WithoutTheGameSideALivingObjectsRenderObjectIsKept) {
    GetRenderObjGCHooks() = {};
    gc.Push(Make(0, Owner(4)));
    gc.Collect(1000);
    EXPECT_EQ(deleted, 0);
}

TEST_F(RenderObjGCTest, CollectAllClearsTheLinksOfLivingObjects) {
    FakeRenderObj* linked = Make(0, Owner(5));
    gc.Push(linked);
    // Neither this one nor the dropped one has an owner, so three deletions leave a single unlink.
    // The frame is still 0: age does not matter here.
    gc.Push(Make(0));
    gc.Add(Make(0));
    gc.CollectAll();
    EXPECT_EQ(deleted, 3);
    ASSERT_EQ(FakeGame::unlinked.size(), 1u);
    EXPECT_EQ(FakeGame::unlinked[0].second, static_cast<IRenderObj*>(linked));
    EXPECT_EQ(gc.GetOwnedCount() + gc.GetDroppedCount(), 0u);
}

// The device thread's sweep only tries the game lock (through the base library's hooks): held by
// another thread, nothing is collected and the answer is false; free, everything goes.
TEST_F(RenderObjGCTest, TryCollectAllCollectsOnlyWhenTheGameLockIsFree) {
    // The base library's hooks are shared by the whole program, so they are copied here and put
    // back at the end.
    const QAR::EngineHooks saved = QAR::Hooks();
    QAR::Hooks().gameLockEnter = [] { FakeGame::lock.lock(); };
    QAR::Hooks().gameLockLeave = [] { FakeGame::lock.unlock(); };
    QAR::Hooks().gameLockTryEnter = FakeGame::TryEnter;
    gc.Push(Make(0, Owner(5)));
    gc.Add(Make(0));
    std::promise<void> held, done;
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> game(FakeGame::lock);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    EXPECT_FALSE(gc.TryCollectAll());
    EXPECT_EQ(deleted, 0);
    // A refused sweep leaves both lists whole, the ownerless dropped object included.
    EXPECT_EQ(gc.GetOwnedCount() + gc.GetDroppedCount(), 2u);
    done.set_value();
    holder.join();
    EXPECT_TRUE(gc.TryCollectAll());
    EXPECT_EQ(deleted, 2);
    QAR::Hooks() = saved;
}

}  // namespace
