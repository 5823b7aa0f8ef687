/*
 * Integer 2D geometry on Point and Box: distances, intersections, circle and capsule overlap, and
 * building, clipping and offsetting convex polygons. Most functions rest on a few helpers: a
 * signed cross product that tells the side of a line, the projection of a point onto a segment,
 * and the meeting point of two infinite lines, which segment tests then narrow with a bounds
 * check. Computed points are whole units, so a result can lie slightly off the true line. Some
 * orientation tests run in 128 bits and are exact, while the others use 64 bits and need moderate
 * coordinates. Functions that fill a vector clear it first.
 */
#include "QAR/crGeometry.h"

#include <cmath>
#include <cstdlib>

namespace QAR {

namespace {

using Wide = __int128;

// Cross product of two difference vectors. Differences of int32 coordinates need 33 bits and their
// products 66, so the orientation tests that must be exact (hull, crossings) use 128 bits.
Wide Cross(int64_t ux, int64_t uy, int64_t vx, int64_t vy) { return Wide(ux) * vy - Wide(uy) * vx; }

// (b - a) x (p - a)
Wide Orient(const Point& a, const Point& b, const Point& p) {
    // The coordinates are widened before subtracting, as the difference of two int32 values may
    // not fit 32 bits. A positive result puts P to the left of A->B with y pointing up.
    return Cross(int64_t(b.x) - a.x, int64_t(b.y) - a.y, int64_t(p.x) - a.x, int64_t(p.y) - a.y);
}

int Sign(Wide v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

Wide Sq(int64_t v) { return Wide(v) * v; }

// Squared 2D distance of P to segment A-B by projection, in 64 bits, with the closest point.
uint64_t SegmentDistanceSquared(const Point& a, const Point& b, const Point& p, Point& closest) {
    // k / dd is the position of P's foot along A-B, 0 at A and 1 at B. For A (0,0), B (10,0) and P
    // (3,4), k is 30 and dd is 100, so the closest point is (3,0) and the result 16.
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const int64_t k = (int64_t(p.x) - a.x) * dx + (int64_t(p.y) - a.y) * dy;
    const int64_t dd = dx * dx + dy * dy;
    // Also catches A equal to B, where k and dd are both 0, so the division below never sees a
    // zero divisor.
    if (k <= 0) {
        closest = a;
    } else if (k > dd) {
        closest = b;
    } else {
        // Multiplying before dividing keeps the fraction, and the quotient is cut toward zero. The
        // product must fit 64 bits, which holds for differences up to 2^20. A point found here has
        // no z, while a clamped end keeps its own.
        closest = Point{static_cast<int32_t>(a.x + dx * k / dd), static_cast<int32_t>(a.y + dy * k / dd), NoZ};
    }
    return closest.Dist2DSquared(p);
}

// Whether the closed segments A-B and C-D share a point, exactly.
bool SegmentsTouch2D(const Point& a, const Point& b, const Point& c, const Point& d) {
    const int o1 = Sign(Orient(a, b, c)), o2 = Sign(Orient(a, b, d));
    const int o3 = Sign(Orient(c, d, a)), o4 = Sign(Orient(c, d, b));
    // A proper crossing: the ends of each segment lie strictly on opposite sides of the other.
    if (o1 * o2 < 0 && o3 * o4 < 0) return true;
    // An orientation of 0 only says the point is on the infinite line; the bounds check then
    // decides whether it is on the segment. This covers touching ends and collinear overlap.
    return (o1 == 0 && PointInSegmentBounds2D(a, b, c)) || (o2 == 0 && PointInSegmentBounds2D(a, b, d)) ||
           (o3 == 0 && PointInSegmentBounds2D(c, d, a)) || (o4 == 0 && PointInSegmentBounds2D(c, d, b));
}

// Rounds a quotient away from zero.
int32_t RoundAway(double v) { return SaturateToInt32(v > 0 ? std::ceil(v) : std::floor(v)); }

// Side of P relative to the directed line A->B; negative is right (kept by the clip).
int64_t ClipSide(const Point& a, const Point& b, const Point& p) {
    // For A (0,0), B (10,0) and P (5,-1) the result is -10, so P is on the right.
    return (int64_t(p.y) - a.y) * (int64_t(b.x) - a.x) - (int64_t(p.x) - a.x) * (int64_t(b.y) - a.y);
}

}  // namespace

// ---- Lines and segments ----

bool LineLineIntersection2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out) {
    const int64_t x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y, x3 = p3.x, y3 = p3.y, x4 = p4.x, y4 = p4.y;
    // The determinant is 0 for parallel or coincident lines and when either line is given by two
    // equal points; out is then left alone. The products below are cubic in the coordinates, so
    // magnitudes must stay under 2^20 to be sure of fitting 64 bits. The lines (0,0)-(10,10) and
    // (0,10)-(10,0) give d = -200 and numerators of -1000, hence (5,5).
    const int64_t d = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    if (d == 0) return false;
    const int64_t a = x1 * y2 - y1 * x2;
    const int64_t b = x3 * y4 - y3 * x4;
    out.x = static_cast<int32_t>((a * (x3 - x4) - (x1 - x2) * b) / d);
    out.y = static_cast<int32_t>((a * (y3 - y4) - (y1 - y2) * b) / d);
    return true;
}

// Tests the segment's bounding box, edges included. It means "on the segment" only for a point
// already known to be on the line.
bool PointInSegmentBounds2D(const Point& p1, const Point& p2, const Point& q) {
    const int32_t loX = p1.x < p2.x ? p1.x : p2.x, hiX = p1.x < p2.x ? p2.x : p1.x;
    const int32_t loY = p1.y < p2.y ? p1.y : p2.y, hiY = p1.y < p2.y ? p2.y : p1.y;
    return loX <= q.x && q.x <= hiX && loY <= q.y && q.y <= hiY;
}

// out receives the meeting point of the infinite lines even when the result is false because that
// point is off a segment. Parallel segments give false even where they overlap.
bool SegmentSegmentIntersection2D(const Point& p1, const Point& p2, const Point& p3, const Point& p4, Point& out) {
    if (!LineLineIntersection2D(p1, p2, p3, p4, out)) return false;
    return PointInSegmentBounds2D(p1, p2, out) && PointInSegmentBounds2D(p3, p4, out);
}

bool SegmentIntersectionParam2D(const Point& p1, const Point& p2, const Point& q1, const Point& q2, float& t) {
    if (p1 == p2) return false;
    Point x{0, 0, NoZ};
    if (!LineLineIntersection2D(p1, p2, q1, q2, x)) return false;
    // Only the Q segment is bounded; P counts as an infinite line, so t can fall outside 0 to 1.
    if (!PointInSegmentBounds2D(q1, q2, x)) return false;
    const int64_t dx = int64_t(p2.x) - p1.x, dy = int64_t(p2.y) - p1.y;
    // Dividing along the longer axis loses the least to rounding. The divisor is not 0, because a
    // P of zero length has already been refused. With P from (0,0) to (10,4) and the hit at (5,2),
    // t is 5 / 10 = 0.5.
    if (dy * dy < dx * dx)
        t = float(int64_t(x.x) - p1.x) / float(dx);
    else
        t = float(int64_t(x.y) - p1.y) / float(dy);
    return true;
}

// The two segments are not treated alike. The ends of Q must be strictly on both sides of P, but
// an end of P may lie on Q: P (0,0)-(5,0) crosses Q (5,-5)-(5,5), while with the roles swapped the
// answer is false.
bool SegmentsCross2D(const Point& p1, const Point& p2, const Point& q1, const Point& q2) {
    // (P2 - P1) x (S - P2) equals (P2 - P1) x (S - P1).
    if (Sign(Orient(p1, p2, q1)) * Sign(Orient(p1, p2, q2)) >= 0) return false;
    const Wide up1 = Orient(q1, q2, p1), up2 = Orient(q1, q2, p2);
    // A product of exactly 1 still counts as a crossing.
    const int s = Sign(up1) * Sign(up2);
    return s <= 0 || (up1 == up2 && (up1 == 1 || up1 == -1));
}

bool SegmentCrossesPoly2D(const Point* poly, int count, const Point& s1, const Point& s2) {
    if (!poly || count <= 2) return false;
    for (int i = 0; i < count; ++i) {
        // Index 0 pairs with the last point, which closes the outline. A segment lying wholly
        // inside the polygon crosses no edge and gives false.
        const Point& e1 = poly[i == 0 ? count - 1 : i - 1];
        if (SegmentsCross2D(s1, s2, e1, poly[i])) return true;
    }
    return false;
}

int64_t PointSegmentDistance2D(const Point& a, const Point& b, const Point& p, Point* closest) {
    Point c;
    const uint64_t d2 = SegmentDistanceSquared(a, b, p, c);
    if (closest) *closest = c;
    return static_cast<int64_t>(IntSqrt64(d2));
}

// The value is usable only while the true square fits int32, that is for distances up to 46340.
int32_t PointSegmentDistance2DSquared(const Point& a, const Point& b, const Point& p) {
    Point c;
    // The low 32 bits equal the sum of wrapping 32-bit squares.
    return static_cast<int32_t>(static_cast<uint32_t>(SegmentDistanceSquared(a, b, p, c)));
}

// When two segments do not cross, the shortest gap always involves an end of one of them, so four
// point-to-segment distances are enough. Collinear overlap, which the intersection test misses,
// comes out as 0 this way.
int32_t SegmentSegmentDistance2D(const Point& s1, const Point& s2, const Point& t1, const Point& t2) {
    Point x{0, 0, NoZ};
    if (SegmentSegmentIntersection2D(s1, s2, t1, t2, x)) return 0;
    int64_t best = PointSegmentDistance2D(t1, t2, s1);
    const int64_t d[3] = {PointSegmentDistance2D(t1, t2, s2), PointSegmentDistance2D(s1, s2, t1),
                          PointSegmentDistance2D(s1, s2, t2)};
    for (int64_t v : d) best = v < best ? v : best;
    return static_cast<int32_t>(best);
}

// ---- Circles and capsules ----

bool PointInCircle2D(const Point& p, const Point& m, int32_t r) {
    const int64_t a = std::llabs(int64_t(p.x) - m.x), b = std::llabs(int64_t(p.y) - m.y);
    // 46340 is the largest number whose square fits int32, and a² + b² is at most (a + b)², so
    // neither side of the comparison can overflow for a radius from 0 up.
    if (r <= 46340 && a + b <= 46340) {
        const int32_t a32 = int32_t(a), b32 = int32_t(b);
        return a32 * a32 + b32 * b32 <= r * r;
    }
    return Sq(a) + Sq(b) <= Sq(r);
}

// Solves for the infinite line with the circle's centre moved to the origin. out1 is the hit with
// the larger y whichever way the line runs, or the one nearer the p1 side on a level line:
// (-10,0)-(10,0) with radius 5 around the origin gives (-5,0), then (5,0).
bool LineCircleIntersection2D(int32_t r, Point& out1, Point& out2, const Point& p1, const Point& p2, const Point& m) {
    const int64_t dx = int64_t(p2.x) - p1.x, dy = int64_t(p2.y) - p1.y;
    const long double len = (long double)dx * dx + (long double)dy * dy;
    // 64-bit where 32 bits would wrap (coordinates beyond 46340 units from the centre).
    const int64_t d = (int64_t(p1.x) - m.x) * (int64_t(p2.y) - m.y) - (int64_t(p1.y) - m.y) * (int64_t(p2.x) - m.x);
    const long double disc = len * ((long double)r * r) - (long double)d * d;
    // A tangent line has a discriminant of 0 and counts as a miss. So do two equal points, which
    // keeps the division by l below from meeting 0.
    if (!(disc > 0)) return false;
    const long double s = std::sqrt(disc);
    const long double sigma = dy > 0 ? 1 : -1;
    const long double ady = dy < 0 ? -dy : dy;
    const double l = double(len);
    out1 = Point{m.x + RoundAway(double(sigma * dx * s + (long double)dy * d) / l),
                 m.y + RoundAway(double(ady * s - (long double)dx * d) / l), NoZ};
    out2 = Point{m.x + RoundAway(double((long double)dy * d - sigma * dx * s) / l),
                 m.y + RoundAway(double(-ady * s - (long double)dx * d) / l), NoZ};
    return true;
}

bool SegmentCircleIntersection2D(Point& out1, Point& out2, const Point& p1, const Point& p2, const Point& m, int32_t r) {
    Point a, b;
    if (!LineCircleIntersection2D(r, a, b, p1, p2, m)) return false;
    const bool inA = PointInSegmentBounds2D(p1, p2, a), inB = PointInSegmentBounds2D(p1, p2, b);
    // A segment wholly inside the circle ends up here too, since both hits lie beyond its ends.
    // With just one hit on the segment, both outputs receive it.
    if (!inA && !inB) return false;
    out1 = inA ? a : b;
    out2 = inB ? b : a;
    return true;
}

// Treats the points as an open line, without an edge from last to first. A hit exactly on a shared
// point can be listed twice, once for each adjoining segment.
bool PolyCircleIntersection2D(const Point* points, int n, const Point& m, int32_t r, std::vector<Point>& out) {
    out.clear();
    for (int i = 0; points && i + 1 < n; ++i) {
        Point a, b;
        if (!LineCircleIntersection2D(r, a, b, points[i], points[i + 1], m)) continue;
        if (PointInSegmentBounds2D(points[i], points[i + 1], a)) out.push_back(a);
        if (PointInSegmentBounds2D(points[i], points[i + 1], b)) out.push_back(b);
    }
    return !out.empty();
}

// Returns 0 when apart, 1 when the whole box is in the circle and 2 for a partial overlap.
int BoxIntersectsCircle2D(const Box& box, const Point& m, int32_t r) {
    const int64_t mx = m.x, my = m.y;
    if (mx + r < box.min.x || my + r < box.min.y || mx - r >= box.max.x || my - r >= box.max.y) return 0;
    const int64_t ax = std::llabs(mx - box.min.x), bx = std::llabs(mx - box.max.x);
    const int64_t ay = std::llabs(my - box.min.y), by = std::llabs(my - box.max.y);
    const int64_t nx = ax < bx ? ax : bx, fx = ax < bx ? bx : ax;
    const int64_t ny = ay < by ? ay : by, fy = ay < by ? by : ay;
    const Wide r2 = Sq(r);
    // fx and fy reach the farthest corner; with that one inside, all four are. nx and ny reach the
    // nearest corner.
    if (Sq(fx) + Sq(fy) <= r2) return 1;
    if (Sq(nx) + Sq(ny) <= r2) return 2;
    // No corner is inside, so the circle can only reach in across a side, which means its centre
    // lies in the box widened by r along one axis. For a box from 0 to 10, centre (12,5) with
    // radius 3 gives 2, while centre (13,13) with radius 4 passes the first rejection but gives 0.
    Box wideX = box, wideY = box;
    wideX.Grow(r, 0, NoZ);
    wideY.Grow(0, r, NoZ);
    if (wideX.Contains2D(m) || wideY.Contains2D(m)) return 2;
    return 0;
}

// Returns 0 when apart, 1 when the capsule covers the box and 2 otherwise. An end inside the box
// gives 2 straight away, even if the capsule covers the box. Distances must be strictly below r,
// so mere contact at distance r does not count.
int BoxCapsuleOverlap2D(const Box& box, const Point& a, const Point& b, int32_t r) {
    if (box.Contains2D(a) || box.Contains2D(b)) return 2;
    const uint64_t r2 = uint64_t(int64_t(r) * r);
    const Point k1{box.min.x, box.min.y, NoZ}, k2{box.min.x, box.max.y, NoZ};
    const Point k3{box.max.x, box.min.y, NoZ}, k4{box.max.x, box.max.y, NoZ};
    Point c;
    auto near = [&](const Point& s, const Point& e, const Point& p) {
        return SegmentDistanceSquared(s, e, p, c) < r2;
    };
    // A capsule is convex, so holding all four corners means holding the whole box.
    if (near(a, b, k1)) return near(a, b, k2) && near(a, b, k3) && near(a, b, k4) ? 1 : 2;
    if (near(a, b, k2) || near(a, b, k3) || near(a, b, k4)) return 2;
    // The ends of the capsule against the box's sides. Besides the left and right sides and the two
    // diagonals, the bottom and top sides are tested and a segment that passes through the box
    // counts: without them a capsule reaching in across the top, or crossing the box from one side
    // to the other, would be reported apart and its cells never visited.
    const Point sides[6][2] = {{k1, k2}, {k2, k3}, {k3, k4}, {k1, k4}, {k1, k3}, {k2, k4}};
    for (const auto& s : sides) {
        if (near(s[0], s[1], a) || near(s[0], s[1], b)) return 2;
    }
    // These indices are the left, right, bottom and top sides. The diagonals can be skipped,
    // because both ends are outside and a segment reaching a diagonal must first cross a side.
    for (int edge : {0, 2, 4, 5}) {
        if (SegmentsTouch2D(a, b, sides[edge][0], sides[edge][1])) return 2;
    }
    return 0;
}

// ---- Polygons and point lists ----

Point PolyAverage2D(const Point* points, int n) {
    if (!points || n <= 0) return Point{0, 0, NoZ};
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        sx += points[i].x;
        sy += points[i].y;
    }
    return Point{static_cast<int32_t>(sx / n), static_cast<int32_t>(sy / n), NoZ};
}

