// The script collision functions: moves against the obstacles of objects, units and terrain
// (Collide, CollideUnits, GetTeleportPoint), the walk over the land pass grid, the contact
// normals of spheres and ellipsoids, and the real-position containers (a mover's precise
// position kept between steps). Collide works in tenths of a unit when its k is 10, as the
// obstacles do; CollideUnits takes x, y and radius in tenths; GetTeleportPoint takes world units.
#pragma once

struct lua_State;

namespace VYK {

// Registers the ten globals.
void RegisterCollisionFunctions(lua_State* L);

// The three floats of a container at the stack index, or null when the value is none.
float* ToRealPosContainer(lua_State* L, int index);

}  // namespace VYK
