// One call per module of the engine exports, in registration order.
#include "VYK/ScriptAPI/luaExports.h"

#include "VYK/ScriptAPI/luaApplication.h"
#include "VYK/ScriptAPI/luaBestDir.h"
#include "VYK/ScriptAPI/luaCursor.h"
#include "VYK/ScriptAPI/luaDiagnostics.h"
#include "VYK/ScriptAPI/luaEntities.h"
#include "VYK/ScriptAPI/luaGeometry.h"
#include "VYK/ScriptAPI/luaParticles.h"
#include "VYK/ScriptAPI/luaSceneParams.h"
#include "VYK/ScriptAPI/luaSky.h"
#include "VYK/ScriptAPI/luaScreen.h"
#include "VYK/ScriptAPI/luaTerrainCursor.h"
#include "VYK/ScriptAPI/luaWeb.h"

namespace VYK {

// Each module of the exports adds its register call here, in the order scripts rely on.
void RegisterExportFunctions(lua_State* L) {
    RegisterApplicationFunctions(L);
    RegisterGeometryFunctions(L);
    RegisterEntityFunctions(L);
    RegisterDiagnosticFunctions(L);
    RegisterBestDirFunctions(L);
    RegisterWebFunctions(L);
    RegisterParticleFunctions(L);
    RegisterSkyFunctions(L);
    RegisterSceneParamFunctions(L);
    RegisterCursorFunctions(L);
    RegisterScreenFunctions(L);
    RegisterTerrainCursorFunctions(L);
}

}  // namespace VYK
