// One call per module of the engine exports, in registration order.
#include "VYK/ScriptAPI/luaExports.h"

#include "VYK/ScriptAPI/luaGeometry.h"

namespace VYK {

void RegisterExportFunctions(lua_State* L) {
    RegisterGeometryFunctions(L);
}

}  // namespace VYK
