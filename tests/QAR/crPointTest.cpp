/*
 * Pins down the exact results of the integer square roots, the table trigonometry, the real-valued
 * helpers, and the point and box arithmetic. Most tests walk a table of inputs and expected
 * results; others compare against the standard library within a tolerance. Through the point and
 * box tests runs NoZ, the z of a point without height, and much of what they check is whether it
 * spreads to a result or is ignored. The last test sends points through a byte stream and back.
 */
#include "QAR/crPoint.h"

#include <gtest/gtest.h>

#include "support/PersistStreams.h"

#include <cmath>
#include <cstdint>

using namespace QAR;

namespace {

// The double estimate can be off because a double holds only 53 significant bits, so the loops
// step r until r*r <= v < (r+1)^2. For v = 2^64 - 1 the estimate is 2^32, and one step down gives
// 4294967295. The products need 128 bits: (2^32)^2 would wrap to 0 in 64.
uint64_t ExactSqrt(uint64_t v) {
    using U = unsigned __int128;
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (U(r) * r > v) --r;
    while (U(r + 1) * (r + 1) <= v) ++r;
    return r;
}

}  // namespace

// ---- Square roots ----

TEST(IntSqrt, KnownValues) {
    // The values come mostly in pairs on either side of a perfect square. 0xFFFE0001 is 65535^2,
    // the largest square in 32 bits, so the root stays 65535 from there up to 0xFFFFFFFF.
    const struct {
        uint32_t v, root;
    } cases[] = {{0, 0},         {1, 1},         {255, 15},           {256, 16},
                 {1023, 31},     {1024, 32},     {65535, 255},        {65536, 256},
                 {0xFFFFFF, 4095}, {0x1000000, 4096}, {0xFFFE0000, 65534}, {0xFFFE0001, 65535},
                 {0xFFFFFFFF, 65535}};
    for (const auto& c : cases) EXPECT_EQ(IntSqrt(c.v), c.root) << c.v;
}

TEST(IntSqrt, EverySquareBoundary) {
    // Every k^2 and k^2 - 1 below 2^32: the only places where the floor can be off by one.
    for (uint64_t k = 1; k <= 65535; ++k) {
        const uint32_t sq = static_cast<uint32_t>(k * k);
        ASSERT_EQ(IntSqrt(sq), k) << sq;
        ASSERT_EQ(IntSqrt(sq - 1), k - 1) << sq - 1;
        // The end of the range for k = 65535 is 0xFFFFFFFF, which KnownValues covers.
        if (k < 65535) {
            ASSERT_EQ(IntSqrt(sq + 2 * uint32_t(k)), k) << sq + 2 * k;  // (k+1)^2 - 1
        }
    }
}

TEST(IntSqrt, FullSweepInReleaseBuilds) {
#ifndef NDEBUG
    GTEST_SKIP() << "the sweep of every 32-bit value runs in optimised builds only";
#else
    uint32_t root = 0;
    // The counter has 64 bits because a 32-bit one would wrap after 0xFFFFFFFF and the loop would
    // never end.
    for (uint64_t v = 0; v <= 0xFFFFFFFFull; ++v) {
        // The expected root grows by one exactly when v reaches the next square, so the reference
        // needs no square root of its own.
        if ((uint64_t(root) + 1) * (root + 1) == v) ++root;
        if (IntSqrt(static_cast<uint32_t>(v)) != root) FAIL() << v;
    }
#endif
}

TEST(IntSqrt64, LargeValuesLoseLowBits) {
    EXPECT_EQ(IntSqrt64(uint64_t(1) << 40), uint64_t(1) << 20);
    EXPECT_EQ(IntSqrt64((uint64_t(1) << 32) + 3), 65536u);
    EXPECT_EQ(IntSqrt64(0xFFFFFFFFu), 65535u);
    // The shifted form: floor(sqrt(v / 4^k)) * 2^k, never above the true root.
    for (uint64_t v : {uint64_t(1) << 50, (uint64_t(3) << 60) + 12345, ~uint64_t(0)}) {
        EXPECT_LE(IntSqrt64(v), ExactSqrt(v));
        // This bounds the loss: for all ones the true root is 4294967295, and results down to
        // 4293918719 pass.
        EXPECT_GE(IntSqrt64(v) + (uint64_t(1) << 20), ExactSqrt(v));
    }
}

// ---- Trigonometry ----

