// The terrain shaping work area on a real 33 x 33-sample terrain: binding, the terrain type test,
// blocked samples, the plane writers on single triangles, the flatten operations and the blend
// around a shaped area.
#include "VYK/World/bldFlatten.h"

#include <gtest/gtest.h>

#include "World/FlattenTestSupport.h"
#include "Map/TerrainTestSupport.h"
#include "Platform/D3D9/d3dMath.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "World/geEntityTestSupport.h"

namespace {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using VYK::FlattenWriter;

using EntityTest::Triangle;
Point P(int32_t x, int32_t y, int32_t z = NoZ) { return Point{x, y, z}; }

constexpr int32_t kSide = 33;

class Flattening : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(terrain.Allocate(kSide, kSide));  // 32 x 32 type cells
        realm.terrain = &terrain;
        Fill(1000);
    }
    void TearDown() override { VYK::Vars::const_TerrainTypeCheckTolerance.Set(50); }

    void Fill(uint16_t h) {
        std::fill_n(terrain.GetHeightMap(), kSide * kSide, h);
        std::fill_n(terrain.GetVisibleHeightMap(), kSide * kSide, h);
    }
    uint16_t& Real(int32_t x, int32_t y) { return terrain.GetHeightMap()[y * kSide + x]; }
    uint16_t& Visible(int32_t x, int32_t y) { return terrain.GetVisibleHeightMap()[y * kSide + x]; }
    void Bind() {
        VYK::PrepareFlattening(realm);
        VYK::FlattenArea().Reset();
    }
    // The samples the main rows cover.
    std::vector<std::pair<int32_t, int32_t>> Covered() {
        std::vector<std::pair<int32_t, int32_t>> out;
        VYK::SpanRows& rows = VYK::FlattenArea();
        int32_t begin = 0, end = 0;
        rows.RowRange(begin, end);
        for (int32_t r = begin; r < end; ++r)
            for (int32_t c = rows.Row(r).first; c <= rows.Row(r).last; ++c) out.emplace_back(c, r);
        return out;
    }

    VYK::TerrainModel terrain;
    FlattenTest::RecordingRealm realm;
    FlattenTest::ScopedRealm installed{realm};
};

// ---- Terrain types ----

class TypesUnderTriangles : public Flattening {
protected:
    // The type cells the triangle covers, row by row.
    std::vector<size_t> CoveredCells(const VYK::Entity::Surface& t) {
        Bind();
        VYK::RasterTriangleToArea(VYK::FlattenArea(), t);
        std::vector<size_t> out;
        for (const auto& [c, r] : Covered())
            if (r < 32 && c < 32) out.push_back(size_t(r) * 32 + size_t(c));
        VYK::FlattenArea().Reset();
        return out;
    }
};

TEST_F(TypesUnderTriangles, ForeignCellsBelowTheTolerancePass) {
    const VYK::Entity::Surface t = Triangle(P(1000, 1000), P(3000, 1000), P(1000, 3000));
    const std::vector<size_t> cells = CoveredCells(t);
    ASSERT_GT(cells.size(), 10u);
    const size_t limit = cells.size() * 50 / 100;  // foreign cells from here fail
    struct Case {
        size_t foreign;
        bool passes;
    } cases[] = {{0, true}, {limit - 1, true}, {limit, false}, {cells.size(), false}};
    for (const Case& c : cases) {
        std::fill_n(terrain.GetTypeMap(), 32 * 32, uint8_t(1));
        for (size_t i = 0; i < c.foreign; ++i) terrain.GetTypeMap()[cells[i]] = 7;
        EXPECT_EQ(VYK::CheckTerrainTypesUnder(realm, {t}, {1, 2}), c.passes) << c.foreign << " of " << cells.size();
        // Type 7 allowed as well: nothing is foreign.
        EXPECT_TRUE(VYK::CheckTerrainTypesUnder(realm, {t}, {7, 1}));
    }
}

