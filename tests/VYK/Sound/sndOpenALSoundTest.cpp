/*
 * Checks the OpenAL back end by rendering its output into memory through a loopback device, so the
 * sound itself is measured and no audio hardware is needed. The tests play generated files on
 * numbered channels, render blocks with an update after each, and examine the samples: the ramp's
 * level tells the position in the file, and the energy of each side tells silence from sound and
 * left from right. Playback time advances by rendering, not by the clock. The device pointer is
 * good only while the back end that owns the device lives.
 */
#include "SoundTestSupport.h"

#include <cmath>
#include <cstring>

#include "VYK/Sound/sndOpenALSound.h"
#include "support/ToneOgg.h"

using namespace SoundTest;
using VYK::COpenALSound;

namespace {

// Used for the generated files and the device alike, so one frame of a file is one rendered frame
// and positions compare directly.
constexpr int32_t kRate = 44100;
constexpr uint32_t kChunk = 2048;  // frames rendered between two updates

// A mono 16-bit WAV file of the samples.
std::string Wav(const std::vector<int16_t>& samples, int32_t rate = kRate, int channels = 1) {
    // Appends the low byte first, as WAV files need on any host: 44100 is 0xAC44 and goes out as
    // 44 AC.
    auto le = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::string s = "RIFF";
    // The RIFF size leaves out its own 8 bytes of header: 4 for "WAVE", 24 for the format chunk
    // and 8 for the data chunk's header make 36.
    le(s, 36 + data, 4);
    s += "WAVEfmt ";
    // A format chunk of 16 bytes: PCM, channels, rate, bytes per second, bytes per frame and bits
    // per sample. Mono at 44100 gives 88200 bytes per second and 2 per frame.
    le(s, 16, 4);
    le(s, 1, 2);
    le(s, static_cast<uint32_t>(channels), 2);
    le(s, static_cast<uint32_t>(rate), 4);
    le(s, static_cast<uint32_t>(rate * 2 * channels), 4);
    le(s, static_cast<uint32_t>(2 * channels), 2);
    le(s, 16, 2);
    s += "data";
    le(s, data, 4);
    for (int16_t v : samples) le(s, static_cast<uint16_t>(v), 2);
    return s;
}

// One second whose sample i is i / 2: the rendered level tells which frame is playing.
std::string Ramp() {
    std::vector<int16_t> samples(kRate);
    // Halving keeps the rise within 16 bits: the last sample is 22049, while i itself would pass
    // 32767 and wrap.
    for (int i = 0; i < kRate; ++i) samples[static_cast<size_t>(i)] = static_cast<int16_t>(i / 2);
    return Wav(samples);
}

std::string Tone(int32_t ms = 1000) {
    std::vector<int16_t> samples(static_cast<size_t>(kRate) * ms / 1000);
    // 0.0627 radians per frame is about 440 Hz at this rate.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(12000 * std::sin(i * 0.0627));
    return Wav(samples);
}

class OpenALSoundTest : public SoundSystemTest {
protected:
    void SetUp() override {
        SoundSystemTest::SetUp();
        dir.Write("Sounds/ramp.wav", Ramp());
        dir.Write("Sounds/tone.wav", Tone());
    }
    void TearDown() override {
        // Releases the back end, and its device with it, while the temporary root still exists.
        owned.reset();
        SoundSystemTest::TearDown();
    }
    COpenALSound::DeviceOpener Loopback() {
        return [this](int32_t voices) {
            auto device = Snd::Device::OpenLoopback(voices, kRate);
            // The plain pointer is kept because ownership goes to the back end with the return.
            // The lambda also writes to the fixture, so the fixture must outlive any use of the
            // opener.
            this->device = device.get();
            return device;
        };
    }
    // A back end of its own over a loopback device.
    COpenALSound& Make(int32_t channels = 4) {
        owned = std::make_unique<COpenALSound>(Loopback());
        // Init calls the opener, which sets `device`. Render needs both `device` and `back`, so
        // Make has to come first.
        EXPECT_TRUE(owned->Init(channels, nullptr));
        back = owned.get();
        return *owned;
    }
    // Renders frames in steps, updating the back end between them; stereo interleaved.
    std::vector<float> Render(uint32_t frames) {
        std::vector<float> out(static_cast<size_t>(frames) * 2);
        for (uint32_t done = 0; done < frames; done += kChunk) {
            // The last step renders only what is left: 66150 frames are 32 steps of 2048 and one
            // of 614.
            const uint32_t n = std::min(kChunk, frames - done);
            device->Render(out.data() + static_cast<size_t>(done) * 2, n);
            back->Update();
        }
        return out;
    }
    // The ramp's frame at the start of the rendered block, from the level and slope around frame k.
    static double StartFrame(const std::vector<float>& out, size_t k) {
        // On the ramp, level divided by slope is the frame in the file, whatever the volume.
        // Playback from 22050 read at k = 600 gives 22650, less 600 is 22050. The block must be
        // audible, hold frame k + 400 and not cross a loop's end before it.
        const double slope = (out[2 * (k + 400)] - out[2 * k]) / 400.0;  // level per frame
        return out[2 * k] / slope - static_cast<double>(k);
    }
    // Side 0 is left and 1 is right. The sum is not divided by the length, so compare only blocks
    // of equal size.
    static double Energy(const std::vector<float>& out, int side) {
        double sum = 0;
        for (size_t i = static_cast<size_t>(side); i < out.size(); i += 2) sum += out[i] * out[i];
        return sum;
    }

