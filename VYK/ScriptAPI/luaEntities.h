// Entity questions scripts ask without an object: which entities exist, a state's box and size,
// the largest surface extents, state and spot-type names, a class's animation speed per state,
// and the texture file names of a terrain type. Registered with the engine exports.
#pragma once

struct lua_State;

namespace VYK {

void RegisterEntityFunctions(lua_State* L);

}  // namespace VYK
