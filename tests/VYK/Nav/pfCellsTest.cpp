/*
 * Checks the path-cell layer: conversion between points and 50-unit cells, cell distances,
 * passability by mode, the ring scan for a nearby passable cell and cell-by-cell lines. Expected
 * values are literals compared with what the calls return. The passability and ring tests first
 * edit a terrain's grids, which take row before column, while points and cells are written x
 * first.
 */
#include "VYK/Nav/pfCells.h"

#include <gtest/gtest.h>

#include "NavTestRealm.h"

namespace {

using NavTest::TestRealm;
using VYK::PathCell;

TEST(PathCells, PointsAndCentres) {
    EXPECT_EQ(VYK::PointToPathCell(QAR::Point{149, 50, 7}), (PathCell{2, 1}));
    // Truncation toward zero: -25 lies in column 0.
    EXPECT_EQ(VYK::PointToPathCell(QAR::Point{-25, -49, 0}), (PathCell{0, 0}));
    EXPECT_EQ(VYK::PointToPathCell(VYK::kInvalidPoint), VYK::kInvalidCell);
    // The centre is 2 * 50 + 25 = 125 and 1 * 50 + 25 = 75, with no height.
    EXPECT_EQ(VYK::PathCellToPoint(PathCell{2, 1}), (QAR::Point{125, 75, QAR::NoZ}));
    EXPECT_EQ(VYK::PathCellToPoint(VYK::kInvalidCell), VYK::kInvalidPoint);
    // Squares in 64 bits.
    EXPECT_EQ(VYK::PathCellDistSq(PathCell{0, 0}, PathCell{100000, 100000}), 20000000000LL);
    EXPECT_EQ(VYK::PathCellChebyshev(PathCell{3, 9}, PathCell{7, 2}), 7);
}

TEST(PathCells, TerrainPassabilityByMode) {
    VYK::TerrainModel t;
    t.Allocate(17, 17);
    EXPECT_EQ(t.GetPassCellsX(), 64);
    EXPECT_EQ(t.GetSizeX(), 3200);
    t.GetWaterPassGrid()->Set(2, 1, false);  // cell (1, 2)
    t.GetLandPassGrid()->Set(3, 1, false);   // cell (1, 3)
    // Mode 0 passes even off the map, mode 2 fails on the blocked water cell, mode 9 on the
    // blocked land cell and mode 3 on either. Mode 1 passes the water cell but not the map's edge:
    // x = -25 would truncate to column 0, so the point must be rejected before it becomes a cell.
    struct Case {
        uint8_t mode;
        QAR::Point p;
        bool passable;
    } cases[] = {
        {0, {75, 125, 0}, true},   {1, {75, 125, 0}, true},    {2, {75, 125, 0}, false},
        {3, {75, 125, 0}, false},  {3, {75, 175, 0}, false},   {3, {75, 225, 0}, true},
        {9, {75, 175, 0}, false},  {1, {-25, 25, 0}, false},   {1, {3200, 25, 0}, false},
        {0, {-25, 25, 0}, true},   {2, {25, 3199, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(t.IsPassable(c.mode, c.p), c.passable) << int(c.mode) << " " << c.p.x << "," << c.p.y;
    EXPECT_FALSE(t.IsRoadCell(-1, 0));
    EXPECT_FALSE(t.IsRoadCell(64, 0));
}

// The ring scan's order: each ring from its low corner along +x, +y, -x, -y.
TEST(PathCells, RingScanOrder) {
    struct Case {
        std::vector<PathCell> open;  // the only passable cells
        PathCell start;
        // A limit of 25 allows 12 rings, so it is no radius. With -1 the scan still ends on a
        // fully blocked map.
        int32_t limit;
        PathCell expected;
    } cases[] = {
        {{{10, 10}}, {10, 10}, -1, {10, 10}},                           // passable start
        {{{11, 11}, {9, 9}}, {10, 10}, -1, {9, 9}},                     // ring corner first
        {{{11, 11}, {11, 10}}, {10, 10}, -1, {11, 10}},                 // +y edge before -x
        {{{9, 11}, {9, 10}}, {10, 10}, -1, {9, 11}},                    // the -y edge starts at its high end
        {{{10, 9}, {11, 9}}, {10, 10}, -1, {10, 9}},                    // along +x first
        {{{12, 12}, {11, 11}}, {10, 10}, -1, {11, 11}},                 // inner ring first
        {{{22, 10}}, {10, 10}, 25, {22, 10}},                           // 12 rings reach
        {{{23, 10}}, {10, 10}, 25, VYK::kInvalidCell},                  // the 13th does not
        {{{0, 5}}, {0, 0}, -1, {0, 5}},                                 // rings off the map
        {{}, {0, 0}, -1, VYK::kInvalidCell},
        {{{0, 0}}, VYK::kInvalidCell, -1, VYK::kInvalidCell},
    };
    for (const Case& c : cases) {
        // A new realm for each case keeps cells opened by an earlier one from answering the scan.
        TestRealm realm;
        for (const PathCell& o : c.open) realm.terrain.GetLandPassGrid()->Set(o.y, o.x, true);
        const PathCell got = VYK::FindPassablePointNearby(realm.terrain, c.start, c.limit, 9);
        EXPECT_EQ(got, c.expected) << c.start.x << "," << c.start.y << " -> " << got.x << "," << got.y;
    }
}

TEST(PathCells, CellLines) {
    auto line = [](PathCell a, PathCell b) {
        std::vector<PathCell> cells;
        // The cell is stored before the end test, so the last cell is included and a line of zero
        // length still yields one cell.
        for (VYK::CellLine l(a, b);; l.Step()) {
            cells.push_back(l.Cell());
            if (l.AtEnd()) break;
        }
        return cells;
    };
    EXPECT_EQ(line({0, 0}, {0, 0}), (std::vector<PathCell>{{0, 0}}));
    // At x = 2 the exact y is 0.5, and the tie already moves to row 1.
    EXPECT_EQ(line({0, 0}, {4, 1}),
              (std::vector<PathCell>{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}));
    // |dx| = |dy|: y is the major axis.
    EXPECT_EQ(line({2, 2}, {0, 0}), (std::vector<PathCell>{{2, 2}, {1, 1}, {0, 0}}));
    EXPECT_EQ(line({0, 0}, {1, 3}), (std::vector<PathCell>{{0, 0}, {0, 1}, {1, 2}, {1, 3}}));
    EXPECT_EQ(VYK::StepAlongCellLine({0, 0}, {4, 1}, 3), (PathCell{3, 1}));
    EXPECT_EQ(VYK::StepAlongCellLine({5, 5}, {5, 0}, 2), (PathCell{5, 3}));
}

}  // namespace
