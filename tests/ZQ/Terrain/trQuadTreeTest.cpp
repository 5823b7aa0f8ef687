/*
 * Exercises the terrain quadtree over small synthetic maps: the sizes it derives, the walk that
 * lists patches and blocks, the height ranges and water marks it keeps, and the objects filed in
 * its cells. A test sets any variables, shapes the source, builds the tree and then queries it.
 * The tree keeps heights and cell bits of its own, so a later change to the source shows after the
 * matching update call. CollectVisible replaces the caller's list and refreshes the lookup behind
 * GetPatchListIndex. Map samples lie 200 units apart, heights of 100 units make a metre, and a
 * patch is 16 samples, or 32 m, wide.
 */
#include "ZQ/Terrain/trQuadTree.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <utility>

#include "ZQ/Device/reVars.h"
#include "tests/ZQ/Device/FakeWorld.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using TerrainTest::CellObject;
using TerrainTest::FakeTerrainSource;
using ZQ::TerrainQuadTree;
using ZQ::VisiblePatch;
using ZQTest::ScopedVar;
namespace Vars = ZQ::Vars;

// A view seeing everything (no planes) from a reference point.
ZQ::TerrainWalkView OpenView(const ZQ::PlaneSet& planes, float x = 0, float y = 0) {
    ZQ::TerrainWalkView view;
    // The view keeps just the address, so the plane set must outlive every walk made with it. A
    // default set has no planes and cuts nothing away.
    view.planes = &planes;
    view.referenceX = x;
    view.referenceY = y;
    view.shadowRange = 120;
    return view;
}

// Keeps the positions of records flagged Drawn with exactly this size, counted in patches per
// side; neighbour records drop out. A set merges duplicates, so tests that care about repeats also
// check the list's length.
std::set<std::pair<int32_t, int32_t>> Drawn(const std::vector<VisiblePatch>& list, int32_t size) {
    std::set<std::pair<int32_t, int32_t>> out;
    for (const VisiblePatch& p : list)
        if ((p.flags & ZQ::VisiblePatchFlag::Drawn) && p.size == size) out.insert({p.column, p.row});
    return out;
}

TEST(TerrainQuadTreeTest, A513MapHasTheDocumentedSizes) {
    FakeTerrainSource source(513, 513);
    TerrainQuadTree tree(source);
    // 512 intervals of 16 samples give 32 patches a side, and halving 32 down to 1 gives 6 levels
    // with 1 + 4 + 16 + 64 + 256 + 1024 = 1365 nodes. The bit cells are 800 units wide, so 102400
    // / 800 = 128 a side; their pyramid stops at 2 x 2, which makes 7 levels.
    EXPECT_EQ(tree.GetSpan(), 513);
    EXPECT_EQ(tree.GetSide(), 32);
    EXPECT_EQ(tree.GetLevels(), 6);
    EXPECT_EQ(tree.GetNodeCount(), 1365);
    EXPECT_EQ(tree.GetWorldSize(), 102400);
    EXPECT_EQ(tree.GetCellWidth(), 128);
    EXPECT_EQ(tree.GetCellHeight(), 128);
    EXPECT_EQ(tree.GetBitLevels(), 7);
    EXPECT_EQ(tree.GetPatchColumns(), 32);
    // Leaves span their 17 x 17 samples and the water at their centre.
    EXPECT_FLOAT_EQ(tree.GetNode(0).minHeight, 10.0f);
    EXPECT_FLOAT_EQ(tree.GetNode(0).maxHeight, 10.0f);
    // The root is node 0 and the leaves come last, so 1364 is a leaf.
    EXPECT_TRUE(tree.GetNode(1364).drawnAsBlock);
    EXPECT_FALSE(tree.GetNode(0).drawnAsBlock);
}

