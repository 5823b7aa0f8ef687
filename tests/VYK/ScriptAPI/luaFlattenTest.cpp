// Terrain shaping functions through the main script state, on a real 33 x 33-sample terrain with
// code-built buildings: flattening by mode, polygons, the blocked grid seeded from standing
// buildings, and the placement height with its zones, water, forced and blocked samples.
#include "VYK/ScriptAPI/luaFlatten.h"

#include <map>
#include <span>
#include <string>

#include "World/BuildingTestSupport.h"
#include "World/FlattenTestSupport.h"
#include "Map/GridTestSupport.h"
#include "Map/TerrainTestSupport.h"
#include "ScriptSessionSupport.h"
#include "VYK/App/appConsole.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/World/bldFlatten.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaState.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/ScriptAPI/luaBuilding.h"
#include "support/MemoryFileSystem.h"

namespace {

using BuildingTest::P;
using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

constexpr int32_t kSide = 33;

class FlattenScript : public BuildingTest::Footprints, public ScriptTest::ScriptSession {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        Open(m_lookup);
        VYK::RegisterPointType(L);
        VYK::RegisterBuildingFunctions(L);
        lua_register(L, "P", GridTest::MakePoint);
        map.Init(Point{kSide * 200, kSide * 200, NoZ}, 4);
        ASSERT_TRUE(terrain.Allocate(kSide, kSide));
        Fill(1000);
        realm.terrain = &terrain;
        realm.map = &map;
        m_ground = VYK::RegisterSpotType(QAR::StrID("Underwater"));
        m_above = VYK::RegisterSpotType(QAR::StrID("Abovewater"));
        m_door = VYK::RegisterSpotType(QAR::StrID("Door"));
    }
    void TearDown() override {
        VYK::Vars::const_PlaceMaxHeightDiversion.Set(300);
        Close();
    }
    GameObject* Named(const char* global, const char* cls, const Point& at) {
        return NameGlobal(m_lookup, global, Object(cls, at));
    }
    void Fill(uint16_t h) {
        std::fill_n(terrain.GetHeightMap(), kSide * kSide, h);
        std::fill_n(terrain.GetVisibleHeightMap(), kSide * kSide, h);
    }
    uint16_t& Real(int32_t x, int32_t y) { return terrain.GetHeightMap()[y * kSide + x]; }
    uint16_t& Visible(int32_t x, int32_t y) { return terrain.GetVisibleHeightMap()[y * kSide + x]; }
    // A square of two triangles of the kind, half side h, at height z.
    static std::pair<int, std::vector<VYK::Entity::Surface>> Square(int kind, int32_t h, int32_t z) {
        return {kind, {T(P(-h, -h, z), P(h, -h, z), P(h, h, z)), T(P(-h, -h, z), P(h, h, z), P(-h, h, z))}};
    }
    // A class with the surfaces, its entity announcing their kinds.
    void Building(const char* name, std::vector<std::pair<int, std::vector<VYK::Entity::Surface>>> surfaces) {
        VYK::Entity& entity = *const_cast<VYK::Entity*>(Class(name, surfaces).entity);
        for (const auto& [kind, triangles] : surfaces) entity.surfaceKindMask |= 1u << kind;
        entity.states[0].surfaceKindMask = entity.surfaceKindMask;
        entity.states[0].surfacesBox = QAR::Box{P(-1000, -1000, -1000), P(1000, 1000, 1000)};
        VYK::FindStaticClassData(QAR::StrID(name))->enumflags |= VYK::efBuilding;
    }
    // A 1200 x 1200 building whose floor lies 200 above its position.
    void House() { Building("House", {Square(VYK::kSurfaceKindBuild, 600, 200)}); }
    // Whether the last reports hold the text.
    bool ReportedText(const char* text) { return Reported().find(text) != std::string::npos; }
    // Spots of a type in the class's default state.
    void AddSpots(const char* cls, const char* type, int32_t typeId, std::vector<Point> at) {
        VYK::Entity& entity = *const_cast<VYK::Entity*>(VYK::FindStaticClassData(QAR::StrID(cls))->entity);
        const uint16_t first = uint16_t(entity.spots.size());
        for (const Point& p : at) entity.spots.push_back(EntityTest::Spot(type, p));
        VYK::Entity::State& state = entity.states[0];
        state.hasTypeRanges = true;
        if (state.typeRanges.size() <= size_t(typeId)) state.typeRanges.resize(size_t(typeId) + 1);
        state.typeRanges[size_t(typeId)] = {first, uint16_t(entity.spots.size())};
        state.spotRange = {0, uint16_t(entity.spots.size())};
    }

