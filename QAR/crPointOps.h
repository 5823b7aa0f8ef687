// Arithmetic on points and boxes beyond their core operations, as the script values use it:
// remainders, per-mille scales, 64-bit multiply-divide, limited lengths, dot and cross products,
// precise turns with a deterministic sine and cosine, and box sizes, diagonals and 3D containment.
// Everything follows the point rules: 32-bit wrap-around, truncating division, NoZ propagated.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

namespace QAR {

// Remainders with the sign of the dividend; 0 gives (0, 0, NoZ) like division; the most negative
// value by -1 gives 0 instead of trapping.
Point Mod(const Point& p, int32_t n);
// x * sx / 1000, y * sy / 1000, z * sz / 1000: per mille, 32-bit products, truncating.
Point ScalePerMille(const Point& p, int32_t sx, int32_t sy, int32_t sz);

// (a * b + d) / c with a 64-bit product, truncating, the quotient cut to 32 bits; c must not be 0.
int32_t MulDivAdd(int32_t a, int32_t b, int32_t c, int32_t d);
// The same for each coordinate (z only when present).
Point MulDivAdd(const Point& p, int32_t b, int32_t c, int32_t d);

// x * x' + y * y', plus z * z' when both have a z, wrapping in 32 bits.
int32_t Dot32(const Point& p, const Point& q);
// (p x q) / 100 in single precision, each component truncated after adding 0.1; a missing z
// counts as 0.
Point Cross100(const Point& p, const Point& q);

// Scales p to the length when it is longer (squares in 64 bits); false when it was short enough
// and is unchanged.
bool LimitLen(Point& p, int32_t length);

// Sine and cosine of arc-minutes (any value) in double precision, the same on every machine and
// exact on the quarter turns.
void SinCosArcMinutes(int32_t arcMinutes, double& sine, double& cosine);
// Direction of (x, y) in arc-minutes from Atan2, truncated: -10800 to 10800.
int32_t Atan2ArcMinutes(int32_t y, int32_t x);
// p turned about the origin by arc-minutes in double precision; z kept.
Point RotatePrecise(const Point& p, int32_t arcMinutes);

// Both corners have a z.
inline bool Is3D(const Box& b) { return b.min.HasZ() && b.max.HasZ(); }
// Within the box on x, y and z.
bool Contains3D(const Box& b, const Point& p);
// max - min on each axis, 0 where negative; no z unless the box is 3D.
Point SizeOf(const Box& b);
// min kept, each size scaled per mille (32-bit products, truncating); a 2D box loses both z.
Box ScalePerMille(const Box& b, int32_t sx, int32_t sy, int32_t sz);
// The box of two opposite corners in any order: component-wise minimum and maximum, z included
// (NoZ is the largest value, so a corner without z leaves max without z).
Box BoxFromDiagonal(const Point& a, const Point& b);

}  // namespace QAR
