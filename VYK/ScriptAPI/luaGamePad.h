// The scripts' game pads: the table `XInput` with the pad slots, connection, rumble and the state
// tables of a pad, read from the application's pad reader; without a reader every function
// answers as if no pad were connected.
#pragma once

struct lua_State;

namespace VYK {

void RegisterGamePadFunctions(lua_State* L);

}  // namespace VYK
