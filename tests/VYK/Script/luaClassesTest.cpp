// Script class managers: the live tables and the snapshot agree on a class tree with diamonds;
// properties of odd types and failing metamethods read as the neutral values.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ScriptSessionSupport.h"
#include "VYK/Script/luaClasses.h"

namespace {

using VYK::ClassList;

// CObject <- Shape <- (Round, Square) <- Tile (a diamond), and Other beside them.
const char kTree[] = R"(
g_Classes = {}
local function Define(name, parents, props)
  local c = props or {}
  c.__parents = parents
  c.__ancestors = {}
  for _, p in ipairs(parents) do
    if type(p) ~= "string" then break end
    c.__ancestors[p] = true
    for a in pairs(g_Classes[p].__ancestors) do c.__ancestors[a] = true end
  end
  if parents[1] then setmetatable(c, { __index = g_Classes[parents[1]] }) end
  g_Classes[name] = c
end
Define("CObject", {})
Define("Shape", {"CObject"}, { radius = 50, label = "shape", flag = true, Draw = function() end })
Define("Round", {"Shape"})
Define("Square", {"Shape", 7}, { radius = "wide" })
Define("Tile", {"Round", "Square"})
Define("Other", {"CObject"})
function ClassDescendants(name)
  local out = {}
  for n, c in pairs(g_Classes) do if c.__ancestors[name] then out[n] = true end end
  return out
end
)";

// Keeps the ids in the order of the calls, repeats included, so a test can check the first visit
// and also that no class came twice.
class Visits : public VYK::IClassEnum {
public:
    void OnClass(QAR::StrID id) override { seen.push_back(id); }
    ClassList seen;
};

QAR::StrID Id(const char* name) { return QAR::StrID(name); }

// Works on a copy and orders by text. Ancestor lists come from unordered Lua tables, so two right
// answers may differ in order and have to be sorted before they are compared.
ClassList Sorted(ClassList list) {
    std::sort(list.begin(), list.end(), [](QAR::StrID a, QAR::StrID b) { return std::string(a.c_str()) < b.c_str(); });
    return list;
}

// Define inherits properties through the first parent alone but gathers ancestors from all string
// parents. Tile therefore finds radius 50 by way of Round, not "wide" from Square, and still has
// Square as an ancestor. Parents must be defined before their children, since their ancestor
// tables are copied.
class ClassManagerTest : public ScriptTest::HostState {
protected:
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        Run(kTree);
    }
};

TEST_F(ClassManagerTest, LiveAndSnapshotAgreeOnADiamond) {
    VYK::CLuaClassManager& live = VYK::GetLuaClassManager();
    // The snapshot reads the class tables when it is made, so it has to come after the tree; the
    // caller owns it.
    std::unique_ptr<VYK::CLuaStaticClassManager> snapshot(VYK::CreateStaticClassManager());
    ASSERT_NE(snapshot, nullptr);
    const char* names[] = {"CObject", "Shape", "Round", "Square", "Tile", "Other", "Nothing"};
    // The casts give both managers the common interface type, which the braced list needs, and the
    // same checks then run through that interface.
    for (VYK::IClassManager* m : {static_cast<VYK::IClassManager*>(&live), static_cast<VYK::IClassManager*>(snapshot.get())}) {
        EXPECT_TRUE(m->IsKindOf(Id("Tile"), Id("Shape")));
        EXPECT_TRUE(m->IsKindOf(Id("Tile"), Id("CObject")));
        EXPECT_FALSE(m->IsKindOf(Id("Tile"), Id("Other")));
        EXPECT_TRUE(m->IsKindOf(Id("Nothing"), Id("Nothing")));  // itself, though no class
        // A class is not its own ancestor, though IsKindOf does count the class itself.
        EXPECT_FALSE(m->HasAncestor(Id("Tile"), Id("Tile")));
        EXPECT_TRUE(m->IsKindOfAny(Id("Round"), {Id("Other"), Id("Shape")}));
        // The class itself counts in the list form too; Other has no other way to match here.
        EXPECT_TRUE(m->IsKindOfAny(Id("Other"), {Id("Other")}));
        // Round has the ancestors Shape and CObject. Square is a sibling, and meeting it again
        // below Tile does not make it an ancestor of Round.
        EXPECT_FALSE(m->HasAnyAncestor(Id("Round"), {Id("Other"), Id("Square")}));
        EXPECT_FALSE(m->IsClass(Id("Nothing")));
        EXPECT_TRUE(m->IsClass(Id("Tile")));
    }
    for (const char* name : names) {
        ClassList a, b;
        live.GetAncestors(Id(name), a);
        snapshot->GetAncestors(Id(name), b);
        // Ancestors are compared as sets, but parents further down without sorting, because their
        // order has a meaning: the first one supplies the inherited properties.
        EXPECT_EQ(Sorted(a), Sorted(b)) << name;
        live.GetParents(Id(name), a);
        snapshot->GetParents(Id(name), b);
        EXPECT_EQ(a, b) << name;
    }
    ClassList ancestors;
    snapshot->GetAncestors(Id("Tile"), ancestors);
    // Shape and CObject are reached through both Round and Square and are still listed once.
    EXPECT_EQ(Sorted(ancestors), Sorted({Id("CObject"), Id("Shape"), Id("Round"), Id("Square")}));
    // The old entry shows that the call replaces the list instead of adding to it.
    ClassList parents{Id("stale")};
    live.GetParents(Id("Square"), parents);
    EXPECT_EQ(parents, ClassList{Id("Shape")});  // the number 7 is skipped
    // An unknown class also clears the list, here the Shape left by the call before.
    snapshot->GetParents(Id("Nothing"), parents);
    EXPECT_TRUE(parents.empty());
}

