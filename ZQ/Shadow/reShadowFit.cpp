// The geometry of fitting the shadow map.
#include "ZQ/Shadow/reShadowFit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "ZQ/Device/reMaths.h"

namespace ZQ {

using D3D9::Matrix;
using D3D9::Plane;
using D3D9::Vec2;
using D3D9::Vec3;

namespace {

constexpr float kOnPlane = 0.01f;

Vec2 Sub2(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }
Vec2 Add2(const Vec2& a, const Vec2& b) { return {a.x + b.x, a.y + b.y}; }
Vec2 Scale2(const Vec2& a, float s) { return {a.x * s, a.y * s}; }
float Dot2(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
float Cross2(const Vec2& a, const Vec2& b) { return a.x * b.y - a.y * b.x; }
float Length2(const Vec2& a) { return std::sqrt(Dot2(a, a)); }

// Distance to the outer side of the plane: positive outside, 0 within the tolerance.
float OutsideDistance(const Plane& p, const Vec3& v) {
    const float s = -(p.a * v.x + p.b * v.y + p.c * v.z + p.d);
    return std::fabs(s) <= kOnPlane ? 0.0f : s;
}

// The extreme directions from origin to the points, turning furthest each way; points within
// 0.1 of the origin are ignored when asked. False when no point was taken.
bool ExtremeDirections(const Vec2* points, uint32_t count, const Vec2& origin, bool ignoreNear, Vec2& left,
                       Vec2& right) {
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        const Vec2 d = Sub2(points[i], origin);
        if (ignoreNear && Dot2(d, d) < 0.01f) continue;
        if (!found) {
            left = right = d;
            found = true;
            continue;
        }
        if (Cross2(left, d) > 0) left = d;
        if (Cross2(right, d) < 0) right = d;
    }
    return found;
}

// Where the line from origin along d meets the line of points whose projection on axis is at.
Vec2 MeetLine(const Vec2& origin, const Vec2& d, const Vec2& axis, float at) {
    const float t = (at - Dot2(origin, axis)) / Dot2(d, axis);
    return Add2(origin, Scale2(d, t));
}

Trapezoid Square() {
    Trapezoid t;
    t.corners[0] = {0, 0};
    t.corners[1] = {100, 0};
    t.corners[2] = {100, 100};
    t.corners[3] = {0, 100};
    return t;
}

// Four floats side by side, one per lane: one register of the processor's vector unit. Lanes
// compute as four scalars would, to the bit.
constexpr uint32_t kLanes = 4;
using Lanes = float __attribute__((vector_size(4 * kLanes)));
using LaneMask = int32_t __attribute__((vector_size(4 * kLanes)));
static_assert(sizeof(LaneMask) == 2 * sizeof(uint64_t), "a mask reads as two words");

// The moveback apexes that share one pass over the points: two sets of lanes.
constexpr uint32_t kApexGroups = 2;
constexpr uint32_t kApexesPerPass = kLanes * kApexGroups;

struct ApexLanes {
    Lanes ox[kApexGroups] = {}, oy[kApexGroups] = {};  // the apexes
    Lanes lx[kApexGroups] = {}, ly[kApexGroups] = {}, rx[kApexGroups] = {}, ry[kApexGroups] = {};
    LaneMask found[kApexGroups] = {};
};

// ExtremeDirections ignoring near points, from every apex of the lanes in one pass over the
// points. Each lane makes the very comparisons the scan from its apex alone makes, in the same
// order and with the same rounding, so its directions are the same bit for bit.
void ExtremeDirectionsFromApexes(const Vec2* points, uint32_t count, ApexLanes& lanes) {
    // A copy in locals: the lanes stay in registers instead of going back to memory after every
    // point (the points could alias them, as far as the compiler knows).
    ApexLanes s = lanes;
    for (uint32_t i = 0; i < count; ++i) {
        const float px = points[i].x, py = points[i].y;
        for (uint32_t g = 0; g < kApexGroups; ++g) {
            const Lanes dx = px - s.ox[g], dy = py - s.oy[g];
            const LaneMask taken = ~(dx * dx + dy * dy < 0.01f);  // a NaN distance is taken, as in the scan
            const LaneMask first = taken & ~s.found[g];
            const LaneMask later = taken & s.found[g];
            const LaneMask toLeft = first | (later & (s.lx[g] * dy - s.ly[g] * dx > 0));
            const LaneMask toRight = first | (later & (s.rx[g] * dy - s.ry[g] * dx < 0));
            s.lx[g] = toLeft ? dx : s.lx[g];
            s.ly[g] = toLeft ? dy : s.ly[g];
            s.rx[g] = toRight ? dx : s.rx[g];
            s.ry[g] = toRight ? dy : s.ry[g];
            s.found[g] |= taken;
        }
    }
    lanes = s;
}

// The common case of the same: no point lies within 0.1 of any apex, so every point is taken
// and the first starts every lane, and the masks of the full scan can go. False, with the lanes
// untouched, when a point was near an apex (or there are none): the full scan must run then.
bool ExtremeDirectionsNoneNear(const Vec2* points, uint32_t count, ApexLanes& lanes) {
    if (count == 0) return false;
    ApexLanes s = lanes;
    LaneMask near = {};
    for (uint32_t g = 0; g < kApexGroups; ++g) {
        const Lanes dx = points[0].x - s.ox[g], dy = points[0].y - s.oy[g];
        near |= dx * dx + dy * dy < 0.01f;
        s.lx[g] = s.rx[g] = dx;
        s.ly[g] = s.ry[g] = dy;
        s.found[g] = ~LaneMask{};
    }
    for (uint32_t i = 1; i < count; ++i) {
        const float px = points[i].x, py = points[i].y;
        for (uint32_t g = 0; g < kApexGroups; ++g) {
            const Lanes dx = px - s.ox[g], dy = py - s.oy[g];
            near |= dx * dx + dy * dy < 0.01f;
            const LaneMask toLeft = s.lx[g] * dy - s.ly[g] * dx > 0;
            const LaneMask toRight = s.rx[g] * dy - s.ry[g] * dx < 0;
            s.lx[g] = toLeft ? dx : s.lx[g];
            s.ly[g] = toLeft ? dy : s.ly[g];
            s.rx[g] = toRight ? dx : s.rx[g];
            s.ry[g] = toRight ? dy : s.ry[g];
        }
    }
    for (uint32_t k = 0; k < kLanes; ++k)
        if (near[k]) return false;
    lanes = s;
    return true;
}

// The trapezoid search's candidates, weighed one apex at a time in step order.
struct TrapezoidSearch {
    Vec2 axis;
    float nearLine, farLine, targetRatio;
    Trapezoid best = Square();
    float bestDiff = 0;

