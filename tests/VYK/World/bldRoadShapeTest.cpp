// Road shaping: the sweep's chunks along a road, the closest points it keeps, the terrain checks in
// their order, the profile's test and writes (blocked samples averaged, degenerate steps and
// widths), and the road end a crossroad is fitted to.
#include "VYK/World/bldRoadShape.h"

#include <gtest/gtest.h>

#include <cmath>

#include "World/RoadShapeTestSupport.h"
#include "Map/TerrainTestSupport.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using QAR::Spline;
using RoadTest::RoadWorld;
using VYK::GameObject;
using VYK::RoadCheck;

Point ShapeP(int32_t x, int32_t y, int32_t z = NoZ) { return Point{x, y, z}; }

Spline StraightSpline(Point a, Point b) {
    const Point third = (b - a) / 3;
    return Spline{{a, a + third, a + third * 2, b}};
}

TEST(RoadSweep, ChunksRunAfterEveryEighthAndAtTheEnd) {
    VYK::SpanRows area(200);
    area.Resize(2000, 2000);
    struct Case {
        int32_t length;
        std::vector<int32_t> counts;
    } cases[] = {
        // c = 204: the first count past each multiple of 512, and the end.
        {1000, {612, 1224, 1632, 2244, 2652, 3264, 3672, 4096}},
        // c = 4096: the whole road in one step.
        {50, {4096}},
        // c = 1: one step per parameter unit.
        {204800, {513, 1025, 1537, 2049, 2561, 3073, 3585, 4096}},
        // No length: nothing runs.
        {0, {}},
    };
    for (const Case& c : cases) {
        const Spline road = StraightSpline(ShapeP(1000, 1000), ShapeP(1000 + c.length, 1000));
        ASSERT_EQ(road.GetLength(), c.length);
        std::vector<int32_t> counts;
        const int32_t chunks = VYK::SweepRoadBand(road, 1200, area, [&](VYK::SpanRows& rows, const VYK::RoadChunk& chunk) {
            counts.push_back(chunk.count);
            // Every chunk covers samples, all inside its rows.
            int32_t begin = 0, end = 0;
            rows.RowRange(begin, end);
            EXPECT_LT(begin, end);
            EXPECT_GE(begin, chunk.rowBegin);
            EXPECT_LE(end, chunk.rowEnd);
        });
        EXPECT_EQ(counts, c.counts) << c.length;
        EXPECT_EQ(chunks, int32_t(c.counts.size()));
    }
}

TEST(RoadSweep, ChunksCoverTheBandAndClipToTheRaster) {
    // A 33 x 33 raster with a road running off its corner: rows and columns stay inside.
    VYK::SpanRows area(200);
    area.Resize(33, 33);
    std::set<std::pair<int32_t, int32_t>> covered;
    VYK::SweepRoadBand(StraightSpline(ShapeP(4000, 4000), ShapeP(8000, 8000)), 1200, area,
                       [&](VYK::SpanRows& rows, const VYK::RoadChunk& chunk) {
                           for (int32_t r = chunk.rowBegin; r < chunk.rowEnd; ++r)
                               for (int32_t c = rows.Row(r).first; c <= rows.Row(r).last; ++c) {
                                   EXPECT_TRUE(r >= 0 && r < 33 && c >= 0 && c < 33) << r << " " << c;
                                   covered.insert({r, c});
                               }
                       });
    // Samples on the diagonal and 2 samples to either side of it are covered up to the map's end.
    for (int32_t i = 21; i < 33; ++i) {
        EXPECT_TRUE(covered.count({i, i})) << i;
        if (i + 2 < 33) {
            EXPECT_TRUE(covered.count({i, i + 2})) << i;
            EXPECT_TRUE(covered.count({i + 2, i})) << i;
        }
    }
    EXPECT_FALSE(covered.count({18, 18}));
}

class RoadShape : public RoadWorld {};

