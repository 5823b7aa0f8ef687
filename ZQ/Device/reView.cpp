// View maths: matrices, frustum planes, culling and screen conversions.
#include "ZQ/Device/reView.h"

#include <algorithm>
#include <cmath>

#include "QAR/crTerminal.h"
#include "ZQ/Device/reMaths.h"

namespace ZQ {

using D3D9::Matrix;
using D3D9::Plane;
using D3D9::Vec3;

namespace {

float PlaneDot(const Plane& p, float x, float y, float z) { return p.a * x + p.b * y + p.c * z + p.d; }
Vec3 Metres(const QAR::Point& p) { return {float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f}; }

// A float that is a number, clamped to the 32-bit range and truncated toward zero.
int32_t ClampToInt32(float v) {
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

// Writes the projected pixel when it is a number; its depth beyond near decides the result.
bool ProjectedPixel(const Vec3& projected, float zNear, ScreenPoint& out) {
    if (std::isnan(projected.x) || std::isnan(projected.y)) return false;
    out.x = ClampToInt32(projected.x);
    out.y = ClampToInt32(projected.y);
    return projected.z > zNear;
}

}  // namespace

bool IsBehindEyePlane(const Vec3& direction, const Vec3& eye, const Vec3& point) {
    return Dot(direction, Sub(point, eye)) < 0.0001f;
}

float Vec3Normalize(Vec3& v) {
    const float length = std::sqrt(Dot(v, v));
    if (length > 0.00001f) {
        v = {v.x / length, v.y / length, v.z / length};
        return length;
    }
    v = {};
    return 0.0f;
}

Vec3 Vec3FromGameUnits(const Vec3& v) { return {v.x * 0.01f, v.y * 0.01f, v.z * 0.01f}; }

// ---- matrices and planes --------------------------------------------------------------------------

void View::UpdateMatrices() {
    viewMatrix = placement.ToInverseMatrix(false);
    rotationMatrix = placement.InverseRotationToMatrix();
    projectionMatrix = D3D9::MatrixMultiply(D3D9::MatrixPerspectiveFovLH(fovY, aspect, zNear, zFar),
                                            D3D9::MatrixTranslation(offsetX, offsetY, 0));
}

void View::UpdateLodScale() {
    // A forward row of no length (or not finite) tells no pitch: it scales like a level view, so
    // the scale stays finite; rounding may push the cosine's square a little past one.
    // Doubles keep the square of a tiny row from vanishing.
    const Vec3& f = placement.rows[2];
    const double x = f.x, y = f.y, z = f.z;
    const double length2 = x * x + y * y + z * z;
    const double down2 = length2 > 0.0 && std::isfinite(length2) ? z * z / length2 : 0.0;
    lodScale = float(1.1 / (std::sqrt(std::max(0.0, 1.0 - down2)) + 0.1));
}

void View::BuildFrustum(PlaneSet& out) const {
    const float ch = std::cos(fovX * 0.5f), sh = std::sin(fovX * 0.5f);
    const float cv = std::cos(fovY * 0.5f), sv = std::sin(fovY * 0.5f);
    const Vec3 origin{};
    const Plane camera[FrustumPlane::Count] = {
        D3D9::PlaneFromPointNormal({0, 0, zNear}, {0, 0, 1}), D3D9::PlaneFromPointNormal(origin, {ch, 0, sh}),
        D3D9::PlaneFromPointNormal(origin, {-ch, 0, sh}),     D3D9::PlaneFromPointNormal(origin, {0, cv, sv}),
        D3D9::PlaneFromPointNormal(origin, {0, -cv, sv}),     D3D9::PlaneFromPointNormal({0, 0, zFar}, {0, 0, -1}),
    };
    // Planes move by the transposed inverse of the point transform; camera to world is the
    // inverse of the view matrix, so that is the view matrix transposed.
    const Matrix toWorld = D3D9::MatrixTranspose(viewMatrix);
    for (uint32_t i = 0; i < FrustumPlane::Count; ++i)
        out.planes[i] = D3D9::PlaneTransform(D3D9::PlaneNormalize(camera[i]), toWorld);
    out.count = FrustumPlane::Count;
    out.valid = true;
}

D3D9::Viewport View::GetViewport() const {
    D3D9::Viewport vp;
    vp.width = uint32_t(std::max(QAR::Terminal::GetScreenWidth(), 0));
    vp.height = uint32_t(std::max(QAR::Terminal::GetScreenHeight(), 0));
    vp.minZ = zNear;
    vp.maxZ = zFar;
    return vp;
}

// ---- culling --------------------------------------------------------------------------------------

void View::SelectPlanes(PlaneSet& out, const PlaneSet& in, uint32_t mask) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < in.count && i < 32; ++i)
        if (mask & (1u << i)) out.planes[n++] = in.planes[i];
    out.count = n;
    out.valid = false;
}

