// The camera of one rendering: projection, placement, the matrices derived from them and the six
// frustum planes; the culling tests the renderer, the terrain and the object collection run
// against plane sets; and the conversions between game points (centimetres) and screen pixels
// behind the scripts' GameToScreen, GameToCamera and ScreenToGame and the mouse cursor.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dMath.h"
#include "Platform/D3D9/d3dTypes.h"
#include "QAR/crPoint.h"
#include "ZQ/Device/reMaths.h"
#include "ZQ/Device/reTransform.h"

namespace ZQ {

// Planes with normals pointing inward: p is inside when a x + b y + c z + d >= 0. valid is set
// only while the set holds its view's whole frustum.
struct PlaneSet {
    static constexpr uint32_t kMaxPlanes = 28;
    D3D9::Plane planes[kMaxPlanes];
    uint32_t count = 0;
    bool valid = false;

    void Clear() { *this = PlaneSet{}; }
};

// Centre and radius in metres.
struct Sphere {
    float x = 0, y = 0, z = 0, radius = 0;
};

// A culling result: outside, or the mask of planes (bit i for plane i) the object still crosses;
// 0 is wholly inside every plane tested.
constexpr uint32_t kCullOutside = 0x40000000;

// Bit i of a mask names frustum plane i.
namespace FrustumPlane {
enum : uint32_t { Near = 0, Left = 1, Right = 2, Bottom = 3, Top = 4, Far = 5, Count = 6 };
}

struct ScreenPoint {
    int32_t x = 0, y = 0;
};

// 1 when the box is wholly on the plane's inner side, -1 wholly outside, 0 when it crosses
// (a margin of 0.001 on either side). Inline, as the culling walks run it for every box and plane.
inline int BoxPlaneSide(const AABox& box, const D3D9::Plane& plane) {
    // The corner furthest toward the plane's outer side, then the one furthest toward its inner side.
    const float nearX = plane.a >= 0 ? box.min.x : box.max.x, farX = plane.a >= 0 ? box.max.x : box.min.x;
    const float nearY = plane.b >= 0 ? box.min.y : box.max.y, farY = plane.b >= 0 ? box.max.y : box.min.y;
    const float nearZ = plane.c >= 0 ? box.min.z : box.max.z, farZ = plane.c >= 0 ? box.max.z : box.min.z;
    if (plane.a * nearX + plane.b * nearY + plane.c * nearZ + plane.d > -0.001f) return 1;
    if (plane.a * farX + plane.b * farY + plane.c * farZ + plane.d < 0.001f) return -1;
    return 0;
}
// direction . (point - eye) < 0.0001: the point is not in front of the eye.
bool IsBehindEyePlane(const D3D9::Vec3& direction, const D3D9::Vec3& eye, const D3D9::Vec3& point);
// Makes v unit length in place and gives its former length; a vector shorter than 0.00001
// becomes zero. (D3D9::Vec3Normalize returns a new vector instead.)
float Vec3Normalize(D3D9::Vec3& v);
// Game units (centimetres) to metres.
D3D9::Vec3 Vec3FromGameUnits(const D3D9::Vec3& v);

struct View {
    float fovY = 1.287f;
    float fovX = 1.5707964f;  // only the side planes use it
    float aspect = 1.0f;
    float zNear = 1.0f;
    float zFar = 2047.0f;
    float lodScale = 1.0f;  // set by UpdateLodScale
    float offsetX = 0.0f, offsetY = 0.0f;  // shift after the projection, in clip units
    Transform placement;
    D3D9::Matrix viewMatrix;
    D3D9::Matrix rotationMatrix;
    D3D9::Matrix projectionMatrix;

    View() { UpdateMatrices(); }

    // After any change of the placement or the projection.
    void UpdateMatrices();
    // 1 for a horizontal view up to 11 looking straight down.
    void UpdateLodScale();
    // The six world-space planes, in FrustumPlane order; valid.
    void BuildFrustum(PlaneSet& out) const;
    // The whole screen (the desktop in full screen, else the client area), depths near to far.
    D3D9::Viewport GetViewport() const;

    // The game point's pixel; false when it is not in front of the eye (out untouched) or not
    // beyond the near plane (out written). Pixels are clamped to 32 bits; a point that projects to
    // no number gives false.
    bool GameToScreen(const QAR::Point& point, ScreenPoint& out) const;
    // The same seen from another eye along this view's forward axis.
    bool GameToCamera(const QAR::Point& eye, const QAR::Point& point, ScreenPoint& out) const;
    // The world point (metres) halfway into the depth range under the pixel, on the picking ray
    // from the eye. Without a screen the eye itself.
    bool ScreenToGame(const ScreenPoint& screen, D3D9::Vec3& out) const;
    bool ScreenToGameUnits(const ScreenPoint& screen, D3D9::Vec3& out) const;
    // Game units truncated after adding 0.1, clamped to 32 bits (no number gives 0).
    bool ScreenToGameInt(const ScreenPoint& screen, QAR::Point& out) const;
    // The point under the mouse cursor, in game units; pixel (0, 0) without a render window.
    bool CursorToGame(D3D9::Vec3& out) const;

    // Copies the planes whose bits are set; the copy is not valid.
    static void SelectPlanes(PlaneSet& out, const PlaneSet& in, uint32_t mask);
    // kCullOutside when the sphere is wholly outside a plane (by more than 0.001), else 0.
    static uint32_t CullSphere(const Sphere& sphere, const PlaneSet& planes);
    static uint32_t CullSphereMasked(const PlaneSet& planes, const Sphere& sphere, uint32_t mask);
    // Tests only the planes of the mask: pass a box's result to the smaller boxes inside it.
    static uint32_t CullBox(const PlaneSet& planes, const AABox& box, uint32_t mask);
};

// Inline with BoxPlaneSide: a call per box and plane cost as much as the test itself.
inline uint32_t View::CullBox(const PlaneSet& set, const AABox& box, uint32_t mask) {
    // A box side costs two dot products: stopping at the first plane the box is outside of pays.
    uint32_t crossing = 0;
    const uint32_t count = set.count < 32u ? set.count : 32u;
    for (uint32_t i = 0; i < count && mask >> i; ++i) {
        if (!((mask >> i) & 1)) continue;
        const int side = BoxPlaneSide(box, set.planes[i]);
        if (side < 0) return kCullOutside;
        if (side == 0) crossing |= 1u << i;
    }
    return crossing;
}

}  // namespace ZQ
