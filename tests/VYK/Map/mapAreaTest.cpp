// Map areas: bounds, position tests and the classification of bucket rectangles at their edges,
// the line that crosses a bucket with both ends outside it, and the effective enumeration masks.
#include <gtest/gtest.h>

#include <climits>

#include "QAR/crGeometry.h"
#include "VYK/Map/mapArea.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using VYK::CMapAreaBox;
using VYK::CMapAreaCircle;
using VYK::CMapAreaLine;

Point P(int32_t x, int32_t y) { return Point{x, y, NoZ}; }
Box Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return Box{P(x0, y0), P(x1, y1)}; }

const Box kBucket = Rect(0, 0, 1600, 1600);

TEST(MapAreaBox, ContainsIsHalfOpen) {
    CMapAreaBox area(P(100, 100), P(200, 200));
    const struct {
        Point p;
        bool in;
    } cases[] = {{P(100, 100), true}, {P(199, 199), true}, {P(200, 150), false},
                 {P(150, 200), false}, {P(99, 150), false}, {P(150, 99), false}};
    for (const auto& c : cases) EXPECT_EQ(area.Contains(c.p), c.in) << c.p.x << "," << c.p.y;
    Box bounds;
    area.GetBounds(bounds);
    EXPECT_EQ(bounds.min, P(100, 100));
    EXPECT_EQ(bounds.max, P(200, 200));
}

TEST(MapAreaBox, SlotRectAtEdges) {
    const struct {
        Box area;
        int expected;
    } cases[] = {
        {Rect(0, 0, 1600, 1600), 1},        // the bucket itself
        {Rect(-100, -100, 1700, 1700), 1},  // covers it
        {Rect(0, 0, 1599, 1600), 2},        // misses the last column
        {Rect(100, 100, 200, 200), 2},      // inside it
        {Rect(1600, 0, 3200, 1600), 0},     // touches the right edge only
        {Rect(0, -500, 1600, 0), 0},        // touches the bottom edge only
        {Rect(1599, 1599, 1600, 1600), 2},  // the last cell
        {Rect(500, 500, 500, 500), 0},      // empty
    };
    for (const auto& c : cases) {
        CMapAreaBox area(c.area.min, c.area.max);
        EXPECT_EQ(area.TestSlotRect(kBucket), c.expected)
            << c.area.min.x << "," << c.area.min.y << "-" << c.area.max.x << "," << c.area.max.y;
    }
}

TEST(MapAreaCircle, ContainsIncludesTheBoundaryExactly) {
    CMapAreaCircle area(P(800, 800), 5);
    EXPECT_TRUE(area.Contains(P(803, 804)));
    EXPECT_TRUE(area.Contains(P(800, 795)));
    EXPECT_FALSE(area.Contains(P(803, 805)));
    // Far beyond 32-bit squares.
    CMapAreaCircle huge(P(INT_MIN, INT_MIN), INT_MAX);
    EXPECT_TRUE(huge.Contains(P(INT_MIN + INT_MAX, INT_MIN)));
    EXPECT_FALSE(huge.Contains(P(INT_MAX, INT_MAX)));
    Box bounds;
    area.GetBounds(bounds);
    EXPECT_EQ(bounds.min, P(795, 795));
    EXPECT_EQ(bounds.max, P(805, 805));
}

TEST(MapAreaCircle, SlotRectAtEdges) {
    const struct {
        Point center;
        int32_t radius;
        int expected;
    } cases[] = {
        {P(800, 800), 5000, 1},   // covers the bucket
        {P(0, 0), 2263, 1},       // farthest corner (1600, 1600) just inside
        {P(0, 0), 2262, 2},       // farthest corner just outside
        {P(2400, 800), 801, 2},   // reaches the last column: centre in the x-widened rect
        {P(2400, 800), 800, 0},   // reaches x = 1600 only, which the bucket does not hold
        {P(800, -800), 800, 2},   // reaches the bottom edge
        {P(800, -800), 799, 0},
        {P(2000, 2000), 566, 2},  // nearest corner (1600, 1600) inside
        {P(2000, 2000), 565, 0},  // passes the corner
        {P(800, 800), 10, 2},     // small circle inside the bucket
    };
    for (const auto& c : cases) {
        CMapAreaCircle area(c.center, c.radius);
        EXPECT_EQ(area.TestSlotRect(kBucket), c.expected) << c.center.x << "," << c.center.y << " r " << c.radius;
    }
}

