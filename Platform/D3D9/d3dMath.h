// The maths of the Direct3D helper library the engine uses, in plain C++: 4 x 4 float matrices
// (row-major, row vectors, translation in the fourth row) and vectors. Results follow
// single-precision arithmetic without fused operations, so they are the same on every machine.
#pragma once

namespace D3D9 {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct Vec2 {
    float x = 0, y = 0;
};

struct Matrix {
    float m[4][4] = {};
};


Matrix MatrixIdentity();
// Rotation by angle radians about axis (normalised first). A zero axis stays zero, so with a zero
// angle the result is the identity (the matrix of an "Origin" spot).
Matrix MatrixRotationAxis(const Vec3& axis, float angle);
// a then b: row vectors transformed by a, then by b.
Matrix MatrixMultiply(const Matrix& a, const Matrix& b);
// (v, 1) transformed by m, divided by the resulting w (w of 0 leaves the unscaled result).
Vec3 Vec3TransformCoord(const Vec3& v, const Matrix& m);
// (v, 0) transformed by m: a direction, without the translation.
Vec3 Vec3TransformNormal(const Vec3& v, const Matrix& m);
// v with length 1; a zero vector stays zero.
Vec3 Vec3Normalize(const Vec3& v);
Vec2 Vec2Normalize(const Vec2& v);
// The inverse of m; false (out unchanged) when m has none (determinant 0).
bool MatrixInverse(Matrix& out, const Matrix& m);

// The plane a x + b y + c z + d = 0 through three points, its normal (a, b, c) the normalised
// cross product of p2 - p1 and p3 - p1. Collinear points give a zero normal and d = 0.
struct Plane {
    float a = 0, b = 0, c = 0, d = 0;
};
Plane PlaneFromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3);

}  // namespace D3D9
