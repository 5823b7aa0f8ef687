// Walkable surfaces: patches and their planes, merging, the cell query with owners, single
// heights, invalidation and release, terrain edits under built cells, rays and the statistics.
#include <gtest/gtest.h>

#include <cstring>

#include "WalkableTestSupport.h"

#include "VYK/Map/trRay.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geObject.h"

namespace {

using QAR::Point;
using VYK::WalkPatch;
using WalkTest::Owner;
using WalkTest::Platform;
namespace WS = VYK::WalkableSurfaces;

// Gives the shared fixture a suite name of its own. The tests below count on flat ground at 500, a
// map of 6400 units a side, and two by two cells of 3200 units, divided into sub-cells of 200.
class Walkable : public WalkTest::WalkFixture {};

TEST(WalkPatches, DegenerateAndSteepTrianglesAreDropped) {
    // The two |nz| rows differ only in the last corner's y. The cross product has 1000000 along y
    // against 10000 or 11000 along z, so the limit on steepness falls between 1.0 and 1.1 percent
    // of the normal's length.
    struct Case {
        const char* name;
        Point t[3];
        bool kept;
    } cases[] = {
        {"flat", {{0, 0, 100}, {0, 100, 100}, {100, 100, 100}}, true},
        {"flat, counter-clockwise", {{0, 0, 100}, {100, 100, 100}, {0, 100, 100}}, true},
        {"collinear", {{0, 0, 0}, {100, 100, 100}, {200, 200, 200}}, false},
        {"vertical wall", {{0, 0, 0}, {100, 0, 0}, {0, 0, 100}}, false},
        {"|nz| = 100", {{0, 0, 0}, {1000, 0, 0}, {0, 10, 1000}}, false},
        {"|nz| = 109", {{0, 0, 0}, {1000, 0, 0}, {0, 11, 1000}}, true},
        {"longer than any map", {{0, 0, 0}, {0, 8000000, 0}, {100, 0, 0}}, false},
    };
    for (const Case& c : cases) {
        WalkPatch p;
        EXPECT_EQ(VYK::PlaneFromTriangle(c.t, p), c.kept) << c.name;
    }
}

TEST(WalkPatches, PlaneHeightsAndClockwiseInsideTest) {
    WalkPatch p;
    // Counter-clockwise input comes out clockwise; the ramp rises 1 per 2 units along x.
    const Point t[3] = {{0, 0, 100}, {1000, 0, 600}, {0, 1000, 100}};
    ASSERT_TRUE(VYK::PlaneFromTriangle(t, p));
    EXPECT_EQ(p.HeightAt(0, 0), 100);
    // The plane is z = 100 + x / 2, so y has no influence: 100 + 400 / 2 = 300.
    EXPECT_EQ(p.HeightAt(400, 300), 300);
    EXPECT_EQ(p.HeightAt(1000, 0), 600);
    EXPECT_TRUE(p.Contains(100, 100));
    EXPECT_TRUE(p.Contains(500, 500));  // on the hypotenuse
    EXPECT_TRUE(p.Contains(0, 0));
    // The hypotenuse is x + y = 1000. It counts as inside, and 501 + 501 = 1002 is the nearest
    // diagonal point beyond it.
    EXPECT_FALSE(p.Contains(501, 501));
    EXPECT_FALSE(p.Contains(-1, 10));
    // Points 46341 units apart: the edge products need 64 bits.
    const Point big[3] = {{0, 0, 0}, {0, 100000, 0}, {100000, 0, 0}};
    ASSERT_TRUE(VYK::PlaneFromTriangle(big, p));
    // Here the hypotenuse is x + y = 100000, and these two points miss it by one unit on either
    // side. Products near 100000 * 50000 exceed 32 bits, and a wrapped sign would flip the answer.
    EXPECT_TRUE(p.Contains(50000, 49999));
    EXPECT_FALSE(p.Contains(50001, 50000));
}

TEST(WalkPatches, CoplanarPairsMergeAndCreasesStaySeparate) {
    // Builds a square from two triangles sharing the diagonal (1000, 1000) to (2000, 2000). The
    // first is flat at 1000; lastZ lifts only the far corner of the second, which sets how sharp
    // the crease is.
    const auto patches = [](int32_t lastZ) {
        const Point t[6] = {{1000, 1000, 1000}, {1000, 2000, 1000}, {2000, 2000, 1000},
                            {1000, 1000, 1000}, {2000, 2000, 1000}, {2000, 1000, lastZ}};
        std::vector<WalkPatch> out(2);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // lambda returns a vector.
        EXPECT_TRUE(VYK::PlaneFromTriangle(t, out[0]));
        EXPECT_TRUE(VYK::PlaneFromTriangle(t + 3, out[1]));
        VYK::MergeTriangles(out);
        return out;
    };
    std::vector<WalkPatch> merged = patches(1004);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_FALSE(merged[0].IsTriangle());
    // The merged patch keeps the fourth corner at its own height of 1004 instead of pulling it
    // onto the first triangle's plane at 1000.
    EXPECT_EQ(merged[0].c[3], (Point{2000, 1000, 1004}));
    // With x greater than y this point lies in the second triangle's half, so it is inside only if
    // the merge really extended the patch.
    EXPECT_TRUE(merged[0].Contains(1900, 1100));
    EXPECT_EQ(patches(1020).size(), 2u) << "a crease of 20 over the three corners";

    // A successor folded onto one corner of its predecessor is dropped.
    const Point folded[6] = {{0, 0, 0}, {0, 1000, 0}, {1000, 1000, 0}, {0, 0, 0}, {2, 2, 0}, {-500, 800, 0}};
    // The second triangle's first two corners are (0, 0) and (2, 2), both practically at the first
    // triangle's corner (0, 0), so the pair shares no real edge. One patch must remain, still a
    // triangle and not a quad.
    std::vector<WalkPatch> out(2);
    ASSERT_TRUE(VYK::PlaneFromTriangle(folded, out[0]));
    ASSERT_TRUE(VYK::PlaneFromTriangle(folded + 3, out[1]));
    VYK::MergeTriangles(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].IsTriangle());
}

