// Renderer maths helpers.
#include "ZQ/Device/reMaths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace ZQ {

using D3D9::Matrix;
using D3D9::Vec3;

namespace {

constexpr float kDegrees = std::numbers::pi_v<float> / 180.0f;

}  // namespace

// Gives the translation row of the inverse without building the matrix. The transpose stands in
// for the inverse rotation, so rows 0 to 2 must be perpendicular and of unit length.
Vec3 InvertedTranslation(const Matrix& m) {
    const Vec3 t = Row(m, 3);
    return {-Dot(Row(m, 0), t), -Dot(Row(m, 1), t), -Dot(Row(m, 2), t)};
}

Matrix Matrix3x4ToMatrix4x4(const Matrix3x4& m) {
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = m.m[r][c];
    out.m[3][3] = 1;
    return out;
}

// Drops the fourth column, so converting back restores the matrix only if that column was 0, 0, 0,
// 1.
Matrix3x4 Matrix4x4ToMatrix3x4(const Matrix& m) {
    Matrix3x4 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = m.m[r][c];
    return out;
}

// Rows 0 to 2 must be perpendicular and not zero, but each may have its own scale. Dividing by the
// squared length both normalises the row and undoes its scale: row 0 of (2, 0, 0) with translation
// x 6 gives 0.5 and -3, which takes 8 back to 1.
Matrix InvertScaledRigidMatrix(const Matrix& m) {
    Matrix out;
    const Vec3 t = Row(m, 3);
    for (int axis = 0; axis < 3; ++axis) {
        const Vec3 a = Row(m, axis);
        const float lengthSq = Dot(a, a);
        out.m[0][axis] = a.x / lengthSq;
        out.m[1][axis] = a.y / lengthSq;
        out.m[2][axis] = a.z / lengthSq;
        out.m[3][axis] = -Dot(t, a) / lengthSq;
    }
    out.m[3][3] = 1;
    return out;
}

D3D9::Vec4 DirectionFromAngles(float yaw, float pitch) {
    // Angles are in degrees and are clamped, not wrapped: a yaw of 370 becomes 360, and -10
    // becomes 0.
    yaw = std::clamp(yaw, 0.0f, 360.0f);
    pitch = std::clamp(pitch, 0.0f, 180.0f);
    // Vectors are rows, so the left matrix acts first: pitch tilts the X axis, then yaw turns the
    // result about Z.
    const Matrix turn = D3D9::MatrixMultiply(D3D9::MatrixRotationY(pitch * kDegrees), D3D9::MatrixRotationZ(yaw * kDegrees));
    return D3D9::Vec4Transform({1, 0, 0, 1}, turn);
}

bool IntersectRayTriangle(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& origin, const Vec3& direction,
                          Vec3* hit) {
    const auto f = [](const Vec3& v) { return QAR::Vec3f{v.x, v.y, v.z}; };
    QAR::Vec3f at;
    if (!QAR::IntersectRayTriangle(f(p0), f(p1), f(p2), f(origin), f(direction), &at)) return false;
    // Written only on a hit, so on a miss the caller's point keeps its old value.
    if (hit) *hit = {at.x, at.y, at.z};
    return true;
}

void BuildAlignMatrices(const Vec3& v, const Matrix& m, Matrix& align, Matrix& inverse) {
    const Vec3 a = D3D9::Vec3Normalize(D3D9::Vec3TransformNormal(v, m));
    const Vec3 flat = D3D9::Vec3Normalize({a.x, a.y, 0});
    // The exact comparison relies on normalising a zero vector giving zero; otherwise the length
    // is about 1.
    if (Dot(flat, flat) == 0.0f) {
        // Straight up or down (or no vector): no horizontal direction to align with.
        align = inverse = D3D9::MatrixIdentity();
        return;
    }
    // Rounding may put the dot product of two unit vectors just past 1.
    const float angle = std::acos(std::clamp(Dot(a, flat), -1.0f, 1.0f));
    // The device layer turns clockwise looking down the axis; this axis turns a onto flat.
    const Vec3 axis = Cross(a, flat);
    // For a of (0.6, 0, 0.8), flat is (1, 0, 0) and the angle about 53 degrees. The axis is only
    // as long as the angle's sine, so the rotation must normalise it.
    align = D3D9::MatrixRotationAxis(axis, angle);
    inverse = D3D9::MatrixRotationAxis(axis, -angle);
}

AABox TransformBox(const AABox& box, const Matrix& m) {
    // Starts inside out so that the first corner replaces both bounds.
    AABox out{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of the corner number picks one axis's bound: corner 5 takes max x, min y, max
        // z.
        const Vec3 p = D3D9::Vec3TransformCoord(
            {corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y, corner & 4 ? box.max.z : box.min.z},
            m);
        out.min = {std::min(out.min.x, p.x), std::min(out.min.y, p.y), std::min(out.min.z, p.z)};
        out.max = {std::max(out.max.x, p.x), std::max(out.max.y, p.y), std::max(out.max.z, p.z)};
    }
    return out;
}

}  // namespace ZQ
