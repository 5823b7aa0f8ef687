// The scene-parameter functions on the real script state over a session whose realm holds scene
// parameters, on a game clock the test sets: reverb transitions, and the realm's sky and cube-map
// names as the sky functions read and write them.
#include "VYK/ScriptAPI/luaSceneParams.h"

#include "ScriptSessionSupport.h"
#include "VYK/Map/trTerrainInterface.h"
#include "VYK/Sound/sndGameSoundManager.h"
#include "VYK/Sound/sndSessionWorld.h"
#include "VYK/ScriptAPI/luaExports.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "ZQ/Effects/reEnginePostproc.h"
#include "ZQ/Scene/reSceneParams.h"
#include "support/NativeRoot.h"

namespace {

using namespace VYK;

// Bare terrain whose loaders return a null error without touching their input, so a realm can
// start on files that hold a single letter. The fixed size of 400 by 200 and the empty update
// calls are enough here, because these tests look at scene parameters and not at the ground.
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

// Holds a session that scripts can reach from SetUp on, but starts no realm in it. Tests that need
// one call StartRealm, while the others check what the script functions answer without one.
class SceneScript : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        RegisterExportFunctions(L);
        // The names are those of a realm called "realm", which StartRealm opens. The content is a
        // placeholder, since SceneTerrain ignores what it is given.
        for (const char* name : {"isle.terrain", "isle.type", "isle.grid.land", "isle.grid.watr", "isle.grid.gate",
                                 "isle.grid.road"})
            native.dir.Write(std::string("realm/") + name, "x");
        SetGameSession(&session);
    }
    // The realm is ended while the session is still the game session and its services are
    // installed. The global pointer is then cleared because the session is a member of this
    // fixture and dies with it; a later test would otherwise find a dangling pointer.
    void TearDown() override {
        EXPECT_TRUE(session.DoneRealm());
        SetGameSession(nullptr);
        SetRealmServices(RealmServices());
        HostState::TearDown();
    }
    // The services go in before SetRealm, so that the realm gets its terrain and scene parameters
    // from these two factories. A failed ASSERT leaves this function but not the test that called
    // it, which is why callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void StartRealm() {
        RealmServices services;
        services.createTerrain = []() -> ITerrainModel* { return new SceneTerrain(); };
        services.createSceneParams = []() -> QAR::IPersistent* { return new ZQ::SceneParams(); };
        SetRealmServices(services);
        ASSERT_TRUE(session.SetRealm(new Realm("realm")));
        ASSERT_NE(Params(), nullptr);
    }
    // The cast is valid because StartRealm's factory creates exactly this type. With no realm the
    // result is null, so tests use it after StartRealm.
    ZQ::SceneParams* Params() {
        Realm* realm = session.GetRealm();
        return realm ? static_cast<ZQ::SceneParams*>(realm->GetSceneParams()) : nullptr;
    }
    // Sets the game clock directly. Nothing in the fixture advances it, so a transition stands
    // still between two calls and its values can be predicted exactly.
    void At(int32_t ms) { session.Time().gameTime.store(ms); }
    // Asks for a new parameter table on each call, so the value is the one at the current game
    // time. A key missing from the table would come back as the text "nil".
    std::string Reverb(const char* key) { return Eval(std::string("return tostring(GetReverbParameters().") + key + ")"); }

    TestSupport::ScopedNativeRoot native;
    GameSession session;
};

TEST_F(SceneScript, WithoutARealmNothingIsSetOrRead) {
    Run("SetReverbParameters({Room = -1000}, 0)");
    EXPECT_EQ(Call("GetReverbParameters()"), "");
    // Results are joined by a space, so two empty names give a single space.
    EXPECT_EQ(Call("GetSkybox(), GetCubemap()"), " ");
}

TEST_F(SceneScript, RoomAloneChangesAtOnceAndOtherCasesAreIgnored) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(5000);
    Run("SetReverbParameters({DecayTime = 700, Density = 40}, 0)");
    // The three keys separate the cases: Room is taken, the lower-case spelling must not overwrite
    // it with -5, and the unknown key is passed over without an error.
    Run("SetReverbParameters({Room = -1000, room = -5, Nothing = 3}, 0)");
    EXPECT_EQ(Reverb("Room"), "-1000");
    EXPECT_EQ(Reverb("DecayTime"), "700") << "keys not in the table keep their values";
    EXPECT_EQ(Reverb("Density"), "40");
    EXPECT_EQ(Reverb("DryLevel"), "0");
    // The table lists all the parameters and not just the three set above. Its size matches the
    // array of 15 floats that the sound manager fills in a later test.
    EXPECT_EQ(Eval("local n = 0 for k in pairs(GetReverbParameters()) do n = n + 1 end return tostring(n)"), "15");
}

