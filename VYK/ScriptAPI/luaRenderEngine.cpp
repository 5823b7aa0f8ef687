// The renderer's start for the boot scripts: arguments checked here, the engine made by the
// application through its shell services.
#include "VYK/ScriptAPI/luaRenderEngine.h"

#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaLibraries.h"

namespace VYK {

int ScriptInitRenderEngine(lua_State* L) {
    int32_t size[4] = {1, 1, 1024, 768};
    if (lua_gettop(L) == 4) {
        for (int i = 0; i < 4; ++i)
            if (const char* error = CheckArgNumber(L, i + 1, size[i])) {
                ReportLuaError(L, error, 1);
                return 0;
            }
    }
    // A failed start has already been reported through the renderer's fatal output.
    const ShellServices* shell = GetShellServices();
    if (shell && shell->initRenderEngine) (void)shell->initRenderEngine(size[0], size[1], size[2], size[3]);
    return 0;
}

void RegisterRenderEngineFunctions(lua_State* L) { lua_register(L, "InitRenderEngine", ScriptInitRenderEngine); }

}  // namespace VYK
