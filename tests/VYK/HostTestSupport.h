// A main script state over an in-memory root file system, with the script console captured in
// the script global `Lines` (through a fake UI.AddConsoleLog) and the dialogs counted.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QAR/crCrash.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/App/appConsole.h"
#include "VYK/Script/luaState.h"
#include "support/MemoryFileSystem.h"

namespace HostTest {

inline bool g_consoleShown = false;
inline int g_errorDialogs = 0;
inline bool g_debugChoice = false;
inline void (*g_duringDialog)() = nullptr;

inline bool FakeErrorDialog(const char*) {
    ++g_errorDialogs;
    if (g_duringDialog) g_duringDialog();
    return g_debugChoice;
}

class HostState : public ::testing::Test {
protected:
    void SetUp() override {
        g_consoleShown = true;
        g_errorDialogs = 0;
        g_debugChoice = false;
        g_duringDialog = nullptr;
        VYK::ClearPendingConsoleLines();
        VYK::SetConsoleShownQuery([] { return g_consoleShown; });
        VYK::SetLuaErrorDialogProvider(FakeErrorDialog);
        VYK::SetLuaDeveloperMode(false);
        L = VYK::InitLuaState();
        ASSERT_NE(L, nullptr);
        Run("Lines = {} UI = { AddConsoleLog = function(text, flag) Lines[#Lines + 1] = text end }");
    }
    void TearDown() override {
        VYK::DoneLuaState();
        VYK::SetConsoleShownQuery(nullptr);
        VYK::SetLuaErrorDialogProvider(QAR::LuaErrorDialog);
        VYK::SetLuaDeveloperMode(false);
        VYK::ClearPendingConsoleLines();
    }

    // Runs a snippet that must succeed.
    void Run(const char* code) { ASSERT_TRUE(VYK::RunLuaCode(code, L)) << code; }

    // The console lines shown so far.
    std::vector<std::string> Lines() {
        std::vector<std::string> out;
        const int top = lua_gettop(L);
        lua_getglobal(L, "Lines");
        for (int i = 1;; ++i) {
            lua_rawgeti(L, -1, i);
            if (lua_isnil(L, -1)) break;
            out.emplace_back(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        lua_settop(L, top);
        return out;
    }
    void ClearLines() { Run("Lines = {}"); }

    // A global holding a string result of a snippet ("return ...").
    std::string Eval(const char* expression) {
        std::string out;
        return VYK::LuaEvalString(out, "<default>", "%s", expression);
    }

    TestSupport::ScopedMemoryRoot root;
    lua_State* L = nullptr;
};

}  // namespace HostTest
