/*
 * Drives the game sound manager with a fake world and a recording back end, and checks which
 * sounds it starts, fades, pauses and stops. The tests set the world's fields or attach sounds by
 * name, advance time with Step, then read the recorded plays, volumes and flags. Sounds do not end
 * by themselves here; a test ends them by clearing the playing flags. The sound system must exist
 * before the manager is made, and the manager is released before the sound system is destroyed.
 */
#include "SoundTestSupport.h"

#include <algorithm>
#include <climits>

#include "VYK/Sound/sndGameSoundManager.h"

using namespace SoundTest;
using VYK::CSoundSystem;
using VYK::GameObject;
using VYK::GameSoundManager;
using VYK::ObjectSounds;

namespace {

// Channels are handed out in the order of the types: Sfx gets 0-3, Amb 4-5, Music 6 and Full 7,
// which uses up the eight of max_channels.
const char kManagerConfig[] = R"(
sound = { config = { enable = 1, max_channels = 8, path = "Data/Sounds",
                     height1 = 10, radius1 = 50, height2 = 110, radius2 = 150 },
  types = {
    { id = "Sfx", channels = 4, enable = 1 },
    { id = "Amb", channels = 2, enable = 1 },
    { id = "Music", channels = 1, enable = 1, pausable = 0 },
    { id = "Full", channels = 1, enable = 1 },
  } }
)";

class GameSoundManagerTest : public SoundSystemTest {
protected:
    void SetUp() override {
        SoundSystemTest::SetUp();
        WriteSound("wind", R"(<sound type="Amb" looping="1"><sample file="wind.wav" frequency="1"/></sound>)");
        WriteSound("hit", R"(<sound type="Sfx"><sample file="hit.wav" frequency="1"/></sound>)");
        WriteSound("loop", R"(<sound type="Sfx" looping="1"><sample file="loop.wav" frequency="1"/></sound>)");
        WriteSound("bell", R"(<sound type="Sfx" offset="100"><sample file="bell.wav" frequency="1"/></sound>)");
        // The descriptions and the configuration are in place before the manager is made, which
        // takes its number of channel records from the sound system existing at that moment.
        Create(kManagerConfig);
        manager = std::make_unique<GameSoundManager>(world);
        manager->ReadConfig();
    }
    void TearDown() override {
        manager.reset();
        SoundSystemTest::TearDown();
    }
    // One update a frame later than the last.
    void Step(int32_t ms = 100) {
        // The tick moves before the update, so the manager sees the full `ms` as time passed since
        // the last Step.
        world.tick += ms;
        manager->Update();
    }
    // Searches from the newest play backwards, so after a restart it gives the latest channel. It
    // returns -1 for a file never played; check that before using the result as an index.
    int32_t ChannelOf(const char* file) const {
        for (auto it = lib->plays.rbegin(); it != lib->plays.rend(); ++it) {
            if (it->file == file) return it->channel;
        }
        return -1;
    }
    // Counts the requests that reached the back end, including those it refused.
    int PlaysOf(const char* file) const {
        return static_cast<int>(std::count_if(lib->plays.begin(), lib->plays.end(),
                                              [&](const PlayCall& p) { return p.file == file; }));
    }

    FakeWorld world;
    std::unique_ptr<GameSoundManager> manager;
};

TEST_F(GameSoundManagerTest, ListenerRadiusFollowsTheHeightAboveGround) {
    world.surface = 1000;  // 10 m
    world.eye[2] = 70;     // 60 m above it
    // The listener is 60 m up, halfway between height1 = 10 and height2 = 110, so the radius is
    // halfway between 50 and 150: 100 m, handed to the world as 10000 cm.
    manager->Update();
    EXPECT_FLOAT_EQ(manager->GetListenerRadius(), 100.0f);
    EXPECT_EQ(world.collectedRadius, 10000);
}

TEST_F(GameSoundManagerTest, NothingHappensWithoutARealmOrBeforeTheMinimumPeriod) {
    world.realm = false;
    // Attaching works without a realm; the sound waits until there is one.
    manager->AttachSound("wind", 0, 0, 0);
    manager->Update();
    EXPECT_TRUE(lib->plays.empty());
    world.realm = true;
    manager->SetMinUpdatePeriod(50);
    // The tick has not moved since the update without a realm, yet this one plays: the earlier
    // call did not start a minimum period.
    manager->Update();
    EXPECT_EQ(lib->plays.size(), 1u);
    lib->playing.assign(lib->playing.size(), false);
    Step(30);  // too soon: the ended wind is not noticed
    EXPECT_EQ(lib->plays.size(), 1u);
    // Now 60 ms have passed since the last update that ran, more than the period of 50, so the
    // ended sound is noticed and started again.
    Step(30);
    EXPECT_EQ(lib->plays.size(), 2u);
}

