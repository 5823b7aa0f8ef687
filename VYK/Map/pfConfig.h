// Pass classes and the realm's pathfinding configuration, read once from the script table
// `pathfind`: what terrain each of the seven classes may cross, what a step costs on and off
// roads, how deep a search may go and how far apart destination locks stand.
#pragma once

#include <cstdint>

namespace VYK {

class TerrainModel;

struct PassClass {
    int32_t depth = 0;    // most nodes one grid search may expand
    int32_t road0 = 0;    // cost factor of a step leaving a road cell
    int32_t road1 = 0;    // second road factor: kept in the cost table, unused by the grid search
    int32_t terrain = 0;  // cost factor of a step leaving any other cell
    bool gates = false;
    bool water = false;
    bool destlock = false;
    // Pass grids a cell must pass: bit 0 land, bit 1 water; bit 3 marks land without gates.
    uint8_t mode = 0;
    int32_t maxRadius = 0;  // radius within which destination locks of the class are checked
};

struct PathfindConfig {
    static constexpr int32_t kClassCount = 7;
    // Rows of the derived cost table, each {horizontal, diagonal}.
    enum CostRow { kRoad0, kRoad1, kRoad0Copy, kRoad1Copy, kTerrain, kImpassable, kCostRows };

    PassClass classes[kClassCount];
    int32_t hor = 0;
    int32_t diag = 0;
    int32_t pqInitSize = 0;
    int32_t costs[kCostRows][2] = {};
    int32_t selectedClass = 0;
    TerrainModel* terrain = nullptr;  // the realm's, not owned
    bool buildOnApplyClearSurfaces = false;
    bool subtractTerrainSlope = false;

    // Fills the configuration from the script table `pathfind` on the main state; a missing or
    // malformed value takes its default and the first missing class ends the list.
    void Read();
    // Stores the class and the terrain and derives the cost table for the class. A class outside
    // 0..6 changes nothing and answers false.
    bool SelectClass(int32_t passClass, TerrainModel* model);

    // The class of an index, null outside 0..6.
    const PassClass* FindClass(int32_t passClass) const {
        return passClass >= 0 && passClass < kClassCount ? &classes[passClass] : nullptr;
    }

    // Costs of a step leaving a road cell and any other cell, for the selected class.
    int32_t RoadStepCost() const { return costs[kRoad0][0]; }
    int32_t TerrainStepCost() const { return costs[kTerrain][0]; }
};

}  // namespace VYK
