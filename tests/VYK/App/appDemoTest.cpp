// The bundled demo as a whole: the island's terrain files made by the build, and the demo run as a
// process, which plays, saves at pass 100, plays to pass 200, loads and replays, and prints a
// digest of its world every 10 passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Platform/D3D9/d3dGLContext.h"
#include "Platform/D3D9/d3dImage.h"
#include "Platform/Sys/sysProcess.h"
#include "QAR/fsNative.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trPass.h"
#include "VYK/World/trRenderSource.h"
#include "VYK/Nav/pfCells.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Terrain/trQuadTree.h"
#include "ZQ/Terrain/trTerrainGeometry.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainVb.h"
#include "appProcessSupport.h"
#include "luaHostLibTestSupport.h"
#include "support/GoldenImage.h"
#include "support/UserFolders.h"

namespace {

namespace fs = std::filesystem;
using AppProcess::BuildFolder;
using AppProcess::ReadFile;

const char* const kIslandFiles[] = {"Island.terrain",   "Island.visible.terrain", "Island.water",
                                    "Island.type",      "Island.grid.land",       "Island.grid.watr",
                                    "Island.grid.gate", "Island.grid.road",       "mapdata.lua"};

fs::path IslandFolder() { return BuildFolder() / "demo/Missions/Demo/Island"; }

// The demo run as a child process with the per-user folders of the test; false (and a skip) when
// the executable or the content is not built.
class DemoRunner {
public:
    bool Ready() const {
        return fs::exists(AppProcess::Executable()) && fs::exists(BuildFolder() / "demo/Version.txt");
    }
    // A copy of the demo whose config.lua adds `options`; its run's standard output and exit code.
    int Run(const std::string& name, const std::string& options, std::string& out) {
        const fs::path folder = Prepare(name, options);
        const int code = AppProcess::Run(folder, users.Dir() / (name + ".out"));
        out = ReadFile(users.Dir() / (name + ".out"));
        return code;
    }
    // The copy of an earlier run played again, with `options` added to its config.lua: what that
    // run left in its working folder stays.
    int RunAgain(const std::string& name, const std::string& options, std::string& out) {
        std::ofstream(Folder(name) / "config.lua", std::ios::app) << "\n" << options << "\n";
        const int code = AppProcess::Run(Folder(name), users.Dir() / (name + ".again.out"));
        out = ReadFile(users.Dir() / (name + ".again.out"));
        return code;
    }
    // The copy of the demo the run plays in (headless: the dummy video and sound drivers).
    fs::path Prepare(const std::string& name, const std::string& options) {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        const fs::path folder = users.Dir() / name;
        fs::copy(BuildFolder() / "demo", folder, fs::copy_options::recursive);
        std::ofstream(folder / "config.lua", std::ios::app) << "\n" << options << "\n";
        return folder;
    }
    std::string SaveFolder() const { return users.Data() + "/Solvara3 Demo/write"; }
    // The copy of the demo a run of that name played in: its working folder, "write/" of its files.
    fs::path Folder(const std::string& name) const { return users.Dir() / name; }
    // The shader cache's packs the runs wrote (their keys name each effect and its defines).
    std::string ShaderCachePacks() const {
        std::string text;
        const fs::path folder = SaveFolder() + "/ShaderCache";
        if (!fs::exists(folder)) return text;
        for (const auto& entry : fs::directory_iterator(folder)) text += ReadFile(entry.path());
        return text;
    }
    // Every log the runs wrote, one after the other.
    std::string Logs() const { return LogsExcept({}); }
    // The log files the runs wrote so far, and the logs of those written since.
    std::set<fs::path> LogFiles() const {
        std::set<fs::path> files;
        const fs::path folder = users.Data() + "/Solvara3 Demo/logs";
        if (!fs::exists(folder)) return files;
        for (const auto& entry : fs::directory_iterator(folder)) files.insert(entry.path());
        return files;
    }
    std::string LogsExcept(const std::set<fs::path>& earlier) const {
        std::string text;
        for (const fs::path& file : LogFiles())
            if (!earlier.count(file)) text += ReadFile(file);
        return text;
    }

private:
    TestSupport::UserFolders users;
};

// ---- The island's terrain files ----------------------------------------------------------------------

// The realm files loaded through the engine's loader, as a realm loads them: the root file system
// is a copy of the realm folder, and the main script state runs its mapdata.lua.
class IslandTerrain : public ScriptTest::HostLibState {
protected:
    void SetUp() override {
        if (!fs::exists(IslandFolder() / "Island.terrain")) GTEST_SKIP() << "the demo content is not built";
        HostLibState::SetUp();
        for (const char* name : kIslandFiles) fs::copy_file(IslandFolder() / name, fs::path(dir.Path()) / name);
        VYK::Vars::const_MaxPassableTerrainSlope.Set(30);
        VYK::Vars::const_MaxPassableWaterDepth.Set(0);
        VYK::ResetPassTuning();
    }
    void TearDown() override {
        VYK::Vars::const_MaxPassableTerrainSlope.Set(0);
        VYK::Vars::const_MaxPassableWaterDepth.Set(0);
        VYK::ResetPassTuning();
        HostLibState::TearDown();
    }

