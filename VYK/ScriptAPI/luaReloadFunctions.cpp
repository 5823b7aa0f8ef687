// The scripts' reload functions.
#include "VYK/ScriptAPI/luaReloadFunctions.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/World/geStaticClassData.h"
#include "ZQ/Frame/zqShadows.h"
#include "ZQ/Shadow/reShadowBias.h"

namespace VYK {

namespace {
int ReloadStaticClassesBinding(lua_State*) {
    ReloadStaticClasses();
    return 0;
}
// The renderer's bias table reads its values again from the script table ShadowBias; before the
// renderer exists there is nothing to refresh.
int ReloadShadowBiasBinding(lua_State*) {
    if (ZQ::IShadowBias* bias = ZQ::GetShadowBias()) bias->ReadValues();
    return 0;
}
}  // namespace

void RegisterStaticClassFunctions(lua_State* L) {
    lua_register(L, "ReloadStaticClasses", ReloadStaticClassesBinding);
    lua_register(L, "ReloadShadowBias", ReloadShadowBiasBinding);
}

}  // namespace VYK
