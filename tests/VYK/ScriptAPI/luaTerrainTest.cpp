// The table "terrain" on models made in the test: sizes, heights at the far edge, normals,
// passability by class, the area lattice, height brushes and their clamps, the segment crossing,
// the under-water edge shaping bounded by the map, grass placement through the class names, and
// the answers without a realm or terrain.
#include "TerrainScriptSupport.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "QAR/crBitGrid.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace {

using TerrainScriptTest::TerrainScript;

// Terrain heights rising 100 units per sample column.
int32_t RampX(int32_t x, int32_t) { return x * 100; }

TEST_F(TerrainScript, ConstantsAndSizes) {
    MakeFlat(33, 0);
    EXPECT_EQ(Out("return terrain.PassTileSize(), terrain.TypeTileSize(), terrain.WaterTileSize(), "
                  "terrain.HeightTileSize(), terrain.RoadTileSize(), terrain.GameUnitsInMeter()"),
              "50 200 800 200 50 100");
    EXPECT_EQ(Out("return terrain.GetMapWidth(), terrain.GetMapHeight(), terrain.GetMapSize()"), "6400 6400 6400 6400");
    EXPECT_EQ(Out("return terrain.GetGrassMapWidth(), terrain.GetGrassMapHeight(), terrain.GetGrassMapSize()"),
              "2 2 2 2");
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainScript, HeightsAtTheFarEdgeOfEachSize) {
    for (int32_t side : {17, 33}) {
        Make(side, RampX);
        const std::string width = std::to_string((side - 1) * 200);
        // One unit short of the last sample: 199/200 of the way up the last cell; at the width
        // itself the point is off the map.
        const std::string last = std::to_string((side - 2) * 100 + 99);
        EXPECT_EQ(Out("return terrain.GetHeight(point(" + width + " - 1, 100)), terrain.GetHeight(point(" + width +
                      ", 100)), terrain.GetHeight(point(-1, 100)), terrain.GetHeight(point(300, 100))"),
                  last + " 0 0 150")
            << side;
    }
    FillWater(700);
    EXPECT_EQ(Out("return terrain.GetWaterHeight(point(100, 100)), terrain.GetSurfaceHeight(point(100, 100)), "
                  "terrain.GetSurfaceHeight(point(2000, 100)), terrain.GetWaterHeight(point(6400, 0))"),
              "700 700 1000 0");
    EXPECT_EQ(Out("return terrain.IsPointUnderWater(point(100, 100)), terrain.IsPointUnderWater(point(2000, 100))"),
              "true false");
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainScript, NormalsFlatSteepAndOffTheMap) {
    MakeFlat(17, 500);
    EXPECT_EQ(Out("return tostring(terrain.GetTerrainNormal(point(1000, 1000))), "
                  "tostring(terrain.GetSurfaceNormal(point(1000, 1000))), "
                  "tostring(terrain.GetTerrainNormal(point(3200, 10))), tostring(terrain.GetSurfaceNormal(point(-5, 0)))"),
              "(0, 0, 100) (0, 0, 100) (0, 0, 4096) (0, 0, 4096)");
    // A slope of 1:1 along x: the normal leans back against it by 45 degrees.
    Make(17, [](int32_t x, int32_t) { return x * 200; });
    EXPECT_EQ(Out("return tostring(terrain.GetTerrainNormal(point(1000, 1000))), "
                  "terrain.IsVerticalTerrain(point(1000, 1000))"),
              "(-70, 0, 70) false");
    // Vertical where the normal's z is at most the threshold: 0.707 here.
    VYK::Vars::const_VerticalTextureZThreshold.Set(0.8f);
    EXPECT_EQ(Out("return terrain.IsVerticalTerrain(point(1000, 1000))"), "true");
    VYK::Vars::const_VerticalTextureZThreshold.Set(0.0f);
    EXPECT_EQ(Out("return tostring(terrain.GetTerrainNormal('x'))"), "(0, 0, 4096)");
    EXPECT_NE(Reported().find("'point' expected"), std::string::npos);
}