TEST_F(TypesUnderTriangles, OneCoveredCellAndTheMapEdge) {
    std::fill_n(terrain.GetTypeMap(), 32 * 32, uint8_t(3));
    // A tiny triangle inside one cell: threshold 0, and no foreign cell must still pass.
    const VYK::Entity::Surface tiny = Triangle(P(1010, 1010), P(1050, 1010), P(1010, 1050));
    EXPECT_EQ(CoveredCells(tiny).size(), 1u);
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(realm, {tiny}, {3}));
    EXPECT_FALSE(VYK::CheckTerrainTypesUnder(realm, {tiny}, {4}));
    // Reaching past the map's corner: the covered samples inside are tested, nothing past the
    // type map is read.
    const VYK::Entity::Surface edge = Triangle(P(6000, 6000), P(9000, 6000), P(6000, 9000));
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(realm, {edge}, {3}));
    // Four cells inside (columns and rows 30 and 31): two foreign ones reach the half.
    terrain.GetTypeMap()[31 * 32 + 31] = 9;
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(realm, {edge}, {3}));
    terrain.GetTypeMap()[30 * 32 + 31] = 9;
    EXPECT_FALSE(VYK::CheckTerrainTypesUnder(realm, {edge}, {3}));
    // The first failing triangle decides.
    EXPECT_FALSE(VYK::CheckTerrainTypesUnder(realm, {tiny, edge}, {3}));
    EXPECT_TRUE(VYK::CheckTerrainTypesUnder(realm, {}, {3}));
}

// ---- Binding and blocked samples ----

TEST_F(Flattening, BindsOncePerTerrainAndKeepsTheBlockedSamples) {
    VYK::PrepareFlattening(realm);
    EXPECT_EQ(VYK::FlattenArea().GetRowCount(), kSide);
    EXPECT_EQ(VYK::SecondFlattenArea().GetRowCount(), kSide);
    ASSERT_NE(VYK::BlockedGrid(), nullptr);
    // Tiles of 32: the 33 samples need two per side.
    EXPECT_EQ(VYK::BlockedGrid()->GetRows(), 64u);
    VYK::SetSampleBlocked(5, 7, true);
    VYK::SetSampleBlocked(32, 32, true);
    VYK::SetSampleBlocked(33, 0, true);  // past the samples: ignored
    VYK::SetSampleBlocked(-1, 0, true);
    VYK::FlattenArea().Include(3, 4);
    // The same terrain again: nothing rebinds.
    VYK::PrepareFlattening(realm);
    EXPECT_TRUE(VYK::IsSampleBlocked(5, 7));
    EXPECT_TRUE(VYK::IsSampleBlocked(32, 32));
    EXPECT_FALSE(VYK::IsSampleBlocked(33, 0));
    EXPECT_FALSE(VYK::IsSampleBlocked(-1, 0));
    EXPECT_EQ(VYK::FlattenArea().Row(4).first, 3);
    // A new terrain (a new unique id): a fresh, clear grid and empty rows.
    VYK::TerrainModel other;
    ASSERT_TRUE(other.Allocate(kSide, kSide));
    realm.terrain = &other;
    VYK::PrepareFlattening(realm);
    EXPECT_EQ(VYK::FlattenTerrain(), &other);
    EXPECT_FALSE(VYK::IsSampleBlocked(5, 7));
    EXPECT_TRUE(VYK::FlattenArea().Row(4).IsEmpty());
    // Without terrain nothing binds.
    VYK::ResetFlattening();
    realm.terrain = nullptr;
    VYK::PrepareFlattening(realm);
    EXPECT_EQ(VYK::FlattenTerrain(), nullptr);
    EXPECT_EQ(VYK::BlockedGrid(), nullptr);
}

TEST_F(Flattening, SetAndClearBlockedUnderTriangles) {
    Bind();
    const Point tri[] = {P(1000, 1000, 0), P(2000, 1000, 0), P(1000, 2000, 0)};
    VYK::SetBlockedCells(tri, 1, true);
    const auto covered = Covered();
    ASSERT_FALSE(covered.empty());
    for (const auto& [x, y] : covered) EXPECT_TRUE(VYK::IsSampleBlocked(x, y)) << x << "," << y;
    EXPECT_FALSE(VYK::IsSampleBlocked(4, 4));
    EXPECT_FALSE(VYK::IsSampleBlocked(11, 5));
    // "setblocked" then a flatten over the same triangle: nothing changes there.
    const Point raised[] = {P(1000, 1000, 3000), P(2000, 1000, 3000), P(1000, 2000, 3000)};
    VYK::FlattenArea().Reset();
    VYK::WriteTrianglePlanes(raised, 1, FlattenWriter::Set);
    VYK::CommitBlockedMarks();
    for (const auto& [x, y] : covered) EXPECT_EQ(Real(x, y), 1000) << x << "," << y;
    // "clearblocked" frees them.
    VYK::SetBlockedCells(tri, 1, false);
    for (const auto& [x, y] : covered) EXPECT_FALSE(VYK::IsSampleBlocked(x, y));
    VYK::FlattenArea().Reset();
    VYK::WriteTrianglePlanes(raised, 1, FlattenWriter::Set);
    for (const auto& [x, y] : covered) EXPECT_EQ(Real(x, y), 3000) << x << "," << y;
    // The whole area at once, and the tiles collapse back to uniform.
    VYK::SetAreaBlocked(true);
    for (const auto& [x, y] : Covered()) EXPECT_TRUE(VYK::IsSampleBlocked(x, y));
    VYK::SetAreaBlocked(false);
    VYK::CollapseBlockedGrid();
    EXPECT_EQ(VYK::BlockedGrid()->GetTileCode(0), QAR::HierarchicalBitGrid32::kClear);
}