TEST(TerrainQuadTreeTest, DefaultVariablesListEveryVisiblePatchWithItsNeighbours) {
    FakeTerrainSource source(513, 513);
    TerrainQuadTree tree(source);
    ZQ::PlaneSet planes;
    planes.count = 1;
    planes.planes[0] = D3D9::Plane{-1, 0, 0, 100};  // x <= 100 m: patch columns 0..3
    std::vector<VisiblePatch> list;
    tree.CollectVisible(OpenView(planes), list);
    const auto drawn = Drawn(list, 1);
    // Column 3 starts at 96 m and is reached by the half-space; column 4 starts at 128 m and is
    // not.
    EXPECT_EQ(drawn.size(), 4u * 32u);
    EXPECT_EQ(list.size(), 5u * 32u);  // plus column 4 as neighbours
    for (const VisiblePatch& p : list) {
        EXPECT_EQ(p.size, 1);
        EXPECT_EQ(bool(p.flags & ZQ::VisiblePatchFlag::Drawn), p.column < 4) << p.column;
    }
    // Sorted front to back, and the index array names each record.
    for (size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].distanceSq, list[i].distanceSq);
    for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(tree.GetPatchListIndex(list[i].column, list[i].row), int32_t(i));
    EXPECT_EQ(tree.GetPatchListIndex(10, 10), -1);
    // Near: within the 120 m shadow range, measured with 31 m patches.
    for (const VisiblePatch& p : list)
        if (p.flags & ZQ::VisiblePatchFlag::Drawn) {
            // With 961 per squared patch step, a sum of squares up to 14 is near: (3, 2) gives
            // 12493, below 14400, while (0, 4) gives 15376.
            const int32_t d = 961 * (p.column * p.column + p.row * p.row);
            EXPECT_EQ(bool(p.flags & ZQ::VisiblePatchFlag::Near), d < 120 * 120) << p.column << " " << p.row;
        }
}

TEST(TerrainQuadTreeTest, MinimumLodFourDrawsEveryInsideNodeOfFourPatchesAsABlock) {
    ScopedVar a(Vars::zq_BuildTerrainLOD, 1), b(Vars::zq_UseTerrainLOD, 1), c(Vars::zq_MinTerrainLOD, 4);
    ScopedVar d(Vars::zq_MaxTerrainLOD, 4);  // larger blocks would win at the default distances of 0
    FakeTerrainSource source(513, 513);
    TerrainQuadTree tree(source);
    ZQ::PlaneSet planes;
    std::vector<VisiblePatch> list;
    tree.CollectVisible(OpenView(planes), list);
    // 32 / 4 = 8 blocks a side. Nothing else is listed, so the blocks have no neighbour records
    // here.
    EXPECT_EQ(list.size(), 64u);
    EXPECT_EQ(Drawn(list, 4).size(), 64u);
    EXPECT_TRUE(Drawn(list, 1).empty());
    // Side times side, 1024 here, marks a patch that a larger block covers. It differs from -1 for
    // an unlisted patch and lies past the indices 0..1023 that one record per patch could use.
    EXPECT_EQ(tree.GetPatchListIndex(1, 0), tree.GetSide() * tree.GetSide());  // covered by block (0, 0)
}

TEST(TerrainQuadTreeTest, BlocksPartlyOutsideSplitDownToPatchesAndTheLastRowIsNotListed) {
    ScopedVar a(Vars::zq_BuildTerrainLOD, 1), b(Vars::zq_UseTerrainLOD, 1), c(Vars::zq_MinTerrainLOD, 4);
    ScopedVar d(Vars::zq_MaxTerrainLOD, 4);  // larger blocks would win at the default distances of 0
    FakeTerrainSource source(401, 401);  // 25 patches a side in a 32-patch tree
    TerrainQuadTree tree(source);
    ZQ::PlaneSet planes;
    std::vector<VisiblePatch> list;
    tree.CollectVisible(OpenView(planes), list);
    // 25 patches hold 6 whole blocks of 4 a side, covering columns and rows 0..23.
    EXPECT_EQ(Drawn(list, 4).size(), 36u);  // the 6 x 6 blocks inside
    for (const VisiblePatch& p : list) {
        EXPECT_LT(p.column, 25);
        EXPECT_LT(p.row, 25);
        if (p.size == 1 && (p.flags & ZQ::VisiblePatchFlag::Drawn)) {
            EXPECT_TRUE(p.column == 24 || p.row == 24);
        }
    }
    // 25 + 25 less the shared corner is 49; with the 36 * 16 = 576 patches inside blocks this
    // makes all 625 of the map.
    EXPECT_EQ(Drawn(list, 1).size(), 49u);  // column 24 and row 24 as single patches
}

