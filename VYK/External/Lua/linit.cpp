// The standard library set of a script state and the order in which it is opened.
#include "lauxlib.h"
#include "lualib.h"

namespace {

const luaL_Reg kLibraries[] = {
    {"", luaopen_base},
    {LUA_TABLIBNAME, luaopen_table},
    {LUA_LOADLIBNAME, luaopen_package},
    {LUA_STRLIBNAME, luaopen_string},
    {LUA_DBLIBNAME, luaopen_debug},
    {nullptr, nullptr},
};

}  // namespace

void luaL_openlibs(lua_State* L)
{
    // Each opener runs as a host function, so the functions it registers get a proper
    // environment (the package library's searchers read the package table through theirs).
    for (const luaL_Reg* lib = kLibraries; lib->func != nullptr; lib++) {
        lua_pushcfunction(L, lib->func);
        lua_pushstring(L, lib->name);
        lua_call(L, 1, 0);
    }
}
