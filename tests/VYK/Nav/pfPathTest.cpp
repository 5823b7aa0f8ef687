/*
 * Checks waypoint paths end to end: a search over small text-drawn terrains, the walk along the
 * result, its invalidation by boxes, and saving and loading. Most walks go through two helpers,
 * FindOne to ask the pathfinder for a path and Next to take one step of it. Waypoints are stored
 * from the destination back to the start, so the front of a list is the end of the walk. A path
 * stays registered with its pathfinder while both live, which is how InvalidateBox reaches it and
 * why either may be destroyed first.
 */
#include "VYK/Nav/pfPath.h"

#include <gtest/gtest.h>

#include "NavTestRealm.h"
#include "support/PersistStreams.h"
#include "VYK/Nav/pfAStar.h"

namespace {

using NavTest::At;
using NavTest::TestRealm;
using QAR::Box;
using QAR::Point;
using VYK::AStarPathfinder;
using VYK::CPath;
using VYK::IPath;

const std::vector<std::string> kOpenRow = {"......................"};

// Passes its one destination as the range from &dest to &dest + 1; dest is a parameter, so that
// range is valid only during the call. Time per step is 100, and radius and pass class are 0.
std::unique_ptr<IPath> FindOne(AStarPathfinder& pf, Point start, Point dest, int32_t step = 120, int32_t approach = 0,
                               int32_t flee = 0) {
    return pf.FindPath(start, &dest, &dest + 1, step, 100, 0, 0, approach, flee);
}

// One answer of GetNextPoint with its outputs, so that a test can compare status, point and time
// together.
struct Step {
    int32_t status;
    Point point;
    int32_t time;
};

// Time starts at -1 and the point at its default, so outputs that a call leaves unwritten do not
// pass for a real step.
Step Next(IPath& path) {
    Step s{0, {}, -1};
    s.status = path.GetNextPoint(s.point, s.time);
    return s;
}

TEST(CPathWalk, AStraightLegAtStep120) {
    TestRealm realm(kOpenRow);
    auto pf = AStarPathfinder::New(&realm);
    auto path = FindOne(*pf, Point{25, 25, 0}, Point{1025, 25, 0});
    ASSERT_TRUE(path);
    EXPECT_EQ(path->GetWaypointCount(), 2);
    EXPECT_EQ(path->GetStatus(), VYK::pfNotStarted);
    // 120 units a call until 180 or less remain, then the jump; time = length x 100 / 120.
    for (int i = 1; i <= 7; ++i) {
        // The leg is 1000 units long. After six steps 280 remain, more than 180, so a seventh full
        // step is taken; after it 160 remain and the next call jumps.
        const Step s = Next(*path);
        EXPECT_EQ(s.status, VYK::pfInProgress);
        // Walked points carry no height, although both ends of the leg were given z = 0.
        EXPECT_EQ(s.point, (Point{25 + 120 * i, 25, QAR::NoZ})) << i;
        EXPECT_EQ(s.time, 100);
    }
    const Step jump = Next(*path);
    EXPECT_EQ(jump.status, VYK::pfInProgress);
    EXPECT_EQ(jump.point, (Point{1025, 25, QAR::NoZ}));
    // Integer division: 16000 / 120 gives 133.
    EXPECT_EQ(jump.time, 160 * 100 / 120);
    // The call that makes the jump still answers pfInProgress, because its point has to be used;
    // the path itself is finished from then on, and the next call says so.
    EXPECT_EQ(path->GetStatus(), VYK::pfFinished);
    EXPECT_EQ(Next(*path).status, VYK::pfFinished);
    // Waypoints are dropped as they are passed, so a finished path holds its destination alone,
    // with the height it was given. An index past the end answers kInvalidPoint.
    EXPECT_EQ(path->GetWaypointCount(), 1);
    EXPECT_EQ(path->GetWaypoint(0), (Point{1025, 25, 0}));
    EXPECT_EQ(path->GetWaypoint(1), VYK::kInvalidPoint);
}

TEST(CPathWalk, ImmediateAnswers) {
    TestRealm realm(kOpenRow);
    auto pf = AStarPathfinder::New(&realm);
    const Point start{25, 25, 5};
    // The waypoint count tells the two outcomes apart: 1 is the start alone, with nothing to walk,
    // and 2 is a direct leg. At(3, 0) is 150 units from the start, inside an approach radius of
    // 250 and outside a flee radius of 100, so the unit may stay where it is. A difference in z
    // alone is enough for a leg.
    struct Case {
        const char* name;
        Point dest;
        int32_t approach, flee;
        size_t waypoints;
    } cases[] = {
        {"same point", start, 0, 0, 1},
        {"same cell", Point{40, 30, 0}, 0, 0, 2},
        {"same x and y, other z", Point{25, 25, 9}, 0, 0, 2},
        {"within the approach radius", At(3, 0), 250, 0, 1},
        {"within approach and beyond flee", At(3, 0), 250, 100, 1},
    };
    for (const Case& c : cases) {
        auto path = FindOne(*pf, start, c.dest, 120, c.approach, c.flee);
        ASSERT_TRUE(path) << c.name;
        std::vector<Point> list;
        // Starts as true so that the check below proves CopyWaypoints wrote it.
        bool partial = true;
        ASSERT_TRUE(path->CopyWaypoints(list, partial));
        EXPECT_FALSE(partial) << c.name;
        EXPECT_EQ(list.size(), c.waypoints) << c.name;
        EXPECT_EQ(list.back(), start) << c.name;
        if (c.waypoints == 1) {
            // Finished at the first step.
            EXPECT_EQ(Next(*path).status, VYK::pfFinished) << c.name;
        } else {
            EXPECT_EQ(list.front(), c.dest) << c.name;
            // These legs are far shorter than one and a half steps, so the first call jumps to the
            // end and finishes the path.
            EXPECT_EQ(Next(*path).status, VYK::pfInProgress) << c.name;
            EXPECT_EQ(path->GetStatus(), VYK::pfFinished) << c.name;
        }
    }
}

TEST(CPathWalk, NoPassableStartAnywhereGivesTheStartAlone) {
    TestRealm realm({"#"});
    auto pf = AStarPathfinder::New(&realm);
    auto path = FindOne(*pf, Point{25, 25, 0}, At(5, 5));
    ASSERT_TRUE(path);
    // A start with no passable cell to search from is not a refusal: the caller gets a path, but
    // one that ends where it starts.
    EXPECT_EQ(path->GetWaypointCount(), 1);
    EXPECT_EQ(Next(*path).status, VYK::pfFinished);
}

TEST(CPathWalk, RefusedRequests) {
    TestRealm realm(kOpenRow);
    auto pf = AStarPathfinder::New(&realm);
    const Point dest = At(5, 0);
    const Point start = At(0, 0);
    // Each call spoils one argument: an unknown pass class above and below the range, a step of
    // zero and a negative one, an empty destination range, then a start and a destination off the
    // terrain. The answer is a null path.
    EXPECT_FALSE(pf->FindPath(start, &dest, &dest + 1, 100, 100, 0, 7, 0, 0));
    EXPECT_FALSE(pf->FindPath(start, &dest, &dest + 1, 100, 100, 0, -1, 0, 0));
    EXPECT_FALSE(pf->FindPath(start, &dest, &dest + 1, 0, 100, 0, 0, 0, 0));
    EXPECT_FALSE(pf->FindPath(start, &dest, &dest + 1, -5, 100, 0, 0, 0, 0));
    EXPECT_FALSE(pf->FindPath(start, &dest, &dest, 100, 100, 0, 0, 0, 0));
    EXPECT_FALSE(pf->FindPath(Point{-1, 25, 0}, &dest, &dest + 1, 100, 100, 0, 0, 0, 0));
    const Point outside{3200, 25, 0};
    EXPECT_FALSE(pf->FindPath(start, &outside, &outside + 1, 100, 100, 0, 0, 0, 0));
    // A refused request must not leave an entry among the live paths.
    EXPECT_EQ(pf->GetLivePathCount(), 0u);
}

// A row walled at x = 4: the path from (0, 0) toward (7, 0) is partial, walked to (3, 0) in one
// step.
class WalledRow : public ::testing::Test {
protected:
    // The leg to (3, 0) is 150 units, well within one step of 1000, so a single call arrives. Each
    // test then begins at the end of a partial path that has not searched again yet.
    void SetUp() override {
        path = FindOne(*pf, At(0, 0), At(7, 0), 1000);
        ASSERT_TRUE(path);
        EXPECT_TRUE(path->IsPartial());
        EXPECT_EQ(path->GetEnd(), At(3, 0));  // the best cell's centre, before the wall
        EXPECT_EQ(Next(*path).point, At(3, 0));
    }
    // The grid takes the row first, then the column. Only the terrain changes and no box is
    // invalidated, so a new search can come only from the path being partial.
    void OpenWall() { realm.terrain.GetLandPassGrid()->Set(0, 4, true); }

