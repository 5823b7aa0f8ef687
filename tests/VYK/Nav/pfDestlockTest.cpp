// Destination locks: the lock test, the nearest-free-point scans, lock placement along a path,
// truncation, recomputation and the pathfinder's lifetime against the grid pathfinder it wraps.
#include <gtest/gtest.h>

#include "NavWorld.h"
#include "support/PersistStreams.h"
#include "VYK/Nav/pfAStar.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Nav/pfPath.h"

namespace {

using NavTest::At;
using NavTest::P;
using QAR::Point;
using VYK::DestlockPath;
using VYK::DestlockPF;
using VYK::GameObject;

class Destlock : public NavTest::NavWorld {
protected:
    Destlock() : scripted(&realm), pf(&scripted) {}

    // A locking path over the scripted waypoints (end first) for a unit of radius 40.
    std::unique_ptr<DestlockPath> Find(std::vector<Point> waypoints, bool partial = false) {
        scripted.waypoints = std::move(waypoints);
        scripted.partial = partial;
        const Point start = scripted.waypoints.back(), end = scripted.waypoints.front();
        std::unique_ptr<VYK::IPath> path = pf.FindPath(start, &end, &end + 1, 100, 100, 40, 0, 0, 0);
        auto* locking = dynamic_cast<DestlockPath*>(path.get());
        if (!locking) return nullptr;
        (void)path.release();
        return std::unique_ptr<DestlockPath>(locking);
    }
    static int32_t Step(VYK::IPath& path) {
        Point p;
        int32_t t;
        return path.GetNextPoint(p, t);
    }
    static int32_t WalkToEnd(VYK::IPath& path) {
        int32_t status = VYK::pfInProgress;
        for (int i = 0; i < 200 && status == VYK::pfInProgress; ++i) status = Step(path);
        return status;
    }
    std::vector<Point> Waypoints(VYK::IPath& path) {
        std::vector<Point> list;
        for (int32_t i = 0; i < path.GetWaypointCount(); ++i) list.push_back(path.GetWaypoint(i));
        return list;
    }

    NavTest::ScriptedPathfinder scripted;
    DestlockPF pf;
};

TEST_F(Destlock, LockTestRadiusTable) {
    // A candidate lock of radius 40 at (1000, 1000) against one object 100 units east.
    struct Case {
        const char* what;
        const char* cls;
        int32_t radius;  // lock radius for locks, user radius otherwise
        int32_t distance;
        bool free;
    } cases[] = {
        {"lock clear", "Destlock", 59, 100, true},
        {"lock touching", "Destlock", 60, 100, false},
        {"lock overlapping", "Destlock", 90, 100, false},
        {"resting clear", "Rock", 59, 100, true},
        {"resting touching", "Rock", 60, 100, false},
        {"neither lock nor resting", "Ghost", 500, 100, true},
        {"outside the class search circle", "Rock", 2000, 300, true},
    };
    for (const Case& c : cases) {
        GameObject* other = c.cls == std::string("Destlock") ? Make(c.cls, P(1000 + c.distance, 1000))
                                                              : MakeRound(c.cls, P(1000 + c.distance, 1000), c.radius);
        if (c.cls == std::string("Destlock")) VYK::SetLockRadius(other, c.radius);
        // The search circle is 40 + max_radius 200: an object standing further away is not seen
        // whatever its radius.
        EXPECT_EQ(VYK::IsDestlockFree(P(1000, 1000), 0, 40, &realm), c.free) << c.what;
        VYK::DestroyGameObject(other, false);
    }
}

TEST_F(Destlock, ALockUsesItsLockRadiusNotItsObjectRadius) {
    VYK::FindStaticClassData(QAR::StrID("Destlock"))->radius = 500;  // object radius 500 ...
    GameObject* lock = Make("Destlock", P(1100, 1000));
    VYK::SetLockRadius(lock, 10);  // ... lock radius 10
    ASSERT_EQ(lock->GetRadius(), 500);
    EXPECT_TRUE(VYK::IsDestlockFree(P(1000, 1000), 0, 40, &realm));
}

TEST_F(Destlock, PassClassesOutsideTheSevenAnswerFalse) {
    for (int32_t k : {-1, 7, 1000}) EXPECT_FALSE(VYK::IsDestlockFree(P(1000, 1000), k, 40, &realm)) << k;
    VYK::StaticClassData& odd = ObjectTest::MakeClass("OddUnit");
    odd.enumflags = VYK::efUnit | 1u;
    odd.pfclass = 9;
    EXPECT_FALSE(VYK::CanDestlockAt(P(1000, 1000), Make("OddUnit", P(500, 500)), &realm));
    EXPECT_FALSE(VYK::CanDestlockAt(P(1000, 1000), nullptr, &realm));
    EXPECT_FALSE(VYK::CanDestlockAt(P(1000, 1000), Make("Unit", P(500, 500)), nullptr));
}

TEST_F(Destlock, TheOwnObjectAndItsOwnLockNeverConflict) {
    GameObject* unit = Make("Unit", P(600, 1000));
    auto path = Find({P(1000, 1000), P(600, 1000)});
    ASSERT_TRUE(path);
    (void)Step(*path);  // the lock stands at (1000, 1000)
    GameObject* lock = path->GetDestlock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->m_ptPos, P(1000, 1000));
    GivePath(unit, path.release());

