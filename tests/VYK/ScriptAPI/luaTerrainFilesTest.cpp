// The map editor's terrain files in a temporary tree: raw, LZIS and XOR height files and their
// round trips, damaged files that change nothing, the other layers, the height import and its
// sizes, the new realm terrain's sizes handed to the shell, and the renderer requests.
#include "TerrainScriptSupport.h"

#include <string>
#include <vector>

#include "VYK/ScriptAPI/luaLibraries.h"
#include "VYK/ScriptAPI/luaTerrainFiles.h"

namespace {

using TerrainScriptTest::TerrainScript;

// Writes the low byte first whatever the host's byte order, so 0x1234 becomes the bytes 34 12, as
// the raw height files are expected to hold them.
std::string Bytes(const std::vector<uint16_t>& v) {
    std::string s(v.size() * 2, '\0');
    for (size_t i = 0; i < v.size(); ++i) {
        s[2 * i] = char(v[i] & 0xFF);
        s[2 * i + 1] = char(v[i] >> 8);
    }
    return s;
}

// Requests the shell received, one line each.
std::vector<std::string> g_requests;

// Puts all arguments into one string in a fixed order, so a single comparison checks each of them.
// The record is global because the shell calls a plain function; SetUp empties it.
void RecordRequest(const VYK::NewRealmTerrainArgs& a) {
    g_requests.push_back(std::to_string(a.widthMetres) + "x" + std::to_string(a.heightMetres) + " h" +
                         std::to_string(a.initialHeight) + " t" + std::to_string(a.type) + " " + a.folder + " " +
                         a.realm + " " + a.saveName + " " + a.saveFolder);
}

// Gives each test a terrain of 17 x 17 height samples over 16 x 16 cells, with real and visible
// heights that differ, and copies of both to compare with after a save, an overwrite and a load.
class TerrainFilesScript : public TerrainScript {
protected:
    void SetUp() override {
        TerrainScript::SetUp();
        m_previousShell = VYK::GetShellServices();
        g_requests.clear();
        VYK::SetShellServices(&m_shell);
        // Real heights rising by row and column, visible ones a little above them.
        Make(17, [](int32_t x, int32_t y) { return 1000 + 37 * x + 101 * y; });
        // Adds 0 to 4 in turn, so the two maps differ in most samples and a file loaded into the
        // wrong one is noticed.
        for (size_t i = 0; i < 17 * 17; ++i) realm.terrain.GetVisibleHeightMap()[i] += uint16_t(i % 5);
        // The copies are taken only once both maps are final; the comparisons in the tests rest on
        // them.
        real = RealMap();
        visible = VisibleMap();
        dir.Write("realm/placeholder", "");  // the realm folder the editor saves into
    }
    // The shell services are a member of this fixture, so the previous ones must be back before it
    // is destroyed.
    void TearDown() override {
        VYK::SetShellServices(m_previousShell);
        TerrainScript::TearDown();
    }
    // The generated heights start at 1000, so neither 1 nor 2 occurs among them and a load that
    // did nothing cannot pass for a success.
    void Scramble() {
        std::fill_n(realm.terrain.GetHeightMap(), 17 * 17, uint16_t(1));
        std::fill_n(realm.terrain.GetVisibleHeightMap(), 17 * 17, uint16_t(2));
    }

