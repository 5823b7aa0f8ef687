/*
 * Checks integer 2D geometry with small cases that can be worked out by hand: stepping along a
 * line cell by cell, crossings and distances of segments, circles against lines and boxes, and
 * building, clipping and offsetting convex polygons. The step loop in Walk is the reference for
 * the callback walks, so a table pins its own cells first. Result vectors are reused between
 * calls, which also shows that old contents are replaced.
 */
#include "QAR/crGeometry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace QAR;

namespace {

Point P(int32_t x, int32_t y) { return Point{x, y, NoZ}; }

// Collects cells through Next. The limit stops a stepper that never reports its end, so that shows
// as a wrong list and not as a hang; longer lines need a larger limit.
std::vector<Point> Walk(const Point& a, const Point& b, int limit = 100) {
    LineStepper s(a, b);
    std::vector<Point> cells;
    Point p;
    while (limit-- > 0 && s.Next(p)) cells.push_back(p);
    return cells;
}

// A 100-unit square in hull order (every other point right of each edge).
const std::vector<Point> kSquare = {P(0, 100), P(100, 100), P(100, 0), P(0, 0)};

}  // namespace

TEST(LineStepper, CellSequences) {
    // The start cell is not produced, and the count equals the longer of the two extents: (0,0) to
    // (1,5) gives five cells. The shorter axis may end one short of the target, as (0,0) to (2,2)
    // stops at (1,2) after two cells.
    const struct {
        Point a, b;
        std::vector<Point> cells;
    } cases[] = {
        {P(0, 0), P(3, 1), {P(1, 0), P(2, 0), P(3, 0)}},
        {P(0, 0), P(2, 2), {P(0, 1), P(1, 2)}},
        {P(5, 5), P(2, 4), {P(4, 5), P(3, 5), P(2, 5)}},
        {P(0, 0), P(0, 3), {P(0, 1), P(0, 2), P(0, 3)}},
        {P(0, 0), P(-1, 0), {P(-1, 0)}},
        {P(0, 0), P(1, 5), {P(0, 1), P(0, 2), P(0, 3), P(0, 4), P(0, 5)}},
        {P(0, 0), P(4, 2), {P(1, 0), P(2, 0), P(3, 1), P(4, 1)}},
    };
    for (const auto& c : cases) EXPECT_EQ(Walk(c.a, c.b), c.cells) << c.b.x << "," << c.b.y;
}

// Walk visits what Next gives, in order, in every octant and for equal ends; a visit that answers
// false ends it there.
TEST(LineStepper, WalkVisitsTheCellsOfNext) {
    const Point ends[] = {P(0, 0), P(3, 1), P(2, 2), P(-5, 3), P(0, -4), P(7, -7), P(-9, -2), P(1, 6), P(-1, 0)};
    for (const Point& a : ends)
        for (const Point& b : ends) {
            std::vector<Point> cells;
            EXPECT_TRUE(LineStepper(a, b).Walk([&](int32_t x, int32_t y) {
                cells.push_back(P(x, y));
                return true;
            }));
            EXPECT_EQ(cells, Walk(a, b)) << a.x << "," << a.y << " -> " << b.x << "," << b.y;
        }
    int visits = 0;
    // The cells have x = 1, 2, 3, 4; the visit at 4 answers false and is itself counted, giving 4.
    EXPECT_FALSE(LineStepper(P(0, 0), P(10, 3)).Walk([&](int32_t x, int32_t) {
        ++visits;
        return x < 4;
    }));
    EXPECT_EQ(visits, 4);
}

// WalkTiles visits what Next gives and calls enter exactly before the first cell and each cell
// whose tile (floored, also below zero) differs from the cell before, for lines leaving tiles
// along either axis or both at once, in every octant.
template <int32_t Side>
void ExpectTileWalk(const Point& a, const Point& b) {
    // Rounds down below zero as well. With Side 4, -1 gives -((1 + 3) / 4) = -1 and -5 gives -2,
    // while plain division would put -1 into tile 0 together with 0 to 3.
    auto tileOf = [](int32_t v) { return v >= 0 ? v / Side : -((-v + Side - 1) / Side); };
    std::vector<Point> cells, entered, expectedEntered;
    EXPECT_TRUE(LineStepper(a, b).WalkTiles<Side>([&](int32_t x, int32_t y) { entered.push_back(P(x, y)); },
                                                  [&](int32_t x, int32_t y) {
                                                      cells.push_back(P(x, y));
                                                      return true;
                                                  }));
    // The longest pair of ends spans 230 cells, from y = 130 to y = -100, so the default limit of
    // 100 would cut the reference short.
    const std::vector<Point> next = Walk(a, b, 1000);
    EXPECT_EQ(cells, next) << a.x << "," << a.y << " -> " << b.x << "," << b.y << " tiles of " << Side;
    for (size_t i = 0; i < next.size(); ++i)
        if (i == 0 || tileOf(next[i].x) != tileOf(next[i - 1].x) || tileOf(next[i].y) != tileOf(next[i - 1].y))
            expectedEntered.push_back(next[i]);
    EXPECT_EQ(entered, expectedEntered) << a.x << "," << a.y << " -> " << b.x << "," << b.y << " tiles of " << Side;
}

