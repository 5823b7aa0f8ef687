// Footprint geometry: octagons, build polygons, point lists and span rows.
#include "VYK/Map/bldGeometry.h"

#include <algorithm>
#include <cstdlib>

#include "QAR/crGeometry.h"
#include "QAR/crSpace.h"

namespace VYK {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;

// Computes footprint shapes in whole units: octagons, polygon point lists, triangle planes and the
// grid cells that edges cross. An octagon is a pair of boxes, one over x and y and one over x + y
// and x - y, and TightenOctagon makes the two agree. Point lists are mostly changed in place, with
// NoZ marking a point without height, which the arithmetic must not treat as a number. SpanRows
// stores a first and last column per row; edges are walked into Include, and the range of used
// rows is worked out again when a change has marked it dirty.
int32_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0)) --q;
    return int32_t(std::clamp<int64_t>(q, INT32_MIN, INT32_MAX));
}

// ---- Octagons ----

Box DiagonalBox(const Box& box) {
    // Finds the tightest sum and difference limits that cut off no corner: the box (0,0)-(10,4)
    // gives x + y from 0 to 14 and x - y from -4 to 10.
    return Box{Point{box.min.x + box.min.y, box.min.x - box.max.y, box.min.z},
               Point{box.max.x + box.max.y, box.max.x - box.min.y, box.max.z}};
}

void PointOctagon(const Point& p, Box& box, Box& diagonal) {
    box = Box::FromPoint(p);
    diagonal = Box::FromPoint(Point{p.x + p.y, p.x - p.y, p.z});
}

void TightenOctagon(Box& box, Box& diagonal) {
    Point& lo = box.min;
    Point& hi = box.max;
    Point& ulo = diagonal.min;  // x: u = x + y, y: v = x - y
    Point& uhi = diagonal.max;
    // The diagonal limits are first held to what the box corners allow, and the box is then held
    // to the new diagonals through x = (u + v) / 2 and y = (u - v) / 2. With x up to 10, u up to
    // 12 and v up to 2, hi.x becomes 7.
    ulo.x = std::max(ulo.x, lo.x + lo.y);
    uhi.x = std::min(uhi.x, hi.x + hi.y);
    ulo.y = std::max(ulo.y, lo.x - hi.y);
    uhi.y = std::min(uhi.y, hi.x - lo.y);
    lo.x = std::max(lo.x, (ulo.x + ulo.y + 1) / 2);
    hi.x = std::min(hi.x, (uhi.x + uhi.y) / 2);
    lo.y = std::max(lo.y, (ulo.x - uhi.y + 1) / 2);
    hi.y = std::min(hi.y, (uhi.x - ulo.y) / 2);
}

void GrowOctagon(Box& box, Box& diagonal, int32_t d) {
    box.Grow(d, d, NoZ);
    // For d = 50 the box grows by 50 and the diagonal limits by 57. The two then no longer match,
    // hence the tightening afterwards.
    const int32_t g = int32_t(int64_t(d) * 114 / 100);
    diagonal.Grow(g, g, NoZ);
    TightenOctagon(box, diagonal);
}

void OctagonPoints(const Box& box, const Box& diagonal, PointVec& out) {
    const int32_t xmin = box.min.x, xmax = box.max.x, ymin = box.min.y, ymax = box.max.y;
    const int32_t umin = diagonal.min.x, umax = diagonal.max.x, vmin = diagonal.min.y, vmax = diagonal.max.y;
    // Each side of the box gives two points, where it meets its neighbouring diagonals, so the
    // limits must be tightened first. An uncut rectangle yields each corner twice;
    // NormalizeBuildPolygon removes such repeats.
    out = {Point{umin - ymin, ymin, NoZ}, Point{ymin + vmax, ymin, NoZ}, Point{xmax, xmax - vmax, NoZ},
           Point{xmax, umax - xmax, NoZ}, Point{umax - ymax, ymax, NoZ}, Point{ymax + vmin, ymax, NoZ},
           Point{xmin, xmin - vmin, NoZ}, Point{xmin, umin - xmin, NoZ}};
}

