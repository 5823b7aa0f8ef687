// Script functions that shape the terrain under buildings: flattening to an object's surfaces or
// to a polygon, the height an object would stand at once the ground under it is flattened, and the
// terrain types under a building. They join the building functions' registration table.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

class IFlattenRealm;
class TerrainModel;

// The realm and terrain of a shaping call (the road and crossroad functions' too); reports "pRealm"
// or "pTerrain" when either is missing.
IFlattenRealm* ShapingRealm(lua_State* L);
// mapdata.water_level, else the water at the map's corner.
int32_t ShapingWaterLevel(const TerrainModel& terrain);

int TerrainFlatten(lua_State* L);
int TerrainFlattenPolygon(lua_State* L);
int GetPlaceZFlattening(lua_State* L);
int IsTerrainTypeUnder(lua_State* L);

}  // namespace VYK