TEST_F(RoadShape, ClosestPointsKeepTheFirstChunksResult) {
    // A bent road: samples at the bend are covered by several chunks with different windows.
    GameObject* road = Road("Bend", {ShapeP(1200, 1200), ShapeP(5200, 1200), ShapeP(5200, 1200), ShapeP(5200, 5200)});
    std::vector<VYK::RoadChunk> chunks;
    std::vector<std::vector<Point>> samples;
    const Spline control{{ShapeP(1200, 1200), ShapeP(5200, 1200), ShapeP(5200, 1200), ShapeP(5200, 5200)}};
    VYK::SweepRoadBand(control, 1200, VYK::FlattenArea(), [&](VYK::SpanRows& rows, const VYK::RoadChunk& chunk) {
        chunks.push_back(chunk);
        samples.emplace_back();
        for (int32_t r = chunk.rowBegin; r < chunk.rowEnd; ++r)
            for (int32_t c = rows.Row(r).first; c <= rows.Row(r).last; ++c) samples.back().push_back(ShapeP(c * 200, r * 200));
    });
    std::map<Point, VYK::RoadClosestPoint, VYK::SampleOrder> first, last;
    for (size_t i = 0; i < chunks.size(); ++i)
        for (const Point& s : samples[i]) {
            VYK::RoadClosestPoint cp;
            cp.point = control.GetClosestPoint(s, chunks[i].from, chunks[i].to, &cp.t);
            first.try_emplace(s, cp);
            last[s] = cp;
        }
    int differing = 0;
    for (const auto& [s, cp] : first) differing += last[s].t != cp.t;
    ASSERT_GT(differing, 0) << "no sample where the chunks disagree";

    VYK::CollectRoadClosestPoints(road);
    const VYK::RoadClosestPointMap& map = VYK::GetRoadClosestPoints();
    ASSERT_EQ(map.size(), first.size());
    for (const auto& [s, cp] : first) {
        const auto it = map.find(s);
        ASSERT_NE(it, map.end());
        EXPECT_EQ(it->second.t, cp.t) << s.x << " " << s.y;
        EXPECT_EQ(it->second.point, cp.point);
    }
    // Entries empty the map; without a road system or for an object that is no road nothing else
    // happens.
    realm.roads = nullptr;
    VYK::CollectRoadClosestPoints(road);
    EXPECT_TRUE(VYK::GetRoadClosestPoints().empty());
    realm.roads = &roads;
    VYK::CollectRoadClosestPoints(Thing());
    EXPECT_TRUE(VYK::GetRoadClosestPoints().empty());
}

TEST_F(RoadShape, AShortRoadFindsItsWholeLength) {
    // 100 units: one chunk reaches the end; samples past the end lie nearest to it.
    GameObject* road = Straight("Short", ShapeP(3000, 3000), ShapeP(3100, 3000));
    VYK::CollectRoadClosestPoints(road);
    const VYK::RoadClosestPointMap& map = VYK::GetRoadClosestPoints();
    const auto it = map.find(ShapeP(3200, 3000));
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->second.t, 4096);
    EXPECT_EQ(it->second.point.x, 3100);
}

