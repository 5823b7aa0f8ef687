// The script side of lockstep messages: the table `Network` (Serialize, Unserialize, their second
// names, SerTest, HashString, CalculateHash) and the globals Compress, Decompress and IsCompressed.
#pragma once

struct lua_State;

namespace VYK {

// Registers the seven functions into the global `Network` (made when missing), then the three
// globals.
void RegisterNetworkFunctions(lua_State* L);

}  // namespace VYK