Point PointsAverage(const Point* points, int n) {
    if (!points || n <= 0) return Point{0, 0, NoZ};
    Point sum = points[0];
    for (int i = 1; i < n; ++i) sum += points[i];
    return sum / n;
}

// Returns the shift that was subtracted, so adding it to each point restores the polygon. The mean
// is cut to whole units, so the new average can be off zero by a fraction.
Point CenterPoly2D(Point* points, int n) {
    if (!points || n <= 0) return Point{0, 0, NoZ};
    const Point mean = PolyAverage2D(points, n);
    for (int i = 0; i < n; ++i) {
        points[i].x -= mean.x;
        points[i].y -= mean.y;
    }
    return mean;
}

// The centre is the mean of the points, so the circle is not the smallest one: (0,0), (0,0), (9,0)
// give centre (3,0) and radius 6.
void PolyBoundingCircle2D(int n, const Point* points, Circle& out) {
    out.center = PolyAverage2D(points, n);
    uint64_t best = 0;
    for (int i = 0; points && i < n; ++i) {
        const uint64_t d = out.center.Dist2DSquared(points[i]);
        best = d > best ? d : best;
    }
    out.radius = static_cast<int32_t>(IntSqrt64(best));
}

void PolyBoundingBox2D(Box& out, const Point* points, int n) {
    out = Box{};
    for (int i = 0; points && i < n; ++i) out.AddPoint(Point{points[i].x, points[i].y, NoZ});
}

