// Straight-line paths: the walk with its times, the approach band, the end heights, the refused
// requests, waypoint access and persistence.
#include "VYK/Nav/pfStraightLine.h"

#include <gtest/gtest.h>

#include "NavTestRealm.h"
#include "support/PersistStreams.h"

namespace {

using NavTest::TestRealm;
using QAR::Point;
using VYK::StraightLinePF;

Point LineP(int32_t x, int32_t y) { return Point{x, y, QAR::NoZ}; }

struct Step {
    int32_t status;
    Point point;
    int32_t time;
};

Step Next(VYK::IPath& path) {
    Step s{};
    s.status = path.GetNextPoint(s.point, s.time);
    return s;
}

class StraightLine : public ::testing::Test {
protected:
    StraightLine() : realm(std::vector<std::string>(64, std::string(64, '#'))), pf(StraightLinePF::New(&realm)) {}
    std::unique_ptr<VYK::IPath> Find(const Point& from, const Point& to, int32_t a = 100, int32_t e = 0,
                                     int32_t f = 0) {
        return pf->FindPath(from, &to, &to + 1, a, 300, 40, 0, e, f);
    }
    TestRealm realm;  // every cell impassable: the straight walk does not care
    std::unique_ptr<StraightLinePF> pf;
};

TEST_F(StraightLine, StepsOfTheStepLengthUntilOneAndAHalfRemain) {
    auto path = Find(LineP(100, 100), LineP(1150, 100));
    ASSERT_TRUE(path);
    EXPECT_EQ(path->GetStatus(), VYK::pfNotStarted);
    for (int32_t x = 200; x <= 1000; x += 100) {
        const Step s = Next(*path);
        EXPECT_EQ(s.status, VYK::pfInProgress);
        EXPECT_EQ(s.point, LineP(x, 100));
        EXPECT_EQ(s.time, 300);  // 100 units x 300 / 100
        EXPECT_EQ(path->GetStatus(), VYK::pfInProgress);
    }
    // 150 units are left: the last step takes them all, with their time.
    const Step last = Next(*path);
    EXPECT_EQ(last.point, LineP(1150, 100));
    EXPECT_EQ(last.time, 450);
    EXPECT_EQ(path->GetStatus(), VYK::pfFinished);
    EXPECT_EQ(Next(*path).status, VYK::pfFinished);
}

TEST_F(StraightLine, AnApproachRadiusFinishesEarly) {
    auto path = Find(LineP(100, 100), LineP(1150, 100), 100, 300);
    ASSERT_TRUE(path);
    int steps = 0;
    while (Next(*path).status == VYK::pfInProgress) ++steps;
    // Stopped at x = 900, the first position closer than 300 to the end.
    EXPECT_EQ(steps, 8);
    EXPECT_EQ(path->GetPosition(), LineP(900, 100));
    EXPECT_EQ(path->GetStatus(), VYK::pfInProgress);  // the status still sees the distance left
    // Inside the flee radius the walk goes on, and it ends at the end.
    auto fleeing = Find(LineP(100, 100), LineP(1150, 100), 100, 300, 260);
    steps = 0;
    while (Next(*fleeing).status == VYK::pfInProgress && steps < 100) ++steps;
    EXPECT_EQ(steps, 10);
    EXPECT_EQ(fleeing->GetPosition(), LineP(1150, 100));
    EXPECT_EQ(fleeing->GetStatus(), VYK::pfFinished);
}

TEST_F(StraightLine, MissingHeightsComeFromTheTerrain) {
    // The visible heights read 100, the height grid 200.
    const VYK::TerrainSizes& s = realm.terrain.GetSizes();
    std::fill_n(realm.terrain.GetVisibleHeightMap(), s.w * s.h, uint16_t(100));
    std::fill_n(realm.terrain.GetHeightMap(), s.w * s.h, uint16_t(200));
    struct Case {
        const char* what;
        Point from, to;
        int32_t fromZ, toZ;
    } cases[] = {
        {"start without height", LineP(100, 100), Point{600, 100, 50}, 100, 50},
        {"end without height", Point{100, 100, 50}, LineP(600, 100), 50, 200},
        {"neither has one", LineP(100, 100), LineP(600, 100), QAR::NoZ, QAR::NoZ},
    };
    for (const Case& c : cases) {
        auto path = Find(c.from, c.to);
        ASSERT_TRUE(path) << c.what;
        EXPECT_EQ(path->GetWaypoint(0).z, c.fromZ) << c.what;
        EXPECT_EQ(path->GetWaypoint(1).z, c.toZ) << c.what;
    }
    // The height follows the walk.
    auto path = Find(Point{100, 100, 0}, Point{500, 100, 400});
    EXPECT_EQ(Next(*path).point, (Point{200, 100, 100}));
}

TEST_F(StraightLine, RefusedRequests) {
    const Point outside = LineP(-5, 100), inside = LineP(600, 600);
    EXPECT_EQ(Find(LineP(100, 100), inside, 0), nullptr);   // the walk divides by the step length
    EXPECT_EQ(Find(LineP(100, 100), inside, -5), nullptr);
    EXPECT_EQ(Find(outside, inside), nullptr);
    EXPECT_EQ(Find(LineP(100, 100), LineP(3200, 100)), nullptr);
    // The first destination inside the terrain is taken.
    const Point list[] = {outside, inside, LineP(700, 700)};
    auto path = pf->FindPath(LineP(100, 100), list, list + 3, 100, 300, 0, 0, 0, 0);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->GetEnd(), inside);
    EXPECT_EQ(pf->FindPath(LineP(100, 100), list, list + 1, 100, 300, 0, 0, 0, 0), nullptr);
    // A pathfinder without a realm has no terrain to walk.
    StraightLinePF lost;
    EXPECT_EQ(lost.FindPath(LineP(0, 0), &inside, &inside + 1, 100, 300, 0, 0, 0, 0), nullptr);
}

