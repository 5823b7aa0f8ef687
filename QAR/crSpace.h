// Rotations and tests in space: composing axis-angle rotations, turning points about axes,
// spherical interpolation, angles between vectors, and the single-precision ray, plane and triangle
// tests used by picking, walkable surfaces and scripts.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

namespace QAR {

struct Vec3f {
    float x = 0;
    float y = 0;
    float z = 0;
};

// Both bounds inclusive.
struct BoxF {
    Vec3f min;
    Vec3f max;
};

struct Sphere {
    Vec3f center;
    float radius = 0;
};

struct Plane {
    Vec3f point;
    Vec3f normal;  // unit length
};

// Approximate 1 / sqrt(x): a bit-pattern guess and one Newton step.
float FastInvSqrt(float x);

// The rotation by angle1 about axis1 followed by angle2 about axis2 (arc-minutes) as one axis of
// length 4096 and an angle; the axis never points below the horizontal plane, the angle's sign
// carries the sense. Returns the count of full turns when both axes are vertical, else 0.
int32_t ComposeRotations(const Point& axis1, const Point& axis2, Point& outAxis, int32_t& outAngle,
                         int32_t angle1, int32_t angle2);
// The same with both angles and the result in whole degrees.
int32_t ComposeRotationsDegrees(const Point& axis1, const Point& axis2, Point& outAxis, int32_t& outAngle,
                                int32_t degrees1, int32_t degrees2);
// Orientation records (axis x, y, z at 4096 and the angle in arc-minutes): B, then A.
void ComposeOrientations16(int16_t* out, const int16_t* a, const int16_t* b);

// P turned about the axis through the origin by the angle of the given sine and cosine.
void RotateAroundAxis(const Point& axis, float sine, float cosine, Point& out, const Point& p);
// Spherical interpolation at t / 4096: t = 0 gives V2, t = 4096 gives V1.
void SlerpVectors4096(const Point& v1, const Point& v2, Point& out, int32_t t);
// Whole degrees from 0 to 180; flat, or a pair not both with z, compares in 2D; a vector of
// length 0 gives 0.
int32_t AngleBetweenPoints(const Point& v1, const Point& v2, bool flat);

// -1 miss; 0 hit with out the entry point, or the exit point when the origin is inside.
int RayIntersectsAABB(const Vec3f& origin, const Vec3f& dir, Vec3f& out, const BoxF& box);
// -1 miss, 0 hit from outside, 1 hit with the origin inside, 2 tangent; out is the hit point.
int RayIntersectsSphere(const Vec3f& origin, const Vec3f& dir, Vec3f& out, const Sphere& sphere);
// 1 origin inside, 0 hit, 2 tangent, -1 miss.
int RayHitsSphere(const Vec3f& origin, const Vec3f& dir, const Sphere& sphere);

// Plane through A with the normal normalise((A - G) x (A - B)).
void PlaneFromPoints(const Vec3f& a, const Vec3f& b, const Vec3f& g, Plane& out);
// P, taken to lie in the triangle's plane, within the triangle (edges included).
bool PointInTriangle3D(const Vec3f& p, const Vec3f& a, const Vec3f& b, const Vec3f& g);
bool SegmentIntersectsTriangle(const Vec3f& v0, const Vec3f& s, const Vec3f& e, const Vec3f& v1, const Vec3f& v2,
                               Vec3f& out);
// Whether the ray from origin along dir (parameter >= 0) meets the triangle; out gets the hit point.
bool IntersectRayTriangle(const Vec3f& v0, const Vec3f& v1, const Vec3f& v2, const Vec3f& origin,
                          const Vec3f& dir, Vec3f* out = nullptr);
// Squared distance from P to the triangle, never negative.
float PointTriangleDistance2(const Vec3f& p, const Vec3f& v0, const Vec3f& v1, const Vec3f& v2);
// Closest points of the lines P1-P2 (P at parameter s) and Q1-Q2 (Q at t), not limited to the
// segments; false with the outputs untouched for a zero-length line or parallel lines.
bool ClosestPointsOfLines3D(Point& outQ, Point& outP, const Point& p1, const Point& p2, const Point& q1,
                            const Point& q2, double& s, double& t);

}  // namespace QAR
