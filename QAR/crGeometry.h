// Plane geometry on integer points: segments, circles, capsules, boxes and convex polygons, the
// convex hull, clipping and offsetting, and the walk along a line of grid cells. Everything looks at
// x and y only; points made here carry NoZ unless stated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"

namespace QAR {

struct Circle {
    Point center;
    int32_t radius = 0;
};

// ---- Lines and segments ----

// Intersection of the infinite lines P1-P2 and P3-P4; false for parallel lines (out untouched).
// out.z is left as it was.
bool LineLineIntersection2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out);
// Q within the closed rectangle spanned by P1 and P2.
bool PointInSegmentBounds2D(const Point& p1, const Point& p2, const Point& q);
bool SegmentSegmentIntersection2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out);
// Where the line through P1-P2 meets segment Q1-Q2, as a parameter along P1-P2.
bool SegmentIntersectionParam2D(const Point& p1, const Point& p2, const Point& q1, const Point& q2, float& t);
bool SegmentsCross2D(const Point& p1, const Point& p2, const Point& q1, const Point& q2);
bool SegmentCrossesPoly2D(const Point* poly, int count, const Point& s1, const Point& s2);
// Distance from P to segment A-B; the closest point goes to *closest when given.
int64_t PointSegmentDistance2D(const Point& a, const Point& b, const Point& p, Point* closest = nullptr);
// The squared distance cut to 32 bits.
int32_t PointSegmentDistance2DSquared(const Point& a, const Point& b, const Point& p);
int32_t SegmentSegmentDistance2D(const Point& s1, const Point& s2, const Point& t1, const Point& t2);

// ---- Circles and capsules ----

// The boundary counts as inside.
bool PointInCircle2D(const Point& p, const Point& m, int32_t r);
// The two points where the line P1-P2 meets the circle; a tangent is a miss.
bool LineCircleIntersection2D(int32_t r, Point& out1, Point& out2, const Point& p1, const Point& p2, const Point& m);
// The line's circle points within the segment's bounds; when only one is, both outputs hold it.
bool SegmentCircleIntersection2D(Point& out1, Point& out2, const Point& p1, const Point& p2, const Point& m, int32_t r);
// Circle points of each piece of an open polyline, in order.
bool PolyCircleIntersection2D(const Point* points, int n, const Point& m, int32_t r, std::vector<Point>& out);
// 0 apart, 1 the box lies inside the circle, 2 they overlap.
int BoxIntersectsCircle2D(const Box& box, const Point& m, int32_t r);
// 0 apart, 1 the box lies inside the capsule A-B of radius r, 2 they overlap.
int BoxCapsuleOverlap2D(const Box& box, const Point& a, const Point& b, int32_t r);

// ---- Polygons and point lists ----

Point PolyAverage2D(const Point* points, int n);
// Mean with 32-bit sums; z averaged while every point has one.
Point PointsAverage(const Point* points, int n);
// Moves the polygon so its mean is at the origin; returns the mean.
Point CenterPoly2D(Point* points, int n);
void PolyBoundingCircle2D(int n, const Point* points, Circle& out);
void PolyBoundingBox2D(Box& out, const Point* points, int n);
// Either winding; see the source for points on an edge.
bool IsPointInsideConvexPoly2D(int n, const Point* poly, const Point& p);
bool PolyPolyIntersect2D(const Point* a, int na, const Point* b, int nb);
// x' = tx + trunc(m01 y + m00 x), y' = ty + trunc(m11 y + m10 x) in single precision; z unchanged.
void TransformPoly2D(Point* points, int n, float m00, float m01, float m10, float m11, int32_t tx, int32_t ty);
// Gift wrapping: every other point lies right of each hull edge; collinear points are dropped.
void ComputeConvexHull2D(const Point* points, int n, std::vector<Point>& out);
// The part of a convex polygon strictly right of the directed line A->B.
void ClipConvexPolyByLine2D(const Point& a, const Point& b, const Point* poly, int n, std::vector<Point>& out);
// The convex polygon grown outwards by d (shrunk for negative d), with mitred corners.
void OffsetConvexPoly2D(const Point* points, int n, int32_t d, std::vector<Point>& out);

// ---- Line walk ----

// Walks the grid cells from start to end one step of the major coordinate at a time. The start
// itself is not produced; Next returns false on the first call after the end was reached.
class LineStepper {
public:
    LineStepper(const Point& start, const Point& end);
    // Inline: the grid walks call it once per cell.
    bool Next(Point& out) {
        (void)Steps{*this}.Step(m_majorPos, m_minorPos, m_error);  // every step counts here, minor or not
        const bool arrived = m_majorPos == m_majorEnd;
        out = Point{m_alongX ? m_majorPos : m_minorPos, m_alongX ? m_minorPos : m_majorPos, m_z};
        const bool wasDone = m_done;
        // Once over, the walk stays over, even if a caller keeps asking.
        m_done = wasDone || arrived;
        return !wasDone;
    }

