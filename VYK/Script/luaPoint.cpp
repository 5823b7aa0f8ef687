// Point and box script values: creation, recognition and the type metatables.
#include "VYK/Script/luaPoint.h"

#include <new>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaParams.h"

namespace VYK {

namespace {

// Pushes the registry entry of a type id (nil before the type is registered).
void PushTypeMetatable(lua_State* L, uint32_t typeId) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, static_cast<int32_t>(typeId));
}

void* NewTypedUserdata(lua_State* L, size_t size, uint32_t typeId) {
    return lua_newtypeduserdata(L, size, static_cast<int32_t>(typeId));
}

// Creates the metatable of a type and stores it in the registry; leaves it on the stack.
void CreateTypeMetatable(lua_State* L, uint32_t typeId) {
    // An earlier registration is simply replaced.
    PushTypeMetatable(L, typeId);
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushnumber(L, static_cast<int32_t>(typeId));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
}

// The full userdata at index when its metatable is raw-equal to the registry entry pushed by
// pushEntry.
template <class PushEntry>
void* ToUserdataWithMetatable(lua_State* L, int index, PushEntry pushEntry) {
    if (lua_type(L, index) != LUA_TUSERDATA) return nullptr;
    void* address = lua_touserdata(L, index);
    const int top = lua_gettop(L);
    if (!lua_getmetatable(L, index)) return nullptr;
    pushEntry();
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_settop(L, top);
    return same ? address : nullptr;
}

}  // namespace

QAR::Point* PushPoint(lua_State* L) {
    return new (NewTypedUserdata(L, sizeof(QAR::Point), kPointTypeId)) QAR::Point;
}

QAR::Box* PushBox(lua_State* L) {
    return new (NewTypedUserdata(L, sizeof(QAR::Box), kBoxTypeId)) QAR::Box;
}

void* ToTypedUserdata(lua_State* L, int index, uint32_t typeId, size_t size) {
    // A userdata of another size with the metatable (newproxy and debug.setmetatable make one)
    // would let methods read and write past its block.
    return lua_totypeduserdata(L, index, size, static_cast<int32_t>(typeId));
}

void* ToNamedUserdata(lua_State* L, int index, const char* typeName) {
    return ToUserdataWithMetatable(L, index, [&] {
        lua_pushstring(L, typeName);
        lua_rawget(L, LUA_REGISTRYINDEX);
    });
}

QAR::Point& CheckPoint(lua_State* L, int arg) {
    QAR::Point* p = ToPoint(L, arg);
    if (!p) luaL_argerror(L, arg, "'point' expected");
    return *p;
}

QAR::Box& CheckBox(lua_State* L, int arg) {
    QAR::Box* b = ToBox(L, arg);
    if (!b) luaL_argerror(L, arg, "'box' expected");
    return *b;
}

void RegisterPointType(lua_State* L) {
    CreateTypeMetatable(L, kPointTypeId);
    SetLuaConst(L, "InvalidZ", QAR::NoZ);
    lua_pop(L, 1);
}

void RegisterBoxType(lua_State* L) {
    CreateTypeMetatable(L, kBoxTypeId);
    lua_pop(L, 1);
}

}  // namespace VYK
