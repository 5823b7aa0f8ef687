// Objects made, copied and destroyed by scripts: the class system's hooks, the liveness test on
// the objects they take, ChangeEntity's class test and the inert group functions.
#include "VYK/ScriptAPI/luaObjectLife.h"

#include <gtest/gtest.h>

#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"

namespace VYK {
namespace {

using ObjectTest::GameObject;

// Tables whose delete is counted in Deleted (by name and argument).
class ObjectLifeScript : public ObjectScriptTest::ObjectScript {
protected:
    void SetUp() override {
        ObjectScript::SetUp();
        Run("objlist = {} function objlist:new() return { userdatatype__ = 'objlist' } end "
            "Deleted = '' "
            "function g_Classes.Unit:delete(...) Deleted = Deleted .. self.name .. tostring(...) .. ' ' end");
    }
    GameObject* NamedUnit(const char* global) {
        GameObject* object = Named(global);
        Run((std::string(global) + ".name = '" + global + "'").c_str());
        return object;
    }
};

TEST_F(ObjectLifeScript, PlaceObjectMakesAnUnplacedObjectOrRaises) {
    // No table is made for it: the class system enters its own.
    EXPECT_EQ(Outcome("local t = {} local u = __PlaceObject('Unit', t) local before = __cobjectToCObject[u] "
                      "t.__cobject = u __cobjectToCObject[u] = t "
                      "return type(u), before, IsValid(t), tostring(g_CObjectFuncs.GetPos(t))"),
              "userdata nil true (-2147483648, -2147483648, -2147483648)");
    const struct {
        const char* call;
        const char* raised;
    } cases[] = {
        {"__PlaceObject({}, {})", "bad argument #1 to '__PlaceObject' (string expected, got table)"},
        {"__PlaceObject('Unit', 5)", "bad argument #2 to '__PlaceObject' (table expected, got number)"},
        {"__PlaceObject('Nobody', {})", "(class without static class data)"},
    };
    for (const auto& c : cases) {
        const std::string outcome = Outcome(std::string("return ") + c.call);
        EXPECT_EQ(outcome.rfind("raised: ", 0), 0u) << c.call << ": " << outcome;
        EXPECT_NE(outcome.find(c.raised), std::string::npos) << c.call << ": " << outcome;
    }
    // A number is a class name too: no data for it, refused the same way.
    EXPECT_NE(Outcome("return __PlaceObject(5, {})").find("static class data"), std::string::npos);
}

TEST_F(ObjectLifeScript, DestroyObjectDeletesOnlyTheAttachmentsTables) {
    GameObject* a = NamedUnit("A");
    GameObject* b = NamedUnit("B");
    Attach(a, b);
    EXPECT_EQ(Outcome("__DestroyObject(1, 2, A) return IsValid(A), IsValid(B), Deleted"), "false false Btrue ");
    EXPECT_TRUE(a->GetFlags() & gofDestroyed);
    // A stale or foreign "__cobject", and anything that is no object table, destroys nothing.
    GameObject* c = NamedUnit("C");
    Release(a);
    EXPECT_EQ(Outcome("__DestroyObject(A) __DestroyObject({ __cobject = C.__cobject }) __DestroyObject() "
                      "__DestroyObject(C, 5) return IsValid(C)"),
              "true");
    EXPECT_FALSE(c->GetFlags() & gofDestroyed);
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectLifeScript, CloneChangeEntityAndDetach) {
    GameObject* a = NamedUnit("A");
    EXPECT_EQ(Outcome("return A:ChangeEntity('Rock')"), "false");
    EXPECT_EQ(Outcome("return A.entity"), "nil");
    EXPECT_EQ(Outcome("local copy = A:Clone() return IsValid(copy), copy ~= A"), "true true");
    GameObject* gone = NamedUnit("Gone");
    Release(gone);
    EXPECT_EQ(Outcome("return Gone:Clone()"), "0");
    EXPECT_NE(Reported().find("'luaGameObject' expected"), std::string::npos);
    Run("A:DetachFromMap()");
    EXPECT_EQ(a->m_ptPos, kInvalidPos);
    EXPECT_EQ(Reported(), "");
}

TEST_F(ObjectLifeScript, GroupFunctionsAreInert) {
    // No results: each call but the last stands for one nil.
    EXPECT_EQ(Outcome("return Group(), Ungroup(1, 2), GenerateGroupIDs({}), CleanupGroupIDs(nil, 'x')"), "nil nil nil");
    EXPECT_EQ(Outcome("return g_CObjectFuncs.GetGroupID(), g_CObjectFuncs.IsGrouped(5, 6), "
                      "g_CObjectFuncs.SetGroupID(), __DumpObjPropsForSave() == ''"),
              "-1 false nil true");
    EXPECT_EQ(Outcome("local list = g_CObjectFuncs.GetObjectsInGroup('any') return list.userdatatype__, #list"), "objlist 0");
}

}  // namespace
}  // namespace VYK
