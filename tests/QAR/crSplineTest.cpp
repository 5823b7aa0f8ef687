#include "QAR/crSpline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "support/PersistStreams.h"

using namespace QAR;

namespace {

Point P(int32_t x, int32_t y) { return Point{x, y, NoZ}; }

// S(t) = 9000 t / 4096 along x.
const Spline kUniform{{P(0, 0), P(3000, 0), P(6000, 0), P(9000, 0)}};
const Spline kDegenerate{{P(100, 100), P(500, 900), P(-300, 700), P(100, 100)}};

}  // namespace

TEST(Spline, CoefficientsAndEvaluation) {
    const Spline c = Spline::FromControlPoints(Spline{{Point{0, 0, 0}, Point{100, 0, 0}, P(200, 100), Point{300, 0, 0}}});
    EXPECT_EQ(c.p[0], (Point{0, 0, 0}));
    EXPECT_EQ(c.p[1], (Point{300, 0, 0}));
    EXPECT_EQ(c.p[2], P(0, 300));  // uses p2, which has no z
    EXPECT_EQ(c.p[3].z, NoZ);
    EXPECT_EQ(Spline::Eval2D(c, 4096), P(300, 0));
    EXPECT_EQ(Spline::Eval2D(c, 2048), P(150, 37));
    const Spline flat = Spline::FromControlPoints(kUniform);
    EXPECT_EQ(Spline::Eval2D(flat, 1000), P(2197, 0));  // 9000 * 1000 / 4096 truncated
    const Spline up = Spline::FromControlPoints(Spline{{Point{0, 0, 0}, Point{0, 0, 10}, Point{0, 0, 20}, Point{0, 0, 30}}});
    EXPECT_EQ(Spline::Eval(up, 2048), (Point{0, 0, 15}));

    const Box b = kDegenerate.Bounds();
    EXPECT_EQ(b.min, P(-300, 100));
    EXPECT_EQ(b.max, P(501, 901));
}

TEST(Spline, LengthAndCoefficientForLength) {
    const Spline straight{{P(0, 0), P(6000, 0), P(13000, 0), P(19000, 0)}};
    EXPECT_EQ(straight.GetLength(), 19000);
    EXPECT_EQ(kUniform.GetLength(), 9000);
    // Chords in 3D; each integer chord length may lose up to one unit.
    EXPECT_NEAR(Spline({{Point{0, 0, 0}, Point{0, 0, 0}, Point{3000, 0, 4000}, Point{3000, 0, 4000}}}).GetLength(), 5000, 19);

    EXPECT_NEAR(kUniform.GetCoefForLength(4500, true), 2048, 2);
    EXPECT_NEAR(kUniform.GetCoefForLength(4500, false), 2048, 2);
    EXPECT_NEAR(kUniform.GetCoefForLength(900, false), 4096 - 410, 2);
    EXPECT_EQ(kUniform.GetCoefForLength(20000, true), 4096);
    EXPECT_EQ(kUniform.GetCoefForLength(20000, false), 0);
    EXPECT_EQ(kUniform.GetCoefForLength(0, true), 0);
    EXPECT_EQ(kDegenerate.GetCoefForLength(50, true), 0);
}

TEST(Spline, Direction) {
    Point before, after;
    const Point d = kUniform.GetDirection(0, &before, &after);
    // step = 204800 / 9000 = 22: the points at 0 and 22, never a negative parameter.
    EXPECT_EQ(before, P(0, 0));
    EXPECT_EQ(after, P(48, 0));
    EXPECT_EQ(d, P(48, 0));
    const Point end = kUniform.GetDirection(4096, &before, &after);
    EXPECT_EQ(after, P(9000, 0));
    EXPECT_GT(end.x, 0);
    EXPECT_EQ(kDegenerate.GetDirection(1000), P(0, 0));
}

TEST(Spline, ClosestPointEndsForAnyPrecision) {
    for (int32_t precision : {-100, -1, 0, 1, 5, 64, 100000}) {
        int32_t t = -1;
        const Point p = kUniform.GetClosestPoint(P(4500, 300), 0, 4096, &t, precision);
        const int32_t slack = precision > 1 ? 8 * precision : 8;
        EXPECT_NEAR(t, 2048, slack) << precision;
        EXPECT_NEAR(p.x, 4500, 3 * slack) << precision;
        EXPECT_EQ(p.y, 0);
    }
    int32_t t = -1;
    EXPECT_EQ(kUniform.GetClosestPoint(P(-500, 0), 1000, 3000, &t), P(2197, 0));
    EXPECT_EQ(t, 1000);
    EXPECT_EQ(kUniform.GetClosestPoint(P(0, 0), 777, 777, &t), Spline::Eval2D(Spline::FromControlPoints(kUniform), 777));
    EXPECT_EQ(t, 777);
    EXPECT_EQ(kDegenerate.GetClosestPoint(P(0, 0), 0, 4096, &t), P(100, 100));
    EXPECT_EQ(t, 0);
    // Far beyond the starting best distance the search still answers a curve point.
    const Spline wide{{P(-2000000000, 0), P(-1000000000, 0), P(1000000000, 0), P(2000000000, 0)}};
    EXPECT_EQ(wide.GetClosestPoint(P(-2000000000, 2000000000), 0, 4096, &t).y, 0);
}

