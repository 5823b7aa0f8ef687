// The utility table's intersection tests and splines: rays, segments, spheres and boxes tested
// against each other and points on Catmull-Rom and Hermite curves. They work in single precision
// on metres: script centimetres are scaled by 0.01 on the way in, and points come back per
// coordinate as trunc(metres * 100 + 0.1). Refused calls report and return their error result.
#pragma once

struct lua_State;

namespace VYK {

int TestRaySphere(lua_State* L);
int RayIntersectsSphere(lua_State* L);
int SegmentIntersectsSphere(lua_State* L);
int SphereTestSphere(lua_State* L);
int RayIntersectsAABB(lua_State* L);
int SegmentIntersectsAABB(lua_State* L);
int AABBTestAABB(lua_State* L);
int AABBTestSphere(lua_State* L);
int HermiteSpline(lua_State* L);
int CatmullRomSpline(lua_State* L);

}  // namespace VYK
