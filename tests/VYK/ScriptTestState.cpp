// Script states for the engine-layer tests.
#include "ScriptTestState.h"

#include <cstdlib>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lualib.h"
#include "support/ScriptSetup.h"

namespace ScriptTest {

State::State() {
    TestSupport::EnsureScriptPool();
    m_state = lua_newstate();
    luaopen_base(m_state);
    // luaopen_base leaves its library table on the stack. Clearing it means that whatever a later
    // Run leaves there is the chunk's own results.
    lua_settop(m_state, 0);
}

State::~State() { lua_close(m_state); }

std::string State::Run(const std::string& code) {
    if (luaL_loadbuffer(m_state, code.data(), code.size(), "=test") != 0 || lua_pcall(m_state, 0, LUA_MULTRET, 0) != 0) {
        const char* text = lua_tostring(m_state, -1);
        std::string error = text ? text : "(no message)";
        // The text is copied before this pop, since Lua may free the string once it is off the
        // stack.
        lua_pop(m_state, 1);
        return error;
    }
    return "";
}

}  // namespace ScriptTest