TEST_F(Walkable, PointsOutsideTheMapAnswerAsItsEdge) {
    // Ground rising along x, so every column answers differently.
    const VYK::TerrainSizes& s = terrain.GetSizes();
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x) terrain.GetVisibleHeightMap()[y * s.w + x] = uint16_t(100 + 10 * x);
    WS::Update();
    EXPECT_EQ(At(-500, 700), At(0, 700));
    // sizeX is one past the last valid coordinate, so it has to answer like sizeX - 1.
    EXPECT_EQ(At(s.sizeX, 700), At(s.sizeX - 1, 700));
    // Guards the checks above: on level ground they would pass whatever column was read.
    EXPECT_NE(At(s.sizeX - 1, 700), At(0, 700));
    EXPECT_EQ(At(700, -500), At(700, 0));
}

TEST_F(Walkable, WithoutObjectsTheGroundAnswers) {
    WS::Update();
    terrain.GetWaterMap()[0] = 900;  // water sample (0, 0) reaches up to x, y = 800
    EXPECT_EQ(At(100, 100), 500);
    EXPECT_EQ(At(100, 100, true), std::max<int32_t>(500, VYK::SampleSurfaceHeight(terrain, 100, 100)));
    // Makes sure the water really lifts the answer; the line above would also hold if the sample
    // stayed at 500.
    EXPECT_GT(At(100, 100, true), 500);
    EXPECT_FALSE(WS::HasSurfacesInBox({{0, 0, QAR::NoZ}, {6400, 6400, QAR::NoZ}}));
    EXPECT_EQ(OwnerAt(100, 100), nullptr);
}

