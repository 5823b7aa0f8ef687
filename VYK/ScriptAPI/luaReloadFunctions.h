// The scripts' reload functions: for now the global ReloadStaticClasses(), which reads every class's
// static data again from the script classes (World/geStaticClassData).
#pragma once

struct lua_State;

namespace VYK {

void RegisterStaticClassFunctions(lua_State* L);

}  // namespace VYK
