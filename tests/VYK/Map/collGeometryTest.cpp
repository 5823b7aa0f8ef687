// Flat collision geometry: the float tests, the sweeps against walls and circles, the band cut of
// surface triangles and the walk over the land pass grid.
#include "VYK/Map/collGeometry.h"

#include <gtest/gtest.h>

#include "Nav/NavTestRealm.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::ObstacleTriangle;
using VYK::Vec2F;

void ExpectAt(const Vec2F& v, float x, float y) {
    EXPECT_NEAR(v.x, x, 1e-3f);
    EXPECT_NEAR(v.y, y, 1e-3f);
}

ObstacleTriangle Tri(Vec2F a, Vec2F b, Vec2F c) { return ObstacleTriangle{{a, b, c}, nullptr}; }

TEST(CollGeometry, SegmentsLinesAndDistances) {
    Vec2F at;
    ASSERT_TRUE(VYK::SegmentsIntersect2D({0, 0}, {10, 10}, {0, 10}, {10, 0}, at));
    ExpectAt(at, 5, 5);
    at = Vec2F{-7, -7};
    EXPECT_FALSE(VYK::SegmentsIntersect2D({0, 0}, {10, 0}, {0, 5}, {10, 5}, at));  // parallel
    EXPECT_FALSE(VYK::SegmentsIntersect2D({0, 0}, {4, 4}, {0, 10}, {10, 0}, at));  // lines cross beyond
    ExpectAt(at, -7, -7);
    EXPECT_TRUE(VYK::SegmentsIntersect2D({0, 0}, {5, 5}, {0, 10}, {10, 0}, at));   // touching an end

    Vec2F meets[2];
    ASSERT_TRUE(VYK::LineCircleIntersection2D({0, 0}, {10, 0}, {20, 0}, 5, meets));
    ExpectAt(meets[0], 15, 0);
    ExpectAt(meets[1], 25, 0);
    EXPECT_FALSE(VYK::LineCircleIntersection2D({0, 5}, {10, 5}, {20, 0}, 5, meets));  // tangent

    EXPECT_FLOAT_EQ(VYK::PointSegmentDistanceF({5, 3}, {0, 0}, {10, 0}), 3);
    EXPECT_FLOAT_EQ(VYK::PointSegmentDistanceF({13, 4}, {0, 0}, {10, 0}), 5);  // beyond the end
}

TEST(CollGeometry, TrianglesAndClearance) {
    const ObstacleTriangle t = Tri({0, 0}, {100, 0}, {0, 100});
    EXPECT_TRUE(VYK::PointInTriangle2D({10, 10}, t));
    EXPECT_FALSE(VYK::PointInTriangle2D({90, 90}, t));
    EXPECT_FALSE(VYK::PointInTriangle2D({0, 0}, Tri({0, 0}, {0, 0}, {0, 100})));  // two corners coincide
    const QAR::Box b = VYK::TriangleBounds2D(Tri({0.5f, -3.7f}, {100.9f, 0}, {0, 100}));
    EXPECT_EQ(b.min, (Point{-1, -4, NoZ}));
    EXPECT_EQ(b.max, (Point{101, 101, NoZ}));

    const std::vector<ObstacleTriangle> list = {t};
    EXPECT_TRUE(VYK::IsPointClearOfObstacles({10, 10}, 5, {}));
    EXPECT_FALSE(VYK::IsPointClearOfObstacles({10, 10}, 5, list));   // inside
    EXPECT_FALSE(VYK::IsPointClearOfObstacles({50, -4}, 5, list));   // too near an edge
    EXPECT_TRUE(VYK::IsPointClearOfObstacles({50, -6}, 5, list));
}

TEST(CollGeometry, SweepsStopShortOfWallsAndCircles) {
    // A circle of radius 20 moving along x against the wall x = 100: it meets the wall's offset at
    // x = 80, then is pulled back in 10-unit steps until 21 units clear.
    Vec2F end{200, 0}, direction;
    ASSERT_TRUE(VYK::SweepCircleAgainstWall({100, -500}, {100, 500}, {0, 0}, 20, end, direction));
    ExpectAt(end, 70, 0);
    ExpectAt(direction, 0, 1000);
    Vec2F clear{50, 0};
    EXPECT_FALSE(VYK::SweepCircleAgainstWall({100, -500}, {100, 500}, {0, 0}, 20, clear, direction));
    ExpectAt(clear, 50, 0);
    // A move of less than 10 units into the wall ends where it started.
    Vec2F small{85, 0};
    ASSERT_TRUE(VYK::SweepCircleAgainstWall({100, -500}, {100, 500}, {78, 0}, 20, small, direction));
    ExpectAt(small, 78, 0);

    Vec2F tangent;
    end = Vec2F{200, 0};
    ASSERT_TRUE(VYK::SweepPointAgainstCircle({0, 0}, end, 30, {100, 0}, tangent));
    ExpectAt(end, 60, 0);
    ExpectAt(tangent, 0, -40);
    Vec2F beside{200, 50};
    EXPECT_FALSE(VYK::SweepPointAgainstCircle({0, 50}, beside, 30, {100, 0}, tangent));

    end = Vec2F{90, 0};
    ASSERT_TRUE(VYK::CircleContact(end, {100, 0}, {0, 0}, 20, tangent, 10));
    ExpectAt(end, 70, 0);
    ExpectAt(tangent, 0, -30);
    Vec2F far{50, 0};
    EXPECT_FALSE(VYK::CircleContact(far, {100, 0}, {0, 0}, 20, tangent, 10));
}