    EXPECT_TRUE(VYK::CanDestlockAt(P(1000, 1000), unit, &realm));
    GameObject* other = Make("Unit", P(300, 300));
    EXPECT_FALSE(VYK::CanDestlockAt(P(1000, 1000), other, &realm));
    EXPECT_FALSE(VYK::CanDestlockAt(P(1050, 1000), other, &realm));  // still within 40 + 40 of the lock
}

TEST_F(Destlock, TwoUnitsSentToOnePoint) {
    auto first = Find({P(1000, 1000), P(1000, 400)});
    ASSERT_TRUE(first);
    (void)Step(*first);
    EXPECT_EQ(first->GetDestlock()->m_ptPos, P(1000, 1000));
    EXPECT_EQ(VYK::GetLockRadius(first->GetDestlock()), 40);

    // The second comes from the east over two legs; its end is blocked by the first lock, so its
    // lock goes to the first free point 50-unit steps back along the last leg: 100 units east.
    auto second = Find({P(1000, 1000), P(1400, 1000), P(1400, 1400)});
    ASSERT_TRUE(second);
    scripted.waypoints.clear();  // searches again go straight to the point
    (void)Step(*second);
    EXPECT_EQ(second->GetDestlock()->m_ptPos, P(1100, 1000));
    EXPECT_TRUE(second->IsPartial());
    EXPECT_FALSE(second->IsLocked());
    EXPECT_EQ(second->GetEnd(), P(1100, 1000));

    // On arrival it searches again; with the first lock still there it finds no free point on
    // the way left, stays and reports the lock.
    const int requests = scripted.requests;
    EXPECT_EQ(WalkToEnd(*second), VYK::pfDestLocked);
    EXPECT_EQ(scripted.requests, requests + 1);
    EXPECT_EQ(second->GetDestlock()->m_ptPos, P(1100, 1000));

    // Once the first unit's lock is gone, the next attempt reaches the point.
    first.reset();
    map.CollectGarbage();
    second->Invalidate();
    EXPECT_EQ(WalkToEnd(*second), VYK::pfFinished);
    EXPECT_EQ(second->GetDestlock()->m_ptPos, P(1000, 1000));
}

