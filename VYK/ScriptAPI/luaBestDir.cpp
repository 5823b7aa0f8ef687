// The best-direction worker's script binding.
#include "VYK/ScriptAPI/luaBestDir.h"

#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Nav/pfBestExits.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Map/pfPathfinder.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

namespace VYK {

namespace {

constexpr char kMetaName[] = "VYK.BestDirToRectEdges";

// The userdata holds the worker, or null once __gc freed it.
using WorkerSlot = BestDirToRectEdgesWorker*;

// The worker userdata at index 1, told apart from every other userdata by its metatable; a
// bad-argument error otherwise.
WorkerSlot& CheckWorkerSlot(lua_State* L) {
    auto* slot = static_cast<WorkerSlot*>(lua_touserdata(L, 1));
    bool isWorker = false;
    if (slot && lua_getmetatable(L, 1)) {
        luaL_getmetatable(L, kMetaName);
        isWorker = lua_rawequal(L, -1, -2);
        lua_pop(L, 2);
    }
    if (!isWorker) luaL_argerror(L, 1, "'best dir' worker expected");
    return *slot;
}

int BestDirToRectEdges(lua_State* L) {
    QAR::Point start;
    QAR::Box* box = nullptr;
    std::vector<QAR::Point> directions;
    int32_t weight = 0, budget = 0;
    if (ParseResult parse = LuaParams<PointCopy, QAR::Box, PointList, int, int>::Parse(L, start, box, directions,
                                                                                       weight, budget);
        !parse)
        return ReportArgs(parse);
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    const TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
    if (!terrain) {
        ReportLuaError(L, realm ? "pTerrain != 0" : "pRealm != 0", 1);
        return 0;
    }
    auto* slot = static_cast<WorkerSlot*>(lua_newuserdata(L, sizeof(WorkerSlot)));
    *slot = nullptr;  // a failing allocation below leaves a userdata __gc can pass over
    luaL_getmetatable(L, kMetaName);
    lua_setmetatable(L, -2);
    *slot = new BestDirToRectEdgesWorker(*terrain, start, *box, directions, weight, budget);
    return 1;
}

int Process(lua_State* L) {
    BestDirToRectEdgesWorker* worker = CheckWorkerSlot(L);
    if (!worker) luaL_error(L, "data is empty");
    lua_pushboolean(L, worker->Process());
    PushPointVector(L, worker->GetResults());
    return 2;
}

// The metatable passes through __gc as a table (it is its own __index): nothing to free then.
int CollectWorker(lua_State* L) {
    if (lua_istable(L, 1)) return 0;
    WorkerSlot& slot = CheckWorkerSlot(L);
    delete slot;
    slot = nullptr;
    return 0;
}

int GetMetaOfDirToRectEdges(lua_State* L) {
    luaL_getmetatable(L, kMetaName);
    return 1;
}

const luaL_Reg kWorkerMethods[] = {
    {"Process", Process},
    {"__gc", CollectWorker},
    {nullptr, nullptr},
};

}  // namespace

void RegisterBestDirFunctions(lua_State* L) {
    luaL_newmetatable(L, kMetaName);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kWorkerMethods);
    lua_pop(L, 1);
    lua_register(L, "BestDirToRectEdges", BestDirToRectEdges);
    lua_register(L, "GetMetaOfDirToRectEdges", GetMetaOfDirToRectEdges);
}

}  // namespace VYK
