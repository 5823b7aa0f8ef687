// Fuzzes the script persistence reader: unpersist of arbitrary bytes, with the permanents a
// savegame has (the coroutine library's yield), then a full collection over whatever was
// rebuilt. Rebuild functions in a stream run during the read; an instruction budget stops any
// that would not end.
#include "fuzz/fuzzInput.h"
#include "fuzz/fuzzScriptAlloc.h"
#include "tests/support/ScriptSetup.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/ldblapi.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/Lua/lualib.h"
#include "VYK/External/Lua/pluto.h"

#include <cstdlib>

namespace {

using FuzzScript::CappedAlloc;

void Budget(lua_State* L, lua_Debug*) { luaL_error(L, "instruction budget spent"); }

int Setup(lua_State* L)
{
    luaopen_base(L);
    lua_createtable(L, 0, 0x3ff);
    lua_setfield(L, LUA_REGISTRYINDEX, PLUTO_REFTBL);
    lua_newtable(L);
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "yield");
    lua_setfield(L, -3, "yield");
    lua_pop(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "fuzz_permanents");
    return 0;
}

int Unpersist(lua_State* L)
{
    auto* in = static_cast<TestSupport::ChunkInput*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_getfield(L, LUA_REGISTRYINDEX, "fuzz_permanents");
    pluto_unpersist(L, TestSupport::ReadChunkInput, in);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static lua_State* L = [] {
        lua_State* s = luaE_newstate(CappedAlloc, nullptr);
        if (s) {
            lua_cpcall(s, Setup, nullptr);
            lua_sethook(s, Budget, LUA_MASKCOUNT, 100000);
        }
        return s;
    }();
    if (!L) return 0;
    TestSupport::ChunkInput in{reinterpret_cast<const char*>(data), size};
    // The engine unpersists on its logic thread; the reader's nesting must fit that stack.
    FuzzInput::OnEngineThread([&] { lua_cpcall(L, Unpersist, &in); });
    lua_settop(L, 0);
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
