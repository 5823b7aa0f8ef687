// Object methods that measure one object from its render data: whether a point lies in a vertical
// cylinder around it, its bounding sphere, its vertex and triangle counts, and whether an entity
// state fell back to error render data. Until meshes exist an object answers from its position and
// radius. Registered into g_CObjectFuncs by the renderer's registration.
#pragma once

struct lua_State;

namespace VYK {

void RegisterObjectGeometryFunctions(lua_State* L);

}  // namespace VYK
