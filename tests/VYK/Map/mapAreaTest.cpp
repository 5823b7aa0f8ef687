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

Point Pt(int32_t x, int32_t y) { return Point{x, y, NoZ}; }
Box Rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return Box{Pt(x0, y0), Pt(x1, y1)}; }

const Box kBucket = Rect(0, 0, 1600, 1600);

TEST(MapAreaBox, ContainsIsHalfOpen) {
    CMapAreaBox area(Pt(100, 100), Pt(200, 200));
    const struct {
        Point p;
        bool in;
    } cases[] = {{Pt(100, 100), true}, {Pt(199, 199), true}, {Pt(200, 150), false},
                 {Pt(150, 200), false}, {Pt(99, 150), false}, {Pt(150, 99), false}};
    for (const auto& c : cases) EXPECT_EQ(area.Contains(c.p), c.in) << c.p.x << "," << c.p.y;
    Box bounds;
    area.GetBounds(bounds);
    EXPECT_EQ(bounds.min, Pt(100, 100));
    EXPECT_EQ(bounds.max, Pt(200, 200));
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
    CMapAreaCircle area(Pt(800, 800), 5);
    EXPECT_TRUE(area.Contains(Pt(803, 804)));
    EXPECT_TRUE(area.Contains(Pt(800, 795)));
    EXPECT_FALSE(area.Contains(Pt(803, 805)));
    // Far beyond 32-bit squares.
    CMapAreaCircle huge(Pt(INT_MIN, INT_MIN), INT_MAX);
    EXPECT_TRUE(huge.Contains(Pt(INT_MIN + INT_MAX, INT_MIN)));
    EXPECT_FALSE(huge.Contains(Pt(INT_MAX, INT_MAX)));
    Box bounds;
    area.GetBounds(bounds);
    EXPECT_EQ(bounds.min, Pt(795, 795));
    EXPECT_EQ(bounds.max, Pt(805, 805));
}

TEST(MapAreaCircle, SlotRectAtEdges) {
    const struct {
        Point center;
        int32_t radius;
        int expected;
    } cases[] = {
        {Pt(800, 800), 5000, 1},   // covers the bucket
        {Pt(0, 0), 2263, 1},       // farthest corner (1600, 1600) just inside
        {Pt(0, 0), 2262, 2},       // farthest corner just outside
        {Pt(2400, 800), 801, 2},   // reaches the last column: centre in the x-widened rect
        {Pt(2400, 800), 800, 0},   // reaches x = 1600 only, which the bucket does not hold
        {Pt(800, -800), 800, 2},   // reaches the bottom edge
        {Pt(800, -800), 799, 0},
        {Pt(2000, 2000), 566, 2},  // nearest corner (1600, 1600) inside
        {Pt(2000, 2000), 565, 0},  // passes the corner
        {Pt(800, 800), 10, 2},     // small circle inside the bucket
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
        {Pt(0, 0), Pt(1000, 0), Pt(500, 100), 100, true},
        {Pt(0, 0), Pt(1000, 0), Pt(500, 101), 100, false},
        {Pt(0, 0), Pt(1000, 0), Pt(1100, 0), 100, true},    // beyond the end: distance to the end
        {Pt(0, 0), Pt(1000, 0), Pt(1070, 70), 100, true},   // 9800
        {Pt(0, 0), Pt(1000, 0), Pt(1071, 71), 100, false},  // 10082
        {Pt(0, 0), Pt(1000, 0), Pt(-100, 0), 100, true},
        // Half width 0: only points on the segment.
        {Pt(0, 0), Pt(100, 100), Pt(50, 50), 0, true},
        {Pt(0, 0), Pt(100, 100), Pt(50, 51), 0, false},
        {Pt(0, 0), Pt(100, 100), Pt(101, 101), 0, false},
        {Pt(0, 0), Pt(100, 100), Pt(0, 0), 0, true},
        // A point segment.
        {Pt(7, 7), Pt(7, 7), Pt(10, 11), 5, true},
        {Pt(7, 7), Pt(7, 7), Pt(10, 12), 5, false},
        // Whole-range coordinates, whose squared distances need more than 64 bits: a segment cut
        // to 32 bits would answer at random here.
        {Pt(INT_MIN, INT_MIN), Pt(INT_MAX, INT_MAX), Pt(0, 1), 1, true},
        {Pt(INT_MIN, INT_MIN), Pt(INT_MAX, INT_MAX), Pt(0, 2), 1, false},
        {Pt(INT_MIN, INT_MIN), Pt(INT_MAX, INT_MAX), Pt(INT_MAX, INT_MIN), INT_MAX, false},
        {Pt(INT_MIN, 0), Pt(INT_MAX, 0), Pt(0, INT_MAX), INT_MAX, true},
        {Pt(INT_MIN, 0), Pt(INT_MAX, 0), Pt(0, INT_MIN), INT_MAX, false},
    };
    for (const auto& c : cases) {
        CMapAreaLine area(c.a, c.b, c.w);
        EXPECT_EQ(area.Contains(c.p), c.in) << c.a.x << "," << c.a.y << "-" << c.b.x << "," << c.b.y << " p "
                                            << c.p.x << "," << c.p.y << " w " << c.w;
    }
}

TEST(MapAreaLine, BoundsCoverBothEndsWidened) {
    CMapAreaLine area(Pt(500, -20), Pt(100, 300), 50);
    Box bounds;
    area.GetBounds(bounds);
    EXPECT_EQ(bounds.min, Pt(50, -70));
    EXPECT_EQ(bounds.max, Pt(550, 350));
}

TEST(MapAreaLine, SlotRectAtEdges) {
    const struct {
        Point a, b;
        int32_t w;
        int expected;
    } cases[] = {
        {Pt(800, 800), Pt(5000, 5000), 10, 2},       // one end inside
        {Pt(800, -5000), Pt(800, 5000), 2000, 1},    // every corner within the width
        {Pt(800, -5000), Pt(800, 5000), 100, 2},     // crosses the bucket, both ends outside
        {Pt(800, -5000), Pt(800, 5000), 0, 2},       // crosses with no width at all
        {Pt(-5000, 800), Pt(5000, 800), 100, 2},     // crosses left to right
        {Pt(-100, -100), Pt(1700, 1700), 0, 2},      // crosses along the diagonal
        {Pt(1700, -5000), Pt(1700, 5000), 100, 0},   // 100 right of the last column's right edge
        {Pt(1700, -5000), Pt(1700, 5000), 101, 2},   // within reach of it
        {Pt(3000, 3000), Pt(4000, 5000), 500, 0},    // far away
        {Pt(-5000, 1700), Pt(5000, 1700), 99, 0},    // above, out of reach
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
        const Point a = Pt(next(range), next(range)), b = Pt(next(range), next(range));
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
    VYK::EnumMasks none(1, 0x300);
    none.noneOf = 0x400;
    EXPECT_TRUE(none.Pass(0x601));  // a summary is never tested against none-of
    EXPECT_FALSE(none.Admits(0x601));
    EXPECT_TRUE(none.Admits(0x201));
}

}  // namespace
