// The renderer module's functions over game data: the files an entity uses (its states, its mesh
// descriptions and the textures of their materials), forced high-resolution textures taking only
// live objects, the influence grid handed to the terrain renderer, and the grass report over a
// realm's terrain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScriptAPI/ObjectEntityScriptSupport.h"
#include "ScriptAPI/TerrainScriptSupport.h"
#include "VYK/Map/trGrass.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/ScriptAPI/luaRenderer.h"
#include "VYK/ScriptAPI/luaZQEngine.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Frame/zqEngine.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Texture/txTexture.h"
#include "support/LogCapture.h"

namespace {

// Stands in for the engine's material lookup with a plain list of pointers. It does not own them,
// so whoever fills the list must keep the materials alive while the lookup is installed.
class NamedMaterials final : public ZQ::IMaterialManager {
public:
    void LoadBinaryMaterials() override {}
    // Walks the list in order and compares name ids, so the first of two materials with the same
    // name wins. An unknown name, or an empty list, gives null.
    ZQ::Material* FindMaterial(const char* name) override {
        for (ZQ::Material* m : materials)
            if (m->name == QAR::StrID(name)) return m;
        return nullptr;
    }
    std::vector<ZQ::Material*> materials;
};

// The entity "house": states idle and walk share the mesh description "house.msh" (the material
// file "Entities/house.mtl.xml" under the id "walls": all seven slots and a sub-material), pose
// has its own mesh "pose.msh" without materials; idle and pose have animation files, walk none.
class EntityFilesScript : public ObjectScriptTest::EntityScript {
protected:
    // The script state comes first because the renderer functions are registered on it, and the
    // texture manager must exist before the textures of the wall material can be loaded from it.
    void SetUp() override {
        EntityScript::SetUp();
        VYK::RegisterRendererFunctions(L);
        ZQ::TextureManager* textures = ZQ::TextureManager::Create(false);
        wall.name = QAR::StrID("Entities/house.mtl.xml");  // a material is named by its file
        // Each slot gets a file of its own, Wall0 to Wall6, so a slot missed by the listing shows
        // up by name.
        for (int slot = 0; slot < 7; ++slot)
            wall.textures[slot] = textures->LoadTexture(0, ("Textures/Wall" + std::to_string(slot) + ".dds").c_str());
        // Moss.dds hangs on the sub-material alone. It can reach the list only if the search goes
        // down into sub-materials.
        wall.subMaterials.emplace_back();
        wall.subMaterials[0].textures[0] = textures->LoadTexture(0, "Textures/Moss.dds");
        materials.materials.push_back(&wall);
        // The lookup is global, while the manager is a member of this fixture. The earlier one is
        // kept so that TearDown can put it back before the member is destroyed.
        m_previous = ZQ::SetMaterialLookup(&materials);
        auto e = std::make_unique<VYK::Entity>();
        e->name = QAR::StrID("house");
        for (const char* state : {"idle", "walk", "pose"}) e->states.push_back(EntityTest::NamedState(state, 100));
        e->ownStateCount = e->validStateCount = 3;
        e->stateMap = {1, 2, 3, 0};
        VYK::Entity::LOD shared;
        shared.file = "house.msh";
        VYK::Entity::TMtlPair pair;
        pair.materialId = QAR::StrID("walls");
        pair.file = "Entities/house.mtl.xml";
        shared.materials.push_back(pair);
        // Both states receive a copy of the same description, so house.msh and its textures are
        // met twice during the walk over the states.
        e->states[0].lods.push_back(shared);
        e->states[1].lods.push_back(shared);
        // This description has a mesh file but no material pairs, so the pose state adds a mesh
        // name and no texture.
        e->states[2].lods.emplace_back();
        e->states[2].lods[0].file = "pose.msh";
        e->states[0].animFile = "idle.anim";
        e->states[1].animFile.clear();  // an empty name is left out
        e->states[2].animFile = "pose.anim";
        VYK::AddEntity(std::move(e));
    }
    // The lookup goes back first, so nothing global points at this fixture's materials while the
    // textures and the script state are taken down.
    void TearDown() override {
        ZQ::SetMaterialLookup(m_previous);
        ZQ::TextureManager::Destroy();
        EntityScript::TearDown();
    }

