// The Network table and the compression globals.
#include "VYK/ScriptAPI/luaNetwork.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldo.h"
#include "VYK/External/Lua/lmem.h"
#include "VYK/Net/netCompress.h"
#include "VYK/Net/netEncode.h"
#include "VYK/Net/netHash.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// The first argument as bytes when it is a string or a number (as its decimal text).
bool TextArgument(lua_State* L, std::string_view& out) {
    const int type = lua_type(L, 1);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    out = std::string_view(text, length);
    return true;
}

int PushBytes(lua_State* L, const std::string& bytes) {
    lua_pushlstring(L, bytes.data(), bytes.size());
    return 1;
}

// The most bytes a message made for scripts may hold: the message cap, and never more than the
// script pool has left, since the result becomes a script string.
size_t MessageLimit(lua_State* L) {
    if (G(L)->frealloc != LuaAlloc) return kNetMaxMessageBytes;
    return std::min(kNetMaxMessageBytes, ScriptMemoryLeft());
}

// A message past its limit raises the error running out of script memory raises.
int Serialize(lua_State* L) {
    std::string message;
    if (!NetWriteValues(L, 1, lua_gettop(L), message, MessageLimit(L)))
        luaD_throw(L, LUA_ERRMEM);  // unwinds as an exception: the message is freed on the way
    return PushBytes(L, message);
}

// Decodes straight from the argument, which stays on the stack below the results.
int Unserialize(lua_State* L) {
    std::string_view message;
    if (!TextArgument(L, message)) return 0;
    lua_settop(L, 1);
    return NetReadValues(L, message.data(), message.size());
}

int SerTest(lua_State* L) {
    lua_getglobal(L, "Network");
    lua_getfield(L, -1, "HandleResolve");
    lua_pushinteger(L, 678);
    lua_pushinteger(L, 9);
    lua_call(L, 2, 1);
    lua_pushliteral(L, "s1234");
    return 2;
}

int HashString(lua_State* L) {
    std::string_view text;
    const uint32_t hash = TextArgument(L, text) ? NetHashString(text.data(), text.size()) : 0;
    lua_pushinteger(L, int32_t(hash));
    return 1;
}

int CalculateHash(lua_State* L) {
    lua_pushinteger(L, int32_t(NetHashValues(L, 1, lua_gettop(L))));
    return 1;
}

int Compress(lua_State* L) {
    std::string_view text;
    std::string packed;
    if (!TextArgument(L, text) || !NetCompress(text, packed)) return 0;
    return PushBytes(L, packed);
}

int Decompress(lua_State* L) {
    std::string_view packed;
    std::string text;
    if (!TextArgument(L, packed) || !NetDecompress(packed, text, MessageLimit(L))) return 0;
    return PushBytes(L, text);
}

// true, or no result at all.
int IsCompressed(lua_State* L) {
    std::string_view data;
    if (!TextArgument(L, data) || !NetIsCompressed(data)) return 0;
    lua_pushboolean(L, 1);
    return 1;
}

const luaL_Reg kNetworkFunctions[] = {
    {"Serialize", Serialize},   {"Unserialize", Unserialize}, {"Unserialize2", Unserialize},
    {"Serialize2", Serialize},  {"SerTest", SerTest},         {"HashString", HashString},
    {"CalculateHash", CalculateHash}, {nullptr, nullptr},
};

const luaL_Reg kCompressionFunctions[] = {
    {"Compress", Compress},
    {"Decompress", Decompress},
    {"IsCompressed", IsCompressed},
};

}  // namespace

void RegisterNetworkFunctions(lua_State* L) {
    luaL_register(L, "Network", kNetworkFunctions);
    lua_pop(L, 1);
    for (const luaL_Reg& function : kCompressionFunctions) lua_register(L, function.name, function.func);
}

}  // namespace VYK