// ---- Point lists ----

void NormalizeBuildPolygon(PointVec& points) {
    // Removes neighbouring repeats only, and compares without height, so the first point's z is
    // kept. The wrap from last to first is tested separately: A, B, A becomes A, B and then goes
    // through the two-point case below.
    auto end = std::unique(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.Equal2D(b); });
    points.erase(end, points.end());
    if (points.size() > 1 && points.back().Equal2D(points.front())) points.pop_back();
    if (points.size() == 2) {
        Point a = points[0], b = points[1];
        const int32_t dx = b.x - a.x, dy = b.y - a.y;
        Point mid{int32_t((int64_t(a.x) + b.x) / 2), int32_t((int64_t(a.y) + b.y) / 2),
                  a.HasZ() && b.HasZ() ? int32_t((int64_t(a.z) + b.z) / 2) : NoZ};
        // Ends and midpoint move apart across the line, so the triangle has an inside.
        int32_t Point::*across = std::abs(int64_t(dx)) <= std::abs(int64_t(dy)) ? &Point::x : &Point::y;
        // The shift goes along the axis in which the line is shorter: (0,0) and (0,10) become
        // (1,0) and (1,10), with the midpoint at (-1,5).
        a.*across += 1;
        b.*across += 1;
        mid.*across -= 1;
        points = {a, b, mid};
    } else if (points.size() == 1) {
        const Point p = points[0];
        points = {Point{p.x - 1, p.y - 1, p.z}, Point{p.x + 1, p.y - 1, p.z}, Point{p.x + 1, p.y + 1, p.z}};
    }
}

void BoxToPolygon(const Box& box, PointVec& out) {
    const Point& lo = box.min;
    const Point& hi = box.max;
    if (lo == hi) {
        out = {Point{lo.x - 1, lo.y - 1, lo.z}, Point{lo.x + 1, lo.y - 1, lo.z}, Point{lo.x + 1, lo.y + 1, lo.z}};
        return;
    }
    // Only the first corner carries a height. The corners run the opposite way round from those of
    // OctagonPoints, so callers can't assume one winding for both.
    out = {lo, Point{lo.x, hi.y, NoZ}, Point{hi.x, hi.y, NoZ}, Point{hi.x, lo.y, NoZ}};
}

void ScalePoints(PointVec& points, int32_t percent) {
    if (percent == 100) return;
    for (Point& p : points) {
        // Widened to 64 bits for the product, then cut toward zero: at 50 percent 15 becomes 7 and
        // -15 becomes -7.
        p.x = int32_t(int64_t(p.x) * percent / 100);
        p.y = int32_t(int64_t(p.y) * percent / 100);
        if (p.HasZ()) {
            const int32_t z = int32_t(int64_t(p.z) * percent / 100);
            p.z = z;
        }
    }
}

// Negating both coordinates is a half turn about the origin, not a reflection: (3,4) goes to
// (-3,-4), the winding stays the same and heights are untouched.
void MirrorPoints(PointVec& points) {
    for (Point& p : points) {
        p.x = -p.x;
        p.y = -p.y;
    }
}

void TranslatePoints(PointVec& points, const Point& offset) {
    for (Point& p : points) {
        p.x += offset.x;
        p.y += offset.y;
        // Heights move only when both sides have one; adding to or from NoZ would turn the marker
        // into a false height.
        if (p.HasZ() && offset.HasZ()) p.z += offset.z;
    }
}

void RotatePoints(PointVec& points, int32_t degrees, const Point& axis) {
    const bool vertical = axis.x == 0 && axis.y == 0 && axis.z > 0;
    int32_t s = 0, c = 0;
    QAR::SinCos4096(degrees, s, c);
    const float sine = QAR::SinF(degrees), cosine = QAR::SinF(degrees + 90);
    for (Point& p : points) {
        // Points without height are turned in the plane even when the axis is tilted, since there
        // is no z to rotate.
        if (vertical || !p.HasZ()) {
            // Both old coordinates are saved because the second line still needs x after p.x is
            // overwritten. With s = 4096 and c = 0, (100,0) becomes (0,100).
            const int64_t x = p.x, y = p.y;
            p.x = int32_t((x * c - y * s) / 4096);
            p.y = int32_t((y * c + x * s) / 4096);
        } else {
            Point turned;
            QAR::RotateAroundAxis(axis, sine, cosine, turned, p);
            p = turned;
        }
    }
}