// ---- Writers ----

TEST_F(Flattening, WritersOnSingleTriangles) {
    // A triangle over samples 5..10 x 5..10, its plane rising about 100 per sample along x from
    // 1500; P marks the plane's height at a sample, G the ground's.
    const Point tri[] = {P(1000, 1000, 1500), P(2000, 1000, 2000), P(1000, 2000, 1500)};
    const D3D9::Plane plane = VYK::TrianglePlane(tri[0], tri[1], tri[2]);
    const auto plane5 = [&](int32_t x) { return VYK::PlaneHeightAt(plane, x * 200, 1000); };
    ASSERT_NEAR(plane5(5), 1500, 1);
    ASSERT_NEAR(plane5(9), 1900, 1);
    constexpr char G = 'G', Pl = 'P';
    struct Case {
        FlattenWriter writer;
        uint16_t ground;  // 1700 lies between the plane at columns 5 and 9
        char real5, real9, visible5, visible9;
        bool marks;
    } cases[] = {
        {FlattenWriter::Set, 1000, Pl, Pl, Pl, Pl, true},
        {FlattenWriter::Raise, 1700, G, Pl, G, Pl, true},   // raised only below
        {FlattenWriter::Lower, 1700, Pl, G, Pl, G, true},   // lowered only above
        {FlattenWriter::VisibleSet, 1700, G, G, Pl, Pl, false},
        {FlattenWriter::VisibleRaise, 1700, G, G, G, Pl, false},
        {FlattenWriter::Crossroad, 1000, Pl, Pl, Pl, Pl, true},
    };
    for (const Case& c : cases) {
        VYK::ResetFlattening();
        Fill(c.ground);
        Bind();
        const auto want = [&](char what, int32_t x) { return what == Pl ? plane5(x) : int32_t(c.ground); };
        // A sample blocked before keeps its height, but under the crossroad writer.
        VYK::SetSampleBlocked(6, 5, true);
        VYK::WriteTrianglePlanes(tri, 1, c.writer);
        VYK::CommitBlockedMarks();
        const int w = int(c.writer);
        EXPECT_EQ(Real(5, 5), want(c.real5, 5)) << w;
        EXPECT_EQ(Real(9, 5), want(c.real9, 9)) << w;
        EXPECT_EQ(Visible(5, 5), want(c.visible5, 5)) << w;
        EXPECT_EQ(Visible(9, 5), want(c.visible9, 9)) << w;
        const bool crossroad = c.writer == FlattenWriter::Crossroad;
        EXPECT_EQ(Real(6, 5), crossroad ? plane5(6) : c.ground) << w;
        EXPECT_EQ(Visible(6, 5), crossroad ? plane5(6) : c.ground) << w;
        EXPECT_EQ(VYK::IsSampleBlocked(9, 5), c.marks) << w;
        EXPECT_EQ(Real(12, 5), c.ground) << w;  // outside
        // The main rows grew by the triangle's outline.
        EXPECT_EQ(VYK::FlattenArea().Row(5).first, 5) << w;
        EXPECT_EQ(VYK::FlattenArea().Row(5).last, 10) << w;
    }
}

TEST_F(Flattening, VerticalPlanesSetZeroAndRaiseNothing) {
    // All three corners on the line y = 1000: the plane is vertical, one row is covered.
    const Point wall[] = {P(1000, 1000, 0), P(2000, 1000, 0), P(1500, 1000, 800)};
    Bind();
    VYK::WriteTrianglePlanes(wall, 1, FlattenWriter::Raise);
    EXPECT_EQ(Real(7, 5), 1000);
    VYK::FlattenArea().Reset();
    VYK::WriteTrianglePlanes(wall, 1, FlattenWriter::Set);
    EXPECT_EQ(Real(7, 5), 0);
    EXPECT_EQ(Real(7, 4), 1000);
    EXPECT_EQ(Real(7, 6), 1000);
    // A flat triangle (every corner at one y) still covers its one row.
    const auto covered = Covered();
    ASSERT_FALSE(covered.empty());
    for (const auto& [x, y] : covered) EXPECT_EQ(y, 5);
}