TEST_F(TerrainScript, PassabilityByClassAndGrids) {
    MakeFlat(17, 0);
    realm.terrain.GetLandPassGrid()->Set(2, 3, false);  // cell (3, 2): x 150..199, y 100..149
    realm.config.classes[1].mode = 0;                   // a class that passes everywhere
    EXPECT_EQ(Out("local p = point(160, 120) return terrain.IsPassable(p), terrain.IsPassable(p, 0), "
                  "terrain.IsPassable(p, 1), terrain.IsPassable(point(10, 10)), terrain.IsPassable(point(10, 10), 0)"),
              "false false true true true");
    EXPECT_EQ(Out("return terrain.IsPassable(point(3200, 10)), terrain.IsPassable(point(10, 10), 7), "
                  "terrain.IsPassable(point(10, 10), 'a')"),
              "false false false");
    EXPECT_NE(Reported().find("'number' expected"), std::string::npos);
    realm.terrain.GetGrid(VYK::tgForcedImpassable)->Set(2, 3, true);
    EXPECT_EQ(Out("return terrain.IsForcedImpassable(point(160, 120)), terrain.IsForcedImpassable(point(10, 10))"),
              "true false");
    const std::string hash = Out("return terrain.HashPassability()");
    EXPECT_EQ(hash, std::to_string(int32_t(realm.terrain.GetPassabilityChecksum())));
    realm.terrain.GetLandPassGrid()->Set(2, 3, true);
    EXPECT_NE(Out("return terrain.HashPassability()"), hash);
}

TEST_F(TerrainScript, AreaQueriesOverTheLattice) {
    Make(17, RampX);
    FillWater(520);
    // x from 800 to 1100 in steps of 100: heights 400, 450, 500, 550.
    EXPECT_EQ(Out("local p = point(1000, 1000) return terrain.GetAreaHeight(p, 200), terrain.GetAreaHeightMin(p, 200), "
                  "terrain.GetAreaHeightMax(p, 200), terrain.GetAreaHeightRange(p, 200), "
                  "terrain.GetAreaSurfaceMax(p, 200)"),
              "475 400 550 150 550");
    EXPECT_EQ(Out("local p = point(900, 1000) return terrain.GetAreaSurfaceMax(p, 100), terrain.GetAreaHeightMax(p, 100)"),
              "520 450");
    // No lattice: the heights at the point itself.
    EXPECT_EQ(Out("local p = point(1000, 1000) return terrain.GetAreaHeight(p, 0), terrain.GetAreaHeightRange(p, -5), "
                  "terrain.GetAreaHeightMin(p, 0)"),
              "500 0 500");
    EXPECT_EQ(Out("return terrain.IsWaterInRange(point(1000, 1000), 200), terrain.IsWaterInRange(point(3000, 1000), 300)"),
              "true false");
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainScript, HeightCirclesBlendAndClamp) {
    MakeFlat(17, 0);
    Run("terrain.SetHeightCircle(point(1600, 1600), 200, 600, 1000)");
    // Samples 0, 200, 400, 600 and 800 units east of the centre.
    const uint16_t expected[] = {1000, 1000, 500, 0, 0};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Real(8 + i, 8), expected[i]) << i;
        EXPECT_EQ(Visible(8 + i, 8), expected[i]) << i;
    }
    EXPECT_EQ(realm.terrain.GetDirtyHeights().min.x, 1000);
    Run("terrain.SetHeightCircle(point(1600, 1600), 0, 0, 70000)");
    EXPECT_EQ(Real(8, 8), 65535);
    Run("terrain.SetHeightCircle(point(1600, 1600), 0, 0, -5)");
    EXPECT_EQ(Real(8, 8), 0);

    // Change: the mean over the inner radius plus the delta.
    MakeFlat(17, 300);
    Run("terrain.ChangeHeightCircle(point(1600, 1600), 200, 400, 50)");
    EXPECT_EQ(Real(8, 8), 350);
    EXPECT_EQ(Real(10, 8), 300);
    // Smooth: toward the mean of the inner half, flat within r/2. The lattice of radius 100 holds
    // the peak and three points half way down its sides.
    MakeFlat(17, 300);
    SetSample(8, 8, 1300);
    Run("terrain.SmoothHeightCircle(point(1600, 1600), 200)");
    EXPECT_EQ(Real(8, 8), (1300 + 3 * 800) / 4);
    // Water circles work on the 800-unit water samples.
    Run("terrain.SetWaterCircle(point(1600, 1600), 0, 100, 900)");
    EXPECT_EQ(realm.terrain.GetWaterMap()[2 * Sizes().waterX + 2], 900);
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainScript, ScaleAndWaterLevel) {
    MakeFlat(17, 1000);
    FillWater(400);
    Run("terrain.ScaleHeight(3, 2) terrain.SetWaterLevel(70000)");
    EXPECT_EQ(Real(4, 4), 1500);
    EXPECT_EQ(Visible(4, 4), 1500);
    EXPECT_EQ(realm.terrain.GetWaterMap()[0], 65535);
    Run("terrain.ScaleHeight(5, 0) terrain.ScaleHeight(5, -1)");  // nothing scaled
    EXPECT_EQ(Real(4, 4), 1500);
    EXPECT_EQ(Out("return terrain.SetWaterLevel('x')"), "false");
}

