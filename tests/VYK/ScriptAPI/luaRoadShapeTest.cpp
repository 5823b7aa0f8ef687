// Road and crossroad shaping through the main script state, on a real 33 x 33-sample terrain with
// code-built roads and crossroads over a fake road system: every mode, the failures in their order,
// the blocked band, and the calls refused without a realm, a terrain or a road system.
#include "VYK/ScriptAPI/luaRoadShape.h"

#include <map>
#include <string>

#include "World/RoadShapeTestSupport.h"
#include "ScriptSessionSupport.h"
#include "VYK/App/appConsole.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/World/bldFlatten.h"
#include "VYK/World/bldRoadShape.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"
#include "VYK/ScriptAPI/luaBuilding.h"

namespace {

using QAR::NoZ;
using QAR::Point;
using VYK::GameObject;

Point RoadP(int32_t x, int32_t y) { return Point{x, y, NoZ}; }

class RoadScript : public RoadTest::RoadWorld, public ScriptTest::ScriptSession {
protected:
    using ScriptSession::Run;  // not the test framework's own Run

    void SetUp() override {
        Open(m_lookup);
        VYK::RegisterBuildingFunctions(L);
        Heights([](int32_t x, int32_t) { return 1000 + x / 4; });
    }
    void TearDown() override { Close(); }
    // The object under a script global of its name.
    GameObject* Name(const char* global, GameObject* o) { return NameGlobal(m_lookup, global, o); }
    void Water(uint16_t height) {
        std::fill_n(terrain.GetWaterMap(), terrain.GetSizes().waterX * terrain.GetSizes().waterY, height);
    }

    ScriptTest::GlobalObjects m_lookup;
};

TEST_F(RoadScript, ModesAndFailures) {
    Name("road", Straight("Road", RoadP(1600, 3200), RoadP(4800, 3200)));
    // Along x = 1400 the band reaches x = 800: outside the map before the flood is seen.
    Name("border", Straight("Border", RoadP(1400, 1600), RoadP(1400, 4800)));
    GameObject* steep = Name("steep", Straight("Steep", RoadP(3200, 1600), RoadP(3200, 4800)));
    const std::vector<uint16_t> before = RealHeights();
    struct Case {
        const char* call;
        const char* result;
    } cases[] = {
        {"RoadSmoothTerrain(road, 'test')", ""},
        {"RoadSmoothTerrain(border, 'test')", "outsideMap"},
        {"RoadSmoothTerrain(border, 'smooth')", "outsideMap"},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.call), c.result) << c.call;
    Water(20000);
    EXPECT_EQ(Call("RoadSmoothTerrain(border, 'test')"), "outsideMap");
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'test')"), "underWater");
    EXPECT_EQ(Call("RoadSmoothTerrain(road, '')"), "underWater");
    Water(0);
    // Across a 45-degree slope the road tilts too far.
    Heights([](int32_t x, int32_t) { return 1000 + x; });
    const std::vector<uint16_t> slope = RealHeights();
    EXPECT_EQ(Call("RoadSmoothTerrain(steep, 'test')"), "tooSteep");
    EXPECT_EQ(RealHeights(), slope);
    EXPECT_TRUE(realm.refreshed.empty());
    EXPECT_EQ(Call("RoadSmoothTerrain(steep, 'smooth')"), "");  // smoothing does not test slopes
    EXPECT_NE(RealHeights(), slope);
    EXPECT_EQ(Reported(), "");

    Heights([](int32_t x, int32_t) { return 1000 + x / 4; });
    EXPECT_EQ(RealHeights(), before);
    realm.refreshed.clear();
    realm.refreshKinds.clear();
    VYK::SetRoadBlocked(steep, false);

    // Smoothing lays the road, marks it blocked and refreshes its box.
    terrain.GetHeightMap()[16 * 33 + 16] = 4000;
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'smooth')"), "");
    EXPECT_LT(Real(3200, 3200), 2500);
    EXPECT_TRUE(VYK::IsSampleBlocked(16, 16));
    EXPECT_FALSE(VYK::IsSampleBlocked(8, 16));  // the road's first units are the crossroad's
    ASSERT_EQ(realm.refreshed.size(), 1u);
    EXPECT_EQ(realm.refreshKinds[0], 0x1E020u);
    // "stitch" and "dull" keep the ends: the whole road is laid.
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'stitch')"), "");
    EXPECT_TRUE(VYK::IsSampleBlocked(8, 16));
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'dull')"), "");
}