TEST_F(RoadShape, TerrainChecksInTheirOrder) {
    struct Case {
        const char* what;
        Point a, b;
        int water;          // water height everywhere
        bool impassable;    // forced impassable cells under the road's middle
        bool passable;      // and forced passable over them
        RoadCheck expected;
    } cases[] = {
        {"clear", ShapeP(2000, 3200), ShapeP(4400, 3200), 0, false, false, RoadCheck::Passed},
        // The band reaches y = 800: outside before any water test.
        {"border", ShapeP(2000, 1400), ShapeP(4400, 1400), 5000, true, false, RoadCheck::OutsideMap},
        {"far border", ShapeP(2000, 5000), ShapeP(4400, 5000), 0, false, false, RoadCheck::OutsideMap},
        {"flooded", ShapeP(2000, 3200), ShapeP(4400, 3200), 5000, true, false, RoadCheck::UnderWater},
        {"forced", ShapeP(2000, 3200), ShapeP(4400, 3200), 0, true, false, RoadCheck::TooSteep},
        {"forced but passable", ShapeP(2000, 3200), ShapeP(4400, 3200), 0, true, true, RoadCheck::Passed},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::fill_n(terrain.GetWaterMap(), terrain.GetSizes().waterX * terrain.GetSizes().waterY, uint16_t(c.water));
        Heights([](int32_t, int32_t) { return 1000; });
        terrain.GetGrid(VYK::tgForcedImpassable)->Fill(false);
        terrain.GetGrid(VYK::tgForcedPassable)->Fill(false);
        for (int32_t x = 3200 / 50; x < 3400 / 50; ++x) {
            if (c.impassable) terrain.GetGrid(VYK::tgForcedImpassable)->Set(3200 / 50 + 1, uint32_t(x), true);
            if (c.passable) terrain.GetGrid(VYK::tgForcedPassable)->Set(3200 / 50 + 1, uint32_t(x), true);
        }
        const std::string name = "Road" + std::to_string(n++);
        GameObject* road = Straight(name.c_str(), c.a, c.b);
        VYK::RoadBand band;
        EXPECT_EQ(VYK::CheckRoadTerrain(terrain, &roads, road, VYK::FlattenArea(), band), c.expected) << c.what;
        EXPECT_FALSE(band.samples.empty());
    }
    // Nothing to check without a road system or for an object that is no road.
    VYK::RoadBand band;
    GameObject* road = Straight("Last", ShapeP(2000, 3200), ShapeP(4400, 3200));
    EXPECT_EQ(VYK::CheckRoadTerrain(terrain, nullptr, road, VYK::FlattenArea(), band), RoadCheck::NoRoad);
    EXPECT_EQ(VYK::CheckRoadTerrain(terrain, &roads, Thing(), VYK::FlattenArea(), band),
              RoadCheck::NoRoad);
    EXPECT_STREQ(VYK::RoadCheckText(RoadCheck::OutsideMap), "outsideMap");
    EXPECT_STREQ(VYK::RoadCheckText(RoadCheck::UnderWater), "underWater");
    EXPECT_STREQ(VYK::RoadCheckText(RoadCheck::TooSteep), "tooSteep");
    EXPECT_EQ(VYK::RoadCheckText(RoadCheck::Passed), nullptr);
}

class RoadProfile : public RoadWorld {
protected:
    void TearDown() override {
        VYK::Vars::const_RoadSmoothStep.Set(1500);
        VYK::Vars::const_RoadMaxSlopeAngle.Set(30);
        VYK::Vars::const_RoadMaxTiltAngle.Set(20);
    }
    RoadCheck Fit(GameObject* road, bool test, bool keepEnds = false, QAR::HierarchicalBitGrid32* grid = nullptr) {
        VYK::RoadBand band;
        const RoadCheck check = VYK::CheckRoadTerrain(terrain, &roads, road, VYK::FlattenArea(), band);
        if (check != RoadCheck::Passed) return check;
        QAR::Box written;
        return VYK::FitRoadProfile(terrain, grid, band, test, keepEnds, written);
    }
};

TEST_F(RoadProfile, TestFindsSlopesAndTiltsAndNeverWrites) {
    struct Case {
        int32_t along, across;  // height change per 200 units along the road (x) and across it (y)
        RoadCheck expected;
    } cases[] = {
        {0, 0, RoadCheck::Passed},
        {60, 0, RoadCheck::Passed},         // 17 degrees
        {160, 0, RoadCheck::TooSteep},      // 39 degrees
        {0, 40, RoadCheck::Passed},         // 11 degrees across
        {0, 200, RoadCheck::TooSteep},      // 45 degrees across
        {-160, 0, RoadCheck::TooSteep},     // downhill counts as well
    };
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    for (const Case& c : cases) {
        Heights([&](int32_t x, int32_t y) { return 12000 + c.along * x / 200 + c.across * y / 200; });
        const std::vector<uint16_t> before = RealHeights();
        EXPECT_EQ(Fit(road, true), c.expected) << c.along << " " << c.across;
        EXPECT_EQ(RealHeights(), before);
    }
    // A road of 1000 units has pieces of 500, too short for 300-unit chords to measure: the slope
    // of each piece is its chord's.
    GameObject* shortRoad = Straight("Short", ShapeP(2000, 3200), ShapeP(3000, 3200));
    Heights([&](int32_t x, int32_t) { return 12000 + 160 * x / 200; });
    EXPECT_EQ(Fit(shortRoad, true), RoadCheck::TooSteep);
    Heights([&](int32_t x, int32_t) { return 12000 + 60 * x / 200; });
    EXPECT_EQ(Fit(shortRoad, true), RoadCheck::Passed);
    // The limits are the engine variables'.
    Heights([&](int32_t x, int32_t) { return 12000 + 160 * x / 200; });
    VYK::Vars::const_RoadMaxSlopeAngle.Set(45);
    EXPECT_EQ(Fit(road, true), RoadCheck::Passed);
}