TEST_F(TerrainScript, SegmentCrossesTheTerrain) {
    MakeFlat(17, 1000);
    // Down from 2000 to 0 along x: the ground is met half way.
    const std::string hit = Out("local p = terrain.GetIntersection(point(400, 400, 2000), point(2400, 400, 0)) "
                                "local d = p:x() - 1400 return d <= 5 and d >= -5, p:y(), p:z()");
    EXPECT_EQ(hit, "true 400 1000");
    // Vertical, and both ends above the ground: the end nearer to it, put on the ground.
    EXPECT_EQ(Out("return tostring(terrain.GetIntersection(point(1000, 1000, 1500), point(1000, 1000, 0)))"),
              "(1000, 1000, 1000)");
    EXPECT_EQ(Out("return tostring(terrain.GetIntersection(point(400, 400, 3000), point(2400, 400, 1200)))"),
              "(2400, 400, 1000)");
    EXPECT_EQ(Out("return terrain.GetIntersection(point(1, 1, 1))"), "0");
    EXPECT_NE(Reported().find("2 expected, got 1"), std::string::npos);
}

TEST_F(TerrainScript, LowestWaterLevel) {
    MakeFlat(17, 1000);
    EXPECT_EQ(Out("return terrain.GetLowestWaterLevel()"), "-1");
    FillWater(800);  // the water lies under the terrain everywhere
    EXPECT_EQ(Out("return terrain.GetLowestWaterLevel()"), "-1");
    Make(17, RampX);  // columns 0..7 lie under water of 800, the lowest level at them is 800
    FillWater(800);
    realm.terrain.GetWaterMap()[0] = 1200;  // sample (0, 0) lies under a higher level
    EXPECT_EQ(Out("return terrain.GetLowestWaterLevel()"), "800");
}

// Samples whose real height differs from the start value.
int Changed(const std::vector<uint16_t>& map, uint16_t start) {
    return int(std::count_if(map.begin(), map.end(), [start](uint16_t v) { return v != start; }));
}

