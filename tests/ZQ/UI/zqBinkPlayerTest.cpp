// The full-screen movie player with step-controlled synthetic clips on the recording device:
// requests, the frames decoded as they fall due, wraps and ends with their events, volume, the
// fade to grey, the cover rectangle and what is drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Bink/binkSynthetic.h"
#include "ZQ/Device/ImmediateFixture.h"
#include "ZQ/UI/zqBinkPlayer.h"
#include "ZQ/UI/zqBinkVideo.h"
#include "ZQ/UI/zqUILTransitions.h"

namespace {

std::vector<std::string> g_events;
uint32_t g_ticks = 0;

class BinkPlayerTest : public ZQTest::ImmediateTest {
protected:
    void SetUp() override {
        ImmediateTest::SetUp();
        g_events.clear();
        g_ticks = 1000;
        ZQ::SetMovieEventHook([](const char* name) { g_events.push_back(name); });
        ZQ::SetUILClocks({[] { return g_ticks; }, [] { return g_ticks; }});
        Bink::SetVideoBackend(&backend);
        Bink::SetVideoClock([this] { return now; });
        backend.AddClip("three", {.width = 8, .height = 4, .frames = 3, .frameRate = 10});
        backend.AddClip("alpha", {.width = 8, .height = 4, .frames = 30, .frameRate = 10, .alpha = true});
        ASSERT_TRUE(player.CreateShaders());
    }
    void TearDown() override {
        player.Release();
        Bink::SetVideoClock(nullptr);
        Bink::SetVideoBackend(nullptr);
        ZQ::SetUILClocks({});
        ZQ::SetMovieEventHook(nullptr);
        ImmediateTest::TearDown();
    }
    // One frame of the composition, one frame period after the last.
    void Frame() {
        now += 100000;
        player.Update();
    }
    std::vector<uint32_t> Decoded(const char* name) { return backend.Record(name).decoded; }

