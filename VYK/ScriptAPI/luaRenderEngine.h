// The boot scripts' request for the renderer: the global InitRenderEngine.
#pragma once

#include "VYK/External/Lua/lapi.h"

namespace VYK {

// InitRenderEngine([minimal width, minimal height, width, height]): with exactly four numbers
// those, else 1, 1, 1024, 768; a bad argument is reported and nothing is made. No results.
int ScriptInitRenderEngine(lua_State* L);
void RegisterRenderEngineFunctions(lua_State* L);

}  // namespace VYK