void PointsZRange(const PointVec& points, int32_t& minZ, int32_t& maxZ) {
    for (const Point& p : points) {
        if (!p.HasZ()) continue;
        // The range is extended, not restarted, so several lists can be combined. The caller sets
        // both values to NoZ before the first; they remain so if no point has a height.
        if (minZ == NoZ || p.z < minZ) minZ = p.z;
        if (maxZ == NoZ || p.z > maxZ) maxZ = p.z;
    }
}

bool PolygonsIntersect(const PointVec& a, const PointVec& b) {
    // Single points and lines never intersect here; NormalizeBuildPolygon first turns them into
    // small triangles.
    if (a.size() < 3 || b.size() < 3) return false;
    return QAR::PolyPolyIntersect2D(a.data(), int(a.size()), b.data(), int(b.size()));
}

void ConvexHull(const PointVec& points, PointVec& out) {
    QAR::ComputeConvexHull2D(points.data(), int(points.size()), out);
}

// ---- Planes ----

D3D9::Plane TrianglePlane(const Point& a, const Point& b, const Point& c) {
    const auto metres = [](const Point& p) {
        // Coordinates are scaled by 0.01, which PlaneHeightAt undoes, and a point without height
        // counts as lying at 0.
        return D3D9::Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, p.HasZ() ? float(p.z) * 0.01f : 0.0f};
    };
    return D3D9::PlaneFromPoints(metres(a), metres(b), metres(c));
}

int32_t PlaneHeightAt(const D3D9::Plane& plane, int32_t x, int32_t y) {
    // A plane this close to vertical has no usable height, and dividing by its c would blow up.
    // The 0 returned looks the same as a real height of 0.
    if (QAR::FAbs(plane.c) <= 0.0001f) return 0;
    const float z = -((plane.a * float(x) + plane.b * float(y)) * 0.01f + plane.d) / plane.c;
    // Written as a negation so that NaN is caught along with negative heights. A level plane with
    // c = 1 and d = -2 gives z = 2 and so 200.
    if (!(z >= 0.0f)) return 0;
    return QAR::SaturateToInt32(double(z) * 100.0);
}

// ---- Span rows ----

void SpanRows::Resize(int32_t rows, int32_t columns) {
    m_rows.assign(size_t(std::max(rows, 0)), RowSpan{});
    m_columns = std::max(columns, 0);
    // The cached range may point past the new rows, so it has to be worked out again.
    m_dirty = true;
}

void SpanRows::Reset() {
    std::fill(m_rows.begin(), m_rows.end(), RowSpan{});
    // With all rows empty the range is known, so it is set directly and no scan is needed.
    m_begin = m_end = 0;
    m_dirty = false;
}

void SpanRows::ResetRange(int32_t from, int32_t to) {
    from = std::max(from, 0);
    // The end is exclusive, and both limits are cut to the existing rows, so callers may pass a
    // range that sticks out.
    to = std::min(to, GetRowCount());
    for (int32_t r = from; r < to; ++r) m_rows[size_t(r)] = RowSpan{};
    m_dirty = true;
}

void SpanRows::Include(int32_t column, int32_t row) {
    // Rows outside are dropped but columns are clamped, so a shape that leaves sideways still
    // covers its rows up to the border: with 10 columns, 12 becomes 9. Zero columns must return
    // here, as the clamp would get an upper limit below its lower one.
    if (row < 0 || row >= GetRowCount() || m_columns == 0) return;
    column = std::clamp(column, 0, m_columns - 1);
    RowSpan& r = m_rows[size_t(row)];
    r.first = std::min(r.first, column);
    r.last = std::max(r.last, column);
    m_dirty = true;
}

