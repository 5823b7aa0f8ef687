/*
 * Derives new points and boxes from old ones with integer arithmetic, going through floating point
 * only for cross products and precise turns. Each function works from its arguments alone and
 * keeps no state between calls. Heights are tested before they are used, because NoZ is an
 * ordinary large integer that arithmetic would turn into a false height. Turns run from reduced
 * arc-minutes through one short series to saturated integers, and box scaling builds on the
 * clamped sizes.
 */
#include "QAR/crPointOps.h"

#include <bit>

namespace QAR {

namespace {

const double kPi = std::bit_cast<double>(uint64_t{0x400921FB54442D18});

// 32-bit remainder that gives 0 where the processor would trap (the most negative value by -1).
int32_t Mod32(int32_t a, int32_t n) { return n == -1 ? 0 : a % n; }

// Sine and cosine for |x| <= pi/4 from their series, nested so that every machine rounds alike.
void SinCosOctant(double x, double& sine, double& cosine) {
    const double x2 = x * x;
    double s = 1.0, c = 1.0;
    // Works from the innermost term outward, ending at x^17 for the sine and x^16 for the cosine.
    // This few terms suffice only because callers keep x within pi/4.
    for (int k = 8; k >= 1; --k) {
        s = 1.0 - x2 / double((2 * k) * (2 * k + 1)) * s;
        c = 1.0 - x2 / double((2 * k - 1) * (2 * k)) * c;
    }
    sine = x * s;
    cosine = c;
}

}  // namespace

Point Mod(const Point& p, int32_t n) {
    if (n == 0) return Point{0, 0, NoZ};
    return Point{Mod32(p.x, n), Mod32(p.y, n), p.HasZ() ? Mod32(p.z, n) : NoZ};
}

Point ScalePerMille(const Point& p, int32_t sx, int32_t sy, int32_t sz) {
    return Point{p.x * sx / 1000, p.y * sy / 1000, p.HasZ() ? p.z * sz / 1000 : NoZ};
}

int32_t MulDivAdd(int32_t a, int32_t b, int32_t c, int32_t d) {
    // d joins before the division, so half of c rounds a non-negative result to nearest: 7 * 1 / 2
    // with d = 1 gives 4, not 3.
    return static_cast<int32_t>((int64_t(a) * b + d) / c);
}

Point MulDivAdd(const Point& p, int32_t b, int32_t c, int32_t d) {
    return Point{MulDivAdd(p.x, b, c, d), MulDivAdd(p.y, b, c, d), p.HasZ() ? MulDivAdd(p.z, b, c, d) : NoZ};
}

int32_t Dot32(const Point& p, const Point& q) {
    // Unsigned arithmetic makes the wrap well defined; signed overflow would not be.
    uint32_t d = uint32_t(p.x) * uint32_t(q.x) + uint32_t(p.y) * uint32_t(q.y);
    if (p.HasZ() && q.HasZ()) d += uint32_t(p.z) * uint32_t(q.z);
    return static_cast<int32_t>(d);
}

Point Cross100(const Point& p, const Point& q) {
    auto scaled = [](int32_t v, bool present) { return present ? float(v) * 0.01f : 0.0f; };
    const float px = scaled(p.x, true), py = scaled(p.y, true), pz = scaled(p.z, p.HasZ());
    const float qx = scaled(q.x, true), qy = scaled(q.y, true), qz = scaled(q.z, q.HasZ());
    auto component = [](float v) { return SaturateToInt32(v * 100.0f + 0.1f); };
    return Point{component(py * qz - pz * qy), component(pz * qx - px * qz), component(px * qy - py * qx)};
}

bool LimitLen(Point& p, int32_t length) {
    // The square in 64 bits: in 32 it wraps from 46341 on and would stretch short points.
    if (p.Len2() <= uint64_t(int64_t(length) * length)) return false;
    p.SetLen(length);
    return true;
}

void SinCosArcMinutes(int32_t arcMinutes, double& sine, double& cosine) {
    // Reduced on integers, so the quarter turns are exact and nothing is lost to the reduction.
    int32_t r = arcMinutes % kArcMinutesTurn;
    // The remainder keeps the sign of the dividend: -5400 becomes 16200, quadrant 3 with r = 0,
    // giving sine -1 and cosine 0.
    if (r < 0) r += kArcMinutesTurn;
    const int32_t quadrant = r / kArcMinutesRight;
    r %= kArcMinutesRight;
    double s, c;
    // Past 45 degrees the complement is used with the outputs swapped, which keeps the series in
    // its range: 3600 is computed as 1800.
    if (r <= kArcMinutesRight / 2)
        SinCosOctant(double(r) / kArcMinutesHalfTurn * kPi, s, c);
    else
        SinCosOctant(double(kArcMinutesRight - r) / kArcMinutesHalfTurn * kPi, c, s);
    const double sines[4] = {s, c, -s, -c};
    const double cosines[4] = {c, -s, -c, s};
    sine = sines[quadrant];
    cosine = cosines[quadrant];
}

int32_t Atan2ArcMinutes(int32_t y, int32_t x) {
    // Divided by the same pi Atan2 uses first: the right angles then come out exact.
    const double halfTurn = Atan2(0.0, -1.0);
    return SaturateToInt32(Atan2(double(y), double(x)) / halfTurn * kArcMinutesHalfTurn);
}

Point RotatePrecise(const Point& p, int32_t arcMinutes) {
    double s, c;
    SinCosArcMinutes(arcMinutes, s, c);
    const double x = p.x, y = p.y;
    // Positive angles turn x towards y: (100, 0) by 5400 gives (0, 100). Fractions are dropped
    // toward zero, so repeated turns of one result accumulate error.
    return Point{SaturateToInt32(x * c - y * s), SaturateToInt32(y * c + x * s), p.z};
}

// A point without z is never inside, as NoZ is below no max.z; a box with only min.z is open
// upward.
bool Contains3D(const Box& b, const Point& p) { return b.Contains2D(p) && b.min.z <= p.z && p.z < b.max.z; }

Point SizeOf(const Box& b) {
    auto size = [](int32_t lo, int32_t hi) {
        const int32_t d = hi - lo;
        return d < 0 ? 0 : d;
    };
    return Point{size(b.min.x, b.max.x), size(b.min.y, b.max.y), Is3D(b) ? size(b.min.z, b.max.z) : NoZ};
}

Box ScalePerMille(const Box& b, int32_t sx, int32_t sy, int32_t sz) {
    const Point size = SizeOf(b);
    // An inverted axis has size 0 and collapses onto min. With min.x 100, max.x 300 and sx 1500,
    // the new max.x is 400.
    Box r{b.min, Point{b.min.x + size.x * sx / 1000, b.min.y + size.y * sy / 1000, NoZ}};
    if (Is3D(b))
        r.max.z = b.min.z + size.z * sz / 1000;
    else
        r.min.z = NoZ;
    return r;
}

Box BoxFromDiagonal(const Point& a, const Point& b) {
    auto lo = [](int32_t u, int32_t v) { return u < v ? u : v; };
    auto hi = [](int32_t u, int32_t v) { return u < v ? v : u; };
    return Box{Point{lo(a.x, b.x), lo(a.y, b.y), lo(a.z, b.z)}, Point{hi(a.x, b.x), hi(a.y, b.y), hi(a.z, b.z)}};
}

}  // namespace QAR