TEST(Spline, SampleCounts) {
    std::vector<Point> out = {P(1, 1)};
    kUniform.Sample(0, 0, 4096, out);
    EXPECT_TRUE(out.empty());
    kUniform.Sample(1, 1000, 4096, out);
    EXPECT_EQ(out, (std::vector<Point>{P(2197, 0)}));
    kUniform.Sample(3, 0, 4096, out);
    EXPECT_EQ(out, (std::vector<Point>{P(0, 0), P(4500, 0), P(9000, 0)}));
    kUniform.Sample(3, 4096, 0, out);
    EXPECT_EQ(out, (std::vector<Point>{P(9000, 0), P(4500, 0), P(0, 0)}));
}

TEST(Spline, Curvature) {
    EXPECT_EQ(kUniform.GetCurvature(1000), (Point{0, 0, 0}));
    EXPECT_EQ(kDegenerate.GetCurvature(100000000), (Point{0, 0, 0}));  // no step fits
    const Spline ramp{{Point{0, 0, 0}, Point{3000, 0, 3000}, Point{6000, 0, 6000}, Point{9000, 0, 9000}}};
    // A straight ramp does not turn: turning is measured in the ground plane.
    const Point r = ramp.GetCurvature(1000);
    EXPECT_EQ(r.x, 0);
    EXPECT_NEAR(r.z, 45, 1);
    // A quarter turn: turning angles appear, no slope without heights.
    const Spline bend{{P(0, 0), P(5000, 0), P(10000, 5000), P(10000, 10000)}};
    const Point b = bend.GetCurvature(1000);
    EXPECT_GT(b.x, 0);
    EXPECT_LT(b.x, 45);
    EXPECT_EQ(b.x, b.y);
    EXPECT_EQ(b.z, 0);
    EXPECT_EQ(Spline{}.GetCurvature(1000), P(0, 0));
}

TEST(Spline, BandCellsOfAStraightSegment) {
    const Spline road{{P(0, 0), P(1000, 0), P(2000, 0), P(3000, 0)}};
    std::vector<BandCell> cells;
    road.VisitBandCells(cells);
    std::set<std::pair<int32_t, int32_t>> seen;
    for (const BandCell& c : cells) {
        EXPECT_EQ(c.x % 200, 0);
        EXPECT_EQ(c.y % 200, 0);
        EXPECT_GE(c.x, 0);
        EXPECT_LE(c.x, 3000);
        EXPECT_GE(c.y, -600);
        EXPECT_LE(c.y, 600);
        EXPECT_EQ(c.z, NoZ);
        EXPECT_NEAR(c.t, c.x * 4096 / 3000, 3) << c.x;
        EXPECT_TRUE(seen.insert({c.x, c.y}).second) << c.x << "," << c.y;
    }
    // Every corner of the band: x 0..3000 and y -600..600 in steps of 200.
    EXPECT_EQ(cells.size(), 16u * 7u);
    // The list is the caller's: a second visit appends.
    road.VisitBandCells(cells);
    EXPECT_EQ(cells.size(), 2u * 16u * 7u);
    std::vector<BandCell> none;
    Spline{}.VisitBandCells(none);
    EXPECT_TRUE(none.empty());
}

TEST(Spline, OffsetPolyline) {
    const Point line[] = {P(0, 0), P(100, 0), P(100, 100)};
    std::vector<Point> out;
    OffsetPolyline2D(line, 3, 10, out, true);
    EXPECT_EQ(out, (std::vector<Point>{P(0, 10), P(93, 7), P(90, 100)}));
    OffsetPolyline2D(line, 2, 10, out, false);
    EXPECT_EQ(out, (std::vector<Point>{P(0, -10), P(100, -10)}));
    OffsetPolyline2D(line, 0, 10, out, false);
    EXPECT_TRUE(out.empty());
}

TEST(InterpolatedValue, RemapClamped) {
    const InterpolatedValue v{100, 200, 1000, 2000};
    EXPECT_EQ(RemapClamped(v, 0), 100);
    EXPECT_EQ(RemapClamped(v, 1500), 150);
    EXPECT_EQ(RemapClamped(v, 1999), 199);
    EXPECT_EQ(RemapClamped(v, 5000), 200);
    EXPECT_EQ(RemapClamped(InterpolatedValue{7, 9, 50, 50}, 100), 7);
    // 64-bit product: no wrap for long spans and large values.
    EXPECT_EQ(RemapClamped(InterpolatedValue{0, 2000000000, 0, 2000000000}, 1000000000), 1000000000);
}

