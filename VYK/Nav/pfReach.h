// Reachability over a local bit grid of 50-unit cells, for placement and filtering: the flood of
// the cells a unit can walk to from a point, the farthest point of a segment that lies in such a
// grid, and the slot scan that places a group of units at reachable points of a formation.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crPoint.h"

namespace VYK {

class GameObject;
class TerrainModel;
struct PathfindConfig;

// Sets in the grid every cell of its rectangle that is reachable through passable cells (four
// neighbours) from the point's cell. Nothing happens when the point lies outside the terrain, its
// cell is impassable or the pass class is not one of the seven.
void FloodReachableCells(const TerrainModel& terrain, const PathfindConfig& config, const QAR::Point& point,
                         QAR::BitGrid& grid, int32_t passClass);

// Walking back from `to` toward `from` in 50-unit steps, the first point whose cell is set in the
// grid (the grid's default outside it); `from` when none is.
QAR::Point FarthestPassablePointOnSegment(const QAR::Point& from, const QAR::Point& to, const QAR::BitGrid& grid);

// Places each unit at its formation slot: offset i turned by the angle (whole degrees) from the
// base, reached from `start` as far as the grid allows. Slot i is the reached point when its cell
// is set, else where unit i stands; walk length i is the 2D distance from the unit to the reached
// point. Returns the mean walk length, at least 1; with no units nothing is written and 1 returned.
// Units beyond the offsets given are left out.
int32_t PlaceSampleScan(const std::vector<GameObject*>& units, const std::vector<QAR::Point>& offsets,
                        const QAR::Point& base, int32_t angle, const QAR::Point& start, const QAR::BitGrid& grid,
                        std::vector<QAR::Point>& slots, std::vector<int32_t>& walkLengths);

}  // namespace VYK
