// The main script state as the script-function tests use it: opened with an object lookup in place
// and a console that keeps every reported line, with helpers to run code, evaluate expressions and
// join a call's results.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "VYK/App/appConsole.h"
#include "VYK/External/Lua/lua.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/World/geObject.h"

namespace ScriptTest {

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
    // The state with the lookup in place; reported lines collect in the script table Lines.
    void Open(VYK::IScriptObjectLookup& lookup) {
        VYK::ClearPendingConsoleLines();
        VYK::SetConsoleShownQuery([] { return true; });
        VYK::SetLuaDeveloperMode(false);
        L = VYK::InitLuaState();
        ASSERT_NE(L, nullptr);
        m_previous = VYK::SetScriptObjectLookup(&lookup);
        Run("Lines = {} UI = { AddConsoleLog = function(text) Lines[#Lines + 1] = text end } "
            "__cobjectToCObject = {}");
    }
    void Close() {
        VYK::SetScriptObjectLookup(m_previous);
        VYK::DoneLuaState();
        VYK::SetConsoleShownQuery(nullptr);
        VYK::ClearPendingConsoleLines();
    }
    void Run(const std::string& code) { ASSERT_TRUE(VYK::RunLuaCode(code.c_str(), L)) << code; }
    std::string Eval(const std::string& expression) {
        std::string out;
        return VYK::LuaEvalString(out, "<default>", "%s", expression.c_str());
    }
    // The results of a call, joined by spaces ("" for none).
    std::string Call(const std::string& call) {
        return Eval("local r = {" + call + "} local t = {} for i = 1, select('#', unpack(r)) do "
                    "t[i] = tostring(r[i]) end return table.concat(t, ' ')");
    }
    // The lines reported since the last call.
    std::string Reported() {
        const std::string text = Eval("return table.concat(Lines, '|')");
        Run("Lines = {}");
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
};

}  // namespace ScriptTest
