// Flat collision geometry: float tests, sweeps, band cuts of surface triangles and the pass walk.
#include "VYK/Map/collGeometry.h"

#include <algorithm>
#include <cmath>

#include "QAR/crSpace.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"

namespace VYK {

namespace {

// Collision tests run on flat float points in tenths of a unit, while terrain and surface corners
// come in as whole units and are scaled by ten when a footprint is stored. SweepTriangleIntoBand
// appends footprints to a list, and IsPointClearOfObstacles reads such a list. The sweeps shorten
// the caller's end point in place and report a wall direction or circle tangent, so running
// several in a row tests each obstacle against the move left by the one before. CollidePF stands
// apart: it walks whole-unit points over the pass grid. Nothing here keeps state between calls.
Vec2F Sub(const Vec2F& a, const Vec2F& b) { return Vec2F{a.x - b.x, a.y - b.y}; }
Vec2F Add(const Vec2F& a, const Vec2F& b) { return Vec2F{a.x + b.x, a.y + b.y}; }
Vec2F Scale(const Vec2F& a, float k) { return Vec2F{a.x * k, a.y * k}; }
float Cross(const Vec2F& a, const Vec2F& b) { return a.x * b.y - a.y * b.x; }
float Dot(const Vec2F& a, const Vec2F& b) { return a.x * b.x + a.y * b.y; }
float Length(const Vec2F& a) { return std::sqrt(Dot(a, a)); }
Vec2F Perpendicular(const Vec2F& v) { return Vec2F{v.y, -v.x}; }

constexpr float kPullStep = 10.0f;

// Pulls end back toward start in 10-unit steps while `tooClose` holds; once 10 units or less are
// left the end becomes the start.
template <class TooClose>
void PullBack(const Vec2F& start, Vec2F& end, TooClose&& tooClose) {
    // The length is tested before the predicate, so an end within 10 units of the start collapses
    // onto it even when it is not too close, and the division below never sees zero. An end 35
    // away that stays too close goes to 25, 15, 5 and then the start.
    for (;;) {
        const Vec2F left = Sub(end, start);
        const float length = Length(left);
        if (length <= kPullStep) {
            end = start;
            return;
        }
        if (!tooClose(end)) return;
        end = Sub(end, Scale(left, kPullStep / length));
    }
}

}  // namespace

// --- Float tests -------------------------------------------------------------------------------------

bool SegmentIntersection2D(const Vec2F& a0, const Vec2F& a1, const Vec2F& b0, const Vec2F& b1, Vec2F& out,
                           float& ta, float& tb) {
    const Vec2F da = Sub(a1, a0), db = Sub(b1, b0);
    // Zero for parallel segments and for a segment of no length; the outputs are then left
    // unwritten. For (0,0)-(10,0) and (4,-2)-(4,6) the determinant is -80, ta = -32 / -80 = 0.4,
    // tb = -20 / -80 = 0.25 and the crossing is (4, 0).
    const float det = Cross(db, da);
    if (det == 0.0f) return false;
    const Vec2F w = Sub(b0, a0);
    ta = Cross(db, w) / det;
    tb = Cross(da, w) / det;
    out = Add(a0, Scale(da, ta));
    return true;
}

bool SegmentsIntersect2D(const Vec2F& a0, const Vec2F& a1, const Vec2F& b0, const Vec2F& b1, Vec2F& out) {
    Vec2F at;
    float ta, tb;
    if (!SegmentIntersection2D(a0, a1, b0, b1, at, ta, tb)) return false;
    // The slack is a share of each segment's length, so on a segment 1000 long a crossing up to 1
    // past an end still counts.
    auto within = [](float t) { return t >= -0.001f && t <= 1.001f; };
    if (!within(ta) || !within(tb)) return false;
    out = at;
    return true;
}

bool LineCircleIntersection2D(const Vec2F& p, const Vec2F& q, const Vec2F& centre, float radius, Vec2F out[2]) {
    const Vec2F d = Sub(q, p), f = Sub(p, centre);
    const float a = Dot(d, d);
    if (a == 0.0f) return false;
    const float b = 2.0f * Dot(f, d);
    const float c = Dot(f, f) - radius * radius;
    const float discriminant = b * b - 4.0f * a * c;
    // A line that only touches the circle counts as a miss, and the negated test also rejects NaN.
    if (!(discriminant > 0.0f)) return false;
    const float root = std::sqrt(discriminant);
    // Since a is positive, out[0] is the meeting reached first when going from p to q. Neither is
    // limited to the stretch between them, so callers that need that must check it.
    out[0] = Add(p, Scale(d, (-b - root) / (2.0f * a)));
    out[1] = Add(p, Scale(d, (-b + root) / (2.0f * a)));
    return true;
}

float PointSegmentDistanceF(const Vec2F& p, const Vec2F& a, const Vec2F& b) {
    const Vec2F ab = Sub(b, a);
    const float lengthSq = Dot(ab, ab);
    // A segment of no length is treated as its point a, which avoids dividing by zero.
    float t = lengthSq > 0.0f ? Dot(Sub(p, a), ab) / lengthSq : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return Length(Sub(p, Add(a, Scale(ab, t))));
}

bool PointInTriangle2D(const Vec2F& p, const ObstacleTriangle& t) {
    const Vec2F* c = t.corners;
    auto same = [](const Vec2F& u, const Vec2F& v) { return u.x == v.x && u.y == v.y; };
    if (same(c[0], c[1]) || same(c[1], c[2]) || same(c[0], c[2])) return false;
    return QAR::PointInTriangle3D(QAR::Vec3f{p.x, p.y, 0}, QAR::Vec3f{c[0].x, c[0].y, 0},
                                  QAR::Vec3f{c[1].x, c[1].y, 0}, QAR::Vec3f{c[2].x, c[2].y, 0});
}

QAR::Box TriangleBounds2D(const ObstacleTriangle& t) {
    const Vec2F* c = t.corners;
    const float minX = std::min({c[0].x, c[1].x, c[2].x}), maxX = std::max({c[0].x, c[1].x, c[2].x});
    const float minY = std::min({c[0].y, c[1].y, c[2].y}), maxY = std::max({c[0].y, c[1].y, c[2].y});
    // The casts truncate toward zero, so the extra 1 is what keeps fractional corners inside: -3.7
    // becomes -3 and then -4, 7.9 becomes 7 and then 8.
    return QAR::Box{{int32_t(minX) - 1, int32_t(minY) - 1, QAR::NoZ}, {int32_t(maxX) + 1, int32_t(maxY) + 1, QAR::NoZ}};
}

bool IsPointClearOfObstacles(const Vec2F& p, float clearance, const std::vector<ObstacleTriangle>& triangles) {
    for (const ObstacleTriangle& t : triangles) {
        const Vec2F* c = t.corners;
        // The edge distances alone would miss a point deep inside a large triangle, hence the
        // containment test as well.
        if (PointSegmentDistanceF(p, c[1], c[2]) < clearance || PointSegmentDistanceF(p, c[2], c[0]) < clearance ||
            PointSegmentDistanceF(p, c[0], c[1]) < clearance || PointInTriangle2D(p, t))
            return false;
    }
    return true;
}

// --- Sweeps -----------------------------------------------------------------------------------------

bool SweepCircleAgainstWall(const Vec2F& p, const Vec2F& q, const Vec2F& start, float r, Vec2F& end,
                            Vec2F& direction) {
    Vec2F n{p.y - q.y, -(p.x - q.x)};
    const float length = Length(n);
    // A wall of no length keeps a zero normal; its offset lines then have no crossing, and only
    // the distance test below can find contact.
    if (length > 0.0f) n = Scale(n, 1.0f / length);
    bool contact = false;
    // The second side is tested against the end already shortened by the first, so the crossing
    // nearer the start wins whichever side comes first.
    for (float side : {r, -r}) {
        const Vec2F offset = Scale(n, side);
        Vec2F crossing;
        if (SegmentsIntersect2D(start, end, Add(p, offset), Add(q, offset), crossing)) {
            end = crossing;
            contact = true;
        }
    }
    // Catches moves that end beside the wall without crossing an offset line, and also backs off
    // from a crossing just found, which lies only about r from the wall.
    if (PointSegmentDistanceF(end, p, q) < r + 1.0f) {
        contact = true;
        PullBack(start, end, [&](const Vec2F& at) { return PointSegmentDistanceF(at, p, q) < r + 1.0f; });
    }
    if (contact) direction = Sub(q, p);
    return contact;
}

bool SweepPointAgainstCircle(const Vec2F& start, Vec2F& end, float r, const Vec2F& centre, Vec2F& tangent) {
    Vec2F meets[2];
    if (!LineCircleIntersection2D(start, end, centre, r, meets)) return false;
    const float loX = std::min(start.x, end.x), hiX = std::max(start.x, end.x);
    const float loY = std::min(start.y, end.y), hiY = std::max(start.y, end.y);
    const Vec2F* best = nullptr;
    for (const Vec2F& m : meets) {
        // The meetings belong to the endless line; the box around start and end keeps those on the
        // move itself.
        if (m.x < loX || m.x > hiX || m.y < loY || m.y > hiY) continue;
        if (!best || Length(Sub(m, start)) < Length(Sub(*best, start))) best = &m;
    }
    if (!best) return false;
    // Must be read before end is overwritten. For a move of 10 or less PullBack would return
    // straight to the start, so such a move keeps the meeting point.
    const bool longMove = Length(Sub(end, start)) > kPullStep;
    end = *best;
    // With r = 50 and a start 100 from the centre heading straight at it, the end meets the circle
    // at 50, is under 55, and steps back once to 60.
    if (longMove) PullBack(start, end, [&](const Vec2F& at) { return Length(Sub(at, centre)) < r + 5.0f; });
    tangent = Perpendicular(Sub(centre, end));
    return true;
}

bool CircleContact(Vec2F& end, const Vec2F& centre, const Vec2F& start, float a, Vec2F& tangent, float b) {
    // Only the end is tested, so a move passing right through the circle and ending beyond it is
    // no contact.
    if (Length(Sub(end, centre)) > a + b) return false;
    Vec2F meets[2];
    // Without movement there is no line to meet the circle: the end stays put, yet contact is
    // still reported. For a move (0,0)-(80,0), centre (100,0) and a + b = 30, the meetings are at
    // x = 70 and 130, and the end becomes (70, 0).
    if (LineCircleIntersection2D(start, end, centre, a + b, meets)) {
        const Vec2F& nearer = Length(Sub(meets[0], start)) <= Length(Sub(meets[1], start)) ? meets[0] : meets[1];
        end = Vec2F{std::trunc(nearer.x), std::trunc(nearer.y)};
    }
    tangent = Perpendicular(Sub(centre, end));
    return true;
}

// --- Obstacles from surfaces ----------------------------------------------------------------------

namespace {

constexpr int32_t kSplitLength = 150;
constexpr int32_t kMaxSplitDepth = 6;

int64_t HeightAboveTerrain(const TerrainModel& terrain, const QAR::Point& p) {
    const TerrainSizes& s = terrain.GetSizes();
    const int64_t ground =
        SampleHeightGrid(p.x, p.y, s.sizeX, s.sizeY, kHeightCellSize, terrain.GetVisibleHeightMap(), s.w, s.h);
    return int64_t(p.z) - ground;
}

QAR::Point Midpoint(const QAR::Point& a, const QAR::Point& b) {
    const bool z = a.HasZ() && b.HasZ();
    return QAR::Point{int32_t((int64_t(a.x) + b.x) / 2), int32_t((int64_t(a.y) + b.y) / 2),
                      z ? int32_t((int64_t(a.z) + b.z) / 2) : QAR::NoZ};
}

void AppendFootprint(const QAR::Point* p, const int* order, GameObject* object, std::vector<ObstacleTriangle>& out) {
    ObstacleTriangle t;
    for (int i = 0; i < 3; ++i) t.corners[i] = Vec2F{float(p[order[i]].x) * 10.0f, float(p[order[i]].y) * 10.0f};
    t.object = object;
    out.push_back(t);
}

// The point of the edge v-n where the height above the terrain reaches `level`.
QAR::Point CrossingAt(const QAR::Point& v, int64_t dv, const QAR::Point& n, int64_t dn, int64_t level) {
    // Callers pass a neighbour on the other side of the level, so dn never equals dv. With dv =
    // -20, dn = 60 and level 0, k is 0.25, a quarter of the way from v to n.
    const double k = double(level - dv) / double(dn - dv);
    return QAR::Point{int32_t(v.x + (n.x - double(v.x)) * k), int32_t(v.y + (n.y - double(v.y)) * k), QAR::NoZ};
}

}  // namespace

// Heights are sampled at the corners only, so long triangles are halved first to follow the ground
// more closely; each call then drops, splits, keeps or cuts its triangle.
void SweepTriangleIntoBand(const TerrainModel& terrain, const QAR::Point corners[3], int32_t low, int32_t high,
                           int32_t depth, GameObject* object, std::vector<ObstacleTriangle>& out) {
    const QAR::Point* c = corners;
    const int64_t d[3] = {HeightAboveTerrain(terrain, c[0]), HeightAboveTerrain(terrain, c[1]),
                          HeightAboveTerrain(terrain, c[2])};
    if ((d[0] > high && d[1] > high && d[2] > high) || (d[0] < low && d[1] < low && d[2] < low)) return;

    // Edges in the order C0C1, C0C2, C1C2; the first of equal lengths is split.
    static constexpr int kEdges[3][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}};
    int longest = 0;
    int32_t lengths[3];
    for (int e = 0; e < 3; ++e) {
        lengths[e] = c[kEdges[e][0]].Dist2D(c[kEdges[e][1]]);
        if (lengths[e] > lengths[longest]) longest = e;
    }
    if (lengths[longest] > kSplitLength && depth < kMaxSplitDepth) {
        const int a = kEdges[longest][0], b = kEdges[longest][1];
        const QAR::Point m = Midpoint(c[a], c[b]);
        QAR::Point first[3] = {c[0], c[1], c[2]}, second[3] = {c[0], c[1], c[2]};
        // Each half swaps one end of the split edge for the midpoint in the same slot, which
        // preserves the corner order; sharing the one midpoint leaves no gap between them.
        first[b] = m;
        second[a] = m;
        SweepTriangleIntoBand(terrain, first, low, high, depth + 1, object, out);
        SweepTriangleIntoBand(terrain, second, low, high, depth + 1, object, out);
        return;
    }
    auto inBand = [&](int i) { return d[i] >= low && d[i] <= high; };
    if (inBand(0) && inBand(1) && inBand(2)) {
        static constexpr int kOrder[3] = {0, 1, 2};
        AppendFootprint(c, kOrder, object, out);
        return;
    }
    // Corner by corner, each with its two neighbours in turn.
    static constexpr int kNeighbours[3][2] = {{2, 1}, {0, 2}, {1, 0}};
    QAR::Point polygon[9];
    int n = 0;
    for (int v = 0; v < 3; ++v) {
        if (inBand(v)) {
            polygon[n++] = QAR::Point{c[v].x, c[v].y, QAR::NoZ};
            continue;
        }
        // An edge running from below the band to above it gets one crossing from each end, at low
        // and at high. Comparisons with the neighbour are strict because one exactly on the level
        // is in the band and adds itself. With band 0 to 100 and heights -50, 50, 50, two
        // crossings and two corners give two triangles.
        const bool below = d[v] < low;
        const int64_t level = below ? low : high;
        for (int nb : kNeighbours[v])
            if (below ? d[nb] > low : d[nb] < high) polygon[n++] = CrossingAt(c[v], d[v], c[nb], d[nb], level);
    }
    // Fewer than three points, as when a triangle merely touches the band, append nothing.
    for (int k = 1; k + 1 < n; ++k) {
        const QAR::Point fan[3] = {polygon[0], polygon[k], polygon[k + 1]};
        static constexpr int kOrder[3] = {0, 1, 2};
        AppendFootprint(fan, kOrder, object, out);
    }
}