    TestSupport::ScopedMemoryRoot m_root;
    ScriptTest::GlobalObjects m_lookup;
    VYK::TerrainModel terrain;
    FlattenTest::RecordingRealm realm;
    int32_t m_ground = -1, m_above = -1, m_door = -1;
};

// ---- TerrainFlatten ----

TEST_F(FlattenScript, WithoutRealmTerrainOrSurfaces) {
    House();
    Class("Shed", {});
    Named("a", "House", P(3000, 3000, 1000));
    Named("shed", "Shed", P(1000, 1000, 1000));
    VYK::SetFlattenRealmOverride(nullptr);
    EXPECT_EQ(Call("TerrainFlatten(a, 'set')"), "false");
    EXPECT_TRUE(ReportedText("pRealm"));
    FlattenTest::RecordingRealm bare;
    {
        const FlattenTest::ScopedRealm installed(bare);
        EXPECT_EQ(Call("TerrainFlatten(a, 'set')"), "false");
        EXPECT_TRUE(ReportedText("pTerrain"));
        EXPECT_EQ(Call("TerrainFlattenPolygon({P(0, 0), P(400, 0), P(0, 400)})"), "false");
        EXPECT_TRUE(ReportedText("pTerrain"));
    }
    const FlattenTest::ScopedRealm installed(realm);
    EXPECT_EQ(Call("TerrainFlatten(shed, 'set')"), "false");
    EXPECT_EQ(Call("TerrainFlatten(a)"), "false");
    EXPECT_NE(Reported(), "");
    for (uint16_t h : std::span(terrain.GetHeightMap(), kSide * kSide)) ASSERT_EQ(h, 1000);
}

TEST_F(FlattenScript, FlattenModes) {
    House();
    Named("a", "House", P(3000, 3000, 1000));  // floor at 1200 over samples 12..18
    const FlattenTest::ScopedRealm installed(realm);
    // "visible": only the visible heights, nothing blocked.
    EXPECT_EQ(Call("TerrainFlatten(a, 'visible')"), "true");
    EXPECT_EQ(Visible(15, 15), 1200);
    EXPECT_EQ(Real(15, 15), 1000);
    EXPECT_FALSE(VYK::IsSampleBlocked(15, 15));
    // "restore": the visible heights back from the real ones, fringe included.
    EXPECT_EQ(Call("TerrainFlatten(a, 'restore')"), "true");
    for (int32_t y = 6; y <= 24; ++y)
        for (int32_t x = 6; x <= 24; ++x) ASSERT_EQ(Visible(x, y), 1000) << x << "," << y;
    // "setblocked" keeps a following flatten off; "clearblocked" frees the samples.
    EXPECT_EQ(Call("TerrainFlatten(a, 'setblocked')"), "true");
    EXPECT_TRUE(VYK::IsSampleBlocked(15, 15));
    EXPECT_EQ(Call("TerrainFlatten(a, 'set')"), "true");
    EXPECT_EQ(Real(15, 15), 1000);
    EXPECT_EQ(Call("TerrainFlatten(a, 'clearblocked')"), "true");
    EXPECT_FALSE(VYK::IsSampleBlocked(15, 15));
    // Any other mode: both maps, blocked after, the blend around and the ground heights announced.
    realm.groundHeights.clear();
    EXPECT_EQ(Call("TerrainFlatten(a, 'anything')"), "true");
    EXPECT_EQ(Real(15, 15), 1200);
    EXPECT_EQ(Visible(12, 12), 1200);
    EXPECT_TRUE(VYK::IsSampleBlocked(12, 18));
    EXPECT_GT(Real(11, 15), 1000);  // blended with the default radius 4
    EXPECT_EQ(Real(7, 15), 1000);   // the region's edge
    ASSERT_EQ(realm.groundHeights.size(), 1u);
    EXPECT_EQ(realm.groundHeights[0], (QAR::Box{P(1600, 1600), P(4400, 4400)}));
    EXPECT_EQ(Reported(), "");
}

