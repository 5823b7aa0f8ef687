// The terrain's quadtree over maps that are not square: every patch's height range spans its own
// samples along both axes, so a hill in the last columns (or rows) of a map wider (or higher) than
// long keeps its patch in a view that only sees the hill's height.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "ZQ/Terrain/trQuadTree.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using TerrainTest::FakeTerrainSource;
using ZQ::TerrainQuadTree;
using ZQ::VisiblePatch;

TEST(TerrainQuadTreeShapeTest, AHillInTheLastPatchesOfALongMapIsListed) {
    struct Case {
        const char* name;
        int32_t width, height;  // samples
        int32_t hillX, hillY;   // the one high sample
        std::pair<int32_t, int32_t> patch;
    };
    const Case cases[] = {
        {"wider than high", 65, 33, 60, 10, {3, 0}},
        {"higher than wide", 33, 65, 10, 60, {0, 3}},
        {"wide, the last sample column", 97, 33, 96, 20, {5, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTerrainSource source(c.width, c.height);  // flat at 10 m
        source.Height(c.hillX, c.hillY) = 5000;       // 50 m
        TerrainQuadTree tree(source);
        ASSERT_EQ(tree.GetPatchColumns(), (c.width - 1) / 16);
        ZQ::PlaneSet planes;
        planes.count = 1;
        planes.planes[0] = D3D9::Plane{0, 0, 1, -30};  // z >= 30 m: only the hill's patch reaches it
        ZQ::TerrainWalkView view;
        view.planes = &planes;
        view.shadowRange = 120;
        std::vector<VisiblePatch> list;
        tree.CollectVisible(view, list);
        std::set<std::pair<int32_t, int32_t>> drawn;
        for (const VisiblePatch& p : list)
            if (p.flags & ZQ::VisiblePatchFlag::Drawn) drawn.insert({p.column, p.row});
        EXPECT_EQ(drawn, (std::set<std::pair<int32_t, int32_t>>{c.patch}));
        for (const VisiblePatch& p : list)
            if (p.column == c.patch.first && p.row == c.patch.second) {
                EXPECT_FLOAT_EQ(p.maxHeight, 50.0f);
            }

        // Seen whole, the map lists exactly its own patches, none past its short side.
        ZQ::PlaneSet none;
        view.planes = &none;
        tree.CollectVisible(view, list);
        std::set<std::pair<int32_t, int32_t>> all;
        for (const VisiblePatch& p : list)
            if (p.flags & ZQ::VisiblePatchFlag::Drawn) all.insert({p.column, p.row});
        EXPECT_EQ(all.size(), size_t((c.width - 1) / 16) * size_t((c.height - 1) / 16));
    }
}

}  // namespace