TEST_F(Walkable, PatchesAboveTheGroundRaiseItAndNameTheirOwner) {
    // The last platform gets the address of these flags, so they must outlive the queries below.
    std::atomic<uint32_t> destroyed{VYK::gofDestroyed};
    source.objects = {
        Platform(1000, 1000, 2000, 2000, 1000, 1),  // plain platform
        Platform(4000, 1000, 5000, 2000, 300, 2),   // under the ground
        Platform(1000, 4000, 2000, 5000, 1000, 3),  // stacked: the higher one wins
        Platform(1000, 4000, 2000, 5000, 1200, 4),
        Platform(4000, 4000, 5000, 5000, 1000, 5),  // stacked at equal heights
        Platform(4000, 4000, 5000, 5000, 1000, 6),
        Platform(2400, 2400, 2600, 2600, 800, 7, &destroyed),  // destroyed owner
    };
    WS::Update();
    // An owner of 0 stands for a null pointer. At equal heights the object collected first, 5, is
    // expected to win, and the destroyed owner's platform still raises the ground to 800 but names
    // nobody.
    struct Case {
        const char* name;
        int32_t x, y, height;
        intptr_t owner;
    } cases[] = {
        {"platform", 1500, 1500, 1000, 1},       {"beside it", 900, 1500, 500, 0},
        {"on its edge", 1000, 1500, 1000, 1},    {"under the ground", 4500, 1500, 500, 0},
        {"stacked", 1500, 4500, 1200, 4},        {"equal heights", 4500, 4500, 1000, 5},
        {"destroyed owner", 2500, 2500, 800, 0},
    };
    for (const Case& c : cases) {
        // Preset to an unrelated owner, so that a query which finds none must write null itself
        // rather than leave the variable alone.
        VYK::GameObject* owner = Owner(99);
        EXPECT_EQ(WS::GetHeight(c.x, c.y, false, &owner), c.height) << c.name;
        EXPECT_EQ(owner, c.owner ? Owner(c.owner) : nullptr) << c.name;
        EXPECT_EQ(At(c.x, c.y), c.height) << c.name << " without an owner";
    }
    // No platform touches this box. The answer is per cell: the box shares the cell from 0 to 3199
    // with the platform at 1000 to 2000.
    EXPECT_TRUE(WS::HasSurfacesInBox({{0, 0, QAR::NoZ}, {100, 100, QAR::NoZ}}));
}

TEST_F(Walkable, SingleHeightSubCellsAnswerEvenUnderWater) {
    source.objects = {Platform(1000, 1000, 2000, 2000, 1000, 1)};
    std::fill_n(terrain.GetWaterMap(), 8, uint16_t(3000));  // the first row of water samples
    WS::Update();
    // The sub-cell (1000..1199)^2 lies wholly on the platform: its single height holds.
    EXPECT_EQ(At(1100, 1100, true), 1000);
    // So does every single-height sub-cell of a built cell, terrain included.
    EXPECT_EQ(At(900, 100, true), 500);
    // A cell without a record answers the ground with its water.
    EXPECT_EQ(At(4000, 100, true), int32_t(VYK::SampleSurfaceHeight(terrain, 4000, 100)));
    EXPECT_GT(At(4000, 100, true), 1000);
}

TEST_F(Walkable, ANinthPatchIsIgnoredInItsSubCells) {
    // Heights run from 1000 to 1800 in steps of 100. The ninth platform, at 1800, would win if it
    // were stored, so the expected 1700 from owner 8 shows that it was left out.
    for (int32_t i = 0; i < 9; ++i) source.objects.push_back(Platform(1000, 1000, 2000, 2000, 1000 + 100 * i, i + 1));
    WS::Update();
    EXPECT_EQ(At(1500, 1500), 1700);
    EXPECT_EQ(OwnerAt(1500, 1500), Owner(8));
    char line[256];
    WS::WriteStats(line, sizeof line);
    // The leading space keeps a count such as 18 from matching.
    EXPECT_NE(strstr(line, " 8 surfaces"), nullptr) << line;
}

TEST_F(Walkable, OldAnswersHoldUntilUpdateAndReplacedCellsAreFreedOneUpdateLater) {
    source.objects = {Platform(1000, 1000, 2000, 2000, 1000, 1)};
    WS::Update();
    ASSERT_EQ(At(1500, 1500), 1000);
    source.objects.clear();
    WS::Invalidate({{1000, 1000, QAR::NoZ}, {2000, 2000, QAR::NoZ}});
    EXPECT_EQ(At(1500, 1500), 1000);
    WS::Update();
    EXPECT_EQ(At(1500, 1500), 500);
    EXPECT_EQ(WS::PendingReleases(), 1u);
    // Nothing is marked this time; the call alone frees the record that the previous update
    // replaced.
    WS::Update();
    EXPECT_EQ(WS::PendingReleases(), 0u);
}

