// The script library `DTM`: texture streaming switched and tuned by scripts (on and off, the
// reader, priority boost, decay, reload delay, debug and forced textures, uncaching, flushes, slot
// rebuilds, memory yields) and two reports printed through `print`. The DTM. engine variables keep
// their own names beside these functions.
#pragma once

struct lua_State;

namespace VYK {

// Registers the functions into the global `DTM` (made when missing).
void RegisterDTMLibrary(lua_State* L);

}  // namespace VYK