TEST_F(TerrainScript, UnderwaterEdgesStayInsideTheMap) {
    const struct {
        int32_t rows;
        int changed;
    } cases[] = {{0, 0}, {1, 64}, {2, 120}, {9, 289}, {100, 289}};
    for (const auto& c : cases) {
        MakeFlat(17, 0);
        FillWater(1000);
        Run("terrain.RaiseUnderwaterEdges(10, " + std::to_string(c.rows) + ")");
        EXPECT_EQ(Changed(RealMap(), 0), c.changed) << c.rows;
        EXPECT_EQ(RealMap(), VisibleMap()) << c.rows;
        if (c.changed) {
            EXPECT_EQ(Real(0, 16), 990) << c.rows;
        }
    }
    // Defaults: depth 10, one row; numeric strings count, anything else is 0.
    MakeFlat(17, 0);
    FillWater(1000);
    Run("terrain.RaiseUnderwaterEdges()");
    EXPECT_EQ(Real(16, 5), 990);
    EXPECT_EQ(Real(1, 5), 0);
    Run("terrain.RaiseUnderwaterEdges('25', {})");  // rows 0: nothing
    EXPECT_EQ(Real(16, 5), 990);
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainScript, UnderwaterRingsSinkTowardTheInnerDepth) {
    const struct {
        int32_t rings;
        const char* result;
        int changed;
    } cases[] = {{1, "false", 0}, {2, "", 120}, {9, "", 288}, {100, "", 289}};
    for (const auto& c : cases) {
        MakeFlat(17, 0);
        FillWater(1000);
        EXPECT_EQ(Out("return terrain.ComputeUnderwaterTerrainEdgesHeight(" + std::to_string(c.rings) + ", 500, 100)"),
                  c.result)
            << c.rings;
        // The centre of nine rings is weighted wholly toward its own height of 0.
        EXPECT_EQ(Changed(RealMap(), 0), c.changed) << c.rings;
        EXPECT_EQ(RealMap(), VisibleMap()) << c.rings;
    }
    EXPECT_NE(Reported().find("rings >= 2"), std::string::npos);
    // Ring i of n sinks to 500 - 400 i / (n - 1) below the water; from ring 4 on it is blended
    // i / (n - 1) toward the terrain. More rings than the map holds end the walk at the centre, but
    // the steps still run over all the rings asked for.
    const struct {
        int32_t rings;
        int32_t ring0, ring3, ring4, centre;
    } sinks[] = {{9, 500, 650, 350, 0}, {100, 500, 512, 495, 489}};
    for (const auto& c : sinks) {
        MakeFlat(17, 0);
        FillWater(1000);
        Run("terrain.ComputeUnderwaterTerrainEdgesHeight(" + std::to_string(c.rings) + ", 500, 100)");
        EXPECT_EQ(Real(0, 0), c.ring0) << c.rings;
        EXPECT_EQ(Real(3, 8), c.ring3) << c.rings;
        EXPECT_EQ(Real(4, 8), c.ring4) << c.rings;
        EXPECT_EQ(Real(8, 8), c.centre) << c.rings;
    }
    // Depths beyond the water level leave the floor at 0; a sample above the water is kept.
    MakeFlat(17, 0);
    FillWater(1000);
    SetSample(0, 0, 2000);
    Run("terrain.ComputeUnderwaterTerrainEdgesHeight(2, 5000, -2000000000)");
    EXPECT_EQ(Real(0, 0), 2000);
    EXPECT_EQ(Real(1, 0), 0);
    EXPECT_EQ(Real(1, 1), 65535);  // 1000 + 2000000000, clamped rather than wrapped
}