TEST_F(Walkable, InvalidateMarksTheCellsUnderItsBoxMaximumIncluded) {
    // Builds every cell once, so that the counts below include only what each box marks.
    WS::Update();
    // The box maximum is inclusive: x = 3200 already belongs to the second column, while 3199
    // stays in the first. Boxes reaching over the map are cut to it, but those wholly outside mark
    // nothing, unlike point queries, which move to the edge.
    struct Case {
        QAR::Box box;
        int32_t cells;
    } cases[] = {
        {{{0, 0, QAR::NoZ}, {3200, 100, QAR::NoZ}}, 2},
        {{{0, 0, QAR::NoZ}, {3199, 100, QAR::NoZ}}, 1},
        {{{-9000, -9000, QAR::NoZ}, {99999, 99999, QAR::NoZ}}, 4},
        {{{-9000, 0, QAR::NoZ}, {-1, 100, QAR::NoZ}}, 0},
        {{{6401, 0, QAR::NoZ}, {7000, 100, QAR::NoZ}}, 0},
    };
    for (const Case& c : cases) {
        source.collects = 0;
        WS::Invalidate(c.box);
        WS::Update();
        EXPECT_EQ(source.collects.load(), c.cells) << c.box.min.x << ".." << c.box.max.x;
    }
}

TEST_F(Walkable, TerrainEditsUnderABuiltCellReachItsSingleHeights) {
    source.objects = {Platform(1000, 1000, 2000, 2000, 1000, 1)};
    WS::Update();
    // Off the platform but inside the same built cell, so this height comes from the cell's record
    // and not straight from the terrain.
    ASSERT_EQ(At(2700, 2700), 500);
    SetGround(800);
    // Only the terrain is told about the edit, with no call to WS::Invalidate; the change has to
    // reach the walkable cells from there.
    terrain.InvalidateHeights({{2400, 2400, QAR::NoZ}, {3000, 3000, QAR::NoZ}});
    WS::Update();
    EXPECT_EQ(At(2700, 2700), 800);
    EXPECT_EQ(At(1500, 1500), 1000);
}

TEST_F(Walkable, RaysMarchTheWalkableGround) {
    // A platform, and a ramp rising from 600 at x = 2400 to 2600 at x = 4400.
    VYK::WalkObject ramp;
    ramp.triangles = {{2400, 1000, 600}, {2400, 2000, 600},  {4400, 2000, 2600},
                      {2400, 1000, 600}, {4400, 2000, 2600}, {4400, 1000, 2600}};
    source.objects = {Platform(1000, 1000, 2000, 2000, 1000, 1), ramp};
    WS::Update();
    VYK::RayVec hit;
    const int32_t w = terrain.GetSizeX(), h = terrain.GetSizeY();
    // The second vector is the whole path of the ray, not a unit direction: this one ends at z =
    // 5000 - 6000 = -1000.
    ASSERT_TRUE(VYK::IntersectRayWalkable(hit, false, {1500, 1500, 5000}, {0, 0, -6000}, w, h)) << "vertical";
    EXPECT_FLOAT_EQ(hit.z, 1000);
    // From under the platform the ray climbs out past its edge, then meets the ramp where
    // 800 + 0.4 (x - 1500) = 600 + (x - 2400): x = 3333.3.
    ASSERT_TRUE(VYK::IntersectRayWalkable(hit, false, {1500, 1500, 800}, {4000, 0, 1600}, w, h));
    EXPECT_NEAR(hit.x, 3333.3, 1);
    EXPECT_NEAR(hit.z, 1533, 2);
    // A short ray whose end lies below the platform: bisected between its ends.
    ASSERT_TRUE(VYK::IntersectRayWalkable(hit, false, {1500, 1500, 1100}, {0, 50, -200}, w, h));
    // The ray falls from 1100 to 900 while y goes from 1500 to 1550, so it crosses 1000 halfway,
    // at 1525.
    EXPECT_NEAR(hit.y, 1525, 1);
    EXPECT_FALSE(VYK::IntersectRayWalkable(hit, false, {1500, 1500, 5000}, {0, 0, -0.05f}, w, h)) << "too short";
    // This form takes the two end points instead of a start and a path.
    ASSERT_TRUE(WS::IntersectRay(hit, {1500, 1500, 5000}, {1500, 1500, 0}));
    EXPECT_FLOAT_EQ(hit.z, 1000);
}

