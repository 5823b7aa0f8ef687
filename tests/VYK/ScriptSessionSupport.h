// The main script state as the engine-layer tests use it: the script console captured in the
// script global `Lines` (through a fake UI.AddConsoleLog), the error dialogs counted, an optional
// object lookup in place, and helpers to run code, evaluate expressions and join a call's results.
// `ScriptSession` mixes into a fixture that has a set-up of its own; `HostState` is the fixture
// over an in-memory root file system.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QAR/crCrash.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaConsole.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geObject.h"
#include "support/MemoryFileSystem.h"

namespace ScriptTest {

inline bool g_consoleShown = false;
inline int g_errorDialogs = 0;
inline bool g_debugChoice = false;
inline void (*g_duringDialog)() = nullptr;

inline bool FakeErrorDialog(const char*) {
    ++g_errorDialogs;
    if (g_duringDialog) g_duringDialog();
    return g_debugChoice;
}

// Objects reach scripts as the global table of their name, which also holds their script fields.
class GlobalObjects : public VYK::IScriptObjectLookup {
public:
    const VYK::Entity* FindEntity(QAR::StrID) override { return nullptr; }
    const VYK::Entity* GetObjectEntity(VYK::GameObject*) override { return nullptr; }
    void PushObjectTable(lua_State* L, VYK::GameObject* object) override { lua_getglobal(L, names[object].c_str()); }
    bool IsLiveObject(lua_State*, int, VYK::GameObject*) override { return true; }
    std::map<VYK::GameObject*, std::string> names;
};

class ScriptSession {
protected:
    // The state with the console shown and the fake dialog; with a lookup, objects reach scripts
    // through it and the object table __cobjectToCObject exists.
    void Open(VYK::IScriptObjectLookup* lookup = nullptr) {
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
        if (lookup) {
            m_lookupSet = true;
            m_previous = VYK::SetScriptObjectLookup(lookup);
        }
        Run("Lines = {} UI = { AddConsoleLog = function(text, flag) Lines[#Lines + 1] = text end }");
        if (lookup) Run("__cobjectToCObject = {}");
    }
    void Open(VYK::IScriptObjectLookup& lookup) { Open(&lookup); }
    void Close() {
        if (m_lookupSet) VYK::SetScriptObjectLookup(m_previous);
        m_lookupSet = false;
        VYK::DoneLuaState();
        VYK::SetConsoleShownQuery(nullptr);
        VYK::SetLuaErrorDialogProvider(QAR::LuaErrorDialog);
        VYK::SetLuaDeveloperMode(false);
        VYK::ClearPendingConsoleLines();
    }

    // Runs a snippet that must succeed.
    void Run(const std::string& code) { ASSERT_TRUE(VYK::RunLuaCode(code.c_str(), L)) << code; }
    // The text of an expression's result ("return ..."), "<default>" when it gives none.
    std::string Eval(const std::string& expression) {
        std::string out;
        return VYK::LuaEvalString(out, "<default>", "%s", expression.c_str());
    }
    // The results of a call, joined by spaces ("" for none).
    std::string Call(const std::string& call) {
        return Eval("local r = {" + call + "} local t = {} for i = 1, select('#', unpack(r)) do "
                    "t[i] = tostring(r[i]) end return table.concat(t, ' ')");
    }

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
    // The lines reported since the last call, joined by '|'.
    std::string Reported() {
        const std::string text = Eval("return table.concat(Lines, '|')");
        ClearLines();
        return text;
    }

    // The object under a script global of that name, known to the engine's object table.
    VYK::GameObject* NameGlobal(GlobalObjects& lookup, const char* global, VYK::GameObject* o) {
        lookup.names[o] = global;
        lua_newtable(L);
        lua_pushlightuserdata(L, o);
        lua_setfield(L, -2, "__cobject");
        lua_setglobal(L, global);
        Run(std::string("__cobjectToCObject[") + global + ".__cobject] = " + global);
        return o;
    }

    lua_State* L = nullptr;

private:
    VYK::IScriptObjectLookup* m_previous = nullptr;
    bool m_lookupSet = false;
};

// The session as a test fixture of its own, over an in-memory root file system.
class HostState : public ::testing::Test, public ScriptSession {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override { Open(); }
    void TearDown() override { Close(); }

    TestSupport::ScopedMemoryRoot root;
};

}  // namespace ScriptTest
