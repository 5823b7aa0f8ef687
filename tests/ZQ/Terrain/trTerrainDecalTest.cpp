// The terrain-decal refresh over a fake map: which render-object links are cleared around a
// changed heights box, and the box the terrain applied in the same frame reaching the refresh.
#include "ZQ/Terrain/trTerrainDecal.h"

#include <gtest/gtest.h>

#include <deque>

#include "ZQ/Terrain/trTerrainService.h"
#include "tests/ZQ/Terrain/FakeTerrainSource.h"

namespace {

using TerrainTest::FakeTerrainSource;

// Game objects are the addresses of their records: the decal facts and the render-object link.
struct DecalObject {
    ZQ::TerrainDecalFacts facts;
    bool known = true;
    std::atomic<ZQ::GameRenderObj*> link{nullptr};
};

class DecalWorld final : public ZQ::IRenderObjLinks,
                         public ZQ::ITerrainDecalWorld {
public:
    DecalWorld() { ZQ::FillWorldSlots(this); }
    ~DecalWorld() { ZQ::EmptyWorldSlots(this); }
    std::atomic<ZQ::GameRenderObj*>& RenderObjLink(VYK::GameObject* object) override { return Of(object).link; }
    bool IsParticleObject(VYK::GameObject*) override { return false; }
    void Describe(VYK::GameObject*, ZQ::RenderObjFacts&) override {}
    bool DescribeTerrainDecal(VYK::GameObject* object, ZQ::TerrainDecalFacts& out) override {
        out = Of(object).facts;
        return Of(object).known;
    }
    static DecalObject& Of(VYK::GameObject* object) { return *reinterpret_cast<DecalObject*>(object); }
    static VYK::GameObject* Id(DecalObject& o) { return reinterpret_cast<VYK::GameObject*>(&o); }
};

// A stand-in render object: the refresh only compares and clears the link.
ZQ::GameRenderObj* Linked(int32_t i) { return reinterpret_cast<ZQ::GameRenderObj*>(uintptr_t(0x1000 + 16 * i)); }

class DecalRefresh : public testing::Test {
protected:
    // A visible object at (x, y) units with a render object.
    DecalObject& Place(int32_t x, int32_t y, bool decal = true, uint32_t enumFlags = 8) {
        DecalObject& o = objects.emplace_back();
        o.facts.terrainDecal = decal;
        o.facts.enumFlags = enumFlags;
        o.link = Linked(int32_t(objects.size()));
        source.objects.push_back({DecalWorld::Id(o), x, y, enumFlags});
        return o;
    }
    static bool Dropped(const DecalObject& o) { return o.link.load() == nullptr; }

    FakeTerrainSource source{65, 65};
    DecalWorld world;
    std::deque<DecalObject> objects;
    const QAR::Box changed{QAR::Point{4000, 4000, 0}, QAR::Point{6000, 6000, 100}};
};

TEST_F(DecalRefresh, AnEmptyBoxEnumeratesNothing) {
    DecalObject& o = Place(5000, 5000);
    EXPECT_EQ(ZQ::RefreshTerrainDecals(source, ZQ::EmptyTerrainBox()), 0);
    EXPECT_EQ(source.enumerations, 0);
    EXPECT_FALSE(Dropped(o));
}

TEST_F(DecalRefresh, TheBoxGrowsByAThousandUnitsOnXAndY) {
    struct Case {
        int32_t x, y;
        bool dropped;
    };
    const Case cases[] = {
        {5000, 5000, true},  {4000 - 999, 5000, true},  {4000 - 1001, 5000, false}, {6000 + 999, 5000, true},
        {6000 + 1001, 5000, false}, {5000, 4000 - 999, true}, {5000, 4000 - 1001, false}, {5000, 6000 + 999, true},
        {5000, 6000 + 1001, false},
    };
    std::vector<DecalObject*> placed;
    for (const Case& c : cases) placed.push_back(&Place(c.x, c.y));
    EXPECT_EQ(ZQ::RefreshTerrainDecals(source, changed), 5);
    EXPECT_EQ(source.enumerations, 1);
    for (size_t i = 0; i < placed.size(); ++i)
        EXPECT_EQ(Dropped(*placed[i]), cases[i].dropped) << cases[i].x << ", " << cases[i].y;
}

TEST_F(DecalRefresh, RoadsPlainStatesAndUnknownObjectsKeepTheirRenderObjects) {
    DecalObject& road = Place(5000, 5000, true, 8 | ZQ::kTerrainDecalRoadFlag);
    DecalObject& plain = Place(5100, 5000, false);
    DecalObject& unknown = Place(5200, 5000);
    unknown.known = false;
    DecalObject& hidden = Place(5300, 5000, true, 0x40);  // not visible: not enumerated
    DecalObject& none = Place(5400, 5000);
    none.link = nullptr;
    DecalObject& decal = Place(5500, 5000);
    EXPECT_EQ(ZQ::RefreshTerrainDecals(source, changed), 1);
    EXPECT_FALSE(Dropped(road));
    EXPECT_FALSE(Dropped(plain));
    EXPECT_FALSE(Dropped(unknown));
    EXPECT_FALSE(Dropped(hidden));
    EXPECT_TRUE(Dropped(decal));
    ZQ::TerrainDecalEnum visitor;
    EXPECT_EQ(visitor.Visit(DecalWorld::Id(none)), 1) << "an object without a render object continues";
    EXPECT_EQ(visitor.GetDropped(), 0);
}

// The terrain empties the game's box when it applies it; the refresh of the same frame is given
// the box it applied.
TEST_F(DecalRefresh, TheBoxAppliedThisFrameRefreshes) {
    ZQ::TerrainService service(ZQ::TerrainServiceHooks{});
    service.SetTerrain(&source);
    DecalObject& o = Place(5000, 5000);
    service.ApplyChanges();
    service.RefreshDecals();
    EXPECT_FALSE(Dropped(o)) << "nothing changed";
    source.dirtyHeights = changed;
    service.ApplyChanges();
    EXPECT_TRUE(source.dirtyHeights.IsEmpty()) << "the terrain took the box";
    service.RefreshDecals();
    EXPECT_TRUE(Dropped(o));
    o.link = Linked(99);
    service.ApplyChanges();
    service.RefreshDecals();
    EXPECT_FALSE(Dropped(o)) << "a frame without a change refreshes nothing";
    service.SetTerrain(nullptr);
}

}  // namespace
