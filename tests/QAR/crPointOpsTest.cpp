// Point and box arithmetic beyond the core operations: the ends of the integer range, the
// deterministic sine and cosine, and the box forms.
#include "QAR/crPointOps.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace QAR;

namespace {

TEST(PointOps, RemaindersAndScales) {
    // The remainder takes the sign of the dividend, so -7 by 3 gives -1 and not 2. A divisor of 0
    // gives 0 for x and y and drops z.
    EXPECT_EQ(Mod(Point{-7, 7, 5}, 3), (Point{-1, 1, 2}));
    EXPECT_EQ(Mod(Point{4, 6, NoZ}, 3), (Point{1, 0, NoZ}));
    EXPECT_EQ(Mod(Point{4, 6, 1}, 0), (Point{0, 0, NoZ}));
    // The most negative value by -1 traps in hardware; its remainder is 0.
    EXPECT_EQ(Mod(Point{INT32_MIN, INT32_MIN, INT32_MIN}, -1), (Point{0, 0, 0}));
    EXPECT_EQ(ScalePerMille(Point{1000, -2000, 3000}, 500, 1500, 1), (Point{500, -3000, 3}));
    EXPECT_EQ(ScalePerMille(Point{1000, 2000, NoZ}, 1, 1, 1), (Point{1, 2, NoZ}));
}

TEST(PointOps, MulDivAddIn64Bits) {
    // The product 6000000000 does not fit in 32 bits, though the quotient does.
    EXPECT_EQ(MulDivAdd(2000000000, 3, 4, 0), 1500000000);
    // Division cuts towards zero: -3.5 becomes -3.
    EXPECT_EQ(MulDivAdd(-7, 1, 2, 0), -3);
    EXPECT_EQ(MulDivAdd(7, 3, 2, 1), 11);
    EXPECT_EQ(MulDivAdd(INT32_MIN, 1, -1, 0), INT32_MIN);  // the quotient is cut to 32 bits
    // The addend goes in before the division: for y, (2 * 3 + 1) / 2 is 3, while adding afterwards
    // would give 4.
    EXPECT_EQ(MulDivAdd(Point{1, 2, NoZ}, 3, 2, 1), (Point{2, 3, NoZ}));
}

TEST(PointOps, DotCrossAndLimitedLength) {
    EXPECT_EQ(Dot32(Point{1, 2, 3}, Point{4, 5, 6}), 32);
    EXPECT_EQ(Dot32(Point{1, 2, NoZ}, Point{4, 5, 6}), 14);
    EXPECT_EQ(Dot32(Point{65536, 0, NoZ}, Point{65536, 0, NoZ}), 0);  // wraps
    EXPECT_EQ(Cross100(Point{100, 0, 0}, Point{0, 100, 0}), (Point{0, 0, 100}));
    // The product is -10000, yet the result is -99 and not -100, so swapping the operands does not
    // simply change the sign.
    EXPECT_EQ(Cross100(Point{0, 100, NoZ}, Point{100, 0, NoZ}), (Point{0, 0, -99}));  // no z reads 0
    // 4e18 / 100 is far beyond 32 bits, and the result stops at the largest value instead of
    // wrapping as Dot32 does.
    EXPECT_EQ(Cross100(Point{2000000000, 0, 0}, Point{0, 2000000000, 0}), (Point{0, 0, INT32_MAX}));

    Point p{30, 40, NoZ};
    // The length is exactly 50, which counts as within the limit; true means the point was
    // shortened.
    EXPECT_FALSE(LimitLen(p, 50));
    EXPECT_TRUE(LimitLen(p, 5));
    EXPECT_EQ(p, (Point{3, 4, NoZ}));
    // 46341 squared wraps in 32 bits; in 64 bits (3, 4) is short enough.
    EXPECT_FALSE(LimitLen(p, 46341));
    EXPECT_EQ(p, (Point{3, 4, NoZ}));
}

TEST(PointOps, SineAndCosineOfArcMinutes) {
    const struct {
        int32_t arcMinutes;
        double sine, cosine;
    } quarters[] = {{0, 0, 1}, {5400, 1, 0}, {10800, 0, -1}, {16200, -1, 0}, {21600, 0, 1}, {-5400, -1, 0},
                    {INT32_MIN, 0, 0}};
    for (const auto& q : quarters) {
        double s, c;
        SinCosArcMinutes(q.arcMinutes, s, c);
        // A turn has 21600 arc minutes. Whole turns are removed before multiplying by pi to keep
        // the reference accurate: INT32_MIN leaves -11648.
        const double r = double(q.arcMinutes % 21600) * 3.14159265358979323846 / 10800;
        // The sine and cosine listed for INT32_MIN are mere fillers, so it is checked against the
        // library functions alone.
        if (q.arcMinutes != INT32_MIN) {
            EXPECT_EQ(s, q.sine) << q.arcMinutes;
            EXPECT_EQ(c, q.cosine) << q.arcMinutes;
        }
        EXPECT_NEAR(s, std::sin(r), 1e-15) << q.arcMinutes;
        EXPECT_NEAR(c, std::cos(r), 1e-15) << q.arcMinutes;
    }
    // The reference's own argument carries the rounding of a * pi, up to about 1e-15 a turn away.
    for (int32_t a = -21600; a <= 21600; a += 7) {
        double s, c;
        SinCosArcMinutes(a, s, c);
        const double r = a * 3.14159265358979323846 / 10800;
        ASSERT_NEAR(s, std::sin(r), 4e-15) << a;
        ASSERT_NEAR(c, std::cos(r), 4e-15) << a;
    }
    EXPECT_EQ(RotatePrecise(Point{100, 0, 3}, 5400), (Point{0, 100, 3}));
    EXPECT_EQ(RotatePrecise(Point{1000, 0, NoZ}, 2700), (Point{707, 707, NoZ}));
    // At 45 degrees x cancels to 0, while y would be about 1.41 times INT32_MAX.
    EXPECT_EQ(RotatePrecise(Point{INT32_MAX, INT32_MAX, NoZ}, 2700), (Point{0, INT32_MAX, NoZ}));  // saturates
    // The y value comes first, and results run from minus to plus half a turn.
    EXPECT_EQ(Atan2ArcMinutes(1, 0), 5400);
    EXPECT_EQ(Atan2ArcMinutes(0, -1), 10800);
    EXPECT_EQ(Atan2ArcMinutes(-1, 0), -5400);
    EXPECT_EQ(Atan2ArcMinutes(1, 1), 2700);
    EXPECT_EQ(Atan2ArcMinutes(0, 0), 0);
}

TEST(PointOps, BoxForms) {
    const Box b3{{0, 0, 0}, {10, 20, 30}};
    const Box b2{{0, 0, NoZ}, {10, 20, NoZ}};
    EXPECT_TRUE(Is3D(b3));
    EXPECT_FALSE(Is3D(Box{{0, 0, 0}, {10, 20, NoZ}}));
    EXPECT_TRUE(Contains3D(b3, Point{0, 0, 0}));
    // The lower corner belongs to the box, the upper one does not.
    EXPECT_FALSE(Contains3D(b3, Point{0, 0, 30}));
    EXPECT_EQ(SizeOf(b3), (Point{10, 20, 30}));
    EXPECT_EQ(SizeOf(b2), (Point{10, 20, NoZ}));
    // A box with its corners reversed has size 0, never a negative one.
    EXPECT_EQ(SizeOf(Box{{10, 10, 10}, {0, 0, 0}}), (Point{0, 0, 0}));
    EXPECT_EQ(ScalePerMille(b3, 500, 2000, 1000).max, (Point{5, 40, 30}));
    const Box mixed = ScalePerMille(Box{{0, 0, 5}, {10, 20, NoZ}}, 1000, 1000, 1000);
    // With z on one corner only, scaling drops it from both.
    EXPECT_EQ(mixed.min, (Point{0, 0, NoZ}));
    // Takes the smaller and larger value on each axis; NoZ ranks above every real z, so it ends up
    // in max.
    EXPECT_EQ(BoxFromDiagonal(Point{5, 0, 1}, Point{0, 5, NoZ}).min, (Point{0, 0, 1}));
    EXPECT_EQ(BoxFromDiagonal(Point{5, 0, 1}, Point{0, 5, NoZ}).max, (Point{5, 5, NoZ}));
}

}  // namespace
