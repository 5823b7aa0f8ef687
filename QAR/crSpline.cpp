#include "QAR/crSpline.h"

#include <bit>
#include <climits>
#include <cmath>

#include "QAR/crPersist.h"

namespace QAR {

namespace {

// A curve point in the way every spline routine takes it: with z when p0 has one.
class Curve {
public:
    explicit Curve(const Spline& control) : m_coef(Spline::FromControlPoints(control)) {}
    Point operator()(int32_t t) const {
        return m_coef.p[0].HasZ() ? Spline::Eval(m_coef, t) : Spline::Eval2D(m_coef, t);
    }

private:
    Spline m_coef;
};

int32_t Horner(int32_t c0, int32_t c1, int32_t c2, int32_t c3, int32_t t) {
    return (((c3 * t) / kFixedOne + c2) * t / kFixedOne + c1) * t / kFixedOne + c0;
}

int32_t ChordLength(const Point& a, const Point& b) { return (b - a).Len(); }

bool Degenerate(const Spline& s) { return s.p[0].Equal2D(s.p[3]); }

// Angle between two chords in whole degrees from their 2D dot product over their lengths.
int32_t ChordAngle(const Point& u, const Point& v) {
    static const double kRightAngle = std::bit_cast<double>(uint64_t{0x3FF921FB54442D11});
    static const double kDegreesPerRadian = 1.0 / std::bit_cast<double>(uint64_t{0x3F91DF46A2529D34});
    const int32_t dot = u.x * v.x + u.y * v.y;
    const int32_t lens = u.Len() * v.Len();
    const int32_t a = SaturateToInt32((kRightAngle - Asin(double(dot) / double(lens))) * kDegreesPerRadian);
    return a < 0 ? -a : a;
}

Point Flat(const Point& p) { return Point{p.x, p.y, NoZ}; }

int32_t Cross32(const Point& u, const Point& v) { return u.x * v.y - u.y * v.x; }

// The normal of the band at t: the direction turned left, 600 units long.
Point BandNormal(const Spline& s, int32_t t) {
    const Point d = s.GetDirection(t);
    Point n{-d.y, d.x, 0};
    n.SetLen(600);
    return n;
}

}  // namespace

// ---- Spline ----

Spline Spline::FromControlPoints(const Spline& control) {
    const Point& p0 = control.p[0];
    const Point& p1 = control.p[1];
    const Point& p2 = control.p[2];
    const Point& p3 = control.p[3];
    Spline c;
    c.p[0] = p0;
    c.p[1] = p1 * 3 - p0 * 3;
    c.p[2] = p0 * 3 - p1 * 6 + p2 * 3;
    c.p[3] = p3 - p2 * 3 + p1 * 3 - p0;
    return c;
}

Point Spline::Eval2D(const Spline& c, int32_t t) {
    return Point{Horner(c.p[0].x, c.p[1].x, c.p[2].x, c.p[3].x, t), Horner(c.p[0].y, c.p[1].y, c.p[2].y, c.p[3].y, t),
                 NoZ};
}

Point Spline::Eval(const Spline& c, int32_t t) {
    Point r = Eval2D(c, t);
    r.z = Horner(c.p[0].z, c.p[1].z, c.p[2].z, c.p[3].z, t);
    return r;
}

Box Spline::Bounds() const {
    Box b = Box::FromPoint(p[0]);
    for (int i = 1; i < 4; ++i) b.AddPoint(p[i]);
    return b;
}

int32_t Spline::GetLength() const {
    const Curve s(*this);
    Point prev = p[0];
    int32_t sum = 0;
    for (int32_t k = 1; k <= 19; ++k) {
        const Point cur = s(kFixedOne * k / 19);
        sum += ChordLength(prev, cur);
        prev = cur;
    }
    return sum;
}

int32_t Spline::GetCoefForLength(int32_t length, bool fromStart) const {
    if (Degenerate(*this)) return 0;
    const Curve s(*this);
    int32_t f = fromStart ? 0 : kFixedOne;
    Point prev = s(f);
    int32_t sum = 0;
    for (int32_t k = 1; k <= 39; ++k) {
        const int32_t step = kFixedOne * k / 39;
        const int32_t g = fromStart ? step : kFixedOne - step;
        const Point cur = s(g);
        const int32_t r = ChordLength(prev, cur);
        if (length < sum + r) return f + static_cast<int32_t>(int64_t(g - f) * (length - sum) / r);
        // A zero chord cannot hold the remaining length; only a negative length reaches here with
        // r = 0, and it stays at the start.
        if (length < sum) return f;
        sum += r;
        f = g;
        prev = cur;
    }
    return fromStart ? kFixedOne : 0;
}

Point Spline::GetDirection(int32_t t, Point* before, Point* after) const {
    if (Degenerate(*this)) return Point{0, 0, NoZ};
    const Curve s(*this);
    const int32_t h = (p[3] - p[0]).Len();
    int32_t step = h > 0 ? 204800 / h : 204800;
    if (step < 1) step = 1;
    const Point a = s(t - step > 0 ? t - step : 0);
    const Point b = s(t + step < kFixedOne ? t + step : kFixedOne);
    if (before) *before = a;
    if (after) *after = b;
    return b - a;
}

Point Spline::GetClosestPoint(const Point& target, int32_t from, int32_t to, int32_t* outT, int32_t precision) const {
    auto result = [&](const Point& pt, int32_t t) {
        if (outT) *outT = t;
        return pt;
    };
    if (Degenerate(*this)) return result(p[0], 0);
    const Curve s(*this);
    if (from == to) return result(s(from), from);
    // Below 1 the stopping width would be 0 or negative and never reached.
    if (precision < 1) precision = 1;
    int64_t lo = from, hi = to;
    uint64_t best = 999999999ull * 999999999ull;
    int32_t bestT = from;
    Point bestPoint = s(from);
    int64_t lastWidth = INT64_MAX;
    for (;;) {
        const int64_t w = hi - lo;
        for (int k = 0; k <= 8; ++k) {
            const int32_t t = static_cast<int32_t>(lo + k * w / 8);
            const Point pt = s(t);
            const uint64_t d = pt.Dist2DSquared(target);
            if (d < best) {
                best = d;
                bestT = t;
                bestPoint = pt;
            }
        }
        // Stop at the precision, and whenever the window no longer shrinks.
        if (w < 8 * int64_t(precision) || w >= lastWidth) break;
        lastWidth = w;
        const int64_t nlo = bestT - w / 10, nhi = bestT + w / 10;
        lo = nlo > from ? nlo : from;
        hi = nhi < to ? nhi : to;
    }
    return result(bestPoint, bestT);
}

Point Spline::GetCurvature(int32_t length) const {
    const int32_t total = GetLength();
    if (total == 0) return Point{0, 0, NoZ};
    int32_t c = length * kFixedOne / total;  // 32-bit, as the stored results were made
    if (c < 1) c = 1;
    if (c > kFixedOne) c = kFixedOne;
    const Curve s(*this);
    auto aParam = [&](int32_t m) { return m * c; };
    auto bParam = [&](int32_t m) { return (2 * m + 1) * c / 2; };
    Point a2 = s(aParam(0)), a1 = s(aParam(1));
    Point b2 = s(bParam(0)), b1 = s(bParam(1));
    int32_t turn = 0, slope = 0;
    for (int32_t m = 2; bParam(m) <= kFixedOne; ++m) {
        const Point a0 = s(aParam(m)), b0 = s(bParam(m));
        // Turning is measured in the ground plane: with heights, lengths in 3D over a dot product in
        // 2D would report a straight ramp as turning by its slope.
        const int32_t ta = ChordAngle(Flat(a2 - a1), Flat(a1 - a0));
        const int32_t tb = ChordAngle(Flat(b2 - b1), Flat(b1 - b0));
        const Point rise = b0 - a0;
        const int32_t sl = ChordAngle(Point{rise.x, rise.y, rise.HasZ() ? 0 : NoZ}, rise);
        turn = ta > turn ? ta : turn;
        turn = tb > turn ? tb : turn;
        slope = sl > slope ? sl : slope;
        a2 = a1;
        a1 = a0;
        b2 = b1;
        b1 = b0;
    }
    return Point{turn, turn, slope};
}

void Spline::Sample(int32_t count, int32_t t0, int32_t t1, std::vector<Point>& out) const {
    out.clear();
    if (count <= 0) return;
    const Curve s(*this);
    // One sample has no spacing: it is the start point.
    if (count == 1) {
        out.push_back(s(t0));
        return;
    }
    out.reserve(size_t(count));
    for (int32_t k = 0; k < count; ++k) out.push_back(s(t0 + static_cast<int32_t>(int64_t(k) * (t1 - t0) / (count - 1))));
}

void Spline::VisitBandCells(std::vector<BandCell>& out) const {
    const int32_t total = GetLength();
    if (total == 0) return;
    const int32_t n = (total + 299) / 300;
    const Curve s(*this);
    Point P = p[0];
    Point np = BandNormal(*this, 0);
    int32_t tP = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const int32_t tC = static_cast<int32_t>(int64_t(i) * kFixedOne / n);
        const Point K = s(tC);
        const Point nc = BandNormal(*this, tC);
        const Point pl = P + np, pr = P - np, kl = K + nc, kr = K - nc;
        const int32_t h = P.x / 200 * 200, g = P.y / 200 * 200;
        const Point origin{h, g, NoZ};
        Box range = Box::FromPoint(pr - origin);
        range.AddPoint(pl - origin);
        range.AddPoint(kl - origin);
        range.AddPoint(kr - origin);
        range.AlignTo200();
        for (int32_t j = range.min.y / 200; j <= range.max.y / 200; ++j) {
            for (int32_t k = range.min.x / 200; k <= range.max.x / 200; ++k) {
                const Point q{h + 200 * k, g + 200 * j, NoZ};
                const int32_t e0 = Cross32(q - P, np);
                const int32_t e1 = Cross32(q - pl, kl - pl);
                const int32_t e2 = Cross32(nc, q - K);
                const int32_t e3 = Cross32(q - kr, pr - kr);
                if (e0 < 0 || e1 < 0 || e2 < 0 || e3 < 0) continue;
                const int64_t sum = int64_t(e0) + e2;
                // A corner on both cross-sections takes the earlier one's parameter.
                int64_t t = sum == 0 ? tP : int64_t(e0) * tC / sum + int64_t(e2) * tP / sum;
                t = t < 0 ? 0 : (t > kFixedOne ? kFixedOne : t);
                out.push_back(BandCell{q.x, q.y, NoZ, static_cast<int32_t>(t)});
            }
        }
        P = K;
        np = nc;
        tP = tC;
    }
}

