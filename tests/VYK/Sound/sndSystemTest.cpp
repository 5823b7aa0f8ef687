/*
 * Drives the static CSoundSystem interface from configuration and XML descriptions down to a
 * recording back end. Most tests write their sound files first and then call Create, because
 * descriptions are read at creation; they then play, fade or reload and compare the returned codes
 * with what the back end recorded. Random numbers and tick times are passed in, so sample choice
 * and fades give exact results. The sound system is shared static state, and channels stay
 * occupied until something stops them, so the order of plays within a test matters.
 */
#include "SoundTestSupport.h"

#include <climits>
#include <map>

#include "support/LogCapture.h"

using namespace SoundTest;
using VYK::CSoundSystem;
using QAR::StrID;

namespace {

// The weights are 1, 1 and 2 for silence, 4 in total: half of the draws are silent and each file
// gets a quarter.
const char kTwoSamples[] = R"(<sound type="Sfx"><sample file="a.wav" frequency="1"/><sample file="b.wav" frequency="1"/>
<silence frequency="2"/></sound>)";
// The weights add up to 7. The first sample holds 5 of them, so a plain weighted draw would often
// repeat it.
const char kThreeSamples[] = R"(<sound type="Sfx" looping="1" offset="250" mindistance="700">
<sample file="a.wav" frequency="5"/><sample file="b.wav" frequency="1"/><sample file="c.wav" frequency="1"/></sound>)";

int g_next = 0;
// Yields 0, 1, 2 and so on, so a run of draws covers every weight evenly. The test sets g_next
// back to 0 before it counts.
int Counter() { return g_next++; }
// Keeps the draw at the same number, so a change of sample can only come from the rule against
// repeats.
int Always0() { return 0; }

TEST_F(SoundSystemTest, ConfigurationReadsTypesWithClampedVolumesAndConsecutiveRanges) {
    RecordingSoundLib& back = Create();
    EXPECT_EQ(back.playing.size(), 8u);
    EXPECT_EQ(back.rolloff, 2.0f);
    EXPECT_EQ(CSoundSystem::GetMaxChannels(), 8);
    EXPECT_EQ(CSoundSystem::GetSoundTypes().size(), 3u);
    EXPECT_EQ(CSoundSystem::GetTypeVolume("Sfx"), 100);
    EXPECT_EQ(CSoundSystem::GetTypeDefaultVolume("Sfx"), 100);
    EXPECT_EQ(CSoundSystem::GetTypeVolume("Voice"), 0);
    EXPECT_FALSE(CSoundSystem::IsTypePausable("Voice"));
    EXPECT_TRUE(CSoundSystem::IsTypePausable("Sfx"));
    EXPECT_TRUE(CSoundSystem::IsTypePausable("Nothing"));  // the neutral answer
    EXPECT_EQ(CSoundSystem::GetTypeVolume("Nothing"), 0);
    // Keyed by first channel, so the comparison doesn't depend on the order of the groups. Each
    // range starts where the one before ends: 0 with 2 channels, then 2 with 1, then 3 with 1.
    std::map<int32_t, int32_t> ranges;
    for (const VYK::SoundTypeChannels& group : back.groups) ranges[group.first] = group.count;
    EXPECT_EQ(ranges, (std::map<int32_t, int32_t>{{0, 2}, {2, 1}, {3, 1}}));
}

// Channel counts from the file are clamped: an absurd one would ask the back end for gigabytes.
TEST_F(SoundSystemTest, ChannelCountsAreClamped) {
    RecordingSoundLib& back = Create(R"(sound = { config = { enable = 1, max_channels = 2147483647 },
        types = { { id = "Sfx", channels = 2147483647, enable = 1 }, { id = "Voice", channels = -5, enable = 1 } } })");
    EXPECT_EQ(CSoundSystem::GetMaxChannels(), CSoundSystem::kMaxChannels);
    EXPECT_EQ(back.playing.size(), size_t(CSoundSystem::kMaxChannels));
    std::map<int32_t, int32_t> ranges;
    for (const VYK::SoundTypeChannels& group : back.groups) ranges[group.first] = group.count;
    // The huge count becomes kMaxChannels and the negative one becomes 0, so the second type gets
    // an empty range that begins right after the first.
    EXPECT_EQ(ranges, (std::map<int32_t, int32_t>{{0, CSoundSystem::kMaxChannels}, {CSoundSystem::kMaxChannels, 0}}));
}