    std::unique_ptr<COpenALSound> owned;
    COpenALSound* back = nullptr;
    Snd::Device* device = nullptr;
};

TEST_F(OpenALSoundTest, OffsetsWrapInLoopsAndEndOthers) {
    COpenALSound& lib = Make();
    struct Case {
        int32_t offset;
        uint32_t flags;
        int32_t span;
        int32_t result;
        double startFrame;
    } cases[] = {
        {2500, VYK::kSoundLooping, -1, 0, 22050},  // 2500 ms into a 1000 ms loop starts at 500
        {2500, 0, -1, 2, 0},                       // past the end of a sound that does not loop
        {1000, 0, -1, 2, 0},
        {250, 0, -1, 0, 11025},
        {2000, 0, 3000, 0, 0},                     // inside the span of a shorter sound: from the start
        {-40, 0, -1, 0, 0},
    };
    for (const Case& c : cases) {
        // Empties the channel first, so that a refused case finds it silent because of its own
        // Play and not because of an earlier sound.
        lib.Stop(0);
        ASSERT_EQ(lib.Play(0, "Sounds/ramp.wav", c.offset, c.flags, -1, -1, c.span, 1000, nullptr), c.result) << c.offset;
        if (c.result != 0) {
            EXPECT_FALSE(lib.IsPlaying(0));
            continue;
        }
        const std::vector<float> out = Render(kChunk);
        // 30 frames are about 0.7 ms.
        EXPECT_NEAR(StartFrame(out, 600), c.startFrame, 30.0) << c.offset;
    }
}

TEST_F(OpenALSoundTest, SoundsRunOutUnlessTheyLoop) {
    COpenALSound& lib = Make();
    ASSERT_EQ(lib.Play(0, "Sounds/tone.wav", 0, 0, -1, -1, -1, 1000, nullptr), 0);
    ASSERT_EQ(lib.Play(1, "Sounds/tone.wav", 0, VYK::kSoundLooping, -1, -1, -1, 1000, nullptr), 0);
    ASSERT_EQ(lib.Play(2, "Sounds/tone.wav", 0, VYK::kSoundLooping, 100, 300, -1, 1000, nullptr), 0);
    // One and a half seconds outlast the one-second tone, so only the loops can still be running.
    Render(kRate * 3 / 2);
    EXPECT_FALSE(lib.IsPlaying(0));
    EXPECT_TRUE(lib.IsPlaying(1));
    EXPECT_TRUE(lib.IsPlaying(2));
    // Looping turned off: the sound plays to its end and stops.
    EXPECT_EQ(lib.SetLoop(1, -1, -1), 0);
    EXPECT_EQ(lib.SetLoop(2, -1, -1), 0);
    Render(kRate * 3 / 2);
    EXPECT_FALSE(lib.IsPlaying(1));
    EXPECT_FALSE(lib.IsPlaying(2));
}

TEST_F(OpenALSoundTest, PausedChannelsHoldTheirPlace) {
    COpenALSound& lib = Make();
    ASSERT_EQ(lib.Play(0, "Sounds/tone.wav", 0, 0, -1, -1, -1, 1000, nullptr), 0);
    lib.SetPaused(0, true);
    // Two seconds are twice the tone's length, so it would have run out if the pause did not hold
    // its position.
    const std::vector<float> silent = Render(kRate * 2);
    EXPECT_EQ(Energy(silent, 0), 0.0);
    EXPECT_TRUE(lib.IsPlaying(0));
    lib.SetPaused(0, false);
    EXPECT_GT(Energy(Render(kChunk), 0), 0.0);
}

TEST_F(OpenALSoundTest, WavNameFallsBackToOggAndFailedNamesWaitForClearCaches) {
    dir.Write("Sounds/voice.ogg", std::string(reinterpret_cast<const char*>(kToneOgg), sizeof kToneOgg));
    COpenALSound& lib = Make();
    EXPECT_NEAR(lib.GetLength("Sounds/voice.wav"), 1000, 2);
    ASSERT_EQ(lib.Play(0, "Sounds/voice.wav", 0, 0, -1, -1, -1, 1000, nullptr), 0);
    EXPECT_GT(Energy(Render(kChunk * 4), 0), 1.0);

    EXPECT_EQ(lib.Play(1, "Sounds/late.wav", 0, 0, -1, -1, -1, 1000, nullptr), 4);
    EXPECT_TRUE(lib.HasFailed("Sounds/late.wav"));
    dir.Write("Sounds/late.wav", Tone());
    // The file exists by now, but the failed name is remembered and not tried again until
    // ClearCaches.
    EXPECT_EQ(lib.Play(1, "Sounds/late.wav", 0, 0, -1, -1, -1, 1000, nullptr), 4);
    // This is the failure code 4, not a length of 4 ms.
    EXPECT_EQ(lib.GetLength("Sounds/late.wav"), 4);
    lib.ClearCaches();
    EXPECT_EQ(lib.Play(1, "Sounds/late.wav", 0, 0, -1, -1, -1, 1000, nullptr), 0);

    dir.Write("a.wa", Tone());
    EXPECT_EQ(lib.Play(1, "a.wa", 0, 0, -1, -1, -1, 1000, nullptr), 4);  // too short a name to be a sound file
    // The opening marks are those of a WAV file, but no usable format or data follows.
    dir.Write("Sounds/junk.wav", "RIFF....WAVEjunk");
    EXPECT_EQ(lib.Play(1, "Sounds/junk.wav", 0, 0, -1, -1, -1, 1000, nullptr), 4);
}

TEST_F(OpenALSoundTest, ChannelsOutsideTheTableAreNeverTouched) {
    COpenALSound& lib = Make(2);
    // Just below the table, just past its end, and far outside.
    for (int32_t channel : {-1, 2, 1000}) {
        EXPECT_EQ(lib.Play(channel, "Sounds/tone.wav", 0, 0, -1, -1, -1, 1000, nullptr), 4);
        EXPECT_FALSE(lib.IsPlaying(channel));
        lib.SetVolume(channel, 50);
        EXPECT_EQ(lib.GetVolume(channel), 0);
        lib.Stop(channel);
        lib.SetPaused(channel, true);
        // Unlike Play, SetLoop answers 0 for a channel that does not exist.
        EXPECT_EQ(lib.SetLoop(channel, 1, 2), 0);
        const float at[3] = {1, 2, 3};
        lib.SetPosition(channel, at);
    }
    EXPECT_EQ(lib.GetChannelCount(), 2);
}

TEST_F(OpenALSoundTest, TooFewVoicesOrNoDeviceFailsInit) {
    // An opener that yields no device must make Init fail.
    COpenALSound none([](int32_t) { return std::unique_ptr<Snd::Device>(); });
    EXPECT_FALSE(none.Init(4, nullptr));
    // The device offers two voices for the four channels asked for.
    COpenALSound small([](int32_t) { return Snd::Device::OpenLoopback(2, kRate); });
    EXPECT_FALSE(small.Init(4, nullptr));
}

TEST_F(OpenALSoundTest, ASoundOnTheListenersRightPlaysRight) {
    COpenALSound& lib = Make();
    // The second point is looked at, not a direction: it lies further along y, which makes +x the
    // right-hand side.
    const float listener[3] = {10, 20, 5}, lookNorth[3] = {10, 25, 2};
    lib.SetListener(listener, lookNorth);
    const float east[3] = {15, 20, 5}, west[3] = {5, 20, 5};
    ASSERT_EQ(lib.Play(0, "Sounds/tone.wav", 0, VYK::kSoundPositional | VYK::kSoundLooping, -1, -1, -1, 100, east), 0);
    std::vector<float> out = Render(kChunk * 4);
    // Four times the energy is twice the amplitude, a clear lean to one side.
    EXPECT_GT(Energy(out, 1), 4 * Energy(out, 0));
    lib.SetPosition(0, west);
    // This block is rendered and dropped, so that the change of position does not blur the
    // measurement.
    Render(kChunk);
    out = Render(kChunk * 4);
    EXPECT_GT(Energy(out, 0), 4 * Energy(out, 1));
    // Facing south, the east lies to the left.
    const float lookSouth[3] = {10, 15, 5};
    lib.SetListener(listener, lookSouth);
    // The sound was last placed in the west, so it has to go back east for this check.
    lib.SetPosition(0, east);
    Render(kChunk);
    out = Render(kChunk * 4);
    EXPECT_GT(Energy(out, 0), 4 * Energy(out, 1));
}

TEST_F(OpenALSoundTest, GroupsFollowTheTypesMusicInAnyCase) {
    dir.Write("Data/sound.lua", R"(sound = { config = { enable = 1, max_channels = 5 }, types = {
        { id = "MUSIC", channels = 1, enable = 1, reverb = 1, compressor = 1 },
        { id = "Both", channels = 1, enable = 1, reverb = 1, compressor = 1 },
        { id = "Wet", channels = 1, enable = 1, reverb = 1 },
        { id = "Squeezed", channels = 1, enable = 1, compressor = 1 },
        { id = "Dry", channels = 1, enable = 1 } } })");
    // The sound system owns this back end, so `owned` and `back` stay null and Render cannot be
    // used here.
    VYK::CreateSoundSystem(new COpenALSound(Loopback()), nullptr);
    const Snd::Group expected[] = {Snd::Group::Music, Snd::Group::ReverbCompressor, Snd::Group::Reverb,
                                   Snd::Group::Compressor, Snd::Group::Dry};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(device->GetGroup(i), Snd::Group::Dry);  // nothing routed before a sound plays
    }
    for (const char* type : {"MUSIC", "Both", "Wet", "Squeezed", "Dry"}) {
        int32_t channel = -1;
        ASSERT_EQ(VYK::CSoundSystem::PlayOnType(nullptr, "Sounds/tone.wav", type, 0, false, &channel, -1, -1, -1, 1000,
                                                 nullptr),
                  0);
        // Each type has one channel, in the order listed, so the channel number also picks the
        // expected group.
        EXPECT_EQ(device->GetGroup(channel), expected[channel]) << type;
    }
    EXPECT_TRUE(device->HasEffects());
}