TEST(LineStepper, WalkTilesEntersEachTileOfTheWalk) {
    const Point ends[] = {P(0, 0),   P(3, 1),  P(4, 4),    P(-5, 3),  P(0, -4), P(7, -7),  P(-9, -2),
                          P(1, 6),   P(-1, 0), P(63, 64),  P(130, 9), P(-70, 130), P(17, -100), P(64, 0)};
    for (const Point& a : ends)
        for (const Point& b : ends) {
            ExpectTileWalk<1>(a, b);
            ExpectTileWalk<4>(a, b);
            ExpectTileWalk<64>(a, b);
        }
    // A visit that answers false ends the walk there, and a spent walk visits nothing more.
    LineStepper s(P(0, 0), P(20, 3));
    int visits = 0, enters = 0;
    auto enter = [&](int32_t, int32_t) { ++enters; };
    // Visits run over x = 1 to 9. Tiles are entered at x = 1, 4 and 8, and y stays within the
    // first row of tiles, so enter is called three times.
    EXPECT_FALSE(s.WalkTiles<4>(enter, [&](int32_t x, int32_t) {
        ++visits;
        return x < 9;
    }));
    EXPECT_EQ(visits, 9);
    EXPECT_EQ(enters, 3);
    // The false answer above spent the stepper: it can't be resumed, and the next walk returns
    // true without a visit.
    EXPECT_TRUE(s.WalkTiles<4>(enter, [&](int32_t, int32_t) { return ++visits, true; }));
    EXPECT_EQ(visits, 9);
}

TEST(LineStepper, KeepsStartHeightAndStaysDone) {
    LineStepper s(Point{0, 0, 42}, Point{2, 0, 7});
    Point p;
    ASSERT_TRUE(s.Next(p));
    EXPECT_EQ(p, (Point{1, 0, 42}));
    ASSERT_TRUE(s.Next(p));
    EXPECT_FALSE(s.Next(p));
    EXPECT_FALSE(s.Next(p));
    // Equal ends would never arrive: nothing is produced instead of an endless walk.
    EXPECT_TRUE(Walk(P(3, 3), Point{3, 3, 9}).empty());
}

TEST(Lines, IntersectionsAndBounds) {
    // The odd start value shows what is written: parallel lines leave the point alone, and a hit
    // sets x and y but keeps the height 77.
    Point out{-1, -1, 77};
    EXPECT_FALSE(LineLineIntersection2D(P(0, 0), P(10, 0), P(0, 5), P(10, 5), out));
    EXPECT_EQ(out, (Point{-1, -1, 77}));
    EXPECT_TRUE(LineLineIntersection2D(P(0, 0), P(10, 10), P(0, 10), P(10, 0), out));
    EXPECT_EQ(out, (Point{5, 5, 77}));

    // Touching at a shared end counts as a meeting here, unlike in SegmentsCross2D.
    EXPECT_TRUE(SegmentSegmentIntersection2D(P(0, 0), P(10, 0), P(10, 0), P(10, 10), out));
    EXPECT_EQ(out.x, 10);
    EXPECT_FALSE(SegmentSegmentIntersection2D(P(0, 0), P(4, 4), P(0, 10), P(10, 0), out));
    // Only the bounding box is tested: (0,0) is a corner of it but not on the segment.
    EXPECT_TRUE(PointInSegmentBounds2D(P(10, 0), P(0, 10), P(0, 0)));

    float t = 0;
    EXPECT_TRUE(SegmentIntersectionParam2D(P(0, 0), P(10, 0), P(5, -5), P(5, 5), t));
    EXPECT_FLOAT_EQ(t, 0.5f);
    EXPECT_TRUE(SegmentIntersectionParam2D(P(0, 0), P(10, 0), P(20, -5), P(20, 5), t));
    EXPECT_FLOAT_EQ(t, 2.0f);  // the first segment is read as a ray
    EXPECT_TRUE(SegmentIntersectionParam2D(P(0, 0), P(0, 8), P(-1, 2), P(1, 2), t));
    EXPECT_FLOAT_EQ(t, 0.25f);
    EXPECT_FALSE(SegmentIntersectionParam2D(P(3, 3), P(3, 3), P(5, -5), P(5, 5), t));
    // Only the first segment is extended. The second stays bounded, and from y = 1 to 5 it doesn't
    // reach y = 0.
    EXPECT_FALSE(SegmentIntersectionParam2D(P(0, 0), P(10, 0), P(5, 1), P(5, 5), t));
}