TEST_F(RoadProfile, SmoothingLaysTheRoadBetweenItsEdges) {
    // A bump in the middle of a road on a slope: the road's samples end up on a smooth ramp.
    Heights([](int32_t x, int32_t) { return 1000 + x / 4; });
    terrain.GetHeightMap()[16 * 33 + 16] = 3000;
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    QAR::HierarchicalBitGrid32 grid(64, 64);
    EXPECT_EQ(Fit(road, false, false, &grid), RoadCheck::Passed);
    EXPECT_LT(Real(3200, 3200), 2000);
    EXPECT_EQ(Real(3200, 3200), Visible(3200, 3200));
    // Samples along the centre rise with x and are marked blocked; the ends are left alone.
    for (int32_t x = 2400; x <= 4000; x += 200) {
        EXPECT_LE(Real(x - 200, 3200), Real(x, 3200)) << x;
        EXPECT_TRUE(grid.Get(16, uint32_t(x / 200))) << x;
    }
    EXPECT_FALSE(grid.Get(16, 1600 / 200));
    EXPECT_FALSE(grid.Get(16, 4800 / 200));
    EXPECT_EQ(Real(1600, 3200), 1000 + 1600 / 4);
}

TEST_F(RoadProfile, BlockedSamplesAreAveraged) {
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    const auto bumped = [&] {
        Heights([](int32_t, int32_t) { return 1000; });
        terrain.GetHeightMap()[16 * 33 + 16] = 1400;
    };
    // Not blocked: the bump is overwritten by the profile.
    bumped();
    EXPECT_EQ(Fit(road, false), RoadCheck::Passed);
    const int32_t laid = Real(3200, 3200);
    EXPECT_LT(laid, 1050);
    // Everything blocked: each sample takes the mean of the profile and its old height.
    bumped();
    QAR::HierarchicalBitGrid32 grid(64, 64, true);
    EXPECT_EQ(Fit(road, false, false, &grid), RoadCheck::Passed);
    EXPECT_NEAR(Real(3200, 3200), (laid + 1400) / 2, 10);
    EXPECT_NEAR(Real(3000, 3200), (laid + 1000) / 2, 10);
}

TEST_F(RoadProfile, DegenerateStepsAndWidths) {
    Heights([](int32_t x, int32_t) { return 1000 + x / 4; });
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    // A step of 0 or below gives one piece instead of never ending.
    for (int32_t step : {0, -100}) {
        VYK::Vars::const_RoadSmoothStep.Set(step);
        EXPECT_EQ(Fit(road, true), RoadCheck::Passed) << step;
        EXPECT_EQ(Fit(road, false), RoadCheck::Passed) << step;
    }
    VYK::Vars::const_RoadSmoothStep.Set(1500);
    // A road of width 0 along a row of samples: every sample on the centre line, the largest
    // distance 0; the road takes the mean of its edges instead of dividing by it.
    Heights([](int32_t x, int32_t) { return 1000 + x / 4; });
    GameObject* thin = Straight("Thin", ShapeP(1600, 3200), ShapeP(4800, 3200), 0);
    EXPECT_EQ(Fit(thin, false), RoadCheck::Passed);
    for (int32_t x = 2000; x <= 4400; x += 200) {
        EXPECT_GE(Real(x, 3200), 1000 + 1600 / 4) << x;
        EXPECT_LE(Real(x, 3200), 1000 + 4800 / 4) << x;
    }
}

TEST_F(RoadProfile, KeepEndsFitsOnePieceOverTheWholeRoad) {
    // With the ends kept the whole road is written, its first samples too.
    Heights([](int32_t x, int32_t) { return 1000 + x / 4; });
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    QAR::HierarchicalBitGrid32 grid(64, 64);
    EXPECT_EQ(Fit(road, false, true, &grid), RoadCheck::Passed);
    EXPECT_TRUE(grid.Get(16, 1800 / 200));
    EXPECT_TRUE(grid.Get(16, 4600 / 200));
}

