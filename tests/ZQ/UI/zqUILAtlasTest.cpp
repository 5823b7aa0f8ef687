// The atlas packer: the root one pixel short of the box, the split into the larger strip and the
// piece beside the placed part, first fit with the smaller leftover tried first, trial placements
// that leave the tree alone, and the usage figures.
#include <gtest/gtest.h>

#include "ZQ/UI/zqUILAtlas.h"

namespace {

using ZQ::AtlasPacker;

AtlasPacker Fresh(int32_t width = 2048, int32_t height = 1024) {
    AtlasPacker p;
    p.Init(QAR::Box{{0, 0, QAR::NoZ}, {width, height, QAR::NoZ}});
    return p;
}

void ExpectNode(const AtlasPacker& p, int32_t n, int32_t x, int32_t y, int32_t w, int32_t h) {
    const ZQ::AtlasNode& node = p.Node(n);
    EXPECT_EQ(node.x, x) << n;
    EXPECT_EQ(node.y, y) << n;
    EXPECT_EQ(node.width, w) << n;
    EXPECT_EQ(node.height, h) << n;
}

TEST(UILAtlas, TheRootIsOnePixelShortOfTheBox) {
    AtlasPacker p = Fresh();
    ExpectNode(p, 0, 0, 0, 2047, 1023);
    EXPECT_EQ(p.CapacityArea(), 2094081u);
    EXPECT_EQ(p.Insert(2048, 1, 1), -1);
    EXPECT_EQ(p.Insert(1, 1024, 1), -1);
    EXPECT_EQ(p.Insert(2047, 1023, 7), 0);
    EXPECT_EQ(p.NodeCount(), 1u) << "an exact fit leaves the node a leaf";
    EXPECT_EQ(p.Node(0).owner, 7u);
    EXPECT_EQ(p.UsagePercent(), 100u);
    EXPECT_EQ(p.Insert(1, 1, 8), -1);
}

TEST(UILAtlas, ASplitMakesTheLargerStripFirstAndThePieceBesideSecond) {
    AtlasPacker p = Fresh();
    EXPECT_EQ(p.Insert(2, 2, ZQ::kAtlasReservedOwner), 0);
    ASSERT_EQ(p.NodeCount(), 3u);
    EXPECT_EQ(p.Node(0).state, 2);
    ExpectNode(p, 0, 0, 0, 2, 2);
    ExpectNode(p, p.Node(0).first, 2, 0, 2045, 1023);
    ExpectNode(p, p.Node(0).second, 0, 2, 2, 1021);
    // 100 x 50 does not fit the 2-wide piece: the strip takes it.
    const int32_t n = p.Insert(100, 50, 9);
    ASSERT_GE(n, 0);
    EXPECT_EQ(p.NodePosition(n).x, 2);
    EXPECT_EQ(p.NodePosition(n).y, 0);
    EXPECT_EQ(p.NodeRect(n).max.x, 102);
    EXPECT_EQ(p.NodeRect(n).max.y, 50);
    // 2 x 10 fits the smaller leftover, which is tried first.
    const int32_t small = p.Insert(2, 10, 10);
    EXPECT_EQ(p.NodePosition(small).x, 0);
    EXPECT_EQ(p.NodePosition(small).y, 2);
    EXPECT_EQ(p.UsedArea(), 4u + 5000u + 20u);
}

TEST(UILAtlas, AStripOnlyLeftoverGivesStateOne) {
    AtlasPacker p = Fresh(11, 11);  // root 10 x 10
    const int32_t n = p.Insert(10, 4, 1);
    EXPECT_EQ(p.Node(n).state, 1);
    ExpectNode(p, p.Node(n).first, 0, 4, 10, 6);
    EXPECT_EQ(p.NodeCount(), 2u);
    // Wider than high leftover: the strip on the right over the full height.
    AtlasPacker q = Fresh(11, 11);
    const int32_t m = q.Insert(3, 8, 1);
    ExpectNode(q, q.Node(m).first, 3, 0, 7, 10);
    ExpectNode(q, q.Node(m).second, 0, 8, 3, 2);
}

TEST(UILAtlas, CanPlaceAllLeavesTheTreeAsItWas) {
    AtlasPacker p = Fresh();
    (void)p.Insert(2, 2, ZQ::kAtlasReservedOwner);
    const size_t nodes = p.NodeCount();
    const uint64_t used = p.UsedArea();
    EXPECT_TRUE(p.CanPlaceAll({{1000, 1000}, {1000, 20}}));
    EXPECT_EQ(p.NodeCount(), nodes);
    EXPECT_EQ(p.UsedArea(), used);
    EXPECT_FALSE(p.CanPlaceAll({{1000, 1000}, {1100, 1000}}));
    EXPECT_EQ(p.NodeCount(), nodes);
    EXPECT_EQ(p.UsedArea(), used);
    EXPECT_EQ(p.Insert(2045, 1023, 1), p.Node(0).first) << "the strip is still free";
}

TEST(UILAtlas, DegenerateBoxesHoldNothing) {
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{-5, 10}, std::pair{1, 1}}) {
        AtlasPacker p = Fresh(w, h);
        EXPECT_EQ(p.CapacityArea(), 0u);
        EXPECT_EQ(p.UsagePercent(), 0u);
        EXPECT_EQ(p.Insert(1, 1, 1), -1);
        EXPECT_EQ(p.Insert(-1, 1, 1), -1);
    }
}

TEST(UILAtlas, ImageOwnerTagsWrapUnsigned) {
    EXPECT_EQ(ZQ::kAtlasImageOwnerBase + 1u, 0x80000000u);
    AtlasPacker p = Fresh(64, 64);
    const int32_t n = p.Insert(4, 4, ZQ::kAtlasImageOwnerBase + 5u);
    EXPECT_EQ(p.Node(n).owner, 0x80000004u);
}

}  // namespace