TEST_F(SceneScript, ATransitionRunsInGameTime) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(1000);
    // A duration of 0 puts the value in force at once and so fixes the starting point of the fade
    // that follows.
    Run("SetReverbParameters({DecayTime = 500}, 0)");
    // Runs from game time 1000 to 3000. At 2000 half of it has passed, so the value is 500 + (1500
    // - 500) * 1000 / 2000 = 1000. At 9000 the fade is long over and the target holds.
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

// What the sound system's listener update hears of it: the decay time the scripts fade, read from
// the realm at the game time and evaluated in seconds within 0.1..20 s.
TEST_F(SceneScript, TheSoundSystemEvaluatesTheFadedDecayTime) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    // The camera callback returns false, so this world has no camera to offer. The reverb is
    // evaluated all the same, since it comes from the realm's scene parameters.
    SessionSoundWorld world([](ZQ::CameraRecord&) { return false; });
    GameSoundManager sound(world);
    struct DecayCase {
        int32_t at;
        float seconds;
    };
    At(1000);
    Run("SetReverbParameters({DecayTime = 500, Room = -1000}, 0)");
    Run("SetReverbParameters({DecayTime = 1500}, 2000)");
    // The fade covers 1000 to 3000 ms and the results are in seconds: 500 ms gives 0.5, the
    // midpoint of 1000 ms gives 1.0, and from 3000 on the target of 1500 ms stays at 1.5.
    const DecayCase cases[] = {{1000, 0.5f}, {2000, 1.0f}, {3000, 1.5f}, {9000, 1.5f}};
    // Filled by position: this test reads Room at index 1, the decay time at 4 and Diffusion at
    // 10. The array must have room for all 15 parameters.
    float values[15];
    for (const DecayCase& c : cases) {
        // The same time goes to the game clock and to the evaluation, so the two cannot disagree.
        At(c.at);
        sound.EvalSceneReverb(c.at, values);
        EXPECT_FLOAT_EQ(values[4], c.seconds) << "at " << c.at;
        EXPECT_FLOAT_EQ(values[1], -1000.0f) << "Room stays as set";
    }
    // The clock still stands at 9000 from the last case. The 50 ms are 0.05 s and get raised to
    // 0.1 s, and a Diffusion of 400 is cut to 100. The script reads back its own 50, which shows
    // that the limits apply to the evaluated copy and not to the stored value.
    Run("SetReverbParameters({DecayTime = 50, Diffusion = 400}, 0)");
    sound.EvalSceneReverb(9000, values);
    EXPECT_EQ(Reverb("DecayTime"), "50");
    EXPECT_FLOAT_EQ(values[4], 0.1f) << "the shortest decay the sound system takes";
    EXPECT_FLOAT_EQ(values[10], 100.0f);
}

// The sky functions' side of the realm: the cube map switches half its duration from now.
TEST_F(SceneScript, TheCubemapSwitchesHalfItsDurationFromNow) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(5000);
    // Half of 1000 added to the clock at 5000 gives a due time of 5500. The name itself is stored
    // at once and does not wait for that moment.
    Run("SetCubemap('env/dawn', 1000)");
    EXPECT_EQ(Params()->cubemap, "env/dawn");
    EXPECT_EQ(Params()->cubemapDueTime, 5500);
    // Without a duration the due time is a plain 0, not the current game time.
    Run("SetCubemap('env/noon')");
    EXPECT_EQ(Params()->cubemapDueTime, 0);
    Run("SetCubemap('env/dusk', -3)");
    EXPECT_EQ(Params()->cubemapDueTime, 4999) << "half of -3 truncates towards zero";
    // The name is written straight into the realm's parameters, which shows that GetSkybox reads
    // it from there and needs no loaded sky.
    Params()->skybox = "terrain/sky/demo/day";
    EXPECT_EQ(Call("GetSkybox(), GetCubemap()"), "terrain/sky/demo/day env/dusk");
}