// Reading stops at the second "Sfx": the first entry stays, "Late" is never reached, and the
// description of "boom" isn't loaded although its file exists.
TEST_F(SoundSystemTest, DuplicateTypeIdEndsReadingAndLoadsNoDescriptions) {
    WriteSound("boom", kTwoSamples);
    Create(R"(sound = { config = { enable = 1, max_channels = 4, path = "Data/Sounds" },
        types = { { id = "Sfx", channels = 1, enable = 1 }, { id = "Sfx", channels = 1 }, { id = "Late", channels = 1 } } })");
    EXPECT_EQ(CSoundSystem::GetSoundTypes().size(), 1u);
    EXPECT_FALSE(CSoundSystem::IsSoundValid("boom"));
}

TEST_F(SoundSystemTest, DescriptionsAndAliases) {
    WriteSound("three", kThreeSamples);
    // A sound is known by its bare file name, so this one is "other" without the folder. The alias
    // shares the target's object, which is why its own type "Voice" has no effect and GetSoundType
    // answers "Sfx".
    WriteSound("Sub/other", R"(<sound ref="three" type="Voice"/>)");
    WriteSound("ghost", R"(<sound ref="missing"/>)");
    // The unclosed tag comes after one complete sample, so the sound stays usable with that sample
    // alone.
    WriteSound("broken", R"(<sound type="Voice"><sample file="x.wav" frequency="2"/><oops></sound>)");
    dir.Write("Data/Sounds/notes.txt", "not a description");
    Create();
    EXPECT_TRUE(CSoundSystem::IsSoundValid("three"));
    // The empty name counts as a valid sound while a system exists; without one the answer is
    // false.
    EXPECT_TRUE(CSoundSystem::IsSoundValid(""));
    EXPECT_EQ(CSoundSystem::FindSound("other"), CSoundSystem::FindSound("three"));  // shared, not copied
    EXPECT_FALSE(CSoundSystem::IsSoundValid("ghost"));
    EXPECT_FALSE(CSoundSystem::IsSoundValid("notes"));
    // A malformed file keeps what was read before the fault.
    ASSERT_TRUE(CSoundSystem::IsSoundValid("broken"));
    EXPECT_EQ(CSoundSystem::FindSound("broken")->samples.size(), 1u);
    EXPECT_EQ(CSoundSystem::GetSoundType("other"), StrID("Sfx"));
    EXPECT_TRUE(CSoundSystem::IsSoundLooping("three"));
    EXPECT_EQ(CSoundSystem::GetSoundOffset("three"), 250);
    EXPECT_EQ(CSoundSystem::GetSoundMinDistance("three"), 700);
    // The empty name answers 1, while a description that gives no mindistance answers 1000.
    EXPECT_EQ(CSoundSystem::GetSoundMinDistance(""), 1);
    EXPECT_EQ(CSoundSystem::GetSoundMinDistance("broken"), 1000);
    EXPECT_EQ(CSoundSystem::FindSound("three")->totalWeight, 7);
}

// Particle systems lying among the descriptions are not read as sounds, and nothing is logged.
TEST_F(SoundSystemTest, ParticleFilesInTheSoundFolderAreNotDescriptions) {
    WriteSound("three", kThreeSamples);
    dir.Write("Data/Sounds/Sub/Smoke.par.xml",
              "<my:particle-system><my:behavior my:type=\"emitter\"/></my:particle-system>");
    // The upper-case ending shows that the check for particle files ignores case.
    dir.Write("Data/Sounds/Fire.PAR.XML", "<my:particle-system/>");
    // Capturing must begin before Create, since that is when the folder is read and an error would
    // be logged.
    TestSupport::LogCapture log;
    Create();
    EXPECT_TRUE(CSoundSystem::IsSoundValid("three"));
    EXPECT_FALSE(CSoundSystem::IsSoundValid("Smoke.par"));
    EXPECT_FALSE(CSoundSystem::IsSoundValid("Fire.PAR"));
    const std::string text = log.Text();
    EXPECT_EQ(text.find("Error parsing sound entity xml file"), std::string::npos) << text;
}