TEST_F(GameSoundManagerTest, AttachedSoundLevelFollowsTheListenersHeight) {
    // Full level at height 30, falling in a straight line to nothing 20 m above or below. At 40
    // the distance is 10, half the range, which gives 50.
    manager->AttachSound("wind", 30, 20, 0);
    struct Case {
        float eyeZ;
        int32_t volume;
    } cases[] = {{30, 100}, {50, 0}, {10, 0}, {40, 50}, {30, 100}};
    for (const Case& c : cases) {
        world.eye[2] = c.eyeZ;
        Step();
        Step();  // the first update at a new height starts or sets; the second settles the level
        // The channel is looked up anew for each case, because a sound that fell silent may come
        // back on another one.
        EXPECT_EQ(lib->volumes[static_cast<size_t>(ChannelOf("wind.wav"))], c.volume) << c.eyeZ;
    }
}

TEST_F(GameSoundManagerTest, StoppingFadesLinearlyOrAtOnce) {
    manager->AttachSound("wind", 0, 0, 0);
    Step();
    const int32_t channel = ChannelOf("wind.wav");
    // The Amb channels start at 4, after the four of Sfx.
    ASSERT_GE(channel, 4);
    manager->StopAttachedSound("wind", 2000);
    // A fading sound already counts as not playing, while its attachment remains so that it can be
    // restarted.
    EXPECT_FALSE(manager->IsAttachedSoundPlaying("wind"));
    EXPECT_TRUE(manager->IsSoundAttached("wind"));
    // A fade of 2000 ms loses 25 of the 100 in every step of 500 ms. The channel still runs at
    // level 0; the next update is what stops it and sets the attachment's channel to -1.
    for (int32_t expected : {75, 50, 25, 0}) {
        Step(500);
        EXPECT_EQ(lib->volumes[static_cast<size_t>(channel)], expected);
        EXPECT_TRUE(lib->playing[static_cast<size_t>(channel)]);
    }
    Step();
    EXPECT_FALSE(lib->playing[static_cast<size_t>(channel)]);
    EXPECT_EQ(manager->FindAttached("wind")->channel, -1);

    manager->RestartAttachedSound("wind");
    Step();
    const int32_t again = ChannelOf("wind.wav");
    EXPECT_TRUE(lib->playing[static_cast<size_t>(again)]);
    // With a fade time of 0 the channel stops inside the call, with no update needed.
    manager->StopAttachedSound("wind", 0);
    EXPECT_FALSE(lib->playing[static_cast<size_t>(again)]);
    EXPECT_EQ(manager->FindAttached("wind")->channel, -1);
}

TEST_F(GameSoundManagerTest, IntervalsBetweenPlays) {
    manager->AttachSound("wind", 0, 0, 5000);
    manager->AttachSound("hit", 0, 0, 0);
    Step();
    ASSERT_EQ(PlaysOf("wind.wav"), 1);
    ASSERT_EQ(PlaysOf("hit.wav"), 1);
    lib->playing.assign(lib->playing.size(), false);  // both ended
    Step();  // the end is seen here
    EXPECT_EQ(PlaysOf("hit.wav"), 2);  // interval 0: again at once
    EXPECT_EQ(PlaysOf("wind.wav"), 1);
    // The interval counts from the update that noticed the end, not from the moment the flags were
    // cleared. 4900 ms after it is still too early, and the next 100 ms complete the 5000.
    Step(4900);
    EXPECT_EQ(PlaysOf("wind.wav"), 1);
    Step(100);
    EXPECT_EQ(PlaysOf("wind.wav"), 2);  // 5000 ms after it ended
}

TEST_F(GameSoundManagerTest, PauseSparesAttachedSounds) {
    FakeObject thing;
    thing.sounds.sound = "loop";
    thing.clock = 50;
    world.objects = {&thing};
    manager->AttachSound("wind", 0, 0, 0);
    Step();
    const int32_t object = ChannelOf("loop.wav"), wind = ChannelOf("wind.wav");
    ASSERT_GE(object, 0);
    ASSERT_GE(wind, 0);
    world.paused = true;
    Step();
    Step();  // paused once only
    world.paused = false;
    Step();
    // Idle channels are pausable too; the wind's channel is never touched.
    std::vector<bool> objectPauses;
    for (const auto& p : lib->pauses) {
        EXPECT_NE(p.first, wind);
        if (p.first == object) objectPauses.push_back(p.second);
    }
    // Two updates while paused give a single pause request, and the first update afterwards gives
    // a single resume.
    EXPECT_EQ(objectPauses, (std::vector<bool>{true, false}));
}