TEST_F(SceneScript, LightAndFogMoveInGameTime) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(1000);
    // The last argument is the duration. With 0 the getters on the next line already see the new
    // range, although the clock has not moved.
    Run("SetFogRange(1000, 5000, 0)");
    EXPECT_EQ(Call("GetFogStart(), GetFogEnd()"), "1000 5000");
    Run("SetFogRange2(7, 9, 0) SetShadowDarkness(33, 0) SetHeightFogDensity(12, 0)");
    EXPECT_EQ(Call("GetFogStart2(), GetFogEnd2(), GetShadowDarkness(), GetHeightFogDensity()"), "7 9 33 12");
    // The first call sets the start and the second fades to 2000 between game times 1000 and 2000,
    // so at 1500 the value is 1000 + 1000 * 500 / 1000 = 1500.
    Run("SetFarZ(1000, 0) SetFarZ(2000, 1000)");
    At(1500);
    EXPECT_EQ(Call("GetFarZ()"), "1500");
    // Paused, the game clock stands and so does the transition.
    EXPECT_EQ(Call("GetFarZ()"), "1500");
    At(2000);
    EXPECT_EQ(Call("GetFarZ()"), "2000");
    At(30000);
    EXPECT_EQ(Call("GetFarZ()"), "2000");
    // The test reads the parameter block by position. Moving an entry there changes what these
    // indices mean, so the order is part of what is being checked.
    EXPECT_EQ(Params()->values[4].targetValue, 2000) << "far distance is the fifth value the renderer reads";
}

TEST_F(SceneScript, ColoursReadBackAsTheyWereGiven) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(100);
    const char* const names[] = {"FogColor", "FogColor2", "SunColor",  "SunBackColor",
                                 "SkyColor", "HeightFogColor", "Env1Color", "Env2Color", "DiffuseDesat"};
    // The setter and getter names are built from one stem, so each colour goes through the same
    // round trip.
    for (const char* name : names) {
        Run(std::string("Set") + name + "(0x80FF0000, 0)");
        // The comparison is made inside the script, so the test does not depend on how a number
        // with its top bit set is printed. DiffuseDesat passes as well, although it is kept as
        // four separate values.
        EXPECT_EQ(Eval(std::string("return tostring(Get") + name + "() == 0x80FF0000)"), "true") << name;
    }
    // Each channel fades on its own: halfway from black to 0x20C8_6400 in 1000 ms.
    Run("SetSunColor(0, 0) SetSunColor(0x40C86400, 1000)");
    At(600);
    // The fade began at 100, so at 600 half of its 1000 ms have passed. Byte by byte 0x40 becomes
    // 0x20, 0xC8 becomes 0x64 and 0x64 becomes 0x32, while the lowest byte stays 0.
    EXPECT_EQ(Call("GetSunColor() == 0x20643200"), "true");
    EXPECT_EQ(Params()->colors[2].red.targetValue, 0xC8) << "the sun colour is the third colour";
    // The desaturation is the four values the renderer scales, red first.
    Run("SetDiffuseDesat(0x04010203, 0)");
    // The bytes of 0x04010203 are split up: red 1 goes to index 13, blue 3 to index 15, and the
    // top byte 4 comes last at index 16.
    EXPECT_EQ(Params()->values[13].targetValue, 1);
    EXPECT_EQ(Params()->values[15].targetValue, 3);
    EXPECT_EQ(Params()->values[16].targetValue, 4);
}

TEST_F(SceneScript, TheSunIsKeptInThousandthsAndSaturates) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    // Width and height are multiplied by 1000 on the way in and divided again by the getters, so
    // 45 is stored as 45000 and read back as 45.
    Run("SetSunPos(45, 30, 0)");
    EXPECT_EQ(Call("GetSunWidth(), GetSunHeight()"), "45 30");
    EXPECT_EQ(Params()->values[6].targetValue, 45000);
    EXPECT_EQ(Params()->values[7].targetValue, 30000);
    // Far beyond what the stored thousandths hold: the product stops at the largest value
    // instead of wrapping to a negative angle.
    Run("SetSunPos(3000000, -3000000, 0)");
    // 3000000 * 1000 is 3000000000, above the 32-bit maximum of 2147483647, so the maximum is
    // stored. The getter then divides that and drops the fraction, which gives 2147483 and not the
    // 3000000 that was set.
    EXPECT_EQ(Params()->values[6].targetValue, INT32_MAX);
    EXPECT_EQ(Params()->values[7].targetValue, INT32_MIN);
    EXPECT_EQ(Call("GetSunWidth(), GetSunHeight()"), "2147483 -2147483");
    Run("SetSunBeamsPos(10, -20, 0)");
    EXPECT_EQ(Params()->values[8].targetValue, 10000);
    EXPECT_EQ(Params()->values[9].targetValue, -20000);
    // The smallest whole number that overflows: 2147483 * 1000 = 2147483000 still fits, while
    // 2147484 * 1000 is just past the limit.
    Run("SetSunBeamsPos(2147484, 0, 0)");
    EXPECT_EQ(Params()->values[8].targetValue, INT32_MAX);
}