bool IsPointInsideConvexPoly2D(int n, const Point* poly, const Point& p) {
    if (!poly || n < 3) return false;
    // A point on an edge (product 0) counts only when all the other products are >= 0, so a vertex
    // is inside for one winding and outside for the other.
    bool allNonNegative = true, allNegative = true;
    for (int i = 0; i < n; ++i) {
        const int64_t c = ClipSide(poly[i == 0 ? n - 1 : i - 1], poly[i], p);
        if (c < 0)
            allNonNegative = false;
        else
            allNegative = false;
    }
    // Either winding works as long as the polygon is convex. In the square (0,0), (10,0), (10,10),
    // (0,10) the point (5,5) gives 50 for each edge. The edge point (5,0) gives one 0 and is
    // inside, but in reversed order it is outside.
    return allNonNegative || allNegative;
}

bool PolyPolyIntersect2D(const Point* a, int na, const Point* b, int nb) {
    if (!a || !b || na <= 2 || nb <= 2) return false;
    for (int i = 0; i < na; ++i) {
        if (SegmentCrossesPoly2D(b, nb, a[i == 0 ? na - 1 : i - 1], a[i])) return true;
    }
    // With no edges crossing, the polygons are apart or one holds the other, so one point of each
    // is enough. Both must be convex for this test.
    return IsPointInsideConvexPoly2D(nb, b, a[0]) || IsPointInsideConvexPoly2D(na, a, PointsAverage(b, nb));
}

