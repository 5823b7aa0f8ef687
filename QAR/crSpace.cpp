#include "QAR/crSpace.h"

#include <bit>
#include <cmath>

#include "QAR/crGeometry.h"

namespace QAR {

namespace {

constexpr float kEpsilon = 0.001f;
constexpr float kFar = 3.4e38f;
// Half an arc-minute angle in radians per unit (pi / 21600), and arc-minutes per radian.
constexpr float kHalfArcMinute = 0.00014544411f;
constexpr float kArcMinutesPerRadian = 6875.494f;

Vec3f Sub(const Vec3f& a, const Vec3f& b) { return Vec3f{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3f Add(const Vec3f& a, const Vec3f& b) { return Vec3f{a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3f Scale(const Vec3f& a, float s) { return Vec3f{a.x * s, a.y * s, a.z * s}; }
float Dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3f Cross(const Vec3f& a, const Vec3f& b) {
    return Vec3f{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3f ToVec(const Point& p) { return Vec3f{float(p.x), float(p.y), float(p.z)}; }

// Clamped so that a cosine a rounding step beyond 1 gives an angle, not NaN.
float ClampedAcos(float v) { return std::acos(v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v)); }

const double kRightAngle = std::bit_cast<double>(uint64_t{0x3FF921FB54442D11});
const double kRadiansPerDegree = std::bit_cast<double>(uint64_t{0x3F91DF46A2529D34});

}  // namespace

float FastInvSqrt(float x) {
    const float y = std::bit_cast<float>(0x5F375A86u - (std::bit_cast<uint32_t>(x) >> 1));
    return y * (1.5f - 0.5f * x * y * y);
}

// ---- Rotations ----

int32_t ComposeRotations(const Point& axis1, const Point& axis2, Point& outAxis, int32_t& outAngle,
                         int32_t angle1, int32_t angle2) {
    if (axis1.x == 0 && axis1.y == 0 && axis2.x == 0 && axis2.y == 0) {
        outAxis = axis1;
        const int32_t sum = axis1.z * axis2.z <= 0 ? angle1 - angle2 : angle1 + angle2;
        outAngle = sum % kArcMinutesTurn;
        return sum / kArcMinutesTurn;
    }
    if (angle1 == 0 && angle2 == 0) {
        outAxis = Point{0, 0, kFixedOne};
        outAngle = 0;
        return 0;
    }
    const float h1 = float(angle1) * kHalfArcMinute, h2 = float(angle2) * kHalfArcMinute;
    const Vec3f a1 = ToVec(axis1), a2 = ToVec(axis2);
    const Vec3f na = Scale(a1, FastInvSqrt(Dot(a1, a1)));
    const Vec3f nb = Scale(a2, FastInvSqrt(Dot(a2, a2)));
    const float s1 = std::sin(h1), c1 = std::cos(h1), s2 = std::sin(h2), c2 = std::cos(h2);
    const float w = c1 * c2 - s1 * s2 * Dot(nb, na);
    const Vec3f v = Add(Add(Scale(na, c2 * s1), Scale(nb, c1 * s2)), Scale(Cross(nb, na), s1 * s2));
    float g = ClampedAcos(w);
    if (v.z < 0) g = -g;
    const float sg = std::sin(g);
    if (sg == 0) {
        // The rotations cancel: no axis can be read off, and none is needed.
        outAxis = Point{0, 0, kFixedOne};
        outAngle = 0;
        return 0;
    }
    outAngle = SaturateToInt32(g * kArcMinutesPerRadian);
    const float k = 4096.0f / sg;
    outAxis = Point{SaturateToInt32(v.x * k), SaturateToInt32(v.y * k), SaturateToInt32(v.z * k)};
    return 0;
}

int32_t ComposeRotationsDegrees(const Point& axis1, const Point& axis2, Point& outAxis, int32_t& outAngle,
                                int32_t degrees1, int32_t degrees2) {
    const int32_t turns = ComposeRotations(axis1, axis2, outAxis, outAngle, degrees1 * 60, degrees2 * 60);
    outAngle = SaturateToInt32(float(outAngle) * 0.016666668f);
    return turns;
}

void ComposeOrientations16(int16_t* out, const int16_t* a, const int16_t* b) {
    Point axis;
    int32_t angle = 0;
    ComposeRotations(Point{b[0], b[1], b[2]}, Point{a[0], a[1], a[2]}, axis, angle, b[3], a[3]);
    out[0] = int16_t(axis.x);
    out[1] = int16_t(axis.y);
    out[2] = int16_t(axis.z);
    out[3] = int16_t(angle);
}

void RotateAroundAxis(const Point& axis, float sine, float cosine, Point& out, const Point& p) {
    const float px = float(p.x), py = float(p.y);
    if (axis.x == 0 && axis.y == 0) {
        const float s = axis.z < 0 ? -sine : sine;
        out = Point{SaturateToInt32(px * cosine - py * s), SaturateToInt32(py * cosine + px * s), p.z};
        return;
    }
    const float pz = float(p.z);
    const Vec3f a = ToVec(axis);
    const Vec3f n = Scale(a, FastInvSqrt(Dot(a, a)));
    const float c = cosine, s = sine, k = 1.0f - cosine;
    const float r00 = c + k * n.x * n.x, r01 = k * n.x * n.y - s * n.z, r02 = k * n.x * n.z + s * n.y;
    const float r10 = k * n.x * n.y + s * n.z, r11 = c + k * n.y * n.y, r12 = k * n.y * n.z - s * n.x;
    const float r20 = k * n.x * n.z - s * n.y, r21 = k * n.y * n.z + s * n.x, r22 = c + k * n.z * n.z;
    out = Point{SaturateToInt32(r00 * px + r02 * pz + r01 * py), SaturateToInt32(r11 * py + r10 * px + r12 * pz),
                SaturateToInt32(r22 * pz + r20 * px + r21 * py)};
}

void SlerpVectors4096(const Point& v1, const Point& v2, Point& out, int32_t t) {
    const Vec3f a = Scale(ToVec(v1), 1.0f / 4096), b = Scale(ToVec(v2), 1.0f / 4096);
    const float h = Dot(a, a) * Dot(b, b);
    if (h != 0) {
        // The inverse square root by the fast guess with its Newton step taken in extended precision.
        const long double y = std::bit_cast<float>(0x5F375A86u - (std::bit_cast<uint32_t>(h) >> 1));
        const float r = float(y * (1.5L - 0.5L * h * y * y));
        const float theta = ClampedAcos(Dot(a, b) * r);
        if (theta != 0) {
            const float f = float(t) / 4096;
            const float sa = std::sin(theta * f), sb = std::sin(theta * (1 - f));
            const float k = 4096.0f / std::sin(theta);
            out = Point{SaturateToInt32((sa * a.x + sb * b.x) * k), SaturateToInt32((sa * a.y + sb * b.y) * k),
                        SaturateToInt32((sa * a.z + sb * b.z) * k)};
            return;
        }
    }
    out = v2;
}

int32_t AngleBetweenPoints(const Point& v1, const Point& v2, bool flat) {
    // Products in 64 bits and the lengths as doubles: in 32 bits they wrap beyond about 463 m and
    // asin would be handed a quotient outside [-1, 1].
    const bool solid = !flat && v1.HasZ() && v2.HasZ();
    double d = double(int64_t(v1.x) * v2.x) + double(int64_t(v1.y) * v2.y);
    double len;
    if (solid) {
        d += double(int64_t(v1.z) * v2.z);
        len = double(IntSqrt64(v1.Len2())) * double(IntSqrt64(v2.Len2()));
    } else {
        len = double(IntSqrt64(v1.Len2DSquared())) * double(IntSqrt64(v2.Len2DSquared()));
    }
    // A vector without length has no direction: it is taken as pointing the same way.
    if (len == 0) return 0;
    double q = d / len;
    if (q > 1) q = 1;
    if (q < -1) q = -1;
    return SaturateToInt32((kRightAngle - Asin(q)) / kRadiansPerDegree);
}

// ---- Rays ----

int RayIntersectsAABB(const Vec3f& origin, const Vec3f& dir, Vec3f& out, const BoxF& box) {
    const float o[3] = {origin.z, origin.y, origin.x}, d[3] = {dir.z, dir.y, dir.x};
    const float lo[3] = {box.min.z, box.min.y, box.min.x}, hi[3] = {box.max.z, box.max.y, box.max.x};
    float tn = -kFar, tf = kFar;
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(d[i]) < kEpsilon) {
            if (o[i] < lo[i] || o[i] > hi[i]) return -1;
            continue;
        }
        const float inv = 1.0f / d[i];
        float t1 = (lo[i] - o[i]) * inv, t2 = (hi[i] - o[i]) * inv;
        if (t1 > t2) std::swap(t1, t2);
        if (t1 > tn) tn = t1;
        if (t2 < tf) tf = t2;
        if (tn > tf || tf < 0) return -1;
    }
    const float t = tn > 0 ? tn : tf;
    out = Add(origin, Scale(dir, t));
    return 0;
}

int RayIntersectsSphere(const Vec3f& origin, const Vec3f& dir, Vec3f& out, const Sphere& sphere) {
    const Vec3f m = Sub(origin, sphere.center);
    const float c = Dot(m, m) - sphere.radius * sphere.radius;
    const float b = 2 * Dot(dir, m);
    const float a = Dot(dir, dir);
    // A ray without direction meets nothing (and would divide by zero below).
    if (!(a > 0)) return -1;
    const float delta = b * b - 4 * a * c;
    if (delta > kEpsilon) {
        const float s = std::sqrt(delta);
        const float t1 = (s - b) / (2 * a), t2 = (-b - s) / (2 * a);
        float t;
        if (t1 > -kEpsilon && t2 > -kEpsilon)
            t = t1 < t2 ? t1 : t2;
        else if (t1 > -kEpsilon)
            t = t1;
        else if (t2 > -kEpsilon)
            t = t2;
        else
            return -1;
        out = Add(origin, Scale(dir, t));
        return c < kEpsilon ? 1 : 0;
    }
    if (delta > -kEpsilon && delta < kEpsilon && -b >= -kEpsilon) {
        out = Add(origin, Scale(dir, -b / (2 * a)));
        return 2;
    }
    return -1;
}

int RayHitsSphere(const Vec3f& origin, const Vec3f& dir, const Sphere& sphere) {
    const Vec3f m = Sub(origin, sphere.center);
    const float c = Dot(m, m) - sphere.radius * sphere.radius;
    if (c < kEpsilon) return 1;
    const float b = 2 * Dot(dir, m);
    const float a = Dot(dir, dir);
    const float delta = b * b - 4 * a * c;
    if (delta > kEpsilon) {
        if (a > 0) {
            if (b < kEpsilon) return 0;
            return delta >= b * b + kEpsilon ? 0 : -1;
        }
        return b * b + kEpsilon >= delta ? 0 : -1;
    }
    if (delta > -kEpsilon && delta < kEpsilon && -b >= -kEpsilon) return 2;
    return -1;
}

// ---- Planes and triangles ----

void PlaneFromPoints(const Vec3f& a, const Vec3f& b, const Vec3f& g, Plane& out) {
    const long double ux = (long double)a.x - g.x, uy = (long double)a.y - g.y, uz = (long double)a.z - g.z;
    const long double vx = (long double)a.x - b.x, vy = (long double)a.y - b.y, vz = (long double)a.z - b.z;
    const long double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const long double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    out.point = a;
    out.normal = len > 0 ? Vec3f{float(nx / len), float(ny / len), float(nz / len)} : Vec3f{};
}

bool PointInTriangle3D(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& g) {
    const Vec3f a1 = Sub(a, p), b1 = Sub(b, p), g1 = Sub(g, p);
    const Vec3f na = Cross(g1, a1), nb = Cross(b1, g1), nc = Cross(a1, b1);
    return Dot(na, nb) >= 0 && Dot(nc, nb) >= 0 && Dot(nc, na) >= 0;
}

bool SegmentIntersectsTriangle(const Vec3f& v0, const Vec3f& s, const Vec3f& e, const Vec3f& v1, const Vec3f& v2,
                               Vec3f& out) {
    Plane plane;
    PlaneFromPoints(v1, v2, v0, plane);
    const Vec3f se = Sub(e, s);
    const float denom = Dot(plane.normal, se);
    if (denom == 0) return false;
    const float t = (Dot(plane.normal, plane.point) - Dot(plane.normal, s)) / denom;
    if (!(t >= 0 && t <= 1)) return false;
    const Vec3f x = Add(s, Scale(se, t));
    if (!PointInTriangle3D(x, v1, v0, v2)) return false;
    out = x;
    return true;
}

bool IntersectRayTriangle(const Vec3f& v0, const Vec3f& v1, const Vec3f& v2, const Vec3f& origin,
                          const Vec3f& dir, Vec3f* out) {
    const Vec3f e1 = Sub(v1, v0), e2 = Sub(v2, v0);
    const Vec3f p = Cross(dir, e2);
    const float det = Dot(e1, p);
    if (det > -kEpsilon && det < kEpsilon) return false;
    const float inv = 1.0f / det;
    const Vec3f tv = Sub(origin, v0);
    const float u = Dot(tv, p) * inv;
    if (u < 0 || u > 1) return false;
    const Vec3f q = Cross(tv, e1);
    const float v = Dot(dir, q) * inv;
    if (v < 0 || u + v > 1) return false;
    const float t = Dot(e2, q) * inv;
    if (t < 0) return false;
    if (out) *out = Add(origin, Scale(dir, t));
    return true;
}

float PointTriangleDistance2(const Vec3f& p, const Vec3f& v0, const Vec3f& v1, const Vec3f& v2) {
    const Vec3f e0 = Sub(v1, v0), e1 = Sub(v2, v0), dv = Sub(v0, p);
    const float a = Dot(e0, e0), b = Dot(e0, e1), c = Dot(e1, e1);
    const float d = Dot(e0, dv), e = Dot(e1, dv), f = Dot(dv, dv);
    const float det = float(std::fabs((long double)a * c - (long double)b * b));
    float s = b * e - c * d, t = b * d - a * e;
    float sq;
    // Value on the edge t = 0 at its best point, on s = 0 likewise, and for a general (s, t).
    auto onEdgeT0 = [&]() { return d >= 0 ? f : (-d >= a ? a + 2 * d + f : f - d * d / a); };
    auto onEdgeS0 = [&]() { return e >= 0 ? f : (-e >= c ? c + 2 * e + f : f - e * e / c); };
    auto at = [&](float ss, float tt) { return ss * (a * ss + b * tt + 2 * d) + tt * (b * ss + c * tt + 2 * e) + f; };
    if (det <= 0) {
        // A triangle without area: the nearest of its sides.
        const float ab = a > 0 ? onEdgeT0() : f;
        const float ac = c > 0 ? onEdgeS0() : f;
        const Vec3f e2 = Sub(v2, v1), d2 = Sub(v1, p);
        const float a2 = Dot(e2, e2), dd2 = Dot(e2, d2), f2 = Dot(d2, d2);
        const float bc = a2 <= 0 ? f2 : (dd2 >= 0 ? f2 : (-dd2 >= a2 ? a2 + 2 * dd2 + f2 : f2 - dd2 * dd2 / a2));
        sq = ab < ac ? ab : ac;
        sq = bc < sq ? bc : sq;
    } else if (s + t <= det) {
        if (s < 0) {
            if (t < 0)  // beyond the vertex (0, 0)
                sq = d < 0 ? onEdgeT0() : onEdgeS0();
            else  // beyond the edge s = 0
                sq = onEdgeS0();
        } else if (t < 0) {  // beyond the edge t = 0
            sq = onEdgeT0();
        } else {  // inside
            const float inv = 1 / det;
            sq = at(s * inv, t * inv);
        }
    } else if (s < 0) {  // beyond the vertex (0, 1)
        const float tmp0 = b + d, tmp1 = c + e;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0, denom = a - 2 * b + c;
            sq = numer >= denom ? a + 2 * d + f : at(numer / denom, 1 - numer / denom);
        } else {
            sq = tmp1 <= 0 ? c + 2 * e + f : (e >= 0 ? f : f - e * e / c);
        }
    } else if (t < 0) {  // beyond the vertex (1, 0)
        const float tmp0 = b + e, tmp1 = a + d;
        if (tmp1 > tmp0) {
            const float numer = tmp1 - tmp0, denom = a - 2 * b + c;
            sq = numer >= denom ? c + 2 * e + f : at(1 - numer / denom, numer / denom);
        } else {
            sq = tmp1 <= 0 ? a + 2 * d + f : (d >= 0 ? f : f - d * d / a);
        }
    } else {  // beyond the edge s + t = 1
        const float numer = c + e - b - d;
        if (numer <= 0) {
            sq = c + 2 * e + f;
        } else {
            const float denom = a - 2 * b + c;
            sq = numer >= denom ? a + 2 * d + f : at(numer / denom, 1 - numer / denom);
        }
    }
    return sq < 0 ? 0 : sq;
}

bool ClosestPointsOfLines3D(Point& outQ, Point& outP, const Point& p1, const Point& p2, const Point& q1,
                            const Point& q2, double& s, double& t) {
    // Lines without height are taken in the ground plane; the points found then have no height.
    const bool withZ = p1.HasZ() && p2.HasZ() && q1.HasZ() && q2.HasZ();
    auto zOf = [&](const Point& p) { return withZ ? (long double)p.z : 0.0L; };
    const long double d1[3] = {(long double)p2.x - p1.x, (long double)p2.y - p1.y, zOf(p2) - zOf(p1)};
    const long double d2[3] = {(long double)q2.x - q1.x, (long double)q2.y - q1.y, zOf(q2) - zOf(q1)};
    const long double r[3] = {(long double)p1.x - q1.x, (long double)p1.y - q1.y, zOf(p1) - zOf(q1)};
    auto dot = [](const long double* u, const long double* v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
    const long double a = dot(d2, d2), d11 = dot(d1, d1);
    if (a == 0 || d11 == 0) return false;
    const long double b = dot(d1, d2);
    const long double den = a * d11 - b * b;
    if (den == 0) return false;
    const long double f = dot(d2, r);
    const long double ss = (b * f - dot(d1, r) * a) / den;
    const long double tt = (f + ss * b) / a;
    outP = Point{p1.x + SaturateToInt32(double(d1[0] * ss)), p1.y + SaturateToInt32(double(d1[1] * ss)),
                 withZ ? p1.z + SaturateToInt32(double(d1[2] * ss)) : NoZ};
    outQ = Point{q1.x + SaturateToInt32(double(d2[0] * tt)), q1.y + SaturateToInt32(double(d2[1] * tt)),
                 withZ ? q1.z + SaturateToInt32(double(d2[2] * tt)) : NoZ};
    s = double(ss);
    t = double(tt);
    return true;
}

}  // namespace QAR