TEST_F(SceneScript, IndexedFamiliesCheckTheirIndex) {
    ASSERT_NO_FATAL_FAILURE(StartRealm());
    At(50);
    // A refused index is reported with the text of the failed condition, so these strings have to
    // match it letter for letter.
    const char* const bloom = "nParam>=0 && nParam<ArrSize(p->m_ppBloom)";
    const char* const ssao = "nParam>=0 && nParam<ArrSize(p->m_ppSSAO)";
    const char* const post = "nParam>=0 && nParam<=3";
    const struct {
        const char* call;
        const char* message;
    } refused[] = {
        {"SetPostProcBloomParam(12, 5)", bloom}, {"SetPostProcBloomParam(-1, 5)", bloom},
        {"GetPostProcBloomParam(12)", bloom},    {"SetPostProcSSAOParam(4, 1, 0)", ssao},
        {"GetPostProcSSAOParam(-1)", ssao},      {"SetPostProcessingParam(4, 1)", post},
        {"GetPostProcessingParam(-1)", post},    {"SetShaderDebugConst(4, 1)", post},
    };
    for (const auto& c : refused) {
        EXPECT_EQ(Call(c.call), "") << c.call;
        EXPECT_NE(Reported().find(c.message), std::string::npos) << c.call;
    }
    // Runs after all the refused calls, to show that a bad index did not end up in some other
    // family's values.
    for (int i = 0; i < ZQ::SceneParams::kValueCount; ++i) EXPECT_EQ(Params()->values[i].targetValue, 0) << i;

    // Two arguments apply the value at once; three run a transition.
    Run("SetPostProcessingParam(3, 700)");
    EXPECT_EQ(Call("GetPostProcessingParam(3)"), "700");
    // Fades from 0 at time 50 to 200 at time 150, so at 100 it is half done and reads 100. Index
    // 11 is the last one accepted, as 12 was refused above.
    Run("SetPostProcBloomParam(11, 200, 100)");
    At(100);
    EXPECT_EQ(Call("GetPostProcBloomParam(11)"), "100");
    Run("SetPostProcSSAOParam(0, 9, 0) SetShaderDebugConst(3, 4, 0)");
    EXPECT_EQ(Call("GetPostProcSSAOParam(0)"), "9");
    EXPECT_EQ(Reported(), "");
    // The families' places in the renderer's order.
    EXPECT_EQ(Params()->values[20].targetValue, 700);
    // Taking the index away from each position gives where a family starts: post-processing at 20
    // - 3 = 17, ambient occlusion at 21, bloom at 36 - 11 = 25 and the debug constants at 40 - 3 =
    // 37. The four blocks follow each other without gaps.
    EXPECT_EQ(Params()->values[21].targetValue, 9);
    EXPECT_EQ(Params()->values[36].targetValue, 200);
    EXPECT_EQ(Params()->values[40].targetValue, 4);
    // Any count but two is the three-argument form.
    EXPECT_EQ(Call("SetPostProcBloomParam(1)"), "");
    EXPECT_NE(Reported().find("3 expected, got 1"), std::string::npos);
}

TEST_F(SceneScript, WithoutARealmGettersAnswerDefaults) {
    // The two sun angles fall back to 60, while the colour and the distances fall back to 0.
    EXPECT_EQ(Call("GetSunHeight(), GetSunWidth(), GetSkyColor(), GetFogStart(), GetFarZ()"), "60 60 0 0 0");
    // Setters without a realm are silently dropped; the empty report below covers them too.
    Run("SetFogRange(1, 2, 0) SetSunPos(1, 2, 0) SetSkyColor(5, 0)");
    // Ambient occlusion and bloom answer 0 before looking at the index; post-processing checks it.
    EXPECT_EQ(Call("GetPostProcSSAOParam(99), GetPostProcBloomParam(-1), GetPostProcessingParam(2)"), "0 0 0");
    EXPECT_EQ(Reported(), "");
    EXPECT_EQ(Call("GetPostProcessingParam(9)"), "");
    EXPECT_NE(Reported().find("nParam>=0 && nParam<=3"), std::string::npos);
}

TEST_F(SceneScript, PostProcessingPredicatesAreSwitches) {
    // No realm is started here: the switches are found by name outside the scene parameters. The
    // number counts as on when it is not 0, so 5 reads back as true.
    Run("SetPostProcPredicate('SceneTestGlow', 5)");
    EXPECT_TRUE(ZQ::GetPostProcPredicate("SceneTestGlow"));
    EXPECT_EQ(Call("GetPostProcPredicate('SceneTestGlow')"), "true");
    Run("SetPostProcPredicate('SceneTestGlow', 0)");
    EXPECT_EQ(Call("GetPostProcPredicate('SceneTestGlow')"), "false");
    // With the wrong number of arguments the call reports the error and still answers false,
    // unlike the refused index calls, which return nothing.
    EXPECT_EQ(Call("GetPostProcPredicate(1, 2)"), "false");
    EXPECT_NE(Reported().find("Invalid number of arguments"), std::string::npos);
}

}  // namespace