TEST_F(RoadShape, RoadEndTowardsAPoint) {
    GameObject* road = Straight("Road", ShapeP(1000, 1000), ShapeP(5000, 1000));
    VYK::RoadEnd end;
    // Half the width (600) in from the nearer end; the direction points out of the road over about
    // 300 units (a step of 1228800 / 4000 = 307).
    ASSERT_TRUE(VYK::GetRoadEndTowards(roads, *road, ShapeP(5200, 1000), end));
    EXPECT_NEAR(end.point.x, 4400, 10);
    EXPECT_EQ(end.point.y, 1000);
    EXPECT_NEAR(end.direction.x, 300, 10);
    EXPECT_EQ(end.direction.y, 0);
    ASSERT_TRUE(VYK::GetRoadEndTowards(roads, *road, ShapeP(0, 0), end));
    EXPECT_NEAR(end.point.x, 1600, 10);
    EXPECT_NEAR(end.direction.x, -300, 10);
    // A closed curve (chord 0) takes the step 4095.
    GameObject* loop = Road("Loop", {ShapeP(3000, 3000), ShapeP(4000, 3000), ShapeP(4000, 4000), ShapeP(3000, 3000)});
    ASSERT_TRUE(VYK::GetRoadEndTowards(roads, *loop, ShapeP(3000, 3000), end));
    const Spline coef = Spline::FromControlPoints(Spline{{ShapeP(3000, 3000), ShapeP(4000, 3000), ShapeP(4000, 4000), ShapeP(3000, 3000)}});
    EXPECT_EQ(end.direction, end.point - Spline::Eval2D(coef, 4095));
    EXPECT_FALSE(VYK::GetRoadEndTowards(roads, *Thing(), ShapeP(0, 0), end));
}

// ---- Blocking, blending and the whole road ----

TEST_F(RoadShape, RoadsAreMarkedBlockedAndFreedAndSeedTheGrid) {
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    VYK::SetRoadBlocked(road, true);
    for (int32_t x = 1800; x <= 4800; x += 200) EXPECT_TRUE(VYK::IsSampleBlocked(x / 200, 16)) << x;
    EXPECT_TRUE(VYK::IsSampleBlocked(3200 / 200, 3800 / 200));   // 600 to the side
    EXPECT_FALSE(VYK::IsSampleBlocked(3200 / 200, 4400 / 200));  // 1200 to the side
    VYK::SetRoadBlocked(road, false);
    for (int32_t x = 1800; x <= 4800; x += 200) EXPECT_FALSE(VYK::IsSampleBlocked(x / 200, 16)) << x;

    // A crossroad's quadrilateral.
    GameObject* cross = Crossroad("Cross", {ShapeP(1000, 1000), ShapeP(2000, 1000), ShapeP(2000, 2000), ShapeP(1000, 2000)}, {road});
    VYK::MarkCrossroadBlocked(roads, *cross, true);
    EXPECT_TRUE(VYK::IsSampleBlocked(7, 7));
    EXPECT_FALSE(VYK::IsSampleBlocked(12, 12));
    VYK::MarkCrossroadBlocked(roads, *cross, false);
    EXPECT_FALSE(VYK::IsSampleBlocked(7, 7));

    // Binding to a terrain seeds the grid from the standing road and crossroad.
    Rebind();
    EXPECT_TRUE(VYK::IsSampleBlocked(16, 16));
    EXPECT_TRUE(VYK::IsSampleBlocked(7, 7));
    EXPECT_FALSE(VYK::IsSampleBlocked(28, 28));
    // Without a road system there is nothing to seed from.
    realm.roads = nullptr;
    Rebind();
    EXPECT_FALSE(VYK::IsSampleBlocked(16, 16));
    EXPECT_FALSE(VYK::IsSampleBlocked(7, 7));
}

