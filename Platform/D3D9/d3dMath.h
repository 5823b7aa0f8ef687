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

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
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
// The Catmull-Rom curve through p1 (s = 0) and p2 (s = 1), its tangents taken from the
// neighbours p0 and p3.
Vec3 Vec3CatmullRom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float s);
// The cubic Hermite curve from p1 (s = 0) with tangent t1 to p2 (s = 1) with tangent t2.
Vec3 Vec3Hermite(const Vec3& p1, const Vec3& t1, const Vec3& p2, const Vec3& t2, float s);
// The inverse of m; false (out unchanged) when m has none (determinant 0).
bool MatrixInverse(Matrix& out, const Matrix& m);

// The plane a x + b y + c z + d = 0 through three points, its normal (a, b, c) the normalised
// cross product of p2 - p1 and p3 - p1. Collinear points give a zero normal and d = 0.
struct Plane {
    float a = 0, b = 0, c = 0, d = 0;
};
Plane PlaneFromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3);
// The plane through point with the given normal, taken as it is (not normalised).
Plane PlaneFromPointNormal(const Vec3& point, const Vec3& normal);
// The plane scaled so that its normal has length 1; a zero normal leaves all four zero.
Plane PlaneNormalize(const Plane& p);
// (a, b, c, d) as a row vector times m. To move a plane by a point transform M pass the transposed
// inverse of M.
Plane PlaneTransform(const Plane& p, const Matrix& m);

// Left-handed perspective: vertical field of view in radians, aspect width / height, near and far
// distances; depth maps near to 0 and far to 1.
Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar);
// Left-handed camera at eye looking at target, up giving the roll.
Matrix MatrixLookAtLH(const Vec3& eye, const Vec3& target, const Vec3& up);
Matrix MatrixTranslation(float x, float y, float z);
Matrix MatrixTranspose(const Matrix& m);
// Rotations by angle radians, clockwise when looking down the axis toward the origin.
Matrix MatrixRotationY(float angle);
Matrix MatrixRotationZ(float angle);

// (v, 1) and v transformed by m, without any division.
Vec4 Vec3Transform(const Vec3& v, const Matrix& m);
Vec4 Vec4Transform(const Vec4& v, const Matrix& m);

// The window rectangle that clip space maps to (d3dTypes.h): origin and size in pixels, depth range.
struct Viewport;
// v through world, view and projection into window pixels (x right, y down) and depth between
// minZ and maxZ.
Vec3 Vec3Project(const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view, const Matrix& world);
// The inverse of Vec3Project; false (out unchanged) when the matrices cannot be inverted or the
// viewport is empty.
bool Vec3Unproject(Vec3& out, const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view,
                   const Matrix& world);

}  // namespace D3D9
