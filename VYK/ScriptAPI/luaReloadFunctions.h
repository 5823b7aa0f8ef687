// The scripts' reload functions: the globals ReloadStaticClasses(), which reads every class's static
// data again from the script classes (World/geStaticClassData), and ReloadShadowBias(), which has the
// renderer's shadow-bias table read its values again from the script table ShadowBias.
#pragma once

struct lua_State;

namespace VYK {

void RegisterStaticClassFunctions(lua_State* L);

}  // namespace VYK
