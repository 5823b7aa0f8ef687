// Footprint geometry: build polygon normalisation, octagons and their corners, span rows and the
// sample rasterisers clipped to the raster.
#include "VYK/Map/bldGeometry.h"

#include <gtest/gtest.h>

#include "TerrainTestSupport.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using VYK::PointVec;

// Leaving out the z gives a point without a height, which the functions under test treat
// differently from a height of 0.
Point P(int32_t x, int32_t y, int32_t z = NoZ) { return Point{x, y, z}; }

TEST(BuildPolygon, NormalizeTable) {
    struct Case {
        const char* what;
        PointVec in, out;
    } cases[] = {
        {"one point: unit triangle with its z", {P(10, 20, 5)}, {P(9, 19, 5), P(11, 19, 5), P(11, 21, 5)}},
        {"two points along y: ends move +1 in x, midpoint -1", {P(0, 0, 10), P(0, 100, 30)},
         {P(1, 0, 10), P(1, 100, 30), P(-1, 50, 20)}},
        {"two points along x: moved in y; midpoint without z when one lacks it", {P(0, 0), P(100, 0, 7)},
         {P(0, 1), P(100, 1, 7), P(50, -1)}},
        {"repeats merged and the closing point dropped", {P(0, 0), P(0, 0), P(5, 0), P(5, 5), P(5, 5), P(0, 0)},
         {P(0, 0), P(5, 0), P(5, 5)}},
        {"repeats of one point leave one point", {P(3, 3), P(3, 3), P(3, 3)}, {P(2, 2), P(4, 2), P(4, 4)}},
        {"empty stays empty", {}, {}},
    };
    // Taken by non-const reference because the polygon is normalised in place.
    for (Case& c : cases) {
        VYK::NormalizeBuildPolygon(c.in);
        EXPECT_EQ(c.in, c.out) << c.what;
    }
}

TEST(Octagon, GrownPointBoundsAndCornerOrder) {
    Box box, diagonal;
    VYK::PointOctagon(P(0, 0), box, diagonal);
    VYK::GrowOctagon(box, diagonal, 100);
    // The diagonal bounds are tighter than the axis box allows, so tightening keeps all four.
    EXPECT_EQ(box, (Box{P(-100, -100), P(101, 101)}));
    // The second box bounds the diagonals: its x range holds x + y and its y range x - y. The
    // corner (101, 14) lies on x + y = 115 and (101, -14) on x - y = 115.
    EXPECT_EQ(diagonal, (Box{P(-114, -114), P(115, 115)}));
    PointVec corners;
    VYK::OctagonPoints(box, diagonal, corners);
    // The corners begin on the low-y side and go towards higher x first, two for each side of the
    // axis box.
    EXPECT_EQ(corners, (PointVec{P(-14, -100), P(15, -100), P(101, -14), P(101, 14), P(14, 101), P(-13, 101),
                                  P(-100, 14), P(-100, -14)}));
}

TEST(Octagon, TightenShrinksEachBoxToTheOther) {
    // A wide diagonal box is cut to the axis box, and a narrow one cuts the axis box.
    Box box{P(0, 0), P(100, 100)}, diagonal{P(-1000, -1000), P(1000, 1000)};
    VYK::TightenOctagon(box, diagonal);
    // Inside the axis box x + y runs from 0 to 200 and x - y from -100 to 100, so the wide bounds
    // shrink to these.
    EXPECT_EQ(diagonal, (Box{P(0, -100), P(200, 100)}));
    EXPECT_EQ(box, (Box{P(0, 0), P(100, 100)}));
    box = Box{P(0, 0), P(100, 100)};
    diagonal = Box{P(40, -10), P(60, 10)};
    VYK::TightenOctagon(box, diagonal);
    // x is half of sum plus difference, so it lies between (40 - 10) / 2 = 15 and (60 + 10) / 2 =
    // 35; y is half of sum minus difference and gets the same range.
    EXPECT_EQ(box, (Box{P(15, 15), P(35, 35)}));
}

// The steps build on each other, so each expected list is the input of the next call. The second
// point has no z and must stay that way through all of them.
TEST(PointLists, ScaleMirrorTurnMove) {
    PointVec points{P(100, 50, 20), P(-10, 0)};
    VYK::ScalePoints(points, 100);
    EXPECT_EQ(points, (PointVec{P(100, 50, 20), P(-10, 0)}));
    VYK::ScalePoints(points, 50);
    EXPECT_EQ(points, (PointVec{P(50, 25, 10), P(-5, 0)}));
    VYK::MirrorPoints(points);
    EXPECT_EQ(points, (PointVec{P(-50, -25, 10), P(5, 0)}));
    VYK::RotatePoints(points, 90, P(0, 0, 4096));
    // A quarter turn takes (x, y) to (-y, x): (-50, -25) becomes (25, -50). Heights are kept.
    EXPECT_EQ(points, (PointVec{P(25, -50, 10), P(0, 5)}));
    VYK::TranslatePoints(points, P(1000, 2000, 300));
    EXPECT_EQ(points, (PointVec{P(1025, 1950, 310), P(1000, 2005)}));
    int32_t lo = NoZ, hi = NoZ;
    VYK::PointsZRange(points, lo, hi);
    // The point without a z is left out of the range, so both ends are the 310 of the other point.
    EXPECT_EQ(lo, 310);
    EXPECT_EQ(hi, 310);
}

