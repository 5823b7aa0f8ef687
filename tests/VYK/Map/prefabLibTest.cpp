// Prefabs, ramps and cliffs: the prefab written into the type maps where the level matches, level
// scores, the ramp grids, cliffs along a plateau edge, and the library's argument errors.
#include "VYK/Map/prefabOps.h"
#include "VYK/ScriptAPI/prefabLib.h"

#include <gtest/gtest.h>

#include <map>

#include "GridTestSupport.h"
#include "Nav/NavWorld.h"
#include "QAR/crRandom.h"
#include "VYK/Map/trModel.h"

namespace {

using VYK::FloatGrid;

std::unique_ptr<FloatGrid> Grid(int32_t side, float value = 0) {
    std::unique_ptr<FloatGrid> g(FloatGrid::New(side));
    std::fill(g->cells, g->cells + g->count, value);
    return g;
}

class PrefabScripts : public GridTest::GridLibTest {
protected:
    void SetUp() override {
        GridLibTest::SetUp();
        VYK::RegisterPrefabLibrary(L);
        ASSERT_TRUE(terrain.Allocate(17, 17));  // 16 x 16 type cells
        std::fill_n(terrain.GetTypeMap(), 256, uint8_t(99));
        std::fill_n(terrain.GetVisibleTypeMap(), 256, uint8_t(99));
        const VYK::GridTerrainSource source{&terrain, nullptr};
        VYK::SetGridTerrainOverride(&source);
    }
    // The type cells that no longer hold 99, with their values; both maps must agree.
    std::map<std::pair<int, int>, int> Written() {
        std::map<std::pair<int, int>, int> out;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const int v = terrain.GetTypeMap()[y * 16 + x];
                EXPECT_EQ(v, terrain.GetVisibleTypeMap()[y * 16 + x]);
                if (v != 99) out[{x, y}] = v;
            }
        return out;
    }
    VYK::TerrainModel terrain;
};

TEST_F(PrefabScripts, APrefabWritesExactlyItsCellsWhereTheLevelMatches) {
    // Bytes 1..9 row by row, a 3 x 3 prefab centred on type cell (4, 4); the level grid holds 2
    // (script 2048) except at (5, 5).
    const char* setup =
        "pf = PrefabCreate('AQIDBAUGBwgJ', P(3, 3)) "
        "lv = grid(16) for y = 0, 15 do for x = 0, 15 do lv:set(x, y, 2048) end end lv:set(5, 5, 0) ";
    struct Case {
        int degrees;
        std::map<std::pair<int, int>, int> expected;
    } cases[] = {
        {0, {{{3, 3}, 1}, {{4, 3}, 2}, {{5, 3}, 3}, {{3, 4}, 4}, {{4, 4}, 5}, {{5, 4}, 6}, {{3, 5}, 7}, {{4, 5}, 8}}},
        // A quarter turn: prefab column px = dy + 1, row py = 1 - dx.
        {90, {{{3, 3}, 7}, {{4, 3}, 4}, {{5, 3}, 1}, {{3, 4}, 8}, {{4, 4}, 5}, {{5, 4}, 2}, {{3, 5}, 9}, {{4, 5}, 6}}},
    };
    for (const Case& c : cases) {
        std::fill_n(terrain.GetTypeMap(), 256, uint8_t(99));
        std::fill_n(terrain.GetVisibleTypeMap(), 256, uint8_t(99));
        EXPECT_EQ(One(std::string(setup) + "pf:ApplyPrefabTerrain(lv, 2048, P(800, 800), P(3, 3), " +
                      std::to_string(c.degrees) + ") return 'ok'"),
                  "ok");
        EXPECT_EQ(Written(), c.expected) << c.degrees << " degrees";
    }
}

