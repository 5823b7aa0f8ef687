// Script functions that shape the terrain under buildings: flattening to an object's surfaces or
// to a polygon, the height an object would stand at once the ground under it is flattened, and the
// terrain types under a building. They join the building functions' registration table.
#pragma once

struct lua_State;

namespace VYK {

int TerrainFlatten(lua_State* L);
int TerrainFlattenPolygon(lua_State* L);
int GetPlaceZFlattening(lua_State* L);
int IsTerrainTypeUnder(lua_State* L);

}  // namespace VYK
