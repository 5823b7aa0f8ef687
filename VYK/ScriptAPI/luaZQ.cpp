// The zq script table.
#include "VYK/ScriptAPI/luaZQ.h"

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "ZQ/Frame/zqEngineOptions.h"

namespace VYK {

namespace {

// zq.Reload(): every renderer option is applied again at the next pass of the main loop; the
// scripts' thread only raises the request.
int Reload(lua_State* L) {
    if (ParseResult parse = LuaParams<>::Parse(L); !parse) return ReportArgs(parse);
    ZQ::RequestApplyAllOptions();
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"Reload", Reload},
    {nullptr, nullptr},
};

}  // namespace

void RegisterZQFunctions(lua_State* L) {
    luaI_openlib(L, "zq", kFunctions, 0);
    lua_pop(L, 1);
}

}  // namespace VYK