TEST(TerrainQuadTreeTest, LevelOfDetailChoosesBlocksByDistance) {
    ScopedVar a(Vars::zq_BuildTerrainLOD, 1), b(Vars::zq_UseTerrainLOD, 1);
    // The larger limits lie far beyond the map's 1024 m side, which leaves blocks of 2 as the one
    // size that distance can select.
    ScopedVar c(Vars::zq_LOD2Distance, 100.0f), d(Vars::zq_LOD4Distance, 1e6f);
    ScopedVar e(Vars::zq_LOD8Distance, 1e6f), f(Vars::zq_LOD16Distance, 1e6f);
    FakeTerrainSource source(513, 513);
    TerrainQuadTree tree(source);
    ZQ::PlaneSet planes;
    std::vector<VisiblePatch> list;
    tree.CollectVisible(OpenView(planes), list);
    // Nodes of 2 patches farther than 100 m are blocks; the near ones are single patches.
    for (const VisiblePatch& p : list) {
        if (!(p.flags & ZQ::VisiblePatchFlag::Drawn)) continue;
        if (p.size == 2) {
            EXPECT_GT(p.distanceSq, 100.0f * 100.0f);
        } else {
            EXPECT_EQ(p.size, 1);
        }
    }
    EXPECT_FALSE(Drawn(list, 2).empty());
    EXPECT_FALSE(Drawn(list, 1).empty());
}

TEST(TerrainQuadTreeTest, AReferencePointThatIsNoNumberListsNothing) {
    FakeTerrainSource source(33, 33);
    TerrainQuadTree tree(source);
    ZQ::PlaneSet planes;
    // Starts with three records, so an early return that forgot to clear the list would be
    // noticed.
    std::vector<VisiblePatch> list(3);
    tree.CollectVisible(OpenView(planes, std::nanf(""), 0), list);
    EXPECT_TRUE(list.empty());
}

TEST(TerrainQuadTreeTest, NodeHeightsOnlyWiden) {
    FakeTerrainSource source(33, 33);
    TerrainQuadTree tree(source);
    const int32_t leaf = 1;  // (0, 0) of the 2 x 2 tree
    ASSERT_EQ(tree.GetLevels(), 2);
    source.Height(3, 3) = 5000;
    // Sample 3 lies at 3 * 200 = 600 units, so a box one unit wide is enough to reach it. The new
    // maximum must also climb to the root.
    tree.UpdateNodeHeights(FakeTerrainSource::Box(600, 600, 601, 601));
    EXPECT_FLOAT_EQ(tree.GetNode(leaf).maxHeight, 50.0f);
    EXPECT_FLOAT_EQ(tree.GetNode(0).maxHeight, 50.0f);
    source.Height(3, 3) = 1000;
    tree.UpdateNodeHeights(FakeTerrainSource::Box(600, 600, 601, 601));
    // Lowering the sample again leaves the maximum at 50 m: an update merges into the old range,
    // which may become too wide but still encloses the ground.
    EXPECT_FLOAT_EQ(tree.GetNode(leaf).maxHeight, 50.0f);
    source.Height(3, 3) = 200;
    tree.UpdateNodeHeights(FakeTerrainSource::Box(600, 600, 601, 601));
    EXPECT_FLOAT_EQ(tree.GetNode(leaf).minHeight, 2.0f);
    EXPECT_FLOAT_EQ(tree.GetNode(4).minHeight, 10.0f);  // the far leaf untouched
}