    void Consider(const Vec2& apex, const Vec2& left, const Vec2& right) {
        const Vec2 l = D3D9::Vec2Normalize(left), r = D3D9::Vec2Normalize(right);
        if (std::fabs(Dot2(l, axis)) < 0.01f || std::fabs(Dot2(r, axis)) < 0.01f) return;
        Vec2 c[4] = {MeetLine(apex, l, axis, nearLine), MeetLine(apex, r, axis, nearLine),
                     MeetLine(apex, r, axis, farLine), MeetLine(apex, l, axis, farLine)};
        const float nearWidth = Length2(Sub2(c[0], c[1]));
        if (nearWidth < 0.00001f) return;
        const float diff = std::fabs(Length2(Sub2(c[3], c[2])) / nearWidth - targetRatio);
        if (best.fitted && !(diff < bestDiff)) return;
        // One winding for every candidate: corners 0-1 the near edge, 2-3 the far edge.
        if (Cross2(Sub2(c[1], c[0]), Sub2(c[3], c[0])) > 0) {
            std::swap(c[0], c[1]);
            std::swap(c[2], c[3]);
        }
        for (uint32_t k = 0; k < 4; ++k) best.corners[k] = c[k];
        best.fitted = true;
        bestDiff = diff;
    }
};

// The 3x3 map of the unit square's corners (0,0), (1,0), (1,1), (0,1) onto q0..q3, row by row.
void SquareToQuad(const Vec2 q[4], float h[3][3]) {
    const float sx = q[0].x - q[1].x + q[2].x - q[3].x, sy = q[0].y - q[1].y + q[2].y - q[3].y;
    float g = 0, k = 0;
    if (sx != 0 || sy != 0) {
        const float dx1 = q[1].x - q[2].x, dx2 = q[3].x - q[2].x, dy1 = q[1].y - q[2].y, dy2 = q[3].y - q[2].y;
        const float den = dx1 * dy2 - dx2 * dy1;
        if (den != 0) {
            g = (sx * dy2 - dx2 * sy) / den;
            k = (dx1 * sy - sx * dy1) / den;
        }
    }
    h[0][0] = q[1].x - q[0].x + g * q[1].x;
    h[0][1] = q[3].x - q[0].x + k * q[3].x;
    h[0][2] = q[0].x;
    h[1][0] = q[1].y - q[0].y + g * q[1].y;
    h[1][1] = q[3].y - q[0].y + k * q[3].y;
    h[1][2] = q[0].y;
    h[2][0] = g;
    h[2][1] = k;
    h[2][2] = 1;
}

// The inverse of a 3x3 matrix; false when it has none.
bool Invert3(const float m[3][3], float out[3][3]) {
    const float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    if (det == 0 || !std::isfinite(det)) return false;
    const float r = 1.0f / det;
    out[0][0] = c00 * r;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * r;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * r;
    out[1][0] = c01 * r;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * r;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * r;
    out[2][0] = c02 * r;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * r;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * r;
    return true;
}

}  // namespace

void ShadowPolyhedron::SetBox(const Vec3 corners[8]) {
    static constexpr uint8_t kEdges[kMaxEdges][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                                      {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    float low = corners[0].z, high = corners[0].z;
    for (uint32_t i = 0; i < 8; ++i) {
        points[i] = corners[i];
        low = std::min(low, corners[i].z);
        high = std::max(high, corners[i].z);
    }
    pointCount = 8;
    edgeCount = high - low < 0.01f ? 4 : kMaxEdges;
    for (uint32_t e = 0; e < edgeCount; ++e) {
        edges[e][0] = kEdges[e][0];
        edges[e][1] = kEdges[e][1];
    }
}

void BoxCorners(const float box[6], const Matrix& world, Vec3 out[8], uint32_t first) {
    const float xs[4] = {box[0], box[3], box[3], box[0]};
    const float ys[4] = {box[1], box[1], box[4], box[4]};
    for (uint32_t i = first; i < 8; ++i)
        out[i] = TransformShadowPoint({xs[i & 3], ys[i & 3], i < 4 ? box[2] : box[5]}, world);
}

void BoxPlanes(const float box[6], const Matrix& world, Plane out[6]) {
    const Plane local[6] = {{1, 0, 0, -box[0]}, {-1, 0, 0, box[3]}, {0, 1, 0, -box[1]},
                            {0, -1, 0, box[4]}, {0, 0, 1, -box[2]}, {0, 0, -1, box[5]}};
    const Matrix toWorld = D3D9::MatrixTranspose(InvertScaledRigidMatrix(world));
    for (uint32_t i = 0; i < 6; ++i) out[i] = D3D9::PlaneNormalize(D3D9::PlaneTransform(local[i], toWorld));
}

void FrustumCorners(const Transform& camera, float tanHalfX, float tanHalfY, float nearDist, float farDist,
                    Vec3 out[8]) {
    static constexpr float kSides[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (uint32_t i = 0; i < 8; ++i) {
        const float d = i < 4 ? nearDist : farDist;
        Vec3 p = Add(camera.position, Scale(camera.rows[2], d));
        p = Add(p, Scale(camera.rows[0], kSides[i & 3][0] * tanHalfX * d));
        out[i] = Add(p, Scale(camera.rows[1], kSides[i & 3][1] * tanHalfY * d));
    }
}

bool ClipPolyhedron(ShadowPolyhedron& poly, const Plane& plane) {
    float dist[ShadowPolyhedron::kMaxPoints];
    bool anyOutside = false;
    for (uint32_t i = 0; i < poly.pointCount; ++i) {
        dist[i] = OutsideDistance(plane, poly.points[i]);
        anyOutside |= dist[i] > 0;
    }
    if (!anyOutside) return poly.edgeCount > 0;
    uint32_t kept = 0;
    for (uint32_t e = 0; e < poly.edgeCount; ++e) {
        uint8_t edge[2] = {poly.edges[e][0], poly.edges[e][1]};
        const float d0 = dist[edge[0]], d1 = dist[edge[1]];
        if (d0 > 0 && d1 > 0) continue;  // wholly outside
        if (d0 > 0 || d1 > 0) {
            const int out = d0 > 0 ? 0 : 1;
            if (dist[edge[1 - out]] == 0) {
                edge[out] = edge[1 - out];  // only the end on the plane is left
            } else {
                if (poly.pointCount >= ShadowPolyhedron::kMaxPoints) continue;
                const Vec3& p0 = poly.points[edge[0]];
                const Vec3& p1 = poly.points[edge[1]];
                const float t = d0 / (d0 - d1);
                poly.points[poly.pointCount] = {p0.x + (p1.x - p0.x) * t, p0.y + (p1.y - p0.y) * t,
                                                p0.z + (p1.z - p0.z) * t};
                edge[out] = uint8_t(poly.pointCount++);
            }
        }
        poly.edges[kept][0] = edge[0];
        poly.edges[kept][1] = edge[1];
        ++kept;
    }
    poly.edgeCount = kept;
    return kept > 0;
}

bool ClipPolyhedronByPlanes(ShadowPolyhedron& poly, const Plane* planes, uint32_t count, uint32_t mask) {
    for (uint32_t i = 0; i < count && i < 32; ++i)
        if ((mask >> i) & 1u)
            if (!ClipPolyhedron(poly, planes[i])) return false;
    return poly.edgeCount > 0;
}

Matrix ComputeLightView(const Vec3& cameraPos, const Vec3& cameraDir, const Vec3& light, float range,
                        float nearCapOffset) {
    Vec3 h{cameraDir.x, cameraDir.y, 0};
    h = h.x * h.x + h.y * h.y < 0.01f ? Vec3{0, 1, 0} : D3D9::Vec3Normalize(h);
    const Vec3 focus = Add(cameraPos, Scale(h, 0.3f * range));
    const Vec3 eye = Add(focus, Scale(light, -nearCapOffset));
    Vec3 up{light.x * nearCapOffset, light.y * nearCapOffset, 0};
    up = up.x * up.x + up.y * up.y < 0.01f ? Vec3{0, 1, 0} : D3D9::Vec3Normalize(up);
    return D3D9::MatrixLookAtLH(eye, focus, up);
}

uint32_t ReduceByOctagon(Vec2* points, uint32_t count) {
    if (count == 0) return 0;
    static constexpr float kDirections[8][2] = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                                {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    // The eight directions side by side in one pass over the points: the first point furthest
    // along each.
    Lanes dx[2], dy[2];
    for (uint32_t k = 0; k < 8; ++k) {
        dx[k / kLanes][k % kLanes] = kDirections[k][0];
        dy[k / kLanes][k % kLanes] = kDirections[k][1];
    }
    Lanes most[2];
    LaneMask best[2] = {};
    for (uint32_t h = 0; h < 2; ++h) most[h] = points[0].x * dx[h] + points[0].y * dy[h];
    for (uint32_t i = 1; i < count; ++i)
        for (uint32_t h = 0; h < 2; ++h) {
            const Lanes along = points[i].x * dx[h] + points[i].y * dy[h];
            const LaneMask further = along > most[h];
            most[h] = further ? along : most[h];
            best[h] = further ? int32_t(i) : best[h];
        }
    Vec2 extreme[8];
    for (uint32_t k = 0; k < 8; ++k) extreme[k] = points[best[k / kLanes][k % kLanes]];
    // The octagon's edges, counter-clockwise, as unit normals pointing inward and offsets.
    Vec2 normals[8];
    float offsets[8];
    uint32_t edges = 0;
    for (uint32_t k = 0; k < 8; ++k) {
        const Vec2& a = extreme[k];
        const Vec2 e = Sub2(extreme[(k + 1) & 7], a);
        const float length = Length2(e);
        if (length * length < 0.01f) continue;
        normals[edges] = {-e.y / length, e.x / length};
        offsets[edges] = Dot2(normals[edges], a);
        ++edges;
    }
    if (edges == 0) return count;
    // The edges as two sets of lanes, every point tested against all eight at once; the lanes of
    // missing edges repeat the first, which changes nothing in the conjunction.
    Lanes nx[2], ny[2], offset[2];
    for (uint32_t k = 0; k < 8; ++k) {
        const uint32_t e = k < edges ? k : 0;
        nx[k / kLanes][k % kLanes] = normals[e].x;
        ny[k / kLanes][k % kLanes] = normals[e].y;
        offset[k / kLanes][k % kLanes] = offsets[e];
    }
    uint32_t kept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const float px = points[i].x, py = points[i].y;
        const LaneMask inside = (nx[0] * px + ny[0] * py - offset[0] >= 0.01f) &
                                (nx[1] * px + ny[1] * py - offset[1] >= 0.01f);
        // All lanes set: both halves of the mask all ones, read as two words without a branch.
        uint64_t half[2];
        std::memcpy(half, &inside, sizeof half);
        if ((half[0] & half[1]) != ~uint64_t(0)) points[kept++] = points[i];
    }
    return kept;
}

float TrapezoidTargetRatio(float a, float range, float fovY, const Vec3& viewDir) {
    const float horizontal = std::clamp(std::sqrt(viewDir.x * viewDir.x + viewDir.y * viewDir.y), 0.0f, 1.0f);
    const float f = std::clamp(1.5707964f - std::acos(horizontal), 0.0f, 1.5707964f);
    const float cosFar = std::cos(f + fovY * 0.5f);
    float farDist = cosFar <= 0.001f ? range : a / cosFar;
    if (farDist > range) farDist = range;
    float nearDist = range;
    const float cosNear = std::cos(f - fovY * 0.5f);
    if (cosNear > 0.001f && a / cosNear <= range) nearDist = a / cosNear;
    // A camera on the surface would make the near distance 0: no trapezoid can be preferred then.
    return nearDist > 0 ? farDist / nearDist : 1.0f;
}

Trapezoid FitTrapezoid(const Vec2* points, uint32_t count, Vec2 camera, Vec2 axis, float targetRatio, int32_t steps) {
    if (count == 0) return Square();
    float nearest = Dot2(points[0], axis);
    for (uint32_t i = 1; i < count; ++i) nearest = std::min(nearest, Dot2(points[i], axis));
    const float along = Dot2(camera, axis);
    if (along > nearest) camera = Sub2(camera, Scale2(axis, along - nearest));
    Vec2 left, right;
    if (ExtremeDirections(points, count, camera, false, left, right)) {
        const Vec2 sum = Add2(D3D9::Vec2Normalize(left), D3D9::Vec2Normalize(right));
        if (Dot2(sum, sum) > 0) axis = D3D9::Vec2Normalize(sum);
    }
    float nearLine = Dot2(points[0], axis), farLine = nearLine;
    for (uint32_t i = 1; i < count; ++i) {
        nearLine = std::min(nearLine, Dot2(points[i], axis));
        farLine = std::max(farLine, Dot2(points[i], axis));
    }
    const Vec2 start = Add2(camera, Scale2(axis, nearLine - Dot2(camera, axis)));
    TrapezoidSearch search{axis, nearLine, farLine, targetRatio};
    // The apexes go eight at a time through one pass over the points; their candidates are then
    // weighed in step order, so ties fall as they would one step after the other.
    for (int32_t first = 1; first <= steps; first += int32_t(kApexesPerPass)) {
        Vec2 apexes[kApexesPerPass];
        ApexLanes lanes;
        for (uint32_t j = 0; j < kApexesPerPass; ++j) {
            const int32_t i = std::min(first + int32_t(j), steps);
            apexes[j] = Sub2(start, Scale2(axis, float(i) / float(steps) * (farLine - nearLine)));
            lanes.ox[j / kLanes][j % kLanes] = apexes[j].x;
            lanes.oy[j / kLanes][j % kLanes] = apexes[j].y;
        }
        if (!ExtremeDirectionsNoneNear(points, count, lanes)) ExtremeDirectionsFromApexes(points, count, lanes);
        for (uint32_t j = 0; j < kApexesPerPass && first + int32_t(j) <= steps; ++j) {
            const uint32_t g = j / kLanes, k = j % kLanes;
            if (lanes.found[g][k])
                search.Consider(apexes[j], {lanes.lx[g][k], lanes.ly[g][k]}, {lanes.rx[g][k], lanes.ry[g][k]});
        }
    }
    return search.best;
}

Matrix NormaliseTrapezoid(Trapezoid& trapezoid, float nx, float ny) {
    Vec2* c = trapezoid.corners;
    const Vec2 origin = c[0];
    const Vec2 bisector = Add2(D3D9::Vec2Normalize(Sub2(c[1], origin)), D3D9::Vec2Normalize(Sub2(c[3], origin)));
    const float angle = std::atan2(ny, nx) - std::atan2(bisector.y, bisector.x);
    const float cs = std::cos(angle), sn = std::sin(angle);
    // Row vectors: (x, y) becomes (x cs - y sn, x sn + y cs), a counter-clockwise turn.
    Matrix turn = D3D9::MatrixIdentity();
    turn.m[0][0] = cs;
    turn.m[0][1] = sn;
    turn.m[1][0] = -sn;
    turn.m[1][1] = cs;
    const Matrix m = D3D9::MatrixMultiply(D3D9::MatrixTranslation(-origin.x, -origin.y, 0), turn);
    for (uint32_t k = 0; k < 4; ++k) {
        const Vec2 p = Sub2(c[k], origin);
        c[k] = {p.x * cs - p.y * sn, p.x * sn + p.y * cs};
    }
    return m;
}

Matrix TrapezoidToSquareMatrix(const Vec2 corners[4]) {
    float best = -999.0f;
    uint32_t origin = 0;
    bool nextFirst = true;
    for (uint32_t k = 0; k < 4; ++k) {
        const Vec2 u = Sub2(corners[(k + 1) & 3], corners[k]);
        const Vec2 v = Sub2(corners[(k + 3) & 3], corners[k]);
        const float uu = Dot2(u, u), vv = Dot2(v, v);
        if (uu == 0 || vv == 0) continue;
        const float s1 = v.y / vv + u.x / uu, s2 = u.y / uu + v.x / vv;
        if (std::max(s1, s2) > best) {
            best = std::max(s1, s2);
            origin = k;
            nextFirst = s1 > s2;
        }
    }
    const Vec2& next = corners[(origin + 1) & 3];
    const Vec2& previous = corners[(origin + 3) & 3];
    const Vec2 quad[4] = {corners[origin], nextFirst ? next : previous, corners[(origin + 2) & 3],
                          nextFirst ? previous : next};
    float h[3][3], inv[3][3];
    SquareToQuad(quad, h);
    if (!Invert3(h, inv)) return D3D9::MatrixIdentity();
    // Column form (x', y', w') = inv (x, y, 1) as a row-vector matrix, z carried through.
    Matrix m{};
    for (uint32_t r = 0; r < 3; ++r) {
        const uint32_t col = r == 2 ? 3 : r;
        m.m[0][col] = inv[r][0];
        m.m[1][col] = inv[r][1];
        m.m[3][col] = inv[r][2];
    }
    m.m[2][2] = 1;
    Matrix toSquare = D3D9::MatrixIdentity();
    toSquare.m[0][0] = 2;
    toSquare.m[1][1] = 2;
    toSquare.m[3][0] = -1;
    toSquare.m[3][1] = -1;
    return D3D9::MatrixMultiply(m, toSquare);
}

void BuildCasterPlanes(const Vec2* points, uint32_t count, float minZ, float maxZ, float nearCapOffset,
                       const Matrix& lightView, PlaneSet& out) {
    const float c = std::tan(0.3925f);
    const float directions[16][2] = {{0, 1},  {1, 1},   {1, 0},  {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1},
                                     {c, 1},  {-c, 1},  {c, -1}, {-c, -1}, {1, c},  {1, -c},  {-1, c}, {-1, -c}};
    Plane local[18] = {{0, 0, 1, -(minZ - nearCapOffset)}, {0, 0, -1, maxZ}};
    // The sixteen directions as four sets of lanes, their maxima taken in one pass over the points.
    Lanes dx[4], dy[4], most[4] = {};
    for (uint32_t k = 0; k < 16; ++k) {
        dx[k / kLanes][k % kLanes] = directions[k][0];
        dy[k / kLanes][k % kLanes] = directions[k][1];
    }
    for (uint32_t h = 0; h < 4 && count; ++h) most[h] = points[0].x * dx[h] + points[0].y * dy[h];
    for (uint32_t i = 1; i < count; ++i)
        for (uint32_t h = 0; h < 4; ++h) {
            const Lanes along = points[i].x * dx[h] + points[i].y * dy[h];
            most[h] = most[h] < along ? along : most[h];  // as std::max keeps the first on a tie
        }
    for (uint32_t k = 0; k < 16; ++k) local[k + 2] = {-directions[k][0], -directions[k][1], 0, most[k / kLanes][k % kLanes]};
    // Light space to the world: the transpose of the inverse of the world-to-light matrix's
    // inverse, which is the light view matrix transposed.
    const Matrix toWorld = D3D9::MatrixTranspose(lightView);
    out.Clear();
    for (uint32_t i = 0; i < 18; ++i)
        out.planes[i] = D3D9::PlaneNormalize(D3D9::PlaneTransform(D3D9::PlaneNormalize(local[i]), toWorld));
    out.count = 18;
    out.valid = true;
}

}  // namespace ZQ
