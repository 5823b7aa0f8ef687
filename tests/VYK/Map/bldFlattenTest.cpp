// The terrain shaping work area: binding to a terrain, triangles rasterised into its rows, and
// the terrain type test at its tolerance, at the map edge and for a single covered cell.
#include "VYK/Map/bldFlatten.h"

#include <gtest/gtest.h>

#include "VYK/Map/trModel.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;

using EntityTest::Triangle;
Point P(int32_t x, int32_t y) { return Point{x, y, NoZ}; }

class TypesUnderTriangles : public ::testing::Test {
protected:
    void SetUp() override {
        VYK::ResetFlattening();
        ASSERT_TRUE(terrain.Allocate(33, 33));  // 32 x 32 type cells
    }
    void TearDown() override {
        VYK::ResetFlattening();
        VYK::Vars::const_TerrainTypeCheckTolerance.Set(50);
    }
    // The type cells the triangle covers, row by row.
    std::vector<size_t> Covered(const VYK::Entity::Surface& t) {
        VYK::PrepareFlattening(terrain);
        VYK::SpanRows& rows = VYK::FlattenArea();
        rows.Reset();
        VYK::RasterTriangleToArea(rows, t);
        std::vector<size_t> out;
        int32_t begin = 0, end = 0;
        rows.RowRange(begin, end);
        for (int32_t r = begin; r < end; ++r)
            for (int32_t c = rows.Row(r).first; c <= rows.Row(r).last; ++c)
                if (r < 32 && c < 32) out.push_back(size_t(r) * 32 + size_t(c));
        rows.Reset();
        return out;
    }
    VYK::TerrainModel terrain;
};

TEST_F(TypesUnderTriangles, ForeignCellsBelowTheTolerancePass) {
    const VYK::Entity::Surface t = Triangle(P(1000, 1000), P(3000, 1000), P(1000, 3000));
    const std::vector<size_t> cells = Covered(t);
    ASSERT_GT(cells.size(), 10u);
    const size_t limit = cells.size() * 50 / 100;  // foreign cells from here fail
    struct Case {
        size_t foreign;
        bool passes;
    } cases[] = {{0, true}, {limit - 1, true}, {limit, false}, {cells.size(), false}};
    for (const Case& c : cases) {
        std::fill_n(terrain.GetTypeMap(), 32 * 32, uint8_t(1));
        for (size_t i = 0; i < c.foreign; ++i) terrain.GetTypeMap()[cells[i]] = 7;
        EXPECT_EQ(VYK::CheckTerrainTypesUnder(terrain, {t}, {1, 2}), c.passes) << c.foreign << " of " << cells.size();
        // Type 7 allowed as well: nothing is foreign.
        EXPECT_TRUE(VYK::CheckTerrainTypesUnder(terrain, {t}, {7, 1}));
    }
}

TEST_F(TypesUnderTriangles, OneCoveredCellAndTheMapEdge) {
    std::fill_n(terrain.GetTypeMap(), 32 * 32, uint8_t(3));
    // A tiny triangle inside one cell: threshold 0, and no foreign cell must still pass.
    const VYK::Entity::Surface tiny = Triangle(P(1010, 1010), P(1050, 1010), P(1010, 1050));
    EXPECT_EQ(Covered(tiny).size(), 1u);
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(terrain, {tiny}, {3}));
    EXPECT_FALSE(VYK::CheckTerrainTypesUnder(terrain, {tiny}, {4}));
    // Reaching past the map's corner: the covered samples inside are tested, nothing past the
    // type map is read.
    const VYK::Entity::Surface edge = Triangle(P(6000, 6000), P(9000, 6000), P(6000, 9000));
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(terrain, {edge}, {3}));
    // Four cells inside (columns and rows 30 and 31): two foreign ones reach the half.
    terrain.GetTypeMap()[31 * 32 + 31] = 9;
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(terrain, {edge}, {3}));
    terrain.GetTypeMap()[30 * 32 + 31] = 9;
    EXPECT_FALSE(VYK::CheckTerrainTypesUnder(terrain, {edge}, {3}));
    // The first failing triangle decides.
    EXPECT_FALSE(VYK::CheckTerrainTypesUnder(terrain, {tiny, edge}, {3}));
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(terrain, {}, {3}));
}

TEST_F(TypesUnderTriangles, BindingSizesTheRows) {
    VYK::PrepareFlattening(terrain);
    EXPECT_EQ(VYK::FlattenArea().GetRowCount(), 33);
    EXPECT_EQ(VYK::SecondFlattenArea().GetRowCount(), 33);
    // Bound again to the same terrain: the rows keep what they hold.
    VYK::FlattenArea().Include(3, 4);
    VYK::PrepareFlattening(terrain);
    EXPECT_EQ(VYK::FlattenArea().Row(4).first, 3);
    VYK::FlattenArea().Reset();
}

}  // namespace
