// Matrix and vector helpers.
#include "Platform/D3D9/d3dMath.h"

#include <cmath>

namespace D3D9 {

Matrix MatrixIdentity() {
    Matrix out;
    for (int i = 0; i < 4; ++i) out.m[i][i] = 1.0f;
    return out;
}

Matrix MatrixRotationAxis(const Vec3& axis, float angle) {
    const Vec3 n = Vec3Normalize(axis);
    const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
    Matrix out;
    out.m[0][0] = t * n.x * n.x + c;
    out.m[0][1] = t * n.x * n.y + s * n.z;
    out.m[0][2] = t * n.x * n.z - s * n.y;
    out.m[1][0] = t * n.x * n.y - s * n.z;
    out.m[1][1] = t * n.y * n.y + c;
    out.m[1][2] = t * n.y * n.z + s * n.x;
    out.m[2][0] = t * n.x * n.z + s * n.y;
    out.m[2][1] = t * n.y * n.z - s * n.x;
    out.m[2][2] = t * n.z * n.z + c;
    out.m[3][3] = 1.0f;
    return out;
}

Matrix MatrixMultiply(const Matrix& a, const Matrix& b) {
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int col = 0; col < 4; ++col)
            out.m[r][col] = a.m[r][0] * b.m[0][col] + a.m[r][1] * b.m[1][col] + a.m[r][2] * b.m[2][col] +
                            a.m[r][3] * b.m[3][col];
    return out;
}

Vec3 Vec3TransformCoord(const Vec3& v, const Matrix& m) {
    const float x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0];
    const float y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1];
    const float z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2];
    const float w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + m.m[3][3];
    if (w == 0.0f) return Vec3{x, y, z};
    return Vec3{x / w, y / w, z / w};
}

Vec3 Vec3TransformNormal(const Vec3& v, const Matrix& m) {
    return Vec3{v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
                v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

Vec3 Vec3Normalize(const Vec3& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (len == 0.0f) return Vec3{};
    return Vec3{v.x / len, v.y / len, v.z / len};
}

Vec2 Vec2Normalize(const Vec2& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y);
    if (len == 0.0f) return Vec2{};
    return Vec2{v.x / len, v.y / len};
}

bool MatrixInverse(Matrix& out, const Matrix& m) {
    // Cofactor expansion over 2 x 2 minors of the top and bottom row pairs.
    const float(*a)[4] = m.m;
    const float s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1];
    const float s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const float s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3];
    const float s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const float s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3];
    const float s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const float c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3];
    const float c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const float c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2];
    const float c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const float c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2];
    const float c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    if (det == 0.0f || !std::isfinite(det)) return false;
    const float k = 1.0f / det;
    Matrix r;
    r.m[0][0] = (a[1][1] * c5 - a[1][2] * c4 + a[1][3] * c3) * k;
    r.m[0][1] = (-a[0][1] * c5 + a[0][2] * c4 - a[0][3] * c3) * k;
    r.m[0][2] = (a[3][1] * s5 - a[3][2] * s4 + a[3][3] * s3) * k;
    r.m[0][3] = (-a[2][1] * s5 + a[2][2] * s4 - a[2][3] * s3) * k;
    r.m[1][0] = (-a[1][0] * c5 + a[1][2] * c2 - a[1][3] * c1) * k;
    r.m[1][1] = (a[0][0] * c5 - a[0][2] * c2 + a[0][3] * c1) * k;
    r.m[1][2] = (-a[3][0] * s5 + a[3][2] * s2 - a[3][3] * s1) * k;
    r.m[1][3] = (a[2][0] * s5 - a[2][2] * s2 + a[2][3] * s1) * k;
    r.m[2][0] = (a[1][0] * c4 - a[1][1] * c2 + a[1][3] * c0) * k;
    r.m[2][1] = (-a[0][0] * c4 + a[0][1] * c2 - a[0][3] * c0) * k;
    r.m[2][2] = (a[3][0] * s4 - a[3][1] * s2 + a[3][3] * s0) * k;
    r.m[2][3] = (-a[2][0] * s4 + a[2][1] * s2 - a[2][3] * s0) * k;
    r.m[3][0] = (-a[1][0] * c3 + a[1][1] * c1 - a[1][2] * c0) * k;
    r.m[3][1] = (a[0][0] * c3 - a[0][1] * c1 + a[0][2] * c0) * k;
    r.m[3][2] = (-a[3][0] * s3 + a[3][1] * s1 - a[3][2] * s0) * k;
    r.m[3][3] = (a[2][0] * s3 - a[2][1] * s1 + a[2][2] * s0) * k;
    out = r;
    return true;
}

Plane PlaneFromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    const Vec3 e1{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
    const Vec3 e2{p3.x - p1.x, p3.y - p1.y, p3.z - p1.z};
    const Vec3 n = Vec3Normalize(Vec3{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x});
    return Plane{n.x, n.y, n.z, -(n.x * p1.x + n.y * p1.y + n.z * p1.z)};
}

}  // namespace D3D9
