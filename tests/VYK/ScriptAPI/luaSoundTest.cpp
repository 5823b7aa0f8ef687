// The sound globals over the recording back end and a fake sound world: what plays, the neutral
// answers without a sound system, fades driven by the sound clock, the attached-sound states, the
// argument forms and the false results of refused channel calls.
#include "VYK/ScriptAPI/luaSound.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Sound/SoundTestSupport.h"
#include "VYK/Sound/sndGameSoundManager.h"

namespace {

using ScriptTest::Texts;
using SoundTest::RecordingSoundLib;
using VYK::CSoundSystem;
using VYK::GameSoundManager;

// The channel numbers in the tests follow from this table: the types take channels in order, so
// Sfx holds 0 and 1, Amb holds 2 and Music holds 3, which uses up max_channels = 4. Only Sfx
// states a volume, and its 80 is the default that the type volume test reads back.
const char kScriptConfig[] = R"(
sound = { config = { enable = 1, max_channels = 4, path = "Data/Sounds" },
  types = {
    { id = "Sfx", channels = 2, enable = 1, volume = 80 },
    { id = "Amb", channels = 1, enable = 1 },
    { id = "Music", channels = 1, enable = 1 },
  } }
)";

// Each test gets a Lua state with the sound functions registered but no sound system; a test that
// needs one calls Start first. Scripts then reach the sound system and the manager, while the test
// looks at the same calls from below, through lib->plays, the manager's records and the sound
// clock moved by CSoundSystem::Update.
class SoundScript : public SoundTest::SoundSystemTest {
protected:
    void SetUp() override {
        SoundSystemTest::SetUp();
        VYK::RegisterSoundFunctions(L);
        VYK::RegisterSoundTestFunctions(L);
    }
    void TearDown() override {
        // Emptying the slot lets go of the manager while the fake world it was built on still
        // exists, and before the base class takes down the sound system.
        VYK::SetGameSoundManager(nullptr);
        SoundSystemTest::TearDown();
    }
    // The sound system with two descriptions and the game's sound manager over the fake world.
    void Start() {
        // hit is a plain Sfx sound and wind a looping Amb one, so the two differ both in channel
        // type and in the looping answer.
        WriteSound("hit", R"(<sound type="Sfx"><sample file="hit.wav" frequency="1"/></sound>)");
        WriteSound("wind", R"(<sound type="Amb" looping="1"><sample file="wind.wav" frequency="1"/></sound>)");
        Create(kScriptConfig);
        manager = new GameSoundManager(world);
        VYK::SetGameSoundManager(manager);
    }
    // Joins the results with single spaces, so three results 0, 1 and -1 read "0 1 -1". A call
    // without results gives the empty string, which a single empty result would give too.
    std::string One(const std::string& code) {
        const Texts results = Results(code);
        std::string out;
        for (const std::string& r : results) out += (out.empty() ? "" : " ") + r;
        return out;
    }

    SoundTest::FakeWorld world;
    GameSoundManager* manager = nullptr;  // owned by the game's slot
};

// Start is not called here, so the functions must cope with neither a sound system nor a manager.
TEST_F(SoundScript, ConstantsAndNeutralAnswersWithoutASoundSystem) {
    EXPECT_EQ(One("return const.SoundMaxVolume, const.MAX_SOUND_MOMENTS"), "100 12");
    EXPECT_EQ(One("return PlaySound('hit'), PlaySample('a.wav', 'Sfx')"), "-1 -1");
    EXPECT_EQ(One("return GetSampleLength('a.wav'), IsSoundValid('hit'), IsSoundLooping('wind'), #GetSoundTypes()"),
              "0 false false 0");
    EXPECT_EQ(One("return GetTypeVolume('Sfx'), GetTypeDefaultVolume('Sfx'), GetMaxChannels()"), "0 0 0");
    EXPECT_EQ(One("return IsChannelPlaying(0), GetChannelVolume(0)"), "false 0");
    // No manager either: the attached sounds answer false and change nothing.
    EXPECT_EQ(One("AttachSound('wind', 1, 2, 3) StopAttachedSound('wind') PlayAttachedSound('wind') ShowListener() "
                  "ReloadSounds() TestSound('t.wav') return IsSoundAttached('wind'), IsAttachedSoundPlaying('wind')"),
              "false false");
    // A missing sound system is a normal state for scripts: the neutral answers come without an
    // error report.
    EXPECT_EQ(Reported(), "");
}

