// The game's application class and its application main.
#include "Solvara3/Solvara3App.h"

#include <cstdio>

#include "Platform/Sys/sysInstance.h"
#include "VYK/App/appGameApp.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaBuilding.h"
#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaSrp.h"

namespace Solvara3 {

CSolvara3App::~CSolvara3App() = default;

void CSolvara3App::RegisterScriptFunctions() {
    lua_State* L = VYK::GetMainLuaState();
    VYK::luaopen_srp(L);
    lua_pop(L, 1);  // the table stays as the global srp
    VYK::RegisterBuildingFunctions(L);
    VYK::RegisterLuaLibraries();
}

int AppMain() {
    // The lock is held until the process ends; a second start finds it taken and does nothing but
    // say why, since a window that never opens tells a user nothing.
    Sys::InstanceLock instance;
    if (!instance.Acquire(kInstanceName)) {
        if (instance.HeldElsewhere())
            fprintf(stderr, "%s: another instance is running (lock file %s)\n", kAppName, instance.Path().c_str());
        else
            fprintf(stderr, "%s: cannot take the instance lock %s\n", kAppName, instance.Path().c_str());
        return 0;
    }
    CSolvara3App app;
    app.Init(kAppName);
    app.Run();
    return VYK::GetAppExitCode();
}

}  // namespace Solvara3