TEST_F(SoundSystemTest, WeightedChoiceWithSilence) {
    WriteSound("two", kTwoSamples);
    Create();
    VYK::SetSoundRandom(Counter);
    g_next = 0;
    int silent = 0;
    std::map<std::string, int> played;
    // The counter gives 400 successive numbers over a total weight of 4, which makes 100 full
    // rounds: 2 silent draws and one of each file per round, hence 200, 100 and 100.
    for (int i = 0; i < 400; ++i) {
        int32_t channel = 99;
        ASSERT_EQ(CSoundSystem::PlaySound("two", 0, &channel, -1, -1, -1, nullptr), 0);
        // A silent draw is a success: the result is 0, but no channel is used and the preset 99 is
        // overwritten with -1.
        if (channel == -1) {
            ++silent;
        } else {
            ++played[lib->plays.back().file];
            // Frees the channel at once. "Sfx" has just two, so without this the third audible
            // play would return 1 and end the test.
            CSoundSystem::StopChannel(channel);
        }
    }
    EXPECT_EQ(silent, 200);
    EXPECT_EQ(played["a.wav"], 100);
    EXPECT_EQ(played["b.wav"], 100);
}

// With the draw held at 0, three samples must still change on each choice because the last one is
// left out, while two samples may give "a.wav" twice.
TEST_F(SoundSystemTest, ThreeSamplesNeverRepeatTwoMay) {
    WriteSound("three", kThreeSamples);
    WriteSound("two", R"(<sound type="Sfx"><sample file="a.wav" frequency="1"/><sample file="b.wav" frequency="1"/></sound>)");
    Create();
    VYK::SetSoundRandom(Always0);
    QAR::RCPtr<VYK::CSound> three = CSoundSystem::FindSound("three");
    std::string last;
    for (int i = 0; i < 20; ++i) {
        const std::string file = three->ChooseSample();
        EXPECT_NE(file, last);
        last = file;
    }
    QAR::RCPtr<VYK::CSound> two = CSoundSystem::FindSound("two");
    EXPECT_STREQ(two->ChooseSample(), "a.wav");
    EXPECT_STREQ(two->ChooseSample(), "a.wav");
}

TEST_F(SoundSystemTest, PlayResults) {
    WriteSound("sfx", R"(<sound type="Sfx"><sample file="s.wav" frequency="1"/></sound>)");
    WriteSound("voice", R"(<sound type="Voice" looping="1"><sample file="v.wav" frequency="1"/></sound>)");
    WriteSound("off", R"(<sound type="Off"><sample file="o.wav" frequency="1"/></sound>)");
    WriteSound("stray", R"(<sound type="Nowhere"><sample file="o.wav" frequency="1"/></sound>)");
    Create();
    // The rows run in order and nothing is stopped between them, so each depends on the channels
    // taken before. Result 0 is success, 1 means no free channel, 3 a disabled type, and 4 an
    // unknown sound or type. The empty name succeeds without a channel.
    struct Case {
        const char* sound;
        int32_t result;
        int32_t channel;
    } cases[] = {
        {"sfx", 0, 0}, {"sfx", 0, 1}, {"sfx", 1, -1},      // no replace: full
        {"voice", 0, 2}, {"voice", 0, 2},                  // replace: the first channel again
        {"off", 3, -1}, {"stray", 4, -1}, {"unknown", 4, -1}, {"", 0, -1},
    };
    for (const Case& c : cases) {
        int32_t channel = 99;
        EXPECT_EQ(CSoundSystem::PlaySound(c.sound, 0, &channel, -1, -1, -1, nullptr), c.result) << c.sound;
        EXPECT_EQ(channel, c.channel) << c.sound;
    }
    // Just the two "sfx" and two "voice" successes reach the back end; refused plays and the empty
    // name don't.
    ASSERT_EQ(lib->plays.size(), 4u);
    EXPECT_EQ(lib->plays[0].flags, VYK::kSoundPositional | VYK::kSoundStereo);
    EXPECT_EQ(lib->plays[2].flags, VYK::kSoundStereo | VYK::kSoundLooping);
    EXPECT_EQ(lib->volumes[0], 100);  // the type's volume after each play
    // A failing back end still answers through the sound system, and no channel is handed out.
    lib->playResult = 4;
    // Both "Sfx" channels are taken by now. One has to be free, or the play would fail with 1
    // before reaching the back end.
    CSoundSystem::StopChannel(0);
    int32_t channel = 99;
    EXPECT_EQ(CSoundSystem::PlaySound("sfx", 0, &channel, -1, -1, -1, nullptr), 4);
    EXPECT_EQ(channel, -1);
}