TEST_F(Destlock, NoFreePointLeavesTheStartOnlyAndReportsTheLock) {
    // Every point of the path lies within 40 + 200 of the rock, so the rock is seen from each.
    MakeRound("Rock", P(1000, 1000), 2000);
    auto path = Find({P(1000, 1000), P(1000, 900), P(1100, 900)});
    ASSERT_TRUE(path);
    EXPECT_EQ(Step(*path), VYK::pfDestLocked);
    EXPECT_TRUE(path->IsLocked());
    EXPECT_EQ(path->GetDestlock()->m_ptPos, P(1100, 900));
    EXPECT_EQ(path->GetEnd(), P(1100, 900));
    EXPECT_FALSE(path->IsPartial());
    EXPECT_EQ(path->GetStatus(), VYK::pfDestLocked);
}

TEST_F(Destlock, AOneWaypointPathLocksWithoutATest) {
    MakeRound("Rock", P(1000, 1000), 500);
    auto path = Find({P(1000, 1000)});
    ASSERT_TRUE(path);
    (void)Step(*path);
    EXPECT_FALSE(path->IsLocked());
    EXPECT_EQ(path->GetDestlock()->m_ptPos, P(1000, 1000));
    EXPECT_EQ(WalkToEnd(*path), VYK::pfFinished);
}

TEST_F(Destlock, PointsOnImpassableCellsAreSkipped) {
    // Cells 20 and 21 of row 20 are walls: the 50-unit steps back from (1025, 1025) toward the east
    // land in cells 20 and 21 before the first passable one, cell 22.
    std::vector<std::string> picture(40, std::string(40, '.'));
    picture[20][21] = picture[20][20] = '#';
    realm.Draw(picture);
    MakeRound("Rock", P(1025, 1025), 10);
    auto path = Find({P(1025, 1025), P(1525, 1025)});
    ASSERT_TRUE(path);
    (void)Step(*path);
    EXPECT_EQ(path->GetDestlock()->m_ptPos, P(1125, 1025));
}

TEST_F(Destlock, TruncateTable) {
    struct Case {
        const char* what;
        std::vector<Point> waypoints;  // the end first
        int32_t length;
        std::vector<Point> expected;  // walking order, the start first
    } cases[] = {
        {"inside the second leg", {P(300, 400), P(300, 100), P(0, 100)}, 400, {P(0, 100), P(300, 100), P(300, 200)}},
        {"on a waypoint", {P(300, 400), P(300, 100), P(0, 100)}, 300, {P(0, 100), P(300, 100)}},
        {"past the end", {P(300, 400), P(300, 100), P(0, 100)}, 5000, {P(0, 100), P(300, 100), P(300, 400)}},
        {"one waypoint", {P(300, 400)}, 10, {P(300, 400)}},
        {"3D legs", {Point{0, 400, 300}, Point{0, 0, 0}}, 250, {Point{0, 0, 0}, Point{0, 200, 150}}},
    };
    for (const Case& c : cases) {
        auto path = Find(c.waypoints, true);
        ASSERT_TRUE(path) << c.what;
        path->Truncate(c.length);
        EXPECT_FALSE(path->IsPartial()) << c.what;
        std::vector<Point> order;
        for (int32_t i = 0; i < path->GetWaypointCount(); ++i) order.push_back(path->GetWaypoint(i));
        EXPECT_EQ(order, c.expected) << c.what;
    }
    // Once walking, a path keeps its waypoints.
    auto walking = Find({P(300, 400), P(300, 100), P(0, 100)});
    (void)Step(*walking);
    const Point end = walking->GetEnd();
    walking->Truncate(50);
    EXPECT_EQ(walking->GetEnd(), end);
}