    std::vector<uint16_t> real, visible;

private:
    const VYK::ShellServices m_shell{.requestNewRealmTerrain = RecordRequest};
    const VYK::ShellServices* m_previousShell = nullptr;
};

TEST_F(TerrainFilesScript, RawAndCompressedHeightFilesRoundTrip) {
    Run("terrain.SaveHeightMapUncompressed('realm/raw.terrain') terrain.SaveHeightMapUncompressed('realm/vis.terrain', true)");
    EXPECT_EQ(dir.Read("realm/raw.terrain"), Bytes(real));
    EXPECT_EQ(dir.Read("realm/vis.terrain"), Bytes(visible));  // exactly w x h x 2 bytes
    Run("terrain.SaveHeightMap('realm/packed.terrain')");
    EXPECT_EQ(dir.Read("realm/packed.terrain").substr(0, 4), "LZIS");
    // The same load call takes both files, so it has to tell the compressed form from the raw one
    // by itself.
    for (const char* file : {"realm/raw.terrain", "realm/packed.terrain"}) {
        Scramble();
        Run(std::string("terrain.LoadHeightMap('") + file + "') terrain.LoadHeightMap('realm/vis.terrain', true)");
        EXPECT_EQ(RealMap(), real) << file;
        EXPECT_EQ(VisibleMap(), visible) << file;
    }
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainFilesScript, XorFilesRestoreTheVisibleHeights) {
    // The setting is read from the mapdata.lua in the height file's own folder, so it affects this
    // test's files alone.
    dir.Write("realm/mapdata.lua", "mapdata = { XORed = 1 }");
    Run("terrain.SaveHeightMap('realm/v.visible.terrain', true)");
    std::fill_n(realm.terrain.GetVisibleHeightMap(), 17 * 17, uint16_t(0));
    // Loaded without the visible flag, the file must still fill the visible map, which was just
    // zeroed, and leave the real heights as they are.
    Run("terrain.LoadHeightMap('realm/v.visible.terrain')");
    EXPECT_EQ(VisibleMap(), visible);
    EXPECT_EQ(RealMap(), real);
}

TEST_F(TerrainFilesScript, DamagedHeightFilesChangeNeitherMap) {
    // A full file has 17 x 17 x 2 = 578 bytes; this one is a single byte short.
    dir.Write("plain/short.terrain", std::string(17 * 17 * 2 - 1, '\7'));
    dir.Write("xor/mapdata.lua", "mapdata = { XORed = 1 }");
    dir.Write("xor/short.terrain", std::string(10, '\7'));
    for (const char* file : {"plain/short.terrain", "plain/none.terrain", "xor/short.terrain", "xor/none.terrain"}) {
        // Cleared before each file, so the dirty area checked below can only come from these two
        // loads.
        realm.terrain.ClearDirtyHeights();
        Run(std::string("terrain.LoadHeightMap('") + file + "') terrain.LoadHeightMap('" + file + "', true)");
        EXPECT_EQ(RealMap(), real) << file;
        EXPECT_EQ(VisibleMap(), visible) << file;
        // 3200 is the far edge of the map, so the whole map counts as dirty even though no height
        // changed.
        EXPECT_EQ(realm.terrain.GetDirtyHeights().max.x, 3200) << file;  // marked dirty all the same
    }
}

TEST_F(TerrainFilesScript, OtherLayersRoundTrip) {
    FillWater(600);
    std::fill_n(realm.terrain.GetTypeMap(), 16 * 16, uint8_t(5));
    realm.terrain.GetGrid(VYK::tgForcedImpassable)->Set(3, 4, true);
    Run("terrain.SaveWaterHeightMap('realm/a.water') terrain.SaveTypeMap('realm/a.type') "
        "terrain.SaveForcedImpassableMap('realm/a.fi') terrain.SaveForcedPassableMap('realm/a.fp') "
        "terrain.SaveDeepWaterMap('realm/a.deep')");
    // Wiping the layers between save and load means that the values read back can come only from
    // the files.
    FillWater(0);
    std::fill_n(realm.terrain.GetTypeMap(), 16 * 16, uint8_t(0));
    realm.terrain.GetGrid(VYK::tgForcedImpassable)->Set(3, 4, false);
    Run("terrain.LoadWaterHeightMap('realm/a.water') terrain.LoadTypeMap('realm/a.type') "
        "terrain.LoadForcedImpassableMap('realm/a.fi') terrain.LoadForcedPassableMap('realm/a.fp') "
        "terrain.LoadDeepWaterMap('realm/a.deep')");
    EXPECT_EQ(Out("return terrain.GetWaterHeight(point(100, 100)), terrain.GetTerrainType(point(100, 100)), "
                  "terrain.IsForcedImpassable(point(210, 160))"),
              "600 5 true");
    EXPECT_EQ(realm.terrain.GetVisibleTypeMap()[17], 5);  // loaded types are the visible ones too
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainFilesScript, ImportTakesEightAndSixteenBitImagesOfTheCellCount) {
    // Images have one pixel per cell, 16 x 16, not one per height sample. The largest byte value
    // must land exactly on the upper bound of 1000.
    dir.Write("img/8.raw", std::string(16 * 16, '\xFF'));
    Run("terrain.ImportHeightMap('img/8.raw', 0, 1000)");
    // The second point lies at the far corner, so the samples beyond the last pixel must be filled
    // as well.
    EXPECT_EQ(Out("return terrain.GetHeight(point(100, 100)), terrain.GetHeight(point(3199, 3199))"), "1000 1000");
    // Sixteen bits of half range; bounds outside the samples are clamped, not wrapped.
    std::string half;
    // The length is given because the literal begins with a zero byte and would otherwise end
    // there. Low byte first, the pair is 0x8000, or 32768.
    for (int i = 0; i < 16 * 16; ++i) half += std::string("\x00\x80", 2);
    dir.Write("img/16.raw", half);
    // The bounds become 0 and 65535, so half range gives about 32768, and the checks leave room
    // for rounding. Cut to 16 bits, 70000 would have turned into 4464.
    Run("terrain.ImportHeightMap('img/16.raw', -5, 70000)");
    const int32_t h = std::stoi(Out("return terrain.GetHeight(point(100, 100))"));
    EXPECT_GE(h, 32766);
    EXPECT_LE(h, 32768);
    EXPECT_EQ(Reported(), "");
    const std::vector<uint16_t> before = RealMap();
    // 513 bytes fit neither 256 pixels of one byte nor 256 of two, so the import is refused and
    // the heights stay.
    dir.Write("img/long.raw", half + "x");
    Run("terrain.ImportHeightMap('img/long.raw', 0, 100)");
    EXPECT_NE(Reported().find("Invalid Format"), std::string::npos);
    EXPECT_EQ(RealMap(), before);
}

TEST_F(TerrainFilesScript, NewRealmSizesAreCheckedAndHandedToTheShell) {
    const struct {
        int32_t metres;
        const char* result;
    } cases[] = {{1024, "513 513"}, {1000, "513 513"}, {2, "17 17"}, {4097, "2049 2049"},
                 {1, ""},           {5000, ""},         {4098, ""},  {-3000, ""}};
    // The counts fit one sample per 2 m, rounded up to a multiple of 16 cells, plus one: 1000 m
    // gives 500 cells, then 512, then 513 samples; 2 m gives 1, then 16, then 17.
    for (const auto& c : cases) {
        const std::string size = std::to_string(c.metres);
        EXPECT_EQ(Out("return terrain.SetNewRealmTerrain(point(" + size + ", " + size +
                      ", 0), 5, 2, 'Missions/W', 'isle', 'A', 'B')"),
                  c.result)
            << c.metres;
        // The range message must appear exactly when there is no result, so a size is never turned
        // down silently or accepted with a complaint.
        EXPECT_EQ(Reported().find("outside 2 to 4097 m") != std::string::npos, *c.result == '\0') << c.metres;
    }
    // The shell gets the metres as the script gave them, 1000 and not a rounded size, and hears
    // nothing of the refused ones.
    EXPECT_EQ(g_requests, (std::vector<std::string>{"1024x1024 h5 t2 Missions/W isle A B", "1000x1000 h5 t2 Missions/W isle A B",
                                                    "2x2 h5 t2 Missions/W isle A B", "4097x4097 h5 t2 Missions/W isle A B"}));
    EXPECT_EQ(Out("return terrain.SetNewRealmTerrain(point(1024, 600), 5, 2, 'f', 'r', 'a')"), "");
    EXPECT_NE(Reported().find("7 expected, got 6"), std::string::npos);
    EXPECT_EQ(VYK::NewTerrainSamples(600), 305);
}

TEST_F(TerrainFilesScript, RendererRequestsAreHandedOn) {
    Run("terrain.InvalidateBakedTerrain() terrain.SaveBakedTexture('maps/isle/bake.dds') "
        "terrain.LoadBakedTexture('maps/isle/') terrain.LoadAOTexture('maps/isle/') terrain.SaveAOTexture('ignored') "
        "terrain.SaveTerrainTextures() terrain.SaveBakedTerrainToFile('shot.tga') terrain.RecreateLOD()");
    // Saving the baked texture accounts for the second "rebake": it keeps the file name as the
    // bake target and asks for a new bake. The load calls take a folder prefix and append the
    // fixed file name, and saving the AO texture passes no name on.
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"rebake", "rebake", "baked maps/isle/baked.dds",
                                                         "ao maps/isle/ao.dds", "ao-save", "surface write/terrain.diff.tga",
                                                         "normal write/terrain.norm.tga", "surface shot.tga", "lod"}));
    EXPECT_EQ(ZQ::GetBakeTargetFile(), "maps/isle/bake.dds");
    // A prefix holding a format directive is a plain part of the name.
    renderer.calls.clear();
    Run("terrain.LoadBakedTexture('%s%d')");
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"baked %s%dbaked.dds"}));
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainFilesScript, ArgumentForms) {
    const struct {
        const char* call;
        const char* message;
    } cases[] = {
        {"terrain.LoadTerrainVb()", "1 expected, got 0"},
        {"terrain.SaveSplatTextures('a', 'b')", "1 expected, got 2"},
        {"terrain.LoadHeightMap('a', true, 1)", "1 expected, got 3"},
        {"terrain.SaveHeightMap('a', 1)", "'boolean' expected"},
        {"terrain.SaveBakedTerrainToFile({})", "'string' expected"},
        {"terrain.SaveBakedTerrainToFile()", "1 expected, got 0"},
        {"terrain.ImportHeightMap('a', 1)", "3 expected, got 2"},
    };
    // The message names the number of required arguments, so LoadHeightMap reports 1 expected
    // although it also takes an optional flag.
    for (const auto& c : cases) {
        Run(c.call);
        EXPECT_NE(Reported().find(c.message), std::string::npos) << c.call;
    }
    // These three accept their argument and do nothing: no report, no renderer request and no
    // file.
    Run("terrain.LoadTerrainVb('a') terrain.SaveTerrainVb('a') terrain.LoadSplatTextures('a')");
    EXPECT_EQ(Reported(), "");
    EXPECT_TRUE(renderer.calls.empty());
    EXPECT_TRUE(dir.Read("a").empty());
}

}  // namespace