TEST_F(TerrainScript, TypesAndRemaps) {
    MakeFlat(17, 0);
    Run("terrain.ClearType(3) terrain.SetTerrainType(point(450, 250), 7)");
    EXPECT_EQ(Out("return terrain.GetTerrainType(point(450, 250)), terrain.GetTerrainType(point(50, 50)), "
                  "terrain.GetTerrainType(point(3200, 0))"),
              "7 3 0");
    EXPECT_EQ(realm.terrain.GetVisibleTypeMap()[1 * Sizes().typeX + 2], 3);  // the visible map is untouched
    Run("terrain.RemapType({[3] = 4, [7] = 300})");
    EXPECT_EQ(Out("return terrain.GetTerrainType(point(450, 250)), terrain.GetTerrainType(point(50, 50))"), "44 4");
    EXPECT_EQ(Out("return terrain.RemapType({a = 1})"), "");
    EXPECT_NE(Reported().find("map<int, int>"), std::string::npos);
    Run("terrain.SetTypeCircle(point(1600, 1600), 300, 9)");
    EXPECT_EQ(Out("return terrain.GetTerrainType(point(1650, 1650)), terrain.GetTerrainType(point(100, 100))"), "9 4");
    Run("terrain.SetTypeCircle(point(1600, 1600), 300, 1, 2)");  // flat: the first type
    EXPECT_EQ(Out("return terrain.GetTerrainType(point(1650, 1650))"), "1");
    Run("terrain.RemapTerrain(0, 0) terrain.ResetTerrains()");
    EXPECT_EQ(renderer.calls, (std::vector<std::string>{"types", "types"}));
    EXPECT_EQ(Out("return terrain.SetTerrainType(point(1, 1))"), "0");
}

TEST_F(TerrainScript, PassabilityEdits) {
    MakeFlat(17, 0);
    Run("terrain.CreateImpassableGuardingArea()");
    EXPECT_EQ(Out("return terrain.IsPassable(point(10, 10)), terrain.IsPassable(point(100, 100))"), "false true");
    realm.terrain.ClearDirtyPassability();
    Run("terrain.UpdateTerrainDebugDraw()");
    EXPECT_EQ(realm.terrain.GetDirtyPassability().max.x, 3200);
    Run("terrain.RebuildPassability() terrain.CalcWaterPass() terrain.CalcDeepWaterPass(500)");
    EXPECT_EQ(Out("return terrain.IsPassable(point(100, 100)), terrain.CalcDeepWaterPass()"), "true false");
    EXPECT_NE(Reported().find("1 expected, got 0"), std::string::npos);
}

class TerrainGrass : public TerrainScript {
protected:
    void SetUp() override {
        TerrainScript::SetUp();
        VYK::ClearGrassClasses();
        ASSERT_TRUE(VYK::AddGrassClass("Fern"));
        ASSERT_TRUE(VYK::AddGrassClass("Reed"));
        VYK::SortGrassClasses();
        MakeFlat(33, 0);
    }
    void TearDown() override {
        VYK::ClearGrassClasses();
        TerrainScript::TearDown();
    }
    // An entry at (x, y) of the block (in 1/256) of the class index.
    static std::string Entry(uint32_t x, uint32_t y, uint32_t cls) {
        return std::to_string(int32_t(x << 24 | y << 16 | cls << VYK::kGrassClassShift | 3));
    }
    std::vector<VYK::GrassBlockRef> Dirty() {
        std::vector<VYK::GrassBlockRef> out;
        realm.terrain.TakeDirtyGrassBlocks(out);
        return out;
    }
};

TEST_F(TerrainGrass, PlacedEntriesFollowTheNamesToTheCurrentClasses) {
    EXPECT_EQ(Out("local t = terrain.GetGrassClassList() return #t, t[1], t[2]"), "2 Fern Reed");
    // Saved class 0 was "Reed" (now 1), saved class 1 is unknown, saved class 2 has no name. The
    // entry at x = 200 has bit 31 set and reads as a negative number.
    const std::string entries = "{" + Entry(200, 1, 0) + ", " + Entry(5, 6, 1) + ", " + Entry(7, 8, 2) + ", " +
                                Entry(9, 9, 0) + "}";
    Run("terrain.PlaceGrassVector(1, 0, " + entries + ", {'Reed', 'Lichen'})");
    EXPECT_EQ(Out("local t = terrain.GetGrassVector(1, 0) return #t, t[1], t[2]"),
              "2 " + Entry(9, 9, 1) + " " + Entry(200, 1, 1));
    EXPECT_EQ(Dirty(), (std::vector<VYK::GrassBlockRef>{{1, 0}}));
    // An empty name list empties the block; other blocks and the empty ones answer empty tables.
    Run("terrain.PlaceGrassVector(1, 0, " + entries + ", {})");
    EXPECT_EQ(Out("return #terrain.GetGrassVector(1, 0), #terrain.GetGrassVector(0, 1), #terrain.GetGrassVector(2, 0)"),
              "0 0 0");
    EXPECT_EQ(Dirty(), (std::vector<VYK::GrassBlockRef>{{1, 0}}));
    EXPECT_EQ(Reported(), "");
}

