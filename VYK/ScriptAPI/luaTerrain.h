// The script table "terrain": the scripts' whole access to the current realm's game-side terrain
// (sizes, heights, water, types, passability and grass) for game rules and the map editor, with
// the terrain files and renderer requests of luaTerrainFiles. The under-water edge shaping and
// grass placement the table offers are built here over the terrain model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace VYK {

class TerrainModel;

// Registers the table "terrain" with all its functions.
void RegisterTerrainFunctions(lua_State* L);

// The current realm's terrain with its layers; without one reports "pRealm != 0" (no realm) or
// "pTerrain != 0" (no terrain layers) and answers null.
TerrainModel* ScriptTerrain(lua_State* L);
// The same without a report, for the functions that pass quietly.
TerrainModel* CurrentTerrain();
// The lowest water height, sampled at each height sample, above a height-map sample lying under
// it; -1 when no sample lies under water.
int32_t GetLowestWaterLevel(const TerrainModel& terrain);
// Samples of the outer `rows` sample rows and columns that lie more than depth below the water
// there are raised to water - depth, in both height maps. Rows are bounded by half the smaller
// side; fewer than 1 does nothing.
void RaiseUnderwaterEdges(TerrainModel& terrain, int32_t depth, int32_t rows);
// Under-water samples of the outer `rings` rings sink from the outer depth at the edge toward the
// inner depth, blended from ring 4 on with their visible heights. The walk ends at half the smaller
// side, where the rings run out of samples; fewer than 2 is refused (false): the depth steps divide
// by rings - 1.
bool ComputeUnderwaterTerrainEdgesHeight(TerrainModel& terrain, int32_t rings, int32_t outerDepth,
                                         int32_t innerDepth);
// Replaces the grass list of a block with the entries, their class indices taken through the names
// to the current grass classes: an entry whose class is past the names or unknown is dropped. The
// block is marked dirty for the renderer; a block outside the grass grid is left alone.
void PlaceGrassVector(TerrainModel& terrain, int32_t column, int32_t row, const std::vector<uint32_t>& entries,
                      const std::vector<std::string>& names);

}  // namespace VYK
