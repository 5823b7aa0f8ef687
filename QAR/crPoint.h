// Integer points, boxes and angles of the game logic, with the table-driven integer square root and
// trigonometry (sines scaled by 4096, angles in arc-minutes) and the few deterministic real-valued
// functions that turn, measure and compare positions identically on every machine.
#pragma once

#include "QAR/crError.h"

#include <cstdint>

namespace QAR {

class IPersistStream;

// A z of this value means the point has no height: it lies on the ground, wherever that is.
inline constexpr int32_t NoZ = 0x7FFFFFFF;

// Scale of sines, cosines, rotation axes and interpolation parameters: 4096 stands for 1.0.
inline constexpr int32_t kFixedOne = 4096;

// Arc-minutes per turn, half turn and right angle.
inline constexpr int32_t kArcMinutesTurn = 21600;
inline constexpr int32_t kArcMinutesHalfTurn = 10800;
inline constexpr int32_t kArcMinutesRight = 5400;

// A position in engine units (centimetres). Arithmetic is 32-bit and wraps; squares are 64-bit.
struct Point {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = NoZ;

    bool HasZ() const { return z != NoZ; }

    // In place a missing z on either side leaves this z as it was; as a new point it gives NoZ.
    Point& operator+=(const Point& q);
    Point operator+(const Point& q) const;
    Point operator-(const Point& q) const;
    void Negate();
    Point operator*(int32_t n) const;
    // Division by 0 gives (0, 0, NoZ).
    Point operator/(int32_t n) const;

    static Point Max(const Point& p, const Point& q);
    static Point Min(const Point& p, const Point& q);

    bool operator==(const Point& q) const { return x == q.x && y == q.y && z == q.z; }
    bool operator!=(const Point& q) const { return !(*this == q); }
    bool Equal2D(const Point& q) const { return x == q.x && y == q.y; }

    uint64_t Len2DSquared() const;
    uint64_t Dist2DSquared(const Point& q) const;
    // With z when this point has it (for the distance: when both have it).
    uint64_t Len2() const;
    uint64_t DistSquared(const Point& q) const;

    int32_t Len2D() const;
    int32_t Dist2D(const Point& q) const;
    int32_t Len() const;  // 3D when z is present

    // Scales the point to the given length; a point of length 0 only gets its y set to it.
    void SetLen(int32_t length);

    // p + ((q - p) * num) / den with the point rules; den = 0 gives (p.x, p.y, NoZ).
    static Point Lerp(const Point& p, const Point& q, int32_t num, int32_t den);
    // Turns p about the origin by whole degrees; z unchanged.
    static Point Rotate(const Point& p, int32_t degrees);
    // Direction from q to p in whole degrees, 0 to 360.
    static int32_t AngleTo(const Point& p, const Point& q);

    // Three int32: x, y, z (the stream layout lives with the other shared layouts).
    ErrorCat Persist(IPersistStream* stream);
};

// The zero offset callers pass where no offset is meant.
inline constexpr Point OriginPoint{0, 0, NoZ};

// Signed difference in whole degrees from the direction of u to that of v, in (-180, 180].
int32_t AngleDiffDegrees(const Point& u, const Point& v);

// An area of cells: min inclusive, max exclusive.
struct Box {
    Point min;
    Point max;

    static Box FromCorners(const Point& lo, const Point& hi) { return Box{lo, hi}; }
    void Copy(const Point& lo, const Point& hi) { min = lo; max = hi; }
    // One cell at p; max.z is NoZ when p has no z.
    static Box FromPoint(const Point& p);
    // One cell at p that never has a top: max.z is NoZ.
    static Box FromPoint2D(const Point& p);

    bool IsEmpty() const { return min == max; }
    bool IsValid() const;
    bool Contains2D(const Point& p) const;
    Point Center() const;

    // Min minus, max plus; a z changes only when present and dz is not NoZ.
    void Grow(int32_t dx, int32_t dy, int32_t dz);
    void GrowUniform(int32_t d) { Grow(d, d, d); }

    Box operator+(const Point& p) const;
    Box& operator+=(const Box& c);
    Box operator*(int32_t n) const;
    Box& operator*=(int32_t n);
    // Division by 0 gives an empty box at the origin.
    Box operator/(int32_t n) const;

    void AddPoint(const Point& p);
    Box& operator|=(const Box& c);
    // May be empty or inverted.
    static Box Intersection(const Box& b, const Box& c);
    Box& operator&=(const Box& c);
    // 0: apart (or either empty); 1: c contains b in 2D; 2: they overlap partly.
    static int Overlap(const Box& b, const Box& c);
    // Bounding box of b turned about the origin; both z NoZ.
    static Box Rotate(const Box& b, int32_t degrees);
    // Widens the box outward to multiples of 200.
    void AlignTo200();
};

// floor(sqrt(v)) for every 32-bit v.
uint32_t IntSqrt(uint32_t v);
// Large values lose their low bits: floor(sqrt(v / 4^k)) * 2^k, with k the shifts that bring v
// below 2^32.
uint64_t IntSqrt64(uint64_t v);

// Sine and cosine of whole degrees (any value), scaled by 4096.
void SinCos4096(int32_t degrees, int32_t& sine, int32_t& cosine);
int32_t IntSin(int32_t degrees);
int32_t IntCos(int32_t degrees);
void SinCosF(int32_t degrees, float& sine, float& cosine);
float SinF(int32_t degrees);
float CosF(int32_t degrees);

// Direction of (x, y) in arc-minutes in [-10800, 10800]; (0, 0) gives 0.
int32_t IntAtan2(int32_t y, int32_t x);
// Whole degrees in [-90, 90] of a sine scaled by 4096.
int32_t IntAsinDegrees(int32_t v);

// Deterministic radians: these do not use the runtime library's transcendental functions.
double Atan(double x);
double Atan2(double y, double x);
double Asin(double x);

// Truncates toward zero into int32, saturating at the ends of the range; NaN gives 0. Float to
// integer conversion out of range is undefined in C++, and results of geometry on far-away points
// must still be plain numbers.
int32_t SaturateToInt32(double v);

// Degrees in (-180, 180].
float NormalizeAngle180(float a);
float FAbs(float v);
float FSqrt(float v);
float FFloor(float v);

}  // namespace QAR