TEST_F(Destlock, ARecomputePlacesTheLockAgain) {
    auto path = Find({P(1000, 1000), P(1000, 400)});
    ASSERT_TRUE(path);
    (void)Step(*path);
    GameObject* lock = path->GetDestlock();
    EXPECT_EQ(lock->m_ptPos, P(1000, 1000));

    // The new search ends elsewhere: the lock leaves the map while searching and stands at the
    // new end once the walk goes on.
    scripted.waypoints = {P(2000, 1000), P(0, 0)};
    ASSERT_TRUE(path->Recompute());
    EXPECT_EQ(lock->m_ptPos, VYK::kInvalidPos);
    EXPECT_EQ(scripted.lastStart, P(1000, 500));
    (void)Step(*path);
    EXPECT_EQ(lock->m_ptPos, P(2000, 1000));
    EXPECT_EQ(path->GetDestlock(), lock);

    // A search that finds nothing fails the path from then on.
    scripted.answer = false;
    EXPECT_FALSE(path->Recompute());
    EXPECT_EQ(Step(*path), VYK::pfFailed);
    EXPECT_EQ(path->GetStatus(), VYK::pfFailed);
    EXPECT_EQ(path->GetWaypointCount(), 0);
    EXPECT_FALSE(path->IsPartial());
}

TEST_F(Destlock, WithoutALockClassThePathWalksWithoutALock) {
    VYK::DestroyStaticClassData();  // no "Destlock" class: no lock object can be made
    auto path = Find({P(1000, 1000), P(1000, 800)});
    ASSERT_TRUE(path);
    EXPECT_EQ(path->GetDestlock(), nullptr);
    EXPECT_EQ(WalkToEnd(*path), VYK::pfFinished);
}

TEST_F(Destlock, TheWrapperNeedsAPathfinderAndForwards) {
    EXPECT_EQ(DestlockPF::New(nullptr), nullptr);
    EXPECT_EQ(pf.GetRealm(), &realm);
    pf.InvalidateBox(QAR::Box{});
    EXPECT_EQ(scripted.invalidations, 1);
    scripted.answer = false;
    const Point end = P(100, 100);
    EXPECT_EQ(pf.FindPath(P(0, 0), &end, &end + 1, 100, 100, 40, 0, 0, 0), nullptr);
}

TEST_F(Destlock, DestroyingTheWrapperLeavesTheGridPathfinderWorking) {
    auto astar = VYK::AStarPathfinder::New(&realm);
    auto wrapper = DestlockPF::New(astar.get());
    const Point end = At(20, 3);
    auto path = wrapper->FindPath(At(2, 3), &end, &end + 1, 100, 100, 40, 0, 0, 0);
    ASSERT_TRUE(path);
    EXPECT_EQ(WalkToEnd(*path), VYK::pfFinished);
    path.reset();
    wrapper.reset();
    auto plain = astar->FindPath(At(2, 3), &end, &end + 1, 100, 100, 40, 0, 0, 0);
    ASSERT_TRUE(plain);
    EXPECT_EQ(WalkToEnd(*plain), VYK::pfFinished);
}

// --- Nearest destlockable cells ------------------------------------------------------------------

TEST_F(Destlock, TheScanReturnsTheFirstFreeCellInRingOrder) {
    // The start cell is taken by a resting rock; every cell of the first ring is free, and the
    // ring begins at its low corner.
    MakeRound("Rock", At(10, 10), 5);
    EXPECT_EQ(VYK::FindDestlockablePointNearby(false, &realm, VYK::PathCell{10, 10}, 10), (VYK::PathCell{9, 9}));
    // Without the rock the start cell itself answers.
    EXPECT_EQ(VYK::FindDestlockablePointNearby(false, &realm, VYK::PathCell{20, 20}, 10), (VYK::PathCell{20, 20}));

    // With passability: only (11, 10) and (9, 11) of the first ring are passable; along +x, +y,
    // -x, -y from (9, 9) the right edge's (11, 10) comes before the left edge's (9, 11).
    std::vector<std::string> picture(30, std::string(30, '#'));
    picture[10][11] = picture[11][9] = '.';
    realm.Draw(picture);
    EXPECT_EQ(VYK::FindDestlockablePointNearby(true, &realm, VYK::PathCell{10, 10}, 10), (VYK::PathCell{11, 10}));
    EXPECT_EQ(VYK::FindDestlockablePointNearby(true, &realm, VYK::kInvalidCell, 10), VYK::kInvalidCell);
}

