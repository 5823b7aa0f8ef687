// The registration table of the engine's script libraries.
#include "VYK/ScriptAPI/luaLibraries.h"

#include <atomic>

#include "QAR/crNotBuilt.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/External/Lua/pluto.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/ScriptAPI/prefabLib.h"
#include "VYK/Script/luaBacktrace.h"
#include "VYK/Script/luaDebugger.h"
#include "VYK/Script/luaSavegame.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVars.h"
#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaCamera.h"
#include "VYK/ScriptAPI/luaCollision.h"
#include "VYK/ScriptAPI/luaDTM.h"
#include "VYK/ScriptAPI/luaEntityPersist.h"
#include "VYK/ScriptAPI/luaExports.h"
#include "VYK/ScriptAPI/luaFolders.h"
#include "VYK/ScriptAPI/luaGamePad.h"
#include "VYK/ScriptAPI/luaInput.h"
#include "VYK/ScriptAPI/luaKeybindings.h"
#include "VYK/ScriptAPI/luaNetwork.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaObjectFlags.h"
#include "VYK/ScriptAPI/luaPathfinding.h"
#include "VYK/ScriptAPI/luaPerformance.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/ScriptAPI/luaQuery.h"
#include "VYK/ScriptAPI/luaRealm.h"
#include "VYK/ScriptAPI/luaRenderer.h"
#include "VYK/ScriptAPI/luaSky.h"
#include "VYK/ScriptAPI/luaSound.h"
#include "VYK/ScriptAPI/luaTerrain.h"
#include "VYK/ScriptAPI/luaUIL.h"
#include "VYK/ScriptAPI/luaReloadFunctions.h"
#include "VYK/ScriptAPI/luaUtility.h"
#include "VYK/ScriptAPI/luaXbox360.h"
#include "VYK/ScriptAPI/luaWorldFunctions.h"
#include "VYK/ScriptAPI/luaZQ.h"
#include "VYK/ScriptAPI/luaBounce.h"