// Applies the 2x2 matrix first and the translation afterwards. Coordinates beyond 2^24 lose their
// low bits in the conversion to float.
void TransformPoly2D(Point* points, int n, float m00, float m01, float m10, float m11, int32_t tx, int32_t ty) {
    for (int i = 0; points && i < n; ++i) {
        const float x = float(points[i].x), y = float(points[i].y);
        const float nx = m01 * y + m00 * x;
        const float ny = m11 * y + m10 * x;
        points[i].x = tx + SaturateToInt32(nx);
        points[i].y = ty + SaturateToInt32(ny);
    }
}

void ComputeConvexHull2D(const Point* points, int n, std::vector<Point>& out) {
    out.clear();
    if (!points || n <= 0) return;
    if (n <= 2) {
        out.push_back(points[0]);
        if (n == 2 && !points[1].Equal2D(points[0])) out.push_back(points[1]);
        return;
    }
    int start = 0;
    for (int i = 1; i < n; ++i) {
        // The highest point, and the leftmost among equals, is certain to be a hull corner, so the
        // walk can start there.
        if (points[i].y > points[start].y || (points[i].y == points[start].y && points[i].x < points[start].x))
            start = i;
    }
    const Point& first = points[start];
    int cur = start;
    // Exact orientation makes each step a true hull vertex, so the walk closes within n steps; the
    // bound only guards the loop.
    for (int steps = 0; steps < n; ++steps) {
        const Point& c0 = points[cur];
        out.push_back(c0);
        int cand = -1;
        for (int i = 0; i < n; ++i) {
            const Point& p = points[i];
            if (p.Equal2D(c0)) continue;
            if (cand < 0) {
                cand = i;
                continue;
            }
            // Moves to any point left of the current candidate line, so in the end all points lie
            // on its right and the hull runs clockwise with y up. Among collinear points the
            // farthest wins: from (0,10), the point (10,10) replaces (5,10), which stays out of
            // the hull.
            const Wide o = Orient(c0, points[cand], p);
            if (o > 0 || (o == 0 && c0.Dist2DSquared(p) > c0.Dist2DSquared(points[cand]))) cand = i;
        }
        // No candidate means that all points coincide. Closing is judged by coordinates, so a
        // duplicate of the start ends the walk as well.
        if (cand < 0 || points[cand].Equal2D(first)) return;
        cur = cand;
    }
}