TEST_F(SoundScript, PlaysDescriptionsSamplesAndTypes) {
    Start();
    // Two plays fill both Sfx channels, so the third finds none free and gives -1, the same answer
    // as an unknown name.
    EXPECT_EQ(One("return PlaySound('hit'), PlaySound('hit'), PlaySound('hit'), PlaySound('nothing')"), "0 1 -1 -1");
    EXPECT_EQ(One("return PlaySample('w.wav', 'Amb'), PlaySample('w.wav', 'Nowhere')"), "2 -1");
    // The records are indexed by channel number, so entry 2 is the sample just played on the Amb
    // channel.
    EXPECT_EQ(manager->GetChannelRecords()[2].type, QAR::StrID("Amb"));
    Run("TestSound('t.wav')");
    EXPECT_EQ(lib->plays.back().file, "t.wav");
    EXPECT_EQ(lib->plays.back().channel, 3);  // the Music type's channel
    EXPECT_EQ(One("return IsSoundValid('hit'), IsSoundValid('x'), IsSoundLooping('wind'), IsSoundLooping('hit')"),
              "true false true false");
    // The script sorts the names first, so the test does not depend on the order in which
    // GetSoundTypes lists them.
    EXPECT_EQ(One("local t = GetSoundTypes() table.sort(t) return table.concat(t, ','), GetMaxChannels()"),
              "Amb,Music,Sfx 4");
    // The new type volume reaches channel 0, which is already playing, while the default stays at
    // the configured 80. An unknown type answers 0.
    EXPECT_EQ(One("SetTypeVolume('Sfx', 30) return GetTypeVolume('Sfx'), GetTypeDefaultVolume('Sfx'), "
                  "GetTypeDefaultVolume('x'), GetChannelVolume(0)"),
              "30 80 0 30");
    EXPECT_EQ(One("StopType('Sfx') return IsChannelPlaying(0), IsChannelPlaying(1), IsChannelPlaying(2)"),
              "false false true");
    EXPECT_EQ(One("return GetSampleLength('w.wav')"), "1000");
    EXPECT_EQ(Reported(), "");
}

// PlaySound answers -1 when nothing plays, and a script may hand that straight to the channel
// calls. Channel 0 plays at volume 40 as a witness: the calls on -1 must leave it alone and report
// nothing.
TEST_F(SoundScript, ChannelMinusOneIsNoChannel) {
    Start();
    Run("PlaySound('hit') SetChannelVolume(0, 40)");
    EXPECT_EQ(One("SetChannelVolume(-1, 7) StopChannel(-1) FadeChannelVolume(-1, 0, 0, true) "
                  "return IsChannelPlaying(-1), GetChannelVolume(-1), IsChannelPlaying(0), GetChannelVolume(0)"),
              "false 0 true 40");
    EXPECT_EQ(One("StopChannel(0) return IsChannelPlaying(0)"), "false");
    EXPECT_EQ(Reported(), "");
}

TEST_F(SoundScript, FadesFollowTheSoundClock) {
    Start();
    ASSERT_EQ(One("return PlaySound('hit')"), "0");
    Run("SetChannelVolume(0, 100)");
    // The clock is set before the fade begins, so the fade runs from 1000 to 2000. At 1500 it is
    // halfway from 100 to 0, hence the 50 below.
    CSoundSystem::Update(1000);
    Run("FadeChannelVolume(0, 0, 1000, true)");
    CSoundSystem::Update(1500);
    EXPECT_EQ(One("return GetChannelVolume(0), IsChannelPlaying(0)"), "50 true");
    CSoundSystem::Update(2001);  // past the end: the fade goes and stops its channel
    EXPECT_EQ(One("return IsChannelPlaying(0)"), "false");
    // Duration 0 sets the volume at once and cancels the running fade.
    ASSERT_EQ(One("return PlaySound('hit')"), "0");
    // The first fade would bring the volume to about 60 by time 2500, halfway from 100 to 20.
    // Reading 0 after that update shows it was cancelled, and the false argument leaves the silent
    // channel playing.
    Run("SetChannelVolume(0, 100) FadeChannelVolume(0, 20, 1000, false) FadeChannelVolume(0, 0, 0, false)");
    EXPECT_EQ(One("return GetChannelVolume(0)"), "0");
    CSoundSystem::Update(2500);
    EXPECT_EQ(One("return GetChannelVolume(0), IsChannelPlaying(0)"), "0 true");
    EXPECT_EQ(Reported(), "");
}