TEST_F(SoundSystemTest, DisabledSystemRefusesEverything) {
    Create(R"(sound = { config = { enable = 0, max_channels = 2 }, types = { { id = "Sfx", channels = 2, enable = 1 } } })");
    int32_t channel = 5;
    // PlayOnType takes a file and a type directly, with no description. The type is enabled here,
    // so the 3 comes from the switch for the whole system.
    EXPECT_EQ(CSoundSystem::PlayOnType(nullptr, "x.wav", "Sfx", 0, false, &channel, -1, -1, -1, 1000, nullptr), 3);
    EXPECT_EQ(channel, -1);
}

TEST_F(SoundSystemTest, FadesAtInjectedTimes) {
    Create();
    int32_t channel = -1;
    ASSERT_EQ(CSoundSystem::PlayOnType(nullptr, "a.wav", "Sfx", 0, false, &channel, -1, -1, -1, 1000, nullptr), 0);
    ASSERT_EQ(channel, 0);
    // Sets the time from which the next fade counts, so its start is 1000 and its end 2000.
    EXPECT_TRUE(CSoundSystem::Update(1000));
    CSoundSystem::FadeChannelVolume(0, 0, 1000, true);
    struct Step {
        int32_t now;
        int32_t volume;
        bool playing;
    } steps[] = {{1250, 75, true}, {1500, 50, true}, {2000, 0, true}, {2001, 0, false}};
    for (const Step& s : steps) {
        CSoundSystem::Update(s.now);
        EXPECT_EQ(lib->volumes[0], s.volume) << s.now;
        EXPECT_EQ(lib->playing[0], s.playing) << s.now;
    }
    // A fade to the current volume without a running fade does nothing; a fade of duration 0 (or a
    // negative one) sets the volume at once and cancels the running fade.
    ASSERT_EQ(CSoundSystem::PlayOnType(nullptr, "a.wav", "Sfx", 0, false, &channel, -1, -1, -1, 1000, nullptr), 0);
    CSoundSystem::FadeChannelVolume(0, 100, 500, true);
    CSoundSystem::Update(5000);
    EXPECT_TRUE(lib->playing[0]);
    CSoundSystem::FadeChannelVolume(0, 20, 1000, true);
    CSoundSystem::FadeChannelVolume(0, 60, -3, true);
    CSoundSystem::Update(5500);
    EXPECT_EQ(lib->volumes[0], 60);
    CSoundSystem::Update(7000);
    EXPECT_TRUE(lib->playing[0]);
}

TEST_F(SoundSystemTest, FadeAcrossTickWrapAndStopAllFades) {
    Create();
    int32_t channel = -1;
    ASSERT_EQ(CSoundSystem::PlayOnType(nullptr, "a.wav", "Sfx", 0, false, &channel, -1, -1, -1, 1000, nullptr), 0);
    // Adding 500 to this tick goes one past INT_MAX and wraps to INT_MIN. The elapsed time must
    // still come out as 500, half of the fade, so the volume is 50.
    CSoundSystem::Update(INT_MAX - 499);
    CSoundSystem::FadeChannelVolume(0, 0, 1000, false);
    CSoundSystem::Update(INT_MIN);  // 500 ms later, after the tick wrapped
    EXPECT_EQ(lib->volumes[0], 50);
    EXPECT_TRUE(lib->playing[0]);
    // Ends the fade early and stops its channel too, instead of leaving it at half volume.
    CSoundSystem::StopAllFades();
    EXPECT_FALSE(lib->playing[0]);
}