TEST_F(Flattening, PlaneHeightsStayWithinTheHeightMapsRange) {
    Bind();
    const Point high[] = {P(1000, 1000, 90000), P(2000, 1000, 90000), P(1000, 2000, 90000)};
    const Point low[] = {P(3000, 3000, -5000), P(4000, 3000, -5000), P(3000, 4000, -5000)};
    VYK::WriteTrianglePlanes(high, 1, FlattenWriter::Set);
    VYK::WriteTrianglePlanes(low, 1, FlattenWriter::Set);
    EXPECT_EQ(Real(6, 6), 65535);
    EXPECT_EQ(Real(16, 16), 0);
}

TEST_F(Flattening, TrianglesAtAndPastTheMapEdge) {
    Bind();
    // Wholly past the right edge: nothing, not even the edge column.
    const Point past[] = {P(7000, 1000, 3000), P(8000, 1000, 3000), P(7000, 2000, 3000)};
    VYK::WriteTrianglePlanes(past, 1, FlattenWriter::Set);
    EXPECT_TRUE(Covered().empty());
    EXPECT_EQ(Real(32, 6), 1000);
    // Over the corner: the samples inside are written, the rows and columns past it are not.
    const Point corner[] = {P(6000, 6000, 3000), P(9000, 6000, 3000), P(6000, 9000, 3000)};
    VYK::WriteTrianglePlanes(corner, 1, FlattenWriter::Set);
    EXPECT_EQ(Real(32, 32), 3000);
    EXPECT_EQ(Real(30, 30), 3000);
    EXPECT_EQ(Real(29, 29), 1000);
    const Point negative[] = {P(-3000, -3000, 3000), P(3000, -3000, 3000), P(-3000, 3000, 3000)};
    VYK::WriteTrianglePlanes(negative, 1, FlattenWriter::Set);
    EXPECT_EQ(Real(0, 0), 3000);
}

// ---- Flatten operations ----

TEST_F(Flattening, OperationsWriteBlendAndAnnounce) {
    const Point floor[] = {P(2000, 2000, 2000), P(4000, 2000, 2000), P(4000, 4000, 2000),
                           P(2000, 2000, 2000), P(4000, 4000, 2000), P(2000, 4000, 2000)};
    // The visible variant: real heights and blocked samples untouched.
    Bind();
    VYK::FlattenTerrainOperation<0> visible(floor, 2, nullptr, 0, 2, &realm);
    visible.Apply(terrain);
    EXPECT_EQ(Visible(15, 15), 2000);
    EXPECT_EQ(Real(15, 15), 1000);
    EXPECT_FALSE(VYK::IsSampleBlocked(15, 15));
    EXPECT_EQ(visible.GetChangedBox(), (Box{P(1600, 1600), P(4400, 4400)}));
    ASSERT_EQ(realm.groundHeights.size(), 1u);
    EXPECT_EQ(realm.groundHeights[0], visible.GetChangedBox());
    EXPECT_EQ(Real(9, 15), 1000);  // the fringe in the real map too

    // The real variant through the water wrapper: both maps, marks, blend, collapse.
    Fill(1000);
    Bind();
    VYK::FlattenTerrainOperation<1> real(floor, 2, nullptr, 0, 2, &realm);
    Box box{P(1400, 1400, 0), P(4600, 4600, 3000)};
    terrain.ApplyWithWater(box, real);
    EXPECT_EQ(Real(15, 15), 2000);
    EXPECT_EQ(Visible(15, 15), 2000);
    EXPECT_TRUE(VYK::IsSampleBlocked(10, 10));
    EXPECT_TRUE(VYK::IsSampleBlocked(20, 20));
    EXPECT_FALSE(VYK::IsSampleBlocked(9, 10));
    EXPECT_GT(Real(9, 15), 1000);  // blended fringe, real heights too
    EXPECT_LT(Real(9, 15), 2000);
    EXPECT_EQ(Real(8, 15), 1000);  // the region's edge stays
    EXPECT_EQ(realm.groundHeights.size(), 2u);

    // A second building over the first with raise and lower lists: the blocked samples keep
    // their height, the new ones take the new planes, and the lower list still reaches samples
    // the raise list covered in the same operation.
    const Point up[] = {P(3000, 3000, 2500), P(6000, 3000, 2500), P(3000, 6000, 2500)};
    const Point down[] = {P(3000, 3000, 2200), P(6000, 3000, 2200), P(3000, 6000, 2200)};
    VYK::FlattenArea().Reset();
    VYK::FlattenTerrainOperation<1> both(up, 1, down, 1, 0, &realm);
    Box box2{P(2800, 2800, 0), P(6200, 6200, 3000)};
    terrain.ApplyWithWater(box2, both);
    EXPECT_EQ(Real(17, 17), 2000);  // blocked by the first building
    EXPECT_EQ(Real(22, 16), 2200);  // raised to 2500, then lowered to 2200
}

