// Road functions for scripts: rebuilding and locking the realm's road system, the roads near a
// point, a breadth-first route through the road graph, and the road methods of g_CObjectFuncs
// (shape, length, closest point, record index, neighbours, control points).
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"

struct lua_State;
struct luaL_Reg;

namespace VYK {

class GameObject;
class IMap;
class IRoadSystem;

void RegisterRoadFunctions(lua_State* L);
// The four road globals, ending with a null entry, for the renderer's ordered registration.
const luaL_Reg* RoadGlobals();
// The road methods into g_CObjectFuncs.
void RegisterRoadMethods(lua_State* L);

// The breadth-first search of Road_FindPath over the road graph. Roads that carry the mark are
// taken as visited: the blocked ones are given it first. On success, with path given, the roads
// from start to goal. The marks and predecessors stay in the roads' extensions.
bool FindRoadPath(const IRoadSystem& roads, int32_t mark, GameObject* start, GameObject* goal,
                  const std::vector<GameObject*>& blocked, std::vector<GameObject*>* path);

// One answer of Road_GetRoads: a road or crossroad, its point and the point's distance.
struct RoadEntry {
    GameObject* object;
    QAR::Point point;
    int32_t dist;
};
// The roads of the map's circle as Road_GetRoads finds them for its options text ("closest",
// "sort", "permanents only"): at most the best entry with "closest", else every entry, by
// increasing distance unless "sort" is given.
std::vector<RoadEntry> FindNearRoads(const IRoadSystem& roads, IMap& map, const QAR::Point& centre, int32_t radius,
                                     int32_t maxDist, const char* options);

}  // namespace VYK