    // Declaration order matters: the pathfinder is built on the realm, and destruction runs
    // backwards, path first and realm last.
    TestRealm realm{{"....#..."}};
    std::unique_ptr<AStarPathfinder> pf = AStarPathfinder::New(&realm);
    std::unique_ptr<IPath> path;
};

TEST_F(WalledRow, APartialPathSearchesAgainOnArrival) {
    // A complete path would be finished after its last jump; a partial one stays in progress
    // because its real destination is still ahead.
    EXPECT_EQ(path->GetStatus(), VYK::pfInProgress);
    EXPECT_TRUE(path->NeedsRecompute());
    // The wall opens: arriving searches again from where the path ended.
    OpenWall();
    const Step s = Next(*path);
    EXPECT_EQ(s.status, VYK::pfInProgress);
    EXPECT_EQ(s.point, At(7, 0));
    EXPECT_FALSE(path->IsPartial());
    EXPECT_EQ(Next(*path).status, VYK::pfFinished);
    // The new search refills the same path object, so no second live path appears.
    EXPECT_EQ(pf->GetLivePathCount(), 1u);
}

TEST_F(WalledRow, AFailedRecomputeFailsFromThenOn) {
    // From the best cell no search makes progress.
    EXPECT_EQ(Next(*path).status, VYK::pfFailed);
    // Opening the wall would let a new search succeed, but failure is final and the path does not
    // try again.
    OpenWall();
    EXPECT_EQ(Next(*path).status, VYK::pfFailed);
    EXPECT_EQ(path->GetStatus(), VYK::pfFailed);
}

TEST(CPathWalk, WaypointsCanBeReplacedOnlyBeforeTheWalk) {
    TestRealm realm(kOpenRow);
    auto pf = AStarPathfinder::New(&realm);
    auto path = FindOne(*pf, At(0, 0), At(10, 0));
    ASSERT_TRUE(path);
    const std::vector<Point> list = {At(4, 0), At(0, 0)};
    // The list runs from destination to start, so At(4, 0) becomes the end. The partial flag is
    // taken from the caller, not worked out from the points.
    EXPECT_TRUE(path->SetWaypoints(list, true));
    EXPECT_TRUE(path->IsPartial());
    EXPECT_EQ(path->GetEnd(), At(4, 0));
    (void)Next(*path);
    std::vector<Point> out;
    bool partial = false;
    // The leg is 200 units and one step of 120 leaves 80, so the path is under way and not
    // finished when both calls refuse.
    EXPECT_FALSE(path->CopyWaypoints(out, partial));
    EXPECT_FALSE(path->SetWaypoints(list, false));
}

// --- Invalidation ---------------------------------------------------------------------------------

TEST(CPathInvalidation, SegmentsAgainstBoxesIn64Bits) {
    // Products of two coordinates this large are about 1.7e11, beyond 32 bits. The segment lies on
    // x = y and passes through (409600, 409600), inside the box.
    const Box box{{409590, 409595, 0}, {409620, 409605, 0}};
    const Point a{409500, 409500, 0}, b{409700, 409700, 0};
    EXPECT_TRUE(CPath::SegmentCrossesBox(a, b, box));
    EXPECT_TRUE(CPath::SegmentCrossesBox(b, a, box));
    // Inside the segment's bounds but wholly on one side of its line.
    EXPECT_FALSE(CPath::SegmentCrossesBox(a, b, Box{{409650, 409550, 0}, {409660, 409560, 0}}));
    // Outside the segment's bounds.
    EXPECT_FALSE(CPath::SegmentCrossesBox(a, b, Box{{409800, 409800, 0}, {409900, 409900, 0}}));
    // A diagonal through two corners still crosses the box between them.
    EXPECT_TRUE(CPath::SegmentCrossesBox(Point{-5, -5, 0}, Point{15, 15, 0}, Box{{0, 0, 0}, {10, 10, 0}}));
    // Touching one corner only does not.
    EXPECT_FALSE(CPath::SegmentCrossesBox(Point{-10, 10, 0}, Point{10, -10, 0}, Box{{0, 0, 0}, {10, 10, 0}}));
}

TEST(CPathInvalidation, BoxesInvalidateThePathsTheyCross) {
    const int32_t params[6] = {100, 100, 0, 0, 0, 0};
    // The crossing test needs only the waypoints, so the path can do without a pathfinder and
    // destinations.
    CPath far(nullptr, params, {}, {Point{409700, 409700, 0}, Point{409500, 409500, 0}}, false);
    EXPECT_TRUE(far.IntersectsBox(Box{{409590, 409595, 0}, {409620, 409605, 0}}));

    TestRealm realm(kOpenRow);
    auto pf = AStarPathfinder::New(&realm);
    auto path = FindOne(*pf, At(0, 0), At(20, 0));
    ASSERT_TRUE(path);
    // Empty and inverted boxes invalidate nothing.
    pf->InvalidateBox(Box{At(5, 0), At(5, 0)});
    pf->InvalidateBox(Box{Point{300, 40, 0}, Point{200, 0, 0}});
    EXPECT_FALSE(path->NeedsRecompute());
    // A box beside the leg misses it.
    pf->InvalidateBox(Box{Point{200, 100, 0}, Point{300, 200, 0}});
    EXPECT_FALSE(path->NeedsRecompute());
    // The leg runs along y = 25, which this box spans from y = 0 to 40; the one before began at y
    // = 100.
    pf->InvalidateBox(Box{Point{200, 0, 0}, Point{300, 40, 0}});
    EXPECT_TRUE(path->NeedsRecompute());
    // Searched again before its walk began, a path starts from its own start.
    auto unwalked = FindOne(*pf, At(2, 0), At(9, 0));
    ASSERT_TRUE(unwalked);
    EXPECT_TRUE(unwalked->Recompute());
    EXPECT_EQ(unwalked->GetPosition(), At(2, 0));
    EXPECT_EQ(unwalked->GetTarget(), At(9, 0));
    // Walked on, the rest of the path lies beyond the box: a new box behind misses it.
    (void)Next(*path);
    // The first step after an invalidation carries out the pending search and clears the flag.
    EXPECT_FALSE(path->NeedsRecompute());
    (void)Next(*path);
    // One step from x = 25 already reaches 145, past this box's edge at 100. Only the part still
    // to be walked counts.
    pf->InvalidateBox(Box{Point{0, 0, 0}, Point{100, 40, 0}});
    EXPECT_FALSE(path->NeedsRecompute());
}

// --- Persistence ----------------------------------------------------------------------------------

QAR::PersistClassRegistration<TestRealm> g_realmClass;

TEST(PathPersist, APathfinderRoundTripKeepsLivePathsAndWalks) {
    // The wall fills the middle row except for its end cells, so the fresh path must bend around
    // it while the walked one runs straight along row 2.
    TestRealm realm({"..........", ".########.", ".........."});
    auto pf = AStarPathfinder::New(&realm);
    auto walked = FindOne(*pf, At(0, 2), At(9, 2), 60);
    auto fresh = FindOne(*pf, At(0, 0), At(9, 2), 60);
    ASSERT_TRUE(walked && fresh);
    for (int i = 0; i < 3; ++i) (void)Next(*walked);
    // Invalidated after three steps, so that the stream holds a walk in mid-leg with a search
    // still pending.
    walked->Invalidate();

    const std::string bytes = TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
        QAR::IPersistent* objects[] = {pf.get(), walked.get(), fresh.get()};
        for (QAR::IPersistent* o : objects) ASSERT_EQ(s->PersistObject(o), nullptr);
    });
    auto in = TestSupport::ReadPersisted(bytes);
    QAR::IPersistent* read[3] = {};
    // Objects come back in the order they were written, and the test owns each one.
    for (QAR::IPersistent*& o : read) ASSERT_EQ(in->PersistObject(o), nullptr);
    std::unique_ptr<AStarPathfinder> pf2(dynamic_cast<AStarPathfinder*>(read[0]));
    std::unique_ptr<CPath> walked2(dynamic_cast<CPath*>(read[1]));
    std::unique_ptr<CPath> fresh2(dynamic_cast<CPath*>(read[2]));
    // The pathfinder only points to its realm, so the loaded realm needs an owner here. pf2 is
    // reset below, before this owner goes out of scope.
    std::unique_ptr<TestRealm> realm2(dynamic_cast<TestRealm*>(pf2 ? pf2->GetRealm() : nullptr));
    ASSERT_TRUE(pf2 && walked2 && fresh2 && realm2);

    EXPECT_EQ(pf2->GetLivePathCount(), 2u);
    // The live set must hold the addresses of the loaded paths, not of the originals.
    EXPECT_TRUE(pf2->IsLivePath(walked2.get()));
    EXPECT_TRUE(pf2->IsLivePath(fresh2.get()));
    EXPECT_EQ(pf2->GetLinkCapacity(), pf->GetLinkCapacity());
    EXPECT_EQ(walked2->GetStatus(), walked->GetStatus());
    EXPECT_EQ(fresh2->GetStatus(), VYK::pfNotStarted);
    EXPECT_TRUE(walked2->NeedsRecompute());
    EXPECT_EQ(walked2->GetPosition(), walked->GetPosition());
    // Saved again, the loaded objects write the same bytes, live set order included.
    const std::string again = TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
        QAR::IPersistent* objects[] = {pf2.get(), walked2.get(), fresh2.get()};
        for (QAR::IPersistent* o : objects) ASSERT_EQ(s->PersistObject(o), nullptr);
    });
    EXPECT_EQ(again, bytes);
    // Both walk on exactly as the originals do, the invalidated one through a new search.
    for (int i = 0; i < 12; ++i) {
        // The walked path has 270 of its 450 units left at 60 a step, so twelve calls run past its
        // end and compare the answers after finishing too.
        const Step a = Next(*walked), b = Next(*walked2);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.point, b.point);
        EXPECT_EQ(a.time, b.time);
        const Step c = Next(*fresh), d = Next(*fresh2);
        EXPECT_EQ(c.status, d.status);
        EXPECT_EQ(c.point, d.point);
    }
    EXPECT_EQ(walked2->GetStatus(), VYK::pfFinished);
    // Destroying a path takes it out of its pathfinder's live set.
    walked2.reset();
    EXPECT_EQ(pf2->GetLivePathCount(), 1u);
    // A pathfinder that goes first leaves its paths detached, not dangling.
    pf2.reset();
    EXPECT_EQ(fresh2->GetPathfinder(), nullptr);
}