    void Load() {
        VYK::TerrainFiles files;
        files.heightmap = "Island.terrain";
        files.visibleHeightmap = "Island.visible.terrain";
        files.typeMap = "Island.type";
        files.water = "Island.water";
        files.gridWater = "Island.grid.watr";
        ASSERT_EQ(terrain.LoadFiles(files), nullptr) << QAR::FindThreadErrorSlot();
        terrain.RebuildPassability(terrain.MapBox());
    }
    uint16_t Height(int32_t x, int32_t y) { return terrain.GetHeightMap()[size_t(y / 200) * 513 + size_t(x / 200)]; }
    bool Land(int32_t x, int32_t y) { return terrain.IsLandPassable(QAR::Point{x, y, QAR::NoZ}); }

    VYK::TerrainModel terrain;
};

TEST_F(IslandTerrain, TheFilesLoadIntoAnIslandWithAHillAndARiver) {
    Load();
    ASSERT_EQ(terrain.GetSizes().w, 513);
    ASSERT_EQ(terrain.GetSizes().h, 513);
    // The visible heights are stored as their difference to the real ones: loaded, they are equal.
    const size_t samples = 513u * 513u;
    EXPECT_TRUE(std::equal(terrain.GetHeightMap(), terrain.GetHeightMap() + samples, terrain.GetVisibleHeightMap()));
    // Sea around the island, a plain above it, a hill above the plain.
    EXPECT_TRUE(terrain.IsUnderWater(QAR::Point{2000, 2000, QAR::NoZ}));
    EXPECT_FALSE(Land(2000, 2000));
    EXPECT_FALSE(terrain.IsUnderWater(QAR::Point{40000, 56000, QAR::NoZ}));
    EXPECT_TRUE(Land(40000, 56000));
    EXPECT_GT(Height(44000, 58000), Height(36000, 58000) + 1500);
    EXPECT_TRUE(Land(44000, 58000));  // the hill's top can be walked on
    // The river cuts in from the south: its bed is under water and closed, both banks open, and
    // north of its head the island is one piece again.
    EXPECT_TRUE(terrain.IsUnderWater(QAR::Point{61500, 36000, QAR::NoZ}));
    EXPECT_FALSE(Land(61500, 36000));
    EXPECT_TRUE(Land(58000, 36000));
    EXPECT_TRUE(Land(65000, 36000));
    EXPECT_TRUE(Land(60000, 54000));
}

// The paths the workers of a demo run walked, against the passability the island's files give: no
// leg of a path runs through a closed cell (houses close more cells in the game; the bare island
// is what is checked here). A leg's cells are those of the grid's cell line between its ends.
TEST_F(IslandTerrain, NoPathLegTheDemoWalkedCrossesAnImpassableCell) {
    DemoRunner demo;
    if (!demo.Ready()) GTEST_SKIP() << "solvara3 or the demo content is not built";
    std::string out;
    ASSERT_EQ(demo.Run("paths", "DemoPathDump = 'AppData/paths.txt'", out), 0) << out;
    Load();
    std::istringstream paths(ReadFile(demo.SaveFolder() + "/paths.txt"));
    int checked = 0;
    for (std::string line; std::getline(paths, line);) {
        std::istringstream fields(line);
        int64_t handle = 0;
        std::vector<QAR::Point> points;
        fields >> handle;
        for (int32_t x, y; fields >> x >> y;) points.push_back(QAR::Point{x, y, QAR::NoZ});
        ASSERT_GE(points.size(), 2u) << line;
        for (size_t i = 1; i < points.size(); ++i) {
            const VYK::PathCell from{points[i - 1].x / 50, points[i - 1].y / 50};
            const VYK::PathCell to{points[i].x / 50, points[i].y / 50};
            for (VYK::CellLine cells(from, to);; cells.Step()) {
                const VYK::PathCell& c = cells.Cell();
                ASSERT_TRUE(terrain.IsPassableCell(1, c.x, c.y))
                    << "worker " << handle << " leg " << i << " at cell " << c.x << ", " << c.y << "\n" << line;
                if (cells.AtEnd()) break;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 50);
}

TEST_F(IslandTerrain, TheLayersSavedAgainAreTheFilesTheBuildMade) {
    Load();
    const fs::path again = fs::path(dir.Path()) / "again";
    fs::create_directories(again);
    ASSERT_EQ(terrain.SaveHeightMap("again/Island.terrain", false), nullptr);
    ASSERT_EQ(terrain.SaveHeightMap("again/Island.visible.terrain", true), nullptr);
    ASSERT_EQ(terrain.SaveWaterHeightMap("again/Island.water"), nullptr);
    ASSERT_EQ(terrain.SaveTypeMap("again/Island.type"), nullptr);
    for (const char* name : {"Island.terrain", "Island.visible.terrain", "Island.water", "Island.type"})
        EXPECT_EQ(ReadFile(again / name), ReadFile(IslandFolder() / name)) << name;
}

// The island under the renderer's terrain geometry: a device loss empties every vertex slot, the
// reset makes them again, and the next frame fills each with the island's own heights.
TEST_F(IslandTerrain, EveryVertexSlotIsFilledAgainAfterALossOverTheIsland) {
    Load();
    ZQTest::AdapterScope adapter(ZQTest::Profile("sm3"));
    ZQ::RenderDevice rd;
    ASSERT_TRUE(rd.Init(ZQTest::SetupOf()));
    D3D9::IDeviceControl* control = D3D9::DeviceControl(rd.GetDevice());
    const uint64_t live = control->Counters().liveObjects;
    const float lod2 = ZQ::Vars::zq_LOD2Distance.Get();
    ZQ::Vars::zq_LOD2Distance.Set(200.0f);  // 337 slots
    VYK::TerrainRenderSource source(terrain, nullptr);
    ZQ::TerrainQuadTree quadTree(source);
    {
        ZQ::TerrainGeometry renderer(source, rd, quadTree);
        ASSERT_EQ(ZQ::TerrainVb::GetSlotCount(), 337);
        const float camera[2] = {400, 560};  // over the hill, in metres
        const auto held = [] {
            std::vector<int32_t> keys;
            for (int32_t s = 0; s < ZQ::TerrainVb::GetSlotCount(); ++s)
                if (ZQ::TerrainVb::GetSlot(s).key >= 0) keys.push_back(ZQ::TerrainVb::GetSlot(s).key);
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        ZQ::UpdatePatchVertexSlots(camera, source);
        const std::vector<int32_t> before = held();
        ASSERT_GT(before.size(), 200u);

        ASSERT_TRUE(rd.Reset());
        EXPECT_TRUE(held().empty());
        ZQ::UpdatePatchVertexSlots(camera, source);
        EXPECT_EQ(held(), before);
        for (int32_t key : before) {
            const int32_t column = key % 32, row = key / 32;
            uint8_t expected[289 * 4];
            ZQ::MakePatchSlotVertices(source, column, row, 32, 32, expected);
            D3D9::IVertexBuffer* vb = ZQ::TerrainVb::GetSlotBuffer(column, row)->GetDeviceBuffer();
            void* bytes = nullptr;
            ASSERT_EQ(vb->Lock(0, 0, bytes, D3D9::LockFlag::ReadOnly), D3D9::Result::Ok);
            EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0) << column << "," << row;
            (void)vb->Unlock();
        }
    }
    ZQ::Vars::zq_LOD2Distance.Set(lod2);
    EXPECT_EQ(control->Counters().liveObjects, live);
}

// ---- The demo run ------------------------------------------------------------------------------------

class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!demo.Ready()) GTEST_SKIP() << "solvara3 or the demo content is not built";
    }
    int RunDemo(const std::string& name, const std::string& options, std::string& out) {
        return demo.Run(name, options, out);
    }
    std::string SaveFolder() const { return demo.SaveFolder(); }