TEST_F(SoundScript, AttachedSoundsStopPlayAndReattach) {
    Start();
    Run("AttachSound('wind', 10, 5, 2000)");
    EXPECT_EQ(One("return IsSoundAttached('wind'), IsAttachedSoundPlaying('wind'), IsSoundAttached('x')"),
              "true true false");
    // This pointer is read until the end of the test, so stopping, restarting and attaching again
    // must all update the same record in place.
    const VYK::AttachedSound* wind = manager->FindAttached("wind");
    ASSERT_NE(wind, nullptr);
    EXPECT_EQ(wind->height, 10.0f);
    EXPECT_EQ(wind->heightRange, 5.0f);
    EXPECT_EQ(wind->interval, 2000);
    // AttachSound was given no fade time, so this is the record's default; the one-argument stop
    // further down leaves it unchanged.
    EXPECT_EQ(wind->fadeTime, 5000);

    // A playing record ignores a new sound name; a stopping one takes it and restarts.
    Run("PlayAttachedSound('wind', 'gust')");
    EXPECT_EQ(wind->oneShot, "");
    Run("StopAttachedSound('wind')");
    EXPECT_EQ(One("return IsAttachedSoundPlaying('wind')"), "false");
    EXPECT_EQ(wind->fadeTime, 5000);
    Run("PlayAttachedSound('wind', 'gust')");
    EXPECT_EQ(One("return IsAttachedSoundPlaying('wind')"), "true");
    EXPECT_EQ(wind->oneShot, "gust");

    // The fade-out time of the two-argument form; the one-argument restart keeps the name.
    Run("StopAttachedSound('wind', 300) PlayAttachedSound('wind')");
    EXPECT_EQ(wind->fadeTime, 300);
    EXPECT_EQ(wind->oneShot, "gust");
    EXPECT_EQ(One("return IsAttachedSoundPlaying('wind')"), "true");

    // Attaching again replaces the parameters and restarts a stopping record.
    Run("StopAttachedSound('wind') AttachSound('wind', 1, 2, 3) SetAttachedSoundVolume('wind', 40)");
    EXPECT_EQ(One("return IsAttachedSoundPlaying('wind')"), "true");
    EXPECT_EQ(wind->height, 1.0f);
    EXPECT_EQ(wind->interval, 3);
    EXPECT_EQ(wind->volume, 40);
    // Calls on a name that was never attached are ignored: they create no record and report no
    // error.
    Run("SetAttachedSoundVolume('none', 5) PlayAttachedSound('none') StopAttachedSound('none')");
    EXPECT_EQ(One("return IsSoundAttached('none')"), "false");
    EXPECT_EQ(Reported(), "");
}

// Each row pairs a bad call with its result and a part of the report. Calls that normally answer
// or act on a channel give false, while those with an empty result return nothing at all.
TEST_F(SoundScript, RefusedCallsReportAndGiveTheirErrorResults) {
    Start();
    const struct {
        const char* call;
        const char* result;
        const char* message;
    } cases[] = {
        {"IsSoundValid()", "false", "1 expected, got 0"},
        {"IsSoundLooping(1, 2)", "false", "1 expected, got 2"},
        {"StopType()", "false", "1 expected, got 0"},
        {"IsChannelPlaying('a')", "false", "'number' expected"},
        {"GetChannelVolume({})", "false", "'number' expected"},
        {"SetChannelVolume(0)", "false", "2 expected, got 1"},
        {"StopChannel()", "false", "1 expected, got 0"},
        {"FadeChannelVolume(0, 0, 0)", "false", "4 expected, got 3"},
        {"SetAttachedSoundVolume('wind')", "false", "2 expected, got 1"},
        {"PlaySound()", "", "1 expected, got 0"},
        {"AttachSound('wind', 1, 2)", "", "4 expected, got 3"},
        // The forms chosen by count.
        {"StopAttachedSound('wind', 1, 2)", "", "2 expected, got 3"},
        {"StopAttachedSound()", "", "2 expected, got 0"},
        {"PlayAttachedSound('wind', 'a', 'b')", "", "1 expected, got 3"},
        {"PlayAttachedSound('wind', {})", "", "'string' expected"},
    };
    // The count in a message belongs to the form the call fell into. StopAttachedSound with 0 or 3
    // arguments ends in its two-argument form, so it names 2, whereas PlayAttachedSound with 3
    // ends in its one-argument form and names 1.
    for (const auto& c : cases) {
        EXPECT_EQ(One(std::string("return ") + c.call), c.result) << c.call;
        EXPECT_NE(Reported().find(c.message), std::string::npos) << c.call;
    }
    // Arguments are checked before anything is played, so no refused call reached the back end.
    EXPECT_TRUE(lib->plays.empty());
}

}  // namespace
