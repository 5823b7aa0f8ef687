/*
 * Checks the Bink calls for the picture: opening, timing, jumps, key frames, decoding into planes
 * owned by the caller, and refusals. BinkLayerTest uses synthetic clips whose pixels follow from
 * frame number and position, and a clock that the test moves by hand, so timing is exact.
 * BinkFFmpegTest writes the same pixel pattern to real clips and reads them back, along with
 * damaged files and names that are not local files. In both, TestPlanes follows the order the
 * calls need: open, ask for the buffer sizes, register the planes, then decode.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "Platform/Bink/binkEncode.h"
#include "Platform/Bink/binkSynthetic.h"
#include "Platform/Bink/binkVideo.h"
#include "support/TempDir.h"

namespace {

// Planes owned by a test, registered with a handle.
struct TestPlanes {
    Bink::BinkFrameBuffers fb;
    std::vector<uint8_t> y, cr, cb, a;
    // The padding makes the pitch differ from the width, so code that mixes up the two writes to
    // the wrong place. Buffers start at zero, which makes stray writes into the padding visible.
    // The handle decodes into these vectors, so this object must live until the last decode.
    void Register(Bink::BinkHandle* bink, uint32_t pad = 3) {
        Bink::BinkGetFrameBuffersInfo(bink, &fb);
        const uint32_t yp = fb.yAWidth + pad, cp = fb.cRcBWidth + pad;
        y.assign(size_t{yp} * fb.yAHeight, 0);
        cr.assign(size_t{cp} * fb.cRcBHeight, 0);
        cb.assign(size_t{cp} * fb.cRcBHeight, 0);
        auto& set = fb.frames[0];
        set.yPlane = {1, y.data(), yp};
        set.cRPlane = {1, cr.data(), cp};
        set.cBPlane = {1, cb.data(), cp};
        // The allocate flag comes from BinkGetFrameBuffersInfo; without it no alpha plane is
        // supplied and the vector stays empty.
        if (set.aPlane.allocate) {
            a.assign(size_t{yp} * fb.yAHeight, 0);
            set.aPlane = {1, a.data(), yp};
        }
        Bink::BinkRegisterFrameBuffers(bink, &fb);
    }
};

class BinkLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Bink::SetVideoBackend(&backend);
        Bink::SetVideoClock([this] { return now; });
    }
    // The clock captures the fixture and the backend is a member of it, so both are withdrawn
    // before the fixture is destroyed.
    void TearDown() override {
        Bink::SetVideoClock(nullptr);
        Bink::SetVideoBackend(nullptr);
    }
    Bink::SyntheticBackend backend;
    // In microseconds: at 10 frames a second, a frame lasts 100000.
    uint64_t now = 1000000;
};

TEST_F(BinkLayerTest, OpensSummarisesAndDecodesIntoRegisteredPlanes) {
    backend.AddClip("a", {.width = 5, .height = 3, .frames = 4, .frameRate = 30, .frameRateDiv = 2, .alpha = true});
    Bink::BinkHandle* bink = Bink::BinkOpen("a", Bink::kOpenNoFrameBuffers);
    ASSERT_NE(bink, nullptr);
    Bink::BinkSummary summary;
    Bink::BinkGetSummary(bink, &summary);
    EXPECT_EQ(summary.width, 5u);
    EXPECT_EQ(summary.height, 3u);
    EXPECT_EQ(summary.totalFrames, 4u);
    EXPECT_EQ(summary.hasAlpha, 1u);
    EXPECT_EQ(bink->FrameRate, 30u);
    EXPECT_EQ(bink->FrameRateDiv, 2u);
    EXPECT_EQ(bink->FrameNum, 1u);
    TestPlanes planes;
    planes.Register(bink);
    EXPECT_EQ(planes.fb.cRcBWidth, 3u);  // rounded up
    EXPECT_EQ(planes.fb.cRcBHeight, 2u);
    ASSERT_EQ(Bink::BinkDoFrame(bink), 1);
    // The luma pitch is 5 + 3 = 8, so this is column 4 of row 2, the last pixel of the 5 by 3
    // picture. The chroma pitch is 3 + 3 = 6, and its last pixel is column 2 of row 1.
    EXPECT_EQ(planes.y[2 * 8 + 4], Bink::SyntheticY(1, 4, 2));
    EXPECT_EQ(planes.y[2 * 8 + 5], 0);  // the pitch's padding is left alone
    EXPECT_EQ(planes.cr[1 * 6 + 2], Bink::SyntheticCr(1, 2, 1));
    EXPECT_EQ(planes.cb[1 * 6 + 2], Bink::SyntheticCb(1, 2, 1));
    EXPECT_EQ(planes.a[2 * 8 + 4], Bink::SyntheticA(1, 4, 2));
    // After a decode there is one changed rectangle, and it covers the whole picture.
    ASSERT_EQ(Bink::BinkGetRects(bink, 0), 1);
    EXPECT_EQ(bink->FrameRects[0].width, 5);
    EXPECT_EQ(bink->FrameRects[0].height, 3);
    Bink::BinkClose(bink);
    EXPECT_FALSE(backend.Record("a").open);
}

TEST_F(BinkLayerTest, FramesWaitForTheirTimeWrapAndSkipWhenLate) {
    backend.AddClip("c", {.frames = 3, .frameRate = 10});  // 100 ms a frame
    Bink::BinkHandle* bink = Bink::BinkOpen("c", Bink::kOpenNoFrameBuffers);
    ASSERT_NE(bink, nullptr);
    TestPlanes planes;
    planes.Register(bink);
    EXPECT_EQ(Bink::BinkWait(bink), 0);  // the first frame is due at once
    ASSERT_EQ(Bink::BinkDoFrame(bink), 1);
    Bink::BinkNextFrame(bink);
    EXPECT_EQ(bink->FrameNum, 2u);
    EXPECT_EQ(Bink::BinkWait(bink), 1);
    // One microsecond short of the 100000 still waits; the next one makes the frame due. Being due
    // is not yet being late, so it is not to be skipped.
    now += 99999;
    EXPECT_EQ(Bink::BinkWait(bink), 1);
    now += 1;
    EXPECT_EQ(Bink::BinkWait(bink), 0);
    EXPECT_EQ(Bink::BinkShouldSkip(bink), 0);
    now += 100000;  // a whole frame late
    EXPECT_EQ(Bink::BinkShouldSkip(bink), 1);
    // Moving on to frame 3 uses up the delay, so that frame is no longer late.
    Bink::BinkNextFrame(bink);
    EXPECT_EQ(Bink::BinkShouldSkip(bink), 0);
    Bink::BinkNextFrame(bink);
    EXPECT_EQ(bink->FrameNum, 1u);  // after the last frame: the first

    // Pausing holds the frame and moves its due time by the paused span.
    EXPECT_EQ(Bink::BinkPause(bink, 1), 1);
    EXPECT_TRUE(backend.Record("c").paused);
    now += 1000000;
    EXPECT_EQ(Bink::BinkWait(bink), 1);
    EXPECT_EQ(Bink::BinkPause(bink, 0), 0);
    // The clock went on by a second during the pause, far past the old due time. That the frame
    // still waits shows that its due time moved along.
    EXPECT_EQ(Bink::BinkWait(bink), 1);
    Bink::BinkClose(bink);
}

TEST_F(BinkLayerTest, GotoKeyFramesVolumeAndTracks) {
    backend.AddClip("k", {.frames = 20, .keyInterval = 5});
    const uint32_t tracks[] = {0, 1};
    Bink::BinkSetSoundTrack(2, tracks);
    Bink::BinkHandle* bink = Bink::BinkOpen("k", Bink::kOpenNoFrameBuffers | Bink::kOpenSoundTracks);
    ASSERT_NE(bink, nullptr);
    EXPECT_EQ(backend.Record("k").tracks, (std::vector<uint32_t>{0, 1}));
    // With an interval of 5 the key frames are 1, 6, 11 and 16. Frame 9 goes back to 6, a key
    // frame gives itself, and 99 counts as 20, which goes back to 16.
    EXPECT_EQ(Bink::BinkGetKeyFrame(bink, 9, 0), 6u);
    EXPECT_EQ(Bink::BinkGetKeyFrame(bink, 11, 0), 11u);
    EXPECT_EQ(Bink::BinkGetKeyFrame(bink, 99, 0), 16u);  // clamped to the last frame
    TestPlanes planes;
    planes.Register(bink);
    // A jump decodes its target at once, without BinkDoFrame, and the record shows that no frame
    // on the way was decoded.
    Bink::BinkGoto(bink, 12, 0);
    EXPECT_EQ(bink->FrameNum, 12u);
    EXPECT_EQ(backend.Record("k").decoded, (std::vector<uint32_t>{12}));
    EXPECT_EQ(planes.y[0], Bink::SyntheticY(12, 0, 0));
    // Frames count from 1, and 0 is taken as the first.
    Bink::BinkGoto(bink, 0, 0);
    EXPECT_EQ(bink->FrameNum, 1u);
    // A negative volume reaches the backend as 0.
    Bink::BinkSetVolume(bink, 0, -5);
    EXPECT_EQ(backend.Record("k").volume, 0);
    Bink::BinkSetVolume(bink, 0, 0x4000);
    EXPECT_EQ(backend.Record("k").volume, 0x4000);
    Bink::BinkClose(bink);

    // Tracks given once are not reused by the next open without them.
    bink = Bink::BinkOpen("k", Bink::kOpenNoFrameBuffers | Bink::kOpenSoundTracks);
    ASSERT_NE(bink, nullptr);
    EXPECT_TRUE(backend.Record("k").tracks.empty());
    Bink::BinkClose(bink);
}

TEST_F(BinkLayerTest, RefusesWhatCannotBePlayed) {
    struct Case {
        const char* name;
        Bink::SyntheticClip clip;
    };
    // One clip is too wide by a single pixel, one too tall by the same, and one has no frames.
    // Each must fail in the open itself and leave an error text.
    const Case cases[] = {
        {"huge", {.width = Bink::kMaxPlaneSide + 1, .height = 4}},
        {"tall", {.width = 4, .height = Bink::kMaxPlaneSide + 1}},
        {"empty", {.frames = 0}},
    };
    for (const Case& c : cases) {
        backend.AddClip(c.name, c.clip);
        EXPECT_EQ(Bink::BinkOpen(c.name, 0), nullptr) << c.name;
        EXPECT_STRNE(Bink::BinkGetError(), "") << c.name;
    }
    EXPECT_EQ(Bink::BinkOpen("missing", 0), nullptr);
    EXPECT_NE(std::string(Bink::BinkGetError()).find("missing"), std::string::npos);

    // Decoding needs registered planes wide enough for the picture.
    backend.AddClip("w", {.width = 8, .height = 2});
    Bink::BinkHandle* bink = Bink::BinkOpen("w", 0);
    ASSERT_NE(bink, nullptr);
    // No planes are registered yet, so the decode fails without writing anywhere.
    EXPECT_EQ(Bink::BinkDoFrame(bink), 0);
    TestPlanes planes;
    planes.Register(bink);
    // One byte less than the 8 pixels of a row. The changed pitch only counts once the buffers are
    // registered again.
    planes.fb.frames[0].yPlane.pitch = 7;
    Bink::BinkRegisterFrameBuffers(bink, &planes.fb);
    EXPECT_EQ(Bink::BinkDoFrame(bink), 0);
    // A failed decode leaves no rectangle to report.
    EXPECT_EQ(Bink::BinkGetRects(bink, 0), 0);
    Bink::BinkClose(bink);

    // An odd width rounds the chroma planes' width up: 161 pixels need chroma rows of 81. The
    // buffers are large enough either way, so a plane accepted too narrow shows as a decoded frame.
    backend.AddClip("odd", {.width = 161, .height = 3});
    bink = Bink::BinkOpen("odd", 0);
    ASSERT_NE(bink, nullptr);
    struct Pitches {
        uint32_t cr, cb;
        int32_t decoded;
    };
    // Each chroma plane is too narrow once on its own, so checking just one of them would not
    // pass. 81 is the smallest pitch that is accepted for both.
    const Pitches pitches[] = {{80, 80, 0}, {81, 80, 0}, {80, 81, 0}, {81, 81, 1}};
    for (const Pitches& p : pitches) {
        // Register allocates chroma rows of 81 + 3 = 84 bytes, enough for each pitch tried. New
        // planes are registered before each decode, as those of the previous round are gone by
        // then.
        TestPlanes odd;
        odd.Register(bink);
        ASSERT_EQ(odd.fb.cRcBWidth, 81u);
        odd.fb.frames[0].cRPlane.pitch = p.cr;
        odd.fb.frames[0].cBPlane.pitch = p.cb;
        Bink::BinkRegisterFrameBuffers(bink, &odd.fb);
        EXPECT_EQ(Bink::BinkDoFrame(bink), p.decoded) << p.cr << " " << p.cb;
    }
    Bink::BinkClose(bink);
}

// Clips written with the encoder and read back through FFmpeg.
class BinkFFmpegTest : public ::testing::Test {
protected:
    // Draws with the formulas of the synthetic clips, so the tests can work out each expected
    // pixel. Chroma sizes are rounded up for odd pictures, and p.a is null for clips without
    // alpha.
    static void Pattern(uint32_t f, const Bink::PlaneTargets& p, uint32_t w, uint32_t h) {
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                p.y[y * p.yPitch + x] = Bink::SyntheticY(f, x, y);
                if (p.a) p.a[y * p.aPitch + x] = Bink::SyntheticA(f, x, y);
            }
        for (uint32_t y = 0; y < (h + 1) / 2; ++y)
            for (uint32_t x = 0; x < (w + 1) / 2; ++x) {
                p.cr[y * p.crPitch + x] = Bink::SyntheticCr(f, x, y);
                p.cb[y * p.cbPitch + x] = Bink::SyntheticCb(f, x, y);
            }
    }
    std::string Write(const std::string& name, const Bink::ClipShape& shape) {
        std::string error;
        const std::string path = dir / name;
        // A failed write is reported with the encoder's error, but does not end the test here,
        // since ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(Bink::WriteClip(
            path, shape, [&](uint32_t f, const Bink::PlaneTargets& p) { Pattern(f, p, shape.width, shape.height); },
            error))
            << error;
        return path;
    }
    TestSupport::TempDir dir;
};

TEST_F(BinkFFmpegTest, DecodesCountsSizesPlanesAndAlpha) {
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha);
        const std::string path = Write(alpha ? "a.mkv" : "p.mkv", {.width = 20, .height = 10, .frames = 6,
                                                                    .frameRate = 12, .alpha = alpha});
        Bink::BinkHandle* bink = Bink::BinkOpen(path.c_str(), Bink::kOpenNoFrameBuffers);
        ASSERT_NE(bink, nullptr) << Bink::BinkGetError();
        Bink::BinkSummary summary;
        Bink::BinkGetSummary(bink, &summary);
        EXPECT_EQ(summary.width, 20u);
        EXPECT_EQ(summary.height, 10u);
        EXPECT_EQ(summary.totalFrames, 6u);
        EXPECT_EQ(summary.hasAlpha, alpha ? 1u : 0u);
        // The rate is a fraction that need not be stored as 12 / 1, so the quotient is compared.
        EXPECT_EQ(bink->FrameRate * 1u / bink->FrameRateDiv, 12u);
        TestPlanes planes;
        planes.Register(bink);
        // Forward, then back to an earlier frame (the decoder starts over).
        for (uint32_t frame : {1u, 2u, 5u, 3u, 6u}) {
            Bink::BinkGoto(bink, frame, 0);
            ASSERT_EQ(Bink::BinkGetRects(bink, 0), 1) << frame;
            const uint32_t yp = planes.fb.frames[0].yPlane.pitch, cp = planes.fb.frames[0].cRPlane.pitch;
            // Column 19 of row 9 is the last pixel of the 20 by 10 picture, and column 9 of row 4
            // the last of its 10 by 5 chroma planes, so a picture cut short would show.
            EXPECT_EQ(planes.y[9 * yp + 19], Bink::SyntheticY(frame, 19, 9)) << frame;
            EXPECT_EQ(planes.y[3 * yp + 7], Bink::SyntheticY(frame, 7, 3)) << frame;
            EXPECT_EQ(planes.cr[4 * cp + 9], Bink::SyntheticCr(frame, 9, 4)) << frame;
            EXPECT_EQ(planes.cb[2 * cp + 1], Bink::SyntheticCb(frame, 1, 2)) << frame;
            if (alpha) {
                EXPECT_EQ(planes.a[5 * yp + 6], Bink::SyntheticA(frame, 6, 5)) << frame;
            }
        }
        EXPECT_EQ(Bink::BinkGetKeyFrame(bink, 4, 0), 4u);  // every frame of this codec is a key frame
        Bink::BinkClose(bink);
    }
}

TEST_F(BinkFFmpegTest, DamagedOrForeignFilesAreRefused) {
    const std::string path = Write("ok.mkv", {.width = 8, .height = 8, .frames = 3});
    const std::string bytes = dir.Read("ok.mkv");
    // Makes sure that the first 40 bytes are really a cut file and not the whole clip.
    ASSERT_GT(bytes.size(), 64u);
    dir.Write("cut.mkv", bytes.substr(0, 40));
    dir.Write("text.mkv", "not a video at all, just words");
    std::string scrambled = bytes;
    // Every third byte is changed from the first one on, so the container's signature at the start
    // is hit as well as the data behind it.
    for (size_t i = 0; i < scrambled.size(); i += 3) scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5A);
    dir.Write("scrambled.mkv", scrambled);
    for (const char* name : {"cut.mkv", "text.mkv", "scrambled.mkv", "absent.mkv"}) {
        Bink::BinkHandle* bink = Bink::BinkOpen((dir / name).c_str(), 0);
        EXPECT_EQ(bink, nullptr) << name;
        // A handle that was opened against expectation is still closed, so that one failure does
        // not affect the names after it.
        if (bink) Bink::BinkClose(bink);
        EXPECT_STRNE(Bink::BinkGetError(), "") << name;
    }
}

TEST_F(BinkFFmpegTest, OnlyLocalFilesAreRead) {
    const std::string path = Write("ok.mkv", {.width = 8, .height = 8, .frames = 3});
    // The plain file prefix names a local file and is accepted.
    Bink::BinkHandle* bink = Bink::BinkOpen(("file:" + path).c_str(), 0);
    ASSERT_NE(bink, nullptr) << Bink::BinkGetError();
    Bink::BinkClose(bink);
    // The first two names wrap the clip that has just been opened, so they are refused for the
    // protocol and not for a missing file.
    for (const std::string& name : {"concat:" + path + "|" + path, "subfile,,start,0,end,0,:" + path,
                                    std::string("http://127.0.0.1:9/ok.mkv")}) {
        bink = Bink::BinkOpen(name.c_str(), 0);
        EXPECT_EQ(bink, nullptr) << name;
        if (bink) Bink::BinkClose(bink);
    }
}

}  // namespace