class Band : public ::testing::Test {
protected:
    Band() {
        const VYK::TerrainSizes& s = realm.terrain.GetSizes();
        std::fill_n(realm.terrain.GetVisibleHeightMap(), s.w * s.h, uint16_t(100));
    }
    std::vector<ObstacleTriangle> Sweep(Point a, Point b, Point c) {
        const Point corners[3] = {a, b, c};
        std::vector<ObstacleTriangle> out;
        VYK::SweepTriangleIntoBand(realm.terrain, corners, -5, 200, 0, nullptr, out);
        return out;
    }
    NavTest::TestRealm realm;  // the visible terrain stands at 100 everywhere
};

TEST_F(Band, WholeOrNothingOutsideTheCut) {
    EXPECT_TRUE(Sweep({100, 100, 400}, {200, 100, 400}, {100, 200, 400}).empty());  // 300 above
    EXPECT_TRUE(Sweep({100, 100, 0}, {200, 100, 0}, {100, 200, 0}).empty());        // below the band
    const auto ground = Sweep({100, 100, 100}, {200, 100, 100}, {100, 200, 100});
    ASSERT_EQ(ground.size(), 1u);
    ExpectAt(ground[0].corners[0], 1000, 1000);
    ExpectAt(ground[0].corners[1], 2000, 1000);
    ExpectAt(ground[0].corners[2], 1000, 2000);
}

TEST_F(Band, ALongTriangleIsSplitAndCutToTheBand) {
    // The height above the terrain rises 2.5 units per unit of y: the band's top (200) lies at
    // y = 80 of the 400-unit triangle.
    const auto out = Sweep({0, 0, 100}, {400, 0, 100}, {0, 400, 1100});
    ASSERT_GT(out.size(), 2u);
    float reach = 0;
    for (const ObstacleTriangle& t : out) {
        for (const Vec2F& c : t.corners) {
            EXPECT_LE(c.y, 810.0f);  // in tenths: nothing beyond the band's top
            EXPECT_GE(c.x, 0.0f);
            EXPECT_GE(c.y, 0.0f);
            reach = std::max(reach, c.y);
        }
        const QAR::Box b = VYK::TriangleBounds2D(t);
        EXPECT_LE(b.max.x - b.min.x, 1500 + 2) << "pieces are split to 150 units";
    }
    EXPECT_GE(reach, 790.0f);  // ... and the cut reaches it
}

TEST(CollidePF, WalksCellByCellAndStopsBeforeBlockedSteps) {
    NavTest::TestRealm realm({"...#......", ".#........", "#.........", "..........", ".........."});
    const VYK::TerrainModel& t = realm.terrain;
    struct Case {
        const char* what;
        Point start, move, expected;
    } cases[] = {
        {"along x into a wall: the last point before it", {25, 25, NoZ}, {200, 0, NoZ}, {125, 25, NoZ}},
        {"within one cell: the target", {10, 10, NoZ}, {30, 30, NoZ}, {40, 40, NoZ}},
        {"diagonal between two blocked cells", {25, 75, NoZ}, {50, 50, NoZ}, {25, 75, NoZ}},
        {"diagonal with a free cell beside", {75, 125, NoZ}, {50, 50, NoZ}, {125, 175, NoZ}},
        {"unblocked walk onto a blocked target cell", {25, 25, NoZ}, {130, 0, NoZ}, {25, 25, NoZ}},
        {"out of the map is blocked", {25, 225, NoZ}, {-100, 0, NoZ}, {25, 225, NoZ}},
        {"heights follow the walk", {25, 25, 0}, {200, 0, 400}, {125, 25, 200}},
    };
    for (const Case& c : cases) EXPECT_EQ(VYK::CollidePF(t, c.start, c.move), c.expected) << c.what;
}

}  // namespace