    // Runs visit(x, y) on the cells Next would give, in order, until visit returns false (Walk then
    // returns false) or the end (true). For a fresh stepper, which it spends: the grid walks that
    // look at every cell, one loop per major axis.
    template <class Visit>
    bool Walk(Visit&& visit) {
        if (m_done) return true;
        m_done = true;
        return m_alongX ? WalkAlong<true>(visit) : WalkAlong<false>(visit);
    }

    // Walk for a grid of square tiles of TileSide cells (a power of two; tile t holds the cells
    // t * TileSide to t * TileSide + TileSide - 1 on each axis): enter(x, y) runs before the visit
    // of the walk's first cell and of every cell that lies in another tile than the cell before, so
    // the visitor reads what it needs of a tile once and no cell is compared with the tile's
    // bounds.
    template <int32_t TileSide, class Enter, class Visit>
    bool WalkTiles(Enter&& enter, Visit&& visit) {
        static_assert(TileSide > 0 && (TileSide & (TileSide - 1)) == 0, "tiles of a power of two cells");
        if (m_done) return true;
        m_done = true;
        return m_alongX ? WalkTilesAlong<true, TileSide>(enter, visit) : WalkTilesAlong<false, TileSide>(enter, visit);
    }

private:
    // The stepping of a walk, copied into the walk's own variables so that the visits' writes
    // cannot make the loops read them again.
    struct Steps {
        explicit Steps(const LineStepper& s)
            : majorLength(s.m_majorLength), minorLength(s.m_minorLength), majorStep(s.m_majorStep),
              minorStep(s.m_minorStep) {}
        // One cell on: along the major axis, and along the minor one when the error passes the
        // major length (then true).
        [[gnu::always_inline]] bool Step(int32_t& major, int32_t& minor, int32_t& error) const {
            major += majorStep;
            error += minorLength;
            if (error <= majorLength) return false;
            minor += minorStep;
            error -= majorLength;
            return true;
        }
        int32_t majorLength, minorLength, majorStep, minorStep;
    };

    template <bool AlongX, class Visit>
    bool WalkAlong(Visit& visit) const {
        const Steps steps(*this);
        const int32_t end = m_majorEnd;
        int32_t major = m_majorPos, minor = m_minorPos, error = m_error;
        do {
            (void)steps.Step(major, minor, error);  // the visit reads both coordinates anyway
            if (!(AlongX ? visit(major, minor) : visit(minor, major))) return false;
        } while (major != end);
        return true;
    }

    template <bool AlongX, int32_t TileSide, class Enter, class Visit>
    bool WalkTilesAlong(Enter& enter, Visit& visit) const {
        constexpr int32_t kInTile = TileSide - 1;
        const Steps steps(*this);
        const int32_t end = m_majorEnd;
        int32_t major = m_majorPos, minor = m_minorPos, error = m_error;
        (void)steps.Step(major, minor, error);  // the first cell enters its tile in any case
        for (;;) {
            AlongX ? enter(major, minor) : enter(minor, major);
            // The tile's last cell along the major axis in the walk's direction, or the end when
            // that comes first; the masks floor negative coordinates too.
            const int32_t runEnd = steps.majorStep > 0 ? std::min(major | kInTile, end) : std::max(major & ~kInTile, end);
            const int32_t minorTile = minor & ~kInTile;
            for (;;) {
                if (!(AlongX ? visit(major, minor) : visit(minor, major))) return false;
                if (major == runEnd) {
                    if (major == end) return true;
                    (void)steps.Step(major, minor, error);  // the next cell is in the next tile
                    break;
                }
                if (steps.Step(major, minor, error) && (minor & ~kInTile) != minorTile) break;
            }
        }
    }

    // The major axis is the one of the longer extent (y on a tie): every step moves along it.
    bool m_alongX = false;
    int32_t m_majorPos = 0;
    int32_t m_minorPos = 0;
    int32_t m_majorEnd = 0;
    int32_t m_z = 0;  // the start's, kept by every cell
    int32_t m_majorLength = 0;
    int32_t m_minorLength = 0;
    int32_t m_majorStep = 0;
    int32_t m_minorStep = 0;
    int32_t m_error = 0;
    bool m_done = false;
};

}  // namespace QAR
