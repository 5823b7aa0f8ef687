// The maths of the Direct3D helper library the engine uses, in plain C++: 4 x 4 float matrices
// (row-major, row vectors, translation in the fourth row) and vectors. Results follow
// single-precision arithmetic without fused operations, so they are the same on every machine.
#pragma once

namespace D3D9 {

struct Vec3 {
    float x = 0, y = 0, z = 0;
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
// v with length 1; a zero vector stays zero.
Vec3 Vec3Normalize(const Vec3& v);

}  // namespace D3D9