    ZQ::Material wall;
    NamedMaterials materials;

private:
    ZQ::IMaterialManager* m_previous = nullptr;
};

// The entity's three lists are joined by commas in the script, and the results are then compared
// as one text with a space between them. The expected texture names are in lower case and sorted,
// moss before wall0, although they were loaded as "Textures/Wall0.dds" and so on, with moss last.
TEST_F(EntityFilesScript, ASharedMeshDescriptionIsListedOnceWithEveryTexture) {
    const std::string lists = "local t, m, s = GetEntityFiles(%s) "
                              "return table.concat(t, ','), table.concat(m, ','), table.concat(s, ',')";
    const std::string expected =
        "textures/moss.dds,textures/wall0.dds,textures/wall1.dds,textures/wall2.dds,textures/wall3.dds,"
        "textures/wall4.dds,textures/wall5.dds,textures/wall6.dds house.msh,pose.msh idle.anim,pose.anim";
    std::string call = lists;
    call.replace(call.find("%s"), 2, "'house'");
    EXPECT_EQ(Outcome(call), expected);
    EXPECT_EQ(Reported(), "");
    // A slot without a texture is passed over; a material the manager does not know adds nothing.
    wall.textures[3] = ZQ::kNoTexture;
    // With the list empty, FindMaterial returns null for the house material. The texture list
    // becomes an empty string, which is why the expected text begins with the separating space.
    materials.materials.clear();
    EXPECT_EQ(Outcome(call), " house.msh,pose.msh idle.anim,pose.anim");
}

// Each row holds a call, the result the script sees and a part of the reported message. All three
// refusals give a single false instead of the three tables.
TEST_F(EntityFilesScript, ArgumentErrorsGiveFalse) {
    ExpectRefused({
        {"GetEntityFiles('nobody')", "false", "no such entity"},
        {"GetEntityFiles(5)", "false", "string or object"},
        {"GetEntityFiles()", "false", "Invalid number of arguments - 1 expected, got 0"},
    });
}

// The object comes through the liveness test: a destroyed worker's old table is refused.
TEST_F(EntityFilesScript, ForcedHighResolutionTakesOnlyLiveObjects) {
    ObjectTest::GameObject* w = Worker("w");
    // False in place of the object is accepted without a result or a report, unlike the released
    // object below.
    ExpectResults({{"ForceHiResTextures(w, true)", ""}, {"ForceHiResTextures(w, false)", ""},
                   {"ForceHiResTextures(false, true)", ""}});
    Release(w);
    ExpectRefused({{"ForceHiResTextures(w, true)", "", "'luaGameObject' expected"},
                   {"ForceHiResTextures(1)", "", "Invalid number of arguments - 2 expected, got 1"}});
}

// Records the influence grids handed over.
class InfluenceRenderer final : public ZQ::ITerrainRequests {
public:
    // Keeps only the latest request, moving the values in, and counts the calls so that a test can
    // tell a refused call from one that was handed over.
    void RequestInfluenceGridUpdate(const std::string& palette, int32_t side, std::vector<float> values, float low,
                                    float high, bool on) override {
        last = {palette, side, std::move(values), low, high, on};
        ++requests;
    }
    struct Request {
        std::string palette;
        int32_t side = 0;
        std::vector<float> values;
        float low = 0, high = 0;
        bool on = false;
    } last;
    int requests = 0;
};

// The grid library is registered beside the renderer functions because the scripts build their
// argument with grid(). Requests then end in the recorder instead of a real terrain renderer.
class InfluenceGridScript : public TerrainScriptTest::TerrainScript {
protected:
    void SetUp() override {
        TerrainScript::SetUp();
        VYK::RegisterGridLibrary(L);
        VYK::RegisterRendererFunctions(L);
        ZQ::SetTerrainRequests(&influence);
    }
    InfluenceRenderer influence;
};

TEST_F(InfluenceGridScript, TheGridIsCopiedToTheTerrainRenderer) {
    // Script numbers are scaled by 1024 on the way: 2048 arrives as 2.0, and the limits -1024 and
    // 4096 as -1.0 and 4.0. Cell (1, 0) of the grid of side 2 lands at index 1, so x runs fastest.
    // The last set comes after the call; shared storage would show 1.0 at index 0.
    Run("g = grid(2) g:set(1, 0, 2048) UpdateInfluenceGrid(g, 'palette.tga', -1024, 4096, 1) g:set(0, 0, 1024)");
    ASSERT_EQ(influence.requests, 1);
    EXPECT_EQ(influence.last.palette, "palette.tga");
    EXPECT_EQ(influence.last.side, 2);
    EXPECT_EQ(influence.last.values, (std::vector<float>{0.0f, 2.0f, 0.0f, 0.0f})) << "a copy, made at the call";
    EXPECT_EQ(influence.last.low, -1.0f);
    EXPECT_EQ(influence.last.high, 4.0f);
    EXPECT_TRUE(influence.last.on);
    // The switch is read as a number: 0 turns the grid off, although 0 counts as true in Lua.
    Run("UpdateInfluenceGrid(g, 'p', 0, 1, 0)");
    EXPECT_FALSE(influence.last.on);
}

// These errors are raised in the script rather than reported, so each call runs inside pcall, and
// its outcome reads "false" followed by the message.
TEST_F(InfluenceGridScript, BadArgumentsRaiseTheMachinesErrors) {
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"UpdateInfluenceGrid(5, 'p', 0, 1, 1)", "'grid' expected"},
        {"UpdateInfluenceGrid(grid(2), {}, 0, 1, 1)", "string expected, got table"},
        {"UpdateInfluenceGrid(grid(2), 'p', 'low', 1, 1)", "number expected, got string"},
        {"UpdateInfluenceGrid(grid(2), 'p', 0, 1)", "number expected, got no value"},
    };
    for (const auto& c : cases) {
        const std::string outcome =
            Eval(std::string("local ok, e = pcall(function() ") + c.call + " end) return tostring(ok) .. ' ' .. e");
        // A backward search starting at position 0 can match only there, so this tests the prefix.
        EXPECT_EQ(outcome.rfind("false ", 0), 0u) << c.call << ": " << outcome;
        EXPECT_NE(outcome.find(c.message), std::string::npos) << c.call << ": " << outcome;
    }
    EXPECT_EQ(influence.requests, 0);
}

