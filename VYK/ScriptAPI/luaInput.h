// The scripts' direct reading of keyboard and mouse: the five functions of the table `terminal`
// and one constant of `const` per key name ("vk" + the name, first character kept, the rest in
// lower case; names of letters and digits only).
#pragma once

struct lua_State;

namespace VYK {

void RegisterInputFunctions(lua_State* L);

}  // namespace VYK
