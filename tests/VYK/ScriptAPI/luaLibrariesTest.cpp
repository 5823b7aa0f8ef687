// The registration table of the script libraries: their fixed order and the global autorun last.
#include "appTestSupport.h"

#include <cstring>

#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaState.h"

namespace {

using AppTest::BootFixture;

using Boot = BootFixture;

// A booted game (empty autorun) whose reports go to the script console, where the script table
// Lines gathers them; the probe helpers are script run after that.
class BootWithReports : public BootFixture {
protected:
    void TearDown() override {
        VYK::SetConsoleShownQuery(nullptr);
        BootFixture::TearDown();
    }
    void BootGatheringReports(const char* helpers) {
        game.Write("Data/VYK/Global/autorun.lua", "");
        BootInit();
        VYK::SetConsoleShownQuery([] { return true; });
        const std::string code =
            std::string("Lines = {} UI = { AddConsoleLog = function(text) Lines[#Lines + 1] = text end } ") + helpers;
        ASSERT_TRUE(VYK::RunLuaCode(code.c_str(), VYK::GetMainLuaState()));
    }
};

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
TEST_F(BootWithReports, ASurplusArgumentIsReportedWhereTheTableReadsArgumentsThroughTheParser) {
    BootGatheringReports("function Probe(f, ...) Lines = {} local n = select('#', f(...)) "
                         "return n .. ' ' .. table.concat(Lines, '|') end");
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

// Each global reports a wrong call in its own way: most give nothing, some a fixed result (false, 0,
// an empty table) that callers test for; the edge forms (counts that pick another form, unknown
// names, values without a realm or a display) give fixed results too.
TEST_F(BootWithReports, EachFunctionGivesItsOwnResultOnAWrongCallAndOnItsEdgeForms) {
    BootGatheringReports("function Show(...) local t = {} for i = 1, select('#', ...) do local v = select(i, ...) "
                         "t[i] = type(v) == 'table' and ('{' .. #v .. '}') or tostring(v) end "
                         "return select('#', ...) .. ' [' .. table.concat(t, ',') .. ']' end "
                         "function Probe(f, ...) Lines = {} return Show(f(...)) .. ' ' .. table.concat(Lines, '|') end");
    struct Case {
        const char* call;
        const char* results;  // count and results
        const char* report;   // a text of the report, "" for none
    };
    const Case cases[] = {
        // camera and screen
        {"GetCameraLH, 90, 1000", "2 [0,1000]", ""},
        {"GetCameraLH, 180, 1000", "2 [-1000,0]", ""},
        {"GetCameraLH, 0, 500", "2 [500,0]", ""},
        {"GetNearZInGameUnits", "1 [100]", ""},
        {"WriteScreenshot, 'a.png', 1", "0 []", "3 expected, got 2"},
        {"InvalidateMinimap, 1", "0 []", "point"},
        // scene settings without a realm
        {"GetSunHeight", "1 [60]", ""},
        {"GetSkyColor", "1 [0]", ""},
        {"GetPostProcBloomParam, 12", "1 [0]", ""},
        {"GetPostProcessingParam, 4", "0 []", "nParam>=0 && nParam<=3"},
        {"GetPostProcPredicate, 1, 2", "1 [false]", "1 expected, got 2"},
        {"SetSkybox, 'a', 1, 2, true, 5", "0 []", "4 expected, got 5"},
        {"SetCubemap, 'x', 1, 2", "0 []", "2 expected, got 3"},
        {"GetSkybox", "1 []", ""},
        {"IsTexturePrefetched, -1", "1 [false]", ""},
        {"PrefetchTexture, 'a/'", "1 [-1]", ""},
        {"AddSkySprite, 'x'", "0 []", "8 expected, got 1"},
        {"GetReverbParameters", "0 []", ""},
        {"SetReverbParameters, 1, 'x'", "0 []", ""},
        // registry, downloads, bug reports
        {"RegistryRead, 'NoSuchValueHere'", "1 []", ""},
        {"RegistryRead, 1, 2", "0 []", "1 expected, got 2"},
        {"DownloadBegin, 'http://127.0.0.1:1/', 0", "0 []", ""},
        {"DownloadStatus", "0 []", ""},
        {"DownloadEnd", "0 []", ""},
        {"ReportBugBegin, 'a', 'b', 'c', 'd', 'e', 'f', 'g'", "1 [true]", ""},
        {"ReportBugStatus", "2 [false,false]", ""},
        {"ReportBugBegin, 'a'", "0 []", ""},  // the eight-text form ends quietly
        {"ReportBetaBugBegin, 'a'", "0 []", ""},
        // particles and diplomacy
        {"PlayerMask, 'x'", "1 [0]", "number"},
        {"GetRelation, 0", "1 [0]", "2 expected, got 1"},
        {"PlaceParticles, ''", "0 []", "strlen(pchName) > 0"},
        {"PlaceParticles, 'a', ''", "0 []", "strlen(pchClass) > 0"},
        {"PlaceParticles, 'a', 'b', 'c'", "0 []", "2 expected, got 3"},
        {"ParticlePlace, 'nosuch', point(1, 2, 3)", "0 []", "pObj"},
        // the zq and DSG tables
        {"DSG.SetColors, 'never', 1, 2, 3", "0 []", ""},
        {"DSG.SetValueRange, 'never', 1, 2", "0 []", ""},
        {"DSG.Create", "0 []", "1 expected, got 0"},
        {"zq.GetVideoModes, 0, 0, {}", "1 [{0}]", ""},
        {"zq.GetVideoModes, 0, 0", "0 []", "3 expected, got 2"},
        {"zq.GetHardwareInfo", "0 []", "1 expected, got 0"},
        {"function() return zq.GetHardwareInfo(false).videomem end", "1 [0]", ""},
        // sound: the channel and query functions answer false on a wrong call
        {"IsSoundValid, 1, 2", "1 [false]", "1 expected, got 2"},
        {"GetChannelVolume, 'x'", "1 [false]", "number"},
        {"FadeChannelVolume", "1 [false]", "4 expected, got 0"},
        {"SetAttachedSoundVolume", "1 [false]", "2 expected, got 0"},
        {"StopType", "1 [false]", "1 expected, got 0"},
        {"PlaySound, 'nosuch'", "1 [-1]", ""},
        {"StopAttachedSound, 'a', 1, 2", "0 []", "2 expected, got 3"},
        {"GetSampleLength", "0 []", "1 expected, got 0"},
        // renderer module, terrain cursor and surfaces, splines, roads
        {"IsAntialiasingModeSupported, 4", "1 [false]", ""},
        {"IsAntialiasingModeSupported, -1", "1 [false]", ""},
        {"GetNumAntialiasingModes", "1 [4]", ""},
        {"GetEntityFiles, 1, 2", "1 [false]", "1 expected, got 2"},
        {"EndUpsampledScreenshot, 'a', 1, 2, 3", "0 []", "3 expected, got 4"},
        {"GetSurfaces, 1", "1 [{0}]", "2 expected, got 1"},
        {"PassabilityConvexHull, 1", "1 [{0}]", "4 expected, got 1"},
        {"GetPreciseSelectionFilter", "1 [0]", ""},
        {"BS3_GetSplineLength", "1 [0]", "1 expected, got 0"},
        {"BS3_GetSplineClosestPoint", "0 []", ""},
        {"DbgAddSplineVector, {}, 1", "0 []", "spline.size() == 4"},
        {"Road_GetRoads", "1 [false]", "4 expected, got 0"},
        {"Road_FindPath", "1 [false]", "6 expected, got 0"},
        // map functions: the results after an error
        {"Collide, 'x', 1, point(0, 0), 1, 'a', true", "1 [(0, 0, 0)]", "point"},
        {"GetPassGrid, 1", "1 [false]", "3 expected, got 1"},
    };
    for (const Case& c : cases) {
        std::string out;
        VYK::LuaEvalString(out, "<failed>", "return Probe(%s)", c.call);
        EXPECT_EQ(out.substr(0, std::strlen(c.results)), c.results) << c.call << ": " << out;
        if (*c.report)
            EXPECT_NE(out.find(c.report), std::string::npos) << c.call << ": " << out;
        else
            EXPECT_EQ(out.size(), std::strlen(c.results) + 1) << c.call << " reports: " << out;
    }
}
