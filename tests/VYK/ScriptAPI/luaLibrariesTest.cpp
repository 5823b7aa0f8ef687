// The registration table of the script libraries: their fixed order and the global autorun last.
#include "appTestSupport.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaState.h"

namespace {

using AppTest::BootFixture;

using Boot = BootFixture;

void RecordLibrary(lua_State* L, const char* name) {
    lua_getglobal(L, "Order");
    if (lua_type(L, -1) != LUA_TTABLE) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "Order");
    }
    lua_pushstring(L, name);
    lua_rawseti(L, -2, int(lua_objlen(L, -2)) + 1);
    lua_pop(L, 1);
}

TEST_F(Boot, LibrariesRegisterInTheirFixedOrderAndTheGlobalAutorunRunsLast) {
    game.Write("Data/VYK/Global/autorun.lua",
               "Order[#Order + 1] = 'autorun'\n"
               "Seen = type(fs) .. ' ' .. type(terrain) .. ' ' .. type(zq) .. ' ' .. type(editor) .. ' ' .. "
               "tostring(GoldMaster) .. ' ' .. tostring(TCFG_USE_VISIBLE_HEIGHTMAP) .. ' ' .. type(SetVar) .. ' ' .. "
               "type(pluto.persist) .. ' ' .. type(grid)\n");
    VYK::SetLibraryRegistrationObserver(RecordLibrary);
    BootInit();
    std::string order;
    VYK::LuaEvalString(order, "<failed>", "local s = '' for i, v in ipairs(Order) do s = s .. (i > 1 and ',' or '') .. v end return s");
    EXPECT_EQ(order,
              "RegisterGlobalFunctions,RegisterPointType,RegisterBoxType,RegisterEntityFlagConstants,"
              "RegisterUILFunctions,RegisterSoundFunctions,RegisterExportConstants,RegisterVarFunctions,"
              "RegisterPerformanceFunctions,RegisterSoundTestFunctions,RegisterExportFunctions,"
              "RegisterCObjectFunctions,terrain,RegisterRealmFunctions,RegisterQueryFunctions,XInput,"
              "RegisterDebuggerFunctions,RegisterBacktraceFunctions,RegisterDebuggerFunctions,"
              "RegisterPrefabLibrary,RegisterKeybindingFunctions,RegisterGridLibrary,RegisterCameraLibraries,"
              "RegisterRendererFunctions,DTM,RegisterTerminalFunctions,RegisterReloadFunctions,"
              "RegisterBounceControllerType,RegisterSavegameLuaFunctions,RegisterXbox360Functions,GoldMaster,"
              "RegisterPathfindingFunctions,RegisterCollisionFunctions,RegisterNetworkFunctions,zq,"
              "RegisterEntityPersistFunction,editor,pluto,autorun");
    // The table fs is registered right after the libraries, before the game starts.
    std::string seen;
    VYK::LuaEvalString(seen, "<failed>", "return Seen");
    EXPECT_EQ(seen, "nil table table table 1 1 function function function");
    std::string fsType;
    EXPECT_EQ(VYK::LuaEvalString(fsType, "<failed>", "return type(fs.Mount)"), "function");
}

// Every library of the table is built: boot logs none as missing. The entity flag registration
// leaves the persistence reference table in the registry, and a script's save and load leave it
// the same table, empty.
TEST_F(Boot, EveryLibraryIsBuiltAndTheReferenceTableStaysEmptyThroughASaveAndALoad) {
    game.Write("Data/VYK/Global/autorun.lua", "");
    BootInit();
    lua_State* L = VYK::GetMainLuaState();
    ASSERT_NE(L, nullptr);
    lua_getfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
    ASSERT_TRUE(lua_istable(L, -1));
    const void* table = lua_topointer(L, -1);
    lua_pop(L, 1);
    std::string back;
    VYK::LuaEvalString(back, "<failed>",
                       "local c = {} c.self = c local t = {1, 'two', {x = 3}, c} "
                       "local u = pluto.unpersist({}, pluto.persist({}, t)) return u[2] .. u[3].x .. tostring(u[4].self == u[4])");
    EXPECT_EQ(back, "two3true");
    lua_getfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
    EXPECT_EQ(lua_topointer(L, -1), table);
    lua_pushnil(L);
    EXPECT_EQ(lua_next(L, -2), 0) << "the table holds an entry";
    lua_pop(L, 1);
    EXPECT_EQ(Log().find("not built yet"), std::string::npos);
}

}  // namespace

// Functions without arguments, as the booted game registers them. Where a table reads all its
// arguments through the common parser, a surplus argument is a count mismatch: reported, no result,
// nothing done. Where a table says such functions ignore what is given, they still answer.
TEST_F(Boot, ASurplusArgumentIsReportedWhereTheTableReadsArgumentsThroughTheParser) {
    game.Write("Data/VYK/Global/autorun.lua", "");
    BootInit();
    struct ShownConsole {
        ShownConsole() { VYK::SetConsoleShownQuery([] { return true; }); }
        ~ShownConsole() { VYK::SetConsoleShownQuery(nullptr); }
    } shown;
    ASSERT_TRUE(VYK::RunLuaCode("Lines = {} UI = { AddConsoleLog = function(text) Lines[#Lines + 1] = text end } "
                                "function Probe(f, ...) Lines = {} local n = select('#', f(...)) "
                                "return n .. ' ' .. table.concat(Lines, '|') end",
                                VYK::GetMainLuaState()));
    const auto probe = [](const char* call) {
        std::string out;
        return VYK::LuaEvalString(out, "<failed>", "return Probe(%s)", call);
    };
    constexpr char kSurplus[] = "Invalid number of arguments - 0 expected, got 1";
    const char* const checked[] = {
        // savegames and worlds
        "IsGameSaving", "IsGameLoading", "LastSaveError", "UnmountSaveFile", "IsChangingWorld",
        "IsSettingNewTerrain", "ListWorlds", "GetRealmFilesName",
        // sound
        "GetSoundTypes", "GetMaxChannels", "ShowListener", "ReloadSounds",
        // realm
        "GetWorld", "GetRealm", "GetRealmDescription", "GetRealmFolder", "GetRealmBox", "SuspendPassEdits",
        "IsPassEditSuspended",
    };
    const auto expectRefused = [&](const char* name) {
        const std::string refused = probe((std::string(name) + ", 1").c_str());
        EXPECT_EQ(refused.rfind("0 ", 0), 0u) << name << ": " << refused;
        EXPECT_NE(refused.find(kSurplus), std::string::npos) << name << ": " << refused;
    };
    for (const char* name : checked) {
        expectRefused(name);
        EXPECT_EQ(probe(name).find("Invalid number"), std::string::npos) << name;
    }
    // The renderer's module: these would queue device work when called rightly, so only the refusal.
    for (const char* name : {"BeginAAMotionBlurMovie", "EndAAMotionBlurMovie", "DumpDXLeaks"}) expectRefused(name);
    // The application's functions ignore surplus arguments; so do the cursor getters, whose table
    // checks only the setters.
    for (const char* call : {"GetFrameNo, 1", "GetTimeFactor, 'x'", "IsQuitInProcess, {}", "GetMouseCursor, 1"})
        EXPECT_EQ(probe(call), "1 ") << call;
}
