#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "Platform/Bink/binkSynthetic.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/UI/zqBinkVideo.h"

namespace {

using ZQ::BinkWrapper;

// Video objects on the recording device with step-controlled synthetic clips: the clock moves only
// when a test says so.
class BinkVideoTest : public ZQTest::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        Bink::SetVideoBackend(&backend);
        Bink::SetVideoClock([this] { return now; });
        backend.AddClip("clip", {.width = 6, .height = 4, .frames = 60, .frameRate = 10, .keyInterval = 8});
        backend.AddClip("short", {.width = 6, .height = 4, .frames = 3, .frameRate = 10});
    }
    void TearDown() override {
        ZQ::CloseAllVideos();
        ZQ::ReleaseClosedVideos();
        Bink::SetVideoClock(nullptr);
        Bink::SetVideoBackend(nullptr);
        DeviceTest::TearDown();
    }
    // An open object held by the test (as its script value would hold it).
    QAR::RCPtr<BinkWrapper> Open(const char* name, std::vector<uint32_t> tracks = {}) {
        QAR::RCPtr<BinkWrapper> video(new BinkWrapper);
        EXPECT_TRUE(video->Open(name, tracks));
        return video;
    }
    // What drawing its item does, one frame period later each time.
    bool Draw(BinkWrapper& video, std::vector<std::string>* bound = nullptr) {
        now += 100000;
        if (!video.PrepareTextures()) return false;
        if (video.CloseRequested()) {
            video.Close();
            return false;
        }
        return video.DecodeAndBind([&](const char* name, D3D9::IBaseTexture* texture) {
            EXPECT_NE(texture, nullptr) << name;
            if (bound) bound->push_back(name);
        });
    }
    std::vector<uint32_t> Decoded(const char* name) { return backend.Record(name).decoded; }

    Bink::SyntheticBackend backend;
    uint64_t now = 5000000;
};

TEST_F(BinkVideoTest, OpensReportsAndBindsThePlanes) {
    auto video = Open("clip");
    EXPECT_EQ(ZQ::OpenVideoCount(), 1u);
    const QAR::Point size = video->Measure();
    EXPECT_EQ(size.x, 6);
    EXPECT_EQ(size.y, 4);
    EXPECT_EQ(size.z, INT_MAX);
    EXPECT_EQ(video->GetFrameCount(), 60);
    EXPECT_EQ(video->GetFrame(), 1);
    int32_t rate = 0, div = 0;
    video->GetFrameRate(rate, div);
    EXPECT_EQ(rate, 10);
    EXPECT_EQ(div, 1);
    EXPECT_EQ(video->PlaneWidth(), 6);
    EXPECT_EQ(video->GetVolumePercent(), 100);
    std::vector<std::string> bound;
    ASSERT_TRUE(Draw(*video, &bound));
    EXPECT_EQ(bound, (std::vector<std::string>{"tex_Y", "tex_Cr", "tex_Cb"}));
    EXPECT_EQ(Decoded("clip"), (std::vector<uint32_t>{1}));
    EXPECT_EQ(video->GetFrame(), 2);

    BinkWrapper missing;
    EXPECT_FALSE(missing.Open("nothing", {}));
    EXPECT_EQ(missing.GetFrame(), -1);
    EXPECT_EQ(missing.GetFrameCount(), 0);
    EXPECT_EQ(missing.Measure().x, 0);
    missing.GetFrameRate(rate, div);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(div, 1);
    EXPECT_FALSE(missing.PrepareTextures());
    EXPECT_EQ(ZQ::OpenVideoCount(), 1u);
}