    DemoRunner demo;
};

// Every "demo: pass N digest D" line as N -> D, the later line kept: after a load the replayed
// passes print again.
std::map<int, std::string> Digests(const std::string& out) {
    std::map<int, std::string> digests;
    static const std::regex line("demo: pass ([0-9]+) digest (-?[0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        digests[std::stoi((*it)[1])] = (*it)[2];
    return digests;
}

// The counts of the lines "demo: pass N objects M": the objects the world holds every 10 passes.
std::set<int> WorldObjectCounts(const std::string& out) {
    std::set<int> counts;
    static const std::regex line("demo: pass [0-9]+ objects ([0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        counts.insert(std::stoi((*it)[1]));
    return counts;
}

void ExpectLines(const std::string& out, std::initializer_list<const char*> lines) {
    for (const char* line : lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(Demo, PlaysSavesLoadsAndTheReplayMatchesInEveryRun) {
    std::string first, second;
    ASSERT_EQ(RunDemo("first", "", first), 0) << first;
    ExpectLines(first, {"demo: smoke over 8 chimneys", "demo: campfire burning", "demo: world started, 40 objects placed, 50 workers",
                        // house idle and build, tree idle and still, worker idle and walk: all drawn by their meshes
                        "demo: entity states ready: 6, error states: 0", "demo: sky terrain/sky/demo/day set",
                        "demo: saved to AppData/save0000.sav at pass 100, error code 0",
                        "demo: loaded AppData/save0000.sav, error code 0; the game goes on from pass 100",
                        "demo: replay after load matches (pass 200, digest ", "demo: interface rebuilt ",
                        // the panel's texture, blended from the art tool's two blend images
                        "demo: blended texture 64 x 64, dxt5",
                        // the art tool's clip: decoded in the panel, and once full screen at start
                        "demo: panel video 160 x 90, 50 frames", "demo: panel video advanced",
                        "demo: full-screen movie stopped",
                        // fifty workers' requests never fill the pass's cell budget: they are
                        // served eight a pass, as the count alone served them
                        "demo: path requests: 0 passes held at the cell budget",
                        "demo: quitting with exit code 0"});
    EXPECT_TRUE(fs::exists(SaveFolder() + "/save0000.sav"));
    // The house the fixed camera looks at has its render object and draws its mesh's triangles
    // (0 meant the world's objects never reached the renderer).
    static const std::regex houseLine("demo: a house draws ([0-9]+) triangles");
    std::smatch house;
    ASSERT_TRUE(std::regex_search(first, house, houseLine)) << first;
    EXPECT_GT(std::stoi(house[1].str()), 0) << house[0].str();
    // The day's fades run in game time and go into the savegame: noon when it is saved, and dusk at
    // the end both of the first run and of the replay from the loaded game.
    ExpectLines(first, {"demo: pass 100 sun colour 255 244 224"});
    const std::string dusk = "demo: pass 200 sun colour 230 100 60";
    const size_t firstDusk = first.find(dusk);
    ASSERT_NE(firstDusk, std::string::npos) << first;
    EXPECT_NE(first.find(dusk, firstDusk + 1), std::string::npos) << first;
    const std::map<int, std::string> digests = Digests(first);
    EXPECT_EQ(digests.size(), 20u);
    // The demo's particle files load at boot, each without a message.
    const std::string logs = demo.Logs();
    EXPECT_NE(logs, "");
    // Nor do the chimneys' smoke and its effects (simulated and drawn in the demo) log anything.
    for (const char* message : {"Invalid behavior", "Error parsing xml file", "Particle-system loader",
                                "ParticleFC.fx", "ParticleFN.fx", "trail.fx", "ParRenderer", "Failed to allocate"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The ground near the camera is drawn through the terrain's effect, which builds without an
    // error line, so no type falls back to the error effect.
    EXPECT_NE(demo.ShaderCachePacks().find("shaders/ZQ/terrain.fx|"), std::string::npos);
    for (const char* message : {"terrain.fx(", "terrainMisc.fx(", "TerrainError.fx("})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The island is baked once at the start (config.lua turns the baked terrain on) through the
    // demo's bake effect, which builds without an error line.
    EXPECT_NE(logs.find("TerrainBaked: whole map baked, 2048 x 2048 texels"), std::string::npos) << logs;
    EXPECT_NE(demo.ShaderCachePacks().find("shaders/ZQ/TerrainBake.fx|"), std::string::npos);
    for (const char* message : {"TerrainBake.fx(", "Cannot compile effect: shaders/ZQ/TerrainBake.fx",
                                "failed to load baked terrain texture"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The minimap gathers the houses', trees' and workers' markers and draws them whole after the start.
    static const std::regex minimap("Minimap: markers collected, object texture redrawn whole with ([0-9]+) markers");
    std::smatch redrawn;
    ASSERT_TRUE(std::regex_search(logs, redrawn, minimap)) << logs;
    EXPECT_GT(std::stoi(redrawn[1]), 0) << logs;
    EXPECT_NE(demo.ShaderCachePacks().find("shaders/ZQ/minimap.fx|"), std::string::npos);
    // The sky's effect builds, and the island's sky loads without a message.
    EXPECT_NE(demo.ShaderCachePacks().find("shaders/ZQ/Skybox.fx|"), std::string::npos);
    for (const char* message : {"Skybox.fx(", "could not be loaded"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    for (const char* message : {"Cannot compile effect: shaders/ZQ/minimap.fx", "Cannot load effect: shaders/ZQ/minimap.fx"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The binary mesh pack's steps: the error meshes and the worker in place, no mesh refused.
    for (const char* step : {"GrannyBinaryPack :: InitMeshes done", "GrannyBinaryPack :: LoadMeshes done (3 meshes",
                             "GrannyBinaryPack :: FinishMeshes done"})
        EXPECT_NE(logs.find(step), std::string::npos) << step;
    for (const char* message : {"GrannyMesh::Load(", "inplace load failed", "runs past the end of the pack"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The labels' and bars' effect, taken at the start, compiles.
    EXPECT_NE(demo.ShaderCachePacks().find("shaders/ZQ/billboard.fx|"), std::string::npos);
    for (const char* message : {"Cannot compile effect: shaders/ZQ/billboard.fx", "Cannot load effect: shaders/ZQ/billboard.fx",
                                "Cannot load the code-renderable shader"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The terrain's geometry, made over the island, is gone with the last terrain renderer.
    EXPECT_EQ(logs.find("live at device release"), std::string::npos);
    // The sea's effect compiles in every variant the frame asks for.
    for (const char* message : {"Cannot compile effect: shaders/ZQ/water.fx", "Cannot load effect: shaders/ZQ/water.fx"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // A road piece runs from the fourth house's door (520, 693 m) to the fifth one's (633, 640 m),
    // 124.8 m apart on the map: its measured curve, sampled along the ground, comes within a metre
    // of that and never near the length of a bent or unshaped piece.
    static const std::regex roadLine("demo: road of ([0-9]+) units");
    std::smatch road;
    ASSERT_TRUE(std::regex_search(first, road, roadLine)) << first;
    EXPECT_GE(std::stoi(road[1]), 12380);
    EXPECT_LT(std::stoi(road[1]), 12800);
    for (const char* message : {"Road.fx(", "Cannot compile effect: shaders/ZQ/Road.fx", "Cannot load effect: shaders/ZQ/Road.fx",
                                "Road System:"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The grass on the plain is drawn through its own effect, which builds without an error line.
    ExpectLines(first, {"demo: grass placed, 15840 tufts offered"});
    EXPECT_NE(demo.ShaderCachePacks().find("shaders/ZQ/Grass.fx|"), std::string::npos);
    for (const char* message : {"Grass.fx(", "Cannot compile effect: shaders/ZQ/Grass.fx",
                                "Cannot load effect: shaders/ZQ/Grass.fx", "GrassSlot"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    // The tufts stay packed in the terrain: no pick at the mouse, which is over no window here,
    // unpacks the meadow into game objects, and the world holds its own objects to the end.
    EXPECT_EQ(WorldObjectCounts(first), (std::set<int>{100})) << first;
    // A second run (its savegame gets the next number) prints the same world at every pass and
    // saves the same bytes: nothing of the machine, the clock or the memory layout goes in.
    ASSERT_EQ(RunDemo("second", "", second), 0) << second;
    EXPECT_EQ(Digests(second), digests);
    const std::string saved = ReadFile(SaveFolder() + "/save0000.sav");
    ASSERT_GT(saved.size(), 1024u);
    EXPECT_TRUE(saved == ReadFile(SaveFolder() + "/save0001.sav")) << "the two runs' savegames differ";
}

// More workers than a pass serves path requests for: those due beyond the budget wait their turn
// round the handles, and the turn is part of the saved game, so the replay after the load still
// matches. A thousand workers fill the budget of searched cells on some pass before its eighth
// request, and no pass searches more than the budget and one whole search (4 097 cells).
TEST_F(Demo, ACrowdWaitingForPathsReplaysTheSameAfterTheLoad) {
    std::string out;
    ASSERT_EQ(RunDemo("crowd", "DemoWorkers = 1000", out), 0) << out;
    ExpectLines(out, {"demo: world started, 40 objects placed, 1000 workers", "demo: replay after load matches (pass 200"});
    static const std::regex stats("demo: path requests: ([0-9]+) passes held at the cell budget, at most ([0-9]+) cells");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, stats)) << out;
    EXPECT_GT(std::stoi(m[1].str()), 0) << m[0].str();
    EXPECT_GT(std::stoi(m[2].str()), 0) << m[0].str();
    EXPECT_LE(std::stoi(m[2].str()), 16384 + 4097 - 1) << m[0].str();
}

// The player's input, pressed by the run itself (DemoInput) through the same key bindings and
// click the window sends: a click on a worker's screen point goes to the picking, Escape clears a
// selection, W moves the camera by the configured step through the camera's script table, D and A
// pan it, F12 writes the first free numbered screenshot of its own pass. DemoPasses lengthens the run (the replay still
// matches), DemoWindowed = false keeps it headless, and the renderer's statistics reach the log
// every ten passes.
TEST_F(Demo, InputBindingsReachTheCameraTheSelectionAndTheScreenshotInALongerRun) {
    std::string out;
    ASSERT_EQ(RunDemo("input", "DemoPasses = 230\nDemoWindowed = false\nDemoCameraStep = 1500\n"
                               "DemoInput = { { 30, 'select' }, { 40, 'ESC' }, { 50, 'W' }, { 60, 'F12' },"
                               " { 70, 'NoSuchKey' }, { 80, 'D' }, { 150, 'A' } }",
                      out),
              0)
        << out;
    // The click lands on the screen point of a worker, seen from the fixed camera, and the pick
    // along the ray through that pixel names that worker; Escape clears the selection after it.
    static const std::regex clicked("demo: clicking at ([0-9]+), ([0-9]+) on worker ([0-9]+)");
    std::smatch worker;
    ASSERT_TRUE(std::regex_search(out, worker, clicked)) << out;
    const size_t selected = out.find("demo: selected worker " + worker[3].str() + "\n");
    EXPECT_NE(selected, std::string::npos) << out;
    EXPECT_EQ(out.find("demo: no worker at "), std::string::npos) << out;
    EXPECT_NE(out.find("demo: selection cleared", selected == std::string::npos ? 0 : selected), std::string::npos)
        << out;
    ExpectLines(out, {
                      "demo: screenshot AppData/Screenshot0000.png asked for",
                      "demo: screenshot AppData/Screenshot0000.png written at pass 60", "demo: no key binding NoSuchKey",
                      "demo: replay after load matches (pass 230, digest "});
    static const std::regex moved("demo: key W moved the camera by ([0-9]+)");
    std::smatch step;
    ASSERT_TRUE(std::regex_search(out, step, moved)) << out;
    EXPECT_NEAR(std::stoi(step[1]), 1500, 2);
    // D pans to the right and A to the left: once the frames are drawn from the panned camera, the
    // ground point it looked at before shows left of where it was after D and right of it after A.
    static const std::regex pointMoved("demo: key ([AD]) moved the ground point at x ([0-9]+) to x ([0-9]+)");
    std::map<std::string, std::pair<int, int>> moves;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pointMoved); it != std::sregex_iterator(); ++it)
        moves[(*it)[1]] = {std::stoi((*it)[2]), std::stoi((*it)[3])};
    ASSERT_EQ(moves.size(), 2u) << out;
    EXPECT_LT(moves["D"].second, moves["D"].first - 20) << out;
    EXPECT_GT(moves["A"].second, moves["A"].first + 20) << out;
    EXPECT_TRUE(fs::exists(SaveFolder() + "/Screenshot0000.png"));
    const std::map<int, std::string> digests = Digests(out);
    EXPECT_EQ(digests.size(), 23u);
    EXPECT_EQ(digests.count(230), 1u);
    const std::string logs = demo.Logs();
    EXPECT_NE(logs.find("the recording back end, without a picture (DemoWindowed = false in config.lua)"),
              std::string::npos)
        << logs;
    // Every tenth pass logs the frames' averages: 23 passes of the first run, 13 of the replay; with
    // the device's time a frame and the longest logic pass of the last ten seconds, which a run of
    // frames and passes always has.
    static const std::regex statistics("demo: render statistics at pass [0-9]+: -?[0-9]+ draws, -?[0-9]+ thousand "
                                       "triangles, -?[0-9]+ thousand vertices, ([0-9]+)\\.[0-9] ms a frame on the "
                                       "device, the longest logic pass of the last 10 s ([0-9]+)\\.([0-9]) ms");
    int lines = 0, timedFrames = 0, timedPasses = 0;
    for (auto it = std::sregex_iterator(logs.begin(), logs.end(), statistics); it != std::sregex_iterator(); ++it) {
        ++lines;
        timedFrames += (*it)[0].str().find(" 0.0 ms a frame") == std::string::npos;
        timedPasses += (*it)[2] != "0" || (*it)[3] != "0";
    }
    EXPECT_EQ(lines, 36) << logs;
    EXPECT_GT(timedFrames, 0) << logs;
    EXPECT_EQ(timedPasses, 36) << logs;
}

// DemoShowGoals has the scripts place a sphere (a code renderable) for each worker and move it to
// the worker's next goal; zq.ShowCollisions asks for the collision shapes of the objects the main
// view queues (the houses' boxes, the trees' spheres). Both are drawn (the renderer's closing line
// counts them, none in a plain run), nothing reports an error, and the world plays exactly as
// without them.
TEST_F(Demo, GoalMarkersAndCollisionShapesDrawAndLeaveTheWorldAsItWas) {
    std::string plain, shown;
    ASSERT_EQ(RunDemo("plain", "", plain), 0) << plain;
    const std::set<fs::path> plainLogs = demo.LogFiles();
    ASSERT_EQ(RunDemo("shown", "DemoShowGoals = true\nSetVar('zq.ShowCollisions', 1)", shown), 0) << shown;
    ExpectLines(shown, {"demo: goal markers placed for 50 workers", "demo: replay after load matches (pass 200"});
    EXPECT_EQ(plain.find("demo: goal markers"), std::string::npos);
    const std::map<int, std::string> digests = Digests(plain);
    EXPECT_EQ(digests.size(), 20u);
    EXPECT_EQ(Digests(shown), digests);

    static const std::regex drawn("Code renderables: ([0-9]+) shapes drawn; object debug shapes: ([0-9]+) requests "
                                  "drawn, ([0-9]+) collision spheres, ([0-9]+) collision boxes");
    const std::string plainLog = demo.Logs();
    EXPECT_NE(plainLog.find("Code renderables: 0 shapes drawn; object debug shapes: 0 requests drawn, 0 collision "
                            "spheres, 0 collision boxes"),
              std::string::npos)
        << plainLog;
    const std::string log = demo.LogsExcept(plainLogs);
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(log, counts, drawn)) << log;
    for (size_t i = 1; i <= 4; ++i) EXPECT_GT(std::stoll(counts[i].str()), 0) << counts[0].str();
    for (const char* message : {"[Console Error]", "[ZQ Error]", "[DX9 Error]", "Cannot load the code-renderable shader"})
        EXPECT_EQ(log.find(message), std::string::npos) << message << "\n" << log;
}

// DemoGenerateBillboards asks for the billboard atlas at that pass while the game runs: the device
// thread draws it over the recording device once the logic thread leaves the game lock free, the
// tree (the one billboarded class) takes slot 0 from its unanimated state, the index and both
// images land in "write/textures/" (the working folder's Textures), and the run plays on to a replay
// that matches, as plain runs do. The next start in that folder, with zq.ObjectBillboards 1, reads
// the index and both images back and draws the trees' cells as quads (the renderer's closing line
// counts them, none in the first run), and its world plays exactly as the first one did.
TEST_F(Demo, TheBillboardAtlasWrittenInOneRunDrawsTheTreesAsQuadsInTheNext) {
    std::string out;
    ASSERT_EQ(RunDemo("billboards", "DemoGenerateBillboards = 20", out), 0) << out;
    static const std::regex asked("demo: billboard atlas asked for at pass 20, the tree's still state is ([0-9]+)");
    std::smatch still;
    ASSERT_TRUE(std::regex_search(out, still, asked)) << out;
    ExpectLines(out, {"demo: replay after load matches (pass 200, digest "});
    EXPECT_EQ(Digests(out).size(), 20u);
    const std::string logs = demo.Logs();
    EXPECT_NE(logs.find("Billboard atlas generated: 1 classes"), std::string::npos) << logs;
    for (const char* message : {"not billboarded", "can not not have billboard", "genbb.fx(", "Cannot compile effect: shaders/ZQ/genbb.fx"})
        EXPECT_EQ(logs.find(message), std::string::npos) << message;
    const fs::path textures = demo.Folder("billboards") / "Textures";
    const std::string index = ReadFile(textures / "billboards.ini");
    static const std::regex entry("\\[BillboardMap\\]\\s+DemoTree *= *([0-9]+)\\s*$");
    std::smatch value;
    ASSERT_TRUE(std::regex_search(index, value, entry)) << index;
    EXPECT_EQ(std::stoi(value[1]), std::stoi(still[1]) * 65536 + 0) << "the still state, slot 0";
    EXPECT_GT(std::stoi(still[1]), 0) << "not the swaying idle";
    for (const char* image : {"billboards.tga", "billboards.norm.tga"}) EXPECT_TRUE(fs::exists(textures / image)) << image;
    EXPECT_NE(logs.find("Object billboards: 0 cells drawn, 0 quads drawn"), std::string::npos) << logs;

    const std::set<fs::path> firstLogs = demo.LogFiles();
    std::string again;
    ASSERT_EQ(demo.RunAgain("billboards", "DemoGenerateBillboards = nil\nSetVar('zq.ObjectBillboards', 1)", again), 0)
        << again;
    EXPECT_EQ(again.find("demo: billboard atlas asked for"), std::string::npos);
    ExpectLines(again, {"demo: replay after load matches (pass 200, digest "});
    EXPECT_EQ(Digests(again), Digests(out));
    const std::string log = demo.LogsExcept(firstLogs);
    static const std::regex drawn("Object billboards: ([0-9]+) cells drawn, ([0-9]+) quads drawn");
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(log, counts, drawn)) << log;
    EXPECT_GT(std::stoll(counts[1].str()), 0) << counts[0].str();
    EXPECT_GE(std::stoll(counts[2].str()), std::stoll(counts[1].str())) << "a drawn cell holds a quad at least";
    for (const char* message : {"[Console Error]", "[ZQ Error]", "[DX9 Error]", "there are errors for"})
        EXPECT_EQ(log.find(message), std::string::npos) << message << "\n" << log;
    // The trees draw as billboards before the savegame's load: the game's first grid says what it
    // drew when the loaded game's terrain replaces it, which comes after the load.
    const size_t loading = log.find("demo: loading AppData/save");
    ASSERT_NE(loading, std::string::npos) << log;
    static const std::regex grid("Object billboards: a grid of [0-9]+ x [0-9]+ cells released, it drew ([0-9]+) cells, "
                                 "([0-9]+) quads");
    std::smatch first;
    ASSERT_TRUE(std::regex_search(log, first, grid)) << log;
    EXPECT_GT(size_t(first.position()), loading) << "the first grid lasts until the load replaces it";
    EXPECT_GT(std::stoull(first[2].str()), 0u) << "no billboard drawn before the load";
}

// Starts the prepared demo and ends it with Ctrl-C (SIGINT, as a closed window's quit) once its
// output shows `line` (a kill when the output ends first): its exit code, and whether the line came.
int InterruptAfter(const fs::path& folder, const std::string& line, std::string& seen, bool& came) {
    came = false;
    int out[2];
    if (pipe(out) != 0) return -2;
    const pid_t pid = AppProcess::Start(folder, out[1]);
    close(out[1]);
    if (pid <= 0) {
        close(out[0]);
        return -2;
    }
    char buffer[4096];
    for (ssize_t got; seen.find(line) == std::string::npos && (got = read(out[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, size_t(got));
    came = seen.find(line) != std::string::npos;
    kill(pid, came ? SIGINT : SIGKILL);
    // Read on to the end: the ordered end still prints, and a closed pipe would end it by SIGPIPE.
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, size_t(got));
    close(out[0]);
    return AppProcess::WaitExit(pid);
}

// Ctrl-C ends a long run in order with exit code 0.
TEST_F(Demo, CtrlCEndsALongRunWithExitCodeZero) {
    std::string seen;
    bool running = false;
    const int code = InterruptAfter(demo.Prepare("interrupted", "DemoPasses = 100000"), "demo: pass 10 digest", seen, running);
    EXPECT_EQ(code, running ? 0 : -1) << seen;
    EXPECT_TRUE(running) << seen;
}

// With DemoSurfaceless the demo draws through OpenGL without a window (EGL, Mesa's llvmpipe where
// there is no graphics card) and writes its frame of DemoShotPass, 64 x 64, while the world waits.
// Then DemoInput's click moves the mouse onto a worker standing in the clear and, once the frames
// drawn since show what lies under it, selects that worker through the id read back from the card. The run is then ended with Ctrl-C. Skipped where no EGL
// display opens.
TEST_F(Demo, ASurfacelessRunDrawsThroughOpenGLAndWritesTheFrameOfItsShotPass) {
    std::string why;
    if (!D3D9::SurfacelessDisplayOpens(why)) GTEST_SKIP() << "no EGL display: " << why;
    std::string seen;
    bool selected = false;
    const int code =
        InterruptAfter(demo.Prepare("surfaceless", "DemoSurfaceless = true\nDemoShotPass = 30\n"
                                                   "DemoInput = { { 40, 'select' } }"),
                       "demo: selected worker ", seen, selected);
    EXPECT_EQ(code, selected ? 0 : -1) << seen;
    ASSERT_TRUE(selected) << seen;
    // The line reached the test when the game printed it, so the Ctrl-C ended the run long before
    // its last pass.
    EXPECT_EQ(seen.find("demo: pass 200 digest"), std::string::npos) << seen;
    ExpectLines(seen, {"demo: shot of pass 30 asked for", "demo: screenshot AppData/DemoShot.png written"});
    static const std::regex clicked("demo: clicking at [0-9]+, [0-9]+ on worker ([0-9]+)");
    std::smatch worker;
    ASSERT_TRUE(std::regex_search(seen, worker, clicked)) << seen;
    // The click is answered by precise selection: the worker's pixels carried its id, which the
    // graphics card read back under the mouse (the pick along the ray would name it too).
    ExpectLines(seen, {("demo: the graphics card names worker " + worker[1].str() + " under the cursor\n").c_str(),
                       ("demo: selected worker " + worker[1].str() + "\n").c_str()});
    // Drawn frames build the grass blocks near the camera; with the mouse over no window nothing
    // picks at it, and the meadow's tufts stay packed: the world holds its own objects.
    EXPECT_EQ(WorldObjectCounts(seen), (std::set<int>{100})) << seen;
    EXPECT_NE(demo.Logs().find("device: OpenGL"), std::string::npos) << demo.Logs();
    const std::string png = ReadFile(SaveFolder() + "/DemoShot.png");
    D3D9::ImageData image, argb;
    ASSERT_TRUE(D3D9::Succeeded(D3D9::LoadImageFromMemory(png.data(), uint32_t(png.size()), image)));
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 64u);
    ASSERT_TRUE(D3D9::Succeeded(D3D9::ConvertImage(image, D3D9::Format::A8R8G8B8, 64, 64, 1, argb)));
    std::vector<uint32_t> frame(64 * 64);
    std::memcpy(frame.data(), argb.surfaces[0].data(), frame.size() * 4);
    // Where each part of the island shows at the fixed camera (the shot is the square frame, the
    // interface at its own pixel size): a part that draws nothing leaves its region in the clear
    // colour (black) or in what lies behind it (the sea behind the ground, the ground behind the
    // house, the sky behind the sea's horizon). The panel's video and blended swatches move with the
    // wall clock, so the interface's region is the panel's plain face below them. The smoke is the
    // puff over the house's chimney: each system draws from its own generator and the systems step
    // in their creation order, so its pixels are compared like the others'.
    const std::vector<TestSupport::GoldenRegion> regions = {
        {"sky", 10, 0, 50, 2},     {"sea", 6, 13, 18, 2},       {"terrain", 4, 36, 56, 24},
        {"objects", 28, 27, 6, 5}, {"interface", 0, 14, 4, 4}, {"smoke", 30, 24, 2, 2}};
    EXPECT_TRUE(TestSupport::MatchesGoldenFrame("demo_shot_pass30", 64, 64, frame, 24, 200, regions, 0xFF000000));
}

// DemoVideoModePass changes the video mode to 1024 x 768 at that pass and back to the size it had,
// the world waiting for a frame drawn after it: the recording device resets for each change (it
// refuses while any default-pool resource lives, so every owner let go of its own first, the
// effects of the textures set into them too), the interface takes each size, the frames go on, and
// the world plays exactly as it does without the change. DemoReloadPass reloads the worker's entity
// and texture in the same run, as an artist's save would: the frames draw on, the world unchanged.
TEST_F(Demo, AVideoModeChangeAndBackResetsTheDeviceAndTheWorldPlaysAsWithout) {
    std::string plain, changed;
    ASSERT_EQ(RunDemo("plain", "DemoPasses = 40", plain), 0) << plain;
    const std::set<fs::path> plainLogs = demo.LogFiles();
    ASSERT_EQ(RunDemo("mode", "DemoPasses = 40\nDemoVideoModePass = 10\nDemoReloadPass = 15", changed), 0) << changed;
    static const std::regex back("demo: video mode back to ([0-9]+) x ([0-9]+)");
    std::smatch size;
    ASSERT_TRUE(std::regex_search(changed, size, back)) << changed;
    EXPECT_NE(size[0].str(), "demo: video mode back to 1024 x 768") << changed;
    ExpectLines(changed, {"demo: video mode change asked for at pass 10", "demo: video mode 1024 x 768 at pass 10",
                          "drawn after the video mode change",
                          "demo: entity worker and texture Entities/Demo/worker.tga reloaded at pass 15",
                          "demo: replay after load matches (pass 40, digest "});
    EXPECT_EQ(Digests(changed), Digests(plain));
    EXPECT_EQ(Digests(plain).size(), 4u) << plain;
    const std::string log = demo.LogsExcept(plainLogs);
    size_t ends = 0;
    for (size_t at = log.find("ChangeVideoMode end."); at != std::string::npos; at = log.find("ChangeVideoMode end.", at + 1))
        ++ends;
    EXPECT_EQ(ends, 2u) << log;
    EXPECT_FALSE(std::regex_search(changed, std::regex("demo: video mode change [0-9] failed"))) << changed;
    for (const char* message : {"Reset refused", "live at device release"})
        EXPECT_EQ(log.find(message), std::string::npos) << message << "\n" << log;
}

// The savegame of one run, loaded at pass 20 of a fresh process, continues to the same world; a
// damaged copy of it is refused there with its error code, and that process's game goes on.
TEST_F(Demo, ASavegameContinuesInAFreshProcessAndADamagedCopyIsRefused) {
    std::string first, continued, refused;
    ASSERT_EQ(RunDemo("first", "", first), 0) << first;
    ASSERT_EQ(RunDemo("continued", "DemoContinue = 'AppData/save0000.sav'", continued), 0) << continued;
    ExpectLines(continued, {"demo: loaded AppData/save0000.sav, error code 0; the game goes on from pass 100"});
    const std::map<int, std::string> a = Digests(first), b = Digests(continued);
    ASSERT_EQ(b.count(200), 1u) << continued;
    EXPECT_EQ(b.at(200), a.at(200));
    EXPECT_EQ(b.at(150), a.at(150));

    std::string bytes = ReadFile(SaveFolder() + "/save0000.sav");
    ASSERT_GT(bytes.size(), 1000u);
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = char(bytes[i] ^ 0x5A);
    std::ofstream(SaveFolder() + "/damaged.sav", std::ios::binary) << bytes;
    ASSERT_EQ(RunDemo("refused", "DemoContinue = 'AppData/damaged.sav'", refused), 3) << refused;
    // Refused with the code of its error category: no success.
    const std::regex failed("demo: loading AppData/damaged.sav failed, error code ([0-9]+)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(refused, m, failed)) << refused;
    EXPECT_NE(m[1], "0");
    ExpectLines(refused, {"demo: the savegame was refused; the game that ran before it goes on",
                          "demo: the running game was kept (pass 20)"});
}

}  // namespace
