// The main script state with the Network table, points and a small world of object tables: the
// class Unit registered in g_Classes, objects reachable by sync handle (Sync) and by player and net
// handle (Owned), and helpers to take encoded messages out of the state and put them in.
#pragma once

#include <string>

#include "ScriptSessionSupport.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/ScriptAPI/luaNetwork.h"

namespace NetTest {

constexpr char kWorld[] = R"(
    Unit = { class = 'Unit' }
    Unit.__index = Unit
    g_Classes = { Unit = Unit }
    Players = {}
    Network.SyncHandles = {}
    Network.PlayerResolve = function(authority) return Players[authority] end
    function Sync(handle)
        local o = setmetatable({ SyncHandle = handle }, Unit)
        if type(handle) == 'number' then Network.SyncHandles[handle] = o end
        return o
    end
    function Owned(authority, handle)
        local o = setmetatable({ Authority = authority, NetHandle = handle }, Unit)
        Players[authority] = Players[authority] or { Handles = {} }
        Players[authority].Handles[handle] = o
        return o
    end
    function Count(...) return tostring(select('#', ...)) end
)";

class NetworkScript : public ScriptTest::HostState {
protected:
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        VYK::RegisterPointType(L);
        VYK::RegisterBoxType(L);
        VYK::RegisterNetworkFunctions(L);
        Run(kWorld);
    }

    void SetPoint(const char* name, int32_t x, int32_t y, int32_t z = QAR::NoZ) {
        *VYK::PushPoint(L) = QAR::Point{x, y, z};
        lua_setglobal(L, name);
    }

    // The first result of the expression as raw bytes (embedded zeros kept).
    std::string Bytes(const std::string& expression) {
        const int top = lua_gettop(L);
        std::string out;
        if (luaL_loadstring(L, ("return " + expression).c_str()) || lua_pcall(L, 0, 1, 0)) {
            ADD_FAILURE() << expression << ": " << lua_tostring(L, -1);
        } else if (const char* text = lua_tostring(L, -1)) {
            size_t length = 0;
            lua_tolstring(L, -1, &length);
            out.assign(text, length);
        }
        lua_settop(L, top);
        return out;
    }

    void SetBytes(const char* name, const std::string& bytes) {
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }
};

// Bytes as lower-case hex pairs separated by spaces.
inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace NetTest