// A map of 6400 x 6400 units has 2 x 2 grass patches.
class GrassReportScript : public TerrainScriptTest::TerrainScript {
protected:
    // The classes are cleared before Fern and Moss are added, so that they take indices 0 and 1,
    // the numbers the tests pass to AddGrass.
    void SetUp() override {
        TerrainScript::SetUp();
        VYK::RegisterRendererFunctions(L);
        VYK::ClearGrassClasses();
        for (const char* name : {"Fern", "Moss"}) ASSERT_TRUE(VYK::AddGrassClass(QAR::StrID(name)));
        MakeFlat(33, 100);
        m_radius = ZQ::Vars::zq_TestGrassScanRadius.Get();
    }
    // The scan radius and the grass classes are global, so both are put back for the tests that
    // follow.
    void TearDown() override {
        ZQ::Vars::zq_TestGrassScanRadius.Set(m_radius);
        VYK::ClearGrassClasses();
        TerrainScript::TearDown();
    }
    // Appends count entries to one patch. They differ from those of other calls only in the class
    // index written into the same base value.
    void AddGrass(int32_t column, int32_t row, uint32_t classIndex, int count) {
        for (int i = 0; i < count; ++i)
            realm.terrain.GetGrassBlock(column, row).push_back(VYK::SetGrassClassIndex(0x01010000u, classIndex));
    }

private:
    int32_t m_radius = 4;
};