TEST_F(FlattenScript, RaiseAndLowerListsAndThePerClassBlur) {
    // The ground is raised to at least 1500 by the "minheight" square and lowered to at most 1300
    // on the smaller "maxheight" square: where both apply the lowering wins.
    Building("Dock", {Square(VYK::kSurfaceKindMinHeight, 600, 500), Square(VYK::kSurfaceKindMaxHeight, 200, 300)});
    Named("d", "Dock", P(3000, 3000, 1000));
    Run("const = { PlaceBlurRadiusPer = { Dock = 0 } }");
    Real(13, 13) = Visible(13, 13) = 1800;
    const FlattenTest::ScopedRealm installed(realm);
    EXPECT_EQ(Call("TerrainFlatten(d, 'set')"), "true");
    EXPECT_EQ(Real(12, 15), 1500);  // raised
    EXPECT_EQ(Real(13, 13), 1800);  // above the minheight plane and outside the maxheight one
    EXPECT_EQ(Real(15, 15), 1300);  // raised, then lowered
    EXPECT_EQ(Real(11, 15), 1000);  // blur radius 0 from the class table: no fringe
}

TEST_F(FlattenScript, PolygonsFlattenTheirFan) {
    const FlattenTest::ScopedRealm installed(realm);
    EXPECT_EQ(Call("TerrainFlattenPolygon({P(2000, 2000, 1500), P(4000, 2000, 1500)})"), "");
    for (uint16_t h : std::span(terrain.GetHeightMap(), kSide * kSide)) ASSERT_EQ(h, 1000);
    EXPECT_TRUE(realm.groundHeights.empty());
    EXPECT_EQ(Call("TerrainFlattenPolygon({P(2000, 2000, 1500), P(4000, 2000, 1500), P(4000, 4000, 1500), "
                   "P(2000, 4000, 1500)})"),
              "");
    EXPECT_EQ(Real(15, 15), 1500);
    EXPECT_EQ(Real(10, 20), 1500);
    EXPECT_TRUE(VYK::IsSampleBlocked(20, 10));
    // Blur radius 10: the fringe reaches to one sample from the map's edge.
    ASSERT_EQ(realm.groundHeights.size(), 1u);
    EXPECT_EQ(realm.groundHeights[0], (QAR::Box{P(200, 200), P(6000, 6000)}));
    EXPECT_GT(Real(5, 15), 1000);
    EXPECT_EQ(Call("TerrainFlattenPolygon(5)"), "");
    EXPECT_NE(Reported(), "");
}

TEST_F(FlattenScript, TheBlockedGridStartsFromStandingBuildings) {
    House();
    Named("a", "House", P(3000, 3000, 1000));
    Named("b", "House", P(1000, 1000, 1000));
    Run("a.change_terrain_height = true");
    GameObject* gone = Named("c", "House", P(5000, 5000, 1000));
    Run("c.change_terrain_height = true");
    gone->SetFlags(VYK::gofDestroyed);
    const FlattenTest::ScopedRealm installed(realm);
    VYK::PrepareFlattening(realm);
    EXPECT_TRUE(VYK::IsSampleBlocked(15, 15));   // a asks for it
    EXPECT_FALSE(VYK::IsSampleBlocked(5, 5));    // b does not
    EXPECT_FALSE(VYK::IsSampleBlocked(25, 25));  // c is destroyed
    EXPECT_TRUE(VYK::FlattenArea().Bounds().min.x > VYK::FlattenArea().Bounds().max.x);  // rows left empty
    // So a flatten of b next to a leaves a's samples alone.
    Run("a.change_terrain_height = false");
    EXPECT_EQ(Call("TerrainFlatten(a, 'set')"), "true");
    EXPECT_EQ(Real(15, 15), 1000);
}

// ---- GetPlaceZFlattening ----