TEST_F(GameSoundManagerTest, ALoopingSoundLeavingTheRadiusRunsOut) {
    FakeObject thing;
    thing.sounds.sound = "loop";
    world.objects = {&thing};
    Step();
    const int32_t channel = ChannelOf("loop.wav");
    ASSERT_GE(channel, 0);
    EXPECT_TRUE(manager->GetChannelRecords()[static_cast<size_t>(channel)].looping);
    Step();
    EXPECT_EQ(PlaysOf("loop.wav"), 1);  // still served by its channel
    EXPECT_TRUE(lib->loops.empty());
    thing.inRange = false;
    // The loop is taken off with SetLoop instead of stopping the channel, so the sound finishes
    // its current pass. The record's looping flag is cleared with it.
    Step();
    ASSERT_EQ(lib->loops.size(), 1u);
    EXPECT_EQ(lib->loops[0], std::make_tuple(channel, -1, -1));
    EXPECT_TRUE(lib->playing[static_cast<size_t>(channel)]);  // not cut
    EXPECT_FALSE(manager->GetChannelRecords()[static_cast<size_t>(channel)].looping);
}

TEST_F(GameSoundManagerTest, AMomentPlaysOnceAndForgettingTheObjectForgetsIt) {
    FakeObject thing;
    thing.sounds.hasMoment = true;
    thing.sounds.momentSound = "hit";
    thing.sounds.momentTime = 500;
    thing.clock = 120;
    world.objects = {&thing};
    Step();
    ASSERT_EQ(PlaysOf("hit.wav"), 1);
    // The object's clock becomes the offset, unchanged at the normal time factor of 1000, and the
    // moment's time is passed as the span.
    EXPECT_EQ(lib->plays.back().offset, 120);
    EXPECT_EQ(lib->plays.back().span, 500);
    lib->playing.assign(lib->playing.size(), false);
    // The channel is free again, so only the manager's memory of this object's moment keeps it
    // from replaying.
    Step();
    EXPECT_EQ(PlaysOf("hit.wav"), 1);
    // A different time makes it a new moment, even with the same sound.
    thing.sounds.momentTime = 900;
    Step();
    EXPECT_EQ(PlaysOf("hit.wav"), 2);
    // A destroyed object's pool slot may hold the next object: its first moment must play.
    manager->ForgetObject(AsObject(thing));
    Step();
    EXPECT_EQ(PlaysOf("hit.wav"), 3);
}

TEST_F(GameSoundManagerTest, StateSoundKeysAreRealMillisecondsInSixtyFourBits) {
    FakeObject late, slow, frozen;
    late.sounds.sound = "loop";
    // 2400000 ms times 1000 is 2.4 billion, more than a signed 32-bit integer holds. Only a 64-bit
    // product divided by the factor of 500 gives the expected 4800000.
    late.clock = 40 * 60 * 1000;  // 40 minutes after the loop began
    slow.sounds.sound = "bell";
    slow.clock = 600;
    world.objects = {&late, &slow};
    world.timeFactor = 500;  // game time runs at half speed
    Step();
    // Either object may have been served first, so the play is picked by its file name.
    EXPECT_EQ(lib->plays[static_cast<size_t>(0)].file == "loop.wav" ? lib->plays[0].offset : lib->plays[1].offset,
              4800000);
    EXPECT_EQ(lib->plays[static_cast<size_t>(0)].file == "bell.wav" ? lib->plays[0].offset : lib->plays[1].offset,
              1000);  // (600 - 100 offset) × 1000 / 500
    frozen.sounds.sound = "hit";
    frozen.clock = 200;
    world.objects = {&frozen};
    // With game time standing still there is no factor to divide by, and the clock value is used
    // as it is.
    world.timeFactor = 0;
    Step();
    EXPECT_EQ(lib->plays.back().file, "hit.wav");
    EXPECT_EQ(lib->plays.back().offset, 200);
}