TEST_F(BinkVideoTest, LoopsBetweenItsLoopPoints) {
    struct Case {
        int32_t start, end;
        int draws;
        size_t tailFrom;
        std::vector<uint32_t> tail;  // the decoded frames from tailFrom on
        int32_t frameAfter;
    };
    const Case cases[] = {
        {0, 0, 62, 57, {58, 59, 60, 1, 2}, 3},           // the whole video repeats
        {10, 50, 51, 48, {49, 50, 10, 10}, 11},          // the jump decodes frame 10, shown at its time
        {-4, 500, 62, 57, {58, 59, 60, 1, 1, 2}, 3},     // outside the video: clamped when used
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        auto video = Open("clip");
        video->SetLooping(true);
        video->SetLoopPoints(c.start, c.end);
        int32_t s = 0, e = 0;
        video->GetLoopPoints(s, e);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
        for (int i = 0; i < c.draws; ++i) ASSERT_TRUE(Draw(*video));
        const std::vector<uint32_t> decoded = Decoded("clip");
        ASSERT_EQ(decoded.size(), c.tailFrom + c.tail.size());
        EXPECT_EQ(std::vector<uint32_t>(decoded.begin() + static_cast<std::ptrdiff_t>(c.tailFrom), decoded.end()),
                  c.tail);
        EXPECT_EQ(video->GetFrame(), c.frameAfter);
        video->Close();
    }
}

