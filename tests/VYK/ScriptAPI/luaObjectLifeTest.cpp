// Objects made, copied and destroyed by scripts: the class system's hooks, the liveness test on
// the objects they take, ChangeEntity's class test and the inert group functions.
#include "VYK/ScriptAPI/luaObjectLife.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ScriptAPI/ObjectScriptSupport.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geRealm.h"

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

// Bulk placement: "Tree" is a class without a table of its own, "Walker" one whose objects get
// theirs at once. Each test names its unknown classes for itself: the memo of the last unknown
// class lives as long as the process.
class PlacementScript : public ObjectLifeScript {
protected:
    void SetUp() override {
        ObjectLifeScript::SetUp();
        Run("DefineClass('Tree') DefineClass('Walker')");
        ObjectTest::MakeClass("Tree");
        ObjectTest::MakeClass("Walker").classflags = cfLuaObject;
        m_walk = RegisterStateName(QAR::StrID("walk"));
    }
    // The one object of the class on the map.
    GameObject* Placed(const char* className) {
        GameObject* found = nullptr;
        for (const auto& [object, entry] : map.entries)
            if (object->GetClassName() == QAR::StrID(className)) {
                EXPECT_EQ(found, nullptr) << "more than one " << className;
                found = object;
            }
        EXPECT_NE(found, nullptr) << className;
        return found;
    }
    static std::string Axis(const GameObject* object) {
        QAR::Point axis;
        object->GetAxis(axis);
        return std::to_string(axis.x) + " " + std::to_string(axis.y) + " " + std::to_string(axis.z);
    }
    // The invalid-class reports since the last call, joined by '|'.
    std::string InvalidClasses() {
        static const std::regex report("Object of invalid class '[^']*' present on map");
        const std::string text = Reported();
        std::string out;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), report); it != std::sregex_iterator(); ++it)
            out += (out.empty() ? "" : "|") + it->str();
        return out;
    }
    int32_t m_walk = 0;
};

TEST_F(PlacementScript, PlaceAndInit2PlacesWithDefaultsUnderOneHold) {
    Run("PlaceAndInit2('Tree', 1000, 2000)");
    GameObject* tree = Placed("Tree");
    EXPECT_EQ(tree->m_ptPos, (QAR::Point{1000, 2000, QAR::NoZ}));
    EXPECT_EQ(tree->GetAngle(), 0);
    EXPECT_EQ(tree->m_scale, 100);
    EXPECT_EQ(Axis(tree), "0 0 4096");
    EXPECT_EQ(tree->m_state, GetDefaultStateIndex());
    EXPECT_TRUE(tree->GetFlags() & gofPermanent);
    // Every refresh of the placement was held back; the one resume runs them together.
    EXPECT_EQ(realm.releases, 1);
    EXPECT_GT(realm.refreshes, 0);
    EXPECT_EQ(realm.unsuspendedRefreshes, 0);
    EXPECT_FALSE(realm.suspended);
    EXPECT_EQ(Reported(), "");
}

TEST_F(PlacementScript, NumbersFallBackToTheirDefaults) {
    // A numeric string is a number; any other value is the default, never an error.
    Run("PlaceAndInit2('Tree', '1500', {}, 'high', 90, 200, 0, 4096, 0, 'walk', 'ignored', 7)");
    GameObject* tree = Placed("Tree");
    EXPECT_EQ(tree->m_ptPos, (QAR::Point{1500, 0, QAR::NoZ}));
    EXPECT_EQ(tree->GetAngle(), 90 * 60);
    EXPECT_EQ(tree->m_scale, 200);
    EXPECT_EQ(Axis(tree), "0 4089 0");  // normalised by one Newton step
    EXPECT_EQ(tree->m_state, m_walk);
    Release(tree);
    // The state by number is the state of that name.
    Run("PlaceAndInit2('Tree', nil, 300, 40, nil, nil, nil, nil, nil, " + std::to_string(m_walk) + ")");
    tree = Placed("Tree");
    EXPECT_EQ(tree->m_ptPos, (QAR::Point{0, 300, 40}));
    EXPECT_EQ(tree->m_state, GetStateIndex(QAR::StrID(std::to_string(m_walk).c_str())));
    EXPECT_EQ(Reported(), "");
}

