// Pass classes and the pathfinding configuration.
#include "VYK/Map/pfConfig.h"

#include <cstdio>

#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

PassClass ReadPassClass(const char* name) {
    PassClass c;
    c.depth = LuaEvalInt(0, "return pathfind.%s.depth", name);
    c.road0 = LuaEvalInt(0, "return pathfind.%s.road0", name);
    c.road1 = LuaEvalInt(0, "return pathfind.%s.road1", name);
    c.terrain = LuaEvalInt(0, "return pathfind.%s.terrain", name);
    c.gates = LuaEvalInt(0, "return pathfind.%s.gates", name) != 0;
    c.water = LuaEvalInt(0, "return pathfind.%s.water", name) != 0;
    c.destlock = LuaEvalInt(1, "return pathfind.%s.destlock", name) != 0;
    c.maxRadius = LuaEvalInt(200, "return pathfind.%s.max_radius", name);
    c.mode = c.water ? 2 : c.gates ? 1 : 9;
    return c;
}

}  // namespace

void PathfindConfig::Read() {
    hor = LuaEvalInt(0, "return pathfind.basedefs.hor");
    diag = LuaEvalInt(0, "return pathfind.basedefs.diag");
    pqInitSize = LuaEvalInt(0, "return pathfind.basedefs.pqInitSize");
    for (int32_t i = 0; i < kClassCount; ++i) {
        char name[16];
        snprintf(name, sizeof(name), "stat%d", int(i));
        if (LuaEvalInt(0, "return pathfind.%s and 1 or 0", name) == 0) break;
        classes[i] = ReadPassClass(name);
    }
    buildOnApplyClearSurfaces = LuaEvalInt(0, "return pathfind.pfGeometric.BuildOnApplyClearSurfaces") != 0;
    subtractTerrainSlope = LuaEvalInt(0, "return pathfind.pfGeometric.SubtractTerrainSlope") != 0;
}

bool PathfindConfig::SelectClass(int32_t passClass, TerrainModel* model) {
    if (passClass < 0 || passClass >= kClassCount) return false;
    selectedClass = passClass;
    terrain = model;
    const PassClass& c = classes[passClass];
    const int32_t factors[kImpassable] = {c.road0, c.road1, c.road0, c.road1, c.terrain};
    for (int row = 0; row < kImpassable; ++row) {
        costs[row][0] = factors[row] * hor;
        costs[row][1] = factors[row] * diag;
    }
    costs[kImpassable][0] = costs[kImpassable][1] = 0x7FFFFFFF;
    return true;
}

}  // namespace VYK