TEST(Lines, CrossingsAndPolygons) {
    EXPECT_TRUE(SegmentsCross2D(P(0, 0), P(10, 10), P(0, 10), P(10, 0)));
    EXPECT_FALSE(SegmentsCross2D(P(0, 0), P(10, 0), P(5, 0), P(5, 10)));     // touching
    EXPECT_FALSE(SegmentsCross2D(P(0, 0), P(10, 0), P(20, -5), P(20, 5)));   // beyond the end
    EXPECT_TRUE(SegmentCrossesPoly2D(kSquare.data(), 4, P(-10, 50), P(50, 50)));
    EXPECT_FALSE(SegmentCrossesPoly2D(kSquare.data(), 4, P(-10, 150), P(50, 150)));
    EXPECT_FALSE(SegmentCrossesPoly2D(kSquare.data(), 2, P(-10, 50), P(50, 50)));
    EXPECT_FALSE(SegmentCrossesPoly2D(nullptr, 4, P(-10, 50), P(50, 50)));
}

TEST(Lines, Distances) {
    const Point a{0, 0, 3}, b{10, 0, 4};
    // (5,5) projects inside the segment. (-3,4) and (13,4) fall beyond an end, where the closest
    // point is that end, 3 across and 4 up, so 5 away.
    const struct {
        Point p;
        int64_t dist;
        Point closest;
    } cases[] = {{P(5, 5), 5, P(5, 0)}, {P(-3, 4), 5, a}, {P(13, 4), 5, b}, {P(7, 0), 0, P(7, 0)}};
    for (const auto& c : cases) {
        Point closest;
        EXPECT_EQ(PointSegmentDistance2D(a, b, c.p, &closest), c.dist);
        EXPECT_EQ(closest, c.closest);
        EXPECT_EQ(PointSegmentDistance2DSquared(a, b, c.p), int32_t(c.dist * c.dist));
    }
    EXPECT_EQ(PointSegmentDistance2D(a, a, P(3, 4)), 5);
    EXPECT_EQ(SegmentSegmentDistance2D(P(0, 0), P(10, 0), P(0, 3), P(10, 3)), 3);
    EXPECT_EQ(SegmentSegmentDistance2D(P(0, 0), P(10, 10), P(0, 10), P(10, 0)), 0);
    EXPECT_EQ(SegmentSegmentDistance2D(P(0, 0), P(10, 0), P(14, -2), P(14, 9)), 4);
}

TEST(Circles, PointInCircleBothPaths) {
    EXPECT_TRUE(PointInCircle2D(P(3, 4), P(0, 0), 5));
    EXPECT_FALSE(PointInCircle2D(P(3, 4), P(0, 0), 4));
    // Radius and offsets beyond 46340 take the 64-bit path, where 32-bit squares would wrap.
    EXPECT_TRUE(PointInCircle2D(P(50000, 0), P(0, 0), 50000));
    EXPECT_FALSE(PointInCircle2D(P(50001, 0), P(0, 0), 50000));
    EXPECT_TRUE(PointInCircle2D(P(130000, 140000), P(100000, 100000), 50000));
    EXPECT_FALSE(PointInCircle2D(P(130001, 140000), P(100000, 100000), 50000));
    // The radius is below 46340, so the offset alone must pick the wide path; the difference of
    // 4000000000 doesn't fit into 32 signed bits either.
    EXPECT_FALSE(PointInCircle2D(P(2000000000, 0), P(-2000000000, 0), 46000));
}

