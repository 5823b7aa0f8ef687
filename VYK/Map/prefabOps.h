// Prefabs, ramps and cliffs for level scripts: a stored grid of terrain types written into the type
// maps where a level grid matches, and the grid computations that find ramps between plateaus and
// cliffs along their edges. The script bindings are in ScriptAPI/prefabLib.
#pragma once

#include <cstdint>
#include <vector>

#include "VYK/Map/gridFloat.h"

namespace QAR {
class IRandomGenerator;
}

namespace VYK {

class TerrainModel;

// Sides a prefab may have, in type cells.
inline constexpr int32_t kMaxPrefabSide = 2048;

// The prefab's width x height type bytes, row by row.
struct PrefabGrid {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bytes;
};

// Writes the prefab, turned by degrees about its centre and centred at the type cell (ox, oy), into
// both type maps wherever the level grid's cell holds the level (within 0.01). Level cells outside
// the level grid never match.
void RasterizePrefabGrid(const FloatGrid& level, float value, const PrefabGrid& prefab, int32_t ox, int32_t oy,
                         double degrees, TerrainModel& terrain);
// 50 when the level grid's cell under (x, y) (units) holds the level, plus 25 for each of its row
// and column partner cells that do; 0 outside the grid.
int32_t PrefabLevelScore(const FloatGrid& level, int32_t x, int32_t y, int32_t value);

// Per cell with a direction (degrees, >= 0), the height reached climbing from it forwards or
// backwards along the direction, normalised to 0..1 (all 0 when every cell is equal). Equal sides.
FloatGrid* CalculateRamps(const FloatGrid& directions, const FloatGrid& heights);
// The heights relaxed outward from the seed cells over the mask into ramps (see RampRelaxCell).
FloatGrid* GenerateRamp(const FloatGrid& heights, const FloatGrid& seeds, const FloatGrid& mask, int32_t p, int32_t q,
                        int32_t r, int32_t k);
// Ramp lines: floods of similar direction started from the highest values while a budget of
// percent of the positive cells lasts. Equal sides.
FloatGrid* CutRampLines(const FloatGrid& values, const FloatGrid& directions, int32_t percent, int32_t maxDiff);

// Cliff objects along plateau edges: plateau cells hold 1 and the ground below them 2, angles a
// direction in degrees per cell; out receives 1 on the cell each cliff used. Equal sides. The
// objects stand on the visible terrain (without terrain they have no height).
void PlaceCliffs(const FloatGrid& plateau, const FloatGrid& angles, FloatGrid& out, const TerrainModel* terrain,
                 QAR::IRandomGenerator& random);

}  // namespace VYK