void OffsetPolyline2D(const Point* points, int n, int32_t distance, std::vector<Point>& out, bool left) {
    out.clear();
    for (int i = 0; points && i < n; ++i) {
        Point r = points[i + 1 < n ? i + 1 : n - 1] - points[i > 0 ? i - 1 : 0];
        r.SetLen(distance);
        const int32_t ox = left ? -r.y : r.y, oy = left ? r.x : -r.x;
        out.push_back(Point{points[i].x + ox, points[i].y + oy, NoZ});
    }
}

// ---- Interpolated values ----

int32_t RemapClamped(const InterpolatedValue& v, int32_t now) {
    if (v.startTime == v.endTime) return v.startValue;
    if (now < v.startTime) now = v.startTime;
    if (now > v.endTime) now = v.endTime;
    const int64_t span = int64_t(v.endTime) - v.startTime;
    // Elapsed time and distance are each up to 33 bits, so their product can pass 64 bits for a
    // move between values near the limits: it is taken in 128 bits. The quotient lies between the
    // start and the target (the time is clamped into the span), so it fits again.
    const __int128 moved = __int128(int64_t(now) - v.startTime) * (int64_t(v.targetValue) - v.startValue) / span;
    return static_cast<int32_t>(v.startValue + int64_t(moved));
}

