// Entity, state name and terrain texture questions from scripts, over entities built in code.
#include "VYK/ScriptAPI/luaEntities.h"

#include <gtest/gtest.h>

#include "PointScriptSupport.h"
#include "VYK/Map/trTypes.h"
#include "VYK/World/geStaticClassData.h"
#include "World/WorldFakes.h"
#include "World/geEntityTestSupport.h"

namespace {

// States idle (0), walk (1), work (2); spot types Origin and Hit; the entities base (sizes in its
// walk state), its heirs and single; the class "Hut" shows base.
class EntityFunctions : public ScriptTest::PointScript {
protected:
    // The base fixture comes first because L is used from here on. The tables are emptied before
    // AddFamily, so the state and spot numbers the tests spell out do not depend on what ran
    // earlier.
    void SetUp() override {
        PointScript::SetUp();
        EntityTest::ResetEntityTables();
        family = EntityTest::AddFamily();
        // GetState hands out a const state, hence the cast. Only the walk record gets sizes, so a
        // size of 0 0 for base means another state was asked.
        auto& walk = const_cast<VYK::Entity::State&>(*family.base->GetState(false, 1));
        walk.sizeWidth = 300;
        walk.sizeHeight = 450;
        // The radius of 300 expected below is not set here, and it is not the distance to this
        // box's farthest corner, which is about 71.
        VYK::GetEntityExtents().maxSurfacesBox = QAR::Box{{-10, -20, 0}, {30, 40, 50}};
        ObjectTest::MakeClass("Hut").entity = family.base;
        VYK::RegisterEntityFunctions(L);
    }
    // The order matters: Run needs the script state, so it precedes PointScript::TearDown, and the
    // classes go before the entity tables because "Hut" points at base. Reading the terrain types
    // again with the global gone keeps this test's terrains from the next one.
    void TearDown() override {
        Run("TerrainTextures = nil");
        VYK::ReadTerrainTypes();
        VYK::DestroyStaticClassData();
        EntityTest::ResetEntityTables();
        PointScript::TearDown();
    }
    EntityTest::Family family{};
};

TEST_F(EntityFunctions, EntitiesAndTheirStates) {
    // Each pair is a Lua expression and its printed results, several results being joined by a
    // space.
    ExpectResults({
        {"IsValidEntity('base')", "true"},
        {"IsValidEntity('nobody')", "false"},
        {"IsValidEntity('')", "false"},
        {"GetEntityBoundingBox('base')", "(-50, -50, 0)-(50, 50, 200)"},
        {"GetEntityBoundingBox('base', 2)", "(0, 0, 0)-(0, 0, 0)"},  // base lacks work
        {"GetEntityBoundingBox('heir', 1)", "(-50, -50, 0)-(50, 50, 200)"},  // inherited walk
        {"GetEntityBoundingBox('nobody')", "(0, 0, 0)-(0, 0, 0)"},
        {"GetEntitySize('base', 1)", "300 450"},
        {"GetEntitySize('heir', 1)", "300 450"},  // the record of the inherited state
        {"GetEntitySize('base')", "0 0"},
        {"GetEntitySize('nobody', 1)", "0 0"},
        {"GetEntityMaxSurfacesBox()", "(-10, -20, 0)-(30, 40, 50)"},
        {"GetEntityMaxSurfacesRadius()", "300"},
    });
    // pairs() has no fixed order, so the entries are sorted before joining. "heir2=true" precedes
    // "heir=true" because '2' sorts before '='.
    EXPECT_EQ(Eval("local n = {} for k, v in pairs(GetAllEntities()) do n[#n + 1] = k .. '=' .. tostring(v) end "
                   "table.sort(n) return table.concat(n, ' ')"),
              "base=true heir2=true heir=true single=true");
}

TEST_F(EntityFunctions, StateAndSpotNames) {
    // The first index past the three states is 3. The two name formats put a prefix before the
    // capitalised name and leave the bare prefix when the number has no name; spot types count
    // from 0x100000, so 0x100002 is the first without one.
    ExpectResults({
        {"GetStateName(1)", "walk"},
        {"GetStateName(3)", ""},
        {"GetStateName(-1)", ""},
        {"GetStateIdx('work')", "2"},
        {"GetStateIdx('fly')", "-1"},
        {"GetStateNameFormat(0)", "esIdle"},
        {"GetStateNameFormat(99)", "es"},
        {"GetSpotNameByType(0x100000)", "spOrigin"},
        {"GetSpotNameByType(0x100001)", "spHit"},
        {"GetSpotNameByType(0x100002)", "sp"},
        {"GetSpotNameByType(5)", "sp"},
    });
}

// Two arguments are (name, state); any other count is (name) alone and must then be one.
TEST_F(EntityFunctions, ArgumentFormsAndErrorResults) {
    // Each entry is the call, its printed result and a text expected in the report. The result on
    // error differs by function: an empty box, false, -1 or no value.
    ExpectErrors({
        {"GetEntityBoundingBox('base', 1, 2)", "(0, 0, 0)-(0, 0, 0)", "1 expected, got 3"},
        {"GetEntityBoundingBox()", "(0, 0, 0)-(0, 0, 0)", "1 expected, got 0"},
        {"GetEntityBoundingBox('base', 'x')", "(0, 0, 0)-(0, 0, 0)", "arg 2"},
        {"GetEntitySize('base', 1, 2)", "false", "1 expected, got 3"},
        {"GetEntitySize(false)", "false", "arg 1"},
        {"GetStateIdx()", "-1", "1 expected, got 0"},
        {"GetStateName('walk')", "", "arg 1"},
        {"IsValidEntity()", "", "1 expected, got 0"},
        {"GetEntityAnimSpeedModifier('Hut')", "", "2 expected, got 1"},
        {"GetTerrainTextureFiles()", "", "1 expected, got 0"},
    });
}

TEST_F(EntityFunctions, AnimationSpeedModifierOfAClassState) {
    // The script names a class, but the value lands in the state of the entity behind it, as the
    // direct read below confirms.
    Run("SetEntityAnimSpeedModifier('Hut', 1, 150)");
    EXPECT_EQ(family.base->GetState(false, 1)->animSpeed, 150);
    ExpectResults({
        {"GetEntityAnimSpeedModifier('Hut', 1)", "150"},
        {"GetEntityAnimSpeedModifier('Hut', 0)", "100"},
        {"GetEntityAnimSpeedModifier('Hut', 2)", ""},  // base has no work state
        {"GetEntityAnimSpeedModifier('Barn', 0)", ""},
    });
    // Neither call has a state to write to. Idle still at 100 shows that a missing state does not
    // fall back to state 0.
    Run("SetEntityAnimSpeedModifier('Hut', 2, 10) SetEntityAnimSpeedModifier('Barn', 0, 10)");
    EXPECT_EQ(family.base->GetState(false, 0)->animSpeed, 100);
}

TEST_F(EntityFunctions, TerrainTextureFilesListOnlyTheNamedOnes) {
    // The indices are written out because a Lua list would start at 1, while terrains are asked
    // for from 0.
    Run("TerrainTextures = { terrains = {"
        "  [0] = { name = 'Grass', diffuse = 'g.dds', normal = 'g_n.dds', specular = 'g_s.dds' },"
        "  [1] = { name = 'Sand', diffuse = 'sand.dds' },"
        "  [2] = { name = 'Bare', specular = 'bare_s.dds' } } }");
    VYK::ReadTerrainTypes();
    // Absent textures leave no hole: Bare's only file must sit at index 1 for table.concat to find
    // it. Unknown terrains are asked without concat, which would raise an error on nil.
    ExpectResults({
        {"table.concat(GetTerrainTextureFiles(0), ',')", "g.dds,g_n.dds,g_s.dds"},
        {"table.concat(GetTerrainTextureFiles(1), ',')", "sand.dds"},
        {"table.concat(GetTerrainTextureFiles(2), ',')", "bare_s.dds"},
        {"GetTerrainTextureFiles(3)", ""},
        {"GetTerrainTextureFiles(-1)", ""},
    });
}

}  // namespace