TEST_F(TerrainGrass, PlacementOffTheGridOrWithOtherArgumentsDoesNothing) {
    const std::string entries = "{" + Entry(1, 1, 0) + "}";
    for (const std::string& call : {"terrain.PlaceGrassVector(2, 0, " + entries + ", {'Fern'})",
                                    "terrain.PlaceGrassVector(-1, 0, " + entries + ", {'Fern'})",
                                    "terrain.PlaceGrassVector('0', 0, " + entries + ", {'Fern'})",
                                    "terrain.PlaceGrassVector(0, 0, " + entries + ")"}) {
        Run(call);
        EXPECT_TRUE(Dirty().empty()) << call;
    }
    EXPECT_EQ(Reported(), "");
    Run("terrain.PlaceGrassVector(0, 0, 5, {'Fern'})");
    EXPECT_NE(Reported().find("'table' expected"), std::string::npos);
    Run("terrain.PlaceGrassVector(0, 0, " + entries + ", {'Fern'})");
    EXPECT_EQ(Out("return #terrain.GetGrassVector(0, 0)"), "1");
    // Without an object map there is nothing to pack into or unpack to; a bad box is reported.
    Run("terrain.UnpackGrass() terrain.PackGrass(box(0, 0, 10, 10))");
    Run("terrain.UnpackGrass(5)");
    EXPECT_NE(Reported().find("'box' expected"), std::string::npos);
}

TEST_F(TerrainScript, WithoutARealmOrTerrain) {
    const struct {
        const char* call;
        const char* result;
    } cases[] = {
        {"terrain.GetMapWidth()", "0"},
        {"terrain.GetGrassMapSize()", "0 0"},
        {"terrain.GetHeight(point(1, 1))", "0"},
        {"terrain.GetTerrainNormal(point(1, 1)):z()", "4096"},
        {"terrain.IsPassable(point(1, 1))", "false"},
        {"terrain.GetAreaHeight(point(1, 1), 5)", "0"},
        {"terrain.GetIntersection(point(1, 1), point(2, 2))", "0"},
        {"terrain.GetLowestWaterLevel()", "-1"},
        {"terrain.ComputeUnderwaterTerrainEdgesHeight(3, 1, 1)", "false"},
        {"terrain.SetHeightCircle(point(1, 1), 1, 2, 3)", ""},
        {"terrain.LoadHeightMap('a')", ""},
        {"terrain.DumpMemoryUsed()", ""},
    };
    for (const char* missing : {"pTerrain != 0", "pRealm != 0"}) {
        if (std::string(missing) == "pRealm != 0") VYK::SetPathfindRealmOverride(nullptr);
        for (const auto& c : cases) {
            EXPECT_EQ(Out(std::string("return ") + c.call), c.result) << c.call;
            const std::string reported = Reported();
            EXPECT_NE(reported.find(missing), std::string::npos) << c.call;
            EXPECT_EQ(reported.find("!= 0", reported.find("!= 0") + 1), std::string::npos) << c.call;  // once
        }
        // The quiet ones.
        EXPECT_EQ(Out("return terrain.GetMapSize()"), "");
        EXPECT_EQ(Out("return terrain.IsPointInBounds(point(1, 1)), terrain.PassTileSize()"), "false 50");
        Run("terrain.ScaleHeight(1, 2) terrain.SetWaterLevel(5) terrain.SaveAOTexture('x') terrain.ResetTerrains() "
            "terrain.LoadTerrainVb('x')");
        EXPECT_EQ(Reported(), "");
    }
    EXPECT_TRUE(std::find(renderer.calls.begin(), renderer.calls.end(), "ao-save") == renderer.calls.end());
}