// Patch (0, 0) holds 3 + 1 = 4 grasses of two materials, and patch (1, 1) holds 5 of one. That
// makes 2 filled patches of 4, 9 grasses in total, and 1 + 5 = 6 for Moss.
TEST_F(GrassReportScript, TheReportCountsPatchesMaterialsAndWindows) {
    ASSERT_EQ(Sizes().sizeX, 6400);
    AddGrass(0, 0, 0, 3);  // Fern
    AddGrass(0, 0, 1, 1);  // Moss
    AddGrass(1, 1, 1, 5);
    // At radius 0 a window is a single patch, so the window with most grasses is (1, 1) with 5 and
    // the one with most materials is (0, 0) with 2.
    ZQ::Vars::zq_TestGrassScanRadius.Set(0);
    TestSupport::LogCapture log;
    Run("ZQ_Test(0)");
    EXPECT_EQ(Reported(), "");
    const std::string text = log.Text();
    const char* const lines[] = {
        "*******************************************************************",
        "Grass summary",
        "  grass patches:  2 of 4\n",
        "  total grasses: 9\n",
        "  max materials per patch: 2\n",
        "  max grasses per patch: 5\n",
        "  max grasses of a given mtl per patch: 5\n",
        "  min grasses of a given mtl per patch: 1\n",
        "  grass per mtl distribution:\n    Fern = 3\n    Moss = 6\n",
        "  grass area report:\n    area with max grasses:\n      grasses:   5\n      materials: 1\n"
        "      dips:      1\n      x: 1   y: 1\n",
        "    area with max dips:\n      grasses:   4\n      materials: 2\n      dips:      2\n      x: 0   y: 0\n",
    };
    // Each piece is searched for on its own, so the order of the sections is not checked.
    for (const char* line : lines) EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    EXPECT_EQ(text.find("global grass per mtl distribution"), std::string::npos);
}

// The window of radius 1 around any patch of a 2 x 2 map covers the whole map; the global table
// keeps growing over calls.
TEST_F(GrassReportScript, WideWindowsAreClippedAndTheGlobalTableGrows) {
    // Neither patch holds 5 grasses alone. The report can show 5 grasses of two materials only
    // when one window takes in both patches.
    AddGrass(1, 0, 0, 2);
    AddGrass(0, 1, 1, 3);
    ZQ::Vars::zq_TestGrassScanRadius.Set(1000000);
    // This first report runs before the capture starts, so the text examined below comes from the
    // second call alone.
    Run("ZQ_Test(0)");
    TestSupport::LogCapture log;
    Run("ZQ_Test(1)");
    const std::string text = log.Text();
    EXPECT_NE(text.find("    area with max grasses:\n      grasses:   5\n      materials: 2\n      dips:      2\n"
                        "      x: 0   y: 0\n"),
              std::string::npos)
        << text;
    // The title is found first and the search for Fern starts there, because the ordinary
    // distribution also prints a "Fern = " line. The count is left open, as it depends on earlier
    // calls.
    const size_t global = text.find("  global grass per mtl distribution:\n");
    ASSERT_NE(global, std::string::npos) << text;
    EXPECT_NE(text.find("Fern = ", global), std::string::npos);
}

TEST_F(GrassReportScript, WithoutATerrainItIsReported) {
    VYK::SetPathfindRealmOverride(nullptr);
    Run("ZQ_Test(0)");
    const std::string reported = Reported();
    // Either condition may be the one reported, the missing realm or the missing terrain, so the
    // test accepts both.
    EXPECT_TRUE(reported.find("pRealm != 0") != std::string::npos || reported.find("pTerrain != 0") != std::string::npos)
        << reported;
}

}  // namespace
