// The folder-change listener of the scripts.
#include "VYK/App/appChangeListener.h"

#include "QAR/crDebug.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaState.h"

namespace VYK {

// Turns the whole batch into one nested Lua table and one protected call; without a main Lua state
// the batch is skipped.
void LuaChangeListener::OnFileChanges(std::vector<QAR::FileChange>& changes) {
    lua_State* L = GetMainLuaState();
    if (!L) return;
    const int top = lua_gettop(L);
    lua_getglobal(L, "FileSystemChanged");
    lua_createtable(L, int(changes.size()), 0);
    int n = 0;
    for (const QAR::FileChange& change : changes) {
        lua_createtable(L, 2, 0);
        lua_pushlstring(L, change.path.data(), change.path.size());
        lua_rawseti(L, -2, 1);
        lua_pushinteger(L, change.kind);
        lua_rawseti(L, -2, 2);
        // Pops the finished pair into the outer array; the pre-increment stores the first change
        // at index 1, where Lua arrays start.
        lua_rawseti(L, -2, ++n);
    }
    // An undefined handler is a nil value here, so the call fails and is logged.
    if (lua_pcall(L, 1, 0, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        QAR_LOG_ERROR(QAR::Cat::Debug, "Error while calling LUA function: %s\n%s", "FileSystemChanged",
                      message ? message : "(error object is not a string)");
    }
    // Drops the error object that a failed call leaves.
    lua_settop(L, top);
}

}  // namespace VYK
