// Fuzzes the lockstep message reader: the input decoded in a small script state with the Network
// table, a table of sync handles and a player resolver (one player raises an error, one is
// missing), then the decoded values encoded again. Every input must end in values or a script
// error from a resolver, never a crash.
#include "fuzz/fuzzScriptAlloc.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lualib.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/ScriptAPI/luaNetwork.h"

#include <cstdint>

namespace {

using FuzzScript::CappedAlloc;

constexpr char kWorld[] = R"(
    local Unit = { class = 'Unit' }
    Unit.__index = Unit
    g_Classes = { Unit = Unit }
    Network.SyncHandles = {}
    for h = -3, 3 do Network.SyncHandles[h] = setmetatable({ SyncHandle = h }, Unit) end
    local players = { [1] = { Handles = { [0] = setmetatable({ NetHandle = 0, Authority = 1 }, Unit) } },
                      [2] = false }
    Network.PlayerResolve = function(a)
        if a == 13 then error('no such player') end
        return players[a]
    end
)";

int Setup(lua_State* L) {
    luaopen_base(L);
    VYK::RegisterPointType(L);
    VYK::RegisterNetworkFunctions(L);
    if (luaL_loadstring(L, kWorld)) lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

struct Input {
    const uint8_t* data;
    size_t size;
};

int Decode(lua_State* L) {
    const Input* in = static_cast<const Input*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_getglobal(L, "Network");
    lua_getfield(L, 1, "Serialize");
    lua_getfield(L, 1, "Unserialize");
    lua_pushlstring(L, reinterpret_cast<const char*>(in->data), in->size);
    lua_call(L, 1, LUA_MULTRET);
    lua_call(L, lua_gettop(L) - 2, 1);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lua_State* L = [] {
        lua_State* s = luaE_newstate(CappedAlloc, nullptr);
        if (s && lua_cpcall(s, Setup, nullptr)) {
            lua_close(s);
            s = nullptr;
        }
        return s;
    }();
    if (!L) return 0;
    Input in{data, size};
    lua_cpcall(L, Decode, &in);
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
