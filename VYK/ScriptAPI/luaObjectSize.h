// Sizes, distances and directions of game objects, for scripts: radius, height, maximum radius,
// bounding box, distances between objects or to points (logical and visual, 3D and 2D), vectors,
// relative bearings, points in object coordinates, the point-over-object test, the nearest object
// of a list and the search for a free building place. Rows of the object registration table
// (luaObject).
#pragma once

struct lua_State;

namespace VYK {

// Object methods, by script name.
int ObjGetRadius(lua_State* L);
int ObjGetHeight(lua_State* L);
int ObjGetMaxRadius(lua_State* L);
int ObjGetBoundingBox(lua_State* L);
int ObjGetDist(lua_State* L);
int ObjGetDist2D(lua_State* L);
int ObjGetVisualDist(lua_State* L);
int ObjGetVisualDist2D(lua_State* L);
int ObjVectorTo(lua_State* L);
int ObjVectorTo2D(lua_State* L);
int ObjAngleToPoint(lua_State* L);
int ObjAngleToObject(lua_State* L);
int ObjGetRelativePoint(lua_State* L);
int ObjIsPointOverObject(lua_State* L);
// Object globals.
int ObjFindNearestObject(lua_State* L);
int ObjFindPlace(lua_State* L);

}  // namespace VYK
