// The scripts' reload functions.
#include "VYK/ScriptAPI/luaReloadFunctions.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {
int ReloadStaticClassesBinding(lua_State*) {
    ReloadStaticClasses();
    return 0;
}
}  // namespace

void RegisterStaticClassFunctions(lua_State* L) { lua_register(L, "ReloadStaticClasses", ReloadStaticClassesBinding); }

}  // namespace VYK
