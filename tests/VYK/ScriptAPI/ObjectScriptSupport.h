// Game-object script tests: the world's fakes and pools under the main script state, the object
// functions registered with the world's own lookup, and a class system written in script whose
// instances reach g_CObjectFuncs as their methods, as the game's classes do.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "VYK/ScriptAPI/luaBoxFunctions.h"
#include "VYK/ScriptAPI/luaObject.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geStaticClassData.h"
#include "World/geObjectTestSupport.h"

namespace ObjectScriptTest {

using ObjectTest::GameObject;

// DefineClass(name): a class whose new(cobject) makes the object table and enters it in
// "__cobjectToCObject"; delete does nothing. Outcome(f, ...): f's results as text, or "raised: "
// and the message.
inline const char kClassSystem[] = R"(
__cobjectToCObject = {}
g_Classes = {}
function DefineClass(name)
  local c = setmetatable({}, { __index = g_CObjectFuncs })
  c.__index = c
  function c:new(cobject)
    local o = setmetatable({ __cobject = cobject }, self)
    __cobjectToCObject[cobject] = o
    return o
  end
  function c:delete() end
  g_Classes[name] = c
end
DefineClass("Unit")
DefineClass("Outsider")
function Outcome(f, ...)
  local function pack(...) return select('#', ...), {...} end
  local n, r = pack(pcall(f, ...))
  local t = {}
  for i = 2, n do t[i - 1] = tostring(r[i]) end
  return (r[1] and '' or 'raised: ') .. table.concat(t, ' ')
end
)";

// A realm of 10000 x 10000 units at game time 1000 with the classes "Unit" and "Outsider"
// (cfOutsider), both making their tables at once.
class ObjectScript : public ObjectTest::WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        m_previous = VYK::SetScriptObjectLookup(nullptr);
        VYK::InstallScriptObjectLookup();
        VYK::RegisterPointFunctions(L);
        VYK::RegisterBoxFunctions(L);
        VYK::RegisterCObjectFunctions(L);
        Run(kClassSystem);
        ObjectTest::MakeClass("Unit").classflags = VYK::cfLuaObject;
        ObjectTest::MakeClass("Outsider").classflags = VYK::cfLuaObject | VYK::cfOutsider;
        realm.terrainBox = QAR::Box{{0, 0, QAR::NoZ}, {10000, 10000, QAR::NoZ}};
        clock.gameTime = 1000;
    }
    void TearDown() override {
        VYK::SetScriptObjectLookup(m_previous);
        WorldFixture::TearDown();
    }

    // A new object under the script global of that name.
    GameObject* Named(const char* global, const char* className = "Unit", const QAR::Point& pos = {100, 100, 0}) {
        GameObject* object = Make(className, pos);
        VYK::PushGameObject(object, L);
        lua_setglobal(L, global);
        return object;
    }
    // The results of the statements' returns joined by spaces, or "raised: " and the message.
    std::string Outcome(const std::string& code) {
        return Eval(("return Outcome(function() " + code + " end)").c_str());
    }
    // The reported lines since the last call, joined by '|'.
    std::string Reported() {
        std::string text;
        for (const std::string& line : Lines()) text += (text.empty() ? "" : "|") + line;
        ClearLines();
        return text;
    }
    // Calls refused with their rows' error results, each reporting a text that holds `reported`.
    struct RefusedCall {
        const char* call;
        const char* result;
        const char* reported;
    };
    void ExpectRefused(std::initializer_list<RefusedCall> calls) {
        for (const RefusedCall& c : calls) {
            EXPECT_EQ(Outcome(std::string("return ") + c.call), c.result) << c.call;
            EXPECT_NE(Reported().find(c.reported), std::string::npos) << c.call;
        }
    }
    // Calls that give their results (as Outcome shows them) and report nothing.
    struct ResultCase {
        const char* call;
        const char* result;
    };
    void ExpectResults(std::initializer_list<ResultCase> calls) {
        for (const ResultCase& c : calls) {
            EXPECT_EQ(Outcome(std::string("return ") + c.call), c.result) << c.call;
            EXPECT_EQ(Reported(), "") << c.call;
        }
    }
    // Destroys the object and lets the map release its record, as a frame does.
    void Release(GameObject* object) {
        VYK::DestroyGameObject(object, false);
        map.CollectGarbage();
        map.CollectGarbage();
    }

private:
    VYK::IScriptObjectLookup* m_previous = nullptr;
};

}  // namespace ObjectScriptTest