TEST_F(Destlock, TheObjectScanIgnoresTheObjectsOwnLock) {
    GameObject* unit = Make("Unit", At(5, 5));
    auto path = Find({At(10, 10), At(5, 5)});
    (void)Step(*path);
    GivePath(unit, path.release());
    GameObject* stranger = Make("Unit", At(30, 30));
    // The unit may lock its own destination; the stranger is pushed two cells away (40 + 40 is
    // more than one cell's 50 units, less than two cells' 100).
    EXPECT_EQ(VYK::FindDestlockablePointNearbyForObject(true, unit, VYK::PathCell{10, 10}, 0, &realm),
              (VYK::PathCell{10, 10}));
    EXPECT_EQ(VYK::FindDestlockablePointNearbyForObject(true, stranger, VYK::PathCell{10, 10}, 0, &realm),
              (VYK::PathCell{8, 8}));
    // A pass class that does not exist passes no cell when passability is checked.
    EXPECT_EQ(VYK::FindDestlockablePointNearbyForObject(true, stranger, VYK::PathCell{10, 10}, 8, &realm),
              VYK::kInvalidCell);
}

// --- Persistence ------------------------------------------------------------------------------------

TEST(DestlockPersist, TheFactoryMakesTheFiveClasses) {
    for (uint32_t id : {QAR::FourCC("dlpf"), QAR::FourCC("dlpt"), QAR::FourCC("slpf"), QAR::FourCC("slpt"),
                        QAR::FourCC("pfst")}) {
        std::unique_ptr<QAR::IPersistent> object(QAR::GetPersistFactory()->CreatePlain(id));
        ASSERT_TRUE(object) << id;
        EXPECT_EQ(object->GetClassID(), id);
    }
}