TEST_F(PrefabScripts, ArgumentErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"PrefabCreate('AQ==', 5)", "bad argument #2 to 'PrefabCreate' ('point' expected)"},
        {"PrefabCreate('AQ==', P(0, 3))", "bad argument #2 to 'PrefabCreate' (prefab sides must be 1..2048)"},
        {"PrefabCreate('AQ==', P(2049, 1))", "bad argument #2 to 'PrefabCreate' (prefab sides must be 1..2048)"},
        {"PrefabCreate({}, P(1, 1))", "bad argument #1 to 'PrefabCreate' (string expected, got table)"},
        {"local p = PrefabCreate('AQ==', P(1, 1)) p.ApplyPrefabTerrain(5, grid(16), 0, P(0, 0), P(1, 1), 0)",
         "bad argument #1 to 'ApplyPrefabTerrain' ('prefab' expected)"},
        {"local p = PrefabCreate('AQ==', P(1, 1)) getmetatable(p).__gc(p) p:ApplyPrefabTerrain(grid(16), 0, P(0, 0), "
         "P(1, 1), 0)",
         "bad argument #1 to 'ApplyPrefabTerrain' ('prefab' data is empty)"},
        {"local p = PrefabCreate('AQ==', P(1, 1)) p:ApplyPrefabTerrain(5, 0, P(0, 0), P(1, 1), 0)",
         "bad argument #2 to 'ApplyPrefabTerrain' ('grid' expected)"},
        {"local p = PrefabCreate('AQ==', P(1, 1)) p:ApplyPrefabTerrain(grid(16), 0, P(0, 0), P(2, 1), 0)",
         "bad argument #5 to 'ApplyPrefabTerrain' (size differs from the prefab's)"},
        {"CalculateRamps(grid(4), grid(5))",
         "bad argument #2 to 'CalculateRamps' (the size of second grid must be the same as the first)"},
        {"GenerateRamp(grid(4), grid(4), grid(5), 1, 1, 1, 1)",
         "bad argument #3 to 'GenerateRamp' (the size of second grid must be the same as the first)"},
        {"GenerateRamp(grid(4), grid(4), grid(4), 1, 1, 1, 0)", "bad argument #7 to 'GenerateRamp' (divisor must not be 0)"},
        {"CutRampLines(grid(4), grid(5), 10, 10)",
         "bad argument #2 to 'CutRampLines' (the size of second grid must be the same as the first)"},
        {"PlaceCliffs(grid(8), grid(8), grid(9))",
         "bad argument #3 to 'PlaceCliffs' (the size of second grid must be the same as the first)"},
    };
    for (const auto& [code, message] : cases) {
        const std::string out = One(code);
        EXPECT_NE(out.find(message), std::string::npos) << code << "\n -> " << out;
    }
    // PrefabApply refuses wrong argument types quietly.
    EXPECT_EQ(One("PrefabApply(5, nil, P(0, 0), 0, grid(4), 0) return 'quiet'"), "quiet");
    EXPECT_EQ(One("InvalidateTerrain() return 'ok'"), "ok");
}

TEST(PrefabLevelScore, CellAndPartners) {
    std::unique_ptr<FloatGrid> g = Grid(4, 0);
    g->At(0, 0) = 3.5f;  // truncates to 3
    g->At(0, 1) = 3;     // row partner of row 0
    g->At(1, 0) = 3;     // column partner of column 0
    g->At(2, 2) = 3;     // partners (3, 2) and (2, 3) are not
    struct Case {
        int32_t x, y, score;
    } cases[] = {{0, 0, 100}, {450, 450, 50}, {600, 0, 0}, {-1, 0, 0}, {800, 0, 0}, {0, 800, 0}, {199, 199, 100}};
    for (const Case& c : cases) EXPECT_EQ(VYK::PrefabLevelScore(*g, c.x, c.y, 3), c.score) << c.x << ", " << c.y;
    g->At(1, 0) = 0;
    EXPECT_EQ(VYK::PrefabLevelScore(*g, 0, 0, 3), 75);
}