TEST_F(RoadShape, BlendingCarriesTheBandOutward) {
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    const auto terrainWithRaisedBand = [&] {
        Heights([](int32_t, int32_t y) { return std::abs(y - 3200) <= 600 ? 2000 : 1000; });
    };
    struct Case {
        int32_t radius;
        bool changes;
    } cases[] = {{0, false}, {6, true}};
    for (const Case& c : cases) {
        terrainWithRaisedBand();
        const std::vector<uint16_t> before = RealHeights();
        VYK::Vars::const_RoadBlurRadius.Set(c.radius);
        realm.refreshed.clear();
        realm.groundHeights.clear();
        QAR::Box box;
        VYK::BlendRoadBand(road, box);
        EXPECT_EQ(RealHeights() != before, c.changes) << c.radius;
        ASSERT_EQ(realm.refreshed.size(), 1u);
        EXPECT_EQ(realm.refreshKinds[0], 0x1E020u);
        EXPECT_EQ(realm.refreshed[0], box);
        EXPECT_EQ(realm.groundHeights.size(), 1u);
        if (c.changes) {
            // Just outside the band the blend falls from the band's height towards the ground. (A
            // chunk's band is fringe to the chunks beside it, so the band is blended as well.)
            EXPECT_GT(Real(3200, 4000), 1000);
            EXPECT_LT(Real(3200, 4000), 2000);
            EXPECT_EQ(Visible(3200, 4000), Real(3200, 4000));
            EXPECT_LE(box.min.y, 3200 - 1400);
            EXPECT_GE(box.max.y, 3200 + 1400);
        }
    }
    VYK::Vars::const_RoadBlurRadius.Set(6);
    // Without a road system the refresh over the given box still runs.
    realm.roads = nullptr;
    realm.refreshed.clear();
    QAR::Box given{ShapeP(0, 0), ShapeP(400, 400)};
    VYK::BlendRoadBand(road, given);
    ASSERT_EQ(realm.refreshed.size(), 1u);
    EXPECT_EQ(realm.refreshed[0], given);
}

TEST_F(RoadShape, SmoothingARoadChecksFitsAndBlends) {
    Heights([](int32_t x, int32_t) { return 1000 + x / 4; });
    terrain.GetHeightMap()[16 * 33 + 16] = 4000;
    terrain.GetVisibleHeightMap()[16 * 33 + 16] = 4000;
    GameObject* road = Straight("Road", ShapeP(1600, 3200), ShapeP(4800, 3200));
    const std::vector<uint16_t> before = RealHeights();
    // Test: nothing written, nothing refreshed; the bump is too steep for the road.
    EXPECT_EQ(VYK::SmoothRoadTerrain(realm, road, VYK::RoadSmoothMode::Test), RoadCheck::Passed);
    EXPECT_EQ(RealHeights(), before);
    EXPECT_TRUE(realm.refreshed.empty());
    EXPECT_EQ(VYK::SmoothRoadTerrain(realm, road, VYK::RoadSmoothMode::Smooth), RoadCheck::Passed);
    EXPECT_LT(Real(3200, 3200), 2500);
    EXPECT_TRUE(VYK::IsSampleBlocked(16, 16));
    ASSERT_EQ(realm.refreshed.size(), 1u);
    EXPECT_TRUE(realm.refreshed[0].Contains2D(ShapeP(3200, 3200)));
    // A failing check shapes nothing.
    GameObject* edge = Straight("Edge", ShapeP(1600, 600), ShapeP(4800, 600));
    const std::vector<uint16_t> shaped = RealHeights();
    EXPECT_EQ(VYK::SmoothRoadTerrain(realm, edge, VYK::RoadSmoothMode::Smooth), RoadCheck::OutsideMap);
    EXPECT_EQ(RealHeights(), shaped);
    EXPECT_EQ(VYK::SmoothRoadTerrain(realm, Thing(), VYK::RoadSmoothMode::Smooth), RoadCheck::NoRoad);
}

// ---- Crossroads ----

class CrossroadShape : public RoadWorld {
protected:
    // The height written at a point's sample.
    int32_t At(const Point& p) const { return Real(p.x, p.y); }
};

