// Building footprints: class records from code-built entities, footprints placed at objects
// (scale, mirror, angle, tilted axis, units), the comparison with its height and extended checks,
// and block-pass outlines over a real terrain.
#include "VYK/World/bldSurfaces.h"

#include <algorithm>
#include <span>

#include <gtest/gtest.h>

#include "BuildingTestSupport.h"
#include "QAR/crPersist.h"
#include "QAR/memBlock.h"
#include "Map/TerrainTestSupport.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/gridOps.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace {

// Boxes compared in the plane: footprints keep the heights of their points.
::testing::AssertionResult Same2D(const QAR::Box& a, const QAR::Box& b) {
    if (a.min.Equal2D(b.min) && a.max.Equal2D(b.max)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << a << " against " << b;
}

using QAR::Box;
using QAR::NoZ;
using QAR::Point;
using VYK::BuildSurfaces;
using VYK::GameObject;
using VYK::PointVec;
using BuildingTest::Footprints;
using BuildingTest::P;

TEST_F(Footprints, ScaleAngleAndMirrorPlaceClassPoints) {
    Class("Hut", {{VYK::kSurfaceKindBuild, {T(P(100, 0, 0), P(-100, 50, 0), P(0, -100, 0))}}});
    struct Case {
        const char* what;
        uint16_t scale;
        int16_t angle;  // arc-minutes
        bool mirrored;
        Point from, to;  // a class point and where it lands relative to the position
    } cases[] = {
        {"scale 200, angle 90", 200, 5400, false, P(100, 0), P(0, 200)},
        {"mirrored first, then turned by 0", 100, 0, true, P(-100, 50), P(100, -50)},
        {"negative angle brought into 0..359", 100, -5400, false, P(100, 0), P(0, -100)},
    };
    for (const Case& c : cases) {
        GameObject* o = Object("Hut", P(1000, 1000, 0));
        o->m_scale = c.scale;
        o->m_Orientation.angle = c.angle;
        if (c.mirrored) o->SetFlags(VYK::gofMirrored);
        const BuildSurfaces s = VYK::GetObjectBuildSurfaces(*o);
        EXPECT_EQ(s.build.size(), 3u) << c.what;
        EXPECT_TRUE(Has(s.build, c.to + P(1000, 1000, 0))) << c.what;
    }
}

TEST_F(Footprints, TiltedAxisTurnsPointsWithHeight) {
    Class("Ramp", {{VYK::kSurfaceKindBuild, {T(P(0, 100, 50), P(100, 0, 50), P(0, 0, 50))}}});
    GameObject* o = Object("Ramp", P(1000, 1000, 0));
    o->m_Orientation = VYK::Orientation{4096, 0, 0, 10800};  // half a turn about x
    const BuildSurfaces s = VYK::GetObjectBuildSurfaces(*o);
    ASSERT_EQ(s.build.size(), 3u);
    // (0, 100, 50) turns to about (0, -100, -50).
    const bool found = std::any_of(s.build.begin(), s.build.end(), [](const Point& p) {
        return std::abs(p.x - 1000) <= 1 && std::abs(p.y - 900) <= 1 && std::abs(p.z + 50) <= 1;
    });
    EXPECT_TRUE(found);
    EXPECT_NEAR(s.minZ, -50, 1);
}

TEST_F(Footprints, UnitsGetAnOctagonOfClassRadiusAndBorder) {
    struct Case {
        const char* name;
        int32_t radius;
        int32_t half;  // the grow: min(radius, 1) + 250
    } cases[] = {{"Soldier", 40, 251}, {"Child", 0, 250}};
    for (const Case& c : cases) {
        Class(c.name, {}).radius = c.radius;
        GameObject* o = Object(c.name, P(1000, 1000, 0));
        const BuildSurfaces s = VYK::GetObjectBuildSurfaces(*o);
        EXPECT_EQ(s.build.size(), 8u) << c.name;
        EXPECT_EQ(s.box, (Box{P(1000 - c.half, 1000 - c.half), P(1002 + c.half, 1002 + c.half)})) << c.name;
    }
}

TEST_F(Footprints, ClassesWithoutBuildSurfaces) {
    // Walk only: the walk polygon serves as build polygon. No surfaces: the unit square. Without
    // an entity: the point box at the position.
    Class("Bridge", {{VYK::kSurfaceKindWalk, {T(P(0, 0), P(300, 0), P(0, 300))}}});
    Class("Bare", {});
    ObjectTest::MakeClass("Ghost");
    const BuildSurfaces& bridge = VYK::GetClassBuildSurfaces(QAR::StrID("Bridge"));
    EXPECT_EQ(bridge.build, bridge.walk);
    EXPECT_EQ(bridge.build.size(), 3u);
    const BuildSurfaces& bare = VYK::GetClassBuildSurfaces(QAR::StrID("Bare"));
    EXPECT_EQ(bare.build, (PointVec{P(0, 0), P(0, 1), P(1, 1), P(1, 0)}));
    EXPECT_TRUE(Same2D(bare.box, Box{P(0, 0), P(2, 2)}));
    const BuildSurfaces ghost = VYK::GetObjectBuildSurfaces(*Object("Ghost", P(500, 600, 7)));
    EXPECT_TRUE(ghost.build.empty());
    EXPECT_EQ(ghost.box, Box::FromPoint(P(500, 600, 7)));
    EXPECT_EQ(ghost.minZ, 7);
}

TEST_F(Footprints, BlockpassPointsServeWithoutBuildSurfacesAndPlaceBorderGrows) {
    Class("Wall", {{VYK::kSurfaceKindBlockPass, {T(P(0, 0, 0), P(100, 0, 0), P(0, 100, 0))}}});
    EXPECT_TRUE(Same2D(VYK::GetClassBuildSurfaces(QAR::StrID("Wall")).box, Box{P(0, 0), P(101, 101)}));
    VYK::ClearClassBuildSurfaces();
    VYK::Vars::const_PlaceBorder.Set(20);
    const Box grown = VYK::GetClassBuildSurfaces(QAR::StrID("Wall")).box;
    VYK::Vars::const_PlaceBorder.Set(0);
    EXPECT_LE(grown.min.x, -10);
    EXPECT_GE(grown.max.x, 111);
}

BuildSurfaces Footprint(PointVec build, int32_t minZ = NoZ, int32_t maxZ = NoZ) {
    BuildSurfaces s;
    s.build = std::move(build);
    VYK::UpdateBuildBoxes(s, true, true);
    s.minZ = minZ;
    s.maxZ = maxZ;
    return s;
}

TEST(BuildSurfacesIntersect, BoxesPolygonsHeightAndExtendedPairs) {
    // The boxes and diagonal boxes overlap but the triangles are apart.
    const BuildSurfaces a = Footprint({P(0, 0), P(100, 0), P(0, 30)});
    const BuildSurfaces b = Footprint({P(100, 20), P(100, 40), P(10, 40)});
    EXPECT_NE(Box::Overlap(a.box, b.box), 0);
    EXPECT_NE(Box::Overlap(a.diagonal, b.diagonal), 0);
    EXPECT_FALSE(VYK::BuildSurfacesIntersect(a, b, false, false));
    EXPECT_FALSE(VYK::BuildSurfacesIntersect(a, b, false, true));
    EXPECT_TRUE(VYK::BuildSurfacesIntersect(a, a, false, false));

    // Heights: b's lowest point must lie more than 10 below a's highest, and the other way round.
    const PointVec square{P(0, 0), P(0, 100), P(100, 100), P(100, 0)};
    struct HeightCase {
        int32_t bMin, bMax;
        bool meets;
    } heights[] = {{90, 200, false}, {89, 200, true}, {-200, 10, false}, {-200, 11, true}};
    for (const HeightCase& h : heights) {
        EXPECT_EQ(VYK::BuildSurfacesIntersect(Footprint(square, 0, 100), Footprint(square, h.bMin, h.bMax), true, false),
                  h.meets)
            << h.bMin << ".." << h.bMax;
        EXPECT_TRUE(VYK::BuildSurfacesIntersect(Footprint(square, 0, 100), Footprint(square, h.bMin, h.bMax), false,
                                                false));
    }

    // Extended: each pair on its own makes the footprints meet while the build polygons stay
    // apart (the boxes come from build and terrain polygons, never from state rectangles).
    const PointVec far{P(200, 200), P(200, 210), P(210, 210), P(210, 200)};
    const PointVec farther{P(300, 300), P(300, 310), P(310, 310), P(310, 300)};
    const PointVec inB{P(88, 33), P(88, 37), P(92, 37), P(92, 33)};  // inside b's triangle
    struct Pair {
        const char* what;
        PointVec aRect, bRect, aTerrain, bTerrain;
    } pairs[] = {
        {"state rectangles", far, far, {}, {}},
        {"a's state rectangle with b's build", inB, {}, {}, {}},
        {"terrains", {}, {}, far, far},
        {"a's terrain with b's build", {}, {}, inB, {}},
        {"a's terrain with b's state rectangle", {}, farther, farther, {}},
    };
    for (const Pair& p : pairs) {
        BuildSurfaces x = a, y = b;
        x.stateRect = p.aRect;
        y.stateRect = p.bRect;
        x.terrain = p.aTerrain;
        y.terrain = p.bTerrain;
        VYK::UpdateBuildBoxes(x, true, true);
        VYK::UpdateBuildBoxes(y, true, true);
        EXPECT_FALSE(VYK::BuildSurfacesIntersect(x, y, false, false)) << p.what;
        EXPECT_TRUE(VYK::BuildSurfacesIntersect(x, y, false, true)) << p.what;
        // The pairs are not symmetric: swapped, only the symmetric ones still meet.
        const bool symmetric = p.aRect == p.bRect && p.aTerrain == p.bTerrain;
        EXPECT_EQ(VYK::BuildSurfacesIntersect(y, x, false, true), symmetric) << p.what;
    }
}

TEST(BuildShapes, BuiltOncePerKey) {
    VYK::ClearBuildShapes();
    int built = 0;
    const auto builder = [](int32_t key, VYK::BuildShape& shape, void* context) {
        ++*static_cast<int*>(context);
        shape.values[0] = key * 2;
        shape.lists[1] = {P(key, key)};
    };
    EXPECT_EQ(VYK::GetBuildShape(5, builder, &built).values[0], 10);
    EXPECT_EQ(VYK::GetBuildShape(5, builder, &built).lists[1], (PointVec{P(5, 5)}));
    EXPECT_EQ(VYK::GetBuildShape(6, builder, &built).values[0], 12);
    EXPECT_EQ(built, 2);
    // A shape made without a builder stays empty.
    EXPECT_TRUE(VYK::GetBuildShape(7, nullptr, nullptr).box.IsEmpty());
    VYK::ClearBuildShapes();
}

class BlockpassHulls : public Footprints {
protected:
    BlockpassHulls() {
        EXPECT_TRUE(terrain.Allocate(33, 33));  // 6400 units square, flat at 0
        for (uint16_t& h : std::span(terrain.GetVisibleHeightMap(), 33 * 33)) h = 100;
        const VYK::GridTerrainSource source{&terrain, nullptr};
        VYK::SetGridTerrainOverride(&source);
        VYK::CollisionSurfaceCache::Get().Trim();
    }
    VYK::TerrainModel terrain;
};

TEST_F(BlockpassHulls, OutlineReplacesTheBuildPolygonWhereItStandsAboveTheTerrain) {
    Class("Gate", {{VYK::kSurfaceKindBuild, {T(P(-500, -500, 0), P(500, -500, 0), P(0, 500, 0))}},
                   {VYK::kSurfaceKindBlockPass,
                    {T(P(0, 0, 300), P(200, 0, 300), P(0, 200, 300)),       // above: sampled
                     T(P(-400, 0, 50), P(-300, 0, 50), P(-400, 100, 50))}}})  // under the terrain
        .classflags = VYK::cf3DBlockPass;
    GameObject* o = Object("Gate", P(1000, 1000, 0));
    const BuildSurfaces s = VYK::GetObjectBuildSurfaces(*o);
    EXPECT_TRUE(Has(s.build, P(1000, 1000)));
    EXPECT_TRUE(Has(s.build, P(1200, 1000)));
    EXPECT_TRUE(Has(s.build, P(1000, 1200)));
    for (const Point& p : s.build) EXPECT_GE(p.x, 1000) << "the buried triangle adds nothing";
    EXPECT_TRUE(Same2D(s.box, Box{P(1000, 1000), P(1201, 1201)}));

    // A full store refuses the outline and the class polygon serves; asked again once there is room.
    VYK::ClearBlockpassHulls();
    VYK::SetBlockpassHullCapacity(2);
    EXPECT_TRUE(Same2D(VYK::GetObjectBuildSurfaces(*o).box, Box{P(500, 500), P(1501, 1501)}));
    VYK::SetBlockpassHullCapacity(20000);
    EXPECT_TRUE(Same2D(VYK::GetObjectBuildSurfaces(*o).box, Box{P(1000, 1000), P(1201, 1201)}));
}

QAR::Box Bounds(const PointVec& points) {
    QAR::Box b{points.at(0), points.at(0)};
    for (const Point& p : points) {
        b.min = Point{std::min(b.min.x, p.x), std::min(b.min.y, p.y), NoZ};
        b.max = Point{std::max(b.max.x, p.x), std::max(b.max.y, p.y), NoZ};
    }
    return b;
}

TEST_F(BlockpassHulls, OutlinesLeaveWithTheirObjectAndClipAtTheMapEdge) {
    Class("Pier", {{VYK::kSurfaceKindBlockPass, {T(P(-300, -300, 300), P(200, 0, 300), P(0, 200, 300))}}})
        .classflags = VYK::cf3DBlockPass;
    GameObject* o = Object("Pier", P(0, 0, 0));
    PointVec hull;
    ASSERT_TRUE(VYK::GetObjectBlockpassHull(terrain, *o, hull));
    for (const Point& p : hull) {
        EXPECT_GE(p.x, 0);
        EXPECT_GE(p.y, 0);
    }
    // Another object's outline is its own; a destroyed object's run is forgotten.
    GameObject* other = Object("Pier", P(3000, 3000, 0));
    PointVec second;
    ASSERT_TRUE(VYK::GetObjectBlockpassHull(terrain, *other, second));
    // The outline follows the sampled cells along the edges, so it reaches a sample beyond a
    // slanted edge: the bounds are the triangle's.
    EXPECT_TRUE(Same2D(Bounds(second), Box{P(2700, 2700), P(3200, 3200)}));
    VYK::ForgetBlockpassHull(other);
    other->m_ptPos = P(4000, 3000, 0);
    VYK::CollisionSurfaceCache::Get().Remove(other);
    ASSERT_TRUE(VYK::GetObjectBlockpassHull(terrain, *other, second));
    EXPECT_TRUE(Same2D(Bounds(second), Box{P(3700, 2700), P(4200, 3200)}));
}

TEST_F(BlockpassHulls, TheOutlineTakesTheAttachmentsTriangles) {
    Class("Bridge", {{VYK::kSurfaceKindBlockPass, {T(P(0, 0, 300), P(200, 0, 300), P(0, 200, 300))}}}).classflags =
        VYK::cf3DBlockPass;
    // The wing's own class has no cf3DBlockPass: it counts as part of the bridge.
    Class("Wing", {{VYK::kSurfaceKindBlockPass, {T(P(1000, 0, 300), P(1200, 0, 300), P(1000, 200, 300))}}});
    GameObject* bridge = Object("Bridge", P(1000, 1000, 0));
    GameObject* wing = Object("Wing", P(0, 0, 0));
    GameObject::Attach(bridge, wing, -1);
    PointVec hull;
    ASSERT_TRUE(VYK::GetObjectBlockpassHull(terrain, *bridge, hull));
    EXPECT_TRUE(Same2D(Bounds(hull), Box{P(1000, 1000), P(2200, 1200)}));
    EXPECT_TRUE(Same2D(VYK::GetObjectBuildSurfaces(*bridge).box, Box{P(1000, 1000), P(2201, 1201)}));
    // A wing buried under the terrain adds nothing.
    GameObject* low = Object("Bridge", P(4000, 4000, 0));
    GameObject* buried = Object("Wing", P(0, 0, 0));
    buried->m_scale = 10;  // its triangle stands at 30, under the terrain's 100
    GameObject::Attach(low, buried, -1);
    ASSERT_TRUE(VYK::GetObjectBlockpassHull(terrain, *low, hull));
    EXPECT_TRUE(Same2D(Bounds(hull), Box{P(4000, 4000), P(4200, 4200)}));
}

// The terrain read back from its savegame form: the same layers under a new unique id.
void Reload(VYK::TerrainModel& t) {
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    {
        QAR::RCPtr<QAR::IPersistStream> w = QAR::CreatePersistStream(1, QAR::RCPtr<QAR::IBlock>(block.Get()));
        ASSERT_FALSE(t.Persist(w.Get()));
    }
    std::string bytes(static_cast<const char*>(block->GetData()), block->GetSize());
    QAR::RCPtr<QAR::CMemBlock> copy = QAR::CreateStaticMemBlock(bytes.data(), uint32_t(bytes.size()));
    QAR::RCPtr<QAR::IPersistStream> r = QAR::CreatePersistStream(0, QAR::RCPtr<QAR::IBlock>(copy.Get()));
    ASSERT_FALSE(t.Persist(r.Get()));
}

TEST_F(BlockpassHulls, TheStoreEmptiesWhenTheTerrainIsReplaced) {
    Class("Pier", {{VYK::kSurfaceKindBlockPass, {T(P(0, 0, 300), P(200, 0, 300), P(0, 200, 300))}}}).classflags =
        VYK::cf3DBlockPass;
    GameObject* o = Object("Pier", P(1000, 1000, 0));
    PointVec hull;
    ASSERT_TRUE(VYK::GetObjectBlockpassHull(terrain, *o, hull));
    // The ground rises over the pier: on the same terrain the kept outline still answers.
    for (uint16_t& h : std::span(terrain.GetVisibleHeightMap(), 33 * 33)) h = 400;
    EXPECT_TRUE(VYK::GetObjectBlockpassHull(terrain, *o, hull));
    // Loaded again, the terrain has a new id: the outline is sampled anew and the pier is buried.
    const int32_t id = terrain.GetUniqueId();
    Reload(terrain);
    ASSERT_NE(terrain.GetUniqueId(), id);
    EXPECT_FALSE(VYK::GetObjectBlockpassHull(terrain, *o, hull));
    EXPECT_TRUE(hull.empty());
}

}  // namespace