TEST_F(GameSoundManagerTest, FinishedAndSilentStateSounds) {
    FakeObject over, particles;
    over.sounds.sound = "hit";
    over.clock = 400;
    lib->playResult = 2;  // the back end finds the offset past the end
    world.objects = {&over};
    Step();
    // The back end's result 2 means the sound is already over, so the manager tells the object to
    // stop it.
    EXPECT_EQ(over.stops, 1);
    over.flags = VYK::kSoundObjectSoundNow;
    Step();
    EXPECT_EQ(over.stops, 2);
    EXPECT_EQ(over.flags, 0u);
    lib->playResult = 0;
    // The two refused plays are already in this count, so the checks below compare with it and not
    // with zero.
    const int before = PlaysOf("hit.wav");
    // Too far to hear (min distance 1000 × 20): as silence, the particle object's start moves on.
    particles.sounds.sound = "hit";
    particles.clock = 300;
    particles.particles = true;
    particles.pos[0] = 20001;
    world.objects = {&particles};
    Step();
    // This is the world's time, not the object's clock: tick 1000 plus three Steps of 100.
    EXPECT_EQ(particles.soundStart, 1300);
    EXPECT_EQ(PlaysOf("hit.wav"), before);
    particles.pos[0] = 20000;
    Step();
    EXPECT_EQ(PlaysOf("hit.wav"), before + 1);
}

TEST_F(GameSoundManagerTest, RefusedTypesAreSkippedForTheRestOfTheUpdate) {
    std::vector<FakeObject> crowd(6);
    world.objects.clear();
    for (FakeObject& o : crowd) {
        o.sounds.sound = "hit";
        world.objects.push_back(&o);
    }
    Step();
    // The fifth object finds no free Sfx channel, so its request never reaches the back end and
    // only four plays are recorded.
    EXPECT_EQ(PlaysOf("hit.wav"), 4);  // four channels, then one failed search
}

TEST_F(GameSoundManagerTest, StopRealmSoundsKeepsMusic) {
    int32_t music = -1, sfx = -1;
    ASSERT_TRUE(manager->PlaySample("song.wav", "Music", &music));
    ASSERT_TRUE(manager->PlaySample("boom.wav", "Sfx", &sfx));
    // The record carries the type's pausable = 0 from the configuration.
    EXPECT_FALSE(manager->GetChannelRecords()[static_cast<size_t>(music)].pausable);
    manager->StopRealmSounds();
    EXPECT_TRUE(lib->playing[static_cast<size_t>(music)]);
    EXPECT_FALSE(lib->playing[static_cast<size_t>(sfx)]);
}

TEST_F(GameSoundManagerTest, ReverbIsConvertedAndClamped) {
    // Times go from milliseconds to seconds before the limits apply. Counting from 0, value 7
    // turns from 100 into 0.1, while value 4 turns from 50 into 0.05 and is raised to the minimum
    // of 0.1.
    const float raw[15] = {500, -20000, -100, 5000, 50, 0, 3000, 100, 1000, 500, 150, -3, 5, -50, 40000};
    std::copy(raw, raw + 15, world.reverb);
    Step();
    const std::vector<float> expected = {0, -10000, -100, 10, 0.1f, 0.1f, 1000, 0.1f, 1000, 0.1f, 100, 0, 20, -50, 20000};
    ASSERT_EQ(lib->reverb.size(), 15u);
    for (size_t i = 0; i < 15; ++i) EXPECT_FLOAT_EQ(lib->reverb[i], expected[i]) << i;
}

TEST_F(GameSoundManagerTest, ChannelsPastTheRecordsAreNeverAddressed) {
    // A reload widens the channel table; the manager keeps the records it was made with.
    dir.Write("Data/sound.lua", R"(sound = { config = { enable = 1, max_channels = 12 },
        types = { { id = "Low", channels = 8, enable = 1 }, { id = "High", channels = 4, enable = 1 } } })");
    CSoundSystem::Reload();
    // The back end's two tables are widened by hand to match, so that channels 8 to 11 lie inside
    // them.
    lib->playing.resize(12, false);
    lib->volumes.resize(12, 0);
    int32_t channel = -1;
    EXPECT_TRUE(manager->PlaySample("x.wav", "High", &channel));
    // Low takes channels 0-7, so High begins at 8, one past the last of the manager's eight
    // records.
    EXPECT_EQ(channel, 8);
    EXPECT_EQ(manager->GetChannelRecords().size(), 8u);
    // Neither call returns anything to check. What is tested is that they get through while
    // channel 8 is playing and has no record.
    manager->QueueObjectStop(nullptr);
    manager->StopRealmSounds();
}

}  // namespace