// Every function of the table is on the list of those without arguments or of those with: a new
// one must be placed. Each one without arguments, given one, reports the count and answers nothing.
TEST_F(TerrainScript, EveryFunctionWithoutArgumentsRefusesOne) {
    MakeFlat(33, 0);
    const std::set<std::string> none = {
        "PassTileSize", "TypeTileSize", "WaterTileSize", "HeightTileSize", "RoadTileSize", "GameUnitsInMeter",
        "GetMapWidth", "GetMapHeight", "GetMapSize", "GetGrassMapWidth", "GetGrassMapHeight", "GetGrassMapSize",
        "GetLowestWaterLevel", "HashPassability", "ResetTerrains", "RebuildPassability", "CalcWaterPass",
        "CreateImpassableGuardingArea", "UpdateTerrainDebugDraw", "GetGrassClassList", "InvalidateBakedTerrain",
        "SaveTerrainTextures", "RecreateLOD", "DumpMemoryUsed"};
    const std::set<std::string> some = {
        "GetHeight", "GetWaterHeight", "GetSurfaceHeight", "GetTerrainType", "GetTerrainNormal", "GetSurfaceNormal",
        "IsVerticalTerrain", "IsOceanWater", "IsPointUnderWater", "IsForcedImpassable", "IsPointInBounds",
        "IsPassable", "IsWaterInRange", "GetAreaHeight", "GetAreaHeightMin", "GetAreaHeightMax", "GetAreaSurfaceMax",
        "GetAreaHeightRange", "GetIntersection", "SetHeightCircle", "ChangeHeightCircle", "SmoothHeightCircle",
        "SetWaterCircle", "SetWaterLevel", "ScaleHeight", "RaiseUnderwaterEdges",
        "ComputeUnderwaterTerrainEdgesHeight", "SetTerrainType", "SetTypeCircle", "ClearType", "RemapType",
        "RemapTerrain", "CalcDeepWaterPass", "GetGrassVector", "PlaceGrassVector", "UnpackGrass", "PackGrass",
        "LoadHeightMap", "SaveHeightMap", "SaveHeightMapUncompressed", "LoadWaterHeightMap", "SaveWaterHeightMap",
        "LoadTypeMap", "SaveTypeMap", "LoadDeepWaterMap", "SaveDeepWaterMap", "LoadForcedPassableMap",
        "SaveForcedPassableMap", "LoadForcedImpassableMap", "SaveForcedImpassableMap", "ImportHeightMap",
        "SetNewRealmTerrain", "SaveBakedTexture", "LoadBakedTexture", "LoadAOTexture", "SaveAOTexture",
        "SaveBakedTerrainToFile", "LoadTerrainVb", "SaveTerrainVb", "LoadSplatTextures", "SaveSplatTextures"};
    std::istringstream registered(Out("local names = {} for name in pairs(terrain) do names[#names + 1] = name end "
                                      "return table.concat(names, ' ')"));
    int count = 0;
    for (std::string name; registered >> name; ++count) {
        EXPECT_NE(none.count(name) + some.count(name), 0u) << name << " is on neither list";
        if (!none.count(name)) continue;
        EXPECT_EQ(Out("return terrain." + name + "(1)"), "") << name;
        EXPECT_NE(Reported().find("Invalid number of arguments - 0 expected, got 1"), std::string::npos) << name;
    }
    EXPECT_EQ(count, int(none.size() + some.size()));
    EXPECT_TRUE(renderer.calls.empty());  // no refused call reached the renderer
}

}  // namespace
