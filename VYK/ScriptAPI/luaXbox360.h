// The console-platform stubs: 46 script globals named "Xbox360..." that the shared game scripts
// call for sign-in, storage, content, achievements, leaderboards and the like. None of these
// services exists here, so each answers as a signed-in player with storage and network present,
// nothing pending and every transfer complete.
#pragma once

struct lua_State;

namespace VYK {

// Registers every stub as a global.
void RegisterXbox360Functions(lua_State* L);

}  // namespace VYK
