/*
 * Checks that soundtracks start, move, pause and stop together with the picture, at three levels.
 * BinkTrackTest plays synthetic clips through the Bink calls into a recorder that notes what each
 * voice would sound like, with no audio device involved. BinkOpenALOutputTest drives the OpenAL
 * output directly and reads gains and positions off a loopback mix, calling Pump by hand where a
 * running game would have a refill thread. BinkFFmpegTrackTest writes real clips with tone tracks
 * and compares the decoded samples with the formula that made them. The backend, sound output and
 * clock are process-wide settings, so each fixture takes back what it installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "Platform/Bink/binkEncode.h"
#include "Platform/Bink/binkFFmpeg.h"
#include "Platform/Bink/binkSound.h"
#include "Platform/Bink/binkSynthetic.h"
#include "Platform/Bink/binkVideo.h"
#include "support/TempDir.h"

namespace {

// 10 frames a second and 8000 samples a second: frame f is heard from sample (f - 1) * 800.
constexpr uint64_t kSamplesPerFrame = 800;

class BinkTrackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bink::SetVideoBackend(&backend);
        Bink::SetSoundOutput(&recorder);
        Bink::SetVideoClock([this] { return now; });
        backend.AddClip("three", {.frames = 20, .frameRate = 10, .soundTracks = 3, .soundRate = 8000});
    }
    // The installed pointers and the clock's captured this refer to members of the fixture, so
    // they are cleared here, before those members are destroyed.
    void TearDown() override {
        Bink::SetVideoClock(nullptr);
        Bink::SetSoundOutput(nullptr);
        Bink::SetVideoBackend(nullptr);
    }
    // Opens with the tracks (none: the default) and decodes the first frame, which starts the sound.
    Bink::BinkHandle* Play(const char* name, std::vector<uint32_t> tracks = {}, bool useTracks = false) {
        // The track choice has to be made before the open that carries kOpenSoundTracks, because
        // that open is what picks it up.
        if (useTracks) Bink::BinkSetSoundTrack(static_cast<uint32_t>(tracks.size()), tracks.data());
        Bink::BinkHandle* bink = Bink::BinkOpen(name, Bink::kOpenNoFrameBuffers | (useTracks ? Bink::kOpenSoundTracks : 0));
        if (!bink) return nullptr;
        Bink::BinkGetFrameBuffersInfo(bink, &fb);
        y.assign(size_t{fb.yAWidth} * fb.yAHeight, 0);
        // One vector holds both chroma planes: the first half is Cr and the second half Cb, each
        // cRcBWidth * cRcBHeight bytes.
        c.assign(size_t{fb.cRcBWidth} * fb.cRcBHeight * 2, 0);
        fb.frames[0].yPlane = {1, y.data(), fb.yAWidth};
        fb.frames[0].cRPlane = {1, c.data(), fb.cRcBWidth};
        fb.frames[0].cBPlane = {1, c.data() + c.size() / 2, fb.cRcBWidth};
        // Nothing is decoded by this helper itself. The tests call BinkDoFrame or BinkGoto on the
        // handle, which lets them look at the voices before the first frame. The planes are
        // members, so they outlive the handle, but another Play reassigns them and the earlier
        // handle should be closed first.
        Bink::BinkRegisterFrameBuffers(bink, &fb);
        return bink;
    }
    Bink::SyntheticBackend backend;
    Bink::SoundRecorder recorder;
    Bink::BinkFrameBuffers fb;
    std::vector<uint8_t> y, c;
    // The clock stands still in these tests; the picture moves only by BinkNextFrame and BinkGoto.
    uint64_t now = 5000000;
};

TEST_F(BinkTrackTest, TracksAreChosenCountedAndStartWithThePicture) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tracks;
        bool useTracks;
        std::vector<uint32_t> played;
    };
    // The clip has tracks 0 to 2. From {2, 0, 2, 3, 7} the second 2 goes as a repeat and 3 and 7
    // as missing, which leaves {2, 0} in the order asked for, not sorted.
    const Case cases[] = {
        {"default", {}, false, {0}},
        {"given, repeats and missing ones dropped", {2, 0, 2, 3, 7}, true, {2, 0}},
        {"the flag with no tracks", {}, true, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Stopped voices stay in a recorder's list, so each case gets a new one to count from
        // zero. It must be replaced by the fixture's recorder before the end of the loop body,
        // where it is destroyed.
        Bink::SoundRecorder fresh;
        Bink::SetSoundOutput(&fresh);
        Bink::BinkHandle* bink = Play("three", k.tracks, k.useTracks);
        ASSERT_NE(bink, nullptr);
        Bink::BinkSummary summary;
        Bink::BinkGetSummary(bink, &summary);
        EXPECT_EQ(summary.soundTrackCount, 3u);
        std::vector<uint32_t> chosen;
        for (const Bink::BinkTrack& t : bink->tracks) chosen.push_back(t.track);
        EXPECT_EQ(chosen, k.played);
        EXPECT_TRUE(fresh.Voices().empty());  // nothing sounds before the first frame
        ASSERT_EQ(Bink::BinkDoFrame(bink), 1);
        const std::vector<Bink::RecordedVoice> voices = fresh.Voices();
        ASSERT_EQ(voices.size(), k.played.size());
        for (size_t i = 0; i < voices.size(); ++i) {
            // Frame 1 is heard from sample 0, and the voices come in the order the tracks were
            // chosen.
            EXPECT_EQ(voices[i].heard, Bink::SyntheticSample(k.played[i], 0)) << i;
            EXPECT_EQ(voices[i].rate, 8000);
            EXPECT_FLOAT_EQ(voices[i].gain, 1.0f);
            EXPECT_TRUE(voices[i].playing);
        }
        Bink::BinkClose(bink);
        for (const Bink::RecordedVoice& v : fresh.Voices()) EXPECT_FALSE(v.playing);
        Bink::SetSoundOutput(&recorder);
    }

    // A clip without sound plays no voice, whatever is asked.
    backend.AddClip("mute", {.frames = 4});
    // The fixture's recorder has had no voice in this test so far, so an empty list means that
    // this clip started none.
    Bink::BinkHandle* bink = Play("mute", {0, 1}, true);
    ASSERT_NE(bink, nullptr);
    ASSERT_EQ(Bink::BinkDoFrame(bink), 1);
    EXPECT_TRUE(recorder.Voices().empty());
    Bink::BinkClose(bink);
}

TEST_F(BinkTrackTest, SoundFollowsThePictureThroughJumpsAndWraps) {
    Bink::BinkHandle* bink = Play("three", {1}, true);
    ASSERT_NE(bink, nullptr);
    // Frames passed before the picture starts count: the sound starts where the picture does.
    Bink::BinkNextFrame(bink);
    // Two steps from frame 1 reach frame 3 with nothing decoded yet, so the voice has to start at
    // (3 - 1) * 800 = 1600 instead of 0. That start position is not counted as a seek.
    Bink::BinkNextFrame(bink);
    ASSERT_EQ(Bink::BinkDoFrame(bink), 1);
    ASSERT_EQ(recorder.Voices().size(), 1u);
    EXPECT_EQ(recorder.Voices()[0].at, 2 * kSamplesPerFrame);
    EXPECT_EQ(recorder.Voices()[0].heard, Bink::SyntheticSample(1, 2 * kSamplesPerFrame));

    // Playing on does not move the sound: it runs on by itself.
    for (int i = 0; i < 5; ++i) Bink::BinkNextFrame(bink);
    EXPECT_EQ(recorder.Voices()[0].seeks, 0);

    // A jump moves the running voice at once: frame 11 begins at sample 10 * 800 = 8000.
    Bink::BinkGoto(bink, 11, 0);
    EXPECT_EQ(recorder.Voices()[0].at, 10 * kSamplesPerFrame);
    EXPECT_EQ(recorder.Voices()[0].heard, Bink::SyntheticSample(1, 10 * kSamplesPerFrame));
    EXPECT_EQ(recorder.Voices()[0].seeks, 1);

    // The jump to frame 20 is the second seek. The wrap alone adds none; the third comes with the
    // decoding of frame 1, and decoding that same frame again must not restart the sound.
    Bink::BinkGoto(bink, 20, 0);
    Bink::BinkNextFrame(bink);  // past the last frame: both start over when frame 1 is decoded
    EXPECT_EQ(bink->FrameNum, 1u);
    EXPECT_EQ(recorder.Voices()[0].seeks, 2);
    ASSERT_EQ(Bink::BinkDoFrame(bink), 1);
    EXPECT_EQ(recorder.Voices()[0].at, 0u);
    EXPECT_EQ(recorder.Voices()[0].seeks, 3);
    ASSERT_EQ(Bink::BinkDoFrame(bink), 1);  // once
    EXPECT_EQ(recorder.Voices()[0].seeks, 3);
    Bink::BinkClose(bink);
}

TEST_F(BinkTrackTest, VolumePerTrackAndPause) {
    Bink::BinkHandle* bink = Play("three", {0, 2}, true);
    // Tracks 0 and 2 become voices 0 and 1. BinkSetVolume takes the track number, not the place in
    // the list, so volume for track 2 shows up in voices[1].
    ASSERT_NE(bink, nullptr);
    // Set before the start: the track starts at it.
    Bink::BinkSetVolume(bink, 2, 0x4000);
    // BinkPause returns the new pause state. Paused before the first frame, the voices are still
    // created by BinkDoFrame, but start out paused.
    EXPECT_EQ(Bink::BinkPause(bink, 1), 1);
    ASSERT_EQ(Bink::BinkDoFrame(bink), 1);
    std::vector<Bink::RecordedVoice> voices = recorder.Voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_FLOAT_EQ(voices[0].gain, 1.0f);
    EXPECT_FLOAT_EQ(voices[1].gain, 0.5f);
    EXPECT_TRUE(voices[0].paused && voices[1].paused);

    EXPECT_EQ(Bink::BinkPause(bink, 0), 0);
    struct Case {
        uint32_t track;
        int32_t volume;
        float gain0, gain2;
    };
    // A volume of 0x8000 is gain 1, so 0x6000 gives 24576 / 32768 = 0.75. The cases build on each
    // other: track 0 stays at the 0 set by the second case, and track 2 keeps the 0.5 from before
    // the start until the last one.
    const Case cases[] = {
        {0, 0x10000, 2.0f, 0.5f},  // 200 %
        {0, -5, 0.0f, 0.5f},       // below 0 counts as 0
        {1, 0x8000, 0.0f, 0.5f},   // a track not played changes nothing
        {2, 0x6000, 0.0f, 0.75f},
    };
    for (const Case& k : cases) {
        Bink::BinkSetVolume(bink, k.track, k.volume);
        voices = recorder.Voices();
        EXPECT_FLOAT_EQ(voices[0].gain, k.gain0) << k.volume;
        EXPECT_FLOAT_EQ(voices[1].gain, k.gain2) << k.volume;
        EXPECT_FALSE(voices[0].paused || voices[1].paused);
    }
    Bink::BinkClose(bink);
}

// A decoder of a constant level, for reading gains off the mixed output; with a slope, the level
// rises by 1 every `slope` frames from there, so it tells where the voice plays.
class LevelDecoder final : public Snd::Decoder {
public:
    // Mono at 8000 samples a second and 60 seconds long, so the few hundred frames a test renders
    // never come near the end.
    explicit LevelDecoder(int16_t level, uint32_t slope = 0) : m_level(level), m_slope(slope) {
        m_channels = 1;
        m_rate = 8000;
        m_frames = 8000 * 60;
    }
    // Seeking to m_frames itself is accepted as the end position; only a frame beyond it is
    // refused, and then the position stays as it was.
    bool Seek(uint64_t frame) override {
        if (frame > m_frames) return false;
        m_at = frame;
        return true;
    }
    // With one channel, a frame is one sample, so count is also the number of values written. The
    // slope's share is capped at 20000, which keeps the sum within 16 bits for start levels up to
    // 12767.
    uint32_t Read(int16_t* out, uint32_t count) override {
        for (uint32_t i = 0; i < count; ++i, ++m_at)
            out[i] = static_cast<int16_t>(m_level + (m_slope ? std::min<uint64_t>(m_at / m_slope, 20000) : 0));
        return count;
    }

private:
    int16_t m_level;
    uint32_t m_slope;
    uint64_t m_at = 0;
};

// The OpenAL output on a loopback device, pumped by the test.
class BinkOpenALOutputTest : public ::testing::Test {
protected:
    // The false at the end leaves out the refill thread, so nothing reaches the device until the
    // test calls Pump. The opener counts its calls and can be made to fail; it captures the
    // fixture, which must outlive the output.
    Bink::OpenALSoundOutput Output() {
        return Bink::OpenALSoundOutput(
            [this](int32_t voices) {
                ++opens;
                return failOpen ? nullptr : Snd::Device::OpenLoopback(voices, 8000);
            },
            false);
    }
    // The level of the last frame of a rendered stretch (left channel).
    static float Level(Bink::OpenALSoundOutput& out) {
        // The mix is interleaved stereo, so the second to last value is the left sample of frame
        // 399. Each call also plays the voices on by 400 frames, and the expected ramp levels
        // below count on that.
        std::vector<float> mix(2 * 400);
        out.GetDevice()->Render(mix.data(), 400);
        return std::fabs(mix[mix.size() - 2]);
    }
    int opens = 0;
    bool failOpen = false;
};

TEST_F(BinkOpenALOutputTest, GainPauseSeekAndTheDeviceComingAndGoing) {
    Bink::OpenALSoundOutput out = Output();
    const int32_t voice = out.Start(std::make_unique<LevelDecoder>(8000), 0, 1.0f, false);
    ASSERT_EQ(voice, 0);
    EXPECT_EQ(out.GetDevice(), nullptr);  // opened by the refilling side
    out.Pump();
    ASSERT_NE(out.GetDevice(), nullptr);
    // The absolute output level is the mixer's business, so level 8000 at gain 1 serves as the
    // yardstick for the later checks.
    const float full = Level(out);
    ASSERT_GT(full, 0.05f);

    struct Case {
        float gain;
        bool paused;
        float expected;  // of full
    };
    // The third case keeps gain 2 but is paused, which must give silence; the fourth shows the
    // voice coming back after it.
    const Case cases[] = {{0.5f, false, 0.5f}, {2.0f, false, 2.0f}, {2.0f, true, 0.0f}, {1.0f, false, 1.0f}};
    for (const Case& k : cases) {
        out.SetGain(voice, k.gain);
        out.SetPaused(voice, k.paused);
        out.Pump();
        EXPECT_NEAR(Level(out), full * k.expected, full * 0.02f) << k.gain << " " << k.paused;
    }

    // A second voice mixes in; moved, it plays from there.
    const int32_t second = out.Start(std::make_unique<LevelDecoder>(0, 16), 0, 1.0f, false);
    EXPECT_EQ(second, 1);
    out.Pump();
    EXPECT_NEAR(Level(out), full * (8000 + 25) / 8000, full * 0.02f);  // frame 400: level 25
    // Frame 128000 has level 128000 / 16 = 8000, and 400 rendered frames add 25. The sum is then
    // about twice full, where a seek that did nothing would leave it near full.
    out.Seek(second, 16 * 8000);
    out.Pump();
    EXPECT_NEAR(Level(out), full * (8000 + 8000 + 25) / 8000, full * 0.02f);

    // The device goes with the last voice, and comes back with the next.
    out.Stop(voice);
    out.Pump();
    EXPECT_NEAR(Level(out), full * (8000 + 50) / 8000, full * 0.02f);  // a stopped voice falls silent
    out.Stop(second);
    out.Stop(second);  // twice is harmless
    out.Pump();
    EXPECT_EQ(out.GetDevice(), nullptr);
    // Voice numbers are reused: with both voices stopped and pumped away, the next start gets 0
    // again.
    EXPECT_EQ(out.Start(std::make_unique<LevelDecoder>(100), 0, 1.0f, false), 0);
    out.Pump();
    EXPECT_NE(out.GetDevice(), nullptr);
    EXPECT_EQ(opens, 2);
}

TEST_F(BinkOpenALOutputTest, WithoutADeviceTracksAreSilentAndVoicesRunOut) {
    failOpen = true;
    Bink::OpenALSoundOutput out = Output();
    std::vector<int32_t> voices;
    for (int32_t i = 0; i < Bink::OpenALSoundOutput::kVoices; ++i)
        voices.push_back(out.Start(std::make_unique<LevelDecoder>(1), 0, 1.0f, false));
    // Voices are handed out even though no device can be opened, numbered from 0 to kVoices - 1.
    EXPECT_EQ(voices.back(), Bink::OpenALSoundOutput::kVoices - 1);
    EXPECT_EQ(out.Start(std::make_unique<LevelDecoder>(1), 0, 1.0f, false), -1);  // every voice in use
    out.Pump();
    out.Pump();
    EXPECT_EQ(out.GetDevice(), nullptr);
    EXPECT_EQ(opens, 1);  // not tried again while the same voices play
    // Gain changes and stops are still accepted for voices that have no device behind them.
    out.SetGain(voices[0], 0.5f);
    for (int32_t v : voices) out.Stop(v);
    out.Pump();
    // Once every voice is gone, a new one brings a new attempt to open the device. failOpen is
    // still set, so this second attempt fails too, but the voice number is valid.
    EXPECT_EQ(out.Start(std::make_unique<LevelDecoder>(1), 0, 1.0f, false), 0);
    out.Pump();
    EXPECT_EQ(opens, 2);
}

TEST(BinkOpenALOutputThread, StartsWithTheFirstVoiceAndStopsWithTheOutput) {
    // The opener runs on the refill thread, hence the atomic. It is declared outside the block so
    // that it outlives the output and its thread.
    std::atomic<int> opens{0};
    {
        Bink::OpenALSoundOutput out(
            [&opens](int32_t voices) {
                ++opens;
                return Snd::Device::OpenLoopback(voices, 8000);
            },
            true);
        const int32_t voice = out.Start(std::make_unique<LevelDecoder>(1), 0, 1.0f, false);
        out.SetPaused(voice, true);
        out.Stop(voice);
    }  // joins the refill thread, which gives the device back
    // The voice may be stopped before the thread gets to open a device, so both 0 and 1 are right
    // here. The count is read after the join and can no longer change.
    EXPECT_LE(opens.load(), 1);
}

// Clips with tone tracks written by the encoder and read back through FFmpeg.
class BinkFFmpegTrackTest : public ::testing::Test {
protected:
    // Only the sound output is replaced; no video backend is installed.
    void SetUp() override { Bink::SetSoundOutput(&recorder); }
    void TearDown() override { Bink::SetSoundOutput(nullptr); }
    std::string Write(const Bink::ClipShape& shape) {
        std::string error;
        const std::string path = dir / "tone.mkv";
        // EXPECT is used because ASSERT cannot return from a function with a result. The picture
        // is plain black (luma 16, chroma 128). Halving the sizes without rounding up covers the
        // chroma planes for even sizes such as the 8 by 8 used here.
        EXPECT_TRUE(Bink::WriteClip(
            path, shape,
            [&](uint32_t, const Bink::PlaneTargets& p) {
                for (uint32_t y = 0; y < shape.height; ++y)
                    for (uint32_t x = 0; x < shape.width; ++x) p.y[y * p.yPitch + x] = 16;
                for (uint32_t y = 0; y < shape.height / 2; ++y)
                    for (uint32_t x = 0; x < shape.width / 2; ++x) p.cr[y * p.crPitch + x] = p.cb[y * p.cbPitch + x] = 128;
            },
            error))
            << error;
        return path;
    }
    // Together the two tracks cover mono and stereo, and the second one also stores its samples as
    // floats.
    const Bink::ToneTrack beep{.frequency = 440, .amplitude = 9000};
    const Bink::ToneTrack sweep{.frequency = 1, .amplitude = 20000, .channels = 2, .floatSamples = true};
    Bink::SoundRecorder recorder;
    TestSupport::TempDir dir;
};

TEST_F(BinkFFmpegTrackTest, TracksDecodeToTheSamplesWrittenAndSeekExactly) {
    // 20 frames at 10 a second last 2 seconds, which is 16000 sample frames at 8000 a second.
    const std::string path = Write({.width = 8, .height = 8, .frames = 20, .frameRate = 10, .tones = {beep, sweep}});
    std::string error;
    std::unique_ptr<Bink::IVideoSource> source = Bink::FFmpegBackend().Open(path.c_str(), {}, error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->Info().soundTracks, 2u);
    EXPECT_EQ(source->OpenTrack(2), nullptr);
    const Bink::ToneTrack* tones[] = {&beep, &sweep};
    for (uint32_t t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        std::unique_ptr<Snd::Decoder> track = source->OpenTrack(t);
        ASSERT_NE(track, nullptr);
        const int32_t ch = static_cast<int32_t>(tones[t]->channels);
        EXPECT_EQ(track->Channels(), ch);
        EXPECT_EQ(track->Rate(), 8000);
        EXPECT_EQ(track->Frames(), 16000u);
        // Read counts frames, not values, so the buffer is scaled by the channels. Asking for
        // 20000 shows that it stops at 16000.
        std::vector<int16_t> all(size_t{20000} * ch);
        ASSERT_EQ(track->Read(all.data(), 20000), 16000u);
        int wrong = 0;
        for (uint64_t s = 0; s < 16000; ++s) {
            const int16_t v = Bink::ToneSample(*tones[t], 8000, s);
            wrong += all[s * ch] != v;
            // The right channel is the left one negated, so swapped or merged channels would show.
            // Mismatches are counted to give one failure instead of thousands.
            if (ch == 2) wrong += all[s * ch + 1] != static_cast<int16_t>(-v);
        }
        EXPECT_EQ(wrong, 0);
        // The positions go forward, to the last frame, back to the start and into the middle. From
        // 15999 only one of the two requested frames is left.
        for (uint64_t at : {uint64_t{4321}, uint64_t{15999}, uint64_t{0}, uint64_t{8000}}) {
            ASSERT_TRUE(track->Seek(at)) << at;
            int16_t got[4] = {};
            ASSERT_EQ(track->Read(got, 2), at == 15999 ? 1u : 2u) << at;
            EXPECT_EQ(got[0], Bink::ToneSample(*tones[t], 8000, at)) << at;
        }
        EXPECT_TRUE(track->Seek(16000));  // the end: nothing more to read
        EXPECT_EQ(track->Read(all.data(), 10), 0u);
        EXPECT_FALSE(track->Seek(16001));
    }
}

TEST_F(BinkFFmpegTrackTest, TheChosenTracksPlayInStepWithThePicture) {
    const std::string path = Write({.width = 8, .height = 8, .frames = 20, .frameRate = 10, .tones = {beep, sweep}});
    // The reversed order makes the stereo sweep voices[0] and the mono beep voices[1].
    const uint32_t order[] = {1, 0};
    Bink::BinkSetSoundTrack(2, order);
    Bink::BinkHandle* bink = Bink::BinkOpen(path.c_str(), Bink::kOpenNoFrameBuffers | Bink::kOpenSoundTracks);
    ASSERT_NE(bink, nullptr) << Bink::BinkGetError();
    Bink::BinkSummary summary;
    Bink::BinkGetSummary(bink, &summary);
    EXPECT_EQ(summary.soundTrackCount, 2u);
    // No planes are registered on this handle, as only the sound matters here. Frame 13 begins at
    // sample 12 * 800 = 9600.
    Bink::BinkGoto(bink, 13, 0);  // starts the picture, and the sound with it, at frame 13
    std::vector<Bink::RecordedVoice> voices = recorder.Voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].channels, 2);
    EXPECT_EQ(voices[0].at, 12 * kSamplesPerFrame);
    EXPECT_EQ(voices[0].heard, Bink::ToneSample(sweep, 8000, 12 * kSamplesPerFrame));
    EXPECT_EQ(voices[1].channels, 1);
    EXPECT_EQ(voices[1].heard, Bink::ToneSample(beep, 8000, 12 * kSamplesPerFrame));
    // Going back moves the same voices to sample 3 * 800 = 2400.
    Bink::BinkGoto(bink, 4, 0);
    voices = recorder.Voices();
    EXPECT_EQ(voices[0].heard, Bink::ToneSample(sweep, 8000, 3 * kSamplesPerFrame));
    Bink::BinkClose(bink);
    for (const Bink::RecordedVoice& v : recorder.Voices()) EXPECT_FALSE(v.playing);
}

}  // namespace
