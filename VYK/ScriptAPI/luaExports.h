// The engine exports: the global functions scripts call on the session, the realm, the renderer
// and the geometry, registered by the "RegisterExportFunctions" row, one module after the other.
#pragma once

struct lua_State;

namespace VYK {

void RegisterExportFunctions(lua_State* L);

}  // namespace VYK