TEST(SinCos4096, QuadrantsAndReduction) {
    const struct {
        // Sine and cosine are scaled so that 4096 is 1.0. The cosine fits the truncated root of
        // 4096^2 - sine^2: at 88 degrees that is the root of 16380, so 127. Negative angles wrap
        // upwards: -721 is the same as 359, and INT32_MIN leaves -128, which is 232 degrees.
        int32_t degrees, sine, cosine;
    } cases[] = {
        {0, 0, 4096},       {30, 2048, 3547},     {45, 2896, 2896},    {88, 4094, 127},
        {89, 4095, 90},     {90, 4096, 0},        {120, 3547, -2048},  {180, 0, -4096},
        {210, -2048, -3547}, {270, -4096, 0},     {300, -3547, 2048},  {359, -71, 4095},
        {360, 0, 4096},     {450, 4096, 0},       {-90, -4096, 0},     {-30, -2048, 3547},
        {-721, -71, 4095},  {INT32_MIN, -3228, -2521},
    };
    for (const auto& c : cases) {
        // No expected value is 1, so an output that the call leaves unwritten shows up as a
        // failure.
        int32_t s = 1, co = 1;
        SinCos4096(c.degrees, s, co);
        EXPECT_EQ(s, c.sine) << c.degrees;
        EXPECT_EQ(co, c.cosine) << c.degrees;
    }
}

TEST(SinCos4096, IntSinAndIntCosAgreeWithTable) {
    for (int32_t d = -720; d <= 720; ++d) {
        int32_t s, c;
        SinCos4096(d, s, c);
        ASSERT_EQ(IntSin(d), s) << d;
        // IntCos reads the sine column, which differs from the derived cosine by at most a few units.
        ASSERT_LE(std::abs(IntCos(d) - c), 40) << d;
    }
    EXPECT_EQ(IntCos(88), 143);  // the rounded sine of 2 degrees, not the table's derived 127
}

TEST(SinCosF, FloatTable) {
    float s, c;
    SinCosF(30, s, c);
    EXPECT_EQ(s, 0.5f);
    EXPECT_EQ(c, 0.866025f);
    SinCosF(63, s, c);
    // The comparison is exact, down to the last of six decimals. The true cosine of 63 degrees is
    // about 0.4539905, so a computed value would not pass here.
    EXPECT_EQ(c, 0.453991f);
    SinCosF(268, s, c);
    EXPECT_EQ(s, -0.999391f);
    EXPECT_EQ(c, -0.034900f);
    EXPECT_EQ(SinF(1), 0.017452f);
    EXPECT_EQ(CosF(0), 1.0f);
    EXPECT_EQ(CosF(180), -1.0f);
}

TEST(IntAtan2, Cases) {
    const struct {
        // Sixty units make a degree, so 45 degrees is 2700. The origin gives 0, and the negative x
        // axis gives +10800. INT32_MIN has no positive counterpart in 32 bits, yet must still land
        // on -135 degrees, which is -8100.
        int32_t y, x, arcMinutes;
    } cases[] = {
        {0, 0, 0},       {0, 5, 0},          {1, 1, 2700},      {0, -5, 10800},  {-1, 0, -5400},
        {1, 0, 5400},    {-1, -1, -8100},    {1, -1, 8100},     {-1, 1, -2700},  {1, 2, 1594},
        {2, 1, 3806},    {100, 173, 1802},   {INT32_MIN, INT32_MIN, -8100},
    };
    for (const auto& c : cases) EXPECT_EQ(IntAtan2(c.y, c.x), c.arcMinutes) << c.y << "," << c.x;
    // Within a few arc-minutes of the true angle all around the circle.
    for (int32_t d = -179; d <= 180; ++d) {
        const double r = d * 3.14159265358979 / 180;
        const int32_t y = int32_t(std::lround(100000 * std::sin(r)));
        const int32_t x = int32_t(std::lround(100000 * std::cos(r)));
        ASSERT_NEAR(IntAtan2(y, x), d * 60, 2) << d;
    }
}