TEST(TerrainQuadTreeTest, CellBitsMarkWaterWithAOneSampleBorderAndAnyCellBitFindsThem) {
    FakeTerrainSource source(129, 129, 1000, 500);  // 25.6 km² of dry land: 32 x 32 cells
    source.Height(40, 40) = 100;  // one sample under water, at (8000, 8000): cell (10, 10)
    TerrainQuadTree tree(source);
    ASSERT_EQ(tree.GetCellWidth(), 32);
    ASSERT_EQ(tree.GetBitLevels(), 5);
    // Bit 1 stands for water and bit 2 for dry ground, so 3 means both. A cell is 4 samples wide,
    // which puts sample 40 in cell 10.
    EXPECT_EQ(tree.GetCellBits(0, 10, 10), 3);
    EXPECT_EQ(tree.GetCellBits(0, 9, 9), 3);  // the border sample (39, 39) reaches into cell 9
    EXPECT_EQ(tree.GetCellBits(0, 11, 11), 2);
    // Level 4 halves 32 cells four times to 2 a side, so its first cell merges cells 0..15 and
    // inherits the water of cell 10.
    EXPECT_EQ(tree.GetCellBits(4, 0, 0), 3);
    struct Case {
        int32_t x0, y0, x1, y1;
        bool found;
    };
    // Coordinates are divided by 800: 7199 ends in cell 8, just short of the marked cell 9, and
    // 8900 starts in cell 11, just past cell 10. A box reaching below zero still finds what it
    // overlaps, while one wholly outside the map finds nothing.
    const Case cases[] = {
        {0, 0, 25600, 25600, true},  {8000, 8000, 8001, 8001, true}, {0, 0, 7199, 7199, false},
        {8900, 0, 25600, 25600, false}, {-5000, -5000, 8000, 8000, true}, {9000, 9000, 9000, 9000, false},
        {100000, 100000, 200000, 200000, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tree.AnyCellBit(c.x0, c.y0, c.x1, c.y1, 1), c.found) << c.x0 << " " << c.x1;
    EXPECT_TRUE(tree.AnyCellBit(0, 0, 800, 800, 2));
    EXPECT_TRUE(tree.TestCellBit(8000, 8000));
    EXPECT_FALSE(tree.TestCellBit(20000, 20000));

    source.Height(40, 40) = 1000;
    // Unlike the node heights, cell bits are recomputed, so drying the sample removes the water
    // mark from the upper levels too.
    tree.UpdateCellBits(FakeTerrainSource::Box(7800, 7800, 8200, 8200));
    EXPECT_FALSE(tree.AnyCellBit(0, 0, 25600, 25600, 1));
}

TEST(TerrainQuadTreeTest, PatchCellBitsAtLevelsThePyramidLacksUseItsTop) {
    FakeTerrainSource source(17, 17, 1000, 500);  // 2 bit levels
    source.Height(8, 8) = 100;
    TerrainQuadTree tree(source);
    ASSERT_EQ(tree.GetBitLevels(), 2);
    // The map has 4 x 4 cells, giving levels of 4 and 2 a side. A whole patch spans 4 cells and
    // would need a third level.
    EXPECT_TRUE(tree.TestPatchCellBit(0, 0, 0, false));  // level 2 lacks: the top cells are ORed
    EXPECT_TRUE(tree.TestPatchCellBit(0, 0, 0, true));
    EXPECT_TRUE(tree.TestPatchCellBit(0, 0, 4, false));
    // The map has a single patch, so (1, 1) lies outside it and reports no water.
    EXPECT_FALSE(tree.TestPatchCellBit(1, 1, 0, false));
}

TEST(TerrainQuadTreeTest, ReflectionCullingKeepsOnlyBlocksMirroringWater) {
    ScopedVar cull(Vars::zq_CullReflection, 1);
    FakeTerrainSource source(129, 129, 1000, 500);
    TerrainQuadTree tree(source);
    ZQ::PlaneSet planes;
    ZQ::TerrainWalkView view = OpenView(planes, 128, 128);
    view.reflection = true;
    view.normalPass = false;
    view.cameraX = 128, view.cameraY = 128, view.cameraZ = 60;
    view.reflectionWaterHeight = 5;
    std::vector<VisiblePatch> list;
    tree.CollectVisible(view, list);
    EXPECT_TRUE(list.empty());  // all dry: nothing shows in the water

    source.Height(40, 40) = 100;
    // The dry result came from the stored bits; without this refresh the walk would still see no
    // water and list nothing.
    tree.UpdateCellBits(FakeTerrainSource::Box(0, 0, 25600, 25600));
    tree.CollectVisible(view, list);
    EXPECT_FALSE(list.empty());
    // 8 x 8 patches make 64, so fewer records prove that some were culled.
    EXPECT_LT(list.size(), 64u);
    for (const VisiblePatch& p : list) EXPECT_EQ(p.size, 1);  // no neighbours in the reflection
}

TEST(TerrainQuadTreeTest, ObjectsAreFiledMovedAndRemoved) {
    FakeTerrainSource source(65, 65);
    TerrainQuadTree tree(source);
    CellObject a, b, c;
    tree.PlaceObject(10, 10, &a);
    tree.PlaceObject(20, 20, &b);
    tree.PlaceObject(40, 10, &c);
    // The code packs the row in the low byte, the column from bit 8 and the entry's index in the
    // cell from bit 16. Positions are metres: 40 / 32 is column 1, and b, second in cell (0, 0),
    // gets index 1.
    EXPECT_EQ(a.GetCellCode(), 0);
    EXPECT_EQ(b.GetCellCode(), 1 << 16);
    EXPECT_EQ(c.GetCellCode(), 1 << 8);
    tree.RemoveObject(&a);  // b moves into a's place
    EXPECT_EQ(a.GetCellCode(), -1);
    EXPECT_EQ(b.GetCellCode(), 0);
    EXPECT_EQ(tree.CellSize(0, 0), 1u);
    tree.PlaceObject(-50, 1e30f, &b);  // clamped to column 0, the last row
    EXPECT_EQ(b.GetCellCode(), 3);
    // A word naming no entry (another quadtree's) only loses its word.
    a.SetCellCode(5 << 16);
    // The word names entry 5 of cell (0, 0), which is empty by now, so nothing may be taken out of
    // any cell.
    tree.RemoveObject(&a);
    EXPECT_EQ(a.GetCellCode(), -1);
    EXPECT_EQ(tree.CellSize(0, 3), 1u);
    tree.ClearObjectCells();
    EXPECT_EQ(b.GetCellCode(), -1);
    EXPECT_EQ(c.GetCellCode(), -1);
    EXPECT_EQ(tree.CellSize(1, 0), 0u);
}

TEST(TerrainQuadTreeTest, TheObjectAfterAFullCellStaysUnfiled) {
    FakeTerrainSource source(17, 17);
    TerrainQuadTree tree(source);
    std::vector<CellObject> objects(TerrainQuadTree::kMaxCellObjects + 1);
    // The vector has its full size beforehand, since the cells keep these addresses and growth
    // would move the objects.
    for (CellObject& o : objects) tree.PlaceObject(1, 1, &o);
    EXPECT_EQ(tree.CellSize(0, 0), size_t(TerrainQuadTree::kMaxCellObjects));
    EXPECT_EQ(objects.back().GetCellCode(), -1);
    // Indices past 32767 decode unsigned: the last filed one is removed from its own entry.
    CellObject& last = objects[size_t(TerrainQuadTree::kMaxCellObjects) - 1];
    // An index with its top bit set makes the whole code negative, so an unfiled object must be
    // told by -1 exactly, not by its sign.
    EXPECT_LT(last.GetCellCode(), 0);
    tree.RemoveObject(&last);
    EXPECT_EQ(tree.CellSize(0, 0), size_t(TerrainQuadTree::kMaxCellObjects) - 1);
    // The objects are declared after the tree and destroyed before it, so the cells are emptied
    // while their pointers are still valid.
    tree.ClearObjectCells();
}

}  // namespace
