// Grids from and to a terrain model installed as the current terrain.
#include "Map/GridTestSupport.h"
#include "Map/TerrainTestSupport.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"

namespace GridTest {
namespace {

using Case = std::pair<const char*, const char*>;

// Installs a terrain and a pathfinding configuration of its own as the source for the terrain
// functions, so the scripts run without a loaded map. The tests fill the raw maps directly and
// read them back through script calls, or let a script write and then check the maps.
class GridTerrainTest : public GridLibTest {
protected:
    void SetUp() override {
        GridLibTest::SetUp();
        // 513 samples a side bound 512 cells of 200 units, which gives the 102400 units.
        ASSERT_TRUE(terrain.Allocate(513, 513));  // 102400 units square
        // The two classes differ in mode so that a cell blocked in the land pass grid shows for
        // class 0 but not for class 1.
        pathfind.classes[0].mode = 1;
        pathfind.classes[1].mode = 2;
        const VYK::GridTerrainSource source{&terrain, &pathfind};
        VYK::SetGridTerrainOverride(&source);
    }
    // Runs the code and returns the console text it produced, one line per message; the script's
    // own answer goes to result when that is given. Clearing first keeps messages of earlier calls
    // out of the match.
    std::string Reported(const std::string& code, std::string* result = nullptr) {
        ClearLines();
        const std::string out = One(code);
        if (result) *result = out;
        std::string console;
        for (const std::string& line : Lines()) console += line + "\n";
        return console;
    }