    Bink::SyntheticBackend backend;
    uint64_t now = 5000000;
    ZQ::BinkPlayer player;
};

TEST_F(BinkPlayerTest, ALoopingMovieWrapsWithAnEventUntilItIsStopped) {
    player.Request("three", true, 100);
    EXPECT_TRUE(player.IsPlaying());  // before the device thread has opened it
    EXPECT_FALSE(player.IsOpen());
    for (int i = 0; i < 7; ++i) Frame();
    // Frame 1 first, each frame in its own period; passing the last frame wraps to 1 with an event.
    EXPECT_EQ(Decoded("three"), (std::vector<uint32_t>{1, 2, 3, 1, 2, 3, 1}));
    EXPECT_EQ(g_events, (std::vector<std::string>{"OnBinkLooped", "OnBinkLooped"}));
    player.RequestStop();
    EXPECT_FALSE(player.IsPlaying());  // a stop is asked for
    Frame();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(g_events.back(), "OnBinkStopped");
    EXPECT_EQ(g_events.size(), 3u);
    // Stopping while nothing plays raises nothing.
    player.RequestStop();
    Frame();
    EXPECT_EQ(g_events.size(), 3u);
    EXPECT_FALSE(backend.Record("three").open);
}

TEST_F(BinkPlayerTest, AMovieEndsOnceAfterItsLastFrameWasShown) {
    player.Request("three", false, 100);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Decoded("three"), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_TRUE(g_events.empty());
    EXPECT_TRUE(player.IsOpen());
    Frame();  // frame 3 had its time on screen
    EXPECT_FALSE(player.IsOpen());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(g_events, (std::vector<std::string>{"OnBinkStopped"}));
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(g_events.size(), 1u);
    EXPECT_EQ(Decoded("three").size(), 3u);
}

TEST_F(BinkPlayerTest, RequestsFailuresReplacementAndShutdown) {
    // A file that cannot be opened plays nothing and raises nothing.
    player.Request("absent", false, 100);
    Frame();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(g_events.empty());
    // A new movie takes the place of a playing one, which is closed with its event.
    player.Request("three", true, 100);
    Frame();
    player.Request("alpha", false, 100);
    Frame();
    EXPECT_EQ(g_events, (std::vector<std::string>{"OnBinkStopped"}));
    EXPECT_FALSE(backend.Record("three").open);
    EXPECT_TRUE(backend.Record("alpha").open);
    // The layer's shutdown closes the playing movie with its event.
    player.Release();
    EXPECT_FALSE(player.IsOpen());
    EXPECT_EQ(g_events.size(), 2u);
    EXPECT_FALSE(backend.Record("alpha").open);
    EXPECT_FALSE(player.HasShaders());
}

TEST_F(BinkPlayerTest, TheVolumeGoesOnTheFullScaleAtTheNextDecodedFrame) {
    player.Request("alpha", true, 100);
    Frame();
    EXPECT_EQ(backend.Record("alpha").volume, 0x8000);
    struct Case {
        int32_t percent, expected;
    } cases[] = {{50, 0x4000}, {33, 0x8000 * 33 / 100}, {-5, 0}, {300, 3 * 0x8000}, {0, 0}};
    for (const Case& c : cases) {
        player.SetVolume(c.percent);
        Frame();
        EXPECT_EQ(backend.Record("alpha").volume, c.expected) << c.percent;
    }
}

TEST_F(BinkPlayerTest, TheMoviesSoundTrackPlaysWithItsVolumeWrapsAndStopsWithIt) {
    Bink::SoundRecorder sound;
    Bink::SetSoundOutput(&sound);
    backend.AddClip("voiced", {.width = 8, .height = 4, .frames = 3, .frameRate = 10, .soundTracks = 2});
    player.Request("voiced", true, 100);
    Frame();
    std::vector<Bink::RecordedVoice> voices = sound.Voices();
    ASSERT_EQ(voices.size(), 1u);  // the first track only
    EXPECT_EQ(voices[0].heard, Bink::SyntheticSample(0, 0));
    EXPECT_FLOAT_EQ(voices[0].gain, 1.0f);
    player.SetVolume(50);
    EXPECT_FLOAT_EQ(sound.Voices()[0].gain, 1.0f);  // not before the next decoded frame
    Frame();
    EXPECT_FLOAT_EQ(sound.Voices()[0].gain, 0.5f);
    Frame();
    EXPECT_EQ(sound.Voices()[0].seeks, 0);
    Frame();  // wraps to frame 1: the sound starts over with it
    EXPECT_EQ(g_events, (std::vector<std::string>{"OnBinkLooped"}));
    EXPECT_EQ(sound.Voices()[0].seeks, 1);
    EXPECT_EQ(sound.Voices()[0].at, 0u);
    player.RequestStop();
    Frame();
    EXPECT_FALSE(sound.Voices()[0].playing);
    Bink::SetSoundOutput(nullptr);
}

TEST_F(BinkPlayerTest, TheFadeGreysOverItsDurationAndSnapsBack) {
    player.Request("alpha", true, 100);
    player.SetDesaturation(1000, 2000);
    struct Step {
        uint32_t ticks;
        float grey;
    } steps[] = {{1000, 0.0f}, {2000, 0.5f}, {3000, 1.0f}, {9000, 1.0f}};
    for (const Step& s : steps) {
        g_ticks = s.ticks;
        Frame();
        EXPECT_FLOAT_EQ(player.LastDesaturation(), s.grey) << s.ticks;
    }
    // Zero duration: at once, starting from the previous target.
    player.SetDesaturation(0, 0);
    Frame();
    EXPECT_FLOAT_EQ(player.LastDesaturation(), 0.0f);
    // A new request starts in colour.
    player.SetDesaturation(1000, 0);
    player.Request("three", true, 100);
    Frame();
    EXPECT_FLOAT_EQ(player.LastDesaturation(), 0.0f);
    ZQ::MovieFade fade{0.25f, 0.75f, 100, 300};
    EXPECT_FLOAT_EQ(fade.At(50), 0.25f);
    EXPECT_FLOAT_EQ(fade.At(200), 0.5f);
    EXPECT_FLOAT_EQ(fade.At(301), 0.75f);
}

TEST_F(BinkPlayerTest, TheMovieCoversTheScreen) {
    ZQ::MovieRect r;
    ASSERT_TRUE(ZQ::CoverMovieRect(1024, 768, 1280, 720, r));  // scaled by 768 / 720, cut left and right
    EXPECT_FLOAT_EQ(r.height, 768.0f);
    EXPECT_FLOAT_EQ(r.width, 1280.0f * 768.0f / 720.0f);
    EXPECT_FLOAT_EQ(r.left, (1024.0f - r.width) / 2);
    EXPECT_NEAR(r.top, 0.0f, 1e-3f);
    ASSERT_TRUE(ZQ::CoverMovieRect(800, 600, 400, 100, r));  // 2 x 6: the larger, cut at the sides
    EXPECT_FLOAT_EQ(r.width, 2400.0f);
    EXPECT_FLOAT_EQ(r.top, 0.0f);
    EXPECT_FALSE(ZQ::CoverMovieRect(800, 600, 0, 100, r));
    EXPECT_FALSE(ZQ::CoverMovieRect(0, 600, 400, 100, r));
}

TEST_F(BinkPlayerTest, EachUpdateDrawsTheBackgroundAndTheMovieBlendedByItsAlpha) {
    player.Request("three", true, 100);
    Frame();
    ASSERT_EQ(DrawCount(), 2u);  // the background quad, then the movie
    EXPECT_EQ(LastDraw().primitiveCount, 2u);
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::AlphaBlendEnable), 0);
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::ZEnable), 0);
    // Drawn again when no new frame is due.
    player.Update();
    EXPECT_EQ(DrawCount(), 4u);
    EXPECT_EQ(Decoded("three").size(), 1u);
    player.Request("alpha", true, 100);
    Frame();
    EXPECT_EQ(StateInLastDraw(D3D9::RenderState::AlphaBlendEnable), 1);
    // Without its effect the movie still decodes, over the background alone.
    player.Release();
    control->ClearDraws();
    player.Request("three", true, 100);
    Frame();
    EXPECT_TRUE(player.IsOpen());
    EXPECT_EQ(DrawCount(), 1u);
}

}  // namespace