TEST_F(BinkVideoTest, StopsOnTheLastFrameAndDecodesOnlyWhenDrawnAndDue) {
    auto video = Open("short");
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(Draw(*video));  // still binds the last picture
    EXPECT_EQ(Decoded("short"), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(video->GetFrame(), 3);

    auto idle = Open("clip");
    now += 10000000;  // time passes, but nothing draws the object
    EXPECT_EQ(idle->GetFrame(), 1);
    EXPECT_TRUE(Decoded("clip").empty());
    ASSERT_TRUE(Draw(*idle));
    now -= 50000;  // the next frame is not due yet
    ASSERT_TRUE(Draw(*idle));
    EXPECT_EQ(Decoded("clip"), (std::vector<uint32_t>{1}));
}

TEST_F(BinkVideoTest, LateFramesAreSkipped) {
    auto video = Open("clip");
    ASSERT_TRUE(Draw(*video));
    now += 250000;  // frame 4 is due, 2 and 3 are past
    ASSERT_TRUE(Draw(*video));
    EXPECT_EQ(Decoded("clip"), (std::vector<uint32_t>{1, 2, 3, 4}));  // 2 and 3 were late
}

TEST_F(BinkVideoTest, VolumePauseAndTracks) {
    auto video = Open("clip", {0, 1});
    EXPECT_EQ(backend.Record("clip").tracks, (std::vector<uint32_t>{0, 1}));
    struct Case {
        int32_t set, get, raw;
    };
    for (const Case& c : {Case{300, 200, 0x10000}, Case{50, 50, 0x4000}, Case{-20, 0, 0}, Case{33, 32, 0x2A3D}}) {
        video->SetVolumePercent(c.set);
        EXPECT_EQ(video->GetVolumePercent(), c.get) << c.set;
    }
    // Before the first draw the library is told at the next decode; afterwards at once too.
    video->SetVolumePercent(50);
    EXPECT_EQ(backend.Record("clip").volume, -1);
    ASSERT_TRUE(Draw(*video));
    EXPECT_EQ(backend.Record("clip").volume, 0x4000);
    video->SetVolumePercent(300);
    EXPECT_EQ(backend.Record("clip").volume, 0x10000);

    video->Pause(true);
    EXPECT_TRUE(backend.Record("clip").paused);
    ASSERT_TRUE(Draw(*video));
    ASSERT_TRUE(Draw(*video));
    EXPECT_EQ(Decoded("clip"), (std::vector<uint32_t>{1}));
    video->Pause(false);
    EXPECT_FALSE(backend.Record("clip").paused);
    ASSERT_TRUE(Draw(*video));
    EXPECT_EQ(Decoded("clip"), (std::vector<uint32_t>{1, 2}));
}

TEST_F(BinkVideoTest, SoundTracksFollowTheLoopAndTheVolume) {
    Bink::SoundRecorder sound;
    Bink::SetSoundOutput(&sound);
    backend.AddClip("voiced", {.width = 6, .height = 4, .frames = 60, .frameRate = 10, .soundTracks = 2});
    auto video = Open("voiced", {1, 0});
    video->SetLooping(true);
    video->SetLoopPoints(10, 12);
    video->SetVolumePercent(300);
    ASSERT_TRUE(Draw(*video));
    std::vector<Bink::RecordedVoice> voices = sound.Voices();
    ASSERT_EQ(voices.size(), 2u);
    EXPECT_EQ(voices[0].heard, Bink::SyntheticSample(1, 0));
    EXPECT_EQ(voices[1].heard, Bink::SyntheticSample(0, 0));
    // The object's volume is track 0's; another track keeps its own.
    EXPECT_FLOAT_EQ(voices[0].gain, 1.0f);
    EXPECT_FLOAT_EQ(voices[1].gain, 2.0f);
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(Draw(*video));
    EXPECT_EQ(video->GetFrame(), 10);  // frame 12 was shown: back to the loop start
    for (const Bink::RecordedVoice& v : sound.Voices()) EXPECT_EQ(v.at, 9u * 800);  // 10 frames, 8000 samples a second
    EXPECT_EQ(sound.Voices()[0].heard, Bink::SyntheticSample(1, 9 * 800));
    video->SetVolumePercent(50);
    EXPECT_FLOAT_EQ(sound.Voices()[1].gain, 0.5f);
    video->Close();
    for (const Bink::RecordedVoice& v : sound.Voices()) EXPECT_FALSE(v.playing);
    Bink::SetSoundOutput(nullptr);
}

TEST_F(BinkVideoTest, DeviceLossRebuildsThePictureFromItsKeyFrame) {
    auto video = Open("clip");
    for (int i = 0; i < 11; ++i) ASSERT_TRUE(Draw(*video));
    EXPECT_EQ(video->GetFrame(), 12);
    video->OnLostDevice();
    EXPECT_FALSE(video->TexturesCreated());
    ASSERT_TRUE(video->OnResetDevice(1));
    EXPECT_TRUE(video->TexturesCreated());
    ASSERT_TRUE(Draw(*video));
    const std::vector<uint32_t> decoded = Decoded("clip");
    ASSERT_EQ(decoded.size(), 14u);
    EXPECT_EQ(decoded[11], 9u);   // the key frame at or before frame 12
    EXPECT_EQ(decoded[12], 12u);  // back to the current frame
    EXPECT_EQ(decoded[13], 12u);  // and its regular decode

    // A video that was never drawn makes no textures at the reset.
    auto fresh = Open("short");
    fresh->OnLostDevice();
    ASSERT_TRUE(fresh->OnResetDevice(1));
    EXPECT_FALSE(fresh->TexturesCreated());
}

TEST_F(BinkVideoTest, ClosesOnDrawAndAtShutdownAndIsFreedOnce) {
    BinkWrapper* raw = new BinkWrapper;
    QAR::RCPtr<BinkWrapper> held(raw);
    ASSERT_TRUE(raw->Open("clip", {}));
    EXPECT_EQ(raw->GetRefCount(), 2);  // the script value and the open list
    ASSERT_TRUE(Draw(*raw));
    raw->RequestClose();
    EXPECT_TRUE(raw->IsOpen());  // closed by the device thread at the next draw
    EXPECT_FALSE(Draw(*raw));
    EXPECT_FALSE(raw->IsOpen());
    EXPECT_FALSE(backend.Record("clip").open);
    EXPECT_EQ(ZQ::OpenVideoCount(), 0u);
    held = nullptr;  // the collected script value: the layer still holds it for its draw items
    EXPECT_EQ(raw->GetRefCount(), 1);
    ZQ::ReleaseClosedVideos();

    // Closing one never drawn again keeps it open until the layer shuts down.
    auto kept = Open("short");
    kept->RequestClose();
    EXPECT_TRUE(kept->IsOpen());
    ZQ::CloseAllVideos();
    EXPECT_FALSE(kept->IsOpen());
    EXPECT_FALSE(backend.Record("short").open);
}

}  // namespace