TEST_F(FlattenScript, PlaceHeightOnOpenGround) {
    House();
    Class("Shed", {});
    Named("a", "House", P(3000, 3000, 1200));
    Named("shed", "Shed", P(1000, 1000, 1000));
    const FlattenTest::ScopedRealm installed(realm);
    // The floor's plane lies 200 above the position: standing at 800 the floor meets the ground,
    // which moves nowhere.
    EXPECT_EQ(Call("GetPlaceZFlattening(a)"), "800 0");
    // Nothing to flatten: the terrain height and 0, or false near water.
    EXPECT_EQ(Call("GetPlaceZFlattening(shed)"), "1000 0");
    const VYK::TerrainSizes& size = terrain.GetSizes();
    std::fill_n(terrain.GetWaterMap(), size.waterX * size.waterY, uint16_t(1500));
    VYK::FindStaticClassData(QAR::StrID("Shed"))->radius = 300;
    EXPECT_EQ(Call("GetPlaceZFlattening(shed)"), "false 1000");
    std::fill_n(terrain.GetWaterMap(), size.waterX * size.waterY, uint16_t(0));
    // The argument count is checked first.
    EXPECT_EQ(Call("GetPlaceZFlattening(a, 1)"), "false");
    EXPECT_TRUE(ReportedText("Invalid number of arguments - 1 expected, got 2"));
    EXPECT_EQ(Call("GetPlaceZFlattening(5)"), "false");
    EXPECT_NE(Reported(), "");
    VYK::SetFlattenRealmOverride(nullptr);
    EXPECT_EQ(Call("GetPlaceZFlattening(a)"), "false");
}

TEST_F(FlattenScript, PlaceHeightKeepsAboveTheWaterLevel) {
    House();
    Named("a", "House", P(3000, 3000, 1000));
    const FlattenTest::ScopedRealm installed(realm);
    Run("mapdata = { water_level = 1500 }");
    // Never below the water level + 50: at 1550 the floor (at 1750) raises the ground 750, more
    // than the 300 allowed.
    EXPECT_EQ(Call("GetPlaceZFlattening(a)"), "false 2147483647");
    VYK::Vars::const_PlaceMaxHeightDiversion.Set(1000);
    EXPECT_EQ(Call("GetPlaceZFlattening(a)"), "1550 750");
    // Forced impassable ground under the building.
    terrain.GetGrid(VYK::tgForcedImpassable)->Set(60, 60, true);
    EXPECT_EQ(Call("GetPlaceZFlattening(a)"), "false 1000");
    terrain.GetGrid(VYK::tgForcedPassable)->Set(60, 60, true);
    EXPECT_EQ(Call("GetPlaceZFlattening(a)"), "1550 750");
}

TEST_F(FlattenScript, PlaceHeightAtBlockedSamplesAndEntrances) {
    Building("Shop", {Square(VYK::kSurfaceKindBuild, 600, 0)});
    AddSpots("Shop", "Door", m_door, {P(0, 0, 0)});
    House();
    GameObject* shop = Named("s", "Shop", P(3000, 3000, 1000));
    Named("h", "House", P(3000, 3000, 1000));
    const FlattenTest::ScopedRealm installed(realm);
    VYK::PrepareFlattening(realm);
    // A blocked sample under the building at 1200: the height may lie 250 below it, or only 100
    // when the sample is one of an entrance's. The house would stand at 800 on open ground.
    Real(16, 16) = 1200;
    VYK::SetSampleBlocked(16, 16, true);
    EXPECT_EQ(Call("GetPlaceZFlattening(h)"), "950 150");  // 950..1200
    shop->m_state = 0;
    Point door;
    shop->GetSpotPos(0, door);
    ASSERT_EQ(door.x / 200, 15);
    EXPECT_EQ(Call("GetPlaceZFlattening(s)"), "1100 100");  // 1100..1200
    // Another blocked sample at 1050 caps the range: the house still fits (950..1050), the shop's
    // entrance leaves it nothing.
    Real(13, 13) = 1050;
    VYK::SetSampleBlocked(13, 13, true);
    EXPECT_EQ(Call("GetPlaceZFlattening(h)"), "950 150");
    EXPECT_EQ(Call("GetPlaceZFlattening(s)"), "false 1000");
    VYK::SetSampleBlocked(13, 13, false);
    VYK::SetSampleBlocked(16, 16, false);
    Real(16, 16) = 1000;
    // Blocked samples next to the building give it their average level.
    Real(10, 15) = 1100;
    Real(20, 15) = 1300;
    VYK::SetSampleBlocked(10, 15, true);
    VYK::SetSampleBlocked(20, 15, true);
    EXPECT_EQ(Call("GetPlaceZFlattening(s)"), "1200 200");
}

