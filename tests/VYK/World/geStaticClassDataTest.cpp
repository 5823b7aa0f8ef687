// Static class data: records filled from the script classes, refilled in place by a reload, and
// the class-list helpers of object queries.
#include <gtest/gtest.h>

#include "ScriptSessionSupport.h"
#include "VYK/Script/luaClasses.h"
#include "VYK/World/geStaticClassData.h"
#include "VYK/ScriptAPI/luaReloadFunctions.h"
#include "World/geEntityTestSupport.h"
#include "support/LogCapture.h"

namespace {

// The values are picked for the edges of filling a record: 250 lies above the upper limit of
// terrain_ao_modifier and -5 below the lower one, "nonesuch" names no entity, and Rock's radius is
// a string where a number belongs. CObject has no fields besides its parent tables, so its record
// shows the defaults. ClassDescendants returns a set keyed by name and leaves out the class asked
// for, since no class is listed among its own ancestors.
const char kClasses[] = R"(
g_Classes = {
  CObject = { __parents = {}, __ancestors = {} },
  Tree = { __parents = { "CObject" }, __ancestors = { CObject = true },
           __enumflags = 0x400, terrain_ao_modifier = 250, entity = "single", scale_dev = 7,
           ShadowBias = "soft", ParSystem = "leaves", radius = 80, __classflags = 0x10 },
  Rock = { __parents = { "CObject" }, __ancestors = { CObject = true },
           __enumflags = 0x1000, terrain_ao_modifier = -5, entity = "nonesuch", radius = "big" },
  Bush = { __parents = { "CObject" }, __ancestors = { CObject = true }, __enumflags = 0x400 },
}
function ClassDescendants(name)
  local out = {}
  for n, c in pairs(g_Classes) do if c.__ancestors[name] then out[n] = true end end
  return out
end
)";

QAR::StrID Id(const char* name) { return QAR::StrID(name); }

class StaticClassTest : public ScriptTest::HostState {
protected:
    // The order matters: the reload looks up entities by name and reads g_Classes, so both must be
    // in place before it runs.
    void SetUp() override {
        ScriptTest::HostState::SetUp();
        EntityTest::ResetEntityTables();
        EntityTest::AddFamily();
        Run(kClasses);
        VYK::ReloadStaticClasses();
    }
    void TearDown() override {
        // The records hold pointers to entities, so they go before the entity tables are reset.
        VYK::DestroyStaticClassData();
        EntityTest::ResetEntityTables();
        ScriptTest::HostState::TearDown();
    }
};

TEST_F(StaticClassTest, ReloadFillsEveryRecordFromItsClass) {
    const VYK::StaticClassData* tree = VYK::FindStaticClassData(Id("Tree"));
    const VYK::StaticClassData* rock = VYK::FindStaticClassData(Id("Rock"));
    const VYK::StaticClassData* object = VYK::FindStaticClassData(Id("CObject"));
    ASSERT_NE(tree, nullptr);
    ASSERT_NE(rock, nullptr);
    ASSERT_NE(object, nullptr);
    // The script gives 0x400 and the fill adds bit 0, hence 0x401.
    EXPECT_EQ(tree->enumflags, 0x401u);
    EXPECT_EQ(tree->classflags, 0x10u);
    // The modifier is clamped to 0..100: 250 becomes 100 here and Rock's -5 becomes 0 below.
    EXPECT_EQ(tree->terrain_ao_modifier, 100);
    EXPECT_EQ(rock->terrain_ao_modifier, 0);
    EXPECT_EQ(object->terrain_ao_modifier, 0);  // missing: -1, clamped
    EXPECT_EQ(tree->radius, 80);
    EXPECT_EQ(rock->radius, 0);  // not a number
    EXPECT_EQ(object->radius, 0);
    EXPECT_EQ(tree->scale_dev, 7);
    EXPECT_EQ(rock->scale_dev, 0);  // missing: 0, not the -1 that sets every bit
    EXPECT_EQ(object->enumflags, 1u);  // missing: 0 with bit 0
    EXPECT_EQ(tree->entity, VYK::FindEntity(Id("single")));
    // A name without an entity leaves a null pointer; the record itself is still made.
    EXPECT_EQ(rock->entity, nullptr);
    EXPECT_EQ(tree->ShadowBias, Id("soft"));
    EXPECT_EQ(tree->ParSystem, "leaves");
    EXPECT_EQ(rock->ParSystem, "");
    EXPECT_EQ(tree->classId, Id("Tree"));
}