TEST(IntAsinDegrees, NearestTableIndex) {
    const struct {
        // The answer is the degree whose sine lies nearest. Sines 0 and 71 meet at 35.5, so 35
        // gives 0 and 36 gives 1; 71 and 143 meet at 107, which goes up to 2. Inputs beyond 4096
        // either way end at 90 or -90.
        int32_t v, degrees;
    } cases[] = {{0, 0},      {71, 1},     {-71, -1},     {2048, 30},   {-2048, -30},  {4096, 90},
                 {5000, 90},  {-9999, -90}, {4094, 88},   {35, 0},      {36, 1},       {106, 1},
                 {107, 2} /* halfway goes up */, {INT32_MIN, -90}};
    for (const auto& c : cases) EXPECT_EQ(IntAsinDegrees(c.v), c.degrees) << c.v;
    // The round trip works only while neighbouring degrees have different sines; near the top they
    // are just one apart: 4094, 4095, 4096.
    for (int32_t d = 0; d <= 90; ++d) ASSERT_EQ(IntAsinDegrees(IntSin(d)), d);
}

TEST(RealFunctions, AtanFamilyIsCloseToTheLibrary) {
    // The short series is good to about 1e-7 next to 0.5, where its last term weighs most.
    for (double x = -20; x <= 20; x += 0.01) ASSERT_NEAR(Atan(x), std::atan(x), 2e-7) << x;
    for (double x = -1; x <= 1; x += 0.001) ASSERT_NEAR(Asin(x), std::asin(std::fmax(-1, std::fmin(1, x))), 2e-7) << x;
    for (int i = 0; i < 360; ++i) {
        const double r = i * 3.14159265358979 / 180;
        ASSERT_NEAR(Atan2(std::sin(r) * 7, std::cos(r) * 7), std::atan2(std::sin(r), std::cos(r)), 2e-7) << i;
    }
    // Two tiny arguments count as the origin and give 0, not the 135 degrees their signs would
    // suggest.
    EXPECT_EQ(Atan2(1e-9, -1e-9), 0.0);
    EXPECT_EQ(Asin(2), Asin(1));
    // This pins the series' own result; the double nearest to pi/4 prints as 0.7853981633974483.
    EXPECT_EQ(Atan(1), 0.7853981633974475);
}