uint32_t View::CullSphere(const Sphere& s, const PlaneSet& set) {
    for (uint32_t i = 0; i < set.count; ++i)
        if (PlaneDot(set.planes[i], s.x, s.y, s.z) + s.radius + 0.001f < 0.0f) return kCullOutside;
    return 0;
}

// Every plane of the mask is tested without an early exit: the result is the same (outside wins
// over any crossing bit) and the loop has no branch that depends on the sphere.
uint32_t View::CullSphereMasked(const PlaneSet& set, const Sphere& s, uint32_t mask) {
    uint32_t crossing = 0;
    bool outside = false;
    const uint32_t count = std::min(set.count, 32u);
    for (uint32_t i = 0; i < count; ++i) {
        const bool tested = (mask >> i) & 1;
        const float d = PlaneDot(set.planes[i], s.x, s.y, s.z);
        outside |= tested & (d < -s.radius - 0.001f);
        crossing |= uint32_t(tested & !(d > s.radius + 0.001f)) << i;
    }
    return outside ? kCullOutside : crossing;
}

// ---- screen conversions ---------------------------------------------------------------------------

bool View::GameToScreen(const QAR::Point& point, ScreenPoint& out) const {
    const Vec3 p = Metres(point);
    if (IsBehindEyePlane(placement.rows[2], placement.position, p)) return false;
    const Vec3 projected =
        D3D9::Vec3Project(p, GetViewport(), projectionMatrix, viewMatrix, D3D9::MatrixIdentity());
    return ProjectedPixel(projected, zNear, out);
}

bool View::GameToCamera(const QAR::Point& eyePoint, const QAR::Point& point, ScreenPoint& out) const {
    const Vec3 eye = Metres(eyePoint), p = Metres(point);
    const Vec3 f = D3D9::Vec3Normalize(placement.rows[2]);
    if (IsBehindEyePlane(f, eye, p)) return false;
    // Right = normalise(up x f) with up +z, up = f x right: the device layer's left-handed look-at.
    const Matrix lookAt = D3D9::MatrixLookAtLH(eye, {eye.x + f.x, eye.y + f.y, eye.z + f.z}, {0, 0, 1});
    const Vec3 projected = D3D9::Vec3Project(p, GetViewport(), projectionMatrix, lookAt, D3D9::MatrixIdentity());
    return ProjectedPixel(projected, zNear, out);
}

bool View::ScreenToGame(const ScreenPoint& screen, Vec3& out) const {
    const Vec3 pixel{float(screen.x), float(screen.y), (zNear + zFar) * 0.5f};
    // An empty screen or a view that cannot be inverted has no ray: the eye stands for it.
    if (!D3D9::Vec3Unproject(out, pixel, GetViewport(), projectionMatrix, viewMatrix, D3D9::MatrixIdentity()))
        out = placement.position;
    return true;
}

bool View::ScreenToGameUnits(const ScreenPoint& screen, Vec3& out) const {
    (void)ScreenToGame(screen, out);  // always true
    out = {out.x * 100.0f, out.y * 100.0f, out.z * 100.0f};
    return true;
}

bool View::ScreenToGameInt(const ScreenPoint& screen, QAR::Point& out) const {
    Vec3 v;
    (void)ScreenToGame(screen, v);  // always true
    const auto units = [](float metres) {
        const float u = metres * 100.0f + 0.1f;
        return std::isnan(u) ? 0 : ClampToInt32(u);
    };
    out.x = units(v.x);
    out.y = units(v.y);
    out.z = units(v.z);
    return true;
}

bool View::CursorToGame(Vec3& out) const {
    ScreenPoint cursor;
    QAR::GetCursorClientPos(cursor.x, cursor.y);
    return ScreenToGameUnits(cursor, out);
}

}  // namespace ZQ
