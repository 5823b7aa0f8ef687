// The renderer's script registration: its globals in the scripts' order, the table DSG, then the
// road and geometry methods.
#include "VYK/ScriptAPI/luaRenderer.h"

#include <cstring>

#include "QAR/crDebug.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/ScriptAPI/luaObjectGeometry.h"
#include "VYK/ScriptAPI/luaRoads.h"
#include "VYK/ScriptAPI/luaScreenshots.h"
#include "VYK/ScriptAPI/luaZQEngine.h"

namespace VYK {

namespace {

// Scripts see the globals in this order; each is taken from the module that holds it.
const char* const kRendererGlobalOrder[] = {
    "BeginUpsampledScreenshot", "EndUpsampledScreenshot", "EndAAMotionBlurScreenshot",
    "AddUpsampledScreenshotSample", "GetRenderStatistics", "BeginAAMotionBlurMovie", "EndAAMotionBlurMovie",
    "DoResourceFailed", "ClearResourceFailureStatus", "DepthTextureType", "DepthTexturePermitsAA",
    "UpdateInfluenceGrid", "GetEntityFiles", "ForceHiResTextures", "UpdateRoadSystem", "LockRoadSystem",
    "BS3_GetSplineLength", "BS3_GetSplineClosestPoint", "BS3_GetSplineDirection", "BS3_GetSplineCurvature",
    "BS3_GetSplineCoefForLength", "BS3_BBox", "ParticlesDoExist", "DbgClearVectors", "DbgAddVector",
    "DbgAddSplineVector", "DbgAddTerrainRect", "GetGpuDescription", "GetNumAntialiasingModes",
    "IsAntialiasingModeSupported", "GetGpuDriverVersion", "DumpDXLeaks", "ZQ_Test", "Road_GetRoads", "Road_FindPath",
};

// Searches the screenshot, road and engine lists in that order and takes the first match, so a
// name held by two modules resolves to the earlier one. Each list must end with a row whose name
// is null, or the scan runs past its end.
lua_CFunction FindGlobal(const char* name) {
    for (const luaL_Reg* list : {ScreenshotGlobals(), RoadGlobals(), RendererEngineGlobals()})
        for (const luaL_Reg* r = list; r->name; ++r)
            if (std::strcmp(r->name, name) == 0) return r->func;
    return nullptr;
}

}  // namespace

// Taken from the array's size, so a name added to the order is counted without further change.
int RendererGlobalCount() { return int(sizeof(kRendererGlobalOrder) / sizeof(kRendererGlobalOrder[0])); }

// Valid indices run from 0 to the count less one; outside them the result is null, so a caller can
// also loop until null.
const char* RendererGlobalName(int index) {
    return index >= 0 && index < RendererGlobalCount() ? kRendererGlobalOrder[index] : nullptr;
}

// The order list drives the registration: a function that a module offers but the list does not
// name stays unknown to scripts.
void RegisterRendererFunctions(lua_State* L) {
    for (const char* name : kRendererGlobalOrder) {
        lua_CFunction function = FindGlobal(name);
        // A name without a function is logged and skipped, so one missing row does not keep the
        // remaining globals from scripts.
        if (!function) {
            QAR_LOG_ERROR(QAR::Cat::Core, "renderer global %s has no function", name);  // a module lost a row
            continue;
        }
        lua_pushcfunction(L, function);
        lua_setglobal(L, name);
    }
    RegisterDebugGraphTable(L);
    RegisterRoadMethods(L);
    RegisterObjectGeometryFunctions(L);
}

}  // namespace VYK