TEST_F(ClassManagerTest, EnumerationVisitsCObjectFirstThenEachDescendantOnce) {
    Visits live;
    VYK::GetLuaClassManager().EnumClasses(live);
    ASSERT_FALSE(live.seen.empty());
    // ClassDescendants does not return CObject, whose ancestor table is empty, so the manager has
    // to visit it by itself.
    EXPECT_EQ(live.seen[0], Id("CObject"));
    // Comparing the whole sorted list also catches a double visit: Tile, below two branches, must
    // appear once among the six.
    EXPECT_EQ(Sorted(live.seen), Sorted({Id("CObject"), Id("Shape"), Id("Round"), Id("Square"), Id("Tile"), Id("Other")}));
    std::unique_ptr<VYK::CLuaStaticClassManager> snapshot(VYK::CreateStaticClassManager());
    Visits fromSnapshot;
    snapshot->EnumClasses(fromSnapshot);
    EXPECT_EQ(fromSnapshot.seen.size(), live.seen.size());
    // The snapshot does not see later changes.
    Run("g_Classes.Late = { __parents = {}, __ancestors = { CObject = true } }");
    EXPECT_FALSE(snapshot->IsClass(Id("Late")));
    EXPECT_TRUE(VYK::GetLuaClassManager().IsClass(Id("Late")));
}

TEST_F(ClassManagerTest, EnumerationWithoutADescendantTableVisitsOnlyCObject) {
    // A result that is not a table counts as no descendants, and the visit of CObject remains.
    Run("function ClassDescendants() return 5 end");
    Visits visits;
    VYK::GetLuaClassManager().EnumClasses(visits);
    EXPECT_EQ(visits.seen, ClassList{Id("CObject")});
    // When the function raises an error, not even CObject is visited, so the script call has to
    // come before the first visit.
    Run("function ClassDescendants() error('broken') end");
    Visits none;
    VYK::GetLuaClassManager().EnumClasses(none);
    EXPECT_TRUE(none.seen.empty());
}

TEST_F(ClassManagerTest, PropertiesOfEveryTypeReadAsTheirNeutralValues) {
    VYK::CLuaClassManager& live = VYK::GetLuaClassManager();
    // The neutral values are -1 for an integer and the empty string for a text. The Has columns
    // follow the stored type: the number 50 does not read as a string although Lua could convert
    // it, and the boolean true reads as 1 without counting as a number.
    struct Case {
        const char* cls;
        const char* key;
        int32_t asInt;
        const char* asString;
        bool number, string, function;
    };
    const Case cases[] = {
        {"Round", "radius", 50, "", true, false, false},  // inherited through the metatable
        {"Square", "radius", -1, "wide", false, true, false},
        {"Round", "label", -1, "shape", false, true, false},
        {"Round", "flag", 1, "", false, false, false},
        {"Round", "Draw", -1, "", false, false, true},
        {"Round", "missing", -1, "", false, false, false},
        {"Nothing", "radius", -1, "", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(live.GetInt(Id(c.cls), Id(c.key)), c.asInt) << c.cls << "." << c.key;
        EXPECT_EQ(live.GetString(Id(c.cls), Id(c.key)), c.asString) << c.cls << "." << c.key;
        EXPECT_EQ(live.HasNumber(Id(c.cls), Id(c.key)), c.number) << c.cls << "." << c.key;
        EXPECT_EQ(live.HasString(Id(c.cls), Id(c.key)), c.string) << c.cls << "." << c.key;
        EXPECT_EQ(live.HasFunction(Id(c.cls), Id(c.key)), c.function) << c.cls << "." << c.key;
    }
    // A read must leave the Lua stack as it was; a value left behind by a call would pile up over
    // many reads.
    const int top = lua_gettop(L);
    EXPECT_EQ(live.GetInt(Id("Round"), Id("radius")), 50);
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ClassManagerTest, AFailingMetamethodReadsAsNil) {
    // This replaces the metatable that Define set, so a lookup of a field Other does not hold
    // itself now runs into the error.
    Run("setmetatable(g_Classes.Other, { __index = function() error('no such field') end })");
    VYK::CLuaClassManager& live = VYK::GetLuaClassManager();
    const int top = lua_gettop(L);
    EXPECT_EQ(live.GetInt(Id("Other"), Id("radius")), -1);
    EXPECT_EQ(live.GetString(Id("Other"), Id("label")), "");
    // The ancestor table is a field of the class itself, so this lookup does not reach the failing
    // metamethod.
    EXPECT_TRUE(live.IsKindOf(Id("Other"), Id("CObject")));
    Run("setmetatable(g_Classes, { __index = function() error('no class') end })");
    // The error comes from the class table itself this time and reads as "no such class".
    EXPECT_FALSE(live.IsClass(Id("Missing")));
    EXPECT_EQ(lua_gettop(L), top);
}

TEST_F(ClassManagerTest, NoClassTableAnswersNothing) {
    // With a number in place of the class table, questions get false or the neutral value instead
    // of a Lua error.
    Run("g_Classes = 3");
    VYK::CLuaClassManager& live = VYK::GetLuaClassManager();
    EXPECT_FALSE(live.IsClass(Id("Tile")));
    EXPECT_FALSE(live.HasAncestor(Id("Tile"), Id("Shape")));
    EXPECT_EQ(live.GetInt(Id("Tile"), Id("radius")), -1);
}

}  // namespace
