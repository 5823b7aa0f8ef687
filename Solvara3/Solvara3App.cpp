// The game's application class and its application main.
#include "Solvara3/Solvara3App.h"

#include "Platform/Sys/sysInstance.h"
#include "VYK/App/appGameApp.h"
#include "VYK/App/appNullSubsystems.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"

namespace Solvara3 {

CSolvara3App::~CSolvara3App() = default;

void CSolvara3App::RegisterScriptFunctions() {
    lua_State* L = VYK::GetMainLuaState();
    VYK::Seam::RegisterNothing(L, "luaopen_srp");
    VYK::Seam::RegisterNothing(L, "RegisterBuildingFunctions");
    VYK::RegisterLuaLibraries();
}

int AppMain() {
    // The lock is held until the process ends; a second start finds it taken and does nothing.
    Sys::InstanceLock instance;
    if (!instance.Acquire(kInstanceName)) return 0;
    CSolvara3App app;
    app.Init(kAppName);
    app.Run();
    return VYK::GetAppExitCode();
}

}  // namespace Solvara3
