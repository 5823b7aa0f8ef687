// Matrix and vector helpers.
#include "Platform/D3D9/d3dMath.h"

#include <cmath>

#include "Platform/D3D9/d3dTypes.h"

namespace D3D9 {

namespace {
// Builds and applies 4 x 4 matrices, planes and curve weights, with each function working from its
// arguments alone and no shared state. Vectors multiply from the left, so the translation sits in
// the fourth row and a product applies its left factor first; the sign of every sine term and the
// order of world, view and projection depend on this. The matrix builders fill a zeroed Matrix,
// and the projection pair chains them together: Vec3Project multiplies the three matrices and
// divides by w, while Vec3Unproject inverts the same product. Degenerate input is caught by exact
// comparisons with 0, without a tolerance.
Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
}  // namespace

Matrix MatrixIdentity() {
    Matrix out;
    // A new Matrix is all zeros, so the diagonal is all that needs writing.
    for (int i = 0; i < 4; ++i) out.m[i][i] = 1.0f;
    return out;
}

Matrix MatrixRotationAxis(const Vec3& axis, float angle) {
    const Vec3 n = Vec3Normalize(axis);
    const float s = std::sin(angle), c = std::cos(angle), t = 1.0f - c;
    Matrix out;
    out.m[0][0] = t * n.x * n.x + c;
    // The sine signs follow the row-vector convention: axis (0, 0, 1) gives s here and -s in
    // m[1][0], the same matrix as MatrixRotationZ.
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

// Each element is a row of a times a column of b. The order of the arguments matters, since
// swapping them changes which transform comes first.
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
    // w comes from the fourth column. An affine matrix has (0, 0, 0, 1) there, so w is 1 and the
    // division changes nothing; a perspective matrix makes it vary with depth.
    const float w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + m.m[3][3];
    if (w == 0.0f) return Vec3{x, y, z};
    return Vec3{x / w, y / w, z / w};
}

// Leaves out the fourth row, and does not renormalise: a matrix with scale changes the length.
Vec3 Vec3TransformNormal(const Vec3& v, const Matrix& m) {
    return Vec3{v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
                v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

Vec3 Vec3Normalize(const Vec3& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Avoids dividing 0 by 0, which would spread NaN into any matrix or plane built from the
    // result.
    if (len == 0.0f) return Vec3{};
    return Vec3{v.x / len, v.y / len, v.z / len};
}

Vec2 Vec2Normalize(const Vec2& v) {
    const float len = std::sqrt(v.x * v.x + v.y * v.y);
    if (len == 0.0f) return Vec2{};
    return Vec2{v.x / len, v.y / len};
}

namespace {
// w0 p0 + w1 p1 + w2 p2 + w3 p3, each coordinate summed in that order.
Vec3 Weighted(const Vec3& p0, float w0, const Vec3& p1, float w1, const Vec3& p2, float w2, const Vec3& p3, float w3) {
    return Vec3{p0.x * w0 + p1.x * w1 + p2.x * w2 + p3.x * w3, p0.y * w0 + p1.y * w1 + p2.y * w2 + p3.y * w3,
                p0.z * w0 + p1.z * w1 + p2.z * w2 + p3.z * w3};
}
}  // namespace

Vec3 Vec3CatmullRom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float s) {
    // Half of: 2 p1 + (p2 - p0) s + (2 p0 - 5 p1 + 4 p2 - p3) s^2 + (3 p1 - p0 - 3 p2 + p3) s^3.
    const float s2 = s * s, s3 = s2 * s;
    // The weights add up to 1, so moving all four points moves the curve equally. At s = 0.5 they
    // are -0.0625, 0.5625, 0.5625 and -0.0625.
    return Weighted(p0, 0.5f * (-s + 2.0f * s2 - s3), p1, 0.5f * (2.0f - 5.0f * s2 + 3.0f * s3), p2,
                    0.5f * (s + 4.0f * s2 - 3.0f * s3), p3, 0.5f * (s3 - s2));
}

Vec3 Vec3Hermite(const Vec3& p1, const Vec3& t1, const Vec3& p2, const Vec3& t2, float s) {
    const float s2 = s * s, s3 = s2 * s;
    // The point weights add up to 1 and the tangent weights vanish at both ends. At s = 0.5 the
    // points weigh 0.5 each, t1 0.125 and t2 -0.125.
    return Weighted(p1, 2.0f * s3 - 3.0f * s2 + 1.0f, t1, s3 - 2.0f * s2 + s, p2, 3.0f * s2 - 2.0f * s3, t2, s3 - s2);
}

bool MatrixInverse(Matrix& out, const Matrix& m) {
    // Cofactor expansion over 2 x 2 minors of the top and bottom row pairs.
    const float(*a)[4] = m.m;
    // s0 to s5 are minors of rows 0 and 1 over the column pairs 01, 02, 03, 12, 13, 23; c0 to c5
    // use the same pairs on rows 2 and 3.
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
    // Each s minor meets the c minor of the two columns it leaves out, so the indices add up to 5.
    const float det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Overflow and NaN are refused along with 0. A nearly singular matrix still passes and gives
    // very large elements.
    if (det == 0.0f || !std::isfinite(det)) return false;
    const float k = 1.0f / det;
    // Filled aside because a points into m: if out is the same matrix as m, writing it directly
    // would spoil elements still to be read. The elements are the transposed cofactors divided by
    // the determinant.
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

// The order of the points picks the side the normal faces: (0,0,0), (1,0,0), (0,1,0) gives +z, and
// swapping the last two gives -z.
Plane PlaneFromPoints(const Vec3& p1, const Vec3& p2, const Vec3& p3) {
    return PlaneFromPointNormal(p1, Vec3Normalize(Cross(Sub(p2, p1), Sub(p3, p1))));
}

Plane PlaneFromPointNormal(const Vec3& point, const Vec3& normal) {
    // Chosen so that point satisfies the plane equation; d therefore scales with the length of the
    // normal.
    return Plane{normal.x, normal.y, normal.z, -Dot(normal, point)};
}

Plane PlaneNormalize(const Plane& p) {
    const float len = std::sqrt(p.a * p.a + p.b * p.b + p.c * p.c);
    if (len == 0.0f) return Plane{};
    // d is divided too, or the plane would shift: (0, 0, 2, -6) becomes (0, 0, 1, -3), still z =
    // 3.
    return Plane{p.a / len, p.b / len, p.c / len, p.d / len};
}

Plane PlaneTransform(const Plane& p, const Matrix& m) {
    const Vec4 v = Vec4Transform(Vec4{p.a, p.b, p.c, p.d}, m);
    return Plane{v.x, v.y, v.z, v.w};
}

Matrix MatrixPerspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
    // The cotangent of half the angle: a 90 degree view gives a scale of 1. fovY and aspect must
    // not be 0, and zNear and zFar must differ, since all of them end up in divisors.
    const float yScale = 1.0f / std::tan(fovY * 0.5f);
    Matrix out;
    out.m[0][0] = yScale / aspect;
    out.m[1][1] = yScale;
    out.m[2][2] = zFar / (zFar - zNear);
    // Copies view-space z into w, so the later division by w shrinks distant points. With near 1
    // and far 5 the depth terms are 1.25 and -1.25: z = 1 gives 0 / 1 = 0 and z = 5 gives 5 / 5 =
    // 1.
    out.m[2][3] = 1.0f;
    out.m[3][2] = -zNear * zFar / (zFar - zNear);
    return out;
}

Matrix MatrixLookAtLH(const Vec3& eye, const Vec3& target, const Vec3& up) {
    // Forward comes first, since right is derived from it. If eye equals target, or up is parallel
    // to the view direction, an axis becomes zero and the matrix has no inverse.
    const Vec3 z = Vec3Normalize(Sub(target, eye));
    const Vec3 x = Vec3Normalize(Cross(up, z));
    // Needs no normalising, being the cross product of two perpendicular unit vectors.
    const Vec3 y = Cross(z, x);
    Matrix out;
    const Vec3 axes[3] = {x, y, z};
    for (int col = 0; col < 3; ++col) {
        out.m[0][col] = axes[col].x;
        out.m[1][col] = axes[col].y;
        out.m[2][col] = axes[col].z;
        // Moves the eye to the origin, measured along each camera axis. An eye at (0, 0, -5)
        // looking at the origin gets 5 for z, so the target lies at depth 5.
        out.m[3][col] = -Dot(axes[col], eye);
    }
    out.m[3][3] = 1.0f;
    return out;
}

Matrix MatrixTranslation(float x, float y, float z) {
    Matrix out = MatrixIdentity();
    out.m[3][0] = x;
    out.m[3][1] = y;
    out.m[3][2] = z;
    return out;
}

Matrix MatrixTranspose(const Matrix& m) {
    Matrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.m[r][c] = m.m[c][r];
    return out;
}

Matrix MatrixRotationY(float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    Matrix out = MatrixIdentity();
    out.m[0][0] = c;
    // With -s here and s in m[2][0], a positive quarter turn takes +z to +x.
    out.m[0][2] = -s;
    out.m[2][0] = s;
    out.m[2][2] = c;
    return out;
}

Matrix MatrixRotationZ(float angle) {
    const float s = std::sin(angle), c = std::cos(angle);
    Matrix out = MatrixIdentity();
    out.m[0][0] = c;
    // With s here and -s in m[1][0], a positive quarter turn takes +x to +y.
    out.m[0][1] = s;
    out.m[1][0] = -s;
    out.m[1][1] = c;
    return out;
}

// The w of 1 lets the translation row take effect.
Vec4 Vec3Transform(const Vec3& v, const Matrix& m) { return Vec4Transform(Vec4{v.x, v.y, v.z, 1.0f}, m); }

Vec4 Vec4Transform(const Vec4& v, const Matrix& m) {
    float out[4];
    for (int c = 0; c < 4; ++c) out[c] = v.x * m.m[0][c] + v.y * m.m[1][c] + v.z * m.m[2][c] + v.w * m.m[3][c];
    return Vec4{out[0], out[1], out[2], out[3]};
}

Vec3 Vec3Project(const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view, const Matrix& world) {
    const Vec3 clip = Vec3TransformCoord(v, MatrixMultiply(MatrixMultiply(world, view), proj));
    const float w = static_cast<float>(vp.width), h = static_cast<float>(vp.height);
    // Maps clip x from -1..1 across the width, so 0 in an 800-pixel viewport at x 0 lands on 400.
    // The y term is subtracted because clip y points up and window y down.
    return Vec3{static_cast<float>(vp.x) + (1.0f + clip.x) * w * 0.5f,
                static_cast<float>(vp.y) + (1.0f - clip.y) * h * 0.5f, vp.minZ + clip.z * (vp.maxZ - vp.minZ)};
}

bool Vec3Unproject(Vec3& out, const Vec3& v, const Viewport& vp, const Matrix& proj, const Matrix& view,
                   const Matrix& world) {
    Matrix inverse;
    // These three values are divisors in the mapping back to clip space.
    if (vp.width == 0 || vp.height == 0 || vp.maxZ == vp.minZ) return false;
    if (!MatrixInverse(inverse, MatrixMultiply(MatrixMultiply(world, view), proj))) return false;
    // Undoes the viewport step of Vec3Project term by term: x = 400 in that 800-pixel viewport
    // returns to 0.
    const Vec3 clip{2.0f * (v.x - static_cast<float>(vp.x)) / static_cast<float>(vp.width) - 1.0f,
                    1.0f - 2.0f * (v.y - static_cast<float>(vp.y)) / static_cast<float>(vp.height),
                    (v.z - vp.minZ) / (vp.maxZ - vp.minZ)};
    // The clip point enters with w = 1 rather than its former w, and the division in
    // Vec3TransformCoord makes up for that scale.
    out = Vec3TransformCoord(clip, inverse);
    return true;
}

}  // namespace D3D9
