/*
 * Whole-number points and boxes with an optional z, and the square roots, sines and arc functions
 * they and other callers use. A point without a z holds NoZ there, so the arithmetic asks HasZ
 * before it computes with z. Boxes are half-open: min lies inside, max just outside. Lengths run
 * through IntSqrt64 to IntSqrt, rotations through SinCos4096 and directions through IntAtan2, so a
 * changed table entry reaches Point and Box as well. The tables are constant and no state is kept
 * between calls, so calls need no order.
 */
#include "QAR/crPoint.h"

#include "QAR/crPersist.h"

#include <bit>
#include <cmath>

namespace QAR {

namespace {

// 32-bit division that wraps where the processor would trap (the most negative value by -1).
int32_t Div32(int32_t a, int32_t n) {
    // Negating as unsigned makes INT32_MIN / -1 come out as INT32_MIN instead of trapping. A
    // divisor of 0 is not handled here; Point::operator/ answers it before calling.
    if (n == -1) return static_cast<int32_t>(0u - static_cast<uint32_t>(a));
    return a / n;
}

// A sum or difference has a z only when both operands have one, because adding to the NoZ marker
// would turn it into an ordinary number.
int32_t ZOfSum(const Point& p, const Point& q, bool subtract) {
    if (!p.HasZ() || !q.HasZ()) return NoZ;
    return subtract ? p.z - q.z : p.z + q.z;
}

// The operand is widened before the multiplication, so even INT32_MIN squared (2^62) fits.
int64_t Square(int32_t v) { return static_cast<int64_t>(v) * v; }

// Entry i is floor(16 * sqrt(i)): the seed of the integer square root.
struct SqrtSeed {
    uint8_t v[256];
    constexpr SqrtSeed() : v() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = 0;
            while ((r + 1) * (r + 1) <= 256 * i) ++r;
            // The last entry still fits a byte: for i = 255 the limit is 65280, and 255 * 255 =
            // 65025 is below it while 256 * 256 = 65536 is not.
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
// Built at compile time, so static initialisers elsewhere may already take square roots.
constexpr SqrtSeed kSqrtSeed;

// Sines of 0 to 90 degrees scaled by 4096 and rounded; each cosine is floor(sqrt(4096^2 - sine^2)),
// so near 90 degrees it is not the rounded cosine. Game results depend on these exact values.
struct SinCosPair {
    int16_t sine;
    int16_t cosine;
};
// Indexed by whole degrees. IntAsinDegrees searches the sine column by halving, so the sines must
// keep rising from entry to entry.
constexpr SinCosPair kSinCos[91] = {
    {0, 4096}, {71, 4095}, {143, 4093}, {214, 4090}, {286, 4086}, {357, 4080}, {428, 4073}, {499, 4065},
    {570, 4056}, {641, 4045}, {711, 4033}, {782, 4020}, {852, 4006}, {921, 3991}, {991, 3974}, {1060, 3956},
    {1129, 3937}, {1198, 3916}, {1266, 3895}, {1334, 3872}, {1401, 3848}, {1468, 3823}, {1534, 3797}, {1600, 3770},
    {1666, 3741}, {1731, 3712}, {1796, 3681}, {1860, 3649}, {1923, 3616}, {1986, 3582}, {2048, 3547}, {2110, 3510},
    {2171, 3473}, {2231, 3435}, {2290, 3396}, {2349, 3355}, {2408, 3313}, {2465, 3271}, {2522, 3227}, {2578, 3182},
    {2633, 3137}, {2687, 3091}, {2741, 3043}, {2793, 2996}, {2845, 2946}, {2896, 2896}, {2946, 2845}, {2996, 2793},
    {3044, 2740}, {3091, 2687}, {3138, 2632}, {3183, 2577}, {3228, 2521}, {3271, 2465}, {3314, 2407}, {3355, 2349},
    {3396, 2290}, {3435, 2231}, {3474, 2169}, {3511, 2109}, {3547, 2048}, {3582, 1986}, {3617, 1922}, {3650, 1858},
    {3681, 1796}, {3712, 1731}, {3742, 1665}, {3770, 1601}, {3798, 1533}, {3824, 1467}, {3849, 1400}, {3873, 1333},
    {3896, 1264}, {3917, 1197}, {3937, 1130}, {3956, 1061}, {3974, 992}, {3991, 921}, {4006, 853}, {4021, 780},
    {4034, 709}, {4046, 638}, {4056, 571}, {4065, 502}, {4074, 423}, {4080, 361}, {4086, 286}, {4090, 221},
    {4094, 127}, {4095, 90}, {4096, 0},
};

// The field names must match those of SinCosPair: the lookup templates below read both tables
// through them.
struct SinCosFloat {
    float sine;
    float cosine;
};
// Six decimal places; the cosines of 63 and 88 degrees are one unit above the rounded value, as the
// game has always had them.
constexpr SinCosFloat kSinCosF[91] = {
    {0.000000f, 1.000000f}, {0.017452f, 0.999848f}, {0.034899f, 0.999391f}, {0.052336f, 0.998630f}, {0.069756f, 0.997564f},
    {0.087156f, 0.996195f}, {0.104528f, 0.994522f}, {0.121869f, 0.992546f}, {0.139173f, 0.990268f}, {0.156434f, 0.987688f},
    {0.173648f, 0.984808f}, {0.190809f, 0.981627f}, {0.207912f, 0.978148f}, {0.224951f, 0.974370f}, {0.241922f, 0.970296f},
    {0.258819f, 0.965926f}, {0.275637f, 0.961262f}, {0.292372f, 0.956305f}, {0.309017f, 0.951057f}, {0.325568f, 0.945519f},
    {0.342020f, 0.939693f}, {0.358368f, 0.933580f}, {0.374607f, 0.927184f}, {0.390731f, 0.920505f}, {0.406737f, 0.913545f},
    {0.422618f, 0.906308f}, {0.438371f, 0.898794f}, {0.453990f, 0.891007f}, {0.469472f, 0.882948f}, {0.484810f, 0.874620f},
    {0.500000f, 0.866025f}, {0.515038f, 0.857167f}, {0.529919f, 0.848048f}, {0.544639f, 0.838671f}, {0.559193f, 0.829038f},
    {0.573576f, 0.819152f}, {0.587785f, 0.809017f}, {0.601815f, 0.798636f}, {0.615661f, 0.788011f}, {0.629320f, 0.777146f},
    {0.642788f, 0.766044f}, {0.656059f, 0.754710f}, {0.669131f, 0.743145f}, {0.681998f, 0.731354f}, {0.694658f, 0.719340f},
    {0.707107f, 0.707107f}, {0.719340f, 0.694658f}, {0.731354f, 0.681998f}, {0.743145f, 0.669131f}, {0.754710f, 0.656059f},
    {0.766044f, 0.642788f}, {0.777146f, 0.629320f}, {0.788011f, 0.615661f}, {0.798636f, 0.601815f}, {0.809017f, 0.587785f},
    {0.819152f, 0.573576f}, {0.829038f, 0.559193f}, {0.838671f, 0.544639f}, {0.848048f, 0.529919f}, {0.857167f, 0.515038f},
    {0.866025f, 0.500000f}, {0.874620f, 0.484810f}, {0.882948f, 0.469472f}, {0.891007f, 0.453991f}, {0.898794f, 0.438371f},
    {0.906308f, 0.422618f}, {0.913545f, 0.406737f}, {0.920505f, 0.390731f}, {0.927184f, 0.374607f}, {0.933580f, 0.358368f},
    {0.939693f, 0.342020f}, {0.945519f, 0.325568f}, {0.951057f, 0.309017f}, {0.956305f, 0.292372f}, {0.961262f, 0.275637f},
    {0.965926f, 0.258819f}, {0.970296f, 0.241922f}, {0.974370f, 0.224951f}, {0.978148f, 0.207912f}, {0.981627f, 0.190809f},
    {0.984808f, 0.173648f}, {0.987688f, 0.156434f}, {0.990268f, 0.139173f}, {0.992546f, 0.121869f}, {0.994522f, 0.104528f},
    {0.996195f, 0.087156f}, {0.997564f, 0.069756f}, {0.998630f, 0.052336f}, {0.999391f, 0.034900f}, {0.999848f, 0.017452f},
    {1.000000f, 0.000000f},
};

// atan(i / 128) in arc-minutes, rounded.
constexpr uint16_t kAtan[129] = {
    0, 27, 54, 81, 107, 134, 161, 188, 215, 241, 268, 295, 321, 348, 375, 401,
    428, 454, 480, 507, 533, 559, 585, 611, 637, 663, 689, 715, 740, 766, 791, 817,
    842, 867, 893, 918, 943, 967, 992, 1017, 1041, 1066, 1090, 1114, 1138, 1162, 1186, 1210,
    1233, 1257, 1280, 1303, 1327, 1350, 1372, 1395, 1418, 1440, 1463, 1485, 1507, 1529, 1551, 1572,
    1594, 1615, 1637, 1658, 1679, 1700, 1720, 1741, 1761, 1782, 1802, 1822, 1842, 1862, 1881, 1901,
    1920, 1940, 1959, 1978, 1996, 2015, 2034, 2052, 2071, 2089, 2107, 2125, 2142, 2160, 2178, 2195,
    2212, 2229, 2246, 2263, 2280, 2297, 2313, 2329, 2346, 2362, 2378, 2394, 2409, 2425, 2440, 2456,
    2471, 2486, 2501, 2516, 2531, 2546, 2560, 2575, 2589, 2603, 2618, 2632, 2645, 2659, 2673, 2687,
    2700,
};

// Reduces any whole-degree angle to 0..359.
int32_t Reduce360(int32_t degrees) {
    // The remainder takes the sign of the dividend: -30 % 360 is -30, which becomes 330.
    int32_t a = degrees % 360;
    return a < 0 ? a + 360 : a;
}

// Sine and cosine together from a table of the first quarter turn, the other three quarters being
// found by symmetry.
template <typename T, typename Table>
void SinCosFromTable(const Table& table, int32_t degrees, T& sine, T& cosine) {
    int32_t a = Reduce360(degrees);
    T sign = T(1);
    // Half a turn further on, both values only change sign. 210 degrees becomes 30 with sign -1:
    // sine -2048, cosine -3547 in the whole-number table.
    if (a >= 180) {
        sign = T(-1);
        a -= 180;
    }
    if (a <= 90) {
        sine = sign * T(table[a].sine);
        cosine = sign * T(table[a].cosine);
    } else {
        // From 91 to 179 degrees the table is read mirrored at 90, where the sine stays and the
        // cosine flips. 120 degrees reads entry 60: sine 3547, cosine -2048.
        sine = sign * T(table[180 - a].sine);
        cosine = -sign * T(table[180 - a].cosine);
    }
}

// The sine alone, by the same folding as SinCosFromTable: -30 degrees reduces to 330, then to 150
// in the negative half, and reads entry 30 for -2048.
template <typename T, typename Table>
T SinFromTable(const Table& table, int32_t degrees) {
    int32_t a = Reduce360(degrees);
    if (a < 180) return T(a <= 90 ? table[a].sine : table[180 - a].sine);
    a -= 180;
    return -T(a <= 90 ? table[a].sine : table[180 - a].sine);
}

// Written as bit patterns to fix every bit. They lie a few units in the last place below the
// doubles nearest to these values, so library constants in their place would change the last
// digits of Atan, Atan2 and Asin.
const double kHalfPi = std::bit_cast<double>(uint64_t{0x3FF921FB54442D11});
const double kQuarterPi = std::bit_cast<double>(uint64_t{0x3FE921FB54442D11});
const double kPi = std::bit_cast<double>(uint64_t{0x400921FB54442D11});

}  // namespace

// ---- Point ----

Point& Point::operator+=(const Point& q) {
    x += q.x;
    y += q.y;
    // Unlike operator+, this keeps the point's own z when q has none; operator+ would give NoZ.
    if (HasZ() && q.HasZ()) z += q.z;
    return *this;
}

Point Point::operator+(const Point& q) const { return Point{x + q.x, y + q.y, ZOfSum(*this, q, false)}; }

Point Point::operator-(const Point& q) const { return Point{x - q.x, y - q.y, ZOfSum(*this, q, true)}; }

void Point::Negate() {
    x = -x;
    y = -y;
    if (HasZ()) z = -z;
}

Point Point::operator*(int32_t n) const { return Point{x * n, y * n, HasZ() ? z * n : NoZ}; }

// Each coordinate is cut toward zero, so -3 / 2 gives -1. Dividing by 0 gives the origin without a
// z rather than a trap.
Point Point::operator/(int32_t n) const {
    if (n == 0) return Point{0, 0, NoZ};
    return Point{Div32(x, n), Div32(y, n), HasZ() ? Div32(z, n) : NoZ};
}

Point Point::Max(const Point& p, const Point& q) {
    return Point{p.x > q.x ? p.x : q.x, p.y > q.y ? p.y : q.y,
                 p.HasZ() && q.HasZ() ? (p.z > q.z ? p.z : q.z) : NoZ};
}

Point Point::Min(const Point& p, const Point& q) {
    return Point{p.x < q.x ? p.x : q.x, p.y < q.y ? p.y : q.y,
                 p.HasZ() && q.HasZ() ? (p.z < q.z ? p.z : q.z) : NoZ};
}

// Each square can reach 2^62 and their sum 2^63, one more than a signed 64-bit value holds, hence
// the unsigned addition.
uint64_t Point::Len2DSquared() const { return uint64_t(Square(x)) + uint64_t(Square(y)); }

// Differences in 64 bits: two points may lie more than 2^31 units apart.
uint64_t Point::Dist2DSquared(const Point& q) const {
    const int64_t dx = int64_t(x) - q.x, dy = int64_t(y) - q.y;
    return uint64_t(dx * dx) + uint64_t(dy * dy);
}

uint64_t Point::Len2() const { return Len2DSquared() + (HasZ() ? uint64_t(Square(z)) : 0); }

// When either point lacks a z the distance is the flat one, as if both lay at the same height.
uint64_t Point::DistSquared(const Point& q) const {
    if (!HasZ() || !q.HasZ()) return Dist2DSquared(q);
    const int64_t dz = int64_t(z) - q.z;
    return Dist2DSquared(q) + uint64_t(dz * dz);
}

// These lengths are rounded down. From 65536 units up the square no longer fits 32 bits and
// IntSqrt64 gives a coarser root, so exact comparisons should use the squared forms.
int32_t Point::Len2D() const { return static_cast<int32_t>(IntSqrt64(Len2DSquared())); }
int32_t Point::Dist2D(const Point& q) const { return static_cast<int32_t>(IntSqrt64(Dist2DSquared(q))); }
int32_t Point::Len() const { return static_cast<int32_t>(IntSqrt64(Len2())); }

void Point::SetLen(int32_t length) {
    const int64_t len = Len();
    // Only a zero vector has length 0. It has no direction to keep, so it is pointed along
    // positive y, and this also keeps the divisions below from dividing by 0.
    if (len == 0) {
        y = length;
        return;
    }
    // Multiplying first keeps precision, and 64 bits hold the product: (3, 4) set to 10 gives 3 *
    // 10 / 5 = 6 and 8. Because len is a whole number, short vectors come out roughly: (1, 1) has
    // length 1 and becomes (10, 10).
    x = static_cast<int32_t>(int64_t(x) * length / len);
    y = static_cast<int32_t>(int64_t(y) * length / len);
    if (HasZ()) z = static_cast<int32_t>(int64_t(z) * length / len);
}

Point Point::Lerp(const Point& p, const Point& q, int32_t num, int32_t den) {
    if (den == 0) return Point{p.x, p.y, NoZ};
    // The difference is scaled before it is divided: from 10 to 20 at 1/3 gives 10 + 10 / 3 = 13.
    // The scaled difference must fit 32 bits. The result has a z only when both points do.
    return p + ((q - p) * num) / den;
}

// Turns the point about the origin in the x-y plane and copies z unchanged. The quotients are cut
// toward zero, so repeated rotations tend to shorten a vector; rotating the original by the total
// angle avoids that.
Point Point::Rotate(const Point& p, int32_t degrees) {
    int32_t s, c;
    SinCos4096(degrees, s, c);
    // 64-bit products: the same result as 32-bit ones wherever those do not wrap.
    return Point{static_cast<int32_t>((int64_t(p.x) * c - int64_t(p.y) * s) / kFixedOne),
                 static_cast<int32_t>((int64_t(p.x) * s + int64_t(p.y) * c) / kFixedOne), p.z};
}

// The direction from q to p, in whole degrees rounded to nearest. Negative angles are lifted by a
// full turn first, so the result runs from 0 to 360, both ends included.
int32_t Point::AngleTo(const Point& p, const Point& q) {
    int32_t a = IntAtan2(p.y - q.y, p.x - q.x);
    if (a < 0) a += kArcMinutesTurn;
    return (a + 30) / 60;
}

// The signed turn from u to v by the shorter way, each direction first cut to whole degrees.
int32_t AngleDiffDegrees(const Point& u, const Point& v) {
    const int32_t du = IntAtan2(u.y, u.x) / 60;
    const int32_t dv = IntAtan2(v.y, v.x) / 60;
    const int32_t d = dv - du;
    // The same turn the other way round. From 170 to -170 degrees d is -340 and other is 20, so 20
    // is returned; of two half turns, 180 and -180, the positive one wins.
    const int32_t other = du <= dv ? d - 360 : d + 360;
    const int32_t ad = d < 0 ? -d : d;
    const int32_t aother = other < 0 ? -other : other;
    if (ad != aother) return ad < aother ? d : other;
    return d > other ? d : other;
}

// One operation serves saving and loading. z travels as a plain int32, so a missing one is stored
// as its NoZ value.
ErrorCat Point::Persist(IPersistStream* stream) { return PersistPoint(stream, *this); }

// ---- Box ----

Box Box::FromPoint(const Point& p) { return Box{p, p + Point{1, 1, 1}}; }

// The addend has no z, so max gets NoZ while min keeps the z of p.
Box Box::FromPoint2D(const Point& p) { return Box{p, p + Point{1, 1, NoZ}}; }

bool Box::IsValid() const {
    if (max.x < min.x || max.y < min.y) return false;
    // Heights are compared only when both corners have one. Equal corners pass, so a valid box may
    // still cover nothing.
    return !(min.HasZ() && max.HasZ()) || max.z >= min.z;
}

bool Box::Contains2D(const Point& p) const {
    return min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y;
}

// Halves are cut toward zero, and z is present only when both corners have one.
Point Box::Center() const { return (min + max) / 2; }

// Negative amounts shrink the box, with no check that max stays above min. Passing NoZ as dz
// leaves the heights alone.
void Box::Grow(int32_t dx, int32_t dy, int32_t dz) {
    min.x -= dx;
    min.y -= dy;
    max.x += dx;
    max.y += dy;
    if (dz == NoZ) return;
    if (min.HasZ()) min.z -= dz;
    if (max.HasZ()) max.z += dz;
}

Box Box::operator+(const Point& p) const { return Box{min + p, max + p}; }

// Adds corner to corner, which is not a union; operator|= does that. A corner keeps its z where
// the matching one of c has none.
Box& Box::operator+=(const Box& c) {
    min += c.min;
    max += c.max;
    return *this;
}

// A negative factor swaps the order of the corners, and the box is then no longer valid.
Box Box::operator*(int32_t n) const { return Box{min * n, max * n}; }

Box& Box::operator*=(int32_t n) {
    min = min * n;
    max = max * n;
    return *this;
}

Box Box::operator/(int32_t n) const { return Box{min / n, max / n}; }

// Grows the box to cover p. As max is exclusive it must reach one past the point: a box around x =
// 5 spans 5 to 6, and adding x = 8 makes it 5 to 9.
void Box::AddPoint(const Point& p) {
    if (IsEmpty()) {
        *this = FromPoint(p);
        return;
    }
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.x + 1 > max.x) max.x = p.x + 1;
    if (p.y + 1 > max.y) max.y = p.y + 1;
    if (min.HasZ() && max.HasZ() && p.HasZ()) {
        if (p.z < min.z) min.z = p.z;
        if (p.z + 1 > max.z) max.z = p.z + 1;
    } else {
        // One point without a z makes the whole box flat, and later points with a z do not bring
        // the heights back.
        min.z = NoZ;
        max.z = NoZ;
    }
}

Box& Box::operator|=(const Box& c) {
    if (c.IsEmpty()) return *this;
    if (IsEmpty()) {
        *this = c;
        return *this;
    }
    // Taken before the corners are overwritten. Without it a box could end with a z on one corner
    // only.
    const bool allZ = min.HasZ() && max.HasZ() && c.min.HasZ() && c.max.HasZ();
    min = Point::Min(min, c.min);
    max = Point::Max(max, c.max);
    if (!allZ) {
        min.z = NoZ;
        max.z = NoZ;
    }
    return *this;
}

// Boxes that do not meet give a result with max below min, not a special empty value: 0 to 10 with
// 20 to 30 gives 20 to 10. Callers have to test the result.
Box Box::Intersection(const Box& b, const Box& c) {
    const bool allZ = b.min.HasZ() && b.max.HasZ() && c.min.HasZ() && c.max.HasZ();
    Box r{Point::Max(b.min, c.min), Point::Min(b.max, c.max)};
    if (!allZ) {
        r.min.z = NoZ;
        r.max.z = NoZ;
    }
    return r;
}

Box& Box::operator&=(const Box& c) {
    *this = Intersection(*this, c);
    return *this;
}

// Judges x and y only. 0 means no common area, touching edges included; 1 means b lies wholly
// within c; 2 is any other overlap, also when c lies within b.
int Box::Overlap(const Box& b, const Box& c) {
    if (b.IsEmpty() || c.IsEmpty()) return 0;
    if (b.max.x <= c.min.x || b.max.y <= c.min.y || c.max.x <= b.min.x || c.max.y <= b.min.y) return 0;
    // The last position inside b is max - 1. Testing max itself would fail for a box compared with
    // an equal one.
    if (c.Contains2D(b.min) && c.Contains2D(Point{b.max.x - 1, b.max.y - 1, NoZ})) return 1;
    return 2;
}

// The upright box around the four turned corners, about the origin and without heights. It usually
// covers more than the turned box, so turning back does not restore the original.
Box Box::Rotate(const Box& b, int32_t degrees) {
    int32_t s, c;
    SinCos4096(degrees, s, c);
    const int64_t xs[4] = {b.min.x, b.max.x, b.max.x, b.min.x};
    const int64_t ys[4] = {b.min.y, b.min.y, b.max.y, b.max.y};
    int64_t loX = 0, loY = 0, hiX = 0, hiY = 0;
    for (int i = 0; i < 4; ++i) {
        // Extremes are picked from the undivided 64-bit products, so rounding happens once, at the
        // end.
        const int64_t rx = xs[i] * c - ys[i] * s;
        const int64_t ry = xs[i] * s + ys[i] * c;
        if (i == 0 || rx < loX) loX = rx;
        if (i == 0 || rx > hiX) hiX = rx;
        if (i == 0 || ry < loY) loY = ry;
        if (i == 0 || ry > hiY) hiY = ry;
    }
    return Box{Point{static_cast<int32_t>(loX / kFixedOne), static_cast<int32_t>(loY / kFixedOne), NoZ},
               Point{static_cast<int32_t>(hiX / kFixedOne), static_cast<int32_t>(hiY / kFixedOne), NoZ}};
}

void Box::AlignTo200() {
    auto down = [](int32_t v) { return v / 200 * 200; };
    auto up = [](int32_t v) { return (v + 199) / 200 * 200; };
    min.x = down(min.x);
    min.y = down(min.y);
    max.x = up(max.x);
    max.y = up(max.y);
    if (min.HasZ() && max.HasZ()) {
        min.z = down(min.z);
        max.z = up(max.z);
    }
}

// ---- Square roots ----

uint32_t IntSqrt(uint32_t v) {
    // Entries are 16 times a root. Dropping 2k low bits of v divides its root by 2^k, and the
    // shift after each lookup makes up for both factors.
    const uint8_t* T = kSqrtSeed.v;
    uint32_t a;
    if (v < 0x100) return T[v] >> 4;
    if (v < 0x10000) {
        if (v < 0x400)
            a = (T[v >> 2] >> 3) + 1;
        else if (v < 0x1000)
            a = (T[v >> 4] >> 2) + 1;
        else if (v < 0x4000)
            a = (T[v >> 6] >> 1) + 1;
        else
            a = T[v >> 8] + 1;
    } else if (v < 0x1000000) {
        uint32_t b;
        if (v < 0x40000)
            b = uint32_t(T[v >> 10]) << 1;
        else if (v < 0x100000)
            b = uint32_t(T[v >> 12]) << 2;
        else if (v < 0x400000)
            b = uint32_t(T[v >> 14]) << 3;
        else
            b = uint32_t(T[v >> 16]) << 4;
        // One Newton step sharpens the table's guess. For 100000, entry 97 is 157, so b is 314, v
        // / b is 318 and a is 316.
        a = (v / b + b + 1) >> 1;
    } else {
        // 0xFFFE0001 is 65535 squared. Answering from there on keeps a at 65535 or less below, so
        // that a * a cannot wrap.
        if (v >= 0xFFFE0001u) return 65535;
        uint32_t b;
        if (v < 0x4000000)
            b = uint32_t(T[v >> 18]) << 5;
        else if (v < 0x10000000)
            b = uint32_t(T[v >> 20]) << 6;
        else if (v < 0x40000000)
            b = uint32_t(T[v >> 22]) << 7;
        else
            b = uint32_t(T[v >> 24]) << 8;
        // The table covers only the top bits of such large values, so two Newton steps are needed.
        b = (v / b + b + 1) >> 1;
        a = (v / b + b + 1) >> 1;
    }
    // The estimate may be one too high but must not be too low, as only a downward correction is
    // made. For 1000 it is 32, and 1024 > 1000 gives 31.
    return a * a > v ? a - 1 : a;
}

// Quarters v until it fits 32 bits and doubles the root as often. The result can fall short by
// less than 2^k: for 5000045521, which is 70711 squared, one step gives 35355 and then 70710.
uint64_t IntSqrt64(uint64_t v) {
    int k = 0;
    while (v >> 32) {
        v >>= 2;
        ++k;
    }
    return uint64_t(IntSqrt(static_cast<uint32_t>(v))) << k;
}

// ---- Trigonometry ----

void SinCos4096(int32_t degrees, int32_t& sine, int32_t& cosine) {
    SinCosFromTable<int32_t>(kSinCos, degrees, sine, cosine);
}

int32_t IntSin(int32_t degrees) { return SinFromTable<int32_t>(kSinCos, degrees); }
// Reads the sine column, so it can differ from the cosine of SinCos4096: for 88 degrees this gives
// 143, the other 127. The two are not interchangeable where results must match.
int32_t IntCos(int32_t degrees) { return IntSin(degrees + 90); }

void SinCosF(int32_t degrees, float& sine, float& cosine) {
    SinCosFromTable<float>(kSinCosF, degrees, sine, cosine);
}

float SinF(int32_t degrees) { return SinFromTable<float>(kSinCosF, degrees); }
float CosF(int32_t degrees) { return SinF(degrees + 90); }

// The direction of (x, y) in arc-minutes, from minus to plus half a turn; the zero vector gives 0.
int32_t IntAtan2(int32_t y, int32_t x) {
    if (x == 0 && y == 0) return 0;
    // Unsigned negation also gives the right magnitude for INT32_MIN.
    const uint32_t ay = y < 0 ? 0u - uint32_t(y) : uint32_t(y);
    const uint32_t ax = x < 0 ? 0u - uint32_t(x) : uint32_t(x);
    const uint64_t m = ay < ax ? ay : ax;
    const uint64_t M = ay < ax ? ax : ay;
    // 64-bit ratio: identical to the 32-bit one wherever that does not wrap, and right beyond.
    const uint32_t r = static_cast<uint32_t>((m * 4096 + M / 2) / M);
    // The ratio runs from 0 to 4096: the upper bits pick an entry, the low five interpolate toward
    // the next. At 4096 the index is 128 and f is 0, so the entry past the end is not read.
    const uint32_t i = r >> 5, f = r & 31;
    int32_t a = kAtan[i];
    if (f != 0) a += int32_t(((kAtan[i + 1] - kAtan[i]) * f + 15) >> 5);
    // The table covers an eighth of a turn and these steps unfold it, in this order. For y = 2, x
    // = -1 the ratio 2048 reads 1594; taken from a right angle that is 3806, and from half a turn
    // 6994.
    if (ay > ax) a = kArcMinutesRight - a;
    if (x < 0) a = kArcMinutesHalfTurn - a;
    if (y < 0) a = -a;
    return a;
}

// The whole degree whose table sine is nearest to v, where 4096 stands for 1. Larger magnitudes
// count as 90 degrees and negative values mirror positive ones. A tie goes to the larger angle:
// 2079 lies midway between 2048 and 2110 and gives 31.
int32_t IntAsinDegrees(int32_t v) {
    const int64_t m = v < 0 ? -int64_t(v) : int64_t(v);
    int32_t result;
    if (m >= kFixedOne) {
        result = 90;
    } else {
        // First index whose sine is at least m; the table rises strictly.
        int lo = 0, hi = 90;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (kSinCos[mid].sine < m)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (kSinCos[hi].sine == m || hi == 0)
            result = hi;
        else
            result = m - kSinCos[hi - 1].sine < kSinCos[hi].sine - m ? hi - 1 : hi;
    }
    return v > 0 ? result : -result;
}

double Atan(double x) {
    if (x < 0) return -Atan(-x);
    // Together with the sign rule above, this leaves only 0 to 1 for the series.
    if (x > 1) return kHalfPi - Atan(1 / x);
    static const double kAbout0[20] = {0, 1, 0, -1.0 / 3, 0, 1.0 / 5, 0, -1.0 / 7, 0, 1.0 / 9,
                                       0, -1.0 / 11, 0, 1.0 / 13, 0, -1.0 / 15, 0, 1.0 / 17, 0, 1.0 / 19};
    static const double kAbout1[20] = {kQuarterPi,   1.0 / 2,     -1.0 / 4,   1.0 / 12,    0,
                                       -1.0 / 40,    1.0 / 48,    -1.0 / 112, 0,           1.0 / 288,
                                       -1.0 / 320,   1.0 / 704,   0,          -1.0 / 1664, 0,
                                       -1.0 / 3840,  0,           1.0 / 8704, -1.0 / 9216, 1.0 / 19456};
    const double* c;
    double d;
    // Choosing the nearer centre keeps d within -0.5 to 0.5, so the powers shrink quickly.
    if (x < 0.5) {
        c = kAbout0;
        d = x;
    } else {
        c = kAbout1;
        d = x - 1;
    }
    // Terms are gathered in four sums by index modulo 4 and joined in a fixed order.
    // Floating-point addition depends on order, so a plain loop could change the last bits.
    double s[4] = {0, 0, 0, 0};
    double dk = 1;
    for (int k = 0; k < 20; ++k) {
        s[k & 3] += c[k] * dk;
        dk *= d;
    }
    return ((s[2] + s[3]) + s[1]) + s[0];
}

double Atan2(double y, double x) {
    const double ax = std::fabs(x), ay = std::fabs(y);
    if (ax < 1e-8 && ay < 1e-8) return 0;
    // Dividing the smaller magnitude by the larger keeps the ratio at 1 or below and the divisor
    // away from 0, as both being tiny was ruled out above.
    double a = ax > ay ? Atan(ay / ax) : kHalfPi - Atan(ax / ay);
    if (x < 0)
        a = y < 0 ? a - kPi : kPi - a;
    else if (y < 0)
        a = -a;
    // Guards against rounding carrying the result past half a turn.
    if (a < -kPi) return -kPi;
    if (a > kPi) return kPi;
    return a;
}

double Asin(double x) {
    // Cutting off at 1 keeps the root's argument positive, so the division below has a non-zero
    // divisor.
    if (x <= -1) return -kHalfPi;
    if (x >= 1) return kHalfPi;
    return Atan(x / std::sqrt(1 - x * x));
}

int32_t SaturateToInt32(double v) {
    // Only NaN differs from itself. It and the out-of-range values must be caught first, because
    // converting them to int32_t is undefined. The rest is cut toward zero.
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Brings an angle in degrees above -180 and up to 180, so -180 itself becomes 180. An infinity
// turns into NaN in fmod; NaN fails both loop conditions and is returned.
float NormalizeAngle180(float a) {
    // Stepping by 360 never ends where a float no longer changes by 360 (and on infinities), so
    // such angles are first brought into one turn. Usual angles take the exact stepping path.
    if (!(std::fabs(a) < 1e6f)) a = std::fmod(a, 360.0f);
    while (a <= -180.0f) a += 360.0f;
    while (a > 180.0f) a -= 360.0f;
    return a;
}

float FAbs(float v) { return std::fabs(v); }
float FSqrt(float v) { return std::sqrt(v); }
float FFloor(float v) { return std::floor(v); }

}  // namespace QAR
