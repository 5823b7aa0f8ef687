// The scene-parameter functions on the real script state over a session whose realm holds scene
// parameters, on a game clock the test sets: reverb transitions, and the realm's sky and cube-map
// names as the sky functions read and write them.
#include "VYK/ScriptAPI/luaSceneParams.h"

#include "ScriptSessionSupport.h"
#include "VYK/Map/trTerrainInterface.h"
#include "VYK/ScriptAPI/luaExports.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Scene/zqSceneParams.h"
#include "support/NativeRoot.h"

namespace {

using namespace VYK;

class SceneTerrain final : public ITerrainModel {
public:
    QAR::ErrorCat LoadFiles(const TerrainFiles&) override { return nullptr; }
    QAR::ErrorCat Persist(QAR::IPersistStream*) override { return nullptr; }
    int32_t GetWidth() override { return 400; }
    int32_t GetHeight() override { return 200; }
    void SetUpdateArea(const QAR::Box&) override {}
    void ResetUpdateArea() override {}
    void RebuildPassability(const QAR::Box&) override {}
    void InvalidatePassability(const QAR::Box&) override {}
    void InvalidateHeights(const QAR::Box&) override {}
};

class SceneScript : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        RegisterExportFunctions(L);
        for (const char* name : {"isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate",
                                 "isle.grid.road"})
            native.dir.Write(std::string("realm/") + name, "x");
        SetGameSession(&session);
    }
    void TearDown() override {
        EXPECT_TRUE(session.DoneRealm());
        SetGameSession(nullptr);
        SetRealmServices(RealmServices());
        HostState::TearDown();
    }
    void StartRealm() {
        RealmServices services;
        services.createTerrain = []() -> ITerrainModel* { return new SceneTerrain(); };
        services.createSceneParams = []() -> QAR::IPersistent* { return new ZQ::SceneParams(); };
        SetRealmServices(services);
        ASSERT_TRUE(session.SetRealm(new Realm("realm")));
        ASSERT_NE(Params(), nullptr);
    }
    ZQ::SceneParams* Params() {
        Realm* realm = session.GetRealm();
        return realm ? static_cast<ZQ::SceneParams*>(realm->GetSceneParams()) : nullptr;
    }
    void At(int32_t ms) { session.Time().gameTime.store(ms); }
    std::string Reverb(const char* key) { return Eval(std::string("return tostring(GetReverbParameters().") + key + ")"); }

    TestSupport::ScopedNativeRoot native;
    GameSession session;
};

TEST_F(SceneScript, WithoutARealmNothingIsSetOrRead) {
    Run("SetReverbParameters({Room = -1000}, 0)");
    EXPECT_EQ(Call("GetReverbParameters()"), "");
    EXPECT_EQ(Call("GetSkybox(), GetCubemap()"), " ");
}

TEST_F(SceneScript, RoomAloneChangesAtOnceAndOtherCasesAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(5000);
    Run("SetReverbParameters({DecayTime = 700, Density = 40}, 0)");
    Run("SetReverbParameters({Room = -1000, room = -5, Nothing = 3}, 0)");
    EXPECT_EQ(Reverb("Room"), "-1000");
    EXPECT_EQ(Reverb("DecayTime"), "700") << "keys not in the table keep their values";
    EXPECT_EQ(Reverb("Density"), "40");
    EXPECT_EQ(Reverb("DryLevel"), "0");
    EXPECT_EQ(Eval("local n = 0 for k in pairs(GetReverbParameters()) do n = n + 1 end return tostring(n)"), "15");
}

TEST_F(SceneScript, ATransitionRunsInGameTime) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(1000);
    Run("SetReverbParameters({DecayTime = 500}, 0)");
    Run("SetReverbParameters({DecayTime = 1500}, 2000)");
    EXPECT_EQ(Reverb("DecayTime"), "500") << "the old value at the start";
    At(2000);
    EXPECT_EQ(Reverb("DecayTime"), "1000") << "the mean halfway";
    At(9000);
    EXPECT_EQ(Reverb("DecayTime"), "1500");
    // A value is stored as given; only the sound system's evaluation clamps it.
    Run("SetReverbParameters({DecayTime = 50}, 0)");
    EXPECT_EQ(Reverb("DecayTime"), "50");
    // A duration given as text, or none, counts as 0.
    Run("SetReverbParameters({Room = -300}, '4000')");
    EXPECT_EQ(Reverb("Room"), "-300");
    Run("SetReverbParameters({Room = -200})");
    EXPECT_EQ(Reverb("Room"), "-200");
    Run("SetReverbParameters(5, 100)");  // no table: nothing, and nothing reported
    EXPECT_EQ(Reported(), "");
}

// The sky functions' side of the realm: the cube map switches half its duration from now.
TEST_F(SceneScript, TheCubemapSwitchesHalfItsDurationFromNow) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(5000);
    Run("SetCubemap('env/dawn', 1000)");
    EXPECT_EQ(Params()->cubemap, "env/dawn");
    EXPECT_EQ(Params()->cubemapDueTime, 5500);
    Run("SetCubemap('env/noon')");
    EXPECT_EQ(Params()->cubemapDueTime, 0);
    Run("SetCubemap('env/dusk', -3)");
    EXPECT_EQ(Params()->cubemapDueTime, 4999) << "half of -3 truncates towards zero";
    Params()->skybox = "terrain/sky/demo/day";
    EXPECT_EQ(Call("GetSkybox(), GetCubemap()"), "terrain/sky/demo/day env/dusk");
}

}  // namespace