void SpanRows::RowRange(int32_t& begin, int32_t& end) {
    // Scans inward from both ends only after a change. If all rows are empty, begin equals end,
    // and loops over the range do nothing.
    if (m_dirty) {
        const int32_t n = GetRowCount();
        int32_t b = 0;
        while (b < n && m_rows[size_t(b)].IsEmpty()) ++b;
        int32_t e = n;
        while (e > b && m_rows[size_t(e - 1)].IsEmpty()) --e;
        m_begin = b;
        m_end = e;
        m_dirty = false;
    }
    begin = m_begin;
    end = m_end;
}

Box SpanRows::Bounds() {
    // Starts inside out, and stays so when no row is used, which callers must expect. The limits
    // are columns and rows, not world units.
    Box out{Point{0x7FFFFFFF, 0x7FFFFFFF, NoZ}, Point{INT32_MIN, INT32_MIN, NoZ}};
    int32_t begin = 0, end = 0;
    RowRange(begin, end);
    for (int32_t r = begin; r < end; ++r) {
        const RowSpan& row = m_rows[size_t(r)];
        if (row.IsEmpty()) continue;
        out.min.x = std::min(out.min.x, row.first);
        out.max.x = std::max(out.max.x, row.last);
        out.min.y = std::min(out.min.y, r);
        out.max.y = std::max(out.max.y, r);
    }
    return out;
}

void SpanRows::RasterPointSamples(const Point& p) {
    const int32_t col = FloorDiv(p.x, m_cell), row = FloorDiv(p.y, m_cell);
    // A point exactly on a grid line needs no sample beyond it. With cell 200, (250,400) marks
    // columns 1 and 2 of row 2 only.
    const bool offX = int64_t(col) * m_cell != p.x, offY = int64_t(row) * m_cell != p.y;
    Include(col, row);
    if (offX) Include(col + 1, row);
    if (offY) Include(col, row + 1);
    if (offX && offY) Include(col + 1, row + 1);
}

template <class Visit>
void SpanRows::WalkEdge(const Point& p, const Point& q, Visit visit) {
    if (p.Equal2D(q)) return;
    const int64_t dx = int64_t(q.x) - p.x, dy = int64_t(q.y) - p.y;
    // A quarter of a cell per step, 50 for cell 200, and at least 1 so that tiny cells can't stall
    // the loops.
    const int64_t step = std::max(m_cell / 4, 1);
    // Stepping along the longer axis also keeps the divisor from being 0, because equal points
    // have already returned.
    if (std::abs(dx) > std::abs(dy)) {
        const int64_t lo = std::min(p.x, q.x), hi = std::max(p.x, q.x);
        for (int64_t x = lo; x <= hi; x += step) visit(x, p.y + dy * (x - p.x) / dx);
    } else {
        const int64_t lo = std::min(p.y, q.y), hi = std::max(p.y, q.y);
        for (int64_t y = lo; y <= hi; y += step) visit(p.x + dx * (y - p.y) / dy, y);
    }
    // Steps start at the lower end and may pass over the upper: 0 to 130 by 50 stops at 100. This
    // visit takes in q, and in a closed outline each corner is the q of one edge.
    visit(q.x, q.y);
}

void SpanRows::RasterEdge(const Point& p, const Point& q) {
    // Marks the cell that holds each visited point, so (250,250) with cell 200 gives column 1 of
    // row 1.
    WalkEdge(p, q, [this](int64_t x, int64_t y) { Include(FloorDiv(x, m_cell), FloorDiv(y, m_cell)); });
}

void SpanRows::RasterEdgeSamples(const Point& p, const Point& q) {
    // Marks the samples around each visited point instead, so (250,250) gives columns 1 and 2 in
    // rows 1 and 2.
    WalkEdge(p, q, [this](int64_t x, int64_t y) { RasterPointSamples(Point{int32_t(x), int32_t(y), NoZ}); });
}

}  // namespace VYK