// A class without its numeric fields reads 0 for each (the fade distances -1: the entity's own) and
// the log names the class and the fields; a boolean counts as a value.
TEST_F(StaticClassTest, MissingNumbersReadAsTheirDefaultAndAreLogged) {
    // The capture is set up after the fixture's own reload, so the text searched below comes from
    // the second reload.
    TestSupport::LogCapture log;
    Run("g_Classes.Bare = { __parents = { 'CObject' }, __ancestors = { CObject = true }, pfclass = true }");
    VYK::ReloadStaticClasses();
    const VYK::StaticClassData* bare = VYK::FindStaticClassData(Id("Bare"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->gameflags, 0u);  // not one flag, "destroyed" least of all
    EXPECT_EQ(bare->classflags, 0u);
    EXPECT_EQ(bare->enumflags, 1u);
    EXPECT_EQ(bare->minimap_size, 0);
    // The script's true is stored as 1.
    EXPECT_EQ(bare->pfclass, 1);
    EXPECT_EQ(bare->fade_distance_min, -1);
    EXPECT_EQ(bare->fade_distance_max, -1);
    EXPECT_EQ(bare->fade_distance_range, -1);
    const std::string text = log.Text();
    const size_t line = text.find("Class Bare has no number for __enumflags, __gameflags, __classflags, scale_dev");
    ASSERT_NE(line, std::string::npos) << text;
    // Only the rest of Bare's own line is kept, otherwise a field named in another class's line
    // could satisfy or spoil the searches below. Without a closing newline the length is huge and
    // substr cuts it at the end of the text.
    const std::string rest = text.substr(line, text.find('\n', line) - line);
    EXPECT_NE(rest.find("fade_distance_min"), std::string::npos) << rest;
    EXPECT_EQ(rest.find("pfclass"), std::string::npos) << rest;
    EXPECT_NE(rest.find(": read as 0"), std::string::npos) << rest;
}

TEST_F(StaticClassTest, ReloadChangesValuesButNotAddresses) {
    // These pointers are taken before the reload and read again after it, as a holder of a record
    // would do.
    const VYK::StaticClassData* before[] = {VYK::FindStaticClassData(Id("Tree")), VYK::FindStaticClassData(Id("Rock")),
                                            VYK::FindStaticClassData(Id("Bush")), VYK::FindStaticClassData(Id("CObject"))};
    VYK::IClassManager* snapshot = VYK::GetStaticClassManager();
    ASSERT_NE(snapshot, nullptr);
    // A different field changes in each class, so a record filled from the wrong class would show.
    Run("g_Classes.Tree.radius = 90 g_Classes.Rock.scale_dev = 3 g_Classes.Bush.__enumflags = 0x800 "
        "g_Classes.CObject.minimap_size = 2");
    VYK::ReloadStaticClasses();
    EXPECT_EQ(VYK::FindStaticClassData(Id("Tree")), before[0]);
    EXPECT_EQ(VYK::FindStaticClassData(Id("Rock")), before[1]);
    EXPECT_EQ(VYK::FindStaticClassData(Id("Bush")), before[2]);
    EXPECT_EQ(VYK::FindStaticClassData(Id("CObject")), before[3]);
    // Reading through the old pointers shows that the records were refilled in place, not merely
    // found at an equal address.
    EXPECT_EQ(before[0]->radius, 90);
    EXPECT_EQ(before[1]->scale_dev, 3);
    // The flags are replaced, not merged: the earlier 0x400 is gone and only 0x800 with bit 0
    // remains.
    EXPECT_EQ(before[2]->enumflags, 0x801u);
    EXPECT_EQ(before[3]->minimap_size, 2);
    EXPECT_EQ(VYK::GetStaticClassManager(), snapshot);  // kept, not renewed
}

TEST_F(StaticClassTest, ScriptFunctionReloads) {
    // The function must be registered before the chunk runs, since the chunk calls it right after
    // changing the radius.
    VYK::RegisterStaticClassFunctions(L);
    Run("g_Classes.Tree.radius = 95 ReloadStaticClasses()");
    EXPECT_EQ(VYK::FindStaticClassData(Id("Tree"))->radius, 95);
}

// Commas and blanks both separate names, and empty pieces are skipped. Known classes keep their
// order and their duplicates; unknown names do not stop the parse but are gathered in the error
// text, joined by ", ".
TEST_F(StaticClassTest, ParseClassList) {
    struct Case {
        const char* text;
        std::vector<QAR::StrID> classes;
        const char* error;
    };
    const Case cases[] = {
        {"", {}, ""},
        {"Tree,,Rock", {Id("Tree"), Id("Rock")}, ""},
        {"Tree, Rock", {Id("Tree"), Id("Rock")}, ""},
        {" Tree  Tree ,", {Id("Tree"), Id("Tree")}, ""},
        {"Tree,Stone", {Id("Tree")}, "Stone"},
        {"Stone Gravel", {}, "Stone, Gravel"},
        {"Gravel,Tree, Sand", {Id("Tree")}, "Gravel, Sand"},
    };
    for (const Case& c : cases) {
        // Both outputs start with old contents, so the empty text also proves that each is cleared
        // and not appended to.
        std::vector<QAR::StrID> out{Id("stale")};
        std::string error = "stale";
        VYK::ParseClassList(c.text, out, error);
        EXPECT_EQ(out, c.classes) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST_F(StaticClassTest, GroupAndCommonFlags) {
    // 0x400 and 0x1000 are no group flags at start; 0x400 is one of the script group bits.
    EXPECT_EQ(VYK::GetClassesGroupFlags({}), 0u);
    // Rock carries 0x1001, but only bit 0 is a group flag at this point.
    EXPECT_EQ(VYK::GetClassesGroupFlags({Id("Rock")}), 1u);
    EXPECT_EQ(VYK::GetClassesGroupFlags({Id("Tree"), Id("Rock")}), 1u);
    EXPECT_EQ(VYK::GetClassesGroupFlags({Id("Unknown")}), 0u);  // no record: adds nothing
    VYK::AddGroupFlags(0xFF020400);
    // The union is 0x401 | 0x1001 = 0x1401; the added mask holds 0x400 but not 0x1000, which
    // leaves 0x401.
    EXPECT_EQ(VYK::GetClassesGroupFlags({Id("Tree"), Id("Rock")}), 0x401u);
    // An empty list gives 0, not the all-ones value an AND over nothing would start from.
    EXPECT_EQ(VYK::GetClassesCommonFlags({}), 0u);
    EXPECT_EQ(VYK::GetClassesCommonFlags({Id("Tree"), Id("Bush")}), 0x401u);
    // 0x401 & 0x1001 leaves bit 0 alone.
    EXPECT_EQ(VYK::GetClassesCommonFlags({Id("Tree"), Id("Rock")}), 1u);
    // A class without a record is passed over; counting it as 0 would wipe out Tree's flags.
    EXPECT_EQ(VYK::GetClassesCommonFlags({Id("Tree"), Id("Unknown")}), 0x401u);
}

TEST_F(StaticClassTest, ForwardedQueriesUseTheSnapshot) {
    EXPECT_TRUE(VYK::IsKindOf(Id("Tree"), Id("CObject")));
    EXPECT_TRUE(VYK::IsClass(Id("Bush")));
    EXPECT_FALSE(VYK::IsClass(Id("Stone")));
    EXPECT_TRUE(VYK::HasAncestor(Id("Rock"), Id("CObject")));
    // TearDown destroys the data a second time, so the call has to accept that nothing is left.
    VYK::DestroyStaticClassData();
    EXPECT_EQ(VYK::GetStaticClassManager(), nullptr);
    EXPECT_EQ(VYK::FindStaticClassData(Id("Tree")), nullptr);
    EXPECT_FALSE(VYK::IsClass(Id("Bush")));
}

}  // namespace
