// The scripts' switch of the key bindings.
#include "VYK/ScriptAPI/luaKeybindings.h"

#include "VYK/App/appKeybindings.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

int AreKeybindingsActive(lua_State* L) {
    const CKeybindings* bindings = GetKeybindings();
    return PushBoolean(L, bindings && bindings->IsActive());
}

int KeybindingsActivate(lua_State* L) {
    bool active = false;
    if (const ParseResult parsed = LuaParams<bool>::Parse(L, active); !parsed) {
        ReportLuaError(L, parsed.message, 1);
        return 0;
    }
    if (CKeybindings* bindings = GetKeybindings()) bindings->SetActive(active);
    return 0;
}

}  // namespace

void RegisterKeybindingFunctions(lua_State* L) {
    lua_register(L, "AreKeybindingsActive", AreKeybindingsActive);
    lua_register(L, "KeybindingsActivate", KeybindingsActivate);
}

}  // namespace VYK
