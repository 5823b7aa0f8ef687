// The scripts' plane geometry: lines, segments, rays, circles, boxes, cylinders and convex
// polygons on integer centimetres, over the base library's geometry. Polygons are arrays of
// points; a few functions also take game objects, standing for where they are seen now.
#pragma once

struct lua_State;

namespace VYK {

// Sets the geometry functions as globals; one of the engine exports.
void RegisterGeometryFunctions(lua_State* L);

}  // namespace VYK
