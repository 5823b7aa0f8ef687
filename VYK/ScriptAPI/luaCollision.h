// The script collision functions: the real-position containers (a mover's precise position kept
// between steps) and the walk over the land pass grid. Collide, CollideUnits, GetTeleportPoint
// and the sphere tests join them with the obstacle gatherers.
#pragma once

struct lua_State;

namespace VYK {

// Registers the globals CollidePF, CollideRealPosContainer, CloneRealPosContainer and
// RealPosContainerToString.
void RegisterCollisionFunctions(lua_State* L);

// The three floats of a container at the stack index, or null when the value is none.
float* ToRealPosContainer(lua_State* L, int index);

}  // namespace VYK
