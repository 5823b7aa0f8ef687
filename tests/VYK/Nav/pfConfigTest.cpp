/*
 * Checks how pathfinding settings are read from a script table and how choosing a class turns them
 * into step costs. The reading tests run a script that sets the global table, then call Read on a
 * new config and compare its fields. The selection test fills the fields by hand and needs no
 * script state.
 */
#include "VYK/Map/pfConfig.h"

#include "ScriptSessionSupport.h"
#include "QAR/crDebug.h"
#include "support/LogCapture.h"
#include "VYK/Map/trModel.h"

namespace {

using ScriptTest::HostState;
using VYK::PathfindConfig;

class PathfindConfigRead : public HostState {};

TEST_F(PathfindConfigRead, ReadsClassesUntilTheFirstMissingOne) {
    Run("pathfind = { basedefs = { hor = 10, diag = 14, pqInitSize = 4000 },"
        "  stat0 = { depth = 900, road0 = 1, road1 = 2, terrain = 3, water = true, gates = true },"
        "  stat1 = { depth = 50, gates = true, destlock = false, max_radius = 350 },"
        "  stat3 = { depth = 70 },"
        "  pfGeometric = { SubtractTerrainSlope = true } }");
    PathfindConfig config;
    config.Read();
    EXPECT_EQ(config.hor, 10);
    EXPECT_EQ(config.diag, 14);
    EXPECT_EQ(config.pqInitSize, 4000);
    EXPECT_FALSE(config.buildOnApplyClearSurfaces);
    EXPECT_TRUE(config.subtractTerrainSlope);

    const VYK::PassClass& c0 = config.classes[0];
    EXPECT_EQ(c0.depth, 900);
    EXPECT_EQ(c0.road0, 1);
    EXPECT_EQ(c0.road1, 2);
    EXPECT_EQ(c0.terrain, 3);
    EXPECT_EQ(c0.mode, 2);  // water wins over gates
    // The script gives stat0 neither destlock nor max_radius, so these two checks pin the defaults
    // of a class that is present: true and 200.
    EXPECT_TRUE(c0.destlock);
    EXPECT_EQ(c0.maxRadius, 200);

    const VYK::PassClass& c1 = config.classes[1];
    EXPECT_EQ(c1.mode, 1);
    EXPECT_FALSE(c1.destlock);
    EXPECT_EQ(c1.maxRadius, 350);
    EXPECT_EQ(c1.road0, 0);

    // stat2 is missing: it and every later class stay zero, stat3 included.
    for (int i = 2; i < PathfindConfig::kClassCount; ++i) {
        EXPECT_EQ(config.classes[i].depth, 0) << i;
        EXPECT_EQ(config.classes[i].mode, 0) << i;
        EXPECT_FALSE(config.classes[i].destlock) << i;
    }
}

// Mode 9 is what remains when neither water (2) nor gates (1) is set.
TEST_F(PathfindConfigRead, ALandClassWithoutGatesHasModeNine) {
    Run("pathfind = { stat0 = { gates = false } }");
    PathfindConfig config;
    config.Read();
    EXPECT_EQ(config.classes[0].mode, 9);
    EXPECT_EQ(config.hor, 0);
    EXPECT_EQ(config.pqInitSize, 0);
}

// With no script run, even maxRadius stays 0: the default of 200 belongs to a class whose entry
// exists.
TEST_F(PathfindConfigRead, NoTableLeavesEverythingZero) {
    PathfindConfig config;
    config.Read();
    EXPECT_EQ(config.classes[0].mode, 0);
    EXPECT_EQ(config.classes[0].maxRadius, 0);
}

// A table without a section, a section that is no table, or no table at all: every value takes
// its default and the log gets no evaluation error.
TEST_F(PathfindConfigRead, MissingOrMalformedSectionsTakeTheirDefaultsWithoutAReport) {
    TestSupport::LogCapture log;
    // Keeps the Debug category on during the capture, so its messages are not absent merely
    // because they are switched off.
    TestSupport::CategoryScope debug(QAR::Cat::Debug, true);
    // An entry that is present but no table, such as stat0 = true, still counts as a class and
    // gets radius 200 and mode 9. Without a pathfind table the class is not read and stays zero.
    const struct {
        const char* table;
        int32_t depth0, maxRadius0, mode0;
    } cases[] = {
        {"pathfind = nil", 0, 0, 0},
        {"pathfind = 7", 0, 0, 0},
        {"pathfind = { stat0 = { depth = 5 } }", 5, 200, 9},
        {"pathfind = { stat0 = true, basedefs = 3, pfGeometric = 'x' }", 0, 200, 9},
    };
    for (const auto& c : cases) {
        Run(c.table);
        // A new config each round, so no value from the previous table can satisfy a check.
        PathfindConfig config;
        config.Read();
        EXPECT_EQ(config.classes[0].depth, c.depth0) << c.table;
        EXPECT_EQ(config.classes[0].maxRadius, c.maxRadius0) << c.table;
        EXPECT_EQ(config.classes[0].mode, c.mode0) << c.table;
        EXPECT_EQ(config.classes[1].mode, 0) << c.table;
        EXPECT_EQ(config.hor, 0) << c.table;
        EXPECT_FALSE(config.subtractTerrainSlope) << c.table;
    }
    const std::string text = log.Text();
    EXPECT_EQ(text.find("LuaEval"), std::string::npos) << text;
}

TEST(PathfindConfigSelect, DerivesTheCostTableOfTheClass) {
    PathfindConfig config;
    config.hor = 10;
    config.diag = 14;
    config.classes[2].road0 = 1;
    config.classes[2].road1 = 2;
    config.classes[2].terrain = 3;
    VYK::TerrainModel terrain;
    ASSERT_TRUE(config.SelectClass(2, &terrain));
    EXPECT_EQ(config.selectedClass, 2);
    EXPECT_EQ(config.terrain, &terrain);
    EXPECT_EQ(config.RoadStepCost(), 10);
    EXPECT_EQ(config.TerrainStepCost(), 30);
    // Column 0 comes from hor, column 1 from diag, each times a class factor: road0 = 1 gives {10,
    // 14}, road1 = 2 gives {20, 28}, terrain = 3 gives {30, 42}. The road pairs appear twice, and
    // the last row holds the largest int32_t, to which no further cost can be added in 32 bits.
    const int32_t expected[PathfindConfig::kCostRows][2] = {{10, 14}, {20, 28}, {10, 14},
                                                            {20, 28}, {30, 42}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (int row = 0; row < PathfindConfig::kCostRows; ++row) {
        EXPECT_EQ(config.costs[row][0], expected[row][0]) << row;
        EXPECT_EQ(config.costs[row][1], expected[row][1]) << row;
    }
    // A class past the seven is refused and changes nothing.
    EXPECT_FALSE(config.SelectClass(7, nullptr));
    EXPECT_FALSE(config.SelectClass(-1, nullptr));
    EXPECT_EQ(config.selectedClass, 2);
    // The refused calls passed nullptr, so the pointer survives only if the class is checked
    // before anything is assigned.
    EXPECT_EQ(config.terrain, &terrain);
}

}  // namespace
