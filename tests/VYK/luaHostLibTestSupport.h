// The main script state over a native root file system on a temporary folder, for the host io and
// os libraries, with a helper that runs a chunk and hands back its results as texts.
#pragma once

#include <string>
#include <vector>

#include "ScriptSessionSupport.h"
#include "QAR/fsNative.h"
#include "support/TempDir.h"

namespace ScriptTest {

using Texts = std::vector<std::string>;

class HostLibState : public HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        QAR::RCPtr<QAR::IFileSystem> native;
        ASSERT_EQ(QAR::CreateNativeFS(native, dir.Path().c_str()), nullptr);
        QAR::SetRootFS(native);
    }

    // Runs the chunk and describes each result: "nil", "true"/"false", numbers and strings as
    // their text, other values by type name. A raised error gives the one text "error: <message>".
    Texts Results(const std::string& code) {
        const int top = lua_gettop(L);
        Texts out;
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test") || lua_pcall(L, 0, LUA_MULTRET, 0)) {
            const char* message = lua_tostring(L, -1);
            out.push_back(std::string("error: ") + (message ? message : "?"));
        } else {
            for (int i = top + 1; i <= lua_gettop(L); ++i) {
                switch (lua_type(L, i)) {
                case LUA_TNIL: out.emplace_back("nil"); break;
                case LUA_TBOOLEAN: out.emplace_back(lua_toboolean(L, i) ? "true" : "false"); break;
                case LUA_TNUMBER:
                case LUA_TSTRING: {
                    size_t length = 0;
                    const char* text = lua_tolstring(L, i, &length);
                    out.emplace_back(text, length);
                    break;
                }
                default: out.emplace_back(luaL_typename(L, i));
                }
            }
        }
        lua_settop(L, top);
        return out;
    }

    // Sets a global string (bytes may include zeros).
    void SetGlobal(const char* name, const std::string& value) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setfield(L, LUA_GLOBALSINDEX, name);
    }

    TestSupport::TempDir dir;
};

}  // namespace ScriptTest