TEST(MapAreaLine, ContainsByExactDistance) {
    const struct {
        Point a, b, p;
        int32_t w;
        bool in;
    } cases[] = {
        {P(0, 0), P(1000, 0), P(500, 100), 100, true},
        {P(0, 0), P(1000, 0), P(500, 101), 100, false},
        {P(0, 0), P(1000, 0), P(1100, 0), 100, true},    // beyond the end: distance to the end
        {P(0, 0), P(1000, 0), P(1070, 70), 100, true},   // 9800
        {P(0, 0), P(1000, 0), P(1071, 71), 100, false},  // 10082
        {P(0, 0), P(1000, 0), P(-100, 0), 100, true},
        // Half width 0: only points on the segment.
        {P(0, 0), P(100, 100), P(50, 50), 0, true},
        {P(0, 0), P(100, 100), P(50, 51), 0, false},
        {P(0, 0), P(100, 100), P(101, 101), 0, false},
        {P(0, 0), P(100, 100), P(0, 0), 0, true},
        // A point segment.
        {P(7, 7), P(7, 7), P(10, 11), 5, true},
        {P(7, 7), P(7, 7), P(10, 12), 5, false},
        // Whole-range coordinates, whose squared distances need more than 64 bits: a segment cut
        // to 32 bits would answer at random here.
        {P(INT_MIN, INT_MIN), P(INT_MAX, INT_MAX), P(0, 1), 1, true},
        {P(INT_MIN, INT_MIN), P(INT_MAX, INT_MAX), P(0, 2), 1, false},
        {P(INT_MIN, INT_MIN), P(INT_MAX, INT_MAX), P(INT_MAX, INT_MIN), INT_MAX, false},
        {P(INT_MIN, 0), P(INT_MAX, 0), P(0, INT_MAX), INT_MAX, true},
        {P(INT_MIN, 0), P(INT_MAX, 0), P(0, INT_MIN), INT_MAX, false},
    };
    for (const auto& c : cases) {
        CMapAreaLine area(c.a, c.b, c.w);
        EXPECT_EQ(area.Contains(c.p), c.in) << c.a.x << "," << c.a.y << "-" << c.b.x << "," << c.b.y << " p "
                                            << c.p.x << "," << c.p.y << " w " << c.w;
    }
}

TEST(MapAreaLine, BoundsCoverBothEndsWidened) {
    CMapAreaLine area(P(500, -20), P(100, 300), 50);
    Box bounds;
    area.GetBounds(bounds);
    EXPECT_EQ(bounds.min, P(50, -70));
    EXPECT_EQ(bounds.max, P(550, 350));
}

TEST(MapAreaLine, SlotRectAtEdges) {
    const struct {
        Point a, b;
        int32_t w;
        int expected;
    } cases[] = {
        {P(800, 800), P(5000, 5000), 10, 2},       // one end inside
        {P(800, -5000), P(800, 5000), 2000, 1},    // every corner within the width
        {P(800, -5000), P(800, 5000), 100, 2},     // crosses the bucket, both ends outside
        {P(800, -5000), P(800, 5000), 0, 2},       // crosses with no width at all
        {P(-5000, 800), P(5000, 800), 100, 2},     // crosses left to right
        {P(-100, -100), P(1700, 1700), 0, 2},      // crosses along the diagonal
        {P(1700, -5000), P(1700, 5000), 100, 0},   // 100 right of the last column's right edge
        {P(1700, -5000), P(1700, 5000), 101, 2},   // within reach of it
        {P(3000, 3000), P(4000, 5000), 500, 0},    // far away
        {P(-5000, 1700), P(5000, 1700), 99, 0},    // above, out of reach
    };
    for (const auto& c : cases) {
        CMapAreaLine area(c.a, c.b, c.w);
        EXPECT_EQ(area.TestSlotRect(kBucket), c.expected)
            << c.a.x << "," << c.a.y << "-" << c.b.x << "," << c.b.y << " w " << c.w;
    }
}

TEST(MapAreaLine, QuickRejectionAgreesWithTheFullTest) {
    // Segments around and across one bucket, from short to long, thin to wide.
    uint32_t seed = 12345;
    auto next = [&seed](int32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return int32_t((seed >> 8) % uint32_t(2 * range)) - range + 800;
    };
    for (int i = 0; i < 4000; ++i) {
        const int32_t range = i % 2 ? 6000 : 2500;
        const Point a = P(next(range), next(range)), b = P(next(range), next(range));
        const int32_t w = (i / 2) % 4 == 0 ? 0 : next(1500) + 700;
        CMapAreaLine area(a, b, w);
        ASSERT_EQ(area.TestSlotRect(kBucket), QAR::BoxCapsuleOverlap2D(kBucket, a, b, w))
            << a.x << "," << a.y << "-" << b.x << "," << b.y << " w " << w;
    }
}

TEST(MapEnumMasks, LiveBitIsAlwaysRequiredAndAnyOfZeroMeansAny) {
    const VYK::EnumMasks zero(0, 0);
    EXPECT_EQ(zero.allOf, 1u);
    EXPECT_EQ(zero.anyOf, 1u);
    const VYK::EnumMasks one(1, 1);
    for (uint32_t flags : {0u, 1u, 0x101u, 0x300u, 0x301u}) EXPECT_EQ(zero.Pass(flags), one.Pass(flags)) << flags;
    EXPECT_FALSE(VYK::EnumMasks(0x100, 0xFFFFFFFF).Pass(0x100));  // no live bit
    EXPECT_TRUE(VYK::EnumMasks(0x100, 0xFFFFFFFF).Pass(0x101));
    EXPECT_FALSE(VYK::EnumMasks(1, 0x300).Pass(0x401));
    EXPECT_TRUE(VYK::EnumMasks(1, 0x300).Pass(0x201));
}

}  // namespace