// ---- Blending ----

TEST_F(Flattening, RegionMarginsKeepOffTheMapEdge) {
    Bind();
    struct Case {
        int32_t x0, x1, y, radius;
        int32_t left, right, width;
    } cases[] = {
        {10, 12, 10, 4, 4, 4, 10},
        {1, 3, 10, 4, 0, 4, 6},      // x0 = 1: no room on the left
        {2, 3, 10, 4, 1, 4, 6},
        {28, 31, 10, 4, 4, 1, 8},    // one column short of the edge
        {10, 12, 10, 0, 0, 0, 2},    // radius 0: the bounds themselves
    };
    for (const Case& c : cases) {
        VYK::FlattenArea().Reset();
        VYK::FlattenArea().Include(c.x0, c.y);
        VYK::FlattenArea().Include(c.x1, c.y);
        const VYK::SpanRegion g = VYK::GetSpanRegion(c.radius);
        EXPECT_EQ(g.left, c.left) << c.x0;
        EXPECT_EQ(g.right, c.right) << c.x0;
        EXPECT_EQ(g.width, c.width) << c.x0;
        EXPECT_EQ(g.height, g.top + g.bottom) << c.x0;
    }
    VYK::FlattenArea().Reset();
    EXPECT_TRUE(VYK::GetSpanRegion(4).IsEmpty());
    EXPECT_TRUE(VYK::BlendAroundSpans(4, true).IsEmpty());
}

TEST_F(Flattening, BlendStepsTakeThreeFifthsInsideAndTwoFifthsOutside) {
    Bind();
    // Span: row 10, columns 10..12 at 2000; terrain 1000 around.
    for (int32_t x = 10; x <= 12; ++x) Real(x, 10) = Visible(x, 10) = 2000;
    VYK::FlattenArea().Include(10, 10);
    VYK::FlattenArea().Include(12, 10);
    const Box box = VYK::BlendAroundSpans(3, true);
    EXPECT_EQ(box, (Box{P(1400, 1400), P(3000, 2600)}));
    // Up and down column 11: (3 x inner visible + 2 x outer real) / 5, truncated, both maps.
    EXPECT_EQ(Visible(11, 9), (3 * 2000 + 2 * 1000) / 5);  // 1600
    EXPECT_EQ(Visible(11, 8), (3 * 1600 + 2 * 1000) / 5);  // 1360
    EXPECT_EQ(Visible(11, 11), 1600);
    EXPECT_EQ(Visible(11, 12), 1360);
    EXPECT_EQ(Real(11, 12), 1360);
    // The region's edge rows and columns, and the span itself, never change.
    EXPECT_EQ(Visible(11, 7), 1000);
    EXPECT_EQ(Visible(11, 13), 1000);
    EXPECT_EQ(Visible(7, 10), 1000);
    EXPECT_EQ(Visible(15, 10), 1000);
    EXPECT_EQ(Visible(11, 10), 2000);
    EXPECT_EQ(terrain.GetDirtyHeights(), box);

    // Radius 0 blends nothing.
    VYK::BlendAroundSpans(0, true);
    EXPECT_EQ(Visible(11, 9), 1600);
    Fill(1000);
    for (int32_t x = 10; x <= 12; ++x) Real(x, 10) = Visible(x, 10) = 2000;
    VYK::BlendAroundSpans(0, true);
    EXPECT_EQ(Visible(9, 10), 1000);
    EXPECT_EQ(Visible(11, 9), 1000);

    // A column span, visible heights only: the row pass gives column 9 its 1600, then the column
    // passes from the middle row blend it up and down again from their neighbours.
    Fill(1000);
    VYK::FlattenArea().Reset();
    for (int32_t y = 5; y <= 15; ++y) {
        Real(10, y) = Visible(10, y) = 2000;
        VYK::FlattenArea().Include(10, y);
    }
    VYK::BlendAroundSpans(3, false);
    const int32_t up10 = (3 * 1600 + 2 * 1000) / 5;     // row 10 going up, from row 11's 1600
    const int32_t up9 = (3 * up10 + 2 * 1000) / 5;       // row 9 from row 10
    const int32_t down10 = (3 * up9 + 2 * 1000) / 5;     // row 10 again going down, from row 9
    EXPECT_EQ(Visible(9, 9), up9);
    EXPECT_EQ(Visible(9, 10), down10);
    EXPECT_EQ(Visible(9, 11), (3 * down10 + 2 * 1000) / 5);
    EXPECT_EQ(Real(9, 10), 1000);
}

