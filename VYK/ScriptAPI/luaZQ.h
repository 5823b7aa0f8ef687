// The script table `zq`: what scripts ask of the display and the renderer. So far only the
// reload request, which the renderer carries out at its next options pass.
#pragma once

struct lua_State;

namespace VYK {

// Registers the functions into the global `zq` (made when missing).
void RegisterZQFunctions(lua_State* L);

}  // namespace VYK
