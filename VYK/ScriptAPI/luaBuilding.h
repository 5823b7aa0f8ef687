// Script functions of building placement: footprint overlaps, distances, build boxes and border
// points, walkable objects under a footprint, stamping a footprint into a script grid, and water
// around a building. Registered as globals in one table at boot.
#pragma once

struct lua_State;

namespace VYK {

void RegisterBuildingFunctions(lua_State* L);

}  // namespace VYK