TEST(PointLists, BoxToPolygon) {
    PointVec out;
    VYK::BoxToPolygon(Box{P(5, 5, 1), P(5, 5, 1)}, out);
    // A box without extent becomes the same small triangle that a single point does in
    // NormalizeBuildPolygon.
    EXPECT_EQ(out, (PointVec{P(4, 4, 1), P(6, 4, 1), P(6, 6, 1)}));
    VYK::BoxToPolygon(Box{P(0, 0, 1), P(10, 20, 2)}, out);
    // The first corner alone carries a height, the box's lower one, and the walk goes along y
    // first.
    EXPECT_EQ(out, (PointVec{P(0, 0, 1), P(0, 20), P(10, 20), P(10, 0)}));
}

TEST(Planes, HeightOfTrianglePlanes) {
    const D3D9::Plane tilted = VYK::TrianglePlane(P(0, 0, 100), P(1000, 0, 100), P(0, 1000, 1100));
    // The plane rises with y alone, as z = 100 + y, which gives 600 at y = 500. The tolerance of 1
    // leaves room for float rounding.
    EXPECT_NEAR(VYK::PlaneHeightAt(tilted, 500, 500), 600, 1);
    // A vertical plane and a plane below zero give 0.
    EXPECT_EQ(VYK::PlaneHeightAt(VYK::TrianglePlane(P(0, 0, 0), P(100, 0, 0), P(0, 0, 100)), 50, 50), 0);
    EXPECT_EQ(VYK::PlaneHeightAt(VYK::TrianglePlane(P(0, 0, -50), P(100, 0, -50), P(0, 100, -50)), 50, 50), 0);
}

// The covered cells of every row as "row:first-last".
std::string Rows(VYK::SpanRows& rows) {
    std::string out;
    int32_t begin = 0, end = 0;
    // The end row is exclusive, while the first and last cells of a span are both covered.
    rows.RowRange(begin, end);
    for (int32_t r = begin; r < end; ++r) {
        const VYK::RowSpan& row = rows.Row(r);
        if (row.IsEmpty()) continue;
        out += (out.empty() ? "" : " ") + std::to_string(r) + ":" + std::to_string(row.first) + "-" +
               std::to_string(row.last);
    }
    return out;
}

TEST(SpanRows, PointSamples) {
    struct Case {
        const char* what;
        Point p;
        const char* rows;
    } cases[] = {
        {"on a sample: one", P(400, 600), "3:2-2"},
        {"on a column line: two", P(400, 650), "3:2-2 4:2-2"},
        {"on a row line: two", P(450, 600), "3:2-3"},
        {"inside a square: four", P(450, 650), "3:2-3 4:2-3"},
        {"left of the map: clamped into column 0", P(-50, 600), "3:0-0"},
        {"above the map: only the row inside", P(450, -50), "0:2-3"},
        {"past the last column: clamped", P(3000, 600), "3:9-9"},
    };
    // Samples lie 200 apart, so (400, 600) is column 2, row 3. At (450, 650) the neighbours are
    // columns 2 and 3 and rows 3 and 4. Columns outside the raster are clamped, but rows outside
    // it are dropped.
    VYK::SpanRows rows(200);
    rows.Resize(10, 10);
    for (const Case& c : cases) {
        rows.Reset();
        rows.RasterPointSamples(c.p);
        EXPECT_EQ(Rows(rows), c.rows) << c.what;
    }
}

TEST(SpanRows, EdgesAndBounds) {
    VYK::SpanRows rows(200);
    rows.Resize(10, 10);
    // With nothing covered the bounds are inverted, minimum above maximum, so they cannot be taken
    // for a real area.
    EXPECT_EQ(rows.Bounds(), (Box{P(0x7FFFFFFF, 0x7FFFFFFF), P(INT32_MIN, INT32_MIN)}));
    rows.RasterEdge(P(100, 100), P(900, 500));
    // Cell by cell, row 0 sees x from 100 to 300 (columns 0 and 1), row 1 from 300 to 700 (1 to 3)
    // and row 2 from 700 to 900 (3 and 4).
    EXPECT_EQ(Rows(rows), "0:0-1 1:1-3 2:3-4");
    EXPECT_EQ(rows.Bounds(), (Box{P(0, 0), P(4, 2)}));
    rows.Reset();
    rows.RasterEdgeSamples(P(200, 200), P(200, 600));
    EXPECT_EQ(Rows(rows), "1:1-1 2:1-1 3:1-1");
    // A triangle reaching past the map's corner covers the inside rows only, clamped columns.
    rows.Reset();
    rows.RasterEdge(P(-500, -500), P(2500, 300));
    rows.RasterEdge(P(2500, 300), P(-500, 900));
    rows.RasterEdge(P(-500, 900), P(-500, -500));
    // Row 3 spans y 600 to 800, where the second edge runs from x = 1000 down to 0, hence columns
    // 0 to 5. The third edge, at x = -500, is clamped and pulls the start of these rows to column
    // 0.
    EXPECT_EQ(Rows(rows), "0:0-9 1:0-9 2:0-9 3:0-5 4:0-0");
    // The end is exclusive and a start below 0 is accepted: rows 0 and 1 are cleared and row 2
    // stays.
    rows.ResetRange(-5, 2);
    EXPECT_EQ(Rows(rows), "2:0-9 3:0-5 4:0-0");
}

}  // namespace