TEST_F(StraightLine, WaypointsOnlyBeforeTheWalk) {
    auto path = Find(LineP(100, 100), LineP(600, 100));
    std::vector<Point> list;
    bool partial = true;
    ASSERT_TRUE(path->CopyWaypoints(list, partial));
    EXPECT_EQ(list, (std::vector<Point>{LineP(600, 100), LineP(100, 100)}));
    EXPECT_FALSE(partial);
    ASSERT_TRUE(path->SetWaypoints({LineP(100, 600), LineP(100, 100)}, false));
    EXPECT_EQ(path->GetEnd(), LineP(100, 600));
    EXPECT_EQ(Next(*path).point, LineP(100, 200));
    EXPECT_FALSE(path->CopyWaypoints(list, partial));
    EXPECT_FALSE(path->SetWaypoints({LineP(1, 1)}, false));
    EXPECT_EQ(path->GetWaypoint(2), (Point{INT32_MIN, INT32_MIN, INT32_MIN}));
}

QAR::PersistClassRegistration<TestRealm> g_realmClass;

TEST_F(StraightLine, ARoundTripWalksOnTheSame) {
    auto path = Find(Point{100, 100, 0}, Point{1100, 600, 500}, 100, 0, 0);
    for (int i = 0; i < 3; ++i) (void)Next(*path);
    const std::string bytes = TestSupport::WritePersisted([&](QAR::IPersistStream* s) {
        QAR::IPersistent* objects[] = {pf.get(), path.get()};
        for (QAR::IPersistent* o : objects) ASSERT_EQ(s->PersistObject(o), nullptr);
    });
    auto in = TestSupport::ReadPersisted(bytes);
    QAR::IPersistent* read[2] = {};
    for (QAR::IPersistent*& o : read) ASSERT_EQ(in->PersistObject(o), nullptr);
    std::unique_ptr<StraightLinePF> pf2(dynamic_cast<StraightLinePF*>(read[0]));
    std::unique_ptr<VYK::StraightLinePath> path2(dynamic_cast<VYK::StraightLinePath*>(read[1]));
    ASSERT_TRUE(pf2 && path2);
    std::unique_ptr<TestRealm> realm2(dynamic_cast<TestRealm*>(pf2->GetRealm()));
    ASSERT_TRUE(realm2);
    EXPECT_EQ(path2->GetStepVector(), dynamic_cast<VYK::StraightLinePath&>(*path).GetStepVector());
    for (int i = 0; i < 12; ++i) {
        const Step a = Next(*path), b = Next(*path2);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(a.point, b.point);
        EXPECT_EQ(a.time, b.time);
    }
    // The loaded pathfinder serves its terrain again.
    const Point to = LineP(600, 600);
    EXPECT_TRUE(pf2->FindPath(LineP(100, 100), &to, &to + 1, 100, 300, 0, 0, 0, 0));
    // A stored step length of 0 is refused: the walk divides by it.
    std::string damaged = TestSupport::WritePersisted([&](QAR::IPersistStream* s) { ASSERT_EQ(path2->Persist(s), nullptr); });
    damaged[1 + 24] = damaged[1 + 25] = damaged[1 + 26] = damaged[1 + 27] = 0;
    VYK::StraightLinePath broken;
    EXPECT_NE(broken.Persist(TestSupport::ReadPersisted(damaged).Get()), nullptr);
}

}  // namespace
