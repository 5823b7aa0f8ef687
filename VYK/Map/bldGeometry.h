// Footprint geometry shared by building placement and terrain flattening: octagons kept as an axis
// box with a 45-degree box (u = x + y, v = x - y), build polygon normalisation, point-list
// transforms, and span rows (one run of columns per raster row) with the sample rasterisers.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crPoint.h"

namespace VYK {

using PointVec = std::vector<QAR::Point>;

// Division rounding down, so points left of or above the map land outside it instead of in its
// first column or row; the quotient is held to the 32-bit range.
int32_t FloorDiv(int64_t a, int64_t b);

// ---- Octagons: box (x, y) and diagonal box (u, v); maxima exclusive ----

// The 45-degree box of a box's corners.
QAR::Box DiagonalBox(const QAR::Box& box);
// The point box at p and its diagonal box (u and v each one unit wide).
void PointOctagon(const QAR::Point& p, QAR::Box& box, QAR::Box& diagonal);
// Shrinks each box to what the other allows: first the diagonal box, then the axis box.
void TightenOctagon(QAR::Box& box, QAR::Box& diagonal);
// Box grown by d in x and y, diagonal box by d * 114 / 100, then tightened.
void GrowOctagon(QAR::Box& box, QAR::Box& diagonal, int32_t d);
// The eight corners, without height, starting at the bottom edge's left end.
void OctagonPoints(const QAR::Box& box, const QAR::Box& diagonal, PointVec& out);

// ---- Point lists ----

// Merges consecutive equal points and a closing repeat of the first; two points become a thin
// triangle, one point a unit triangle, so what is left can always be intersected.
void NormalizeBuildPolygon(PointVec& points);
// A point box as three points with the box's z, any other box as its four corners.
void BoxToPolygon(const QAR::Box& box, PointVec& out);
// Percent of x, y and, when present, z; 100 leaves the points alone.
void ScalePoints(PointVec& points, int32_t percent);
void MirrorPoints(PointVec& points);
// x and y added; z only where both have one.
void TranslatePoints(PointVec& points, const QAR::Point& offset);
// Turned by whole degrees: about the vertical for a vertical axis or a point without height, else
// about the axis.
void RotatePoints(PointVec& points, int32_t degrees, const QAR::Point& axis);
// Lowest and highest z of the points that have one; NoZ stays where none has.
void PointsZRange(const PointVec& points, int32_t& minZ, int32_t& maxZ);
// Both need at least three points.
bool PolygonsIntersect(const PointVec& a, const PointVec& b);
// Convex hull of the points.
void ConvexHull(const PointVec& points, PointVec& out);

// ---- Planes of triangles (metres, as the terrain shaping computes them) ----

// The plane through three points given in engine units; corners without height count as 0.
D3D9::Plane TrianglePlane(const QAR::Point& a, const QAR::Point& b, const QAR::Point& c);
// The plane's height in engine units at (x, y); 0 for a vertical plane or below zero.
int32_t PlaneHeightAt(const D3D9::Plane& plane, int32_t x, int32_t y);

// ---- Span rows ----

// One run of columns per row; empty rows hold (0x7FFFFFFF, -1).
struct RowSpan {
    int32_t first = 0x7FFFFFFF;
    int32_t last = -1;
    bool IsEmpty() const { return last < first; }
};

class SpanRows {
public:
    explicit SpanRows(int32_t cellSize = 200) : m_cell(cellSize) {}

    // Rows and columns of the raster: rows outside it are dropped, columns clamped into it, so a
    // shape reaching past the map edge covers what lies inside.
    void Resize(int32_t rows, int32_t columns);
    void Reset();
    // Rows from .. to - 1 made empty (clipped to the raster).
    void ResetRange(int32_t from, int32_t to);
    // Widens the row's run by the column.
    void Include(int32_t column, int32_t row);
    // Columns and rows covered, maxima inclusive; (0x7FFFFFFF, 0x7FFFFFFF)-(INT_MIN, INT_MIN) when
    // nothing is.
    QAR::Box Bounds();
    // First non-empty row and one past the last; equal when nothing is covered.
    void RowRange(int32_t& begin, int32_t& end);

    int32_t GetCellSize() const { return m_cell; }
    int32_t GetRowCount() const { return int32_t(m_rows.size()); }
    const RowSpan& Row(int32_t row) const { return m_rows[size_t(row)]; }

    // The samples around a point: its own and, off the lattice, the next column, row or both.
    void RasterPointSamples(const QAR::Point& p);
    // Along the edge in steps of a quarter cell: the cells (RasterEdge) or the samples around each
    // step point and the end (RasterEdgeSamples).
    void RasterEdge(const QAR::Point& p, const QAR::Point& q);
    void RasterEdgeSamples(const QAR::Point& p, const QAR::Point& q);

private:
    template <class Visit>
    void WalkEdge(const QAR::Point& p, const QAR::Point& q, Visit visit);

    std::vector<RowSpan> m_rows;
    int32_t m_cell;
    int32_t m_columns = 0;
    int32_t m_begin = 0;
    int32_t m_end = 0;
    bool m_dirty = false;
};

}  // namespace VYK
