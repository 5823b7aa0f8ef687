// The sliced best-exits search driven in C++ over a small terrain (64 x 64 pass cells).
#include <gtest/gtest.h>

#include "QAR/crRandom.h"
#include "VYK/Map/trModel.h"
#include "VYK/Nav/pfBestExits.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using VYK::BestDirToRectEdgesWorker;

// The centre of a pass cell, in units.
Point At(int32_t x, int32_t y) { return {x * 50 + 25, y * 50 + 25, NoZ}; }
// The box of the cells x0..x1, y0..y1.
Box Cells(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return {{x0 * 50, y0 * 50, NoZ}, {x1 * 50 + 49, y1 * 50 + 49, NoZ}}; }

class BestExits : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(terrain.Allocate(17, 17)); }  // water pass open everywhere
    // Closes every cell, then opens the listed ones (x, y) in the water pass grid.
    void OnlyOpen(std::initializer_list<std::pair<int32_t, int32_t>> cells) {
        terrain.GetWaterPassGrid()->Fill(false);
        for (const auto& [x, y] : cells) terrain.GetWaterPassGrid()->Set(uint32_t(y), uint32_t(x), true);
    }
    static void Finish(BestDirToRectEdgesWorker& w) {
        for (int i = 0; i < 100000 && !w.Process(); ++i) {
        }
    }
    VYK::TerrainModel terrain;
};