TEST_F(PlacementScript, PlaceAndInitTakesPointsAndRaisesOnOthers) {
    Run("PlaceAndInit('Walker', point(700, 800, 5), 45, 150, point(4096, 0, 0), 'walk')");
    GameObject* walker = Placed("Walker");
    EXPECT_EQ(walker->m_ptPos, (QAR::Point{700, 800, 5}));
    EXPECT_EQ(walker->GetAngle(), 45 * 60);
    EXPECT_EQ(walker->m_scale, 150);
    EXPECT_EQ(Axis(walker), "4089 0 0");
    EXPECT_EQ(walker->m_state, m_walk);
    EXPECT_EQ(Outcome("local n = 0 for k, v in pairs(__cobjectToCObject) do n = n + 1 end return n"), "1");
    // A nil axis is the vertical.
    Release(walker);
    Run("PlaceAndInit('Walker', point(1, 2), nil, nil, nil)");
    EXPECT_EQ(Axis(Placed("Walker")), "0 0 4096");
    const struct {
        const char* call;
        const char* raised;
    } cases[] = {
        {"PlaceAndInit('Tree', 5, 6)", "bad argument #2 to 'PlaceAndInit' ('point' expected)"},
        {"PlaceAndInit('Tree', point(1, 2), 0, 100, {})", "bad argument #5 to 'PlaceAndInit' ('point' expected)"},
    };
    for (const auto& c : cases) {
        const std::string outcome = Outcome(c.call);
        EXPECT_EQ(outcome.rfind("raised: ", 0), 0u) << c.call << ": " << outcome;
        EXPECT_NE(outcome.find(c.raised), std::string::npos) << c.call << ": " << outcome;
    }
}

TEST_F(PlacementScript, PlaceAndInit3SetsTheColourBelowTheOpacity) {
    Run("PlaceAndInit3('Tree', 100, 100, nil, 0, 100, 0x102030)");
    GameObject* tree = Placed("Tree");
    EXPECT_EQ(tree->m_ColorModifier, 0x64102030u);
    Release(tree);
    Run("PlaceAndInit3('Tree', 100, 100, nil, 0, 100, nil, 0, 0, 4096)");
    EXPECT_EQ(Placed("Tree")->m_ColorModifier, 0x64646464u);
}

TEST_F(PlacementScript, AnUnknownClassIsReportedOncePerRun) {
    const char* const text = "Object of invalid class 'RunOfOaks' present on map";
    Run("for i = 1, 10 do PlaceAndInit2('RunOfOaks', i, i) end");
    EXPECT_EQ(InvalidClasses(), text);
    // Alternating names report every call; a placement in between starts a new run.
    Run("for i = 1, 2 do PlaceAndInit2('RunOfElms', 1, 1) PlaceAndInit2('RunOfOaks', 1, 1) end");
    EXPECT_EQ(InvalidClasses(), "Object of invalid class 'RunOfElms' present on map|" + std::string(text) +
                                    "|Object of invalid class 'RunOfElms' present on map|" + text);
    Run("PlaceAndInit2('Tree', 1, 1) PlaceAndInit2('RunOfOaks', 1, 1)");
    EXPECT_EQ(InvalidClasses(), text);
    // A name that is no string or number is an unknown class too; nothing is created.
    Run("PlaceAndInit2({}, 1, 1) PlaceAndInit({}, point(1, 1))");
    EXPECT_EQ(InvalidClasses(), "Object of invalid class '' present on map");
    EXPECT_EQ(map.entries.size(), 1u);
    EXPECT_EQ(realm.releases, 1);
}

TEST_F(PlacementScript, AHeldOrLoadingRealmKeepsItsHold) {
    {
        // The caller's own hold: the placement refreshes nothing until it lets go.
        PassEditScope held;
        Run("PlaceAndInit2('Tree', 1000, 2000)");
        EXPECT_TRUE(realm.suspended);
    }
    EXPECT_FALSE(realm.suspended);
    EXPECT_EQ(realm.unsuspendedRefreshes, 0);
    {
        // During a savegame load the hold stays for the load's end.
        LoadingGameScope loading;
        Run("PlaceAndInit2('Walker', 1000, 2000)");
        EXPECT_TRUE(realm.suspended);
        EXPECT_EQ(realm.releases, 1);
    }
    EXPECT_FALSE(IsLoadingGame());
    realm.suspended = false;
}

}  // namespace
}  // namespace VYK
