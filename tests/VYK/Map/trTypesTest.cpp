// Terrain types from the scripts, transitions, the type remap and the surfaces remap.
#include <gtest/gtest.h>

#include "ScriptSessionSupport.h"
#include "VYK/Map/trTypes.h"

namespace {

// Checks how script tables become terrain types, how pairs of types get a transition type, and how
// two remaps redirect type indices. A test runs Lua that fills TerrainTextures and
// TransitionTerrains, calls ReadTerrainTypes to load them, then queries the result by index or
// name. The loaded types and both remaps outlive a single test, so TearDown empties the script
// tables, reads them again and clears the surfaces remap before the base class shuts down.
class TerrainTypes : public ScriptTest::HostState {
protected:
    void TearDown() override {
        Run("TerrainTextures = nil TransitionTerrains = nil");
        VYK::ReadTerrainTypes();
        VYK::SurfacesTerrainRemap::Clear();
        HostState::TearDown();
    }
};

// The count is the highest index plus one, so indices 1 and 5 give 6, with index 0 and the gaps
// holding unnamed types.
TEST_F(TerrainTypes, HighestIndexSetsTheCountAndGapsStayUnnamed) {
    Run("TerrainTextures = { terrains = {"
        "  [1] = { name = 'Sand', diffuse = 'sand.dds', tiles = '2.5', angle = 30, vertical = true,"
        "          specular_color = 255 },"
        "  [5] = { name = 'Rock', noAO = 1 } } }");
    VYK::ReadTerrainTypes();
    ASSERT_EQ(VYK::GetTerrainTypeCount(), 6);
    for (int32_t i : {0, 2, 3, 4}) EXPECT_EQ(VYK::TerrainTypeRemap::Get(i).name, "") << i;
    const VYK::TerrainType& sand = VYK::TerrainTypeRemap::Get(1);
    EXPECT_EQ(sand.name, "Sand");
    EXPECT_EQ(sand.editorPicture, "UI/editor/sand.dds");
    // The script gives tiles as the string '2.5', which is converted to a number; Rock gives none
    // and gets 4.
    EXPECT_FLOAT_EQ(sand.tiles, 2.5f);
    EXPECT_EQ(sand.angle, 30);
    EXPECT_TRUE(sand.vertical);
    EXPECT_FALSE(sand.noAO);
    EXPECT_EQ(sand.specularColor, 255);
    EXPECT_FLOAT_EQ(VYK::TerrainTypeRemap::Get(5).tiles, 4.0f);
    EXPECT_TRUE(VYK::TerrainTypeRemap::Get(5).noAO);
    // A type byte past the table answers type 0.
    EXPECT_EQ(&VYK::TerrainTypeRemap::Get(6), &VYK::TerrainTypeRemap::Get(0));
    EXPECT_EQ(&VYK::TerrainTypeRemap::Get(255), &VYK::TerrainTypeRemap::Get(0));
}

TEST_F(TerrainTypes, MissingTableGivesOneEmptyTypeAndIndicesAreCapped) {
    VYK::ReadTerrainTypes();
    EXPECT_EQ(VYK::GetTerrainTypeCount(), 1);
    // Index 400 does not fit a type byte, so it neither raises the count above 256 nor displaces
    // 'Last' at 255.
    Run("TerrainTextures = { terrains = { [400] = { name = 'Far' }, [255] = { name = 'Last' } } }");
    VYK::ReadTerrainTypes();
    EXPECT_EQ(VYK::GetTerrainTypeCount(), 256);
    EXPECT_EQ(VYK::FindTerrainTypeIndex("Last"), 255);
}

TEST_F(TerrainTypes, TransitionsAreSymmetricAndRebuiltForANewCount) {
    Run("TerrainTextures = { terrains = { [1] = { name = 'Sand' }, [2] = { name = 'Grass' },"
        "  [3] = { name = 'Mud' } } }"
        "TransitionTerrains = { ['Sand:Grass'] = 'Mud', ['Nonsense'] = 'Mud', ['Sand:Grass:Mud'] = 'Sand' }");
    // A key needs exactly two names: 'Nonsense' has one and 'Sand:Grass:Mud' three, and neither
    // disturbs the valid pair.
    VYK::ReadTerrainTypes();
    EXPECT_EQ(VYK::GetTransitionTerrain(1, 2), 3);
    EXPECT_EQ(VYK::GetTransitionTerrain(2, 1), 3);
    EXPECT_EQ(VYK::GetTransitionTerrain(1, 3), -1);
    // Four types are loaded, so index 4 is just past the table and answers -1, like a pair without
    // a transition.
    EXPECT_EQ(VYK::GetTransitionTerrain(1, 4), -1);
    // More types: the table grows with them, old transitions kept, new ones added.
    Run("TerrainTextures.terrains[9] = { name = 'Snow' } TransitionTerrains = { ['Snow:Mud'] = 'Snow' }");
    VYK::ReadTerrainTypes();
    EXPECT_EQ(VYK::GetTerrainTypeCount(), 10);
    EXPECT_EQ(VYK::GetTransitionTerrain(2, 1), 3);
    EXPECT_EQ(VYK::GetTransitionTerrain(3, 9), 9);
    EXPECT_EQ(VYK::GetTransitionTerrain(9, 3), 9);
    EXPECT_EQ(VYK::GetTransitionTerrain(9, 9), -1);
}

TEST_F(TerrainTypes, FindIsCaseSensitiveAndGoesThroughTheRemap) {
    Run("TerrainTextures = { terrains = { [1] = { name = 'Sand' }, [3] = { name = 'Rock' }, [7] = { name = 'Ice' } } }");
    VYK::ReadTerrainTypes();
    EXPECT_EQ(VYK::FindTerrainTypeIndex("Sand"), 1);
    EXPECT_EQ(VYK::FindTerrainTypeIndex("sand", "SomeEntity"), 0);
    EXPECT_EQ(VYK::FindTerrainTypeIndex("Nothing"), 0);

    // TakeDirty clears the flag it returns, so this drains what loading left and the checks below
    // see just the effect of Set.
    for (int32_t i = 0; i < VYK::GetTerrainTypeCount(); ++i) (void)VYK::TerrainTypeRemap::TakeDirty(i);
    VYK::TerrainTypeRemap::Set(3, 7);
    EXPECT_EQ(VYK::TerrainTypeRemap::Get(3).name, "Ice");
    EXPECT_TRUE(VYK::TerrainTypeRemap::TakeDirty(3));
    EXPECT_FALSE(VYK::TerrainTypeRemap::TakeDirty(3));
    EXPECT_FALSE(VYK::TerrainTypeRemap::TakeDirty(1));
    // Indices 3 and 7 both give Ice now, and the lower one wins.
    EXPECT_EQ(VYK::FindTerrainTypeIndex("Ice"), 3);  // the first index drawing Ice
    // Out of range: nothing.
    VYK::TerrainTypeRemap::Set(3, 8);
    // Eight types are loaded, so valid indices are 0 to 7; a rejected Set keeps the earlier
    // mapping and raises no dirty flag.
    VYK::TerrainTypeRemap::Set(-1, 1);
    EXPECT_EQ(VYK::TerrainTypeRemap::Get(3).name, "Ice");
    EXPECT_FALSE(VYK::TerrainTypeRemap::TakeDirty(3));
    EXPECT_FALSE(VYK::TerrainTypeRemap::TakeDirty(99));
    VYK::TerrainTypeRemap::Reset();
    EXPECT_EQ(VYK::TerrainTypeRemap::Get(3).name, "Rock");
    // Reset marks even index 1 dirty, though it was never remapped.
    EXPECT_TRUE(VYK::TerrainTypeRemap::TakeDirty(1));
}

TEST_F(TerrainTypes, SurfacesRemapFollowsTheSelection) {
    using VYK::SurfacesTerrainRemap::Apply;
    EXPECT_EQ(Apply(4), 4);
    VYK::SurfacesTerrainRemap::Store({{4, 9}}, "Castle");
    EXPECT_EQ(Apply(4), 4);  // stored, not selected
    VYK::SurfacesTerrainRemap::Select("Castle");
    EXPECT_EQ(Apply(4), 9);
    EXPECT_EQ(Apply(5), 5);
    // Storing again under the selected name takes effect without another Select.
    VYK::SurfacesTerrainRemap::Store({{4, 2}}, "Castle");
    EXPECT_EQ(Apply(4), 2);
    // Nothing is stored under 'Hut', so indices pass through unchanged.
    VYK::SurfacesTerrainRemap::Select("Hut");
    EXPECT_EQ(Apply(4), 4);
}

}  // namespace
