// The game sound manager's world over the session, the camera record and the game objects.
#include <gtest/gtest.h>

#include <cmath>

#include "VYK/App/appEngine.h"
#include "VYK/Sound/sndSessionWorld.h"
#include "VYK/World/geSession.h"
#include "World/geObjectTestSupport.h"

namespace {

using namespace ObjectTest;
using QAR::Point;
using VYK::GameObject;

// TheCamera copies this record out whole, so a test sets the fields it needs here before it asks
// the world for the camera.
VYK::CameraRecord g_camera;
bool TheCamera(VYK::CameraRecord& out) {
    out = g_camera;
    return true;
}

// Gives each test a world reading TheCamera and a "Bell" class whose entity has a single state.
// That state loops over 1000 ms and has one moment, "Ring", at 100 with the sound "ding". State
// names are global, so both SetUp and TearDown clear them.
class SessionSoundWorldTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        VYK::StateNames().clear();
        for (const char* name : {"idle", "b", "c", "d"}) VYK::StateNames().emplace_back(name);
        bell.name = QAR::StrID("bell");
        bell.states.resize(1);
        // One entry for each of the four state names registered above, in the same order.
        bell.stateMap = {1, 0, 0, 0};
        bell.states[0].animDuration = 1000;
        bell.states[0].looping = true;
        auto moments = std::make_unique<VYK::Entity::MomentList>();
        moments->push_back({QAR::StrID("Ring"), 100, QAR::StrID("ding")});
        bell.states[0].moments.Replace(std::move(moments));
        MakeClass("Bell").entity = &bell;
        MakeClass("ParSystem");
    }
    void TearDown() override {
        // Also covers a test that a failed ASSERT ended early, before it could unregister its own
        // local session.
        VYK::SetGameSession(nullptr);
        WorldFixture::TearDown();
        VYK::StateNames().clear();
    }
    VYK::Entity bell;
    VYK::SessionSoundWorld world{&TheCamera};
};

TEST_F(SessionSoundWorldTest, WithoutSessionThereIsNothingToHear) {
    EXPECT_FALSE(world.HasRealm());
    EXPECT_EQ(world.LastTick(), 0);
    EXPECT_EQ(world.GameTime(), 0);
    EXPECT_EQ(world.TimeFactor(), 1000);
    EXPECT_FALSE(world.IsPaused());
    EXPECT_EQ(world.SurfaceHeight(100, 100), 0);
    std::vector<GameObject*> out;
    world.CollectAudible(0, 0, 1000, out);
    EXPECT_TRUE(out.empty());
    // Without a camera function GetCamera answers false, so the caller must not read the matrix or
    // the eye.
    VYK::SessionSoundWorld blind(nullptr);
    float m[3][3], eye[3];
    EXPECT_FALSE(blind.GetCamera(m, eye));
}

TEST_F(SessionSoundWorldTest, SessionClocksAndTheCamera) {
    VYK::GameSession session;
    VYK::SetGameSession(&session);
    EXPECT_FALSE(world.HasRealm());  // a session without a realm is not heard
    session.Time().lastTick = 123456;
    session.Time().gameTime = 777;
    session.Time().timeFactor = 2000;
    session.Time().paused = true;
    EXPECT_EQ(world.LastTick(), 123456);
    EXPECT_EQ(world.GameTime(), 777);
    EXPECT_EQ(world.TimeFactor(), 2000);
    EXPECT_TRUE(world.IsPaused());
    EXPECT_EQ(world.SurfaceHeight(5, 5), 0);
    // Nine different values show the layout: the flat array is read row by row, so m[1][2] is
    // element 1*3+2 = 5 and m[2][0] is element 6.
    for (int i = 0; i < 9; ++i) g_camera.rotation[i] = float(i);
    g_camera.eye[0] = 1.5f;
    g_camera.eye[1] = 2.5f;
    g_camera.eye[2] = 3.5f;
    float m[3][3], eye[3];
    ASSERT_TRUE(world.GetCamera(m, eye));
    EXPECT_EQ(m[1][2], 5.0f);
    EXPECT_EQ(m[2][0], 6.0f);
    EXPECT_EQ(eye[2], 3.5f);
    // The session lives on this test's stack, so the global pointer must be cleared before it goes
    // out of scope.
    VYK::SetGameSession(nullptr);
}

TEST_F(SessionSoundWorldTest, ObjectSoundsAndTheirChanges) {
    GameObject* bellObject = Make("Bell", {300, 400, 50});
    // With the clock at 150 the animation time reads 150, which is past the moment at 100, so
    // "ding" is reported with 100 as its start.
    bellObject->SetAnim(0, 0, VYK::eKeepWeight, 100, 100, nullptr);
    clock.gameTime = 150;
    VYK::ObjectSounds sounds;
    world.GetPlayingSound(bellObject, sounds);
    EXPECT_TRUE(sounds.sound.IsEmpty());  // no state sound
    EXPECT_TRUE(sounds.hasMoment);
    EXPECT_EQ(sounds.momentSound, QAR::StrID("ding"));
    EXPECT_EQ(sounds.momentTime, 100);
    EXPECT_EQ(sounds.momentStart, 100);
    EXPECT_TRUE(world.IsStateLooping(bellObject));
    EXPECT_EQ(world.GetAnimDuration(bellObject), 1000);
    EXPECT_EQ(world.GetAnimTime(bellObject), 150);
    EXPECT_TRUE(world.HasValidPos(bellObject));
    int32_t pos[3];
    world.GetVisualPos(bellObject, 150, pos);
    EXPECT_EQ(pos[0], 300);
    EXPECT_EQ(pos[1], 400);
    EXPECT_EQ(pos[2], 50);
    EXPECT_FALSE(world.ShowsParticles(bellObject));
    EXPECT_FALSE(world.IsTemplate(bellObject));

    // An explicit sound fills the part of the answer that was empty above. Its start time and loop
    // bounds come from the object's sound state, and the same ObjectSounds is filled again by the
    // second call.
    bellObject->PlaySoundNow(QAR::StrID("peal"), QAR::StrID("bells"));
    bellObject->Ex()->m_pSoundState->loopStart = 10;
    bellObject->Ex()->m_pSoundState->loopEnd = 90;
    world.SetSoundStartTime(bellObject, 140);
    world.GetPlayingSound(bellObject, sounds);
    EXPECT_EQ(sounds.sound, QAR::StrID("peal"));
    EXPECT_EQ(sounds.type, QAR::StrID("bells"));
    EXPECT_EQ(sounds.start, 140);
    EXPECT_EQ(sounds.loopStart, 10);
    EXPECT_EQ(sounds.loopEnd, 90);
    EXPECT_TRUE(world.GetObjectFlags(bellObject) & VYK::kSoundObjectSoundNow);
    world.ClearSoundNow(bellObject);
    EXPECT_FALSE(world.GetObjectFlags(bellObject) & VYK::kSoundObjectSoundNow);
    // Stopping drops the whole sound state and the audible flag, so m_pSoundState must not be used
    // after this call.
    world.StopSound(bellObject);
    EXPECT_EQ(bellObject->Ex()->m_pSoundState, nullptr);
    EXPECT_FALSE(bellObject->GetEnumFlags() & VYK::efAudible);

    // The particle object gets a particle file but no position, so it shows particles while
    // HasValidPos stays false.
    GameObject* sparks = VYK::CreateParSystemObject(QAR::StrID(), QAR::StrID("fx/sparks"));
    ASSERT_NE(sparks, nullptr);
    EXPECT_TRUE(world.ShowsParticles(sparks));
    EXPECT_FALSE(world.HasValidPos(sparks));
}

}  // namespace
