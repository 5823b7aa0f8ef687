// The mouse cursor for scripts: which image it shows (the application's choice of a wait, an
// override and a default file with its busy flag) and whether it is hidden.
#pragma once

struct lua_State;

namespace VYK {

void RegisterCursorFunctions(lua_State* L);

}  // namespace VYK
