// The script table "pf": paths for game objects from the realm's pathfinders, walking them step by
// step, reading and measuring them, unit collision tests and answers, reachability filters and
// the placement of unit groups in formation. Also the realm view the passability bindings share.
#pragma once

#include <cstdint>

struct lua_State;

namespace VYK {

class GameObject;
class IPathfindRealm;
class TerrainModel;
struct PathfindConfig;
struct PassClass;

// The current realm's parts the pathfinding and passability bindings work on.
struct ScriptPathfindRealm {
    IPathfindRealm* realm = nullptr;
    TerrainModel* terrain = nullptr;
    PathfindConfig* config = nullptr;
};
// The current realm with its terrain and pass classes; without them reports "pRealm != 0" and
// answers false.
bool GetScriptPathfindRealm(lua_State* L, ScriptPathfindRealm& out);
// The pass class index of the object's class (0 without class data).
int32_t ObjectPassClass(const GameObject& object);
// The class of an index; a class outside 0..6 is reported ("%s: pass class %d is not 0..6" with
// the function's name) and answers null.
const PassClass* CheckPassClass(lua_State* L, const PathfindConfig& config, int32_t passClass, const char* function);

// The registrar's "RegisterPathfindingFunctions" row: the table pf and const.pfNotStarted ..
// const.pfFailed.
void RegisterPathfindingFunctions(lua_State* L);

}  // namespace VYK