// Moves between the limits of both the values and the clock: every result lies between the start
// and the target and on the straight line between them, never wrapped to the other side.
TEST(InterpolatedValue, MovesAcrossTheWholeRangeStayBetweenTheirEnds) {
    const struct {
        InterpolatedValue v;
        int32_t now;
        int32_t expected;
    } cases[] = {
        {{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, INT32_MAX - 1, INT32_MAX - 1},
        {{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, 0, 0},
        {{INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, INT32_MAX, INT32_MAX},
        {{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}, INT32_MAX - 1, INT32_MIN + 1},
        {{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}, -1, 0},
        {{INT32_MIN, INT32_MAX, 0, INT32_MAX}, INT32_MAX / 2, -2},
        {{0, INT32_MAX, INT32_MIN, INT32_MAX}, INT32_MAX - 2, INT32_MAX - 1},
    };
    for (const auto& c : cases) {
        const int32_t got = RemapClamped(c.v, c.now);
        EXPECT_EQ(got, c.expected) << c.v.startValue << " -> " << c.v.targetValue << " at " << c.now;
        EXPECT_GE(got, std::min(c.v.startValue, c.v.targetValue));
        EXPECT_LE(got, std::max(c.v.startValue, c.v.targetValue));
    }
}

// A fade of the longest duration a script can give, from a late clock or from the far past, and
// a second move started in its middle, all end on their targets without a wrap on the way.
TEST(InterpolatedValue, TheLongestFadesSaturateInsteadOfWrapping) {
    InterpolatedValue v;
    v.Set(0, INT32_MIN, 0);
    v.Set(-5, INT32_MAX, INT32_MAX);  // some 24.8 days of milliseconds
    EXPECT_EQ(v.endTime, INT32_MAX - 5);
    int32_t last = INT32_MIN;
    for (int32_t t = -5; t < INT32_MAX - 4 - (1 << 24); t += 1 << 24) {
        const int32_t now = RemapClamped(v, t);
        EXPECT_GE(now, last) << t;  // rising all the way
        last = now;
    }
    EXPECT_EQ(RemapClamped(v, INT32_MAX), INT32_MAX);
    v.Set(INT32_MAX / 2, INT32_MIN, INT32_MAX);
    EXPECT_EQ(v.endTime, INT32_MAX);
    EXPECT_GT(v.startValue, -100);  // about halfway up, from where it stood
    EXPECT_LT(v.startValue, 100);
    EXPECT_EQ(RemapClamped(v, INT32_MAX), INT32_MIN);
    v.Set(INT32_MIN + 10, 7, -INT32_MAX);  // a fade back in time ends at the earliest time
    EXPECT_EQ(v.endTime, INT32_MIN);
}

TEST(InterpolatedValue, SetRestartsFromTheValueReached) {
    InterpolatedValue v;
    v.Set(0, 100, 0);
    EXPECT_EQ(RemapClamped(v, 0), 100);
    EXPECT_EQ(v.startTime, v.endTime);
    v.Set(0, 0, 0);
    v.Set(0, 100, 1000);
    EXPECT_EQ(RemapClamped(v, 500), 50);
    v.Set(500, 0, 1000);
    EXPECT_EQ(v.startValue, 50);
    EXPECT_EQ(v.startTime, 500);
    EXPECT_EQ(v.endTime, 1500);
    EXPECT_EQ(RemapClamped(v, 1000), 25);
    EXPECT_EQ(RemapClamped(v, 9999), 0);
    // A move that would end past the largest time ends there, still rising from where it stood.
    v.Set(2000000000, 1000, 2000000000);
    EXPECT_EQ(v.endTime, INT32_MAX);
    EXPECT_GT(v.endTime, v.startTime);
    EXPECT_EQ(RemapClamped(v, INT32_MAX), 1000);
}

TEST(InterpolatedColor, ChannelsPackingAndStreamForm) {
    InterpolatedColor c;
    c.Set(0x80FF0000u, 10, 0);
    EXPECT_EQ(c.red.targetValue, 255);
    EXPECT_EQ(c.green.targetValue, 0);
    EXPECT_EQ(c.blue.targetValue, 0);
    EXPECT_EQ(c.alpha.targetValue, 128);
    EXPECT_EQ(PackColorFromCurves(10, c, false), 0x80FF0000u);
    c.Set(0x80FF8000u, 10, 0);
    EXPECT_EQ(PackColorFromCurves(10, c, true), 0x80FF3700u);  // 128 -> 55 on the 2.2 curve
    // Each channel moves from where it stood (0x80FF8000) halfway to 0xFF0000FF.
    c.Set(0xFF0000FFu, 100, 100);
    EXPECT_EQ(PackColorFromCurves(150, c, false), 0xBF80407Fu);

    const std::string bytes = TestSupport::WritePersisted([&](IPersistStream* s) { ASSERT_EQ(c.Persist(s), nullptr); });
    ASSERT_EQ(bytes.size(), 64u);
    auto in = TestSupport::ReadPersisted(bytes);
    InterpolatedColor back;
    ASSERT_EQ(back.Persist(in.Get()), nullptr);
    EXPECT_EQ(PackColorFromCurves(150, back, false), 0xBF80407Fu);
    EXPECT_EQ(back.alpha.endTime, 200);
    InterpolatedValue cut;
    auto short_ = TestSupport::ReadPersisted(bytes.substr(0, 10));
    EXPECT_EQ(cut.Persist(short_.Get()), Err::BlockError);
}
