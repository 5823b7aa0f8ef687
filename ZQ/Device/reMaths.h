// Small float geometry helpers of the mesh, particle, minimap and debug-drawing code, beside the
// device layer's maths (d3dMath.h), which they use. Matrices are row-major with the translation
// in the fourth row; a 3x4 matrix is four rows of three floats.
#pragma once

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crSpace.h"

namespace ZQ {

// An axis-aligned box of two float corners.
struct AABox {
    D3D9::Vec3 min, max;
};

struct Matrix3x4 {
    float m[4][3] = {};
};

// Sums, differences, scaling, dot and cross products of vectors, and a matrix row's first three values.
inline D3D9::Vec3 Add(const D3D9::Vec3& a, const D3D9::Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3D9::Vec3 Sub(const D3D9::Vec3& a, const D3D9::Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3D9::Vec3 Scale(const D3D9::Vec3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float Dot(const D3D9::Vec3& a, const D3D9::Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3D9::Vec3 Cross(const D3D9::Vec3& a, const D3D9::Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline D3D9::Vec3 Row(const D3D9::Matrix& m, int r) { return {m.m[r][0], m.m[r][1], m.m[r][2]}; }

// About 1 / sqrt(x): a guess from the bit pattern and one Newton step (the base library's).
using QAR::FastInvSqrt;
// The translation of a rigid matrix's inverse.
D3D9::Vec3 InvertedTranslation(const D3D9::Matrix& m);
D3D9::Matrix Matrix3x4ToMatrix4x4(const Matrix3x4& m);
Matrix3x4 Matrix4x4ToMatrix3x4(const D3D9::Matrix& m);
// The inverse of an affine matrix whose axes are orthogonal, each of any length.
D3D9::Matrix InvertScaledRigidMatrix(const D3D9::Matrix& m);
// (1, 0, 0, 1) turned about y by the pitch, then about z by the yaw, in degrees; yaw is held to
// 0..360 and pitch to 0..180.
D3D9::Vec4 DirectionFromAngles(float yaw, float pitch);
// Whether the ray meets the triangle (not behind the origin, not parallel within 0.001); the hit
// point goes to hit when given. The base library's test in the device layer's vectors.
bool IntersectRayTriangle(const D3D9::Vec3& p0, const D3D9::Vec3& p1, const D3D9::Vec3& p2,
                          const D3D9::Vec3& origin, const D3D9::Vec3& direction, D3D9::Vec3* hit);
// The rotation that lays the vector (taken through the matrix's 3x3 part) onto its horizontal
// projection, and its inverse. A vertical or zero vector gives the identity for both.
void BuildAlignMatrices(const D3D9::Vec3& v, const D3D9::Matrix& m, D3D9::Matrix& align, D3D9::Matrix& inverse);
// The axis-aligned box around the box's eight corners through the matrix.
AABox TransformBox(const AABox& box, const D3D9::Matrix& m);

}  // namespace ZQ
