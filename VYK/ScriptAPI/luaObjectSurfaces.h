// Surfaces, line of sight and passability for scripts: entity surface queries, surfaces applied
// to the realm and terrain types painted or restored under them, cell walks over the pass grids
// (line of sight for a pass class, passability on water, a passable point toward a target, the
// most open direction), and a unit's jump along its path. Rows of the object registration table
// (luaObject).
#pragma once

struct lua_State;

namespace VYK {

// Entity functions, global and method.
int ObjHasSurfaces(lua_State* L);
int ObjGetSurfacesRadius(lua_State* L);
int ObjGetSurfacesAsBoxes(lua_State* L);
int ObjGetSurfacesConvexBounds(lua_State* L);
int ObjHasLOS(lua_State* L);
int ObjLinePassableOnWater(lua_State* L);
int ObjIsPassableOnWater(lua_State* L);
// Object methods.
int ObjApplySurfaces(lua_State* L);
int ObjRestoreTerrainTexture(lua_State* L);
int ObjSetSurfacesTerrainType(lua_State* L);
int ObjCalculateLOS(lua_State* L);
int ObjFindPassableSpace(lua_State* L);
int ObjGotoFastForward(lua_State* L);

}  // namespace VYK