TEST(PathPersist, TheFactoryMakesBothClasses) {
    // The identifiers are those the stream stores, so an object made from one must report the same
    // one, or it could not be saved and loaded again.
    for (uint32_t id : {QAR::FourCC("ptfr"), QAR::FourCC("path")}) {
        std::unique_ptr<QAR::IPersistent> object(QAR::GetPersistFactory()->CreatePlain(id));
        ASSERT_TRUE(object);
        EXPECT_EQ(object->GetClassID(), id);
    }
}

TEST(PathPersist, DamagedCountsEndAtTheEndOfTheStream) {
    const int32_t params[6] = {100, 100, 0, 0, 0, 0};
    CPath path(nullptr, params, {}, {At(3, 0), At(0, 0)}, false);
    std::string bytes =
        TestSupport::WritePersisted([&](QAR::IPersistStream* s) { ASSERT_EQ(path.Persist(s), nullptr); });
    // The null pathfinder (4 bytes), four parameters, no destinations, then the waypoint count.
    ASSERT_EQ(uint8_t(bytes[24]), 2);
    // The count is stored low byte first. The first case makes it 0x7F0000FF, about 2.1 billion;
    // the second makes it 16, a believable number that still exceeds the two waypoints present.
    for (uint8_t count : {0xFFu, 0x10u}) {
        std::string damaged = bytes;
        damaged[24] = char(count);
        damaged[27] = char(count == 0xFF ? 0x7F : 0);
        auto in = TestSupport::ReadPersisted(damaged);
        CPath damagedPath;
        EXPECT_NE(damagedPath.Persist(in.Get()), nullptr);
    }
    // A step length of 0 would divide the walk by zero.
    std::string stepless = bytes;
    // The step length is the first parameter, right after the four bytes of the null pathfinder.
    stepless.replace(4, 4, std::string(4, '\0'));
    auto steplessIn = TestSupport::ReadPersisted(stepless);
    CPath back;
    EXPECT_EQ(back.Persist(steplessIn.Get()), QAR::Err::PersistError);
    // The live-path count of a pathfinder alike.
    TestRealm realm(kOpenRow);
    auto pf = AStarPathfinder::New(&realm);
    std::string pfBytes =
        TestSupport::WritePersisted([&](QAR::IPersistStream* s) { ASSERT_EQ(pf->Persist(s), nullptr); });
    // This pathfinder has no paths, so its live count is the last four bytes; they become
    // 0x7FFFFFFF, with nothing after them to read.
    pfBytes.replace(pfBytes.size() - 4, 4, std::string("\xff\xff\xff\x7f", 4));
    auto in = TestSupport::ReadPersisted(pfBytes);
    AStarPathfinder pfBack;
    EXPECT_NE(pfBack.Persist(in.Get()), nullptr);
    // The realm read back on the way is the test's to free.
    for (uint32_t i = 0; i < in->GetObjectCount(); ++i) delete dynamic_cast<TestRealm*>(in->GetObjectAt(i));
}

}  // namespace
