// The scripts' entity persist function.
#include "VYK/ScriptAPI/luaEntityPersist.h"

#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geEntityPersist.h"

namespace VYK {

namespace {

int PersistEntitiesToFileBinding(lua_State* L) {
    const char* path = nullptr;
    if (ParseResult parsed = LuaParams<const char*>::Parse(L, path); !parsed) {
        ReportLuaError(L, parsed.message, 1);
        return 0;
    }
    (void)SaveEntityPersistFile(path);  // a failure is in the log; scripts get no result either way
    return 0;
}

}  // namespace

void RegisterEntityPersistFunction(lua_State* L) { lua_register(L, "PersistEntitiesToFile", PersistEntitiesToFileBinding); }

}  // namespace VYK