TEST_F(BestExits, TheExactBearingCostsNothing) {
    const Point start = At(10, 10);
    BestDirToRectEdgesWorker w(terrain, start, Cells(5, 5, 15, 15),
                               {start + Point{1000, 0, NoZ}, start + Point{0, -300, NoZ}, start + Point{500, 500, NoZ}},
                               100, 1000);
    EXPECT_TRUE(w.Process());
    EXPECT_EQ(w.GetBestCosts(), (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(w.GetResults()[0], (Point{750, 500, NoZ}));
    EXPECT_EQ(w.GetResults()[1], (Point{500, 250, NoZ}));
    // The start is met again by its first neighbour: it is queued without closing it.
    EXPECT_EQ(w.GetCellsTaken(), 11 * 11 + 1);
}

TEST_F(BestExits, TheFirstOfEqualCostsIsKept) {
    // One row: every cell is an edge cell with bearing 0, the nearest is reached first.
    const Point start = At(10, 10);
    BestDirToRectEdgesWorker w(terrain, start, Cells(5, 10, 15, 10), {start + Point{100, 0, NoZ}}, 0, 1000);
    EXPECT_TRUE(w.Process());
    EXPECT_EQ(w.GetBestCosts()[0], 0);
    EXPECT_EQ(w.GetResults()[0], (Point{550, 500, NoZ}));
}

TEST_F(BestExits, DetoursCostByWeight) {
    // A corridor round a blocked cell: the edge cell (30, 30) lies 20 steps away and is reached in
    // 22, a 10 per cent detour.
    std::initializer_list<std::pair<int32_t, int32_t>> corridor = {
        {10, 30}, {11, 30}, {12, 30}, {13, 30}, {14, 30}, {15, 30}, {16, 30}, {17, 30}, {18, 30}, {19, 30},
        {19, 29}, {20, 29}, {21, 29}, {21, 30}, {22, 30}, {23, 30}, {24, 30}, {25, 30}, {26, 30}, {27, 30},
        {28, 30}, {29, 30}, {30, 30}};
    const Point start = At(10, 30);
    for (const auto& [weight, cost] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {50, 5}, {100, 10}}) {
        OnlyOpen(corridor);
        BestDirToRectEdgesWorker w(terrain, start, Cells(5, 20, 30, 40), {start + Point{2000, 0, NoZ}}, weight, 1000);
        EXPECT_TRUE(w.Process());
        EXPECT_EQ(w.GetBestCosts()[0], cost) << weight;
        EXPECT_EQ(w.GetResults()[0], (Point{1500, 1500, NoZ})) << weight;
        EXPECT_EQ(w.GetCellsTaken(), 23 + 1) << weight;  // the start is met again by its neighbour
    }
}

TEST_F(BestExits, ClosedCellsAreNeverEntered) {
    // Only the start is open: nothing is reached. A forced-impassable cell counts as open.
    OnlyOpen({{10, 10}});
    const Point start = At(10, 10);
    {
        BestDirToRectEdgesWorker w(terrain, start, Cells(5, 5, 15, 15), {start + Point{1000, 0, NoZ}}, 100, 1000);
        EXPECT_TRUE(w.Process());
        EXPECT_EQ(w.GetCellsTaken(), 1);
        EXPECT_EQ(w.GetBestCosts()[0], BestDirToRectEdgesWorker::kNoCost);
        EXPECT_EQ(w.GetResults()[0], (Point{0, 0, NoZ}));
    }
    for (int32_t x = 11; x <= 15; ++x) terrain.GetGrid(VYK::tgForcedImpassable)->Set(10, uint32_t(x), true);
    BestDirToRectEdgesWorker w(terrain, start, Cells(5, 5, 15, 15), {start + Point{1000, 0, NoZ}}, 100, 1000);
    EXPECT_TRUE(w.Process());
    EXPECT_EQ(w.GetResults()[0], (Point{750, 500, NoZ}));
    EXPECT_EQ(w.GetCellsTaken(), 6 + 1);
}

TEST_F(BestExits, SmallBudgetsGiveTheSameAnswer) {
    QAR::RandomGenMercenneTwister rng;
    rng.Seed(5);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            if (rng.Below(4) == 0) terrain.GetWaterPassGrid()->Set(uint32_t(y), uint32_t(x), false);
    terrain.GetWaterPassGrid()->Set(30, 30, true);
    const Point start = At(30, 30);
    const std::vector<Point> directions = {start + Point{100, 0, NoZ}, start + Point{-100, 70, NoZ},
                                           start + Point{3, -100, NoZ}, start + Point{-50, -50, NoZ}};
    BestDirToRectEdgesWorker large(terrain, start, Cells(10, 12, 55, 50), directions, 60, 1 << 20);
    EXPECT_TRUE(large.Process());
    BestDirToRectEdgesWorker small(terrain, start, Cells(10, 12, 55, 50), directions, 60, 1);
    int calls = 1;
    while (!small.Process()) ++calls;
    EXPECT_EQ(calls, small.GetCellsTaken());
    EXPECT_EQ(small.GetCellsTaken(), large.GetCellsTaken());
    EXPECT_EQ(small.GetResults(), large.GetResults());
    EXPECT_EQ(small.GetBestCosts(), large.GetBestCosts());
    EXPECT_GT(large.GetCellsTaken(), 100);
}

TEST_F(BestExits, StartsAndRectanglesOffTheMapAreDoneAtOnce) {
    struct Case {
        Point start;
        Box box;
    } cases[] = {
        {{-10, 500, NoZ}, Cells(5, 5, 15, 15)},
        {{500, 3200, NoZ}, Cells(5, 5, 15, 15)},
        {At(10, 10), Cells(70, 5, 80, 15)},
        {At(10, 10), Cells(5, -20, 15, -10)},
    };
    for (const Case& c : cases) {
        BestDirToRectEdgesWorker w(terrain, c.start, c.box, {At(20, 10)}, 100, 0);
        EXPECT_TRUE(w.Process());
        EXPECT_EQ(w.GetCellsTaken(), 0);
        EXPECT_EQ(w.GetResults()[0], (Point{0, 0, NoZ}));
    }
    // A budget of 0 takes nothing while cells are queued; a direction of no length takes no result.
    BestDirToRectEdgesWorker w(terrain, At(10, 10), Cells(5, 5, 15, 15), {At(10, 10)}, 100, 0);
    EXPECT_FALSE(w.Process());
    BestDirToRectEdgesWorker zero(terrain, At(10, 10), Cells(5, 5, 15, 15), {At(10, 10)}, 100, 1000);
    EXPECT_TRUE(zero.Process());
    EXPECT_EQ(zero.GetBestCosts()[0], BestDirToRectEdgesWorker::kNoCost);
}

}  // namespace