TEST(Ramps, CalculateRampsClimbsAlongTheDirectionAndNormalises) {
    std::unique_ptr<FloatGrid> heights = Grid(5), directions = Grid(5, -1);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) heights->At(x, y) = float(y);
    directions->At(2, 1) = 0;  // 0 degrees steps along +y, uphill to 4
    std::unique_ptr<FloatGrid> r(VYK::CalculateRamps(*directions, *heights));
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(r->At(x, y), x == 2 && y == 1 ? 1.0f : 0.0f) << x << ", " << y;

    // Every cell the same: zeros, not NaN.
    std::unique_ptr<FloatGrid> flat = Grid(5, 7), all = Grid(5, 0);
    r.reset(VYK::CalculateRamps(*all, *flat));
    for (uint32_t i = 0; i < r->count; ++i) EXPECT_EQ(r->cells[i], 0.0f);
}

TEST(Ramps, GenerateRampRelaxesFromTheSeedsOverTheMask) {
    std::unique_ptr<FloatGrid> heights = Grid(5, 10), seeds = Grid(5), mask = Grid(5, 1);
    std::unique_ptr<FloatGrid> r(VYK::GenerateRamp(*heights, *seeds, *mask, 4, 1, 3, 1));
    for (uint32_t i = 0; i < r->count; ++i) EXPECT_EQ(r->cells[i], 10.0f) << "no seed: a copy";

    heights->At(2, 2) = 0;
    seeds->At(2, 2) = 1;
    mask->At(0, 0) = 0;
    r.reset(VYK::GenerateRamp(*heights, *seeds, *mask, 4, 1, 3, 1));
    // The first neighbour sees only the seed: its drop of 10 is held to 4, which ramps to the end
    // height 3 above the seed. The second also sees the first: 3 above their mean of 1.5 below it.
    EXPECT_EQ(r->At(2, 1), 3.0f);
    EXPECT_EQ(r->At(1, 1), 4.5f);
    EXPECT_EQ(r->At(2, 2), 0.0f);
    EXPECT_EQ(r->At(0, 0), 10.0f) << "outside the mask";
    for (uint32_t i = 0; i < r->count; ++i) EXPECT_LE(r->cells[i], 10.0f);
}

TEST(Ramps, CutRampLinesFloodsSimilarDirectionsWithinTheBudget) {
    std::unique_ptr<FloatGrid> values = Grid(6, 1), directions = Grid(6, 40);
    values->At(3, 3) = 5;  // the line starts at the highest value
    directions->At(4, 3) = 75;  // too different from 40
    std::unique_ptr<FloatGrid> r(VYK::CutRampLines(*values, *directions, 0, 30));
    for (uint32_t i = 0; i < r->count; ++i) EXPECT_EQ(r->cells[i], 0.0f) << "percent 0: no line";

    r.reset(VYK::CutRampLines(*values, *directions, 10, 30));  // 36 positive cells: a budget of 3
    // The flood takes every connected cell of a similar direction, whatever the budget, and the
    // spent budget starts no second line.
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(r->At(x, y), x == 4 && y == 3 ? 0.0f : 1.0f) << x << ", " << y;

    // Two regions apart: with budget left the second line starts at the highest value left.
    std::unique_ptr<FloatGrid> split = Grid(6, 40);
    for (int32_t y = 0; y < 6; ++y) split->At(2, y) = split->At(3, y) = -1;  // a gap two columns wide
    values->At(3, 3) = 1;
    values->At(5, 5) = 5;
    r.reset(VYK::CutRampLines(*values, *split, 100, 30));
    EXPECT_EQ(r->At(5, 5), 1.0f);
    EXPECT_EQ(r->At(4, 0), 1.0f);
    EXPECT_EQ(r->At(0, 0), 0.0f) << "within the closed disc around the first line";
    EXPECT_EQ(r->At(1, 5), 0.0f);
}

}  // namespace