TEST_F(CrossroadShape, OneRoadContinuesItsSlopeWithinLimits) {
    // The road comes down a 45-degree slope onto flat ground at 1000; continuing its slope would
    // put the crossroad's centre 600 below the ground.
    Heights([](int32_t x, int32_t) { return 1000 + std::max(0, 2800 - x); });
    GameObject* road = Straight("Road", ShapeP(1200, 3200), ShapeP(2800, 3200));
    GameObject* cross =
        Crossroad("Cross", {ShapeP(2800, 2600), ShapeP(4000, 2600), ShapeP(4000, 3800), ShapeP(2800, 3800)}, {road});
    struct Case {
        int32_t water;
        int32_t lowest;   // of the centre's new height
        int32_t highest;
    } cases[] = {{0, 800, 810}, {1500, 1550, 1560}};
    for (const Case& c : cases) {
        Heights([](int32_t x, int32_t) { return 1000 + std::max(0, 2800 - x); });
        ASSERT_TRUE(VYK::SmoothCrossroad(roads, *cross, terrain, c.water));
        const int32_t centre = At(ShapeP(3400, 3200));
        EXPECT_GE(centre, c.lowest) << c.water;
        EXPECT_LE(centre, c.highest) << c.water;
        EXPECT_EQ(Visible(3400, 3200), centre);
        EXPECT_TRUE(VYK::IsSampleBlocked(3400 / 200, 3200 / 200));
        // The plane rises towards the road's end, which keeps its height.
        EXPECT_GT(At(ShapeP(2800, 3200)), centre);
        EXPECT_NEAR(At(ShapeP(2200, 3200)), 1600, 1);
    }
}

TEST_F(CrossroadShape, TheWriterTakesTheSamplesAroundItsEdges) {
    // A level square between sample lines, from 2900 to 3500: its edges take the samples on both
    // sides of them, so columns and rows 14 to 18 are shaped and 19 is not.
    Heights([](int32_t, int32_t) { return 1000; });
    const Point a = ShapeP(2900, 2900, 1500), b = ShapeP(3500, 2900, 1500), c = ShapeP(3500, 3500, 1500), d = ShapeP(2900, 3500, 1500);
    const Point triangles[6] = {a, b, c, c, a, d};
    VYK::ShapeCrossroad(triangles);
    struct Case {
        int32_t x, y, height;
    } cases[] = {{2800, 3200, 1500}, {3600, 3200, 1500}, {3200, 2800, 1500}, {3200, 3600, 1500},
                 {3600, 3600, 1500}, {3800, 3200, 1000}, {3200, 3800, 1000}, {2600, 3200, 1000}};
    for (const Case& k : cases) {
        EXPECT_EQ(At(ShapeP(k.x, k.y)), k.height) << k.x << ", " << k.y;
        EXPECT_EQ(VYK::IsSampleBlocked(k.x / 200, k.y / 200), k.height == 1500) << k.x << ", " << k.y;
    }
}

TEST_F(CrossroadShape, TwoRoadsAndMore) {
    // Two roads meeting straight across the crossroad at 1000 and 1400: the crossroad ramps
    // between them, level across.
    Heights([](int32_t x, int32_t) { return x < 3200 ? 1000 : 1400; });
    GameObject* west = Straight("West", ShapeP(1200, 3200), ShapeP(2800, 3200));
    GameObject* east = Straight("East", ShapeP(5200, 3200), ShapeP(3600, 3200));
    GameObject* cross =
        Crossroad("Cross", {ShapeP(2800, 2800), ShapeP(3600, 2800), ShapeP(3600, 3600), ShapeP(2800, 3600)}, {west, east});
    ASSERT_TRUE(VYK::SmoothCrossroad(roads, *cross, terrain, 0));
    EXPECT_NEAR(At(ShapeP(3200, 3200)), 1200, 2);
    EXPECT_EQ(At(ShapeP(3200, 2800)), At(ShapeP(3200, 3600)));
    EXPECT_LT(At(ShapeP(2800, 3200)), At(ShapeP(3600, 3200)));

    // Three roads: the corners keep the heights the road system gives, blocked samples or not.
    GameObject* north = Straight("North", ShapeP(3200, 5200), ShapeP(3200, 3600));
    roads.neighbours[cross] = {west, east, north};
    for (Point& corner : roads.points[cross]) corner.z = 777;
    VYK::SetSampleBlocked(16, 16, true);
    ASSERT_TRUE(VYK::SmoothCrossroad(roads, *cross, terrain, 0));
    EXPECT_NEAR(At(ShapeP(3200, 3200)), 777, 1);
    EXPECT_FALSE(VYK::SmoothCrossroad(roads, *west, terrain, 0));  // a road piece is no crossroad
}

}  // namespace