void InterpolatedValue::Set(int32_t now, int32_t target, int32_t duration) {
    if (duration == 0) {
        startValue = targetValue = target;
        startTime = endTime = now;
        return;
    }
    startValue = RemapClamped(*this, now);
    startTime = now;
    targetValue = target;
    // A long move from a late clock would wrap past the largest time: it ends at the largest time instead.
    const int64_t end = int64_t(now) + duration;
    endTime = end > INT32_MAX ? INT32_MAX : (end < INT32_MIN ? INT32_MIN : int32_t(end));
}

ErrorCat InterpolatedValue::Persist(IPersistStream* stream) {
    QAR_CHECK(stream->Persist(startValue));
    QAR_CHECK(stream->Persist(targetValue));
    QAR_CHECK(stream->Persist(startTime));
    return stream->Persist(endTime);
}

void InterpolatedColor::Set(uint32_t argb, int32_t now, int32_t duration) {
    red.Set(now, int32_t((argb >> 16) & 0xFF), duration);
    green.Set(now, int32_t((argb >> 8) & 0xFF), duration);
    blue.Set(now, int32_t(argb & 0xFF), duration);
    alpha.Set(now, int32_t(argb >> 24), duration);
}

ErrorCat InterpolatedColor::Persist(IPersistStream* stream) {
    QAR_CHECK(red.Persist(stream));
    QAR_CHECK(green.Persist(stream));
    QAR_CHECK(blue.Persist(stream));
    return alpha.Persist(stream);
}

uint32_t PackColorFromCurves(int32_t time, const InterpolatedColor& color, bool gamma) {
    struct GammaTable {
        uint8_t v[256];
        GammaTable() {
            for (int c = 0; c < 256; ++c) v[c] = uint8_t(std::pow(c * 0.00392157, 2.2) * 255);
        }
    };
    static const GammaTable kGamma;
    auto channel = [&](const InterpolatedValue& v, bool curve) {
        int32_t c = RemapClamped(v, time);
        c = c < 0 ? 0 : (c > 255 ? 255 : c);
        return uint32_t(curve ? kGamma.v[c] : c);
    };
    return channel(color.alpha, false) << 24 | channel(color.red, gamma) << 16 | channel(color.green, gamma) << 8 |
           channel(color.blue, gamma);
}

}  // namespace QAR
