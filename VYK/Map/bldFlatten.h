// The terrain shaping work area under buildings and roads: span rows over the terrain's 200-unit
// height samples, bound to one terrain at a time, and the area tests built on them. Logic thread
// only, under the game lock; the work area has no lock of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "VYK/Map/bldGeometry.h"
#include "VYK/World/geEntity.h"

namespace VYK {

class TerrainModel;

inline constexpr int32_t kFlattenCell = 200;

// Binds the work area to the terrain when its unique id differs from the one bound: both span-row
// sets are sized to its sample rows and columns and emptied.
void PrepareFlattening(const TerrainModel& terrain);
// The main span rows (the area of the current operation) and the second set.
SpanRows& FlattenArea();
SpanRows& SecondFlattenArea();
// Forgets the bound terrain (tests, and a terrain freed under the same id).
void ResetFlattening();

// Makes the rows a triangle can cover empty, then rasterises its three edges.
void RasterTriangleToArea(SpanRows& rows, const Entity::Surface& triangle);

// Per triangle in turn, the covered 200-unit cells whose terrain type is not allowed against all
// covered cells: a triangle with foreign cells fails when they reach tolerance percent of the
// covered ones (const.TerrainTypeCheckTolerance); false at the first that fails. A triangle
// covering no cell inside the type map passes.
bool CheckTerrainTypesUnder(const TerrainModel& terrain, const std::vector<Entity::Surface>& triangles,
                            const std::vector<int32_t>& allowed);

}  // namespace VYK
