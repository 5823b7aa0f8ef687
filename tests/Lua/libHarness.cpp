// Test helpers of the standard libraries.
#include "libHarness.h"

#include <gtest/gtest.h>

#include "LuaTestSupport.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lualib.h"

namespace LibTest {

namespace {

// Runs Lua source on a state of its own and turns the outcome into one line of text that a test
// can compare. The constructor opens the libraries in a protected call, Run compiles, calls and
// formats, and the destructor closes the state.
int OpenLibraries(lua_State* L)
{
    const lua_CFunction openers[] = {luaopen_base, luaopen_string, luaopen_table};
    for (lua_CFunction open : openers) {
        lua_pushcfunction(L, open);
        lua_call(L, 0, 0);
    }
    return 0;
}

}  // namespace

LibState::LibState() : m_L(LuaTest::NewState())
{
    EXPECT_EQ(0, lua_cpcall(m_L, OpenLibraries, nullptr));
}

LibState::~LibState() { lua_close(m_L); }

void LibState::SetString(const char* name, const std::string& value)
{
    lua_pushlstring(m_L, value.data(), value.size());
    lua_setglobal(m_L, name);
}

std::string LibState::Run(const std::string& code)
{
    int base = lua_gettop(m_L);
    int status = luaL_loadbuffer(m_L, code.data(), code.size(), "=t");
    // A chunk that fails to compile is not called, so either kind of failure leaves its message on
    // top for the branch below.
    if (status == 0) status = lua_pcall(m_L, 0, LUA_MULTRET, 0);
    std::string out;
    if (status != 0) {
        size_t len = 0;
        const char* s = lua_tolstring(m_L, -1, &len);
        out = "ERR:" + (s ? std::string(s, len) : std::string("(not a string)"));
    } else {
        int top = lua_gettop(m_L);
        for (int i = base + 1; i <= top; i++) {
            lua_getglobal(m_L, "tostring");
            lua_pushvalue(m_L, i);
            lua_call(m_L, 1, 1);
            size_t len = 0;
            const char* s = lua_tolstring(m_L, -1, &len);
            // The separator goes before every result but the first: returning 1 and nil gives
            // "1,nil".
            if (i > base + 1) out += ",";
            out.append(s, len);
            lua_pop(m_L, 1);
        }
    }
    lua_settop(m_L, base);
    return out;
}

}  // namespace LibTest
