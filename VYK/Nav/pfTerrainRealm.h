// A realm of one terrain model and its pathfinding configuration, without an object map or
// pathfinders: what a tool making terrain files, a test or a benchmark points the script
// functions at (SetPathfindRealmOverride) when no game session runs.
#pragma once

#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Map/pfPathfinder.h"

namespace VYK {

class TerrainOnlyRealm final : public IPathfindRealm {
public:
    TerrainModel* GetTerrainModel() override { return &terrain; }
    PathfindConfig* GetPathfindConfig() override { return &config; }
    IMap* GetMap() override { return nullptr; }

    TerrainModel terrain;
    PathfindConfig config;
};

}  // namespace VYK
