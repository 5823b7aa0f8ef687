#include "VYK/Nav/pfSight.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "VYK/Map/trModel.h"

namespace {

using VYK::PathCell;

// The box's layouts (rows, columns and their diagonal shears) must answer every line exactly as the
// cell-by-cell walk over the grids: the same verdict and the same blocking cell. Random terrains of
// the given size in cells with open and walled tiles, long open stretches (runs across 64-cell
// words), noise, roads and water, in boxes at any offset from the grids' words; lines in every
// direction, including single cells, axis-parallel, diagonal and near-diagonal ones, and runs of
// lines from one cell.
void ExpectBoxAnswersAsTheCellWalk(int32_t cellsX, int32_t cellsY, uint32_t seed, int maps, int lines, int& seen,
                                   int& blocked) {
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    VYK::SightBox box;  // made again over each map and mode, as straightening does over each chain
    for (int map = 0; map < maps; ++map) {
        VYK::TerrainModel terrain;
        ASSERT_TRUE(terrain.Allocate(cellsX / 4 + 1, cellsY / 4 + 1));
        auto* land = terrain.GetLandPassGrid();
        auto* water = terrain.GetWaterPassGrid();
        auto* road = terrain.GetRoadGrid();
        land->Fill(true);
        road->Fill(false);
        water->Fill(false);
        const uint32_t density = map % 2 ? 3 : 30;  // per mille of walls outside the noisy rows
        for (uint32_t y = 0; y < uint32_t(cellsY); ++y)
            for (uint32_t x = 0; x < uint32_t(cellsX); ++x) {
                const uint32_t v = next(1000);
                if (v < (y >= 64 && y < 80 ? 200 : density)) land->Set(y, x, false);
                // Every other map is mostly road, so that lines along roads use every layout too.
                if (v >= (map % 2 ? 300u : 900u) || (x >= 40 && x < 44)) road->Set(y, x, true);
                if (x + y > uint32_t(cellsX + cellsY) * 150 / 256) water->Set(y, x, true);
            }
        land->CollapseAll();
        road->CollapseAll();
        water->CollapseAll();
        for (uint8_t mode : {uint8_t(9), uint8_t(2), uint8_t(3)}) {
            VYK::PassGrids grids;
            grids.land = mode & 1 ? land : nullptr;
            grids.water = mode & 2 ? water : nullptr;
            grids.road = road;
            grids.cellsX = cellsX;
            grids.cellsY = cellsY;
            const PathCell lo{int32_t(next(20)), int32_t(next(20))};
            const PathCell hi{cellsX - 1 - int32_t(next(20)), cellsY - 1 - int32_t(next(20))};
            box.Build(grids, lo, hi);
            PathCell a;
            for (int i = 0; i < lines; ++i) {
                auto pick = [&] {
                    return PathCell{lo.x + int32_t(next(uint32_t(hi.x - lo.x + 1))), lo.y + int32_t(next(uint32_t(hi.y - lo.y + 1)))};
                };
                // Every other 32 lines start at one cell, as straightening's lines from an anchor
                // do: the box then walks them from the clear rectangle around it.
                if (i % 64 < 33) a = pick();
                PathCell c = pick();
                if (i % 4 == 1) c.y = a.y;
                if (i % 4 == 2) c.x = a.x;
                if (i % 8 == 3) c = a;
                if (i % 8 == 7) {  // on or next to a diagonal through a
                    const int32_t d = c.x - a.x;
                    c.y = std::clamp(a.y + (i % 16 == 7 ? d : -d) + int32_t(next(3)) - 1, lo.y, hi.y);
                }
                PathCell expected{-7, -7}, got{-7, -7};
                const bool walk = VYK::SeesAlongGrids(grids, a, c, expected);
                ASSERT_EQ(box.Sees(a, c, got), walk) << a.x << "," << a.y << " - " << c.x << "," << c.y;
                if (expected != PathCell{-7, -7}) {
                    ASSERT_EQ(got, expected) << a.x << "," << a.y << " - " << c.x << "," << c.y;
                    ++blocked;
                }
                seen += walk;
            }
        }
    }
}

TEST(SightBox, AnswersEveryLineAsTheCellWalk) {
    int seen = 0, blocked = 0;
    ExpectBoxAnswersAsTheCellWalk(128, 128, 2024, 8, 3000, seen, blocked);
    // Both verdicts, and lines blocked before their end, are exercised.
    EXPECT_GT(seen, 5000);
    EXPECT_GT(blocked, 20000);
}

// A box wider than it is tall, over several words each way: the sheared layouts' lines are longer
// than both sides and their bands start at either end. A sheared layout is made once the lines
// that could use it have walked enough: enough lines that the box answers both before and after.
TEST(SightBox, AnswersEveryLineAsTheCellWalkInAWideBox) {
    int seen = 0, blocked = 0;
    ExpectBoxAnswersAsTheCellWalk(320, 192, 77, 2, 40000, seen, blocked);
    EXPECT_GT(seen, 5000);
    EXPECT_GT(blocked, 30000);
}

TEST(SightBox, CellLineRunsMatchSingleSteps) {
    for (int32_t dx = -70; dx <= 70; dx += 7)
        for (int32_t dy = -70; dy <= 70; dy += 3) {
            VYK::CellLine single({5, 5}, {5 + dx, 5 + dy});
            VYK::CellLine runs({5, 5}, {5 + dx, 5 + dy});
            for (;;) {
                const int32_t run = runs.RunLength();
                ASSERT_GE(run, 1);
                for (int32_t k = 1; k < run; ++k) {
                    single.Step();
                    ASSERT_EQ(single.Cell().x - runs.Cell().x, runs.MajorX() * k);
                    ASSERT_EQ(single.Cell().y - runs.Cell().y, runs.MajorY() * k);
                }
                if (run > runs.Left()) {
                    ASSERT_TRUE(single.AtEnd());
                    break;
                }
                single.Step();
                runs.StepRun(run);
                ASSERT_EQ(single.Cell(), runs.Cell()) << dx << "," << dy;
                ASSERT_EQ(single.Left(), runs.Left());
            }
        }
}

}  // namespace
