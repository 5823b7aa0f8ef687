// The scripts' side of a savegame for tests: the savegame functions registered, permanents tables
// over the two registered __index functions (plus yield, which the scripts themselves must name),
// and a loader that keeps what it gets in `Loaded` and counts its calls in `LoadCalls`. The root
// saved is the global `SaveRoot`.
#pragma once

#include <gtest/gtest.h>

#include "VYK/Script/luaSavegame.h"
#include "VYK/Script/luaState.h"

namespace ScriptTest {

inline constexpr char kSavegameScripts[] = R"(
    SaveRoot = nil
    function GetLuaSaveGameData()
        return setmetatable({[coroutine.yield] = 'yield'}, {__index = __indexSavePermanents}), SaveRoot
    end
    function GetLuaLoadGamePermanents()
        return setmetatable({yield = coroutine.yield}, {__index = __indexLoadPermanents})
    end
    function LuaLoadGameData(root) Loaded = root; LoadCalls = (LoadCalls or 0) + 1 end
)";

inline void SetUpSavegameScripts(lua_State* L) {
    VYK::RegisterSavegameLuaFunctions(L);
    ASSERT_TRUE(VYK::RunLuaCode(kSavegameScripts, L));
}

}  // namespace ScriptTest