// --- The pass-grid walk -----------------------------------------------------------------------------

QAR::Point CollidePF(const TerrainModel& terrain, const QAR::Point& s, const QAR::Point& m) {
    const bool withZ = s.HasZ() && m.HasZ();
    const QAR::Point target{s.x + m.x, s.y + m.y, withZ ? s.z + m.z : s.z};
    // Rounds down for negatives too, so -1 falls in cell -1 and not in cell 0.
    auto cellOf = [](int32_t v) { return v < 0 ? -1 - (-1 - v) / kPassCellSize : v / kPassCellSize; };
    auto passable = [&](int32_t x, int32_t y) { return terrain.IsPassableCell(1, x, y); };
    int32_t cx = cellOf(s.x), cy = cellOf(s.y);
    if (cx == cellOf(target.x) && cy == cellOf(target.y)) return target;

    // Never zero here, because a move of nothing has already returned above.
    const int64_t major = std::max(std::llabs(int64_t(m.x)), std::llabs(int64_t(m.y)));
    auto at = [&](int64_t travelled) {
        // Each point is worked out afresh from s in 64 bits, so rounding does not build up along
        // the walk.
        QAR::Point p{int32_t(s.x + m.x * travelled / major), int32_t(s.y + m.y * travelled / major), s.z};
        if (withZ) p.z = int32_t(s.z + m.z * travelled / major);
        return p;
    };
    for (int64_t travelled = kPassCellSize; travelled <= major; travelled += kPassCellSize) {
        const QAR::Point p = at(travelled);
        const int32_t nx = cellOf(p.x), ny = cellOf(p.y);
        if (nx == cx && ny == cy) continue;
        const int32_t dx = nx - cx, dy = ny - cy;
        // Without the side cells a diagonal step could slip between two blocked cells that touch
        // at a corner.
        const bool open = passable(nx, ny) && (dx == 0 || dy == 0 || passable(cx + dx, cy) || passable(cx, cy + dy));
        if (!open) return at(travelled - kPassCellSize);
        cx = nx;
        cy = ny;
    }
    // The last stretch, shorter than a cell, is not stepped, so the target's cell is tested by
    // itself.
    return passable(cellOf(target.x), cellOf(target.y)) ? target : s;
}

}  // namespace VYK