TEST(Circles, LineAndSegmentMeetings) {
    Point o1, o2;
    ASSERT_TRUE(LineCircleIntersection2D(5, o1, o2, P(-10, 0), P(10, 0), P(0, 0)));
    EXPECT_EQ(o1, P(-5, 0));
    EXPECT_EQ(o2, P(5, 0));
    EXPECT_FALSE(LineCircleIntersection2D(5, o1, o2, P(-10, 5), P(10, 5), P(0, 0)));  // tangent
    EXPECT_FALSE(LineCircleIntersection2D(5, o1, o2, P(3, 3), P(3, 3), P(0, 0)));
    // Quotients round away from zero: 4.9 becomes 5.
    ASSERT_TRUE(LineCircleIntersection2D(5, o1, o2, P(-10, 1), P(10, 1), P(0, 0)));
    EXPECT_EQ(o1, P(-5, 1));
    EXPECT_EQ(o2, P(5, 1));
    // The order of the two points isn't the order of travel: this line runs upward, yet the upper
    // point comes first.
    ASSERT_TRUE(LineCircleIntersection2D(5, o1, o2, P(100, -10), P(100, 10), P(100, 0)));
    EXPECT_EQ(o1, P(100, 5));
    EXPECT_EQ(o2, P(100, -5));

    ASSERT_TRUE(SegmentCircleIntersection2D(o1, o2, P(0, 0), P(10, 0), P(0, 0), 5));
    EXPECT_EQ(o1, P(5, 0));
    EXPECT_EQ(o2, P(5, 0));
    EXPECT_FALSE(SegmentCircleIntersection2D(o1, o2, P(-2, 0), P(2, 0), P(0, 0), 5));

    std::vector<Point> hits = {P(9, 9)};
    // The points form an open line. A closing edge from (10,10) to (-10,0) would pass about 4.5
    // from the centre and add hits.
    const Point line[] = {P(-10, 0), P(10, 0), P(10, 10)};
    EXPECT_TRUE(PolyCircleIntersection2D(line, 3, P(0, 0), 5, hits));
    EXPECT_EQ(hits, (std::vector<Point>{P(-5, 0), P(5, 0)}));
    EXPECT_FALSE(PolyCircleIntersection2D(line, 1, P(0, 0), 5, hits));
    EXPECT_TRUE(hits.empty());
}