TEST_F(Flattening, BlendAtTheMapEdgeStaysInside) {
    Bind();
    // Spans on the first and last rows and columns: every read stays inside the maps.
    VYK::FlattenArea().Include(0, 0);
    VYK::FlattenArea().Include(32, 0);
    VYK::FlattenArea().Include(0, 32);
    VYK::FlattenArea().Include(32, 32);
    Real(16, 0) = Visible(16, 0) = 3000;
    EXPECT_FALSE(VYK::BlendAroundSpans(6, true).IsEmpty());
    // x0 = 1 leaves the first column as the region's edge: it never changes.
    Fill(1000);
    VYK::FlattenArea().Reset();
    VYK::FlattenArea().Include(1, 5);
    VYK::FlattenArea().Include(3, 5);
    for (int32_t x = 1; x <= 3; ++x) Real(x, 5) = Visible(x, 5) = 2000;
    const Box box = VYK::BlendAroundSpans(4, true);
    EXPECT_EQ(box.min.x, 200);
    for (int32_t y = 0; y < kSide; ++y) EXPECT_EQ(Visible(0, y), 1000) << y;
    EXPECT_EQ(Visible(2, 4), 1600);
}

TEST_F(Flattening, RestoreCopiesTheRealHeightsOfTheRegion) {
    Bind();
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) Visible(x, y) = 500;
    VYK::FlattenArea().Include(10, 10);
    VYK::FlattenArea().Include(12, 10);
    VYK::RestoreVisibleHeights(2);
    EXPECT_EQ(Visible(8, 8), 1000);
    EXPECT_EQ(Visible(14, 12), 1000);
    EXPECT_EQ(Visible(15, 10), 500);
    EXPECT_EQ(Visible(11, 13), 500);
    // Radius 0: the span's own samples.
    VYK::FlattenArea().Reset();
    VYK::FlattenArea().Include(20, 20);
    VYK::RestoreVisibleHeights(0);
    EXPECT_EQ(Visible(20, 20), 1000);
    EXPECT_EQ(Visible(21, 20), 500);
}

// ---- Forced impassable ----

TEST_F(Flattening, ForcedImpassableUnderTheArea) {
    Bind();
    QAR::HierarchicalBitGrid64* impassable = terrain.GetGrid(VYK::tgForcedImpassable);
    QAR::HierarchicalBitGrid64* passable = terrain.GetGrid(VYK::tgForcedPassable);
    VYK::FlattenArea().Include(5, 5);
    VYK::FlattenArea().Include(6, 5);
    EXPECT_FALSE(VYK::IsAreaForcedImpassable());
    impassable->Set(23, 27, true);  // sample (6, 5)'s cells are 24..27 x 20..23
    EXPECT_TRUE(VYK::IsAreaForcedImpassable());
    passable->Set(23, 27, true);
    EXPECT_FALSE(VYK::IsAreaForcedImpassable());
    impassable->Set(23, 28, true);  // the next sample's
    EXPECT_FALSE(VYK::IsAreaForcedImpassable());
    // The last sample column and row have no cells of their own: nothing past the grids is read.
    VYK::FlattenArea().Reset();
    VYK::FlattenArea().Include(32, 32);
    EXPECT_FALSE(VYK::IsAreaForcedImpassable());
    impassable->Set(127, 127, true);
    VYK::FlattenArea().Include(31, 31);
    EXPECT_TRUE(VYK::IsAreaForcedImpassable());
}

}  // namespace
