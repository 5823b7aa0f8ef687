// The renderer's script registration: the screenshot functions, the road functions and the object
// geometry methods so far.
#pragma once

struct lua_State;

namespace VYK {

void RegisterRendererFunctions(lua_State* L);

}  // namespace VYK
