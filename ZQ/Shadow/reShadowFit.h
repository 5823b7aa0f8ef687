// The geometry of fitting the sun's shadow map to what the camera sees: small convex polyhedra
// (view frustums, boxes) clipped by planes, the light's view, the reduction of light-space points
// to their octagon hull, the trapezoid around them that spends more texels near the camera, its
// projective map onto the square map, and the planes that bound the shadow casters.
#pragma once

#include <cstdint>

#include "Platform/D3D9/d3dMath.h"
#include "ZQ/Device/reView.h"

namespace ZQ {

// A convex polyhedron as points and the edges between them. Clipping appends the cut points and
// never adds edges, so a box (8 corners, 12 edges; 4 edges when flat) stays within 44 points.
struct ShadowPolyhedron {
    static constexpr uint32_t kMaxPoints = 44;
    static constexpr uint32_t kMaxEdges = 12;
    D3D9::Vec3 points[kMaxPoints];
    uint8_t edges[kMaxEdges][2] = {};
    uint32_t pointCount = 0;
    uint32_t edgeCount = 0;

    // Corners 0-3 at the bottom, 4-7 the same at the top (BoxCorners order); a box lower than 0.01
    // keeps only the four edges of its bottom.
    void SetBox(const D3D9::Vec3 corners[8]);
};

// D3D9::Vec3TransformCoord to the bit, inline: the fit takes every point through it each frame.
// A w of exactly 1 (any affine matrix) divides nothing, since x / 1 is x.
inline D3D9::Vec3 TransformShadowPoint(const D3D9::Vec3& v, const D3D9::Matrix& m) {
    const float x = v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0] + m.m[3][0];
    const float y = v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1] + m.m[3][1];
    const float z = v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2] + m.m[3][2];
    const float w = v.x * m.m[0][3] + v.y * m.m[1][3] + v.z * m.m[2][3] + m.m[3][3];
    if (w == 0.0f || w == 1.0f) return D3D9::Vec3{x, y, z};
    return D3D9::Vec3{x / w, y / w, z / w};
}

// The corners of a local box (min x, y, z, then max) under a world matrix: 0-3 at the minimum z
// in the order (min x, min y), (max x, min y), (max x, max y), (min x, max y), 4-7 the same at the
// maximum z. Only the corners from first on are written (4: the top four alone).
void BoxCorners(const float box[6], const D3D9::Matrix& world, D3D9::Vec3 out[8], uint32_t first = 0);
// The six inward planes of the local box under the world matrix (min x, max x, min y, max y,
// min z, max z), normalised.
void BoxPlanes(const float box[6], const D3D9::Matrix& world, D3D9::Plane out[6]);
// The frustum of a camera between two distances, in BoxCorners order (near corners first).
void FrustumCorners(const Transform& camera, float tanHalfX, float tanHalfY, float nearDist, float farDist,
                    D3D9::Vec3 out[8]);

// Clips by a plane whose inner side is a x + b y + c z + d >= 0 (the PlaneSet convention); points
// within 0.01 of the plane count as on it. False when no edge is left.
bool ClipPolyhedron(ShadowPolyhedron& poly, const D3D9::Plane& plane);
// Clips by the planes whose bit is set (bit 0 the first); false as soon as nothing is left.
bool ClipPolyhedronByPlanes(ShadowPolyhedron& poly, const D3D9::Plane* planes, uint32_t count, uint32_t mask);

// The light's view: from above a focus 0.3 x range ahead of the camera, looking along the light
// direction, up the horizontal part of that direction.
D3D9::Matrix ComputeLightView(const D3D9::Vec3& cameraPos, const D3D9::Vec3& cameraDir, const D3D9::Vec3& light,
                              float range, float nearCapOffset);

// Drops the points at least 0.01 inside every edge of the octagon of the extreme points in the
// eight directions; returns the count kept (points compacted in order).
uint32_t ReduceByOctagon(D3D9::Vec2* points, uint32_t count);

// The far to near ratio the trapezoid should have: a the camera's height above the surface, range
// the shadow range, fovY the vertical field of view, viewDir the camera's direction.
float TrapezoidTargetRatio(float a, float range, float fovY, const D3D9::Vec3& viewDir);

struct Trapezoid {
    D3D9::Vec2 corners[4];
    bool fitted = false;  // false: the 100 x 100 square of a search that found nothing
};
// Searches steps apex positions behind the camera point for the trapezoid around the points whose
// far to near width ratio is closest to the target; axis is the camera's forward direction in the
// light's plane (unit length).
Trapezoid FitTrapezoid(const D3D9::Vec2* points, uint32_t count, D3D9::Vec2 camera, D3D9::Vec2 axis,
                       float targetRatio, int32_t steps);

// Moves corner 0 to the origin and turns the trapezoid so that its bisector at corner 0 points
// along (nx, ny); the corners are transformed with it.
D3D9::Matrix NormaliseTrapezoid(Trapezoid& trapezoid, float nx, float ny);
// The projective matrix that maps the four corners onto the corners of -1..1 (x and y; z kept).
D3D9::Matrix TrapezoidToSquareMatrix(const D3D9::Vec2 corners[4]);

// The 18 world planes around the shadow casters: z from minZ - nearCapOffset to maxZ, and 16
// directions holding every point, built in light space and taken to the world.
void BuildCasterPlanes(const D3D9::Vec2* points, uint32_t count, float minZ, float maxZ, float nearCapOffset,
                       const D3D9::Matrix& lightView, PlaneSet& out);

}  // namespace ZQ
