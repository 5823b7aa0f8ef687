// Pass classes and the pathfinding configuration.
#include "VYK/Map/pfConfig.h"

#include <cstdio>

#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// A missing section or a section of another type takes its defaults without a word: the reads
// never index a value that may not be a table, so the evaluation has no script error to log.
// "%s" twice: the section, then the key.
constexpr const char kSectionKey[] =
    "local s = type(pathfind) == 'table' and pathfind.%s if type(s) == 'table' then return s.%s end";

int32_t ReadKey(int32_t def, const char* section, const char* key) { return LuaEvalInt(def, kSectionKey, section, key); }

PassClass ReadPassClass(const char* name) {
    PassClass c;
    c.depth = ReadKey(0, name, "depth");
    c.road0 = ReadKey(0, name, "road0");
    c.road1 = ReadKey(0, name, "road1");
    c.terrain = ReadKey(0, name, "terrain");
    c.gates = ReadKey(0, name, "gates") != 0;
    c.water = ReadKey(0, name, "water") != 0;
    c.destlock = ReadKey(1, name, "destlock") != 0;
    c.maxRadius = ReadKey(200, name, "max_radius");
    c.mode = c.water ? 2 : c.gates ? 1 : 9;
    return c;
}

}  // namespace

void PathfindConfig::Read() {
    hor = ReadKey(0, "basedefs", "hor");
    diag = ReadKey(0, "basedefs", "diag");
    pqInitSize = ReadKey(0, "basedefs", "pqInitSize");
    for (int32_t i = 0; i < kClassCount; ++i) {
        char name[16];
        snprintf(name, sizeof(name), "stat%d", int(i));
        if (LuaEvalInt(0, "return type(pathfind) == 'table' and pathfind.%s and 1 or 0", name) == 0) break;
        classes[i] = ReadPassClass(name);
    }
    buildOnApplyClearSurfaces = ReadKey(0, "pfGeometric", "BuildOnApplyClearSurfaces") != 0;
    subtractTerrainSlope = ReadKey(0, "pfGeometric", "SubtractTerrainSlope") != 0;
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