TEST_F(FlattenScript, PlaceHeightInWaterZones) {
    Building("Harbour", {Square(VYK::kSurfaceKindBuild, 400, 0)});
    AddSpots("Harbour", "Underwater", m_ground, {P(1000, 0, -100)});
    Named("h", "Harbour", P(3000, 3000, 1000));
    const FlattenTest::ScopedRealm installed(realm);
    // The underwater spot on land: the surface height there, placement possible elsewhere.
    EXPECT_EQ(Call("GetPlaceZFlattening(h)"), "false 1000");
    // Over a lake (water, but no ocean): the same with a third value.
    const VYK::TerrainSizes& size = terrain.GetSizes();
    std::fill_n(terrain.GetWaterMap(), size.waterX * size.waterY, uint16_t(1600));
    EXPECT_EQ(Call("GetPlaceZFlattening(h)"), "false 1600 true");
    // Over the ocean: no lower limit, so no flattening, and the water less the spot's height.
    terrain.GetOceanGrid()->Fill(true);
    EXPECT_EQ(Call("GetPlaceZFlattening(h)"), "false 1700");
    // With an above-water spot as well the range is a height (1400..1700): it places. The build
    // rows of an object with zone spots carry no plane heights, so the ground counts from 0 and
    // the height goes to the top of the range.
    AddSpots("Harbour", "Abovewater", m_above, {P(-300, 0, 200)});
    VYK::Vars::const_PlaceMaxHeightDiversion.Set(1000);
    EXPECT_EQ(Call("GetPlaceZFlattening(h)"), "1700 300");
}

TEST_F(FlattenScript, PlaceHeightWithAbovegroundSpots) {
    Building("Pier", {Square(VYK::kSurfaceKindBuild, 600, 0)});
    const int32_t aboveground = VYK::RegisterSpotType(QAR::StrID("Aboveground"));
    AddSpots("Pier", "Aboveground", aboveground, {P(1000, 0, 0), P(-1000, 0, 0), P(0, 1000, 0)});
    Named("p", "Pier", P(3000, 3000, 1000));
    const FlattenTest::ScopedRealm installed(realm);
    // No spot over water: no lower limit, and without one there is no height to place at.
    EXPECT_EQ(Call("GetPlaceZFlattening(p)"), "false 1000");
    // Water at 1500 from x = 4000 on: one spot of three stands in it and lifts the lower limit
    // above that water (1501). The rows carry no plane heights, so the height goes to the ground's
    // own level counted from 0 (2000), inside the range.
    const VYK::TerrainSizes& size = terrain.GetSizes();
    for (int32_t y = 0; y < size.waterY; ++y)
        for (int32_t x = 5; x < size.waterX; ++x) terrain.GetWaterMap()[y * size.waterX + x] = 1500;
    EXPECT_EQ(Call("GetPlaceZFlattening(p)"), "2000 0");
    // Two of three in the water: no height at all.
    for (int32_t y = 5; y < size.waterY; ++y)
        for (int32_t x = 0; x < size.waterX; ++x) terrain.GetWaterMap()[y * size.waterX + x] = 1500;
    EXPECT_EQ(Call("GetPlaceZFlattening(p)"), "false 1000");
}

TEST_F(FlattenScript, PlaceHeightBetweenRaisingAndLoweringPlanes) {
    // Raising planes 500 and a lowering plane 300 above the position, the ground at 1000: the
    // offset halves the difference of both moves until they balance at 600, raising and lowering
    // the ground by 100 each.
    Building("Dock", {Square(VYK::kSurfaceKindMinHeight, 600, 500), Square(VYK::kSurfaceKindMaxHeight, 200, 300)});
    Named("d", "Dock", P(3000, 3000, 1000));
    const FlattenTest::ScopedRealm installed(realm);
    EXPECT_EQ(Call("GetPlaceZFlattening(d)"), "600 100");
    // A lower limit above the balance holds the height at 950, where the raising planes would
    // lift the ground 450, more than the 300 allowed.
    Run("mapdata = { water_level = 900 }");
    EXPECT_EQ(Call("GetPlaceZFlattening(d)"), "false 2147483647");
    VYK::Vars::const_PlaceMaxHeightDiversion.Set(500);
    EXPECT_EQ(Call("GetPlaceZFlattening(d)"), "950 450");
}

}  // namespace