namespace VYK {

namespace {

constexpr char kGlobalAutorun[] = "Data/VYK/Global/autorun.lua";

LibraryObserver g_libraryObserver = nullptr;
std::atomic<bool> g_globalAutorunRan{false};

void NewGlobalTable(lua_State* L, const char* name) {
    lua_newtable(L);
    lua_setglobal(L, name);
}

void SetGlobalNumber(lua_State* L, const char* name, int value) {
    lua_pushinteger(L, value);
    lua_setglobal(L, name);
}

void RegisterGlobalFunctions(lua_State* L) { RegisterUtilityFunctions(L); }

void RegisterExportConstants(lua_State* L) {
    RegisterWorldFunctions(L);
    RegisterFolderFunctions(L);
    RegisterSkyConstants(L);
}

void RegisterEditorTable(lua_State* L) { NewGlobalTable(L, "editor"); }
void RegisterConstants(lua_State* L) {
    SetGlobalNumber(L, "GoldMaster", 1);
    SetGlobalNumber(L, "TCFG_USE_VISIBLE_HEIGHTMAP", 1);
}

void OpenPluto(lua_State* L) {
    lua_pushcfunction(L, luaopen_pluto);
    lua_call(L, 0, 0);
}

using Registration = void (*)(lua_State* L);

struct Library {
    const char* name;
    Registration registration;  // null: the subsystem is not built yet
};

// Scripts rely on this order: a library may use what an earlier one registered. A subsystem that
// lands replaces the null of its row with its registration function; the name stays. Each row
// names the file below VYK/ that holds its registration.
// The application class registers srp and the building functions before this table runs
// (Solvara3/Solvara3App.cpp).
const Library kLibraries[] = {
    {"RegisterGlobalFunctions", RegisterGlobalFunctions},  // ScriptAPI/luaUtility.cpp
    {"RegisterPointType", RegisterPointFunctions},  // ScriptAPI/luaPointFunctions.cpp
    {"RegisterBoxType", RegisterBoxFunctions},  // ScriptAPI/luaBoxFunctions.cpp
    {"RegisterEntityFlagConstants", RegisterEntityFlagConstants},  // ScriptAPI/luaObjectFlags.cpp
    {"RegisterUILFunctions", RegisterUILFunctions},  // ScriptAPI/luaUIL.cpp
    {"RegisterSoundFunctions", RegisterSoundFunctions},  // ScriptAPI/luaSound.cpp
    {"RegisterExportConstants", RegisterExportConstants},  // ScriptAPI/luaWorldFunctions.cpp, luaFolders.cpp
    {"RegisterVarFunctions", RegisterVarFunctions},  // Script/luaVars.cpp
    {"RegisterPerformanceFunctions", RegisterPerformanceFunctions},  // ScriptAPI/luaPerformance.cpp
    {"RegisterSoundTestFunctions", RegisterSoundTestFunctions},  // ScriptAPI/luaSound.cpp
    {"RegisterExportFunctions", RegisterExportFunctions},  // ScriptAPI/luaExports.cpp
    {"RegisterCObjectFunctions", RegisterCObjectFunctions},  // ScriptAPI/luaObject.cpp
    {"terrain", RegisterTerrainFunctions},  // ScriptAPI/luaTerrain.cpp
    {"RegisterRealmFunctions", RegisterRealmFunctions},  // ScriptAPI/luaRealm.cpp
    {"RegisterQueryFunctions", RegisterQueryFunctions},  // ScriptAPI/luaQuery.cpp
    {"XInput", RegisterGamePadFunctions},  // ScriptAPI/luaGamePad.cpp
    {"RegisterDebuggerFunctions", RegisterDebuggerFunctions},  // Script/luaDebugger.cpp
    {"RegisterBacktraceFunctions", RegisterBacktraceFunctions},  // Script/luaBacktrace.cpp
    {"RegisterDebuggerFunctions", RegisterDebuggerFunctions},  // Script/luaDebugger.cpp
    {"RegisterPrefabLibrary", RegisterPrefabLibrary},  // ScriptAPI/prefabLib.cpp
    {"RegisterKeybindingFunctions", RegisterKeybindingFunctions},  // ScriptAPI/luaKeybindings.cpp
    {"RegisterGridLibrary", RegisterGridLibrary},  // ScriptAPI/gridLib.cpp
    {"RegisterCameraLibraries", RegisterCameraLibraries},  // ScriptAPI/luaCamera.cpp
    {"RegisterRendererFunctions", RegisterRendererFunctions},  // ScriptAPI/luaRenderer.cpp
    {"DTM", RegisterDTMLibrary},  // ScriptAPI/luaDTM.cpp
    {"RegisterTerminalFunctions", RegisterInputFunctions},  // ScriptAPI/luaInput.cpp
    {"RegisterReloadFunctions", RegisterStaticClassFunctions},  // ScriptAPI/luaReloadFunctions.cpp
    {"RegisterBounceControllerType", RegisterBounceControllerType},  // ScriptAPI/luaBounce.cpp
    {"RegisterSavegameLuaFunctions", RegisterSavegameLuaFunctions},  // Script/luaSavegame.cpp
    {"RegisterXbox360Functions", RegisterXbox360Functions},  // ScriptAPI/luaXbox360.cpp
    {"GoldMaster", RegisterConstants},  // ScriptAPI/luaLibraries.cpp
    {"RegisterPathfindingFunctions", RegisterPathfindingFunctions},  // ScriptAPI/luaPathfinding.cpp
    {"RegisterCollisionFunctions", RegisterCollisionFunctions},  // ScriptAPI/luaCollision.cpp
    {"RegisterNetworkFunctions", RegisterNetworkFunctions},  // ScriptAPI/luaNetwork.cpp
    {"zq", RegisterZQFunctions},  // ScriptAPI/luaZQ.cpp
    {"RegisterEntityPersistFunction", RegisterEntityPersistFunction},  // ScriptAPI/luaEntityPersist.cpp
    {"editor", RegisterEditorTable},  // ScriptAPI/luaLibraries.cpp
    {"pluto", OpenPluto},  // External/Lua/pluto.cpp
};

}  // namespace

void SetLibraryRegistrationObserver(LibraryObserver observer) { g_libraryObserver = observer; }

void RegisterLuaLibraries() {
    lua_State* L = GetMainLuaState();
    if (!L) return;
    lua_checkstack(L, 256);
    const int top = lua_gettop(L);
    for (const Library& library : kLibraries) {
        if (g_libraryObserver) g_libraryObserver(L, library.name);
        if (library.registration) library.registration(L);
        else QAR::LogNotBuilt(library.name);  // a library not built yet
    }
    // A failure has been reported by the host; boot goes on.
    g_globalAutorunRan.store(RunLuaFile(kGlobalAutorun, true));
    lua_settop(L, top);
}

bool GlobalAutorunRan() { return g_globalAutorunRan.load(); }

}  // namespace VYK