    // The installed source points at these two members, so they have to outlive its use by the
    // scripts.
    VYK::TerrainModel terrain;
    VYK::PathfindConfig pathfind;
};

TEST_F(GridTerrainTest, HeightsAndTypesComeOutAsGrids) {
    uint16_t* heights = terrain.GetHeightMap();
    // x + y makes the expected values easy to derive: cell (3, 4) holds 7 and reads 7 * 102400 =
    // 716800, cell (511, 511) holds 1022 and reads 104652800.
    for (int32_t y = 0; y < 513; ++y)
        for (int32_t x = 0; x < 513; ++x) heights[y * 513 + x] = uint16_t(x + y);
    terrain.GetTypeMap()[3 * 512 + 2] = 7;
    // 513 samples give 512 cells: the last sample row and column are left out.
    EXPECT_EQ(One("local g = GetHeightGrid() return g:size(), g:get(3, 4), g:get(511, 511)"),
              "512 | 716800 | 104652800");
    // Types come out unscaled, and the empty mirrored cell (3, 2) proves that x and y are not
    // swapped.
    EXPECT_EQ(One("local g = GetTerrainGrid() return g:size(), g:get(2, 3), g:get(3, 2)"), "512 | 7 | 0");
}

TEST_F(GridTerrainTest, WaterAndOceanMasksSampleTheMap) {
    uint16_t* visible = terrain.GetVisibleHeightMap();
    // The ground rises above the water level of 100 at column 256. Sample 31 lies at 49600 units,
    // column 248, and is under water; sample 33 lies at 52800, column 264, and is dry.
    for (int32_t y = 0; y < 513; ++y)
        for (int32_t x = 0; x < 513; ++x) visible[y * 513 + x] = x < 256 ? 0 : 500;
    const VYK::TerrainSizes& s = terrain.GetSizes();
    std::fill(terrain.GetWaterMap(), terrain.GetWaterMap() + size_t(s.waterX) * size_t(s.waterY), uint16_t(100));
    // 64 cells over 102400 units: one sample every 1600 units; water marks 1024 unscaled.
    EXPECT_EQ(One("local g = GetWaterMaskGrid(64) return g:size(), g:get(0, 0), g:get(31, 5), g:get(33, 5)"),
              "64 | 1048576 | 1048576 | 0");
    EXPECT_EQ(One("return GetWaterMaskGrid():size()"), "512");
    terrain.GetOceanGrid()->Set(0, 1, true);  // row 0, column 1: units 800..1599
    // One ocean cell spans 4 x 4 grid cells of 200 units, here columns 4 to 7 of rows 0 to 3.
    EXPECT_EQ(One("local g = GetOceanWaterMaskGrid() return g:size(), g:get(3, 0), g:get(4, 0), g:get(7, 3), g:get(8, 0)"),
              "512 | 0 | 1024 | 1024 | 0");
    EXPECT_NE(One("return GetWaterMaskGrid(0)").find("grid side must be 1 to 8192"), std::string::npos);
}

TEST_F(GridTerrainTest, PassGridsAroundAPoint) {
    terrain.GetLandPassGrid()->Set(10, 11, false);  // cell (11, 10)
    // Radius 0: the one cell under the point.
    EXPECT_EQ(One("return Cells(GetPassGrid(P(575, 525), 0, 0)), Cells(GetPassGrid(P(575, 525), 0, 1))"),
              "0 | 1024");
    // Radius 100: 3 x 3 cells centred on the point's cell; cells off the map are 0.
    EXPECT_EQ(One("return Cells(GetPassGrid(P(575, 525), 100, 0))"), "1024 1024 1024 1024 0 1024 1024 1024 1024");
    // The window hangs one cell over the map's corner, so its first row and first column are 0.
    EXPECT_EQ(One("return Cells(GetPassGrid(P(0, 0), 100, 0))"), "0 0 0 0 1024 1024 0 1024 1024");
    const Case refused[] = {
        {"return GetPassGrid(P(0, 0), 0, 7)", "unknown pass class"},
        {"return GetPassGrid(P(0, 0), 0, -1)", "unknown pass class"},
        {"return GetPassGrid(P(0, 0), 409600, 0)", "side of 1 to 8192 cells"},
        {"return GetPassGrid(P(0, 0), -100, 0)", "side of 1 to 8192 cells"},
        {"return GetPassGrid(P(0, 0), 0)", "Invalid number of arguments - 3 expected, got 2"},
        {"return GetPassGrid(5, 0, 0)", "'point' expected"},
    };
    // These refusals raise no script error: the message goes to the console and the call answers
    // false.
    for (const auto& [code, message] : refused) {
        std::string result;
        EXPECT_NE(Reported(code, &result).find(message), std::string::npos) << code;
        EXPECT_EQ(result, "false") << code;
    }
}

TEST_F(GridTerrainTest, GridsWrittenIntoTheTerrain) {
    const uint16_t* heights = terrain.GetHeightMap();
    const uint16_t* visible = terrain.GetVisibleHeightMap();
    Run("half = grid(4) half:add_i(512) one = grid(4) one:add_i(1024)");
    EXPECT_EQ(One("return half:SetHeight()"), "");
    // Half of the full 65535 is 32767.5, cut to 32767.
    EXPECT_EQ(heights[513 + 1], 32767);
    EXPECT_EQ(visible[3 * 513 + 3], 32767);
    EXPECT_EQ(heights[4], 0);  // outside the grid
    // Four cells of 200 units end at 799, as the box includes its upper edge.
    EXPECT_EQ(terrain.GetDirtyHeights(), (QAR::Box{{0, 0, QAR::NoZ}, {799, 799, QAR::NoZ}}));
    // A scale of 0 or below, or a second argument, gives the full 65535 again.
    for (const auto& [call, expected] : std::vector<std::pair<const char*, uint16_t>>{
             {"one:SetHeight(70000)", 65535}, {"one:SetHeight(1000)", 1000}, {"one:SetHeight(0)", 65535},
             {"one:SetHeight(1000, 5)", 65535}, {"half:SetHeight(-4)", 32767}}) {
        Run(call);
        EXPECT_EQ(heights[0], expected) << call;
    }
    // Cell values -1 and 4 are limited to 0 and 1 before they show as heights 0 and 1000.
    Run("local g = grid(4) g:set(0, 0, -1024) g:set(1, 0, 4096) g:SetHeight(1000)");
    EXPECT_EQ(heights[0], 0);
    EXPECT_EQ(heights[1], 1000);

    Run("local g = grid(4) g:set(1, 0, 1) g:set(2, 0, 1024) g:SetTerrainType(5, 0)");
    const uint8_t* types = terrain.GetTypeMap();
    // The threshold is exclusive: a cell of 0 keeps its type, while the smallest step above it is
    // painted.
    EXPECT_EQ(types[0], 0);
    EXPECT_EQ(types[1], 5);
    EXPECT_EQ(types[2], 5);
    EXPECT_EQ(terrain.GetVisibleTypeMap()[2], 5);
    // From a type grid: the low byte of the type number.
    Run("local g = grid(4) g:set(3, 0, 1024) local t = grid(2) g:SetTerrainType(t, 0) "
        "t = grid(4) t:set(3, 0, 300) g:SetTerrainType(t, 512)");
    // 300 - 256 = 44.
    EXPECT_EQ(types[3], 44);
    EXPECT_FALSE(terrain.GetDirtyTypes().IsEmpty());
}

TEST_F(GridTerrainTest, OceanMaskNeedsTheTerrainsSide) {
    // 102400 units in cells of 800 need a side of exactly 128.
    EXPECT_NE(Reported("grid(127):SetOceanWater()").find("Grid size doesn't match terrain size"), std::string::npos);
    // -0.0 is clear, like 0.0; any other value sets the 800-unit cell.
    Run("local g = grid(128) g:SetData({0, -2147483647 - 1, 1065353216}) g:SetOceanWater()");
    EXPECT_FALSE(terrain.IsOceanCell(0, 0));
    EXPECT_FALSE(terrain.IsOceanCell(800, 0));
    EXPECT_TRUE(terrain.IsOceanCell(1600, 0));
}

TEST_F(GridTerrainTest, WithoutATerrainNothingIsMade) {
    VYK::SetGridTerrainOverride(nullptr);  // no session: no current realm
    for (const char* call : {"GetHeightGrid()", "GetTerrainGrid()", "GetWaterMaskGrid(8)", "GetOceanWaterMaskGrid()",
                             "grid(4):SetHeight()"}) {
        // Here the calls return no value at all, unlike the false of a refused GetPassGrid.
        std::string result;
        EXPECT_NE(Reported(std::string("return ") + call, &result).find("there is no terrain"), std::string::npos) << call;
        EXPECT_EQ(result, "") << call;
    }
}

}  // namespace
}  // namespace GridTest
