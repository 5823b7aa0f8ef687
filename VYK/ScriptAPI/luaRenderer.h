// The renderer's script registration: the 35 renderer globals in the order scripts rely on (from
// the screenshot, road and renderer modules), the table DSG, then the road methods and the object
// geometry methods of g_CObjectFuncs.
#pragma once

struct lua_State;

namespace VYK {

void RegisterRendererFunctions(lua_State* L);
// The registration order of the globals: their count and the name at an index (null outside).
int RendererGlobalCount();
const char* RendererGlobalName(int index);

}  // namespace VYK
