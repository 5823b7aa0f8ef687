// One call per module of the renderer's script functions, in registration order.
#include "VYK/ScriptAPI/luaRenderer.h"

#include "VYK/ScriptAPI/luaObjectGeometry.h"
#include "VYK/ScriptAPI/luaRoads.h"
#include "VYK/ScriptAPI/luaScreenshots.h"

namespace VYK {

void RegisterRendererFunctions(lua_State* L) {
    RegisterScreenshotFunctions(L);
    RegisterRoadFunctions(L);
    RegisterObjectGeometryFunctions(L);
}

}  // namespace VYK