TEST_F(Walkable, StatisticsLine) {
    source.objects = {Platform(1000, 1000, 2000, 2000, 1000, 1)};
    WS::Update();
    char line[256];
    const int n = WS::WriteStats(line, sizeof line);
    ASSERT_GT(n, 0);
    int cells = 0, kb = 0, patches = 0, values = 0;
    // The printed labels differ from the variable names: the number before "patches" counts built
    // cells, and the one before "surfaces" counts walk patches.
    ASSERT_EQ(sscanf(line, "Walk surf: %d patches, %d kb, %d surfaces\n   %d tiles\n", &cells, &kb, &patches, &values),
              4)
        << line;
    EXPECT_EQ(cells, 1);
    EXPECT_EQ(patches, 1);
    EXPECT_EQ(kb, 1);
    EXPECT_GT(values, 0);
    EXPECT_EQ(WS::WriteStats(line, 0), 0);
    // A cut line returns the buffer size, not the length the full text would need as snprintf
    // does.
    EXPECT_EQ(WS::WriteStats(line, 10), 10) << "cut";
}

TEST_F(Walkable, PassabilityRulesAskTheWalkableSurfaces) {
    VYK::Vars::const_MaxPassableTerrainSlope.Set(45);  // S = 200
    VYK::Vars::const_MaxPassableWaterDepth.Set(0);
    VYK::Vars::const_MaxPassableHeightDiff.Set(60);
    // Called after each change of these variables, here and at the end, before anything relies on
    // the new values.
    VYK::ResetPassTuning();
    // A flat roof, and a ramp rising 2 units per unit from 600 at x = 2400.
    VYK::WalkObject ramp;
    ramp.owner = Owner(2);
    ramp.triangles = {{2400, 1000, 600}, {2400, 2000, 600},  {3400, 2000, 2600},
                      {2400, 1000, 600}, {3400, 2000, 2600}, {3400, 1000, 2600}};
    source.objects = {Platform(1000, 1000, 2000, 2000, 1000, 1), ramp};
    WS::Update();
    // The query must be attached before the rebuild, which asks it for heights and owners'
    // surfaces while filling the grids.
    terrain.SetWalkableQuery(&WS::ForPassability());
    terrain.RebuildPassability(terrain.MapBox());
    // Both grids take the row first, so y goes before x, and the arguments are grid indices rather
    // than map units. The roof is expected in the road grid only, the bare terrain in the land
    // grid only, and the ramp in both.
    const auto land = [&](int32_t x, int32_t y) { return terrain.GetLandPassGrid()->Get(uint32_t(y), uint32_t(x)); };
    const auto road = [&](int32_t x, int32_t y) { return terrain.GetRoadGrid()->Get(uint32_t(y), uint32_t(x)); };
    EXPECT_FALSE(land(30, 30)) << "a flat roof";
    EXPECT_TRUE(road(30, 30));
    EXPECT_TRUE(land(60, 30)) << "the ramp walks";
    EXPECT_TRUE(road(60, 30));
    EXPECT_TRUE(land(30, 80)) << "the bare terrain";
    EXPECT_FALSE(road(30, 80));
    terrain.SetWalkableQuery(nullptr);
    VYK::Vars::const_MaxPassableTerrainSlope.Set(0);
    VYK::ResetPassTuning();
}

// Uses TEST without the fixture, so nothing binds the surfaces. Run after the tests above in one
// process, it also needs their teardown to have unbound them.
TEST(WalkableUnbound, QueriesBeforeInitAnswerZero) {
    EXPECT_FALSE(WS::IsBound());
    EXPECT_EQ(WS::GetHeight(100, 100, true), 0);
    EXPECT_FALSE(WS::HasSurfacesInBox({{0, 0, QAR::NoZ}, {100, 100, QAR::NoZ}}));
    // Without a bound map, marking and updating must do nothing and leave no record waiting for
    // release.
    WS::Invalidate({{0, 0, QAR::NoZ}, {100, 100, QAR::NoZ}});
    WS::Update();
    EXPECT_EQ(WS::PendingReleases(), 0u);
}

}  // namespace