TEST(Circles, BoxAgainstCircle) {
    const Box box{P(0, 0), P(100, 100)};
    // Result 1 means the box lies wholly in the circle, 2 a partial overlap, 0 none. At (110,110)
    // the nearest corner is about 14.1 away, so radius 12 misses and 15 reaches it. A circle
    // inside the box is also 2.
    const struct {
        Point m;
        int32_t r;
        int result;
    } cases[] = {
        {P(50, 50), 100, 1}, {P(150, 50), 60, 2}, {P(200, 200), 10, 0},
        {P(110, 110), 12, 0}, {P(110, 110), 15, 2}, {P(50, 50), 10, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(BoxIntersectsCircle2D(box, c.m, c.r), c.result) << c.m.x << " r " << c.r;
}

TEST(Circles, BoxAgainstCapsule) {
    const Box box{P(0, 0), P(100, 100)};
    // The codes are those of the circle test. Crossing with both ends outside can't be found from
    // the ends or corners, since the corners are 50 from the axis and the radius is only 5 or 0.
    const struct {
        Point a, b;
        int32_t r;
        int result;
    } cases[] = {
        {P(50, 50), P(500, 500), 1, 2},       // an end inside
        {P(-50, 50), P(150, 50), 200, 1},     // the box inside the capsule
        {P(300, 300), P(400, 400), 10, 0},    // apart
        {P(-10, -10), P(-20, -30), 20, 2},    // one corner reached
        {P(50, 110), P(50, 200), 20, 2},      // reaching in across the top side
        {P(-50, 50), P(150, 50), 5, 2},       // crossing the box, corners far away
        {P(-50, 50), P(150, 50), 0, 2},       // a zero width still crosses
        {P(-50, 150), P(150, 150), 20, 0},    // passing above
    };
    for (const auto& c : cases) EXPECT_EQ(BoxCapsuleOverlap2D(box, c.a, c.b, c.r), c.result) << c.a.x << "," << c.a.y;
}

TEST(Polygons, AveragesAndBounds) {
    EXPECT_EQ(PolyAverage2D(nullptr, 0), P(0, 0));
    EXPECT_EQ(PolyAverage2D(kSquare.data(), 4), P(50, 50));
    const Point withZ[] = {{0, 0, 10}, {10, 0, 20}, {2, 0, NoZ}};
    EXPECT_EQ(PointsAverage(withZ, 3), (Point{4, 0, 10}));
    const Point noFirstZ[] = {{0, 0, NoZ}, {10, 0, 20}};
    // Without a height on the first point the result has none, even though the second has 20.
    EXPECT_EQ(PointsAverage(noFirstZ, 2), (Point{5, 0, NoZ}));
    EXPECT_EQ(PointsAverage(withZ, 0), P(0, 0));

    std::vector<Point> sq = kSquare;
    EXPECT_EQ(CenterPoly2D(sq.data(), 4), P(50, 50));
    EXPECT_EQ(sq[0], P(-50, 50));

    Circle c;
    PolyBoundingCircle2D(4, kSquare.data(), c);
    EXPECT_EQ(c.center, P(50, 50));
    EXPECT_EQ(c.radius, 70);

    Box b;
    const Point pts[] = {{3, 4, 5}, {-1, 9, 6}};
    PolyBoundingBox2D(b, pts, 2);
    EXPECT_EQ(b.min, P(-1, 4));
    // The maximum is exclusive: the largest x and y are 3 and 9, so it is one past them.
    EXPECT_EQ(b.max, P(4, 10));
    PolyBoundingBox2D(b, pts, 0);
    EXPECT_TRUE(b.IsEmpty());
}

TEST(Polygons, InsideAndOverlap) {
    const Point cw[] = {P(0, 0), P(10, 0), P(0, 10)};
    const Point ccw[] = {P(0, 0), P(0, 10), P(10, 0)};
    // Whether this vertex counts as inside depends on the winding; for the point (2,2), off the
    // edges, both orders agree.
    EXPECT_TRUE(IsPointInsideConvexPoly2D(3, cw, P(0, 0)));
    EXPECT_FALSE(IsPointInsideConvexPoly2D(3, ccw, P(0, 0)));
    EXPECT_TRUE(IsPointInsideConvexPoly2D(3, cw, P(2, 2)));
    EXPECT_TRUE(IsPointInsideConvexPoly2D(3, ccw, P(2, 2)));
    EXPECT_FALSE(IsPointInsideConvexPoly2D(3, cw, P(8, 8)));
    EXPECT_FALSE(IsPointInsideConvexPoly2D(2, cw, P(1, 1)));

    const Point inner[] = {P(40, 60), P(60, 60), P(60, 40), P(40, 40)};
    const Point shifted[] = {P(50, 150), P(150, 150), P(150, 50), P(50, 50)};
    const Point far[] = {P(500, 600), P(600, 600), P(600, 500), P(500, 500)};
    EXPECT_TRUE(PolyPolyIntersect2D(kSquare.data(), 4, shifted, 4));
    // One square inside the other has no crossing edges, so containment must be found separately,
    // whichever argument is the inner one.
    EXPECT_TRUE(PolyPolyIntersect2D(kSquare.data(), 4, inner, 4));
    EXPECT_TRUE(PolyPolyIntersect2D(inner, 4, kSquare.data(), 4));
    EXPECT_FALSE(PolyPolyIntersect2D(kSquare.data(), 4, far, 4));
    EXPECT_FALSE(PolyPolyIntersect2D(kSquare.data(), 2, inner, 4));
}

TEST(Polygons, Transform) {
    Point pts[] = {{10, 0, 5}, {0, 3, NoZ}};
    // A quarter turn plus a shift: the new x is -y + 100 and the new y is x + 200, so (0,3)
    // becomes (97,200). Heights pass through unchanged.
    TransformPoly2D(pts, 2, 0, -1, 1, 0, 100, 200);
    EXPECT_EQ(pts[0], (Point{100, 210, 5}));
    EXPECT_EQ(pts[1], (Point{97, 200, NoZ}));
    Point half[] = {P(-3, 5)};
    TransformPoly2D(half, 1, 0.5f, 0, 0, 0.5f, 0, 0);
    EXPECT_EQ(half[0], P(-1, 2));  // truncated toward zero
}

TEST(Polygons, ConvexHull) {
    // The old content must go: the first case has no input and expects an empty hull.
    std::vector<Point> hull = {P(1, 1)};
    // Points equal in x and y merge whatever their height, and points inside an edge are dropped,
    // so collinear input leaves its two ends. In these cases the hull starts at the largest y,
    // with the smaller x on a tie.
    const struct {
        std::vector<Point> in, hull;
    } cases[] = {
        {{}, {}},
        {{P(3, 3)}, {P(3, 3)}},
        {{P(3, 3), Point{3, 3, 7}}, {P(3, 3)}},
        {{P(3, 3), P(4, 3)}, {P(3, 3), P(4, 3)}},
        {{P(5, 0), P(0, 0), P(10, 0)}, {P(0, 0), P(10, 0)}},
        {{P(0, 0), P(0, 0), P(0, 0), P(0, 0)}, {P(0, 0)}},
        {{P(0, 0), P(10, 0), P(10, 10), P(0, 10), P(5, 5), P(10, 10), P(5, 0), P(0, 10)},
         {P(0, 10), P(10, 10), P(10, 0), P(0, 0)}},
    };
    for (const auto& c : cases) {
        ComputeConvexHull2D(c.in.data(), int(c.in.size()), hull);
        EXPECT_EQ(hull, c.hull) << c.in.size();
    }
    const Point withZ[] = {{0, 9, 1}, {4, 0, 2}, {-4, 0, 3}};
    ComputeConvexHull2D(withZ, 3, hull);
    EXPECT_EQ(hull, (std::vector<Point>{{0, 9, 1}, {4, 0, 2}, {-4, 0, 3}}));
}

TEST(Polygons, ClipByLine) {
    std::vector<Point> out;
    // Keeps the part right of the upward line x = 50.
    ClipConvexPolyByLine2D(P(50, -100), P(50, 100), kSquare.data(), 4, out);
    EXPECT_EQ(out, (std::vector<Point>{P(50, 100), P(100, 100), P(100, 0), P(50, 0)}));
    // The wrap-around edge is cut first when only one of the first and last vertex stays.
    ClipConvexPolyByLine2D(P(-100, 50), P(100, 50), kSquare.data(), 4, out);
    EXPECT_EQ(out, (std::vector<Point>{P(0, 50), P(100, 50), P(100, 0), P(0, 0)}));
    ClipConvexPolyByLine2D(P(50, 100), P(50, -100), kSquare.data(), 4, out);
    EXPECT_EQ(out, (std::vector<Point>{P(0, 100), P(50, 100), P(50, 0), P(0, 0)}));
    ClipConvexPolyByLine2D(P(500, -100), P(500, 100), kSquare.data(), 4, out);
    EXPECT_TRUE(out.empty());
}

TEST(Polygons, Offset) {
    std::vector<Point> out;
    OffsetConvexPoly2D(kSquare.data(), 4, 10, out);
    Box b;
    PolyBoundingBox2D(b, out.data(), int(out.size()));
    EXPECT_EQ(b.min, P(-10, -10));
    EXPECT_EQ(b.max, P(111, 111));  // 120 wide: x from -10 to 110
    EXPECT_EQ(out.size(), 4u);

    OffsetConvexPoly2D(kSquare.data(), 4, -10, out);
    PolyBoundingBox2D(b, out.data(), int(out.size()));
    EXPECT_EQ(b.min, P(10, 10));
    EXPECT_EQ(b.max, P(91, 91));

    OffsetConvexPoly2D(kSquare.data(), 4, -60, out);
    EXPECT_TRUE(out.empty());
    // Half the width is 50. Shrinking by 51 would swap the sides, left at 51 and right at 49, so
    // the polygon vanishes.
    OffsetConvexPoly2D(kSquare.data(), 4, -51, out);
    EXPECT_TRUE(out.empty());

    // A triangle: each side moves out by d, within the grown bounding box.
    const Point tri[] = {P(0, 100), P(100, 0), P(0, 0)};
    OffsetConvexPoly2D(tri, 3, 10, out);
    PolyBoundingBox2D(b, out.data(), int(out.size()));
    EXPECT_EQ(b.min, P(-10, -10));
    // The bottom side at y = -10 and the slanted one would meet near x = 124. The largest
    // coordinate is 111, so that tip is cut off.
    EXPECT_EQ(b.max, P(112, 112));
    for (const Point& p : out) EXPECT_LE(p.x + p.y, 115) << p.x << "," << p.y;  // 100 + 10 * sqrt(2)
}