void ClipConvexPolyByLine2D(const Point& a, const Point& b, const Point* poly, int n, std::vector<Point>& out) {
    out.clear();
    if (!poly || n <= 0) return;
    // Points exactly on the line are not kept themselves; the cut of the edge leading to a kept
    // neighbour puts them back. out must not be the storage of poly, as it is cleared before poly
    // is read.
    auto kept = [&](const Point& p) { return ClipSide(a, b, p) < 0; };
    auto cut = [&](const Point& e1, const Point& e2) {
        Point x{0, 0, NoZ};
        if (LineLineIntersection2D(a, b, e1, e2, x)) out.push_back(x);
    };
    // The closing edge is cut first, so its point comes before poly[0]. With two points it is the
    // same edge as the one in the loop and would be cut twice.
    if (n > 2 && kept(poly[0]) != kept(poly[n - 1])) cut(poly[0], poly[n - 1]);
    for (int i = 0; i < n; ++i) {
        const bool k = kept(poly[i]);
        if (i > 0 && k != kept(poly[i - 1])) cut(poly[i - 1], poly[i]);
        if (k) out.push_back(poly[i]);
    }
}

// Clips the grown bounding box by each edge line moved outward by d, or inward for a negative d.
// The points must run clockwise with y up, because the clip keeps the right side. Corners stay
// pointed, and the box limits how far they reach.
void OffsetConvexPoly2D(const Point* points, int n, int32_t d, std::vector<Point>& out) {
    out.clear();
    Box bounds;
    PolyBoundingBox2D(bounds, points, n);
    bounds.GrowUniform(d);
    if (bounds.max.x < bounds.min.x || bounds.max.y < bounds.min.y) return;
    out = {Point{bounds.min.x, bounds.min.y, NoZ}, Point{bounds.min.x, bounds.max.y, NoZ},
           Point{bounds.max.x, bounds.max.y, NoZ}, Point{bounds.max.x, bounds.min.y, NoZ}};
    const int64_t d2 = int64_t(d) * d;
    std::vector<Point> next;
    for (int i = 0; points && i < n; ++i) {
        const Point& p = points[i == 0 ? n - 1 : i - 1];
        const Point& q = points[i];
        // A repeated point has no direction and would make len 0, the divisor below.
        if (p.Equal2D(q)) continue;
        const int64_t ex = int64_t(q.x) - p.x, ey = int64_t(p.y) - q.y;
        const int64_t len = ex * ex + ey * ey;
        // (ey, ex) is the edge's left normal, and its parts are scaled to length d through rounded
        // squares, so the signs are restored afterwards. The top edge (0,10)-(10,10) with d = 2
        // has ex = 10 and ey = 0, which gives a shift of (0,2).
        int32_t ox = int32_t(IntSqrt64(uint64_t((Wide(d2) * ey * ey + len / 2) / len)));
        int32_t oy = int32_t(IntSqrt64(uint64_t((Wide(d2) * ex * ex + len / 2) / len)));
        if ((d < 0) != (ey < 0) && ey != 0 && d != 0) ox = -ox;
        if ((d < 0) != (ex < 0) && ex != 0 && d != 0) oy = -oy;
        const Point shift{ox, oy, NoZ};
        ClipConvexPolyByLine2D(p + shift, q + shift, out.data(), int(out.size()), next);
        out.swap(next);
        if (out.empty()) return;
    }
}

