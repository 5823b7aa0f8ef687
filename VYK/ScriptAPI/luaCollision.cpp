// Script collision functions.
#include "VYK/ScriptAPI/luaCollision.h"

#include <cstdio>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Map/collGeometry.h"
#include "VYK/Nav/pfDestlock.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// Containers are full userdata with a metatable of their own: a light userdata or any other
// userdata would let Collide write 12 bytes wherever it points.
constexpr const char* kContainerType = "VYK.RealPosContainer";
constexpr size_t kContainerSize = 3 * sizeof(float);

float* PushContainer(lua_State* L) {
    auto* xyz = static_cast<float*>(lua_newuserdata(L, kContainerSize));
    xyz[0] = xyz[1] = xyz[2] = 0.0f;
    luaL_getmetatable(L, kContainerType);
    lua_setmetatable(L, -2);
    return xyz;
}

int CollideRealPosContainer(lua_State* L) {
    PushContainer(L);
    return 1;
}

int CloneRealPosContainer(lua_State* L) {
    const float* source = lua_gettop(L) == 1 ? ToRealPosContainer(L, 1) : nullptr;
    if (!source) return 0;
    float* copy = PushContainer(L);
    for (int i = 0; i < 3; ++i) copy[i] = source[i];
    return 1;
}

int RealPosContainerToString(lua_State* L) {
    const float* xyz = lua_gettop(L) == 1 ? ToRealPosContainer(L, 1) : nullptr;
    char text[160] = "";
    if (xyz) std::snprintf(text, sizeof text, "%.4f, %.4f, %.4f", double(xyz[0]), double(xyz[1]), double(xyz[2]));
    lua_pushstring(L, text);
    return 1;
}

int CollidePFScript(lua_State* L) {
    QAR::Point start, move;
    if (ParseResult parse = LuaParams<PointCopy, PointCopy>::Parse(L, start, move); !parse) {
        ReportLuaError(L, parse.message, 1);
        return 0;
    }
    IPathfindRealm* realm = GetCurrentPathfindRealm();
    const TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
    // Without a terrain there is nothing to walk over: the mover stays.
    *PushPoint(L) = terrain ? CollidePF(*terrain, start, move) : start;
    return 1;
}

}  // namespace

float* ToRealPosContainer(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != kContainerSize) return nullptr;
    return static_cast<float*>(ToNamedUserdata(L, index, kContainerType));
}

void RegisterCollisionFunctions(lua_State* L) {
    luaL_newmetatable(L, kContainerType);
    lua_pop(L, 1);
    lua_register(L, "CollidePF", CollidePFScript);
    lua_register(L, "CollideRealPosContainer", CollideRealPosContainer);
    lua_register(L, "CloneRealPosContainer", CloneRealPosContainer);
    lua_register(L, "RealPosContainerToString", RealPosContainerToString);
}

}  // namespace VYK
