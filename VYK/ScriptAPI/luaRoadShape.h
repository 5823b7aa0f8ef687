// Script functions that shape the terrain along a road and at a crossroad. They join the building
// functions' registration table.
#pragma once

struct lua_State;

namespace VYK {

int RoadSmoothTerrain(lua_State* L);
int CrossroadSmoothTerrain(lua_State* L);

}  // namespace VYK
