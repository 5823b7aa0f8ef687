// Cubic Bezier splines of integer points evaluated in 1/4096 steps (roads and curved paths: length,
// direction, closest point, curvature, samples, the grid cells under a road), and values and colours
// that move linearly from a start to a target over time.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crError.h"
#include "QAR/crPoint.h"

namespace QAR {

class IPersistStream;

// The lower corner of a 200-unit grid cell under a road band, with the curve parameter there.
struct BandCell {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = NoZ;
    int32_t t = 0;
};

// Four points: the control points p0..p3, or in polynomial form the coefficients c0..c3 of
// S(t) = c0 + c1 u + c2 u^2 + c3 u^3 with u = t / 4096. The operations below that take no
// coefficients read the control form.
struct Spline {
    Point p[4];

    static Spline FromControlPoints(const Spline& control);
    // 32-bit products, division by 4096 truncating; z is NoZ.
    static Point Eval2D(const Spline& coef, int32_t t);
    // The same with z.
    static Point Eval(const Spline& coef, int32_t t);

    Box Bounds() const;
    // The sum of 19 chords.
    int32_t GetLength() const;
    // The parameter where the curve has run the length from p0 (or backwards from p3).
    int32_t GetCoefForLength(int32_t length, bool fromStart) const;
    // A tangent at t: the difference of two curve points around it, which go to before and after.
    Point GetDirection(int32_t t, Point* before = nullptr, Point* after = nullptr) const;
    // The curve point between the parameters from and to nearest to P in 2D. A precision below 1
    // counts as 1.
    Point GetClosestPoint(const Point& p, int32_t from, int32_t to, int32_t* outT = nullptr,
                          int32_t precision = 5) const;
    // x and y the largest turning angle, z the largest slope angle, in whole degrees, between chords
    // of the given length.
    Point GetCurvature(int32_t length) const;
    // count points at evenly spaced parameters from t0 to t1 inclusive; a count of 1 gives S(t0).
    void Sample(int32_t count, int32_t t0, int32_t t1, std::vector<Point>& out) const;
    // Appends the cells of the 1200-unit band along the curve; the caller clears the list.
    void VisitBandCells(std::vector<BandCell>& out) const;
};

// Each vertex moved sideways by the distance, to the left or right of the line's direction.
void OffsetPolyline2D(const Point* points, int n, int32_t distance, std::vector<Point>& out, bool left);

// A value moving linearly from a start value to a target between two times.
struct InterpolatedValue {
    int32_t startValue = 0;
    int32_t targetValue = 0;
    int32_t startTime = 0;
    int32_t endTime = 0;

    // Starts a move from the value reached at now towards the target; duration 0 jumps there.
    void Set(int32_t now, int32_t target, int32_t duration);
    // Four int32: start value, target value, start time, end time.
    ErrorCat Persist(IPersistStream* stream);
};

// The value at now: the start value before the start time, the target after the end time.
int32_t RemapClamped(const InterpolatedValue& value, int32_t now);

// The channels of a 0xAARRGGBB colour, each an InterpolatedValue.
struct InterpolatedColor {
    InterpolatedValue red;
    InterpolatedValue green;
    InterpolatedValue blue;
    InterpolatedValue alpha;

    void Set(uint32_t argb, int32_t now, int32_t duration);
    ErrorCat Persist(IPersistStream* stream);
};

// The colour at a time as 0xAARRGGBB; with gamma, red, green and blue pass through the 2.2 curve.
uint32_t PackColorFromCurves(int32_t time, const InterpolatedColor& color, bool gamma);

}  // namespace QAR