TEST_F(SoundSystemTest, ReloadStopsChannelsRereadsAndClearsCaches) {
    RecordingSoundLib& back = Create();
    CSoundSystem::SetTypeVolume("Sfx", 40);
    // Must be written before Reload, which reads the file again.
    dir.Write("Data/sound.lua", R"(sound = { config = { enable = 1, max_channels = 12, rolloff_factor = 3 },
        types = { { id = "Sfx", channels = 12, enable = 1 } } })");
    CSoundSystem::Reload();
    // One stop for each of the eight channels the back end was created with. The new limit of 12
    // doesn't enlarge that table.
    EXPECT_EQ(back.stops.size(), 8u);
    EXPECT_EQ(back.clearedCaches, 1);
    EXPECT_EQ(back.rolloff, 3.0f);
    // The 40 set at run time is lost, because the types are built again from the file.
    EXPECT_EQ(CSoundSystem::GetTypeVolume("Sfx"), 100);
    // The type now reaches past the back end's table: the back end refuses the outside channels.
    int32_t channel = -1;
    // Takes channels 0 to 7, so the next play gets 8, the first index outside the back end's
    // table.
    for (int i = 0; i < 8; ++i) CSoundSystem::PlayOnType(nullptr, "a.wav", "Sfx", 0, false, &channel, -1, -1, -1, 1, nullptr);
    back.playResult = 4;
    EXPECT_EQ(CSoundSystem::PlayOnType(nullptr, "a.wav", "Sfx", 0, false, &channel, -1, -1, -1, 1, nullptr), 4);
    EXPECT_EQ(back.plays.back().channel, 8);
}

TEST_F(SoundSystemTest, SilentBackEndServesWhenTheDeviceFails) {
    dir.Write("Data/sound.lua", kConfig);
    RecordingSoundLib* failing = new RecordingSoundLib;
    failing->initResult = false;
    // The system owns the back end passed in and deletes it when its initialisation fails, so the
    // pointer must not be used after this line.
    VYK::CreateSoundSystem(failing, nullptr);  // replaced and deleted
    int32_t channel = -1;
    EXPECT_EQ(CSoundSystem::PlayOnType(nullptr, "a.wav", "Sfx", 0, false, &channel, -1, -1, -1, 1, nullptr), 0);
    EXPECT_EQ(channel, 0);
    // The silent back end gives a fixed length of 1000 without needing the file.
    EXPECT_EQ(CSoundSystem::GetSampleLength("a.wav"), 1000);
    EXPECT_EQ(CSoundSystem::GetChannelVolume(0), 100);
    EXPECT_EQ(CSoundSystem::GetChannelVolume(-1), 0);
    // With eight channels the valid indices are 0 to 7; -1 and 8 both answer 0.
    EXPECT_EQ(CSoundSystem::GetChannelVolume(8), 0);
    CSoundSystem::SetChannelVolume(1000, 5);  // outside the table: ignored
    EXPECT_TRUE(CSoundSystem::Update(1));
}

// Create is never called here. Each query must give a harmless answer, and a play returns 2 and
// still writes -1 to the channel.
TEST_F(SoundSystemTest, NeutralAnswersWithoutASoundSystem) {
    int32_t channel = 7;
    EXPECT_EQ(CSoundSystem::PlaySound("x", 0, &channel, -1, -1, -1, nullptr), 2);
    EXPECT_EQ(channel, -1);
    EXPECT_FALSE(CSoundSystem::IsChannelPlaying(0));
    EXPECT_EQ(CSoundSystem::GetChannelVolume(0), 0);
    EXPECT_FALSE(CSoundSystem::Update(5));
    EXPECT_TRUE(CSoundSystem::IsTypePausable("x"));
    EXPECT_FALSE(CSoundSystem::IsSoundValid(""));
    EXPECT_EQ(CSoundSystem::GetSoundMinDistance("x"), 1);
    EXPECT_EQ(CSoundSystem::GetSoundLength("x"), 0);
    EXPECT_TRUE(CSoundSystem::GetSoundTypes().empty());
    EXPECT_FALSE(CSoundSystem::FindSound("x"));
}

TEST_F(SoundSystemTest, SoundLengthIsTheLongestSampleOnce) {
    WriteSound("three", kThreeSamples);
    RecordingSoundLib& back = Create();
    back.length = 2500;
    EXPECT_EQ(CSoundSystem::GetSoundLength("three"), 2500);
    back.length = 9000;
    // The first answer is kept: the back end now reports 9000, but the sound stays at 2500.
    EXPECT_EQ(CSoundSystem::GetSoundLength("three"), 2500);
}

}  // namespace