// Two units sent to one point over the grid search, saved with their pathfinders: the first path
// holds its lock at the point, the second a partial one 100 units back. Read back, the locking
// pathfinder wraps the A* read with it, each path keeps its lock (a new object at the same place and
// radius), its state and its walk, and a path going takes its lock with it.
TEST_F(Destlock, LockingPathsComeBackWithTheirPathfindersAndLocks) {
    auto astar = VYK::AStarPathfinder::New(&realm);
    DestlockPF locking(astar.get());
    auto send = [&](const Point& start) {
        const Point end = P(1000, 1000);
        std::unique_ptr<VYK::IPath> path = locking.FindPath(start, &end, &end + 1, 100, 100, 40, 0, 0, 0);
        auto* typed = dynamic_cast<DestlockPath*>(path.get());
        EXPECT_NE(typed, nullptr);
        if (typed) (void)Step(*typed);  // places the lock
        return std::unique_ptr<DestlockPath>(typed ? static_cast<DestlockPath*>(path.release()) : nullptr);
    };
    auto first = send(P(1000, 400));
    auto second = send(P(1400, 1000));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(second->GetDestlock()->m_ptPos, P(1100, 1000));

    QAR::IPersistent* written[] = {&locking, astar.get(), first.get(), second.get()};
    const std::string bytes = TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
        for (QAR::IPersistent* o : written) ASSERT_EQ(s->PersistObject(o), nullptr);
    });
    auto in = TestSupport::ReadPersisted(bytes);
    QAR::IPersistent* read[4] = {};
    for (QAR::IPersistent*& o : read) ASSERT_EQ(in->PersistObject(o), nullptr) << QAR::FindThreadErrorSlot();
    std::unique_ptr<DestlockPath> paths[2] = {std::unique_ptr<DestlockPath>(dynamic_cast<DestlockPath*>(read[2])),
                                              std::unique_ptr<DestlockPath>(dynamic_cast<DestlockPath*>(read[3]))};
    std::unique_ptr<DestlockPF> locking2(dynamic_cast<DestlockPF*>(read[0]));
    std::unique_ptr<VYK::AStarPathfinder> astar2(dynamic_cast<VYK::AStarPathfinder*>(read[1]));
    std::unique_ptr<NavTest::TestRealm> realm2(
        dynamic_cast<NavTest::TestRealm*>(astar2 ? astar2->GetRealm() : nullptr));
    ASSERT_TRUE(locking2 && astar2 && realm2 && paths[0] && paths[1]);

    EXPECT_EQ(locking2->GetWrapped(), astar2.get());
    EXPECT_EQ(astar2->GetLivePathCount(), 2u);
    const DestlockPath* originals[] = {first.get(), second.get()};
    for (int i = 0; i < 2; ++i) {
        DestlockPath& copy = *paths[i];
        DestlockPath& original = *const_cast<DestlockPath*>(originals[i]);
        SCOPED_TRACE(i);
        auto* inner = dynamic_cast<VYK::CPath*>(copy.GetInner());
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->GetPathfinder(), astar2.get());
        GameObject* lock = copy.GetDestlock();
        ASSERT_NE(lock, nullptr);
        EXPECT_NE(lock, original.GetDestlock());
        EXPECT_EQ(lock->GetClassName(), QAR::StrID("Destlock"));
        EXPECT_EQ(lock->m_ptPos, original.GetDestlock()->m_ptPos);
        EXPECT_EQ(VYK::GetLockRadius(lock), VYK::GetLockRadius(original.GetDestlock()));
        EXPECT_EQ(copy.IsLocked(), original.IsLocked());
        EXPECT_EQ(copy.IsPartial(), original.IsPartial());
        EXPECT_EQ(copy.GetStatus(), original.GetStatus());
        EXPECT_EQ(copy.GetEnd(), original.GetEnd());
        EXPECT_EQ(Waypoints(copy), Waypoints(original));
        int32_t step[4], stepCopy[4];
        original.GetParams(step[0], step[1], step[2], step[3]);
        copy.GetParams(stepCopy[0], stepCopy[1], stepCopy[2], stepCopy[3]);
        EXPECT_EQ(std::vector<int32_t>(step, step + 4), std::vector<int32_t>(stepCopy, stepCopy + 4));
    }
    EXPECT_TRUE(paths[1]->IsPartial());
    // The first walks on to its end exactly as the original does.
    for (int i = 0; i < 20; ++i) {
        Point a, b;
        int32_t ta = 0, tb = 0;
        const int32_t sa = first->GetNextPoint(a, ta), sb = paths[0]->GetNextPoint(b, tb);
        ASSERT_EQ(sa, sb) << i;
        EXPECT_EQ(a, b) << i;
        EXPECT_EQ(ta, tb) << i;
        if (sa != VYK::pfInProgress) break;
    }
    EXPECT_EQ(paths[0]->GetStatus(), VYK::pfFinished);
    // A path that goes destroys its lock.
    GameObject* lock = paths[1]->GetDestlock();
    paths[1].reset();
    EXPECT_TRUE(lock->GetFlags() & VYK::gofDestroyed);
}

// A realm shutting down deletes its map's objects slot by slot: here the lock (in the first slot
// row) goes before the unit whose path holds it (in the second). The path's destructor then hands
// the freed lock to DestroyGameObject, which must not read it; AddressSanitizer reports a read of a
// freed pool element.
TEST_F(Destlock, AShuttingDownMapMayFreeTheLockBeforeItsPath) {
    GameObject* unit = Make("Unit", P(1000, 3000));
    auto path = Find({P(1000, 1000), P(1000, 3000)});
    ASSERT_TRUE(path);
    (void)Step(*path);
    ASSERT_NE(path->GetDestlock(), nullptr);
    unit->EnsureEx()->m_pPath = path.release();  // the unit owns it, as a walking unit does
    m_objectRealm.shuttingDown = true;
    map.Init(QAR::Point{0, 0, QAR::NoZ}, 0);
    m_objectRealm.shuttingDown = false;
    EXPECT_EQ(VYK::GetGameObjectAllocator()->GetFreeCount(), VYK::GetGameObjectAllocator()->GetCount());
}

}  // namespace