TEST(RealFunctions, NormalizeAngle180) {
    const struct {
        // Results lie in (-180, 180], so -180 comes back as 180, and 725 loses two turns to become
        // 5.
        float in, out;
    } cases[] = {{-180, 180}, {180, 180}, {-179.5f, -179.5f}, {540, 180}, {-540, 180}, {725, 5}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(NormalizeAngle180(c.in), c.out) << c.in;
    // Huge or infinite angles end instead of stepping forever.
    const float huge = NormalizeAngle180(1e30f);
    EXPECT_TRUE(huge > -180 && huge <= 180);
    EXPECT_TRUE(std::isnan(NormalizeAngle180(INFINITY)));
    EXPECT_EQ(FAbs(-2.5f), 2.5f);
    EXPECT_EQ(FSqrt(16.0f), 4.0f);
    // Rounds down, not toward zero, which would give -1.
    EXPECT_EQ(FFloor(-1.5f), -2.0f);
}

// ---- Points ----

TEST(Point, DefaultAndOrigin) {
    Point p;
    EXPECT_EQ(p, (Point{0, 0, NoZ}));
    EXPECT_EQ(OriginPoint, p);
    EXPECT_FALSE(p.HasZ());
}

TEST(Point, NoHeightInPlaceVersusNewValue) {
    const Point withZ{1, 2, 3}, noZ{10, 20, NoZ};
    // The operators that make a new value lose the height when either side lacks one, whichever
    // side it is.
    EXPECT_EQ(withZ + noZ, (Point{11, 22, NoZ}));
    EXPECT_EQ(noZ + withZ, (Point{11, 22, NoZ}));
    EXPECT_EQ(withZ - noZ, (Point{-9, -18, NoZ}));
    EXPECT_EQ(withZ + withZ, (Point{2, 4, 6}));

    // In place, the left side decides, so a += b and a = a + b can differ: here z is 3 with the
    // first and NoZ with the second.
    Point a = withZ;
    a += noZ;
    EXPECT_EQ(a, (Point{11, 22, 3})) << "a missing right z leaves the left z";
    Point b = noZ;
    b += withZ;
    EXPECT_EQ(b, (Point{11, 22, NoZ})) << "a missing left z stays missing";

    // Scaling and negating must skip a missing z, or NoZ would turn into an ordinary height.
    EXPECT_EQ(noZ * 3, (Point{30, 60, NoZ}));
    EXPECT_EQ(noZ / 3, (Point{3, 6, NoZ}));
    Point n = noZ;
    n.Negate();
    EXPECT_EQ(n, (Point{-10, -20, NoZ}));
    n = withZ;
    n.Negate();
    EXPECT_EQ(n, (Point{-1, -2, -3}));
    EXPECT_EQ(Point::Max(withZ, Point{0, 5, 9}), (Point{1, 5, 9}));
    // NoZ is the largest int32_t, so a plain minimum would pick 3; the missing height has to win
    // instead.
    EXPECT_EQ(Point::Min(withZ, noZ), (Point{1, 2, NoZ}));
}

TEST(Point, DivisionByZeroAndByMinusOne) {
    // Dividing by zero gives the origin and drops the height, even though the left side has one.
    EXPECT_EQ((Point{5, 6, 7} / 0), (Point{0, 0, NoZ}));
    EXPECT_EQ((Point{-7, 7, 9} / 2), (Point{-3, 3, 4}));
    // Wraps like the rest of 32-bit arithmetic instead of trapping.
    EXPECT_EQ((Point{INT32_MIN, 4, NoZ} / -1), (Point{INT32_MIN, -4, NoZ}));
}

TEST(Point, Lengths) {
    const Point p{3, 4, 12};
    EXPECT_EQ(p.Len2DSquared(), 25u);
    EXPECT_EQ(p.Len2(), 169u);
    EXPECT_EQ(p.Len2D(), 5);
    EXPECT_EQ(p.Len(), 13);
    EXPECT_EQ((Point{3, 4, NoZ}).Len(), 5);
    const Point q{0, 0, 0}, r{0, 0, NoZ};
    EXPECT_EQ(p.DistSquared(q), 169u);
    // A height missing on one side makes the distance planar: 9 + 16 = 25, without the 144 from z.
    EXPECT_EQ(p.DistSquared(r), 25u);
    EXPECT_EQ(p.Dist2D(r), 5);
    EXPECT_TRUE(p.Equal2D(Point{3, 4, NoZ}));
    EXPECT_NE(p, (Point{3, 4, NoZ}));
    // Squares are 64-bit.
    const Point big{INT32_MIN, INT32_MIN, NoZ};
    // Two squares of 2^62 add up to 2^63, which fits an unsigned 64-bit result but not a signed
    // one.
    EXPECT_EQ(big.Len2DSquared(), uint64_t(1) << 63);
}

TEST(Point, SetLen) {
    Point p{3, 4, NoZ};
    p.SetLen(10);
    EXPECT_EQ(p, (Point{6, 8, NoZ}));
    Point q{0, 0, 5};
    q.SetLen(26);
    EXPECT_EQ(q, (Point{0, 0, 26}));
    Point zero{0, 0, 0};
    zero.SetLen(7);
    // A zero vector has no direction to scale, so the length goes to y.
    EXPECT_EQ(zero, (Point{0, 7, 0}));
}

TEST(Point, LerpRotateAngle) {
    // A quarter of the way, with fractions dropped: 50 / 4 gives 12 and 10 / 4 gives 2.
    EXPECT_EQ(Point::Lerp(Point{0, 0, 0}, Point{100, 50, 10}, 1, 4), (Point{25, 12, 2}));
    EXPECT_EQ(Point::Lerp(Point{0, 0, 0}, Point{100, 50, NoZ}, 1, 4), (Point{25, 12, NoZ}));
    // A zero denominator returns the start point without its height.
    EXPECT_EQ(Point::Lerp(Point{7, 8, 9}, Point{100, 50, 10}, 1, 0), (Point{7, 8, NoZ}));

    EXPECT_EQ(Point::Rotate(Point{1000, 0, 5}, 90), (Point{0, 1000, 5}));
    // x is 1000 * 3547 / 4096 = 865.9, cut to 865, and y is 1000 * 2048 / 4096 = 500.
    EXPECT_EQ(Point::Rotate(Point{1000, 0, NoZ}, 30), (Point{865, 500, NoZ}));

    const Point o{100, 100, NoZ};
    // The angle is that of the first point as seen from the second, counted from the positive x
    // axis toward positive y.
    EXPECT_EQ(Point::AngleTo(Point{100, 50, NoZ}, o), 270);
    EXPECT_EQ(Point::AngleTo(Point{150, 100, NoZ}, o), 0);
    EXPECT_EQ(Point::AngleTo(Point{100, 150, NoZ}, o), 90);
    EXPECT_EQ(Point::AngleTo(Point{50, 100, NoZ}, o), 180);
    // The true angle is about 359.94, so callers must expect 360 as well as 0.
    EXPECT_EQ(Point::AngleTo(Point{10000, -10, NoZ}, OriginPoint), 360);  // just below a full turn
}

TEST(Point, AngleDiffDegrees) {
    const struct {
        Point u, v;
        // The signed turn from u to v. Opposite directions give +180 in either order. From 135 to
        // -135 degrees the raw difference is -270, which folds to 90.
        int32_t diff;
    } cases[] = {
        {{1, 0}, {-1, 0}, 180},   {{-1, 0}, {1, 0}, 180},  {{1, 0}, {0, 1}, 90},
        {{0, 1}, {1, 0}, -90},    {{0, -1}, {0, 1}, 180},  {{1, 1}, {1, -1}, -90},
        {{-1, 1}, {-1, -1}, 90},  {{3, 3}, {6, 6}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(AngleDiffDegrees(c.u, c.v), c.diff) << c.u.x << "," << c.u.y;
}

// ---- Boxes ----

TEST(Box, FromPointAndValidity) {
    // The max corner is exclusive, so a box around one point reaches one unit further on each
    // axis. A missing z stays missing.
    EXPECT_EQ(Box::FromPoint(Point{1, 2, 3}).max, (Point{2, 3, 4}));
    EXPECT_EQ(Box::FromPoint(Point{1, 2, NoZ}).max, (Point{2, 3, NoZ}));
    EXPECT_EQ(Box::FromPoint2D(Point{1, 2, 3}).max, (Point{2, 3, NoZ}));
    EXPECT_TRUE(Box{}.IsEmpty());
    EXPECT_TRUE(Box{}.IsValid());
    // Reversed heights make a box invalid only if both corners have a z, as the next check shows.
    EXPECT_FALSE((Box{{0, 0, 5}, {1, 1, 4}}).IsValid());
    EXPECT_TRUE((Box{{0, 0, 5}, {1, 1, NoZ}}).IsValid());
    EXPECT_FALSE((Box{{0, 0}, {-1, 1}}).IsValid());
    const Box b{{0, 0}, {10, 10}};
    EXPECT_TRUE(b.Contains2D(Point{0, 9}));
    EXPECT_FALSE(b.Contains2D(Point{10, 9}));
    EXPECT_EQ(b.Center(), (Point{5, 5, NoZ}));
}

TEST(Box, AddPointAndUnion) {
    Box b;
    // An empty box takes the point as its whole extent instead of stretching from its old corners.
    b.AddPoint(Point{5, 6, 7});
    EXPECT_EQ(b.min, (Point{5, 6, 7}));
    EXPECT_EQ(b.max, (Point{6, 7, 8}));
    b.AddPoint(Point{2, 10, 9});
    EXPECT_EQ(b.min, (Point{2, 6, 7}));
    EXPECT_EQ(b.max, (Point{6, 11, 10}));
    // One point without height takes the height from the whole box.
    b.AddPoint(Point{3, 3, NoZ});
    EXPECT_EQ(b.min, (Point{2, 3, NoZ}));
    EXPECT_EQ(b.max, (Point{6, 11, NoZ}));

    Box u{{0, 0, 0}, {2, 2, 2}};
    // An empty box on the right changes nothing, and an empty one on the left, as with e below,
    // takes over the other box.
    u |= Box{};
    EXPECT_EQ(u.max, (Point{2, 2, 2}));
    u |= Box{{5, -1, 1}, {6, 1, 9}};
    EXPECT_EQ(u.min, (Point{0, -1, 0}));
    EXPECT_EQ(u.max, (Point{6, 2, 9}));
    u |= Box{{1, 1, NoZ}, {2, 2, NoZ}};
    EXPECT_EQ(u.min.z, NoZ);
    EXPECT_EQ(u.max.z, NoZ);
    Box e;
    e |= Box{{1, 1, 1}, {3, 3, 3}};
    EXPECT_EQ(e.min, (Point{1, 1, 1}));
}

TEST(Box, IntersectionAndOverlap) {
    const Box a{{0, 0, 0}, {10, 10, 10}}, b{{5, 5, 5}, {20, 20, 20}};
    const Box i = Box::Intersection(a, b);
    EXPECT_EQ(i.min, (Point{5, 5, 5}));
    EXPECT_EQ(i.max, (Point{10, 10, 10}));
    Box j = a;
    j &= Box{{5, 5, NoZ}, {20, 20, NoZ}};
    EXPECT_EQ(j.min, (Point{5, 5, NoZ}));
    EXPECT_EQ(j.max, (Point{10, 10, NoZ}));

    const struct {
        Box b, c;
        // The result depends on the order: 0 for no shared area, 1 if the first box lies wholly
        // within the second, equal boxes included, and 2 for any other overlap.
        int overlap;
    } cases[] = {
        {a, a, 1},
        {a, Box{{10, 0}, {20, 10}}, 0},            // touching at an edge
        {Box{{2, 2}, {4, 4}}, a, 1},               // inside
        {a, Box{{2, 2}, {4, 4}}, 2},               // contains the other
        {a, b, 2},
        {Box{}, a, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Box::Overlap(c.b, c.c), c.overlap);
}

TEST(Box, ArithmeticGrowRotateAlign) {
    Box b{{0, 0, 0}, {10, 20, NoZ}};
    b.Grow(1, 2, 3);
    EXPECT_EQ(b.min, (Point{-1, -2, -3}));
    EXPECT_EQ(b.max, (Point{11, 22, NoZ}));
    // NoZ as the amount leaves the heights alone.
    b.Grow(1, 1, NoZ);
    EXPECT_EQ(b.min.z, -3);
    b.GrowUniform(1);
    EXPECT_EQ(b.min, (Point{-3, -4, -4}));

    const Box c{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ((c + Point{1, 1, NoZ}).min, (Point{2, 3, NoZ}));
    Box d = c;
    // Corners are added pairwise. As with points, a missing z on the right keeps the left one in
    // place, so min.z stays 3 while max.z becomes 7.
    d += Box{{1, 1, NoZ}, {1, 1, 1}};
    EXPECT_EQ(d.min, (Point{2, 3, 3}));
    EXPECT_EQ(d.max, (Point{5, 6, 7}));
    EXPECT_EQ((c * 2).max, (Point{8, 10, 12}));
    d = c;
    d *= 3;
    EXPECT_EQ(d.min, (Point{3, 6, 9}));
    const Box z = c / 0;
    EXPECT_TRUE(z.IsEmpty());
    EXPECT_EQ(z.min, OriginPoint);

    // The corners turn to (0,0), (0,100), (-50,100) and (-50,0); the result is the upright box
    // around them, without height.
    const Box r = Box::Rotate(Box{{0, 0, 5}, {100, 50, 6}}, 90);
    EXPECT_EQ(r.min, (Point{-50, 0, NoZ}));
    EXPECT_EQ(r.max, (Point{0, 100, NoZ}));

    Box al{{-250, 150, 10}, {401, 399, 210}};
    al.AlignTo200();
    // Min is cut toward zero to a multiple of 200, so -250 becomes -200 and 150 becomes 0, while
    // max goes up: 401 to 600.
    EXPECT_EQ(al.min, (Point{-200, 0, 0}));
    EXPECT_EQ(al.max, (Point{600, 400, 400}));
}

// ---- Stream form ----

TEST(Point, PersistsAsThreeInt32AndStopsAtTheEnd) {
    Point pts[3] = {{1, -2, NoZ}, {0x01020304, 0, 7}, {-1, 5, 6}};
    // Persist serves both directions: the stream it is given decides whether the point is written
    // or read.
    const std::string bytes = TestSupport::WritePersisted([&](IPersistStream* s) {
        ASSERT_EQ(pts[0].Persist(s), nullptr);
        ASSERT_EQ(PersistPoints3(s, pts), nullptr);
    });
    EXPECT_EQ(bytes.size(), 48u);
    EXPECT_EQ(TestSupport::Hex(bytes.substr(0, 12)), "01 00 00 00 FE FF FF FF FF FF FF 7F");
    // pts[0] was written twice, as the single point and as the first of three, so pts[1] starts at
    // byte 24.
    EXPECT_EQ(TestSupport::Hex(bytes.substr(24, 4)), "04 03 02 01");

    auto in = TestSupport::ReadPersisted(bytes);
    Point single, three[3];
    EXPECT_EQ(single.Persist(in.Get()), nullptr);
    EXPECT_EQ(PersistPoints3(in.Get(), three), nullptr);
    EXPECT_EQ(single, pts[0]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i], pts[i]);

    // Twenty bytes hold one whole point and 8 of the 12 bytes of the next.
    auto cut = TestSupport::ReadPersisted(bytes.substr(0, 20));
    Point a, b;
    EXPECT_EQ(a.Persist(cut.Get()), nullptr);
    EXPECT_EQ(b.Persist(cut.Get()), Err::BlockError);
}