TEST(SoundReverb, ValuesAreConvertedAndClamped) {
    // `low` holds values at or below the limits, `high` at or above them, and `mid` values that
    // come through unclamped.
    const float low[15] = {-20000, -20000, -20000, -1, 0, 0, -20000, -1, -20000, -1, -5, -5, 1, -20000, 1};
    const float high[15] = {0, 0, 0, 20, 50, 5, 2000, 1, 3000, 1, 200, 200, 30000, 0, 30000};
    const float mid[15] = {0, -2000, -1000, 1, 1.5f, 0.8f, -1000, 0.02f, 200, 0.04f, 50, 100, 5000, -2000, 250};
    Snd::EaxReverb r = Snd::ReverbFromValues(low);
    EXPECT_NEAR(r.gain, 0.0f, 1e-6f);  // -20000 mB is 1e-10
    EXPECT_FLOAT_EQ(r.decayTime, 0.1f);
    EXPECT_FLOAT_EQ(r.decayHFRatio, 0.1f);
    EXPECT_EQ(r.diffusion, 0.0f);
    EXPECT_EQ(r.hfReference, 1000.0f);
    EXPECT_EQ(r.lfReference, 20.0f);
    r = Snd::ReverbFromValues(high);
    EXPECT_EQ(r.gain, 1.0f);
    EXPECT_EQ(r.roomRolloff, 10.0f);
    EXPECT_EQ(r.decayTime, 20.0f);
    // 2000 mB would be a gain of 10, held at 3.16. The late reverb's 3000 mB would be about 31.6,
    // held at 10.
    EXPECT_FLOAT_EQ(r.reflectionsGain, 3.16f);
    EXPECT_FLOAT_EQ(r.reflectionsDelay, 0.3f);
    EXPECT_FLOAT_EQ(r.lateReverbGain, 10.0f);
    EXPECT_FLOAT_EQ(r.lateReverbDelay, 0.1f);
    // Diffusion and density are given in percent, so 200 is held at 100 and becomes 1.
    EXPECT_EQ(r.diffusion, 1.0f);
    EXPECT_EQ(r.density, 1.0f);
    EXPECT_EQ(r.hfReference, 20000.0f);
    EXPECT_EQ(r.lfReference, 1000.0f);
    r = Snd::ReverbFromValues(mid);
    // The gain is 10 to the power mB / 2000: -2000 gives 0.1, and the -1000 of the next line gives
    // 0.316.
    EXPECT_FLOAT_EQ(r.gain, 0.1f);  // -2000 mB
    EXPECT_NEAR(r.gainHF, 0.316f, 0.001f);
    EXPECT_FLOAT_EQ(r.gainLF, 0.1f);
    EXPECT_FLOAT_EQ(r.diffusion, 0.5f);
    EXPECT_FLOAT_EQ(r.lateReverbGain, std::pow(10.0f, 0.1f));
}

}  // namespace
