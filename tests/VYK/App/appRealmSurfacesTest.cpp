// The realm parts the executable installs repaint the surfaces of the objects around a terrain
// refresh: a refresh rebuilds its box's pass grids from the terrain alone, so a shed's block-pass
// must come back after the realm's first release, after the shed moves (from where it stands now,
// not from surfaces cached at its old place), and after a refresh that covers part of its
// surfaces but not its position.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScriptSessionSupport.h"
#include "support/NativeRoot.h"
#include "VYK/App/appGameApp.h"
#include "VYK/Map/trModel.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "VYK/World/geStaticClassData.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "World/geEntityTestSupport.h"
#include "World/geObjectTestSupport.h"

namespace {

using QAR::NoZ;
using QAR::Point;

// A realm of 17 x 17 flat height samples (3200 units a side) in a folder of its own, current in a
// session, with the class "Shed": visible, with surfaces, its entity a block-pass square of 400
// units with its corner at the object (rising 50 over it, so it does not lie flat on the ground).
class RealmSurfaces : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        native.dir.Write("realm/mapdata.lua", "mapdata = { Width = 17, Height = 17 }");
        native.dir.Write("realm/isle.terrain", std::string(17 * 17 * 2, '\0'));
        // The other layers cannot be read: the model keeps them empty.
        for (const char* name : {"isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate", "isle.grid.road"})
            native.dir.Write(std::string("realm/") + name, "x");
        EntityTest::ResetEntityTables();
        VYK::SetGlobalStateCount(1);
        VYK::SetDefaultStateIndex(0);
        m_shed = EntityTest::MakeSingle("shed");
        VYK::Entity::State& state = m_shed->states[0];
        using EntityTest::Triangle;
        state.surfaces[VYK::kSurfaceKindBlockPass] = {Triangle({0, 0, 0}, {400, 0, 0}, {0, 400, 50}),
                                                      Triangle({400, 0, 0}, {400, 400, 50}, {0, 400, 50})};
        state.surfaceKindMask = 1u << VYK::kSurfaceKindBlockPass;
        state.surfacesBox = QAR::Box{Point{0, 0, 0}, Point{401, 401, 51}};
        state.surfacesRadius = 567;
        m_shed->surfaceKindMask = state.surfaceKindMask;
        // As the entity tables give it for the loaded entities.
        VYK::GetEntityExtents().maxSurfacesRadius = 567;
        VYK::StaticClassData& shed = ObjectTest::MakeClass("Shed");
        shed.enumflags = VYK::efVisible | VYK::efSurfaces | 1u;
        shed.entity = m_shed.get();
        // The game has drawn a frame: from now on the surface cache keeps what it computes.
        VYK::CollisionSurfaceCache::Get().Reset();
        VYK::CollisionSurfaceCache::Get().Trim();
        VYK::InstallRealmParts();
        VYK::SetGameSession(&session);
        ASSERT_TRUE(session.SetRealm(new VYK::Realm("realm")));
        realm = session.GetRealm();
        terrain = realm->GetTerrainModel();
        ASSERT_NE(terrain, nullptr);
        ASSERT_EQ(realm->GetTerrainBox().max, (Point{3200, 3200, NoZ}));
    }
    void TearDown() override {
        EXPECT_TRUE(session.DoneRealm());
        VYK::SetGameSession(nullptr);
        VYK::SetRealmServices(VYK::RealmServices());
        VYK::WalkableSurfaces::SetRealmSource(nullptr);
        VYK::CollisionSurfaceCache::Get().Reset();
        VYK::DestroyStaticClassData();
        EntityTest::ResetEntityTables();
        HostState::TearDown();
    }
    bool Open(int32_t x, int32_t y) { return terrain->GetLandPassGrid()->Get(uint32_t(y / 50), uint32_t(x / 50)); }

    TestSupport::ScopedNativeRoot native;
    ObjectTest::TestPools pools{16, 16};
    VYK::GameSession session;
    VYK::Realm* realm = nullptr;
    VYK::TerrainModel* terrain = nullptr;
    std::unique_ptr<VYK::Entity> m_shed;
};

TEST_F(RealmSurfaces, RefreshesPaintTheObjectsBlockPassBackOntoTheLand) {
    // Placed while the new realm holds its refreshes: the first release blocks the land under it.
    VYK::GameObject* shed = VYK::CreateGameObject(QAR::StrID("Shed"), Point{1000, 1000, 0});
    ASSERT_NE(shed, nullptr);
    realm->ResumePassEdits();
    EXPECT_FALSE(Open(1100, 1100));
    EXPECT_FALSE(Open(1300, 1300));
    EXPECT_TRUE(Open(1500, 1100));
    EXPECT_TRUE(Open(2100, 2100));

    // Moved: the land it left opens, the land it stands on now closes (the surfaces the cache
    // kept for its old place are not painted again).
    shed->SetPosNow(Point{2000, 2000, 0});
    EXPECT_TRUE(Open(1100, 1100));
    EXPECT_FALSE(Open(2100, 2100));

    // A refresh over a corner of its square, well away from its position: the shed is found
    // around the box and its corner is blocked again.
    realm->RefreshTerrainRegion(QAR::Box{Point{2300, 2050, NoZ}, Point{2350, 2100, NoZ}}, VYK::RefreshKind::All);
    EXPECT_FALSE(Open(2300, 2050));
    EXPECT_FALSE(Open(2100, 2100));
}

}  // namespace