// ---- Line walk ----

LineStepper::LineStepper(const Point& start, const Point& end) {
    const int32_t dx = end.x - start.x, dy = end.y - start.y;
    const int32_t lengthX = dx < 0 ? -dx : dx;
    const int32_t lengthY = dy < 0 ? -dy : dy;
    const int32_t stepX = dx > 0 ? 1 : -1;
    const int32_t stepY = dy > 0 ? 1 : -1;
    // The longer axis becomes the major one, and an exact diagonal goes to y. From (0,0) to (10,3)
    // the major axis is x, with lengths 10 and 3. The differences above are taken in 32 bits, so
    // they must fit.
    m_alongX = lengthY < lengthX;
    m_majorPos = m_alongX ? start.x : start.y;
    m_minorPos = m_alongX ? start.y : start.x;
    m_majorEnd = m_alongX ? end.x : end.y;
    m_z = start.z;
    m_majorLength = m_alongX ? lengthX : lengthY;
    m_minorLength = m_alongX ? lengthY : lengthX;
    m_majorStep = m_alongX ? stepX : stepY;
    m_minorStep = m_alongX ? stepY : stepX;
    // With equal ends no step would ever arrive: the walk is over before it starts.
    m_done = start.Equal2D(end);
}

}  // namespace QAR