TEST_F(RoadScript, BlockedBands) {
    Name("road", Straight("Road", RoadP(1600, 3200), RoadP(4800, 3200)));
    const std::vector<uint16_t> before = RealHeights();
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'setblocked')"), "true");
    EXPECT_TRUE(VYK::IsSampleBlocked(16, 16));
    EXPECT_TRUE(VYK::IsSampleBlocked(8, 16));
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'clearblocked')"), "true");
    EXPECT_FALSE(VYK::IsSampleBlocked(16, 16));
    EXPECT_EQ(RealHeights(), before);
    Name("cross", Crossroad("Cross", {RoadP(4800, 2600), RoadP(6000, 2600), RoadP(6000, 3800), RoadP(4800, 3800)}, {}));
    EXPECT_EQ(Call("CrossroadSmoothTerrain(cross, 'setblocked')"), "");
    EXPECT_TRUE(VYK::IsSampleBlocked(27, 16));
    EXPECT_EQ(Call("CrossroadSmoothTerrain(cross, 'clearblocked')"), "");
    EXPECT_FALSE(VYK::IsSampleBlocked(27, 16));
    EXPECT_EQ(RealHeights(), before);
}

TEST_F(RoadScript, CrossroadOnItsRoad) {
    // The road comes down a slope onto flat ground; the water stands at 1500.
    Heights([](int32_t x, int32_t) { return 1000 + std::max(0, 2800 - x); });
    GameObject* road = Straight("Road", RoadP(1200, 3200), RoadP(2800, 3200));
    Name("cross", Crossroad("Cross", {RoadP(2800, 2600), RoadP(4000, 2600), RoadP(4000, 3800), RoadP(2800, 3800)}, {road}));
    Run("mapdata = { water_level = 1500 }");
    EXPECT_EQ(Call("CrossroadSmoothTerrain(cross, 'smooth')"), "");
    EXPECT_GE(Real(3400, 3200), 1550);
    EXPECT_TRUE(VYK::IsSampleBlocked(17, 16));
    // Blended around, with the ground heights there invalidated.
    EXPECT_GT(Real(3400, 4400), 1000);
    ASSERT_EQ(realm.groundHeights.size(), 1u);
    EXPECT_TRUE(realm.groundHeights[0].Contains2D(RoadP(3400, 4400)));
    // A road piece is no crossroad: nothing happens.
    Name("road", road);
    const std::vector<uint16_t> shaped = RealHeights();
    EXPECT_EQ(Call("CrossroadSmoothTerrain(road, 'smooth')"), "");
    EXPECT_EQ(RealHeights(), shaped);
}

TEST_F(RoadScript, RefusedCalls) {
    Name("road", Straight("Road", RoadP(1600, 3200), RoadP(4800, 3200)));
    Name("cross", Crossroad("Cross", {RoadP(4800, 2600), RoadP(6000, 2600), RoadP(6000, 3800), RoadP(4800, 3800)}, {}));
    const std::vector<uint16_t> before = RealHeights();
    // Bad arguments: reported, nothing returned.
    EXPECT_EQ(Call("RoadSmoothTerrain(road)"), "");
    EXPECT_NE(Reported(), "");
    EXPECT_EQ(Call("CrossroadSmoothTerrain(cross, 3)"), "");
    EXPECT_NE(Reported(), "");
    // Without a road system: nothing.
    realm.roads = nullptr;
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'smooth')"), "");
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'test')"), "");
    EXPECT_EQ(Call("CrossroadSmoothTerrain(cross, 'smooth')"), "");
    EXPECT_EQ(RealHeights(), before);
    realm.roads = &roads;
    // Without a terrain, then without a realm: reported by name, false.
    realm.terrain = nullptr;
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'smooth')"), "false");
    EXPECT_NE(Reported().find("pTerrain"), std::string::npos);
    EXPECT_EQ(Call("CrossroadSmoothTerrain(cross, 'smooth')"), "false");
    EXPECT_NE(Reported().find("pTerrain"), std::string::npos);
    VYK::SetFlattenRealmOverride(nullptr);
    EXPECT_EQ(Call("RoadSmoothTerrain(road, 'smooth')"), "false");
    EXPECT_NE(Reported().find("pRealm"), std::string::npos);
    EXPECT_EQ(Call("CrossroadSmoothTerrain(cross, 'setblocked')"), "false");
    EXPECT_NE(Reported().find("pRealm"), std::string::npos);
    VYK::SetFlattenRealmOverride(&realm);
    realm.terrain = &terrain;
}

}  // namespace
