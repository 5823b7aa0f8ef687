// The video codec layer: the small set of calls the interface's videos and the movie player use
// (open, wait for the next frame's time, decode into the caller's registered planes, advance, jump,
// pause, volume, close). Frames decode as planar YUV 4:2:0 with an optional alpha plane. The
// decoding itself is a back end's: FFmpeg's (binkFFmpeg.h) or a synthetic one for tests. The sound
// tracks played start with the picture and follow it through every jump (binkSound.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Sound/sndDecoder.h"

namespace Bink {

class ISoundOutput;

// Open flags.
constexpr uint32_t kOpenNoFrameBuffers = 0x400;  // the caller registers the planes
constexpr uint32_t kOpenSoundTracks = 0x4000;    // play the tracks given by BinkSetSoundTrack

constexpr int32_t kMaxFrameBufferSets = 2;
constexpr int32_t kMaxRects = 8;
// The largest plane side a back end may report; larger videos are refused at open.
constexpr uint32_t kMaxPlaneSide = 8192;

struct BinkRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

struct BinkPlane {
    int32_t allocate = 0;  // non-zero: the plane is used and the caller provides its buffer
    void* buffer = nullptr;
    uint32_t pitch = 0;
};

struct BinkFrameBufferSet {
    BinkPlane yPlane, cRPlane, cBPlane, aPlane;
};

struct BinkFrameBuffers {
    int32_t totalFrames = 0;  // number of sets in use
    uint32_t yAWidth = 0, yAHeight = 0;    // Y and alpha planes
    uint32_t cRcBWidth = 0, cRcBHeight = 0;  // Cr and Cb planes (half size, rounded up)
    int32_t frameNum = 0;  // the set the next frame decodes into
    BinkFrameBufferSet frames[kMaxFrameBufferSets];
};

struct BinkSummary {
    uint32_t width = 0, height = 0;
    uint32_t totalFrames = 0;
    uint32_t frameRate = 0, frameRateDiv = 1;
    uint32_t hasAlpha = 0;
    uint32_t soundTrackCount = 0;
};

// What a back end tells about a video it opened.
struct SourceInfo {
    uint32_t width = 0, height = 0, frames = 0;
    uint32_t frameRate = 0, frameRateDiv = 1;
    bool alpha = false;
    uint32_t soundTracks = 0;
};

// The planes one frame decodes into (pointers and pitches of the caller's buffers; alpha null
// when the video has none or the caller registered none).
struct PlaneTargets {
    uint8_t* y = nullptr;
    uint8_t* cr = nullptr;
    uint8_t* cb = nullptr;
    uint8_t* a = nullptr;
    uint32_t yPitch = 0, crPitch = 0, cbPitch = 0, aPitch = 0;
};

// One opened video of a back end.
class IVideoSource {
public:
    virtual ~IVideoSource() = default;
    virtual const SourceInfo& Info() const = 0;
    // Decodes frame (1-based, 1..frames) into the planes; false on a decoding failure.
    virtual bool Decode(uint32_t frame, const PlaneTargets& planes) = 0;
    // The key frame at or before frame.
    virtual uint32_t KeyFrameAtOrBefore(uint32_t frame) const = 0;
    // A reader of sound track `track` (0-based, below Info().soundTracks) of its own, apart from the
    // picture's reading; null when the track cannot be read.
    virtual std::unique_ptr<Snd::Decoder> OpenTrack(uint32_t /*track*/) { return nullptr; }
    // Told of a track's volume (0x8000 = 100 %) and of pausing; the layer itself plays the tracks.
    virtual void SetVolume(uint32_t /*track*/, int32_t /*volume*/) {}
    virtual void SetPaused(bool /*paused*/) {}
};

class IVideoBackend {
public:
    virtual ~IVideoBackend() = default;
    // Opens a video with the sound tracks to play (empty: the default track); null with the reason
    // in error when it cannot.
    virtual std::unique_ptr<IVideoSource> Open(const char* name, const std::vector<uint32_t>& tracks,
                                               std::string& error) = 0;
};

// The back end BinkOpen uses (null: FFmpeg's); the caller keeps it alive while set.
void SetVideoBackend(IVideoBackend* backend);
IVideoBackend& GetVideoBackend();

// The clock frames are timed by, in microseconds (null: the steady clock).
void SetVideoClock(std::function<uint64_t()> clock);
uint64_t VideoClockNow();

// A sound track the layer plays for a handle.
struct BinkTrack {
    uint32_t track = 0;
    int32_t volume = 0x8000;
    int32_t voice = -1;  // the output's voice while it plays
    uint32_t rate = 0;   // sample frames a second
};

// An open video. The fields are read by callers; the calls below change them.
struct BinkHandle {
    uint32_t Width = 0, Height = 0;
    uint32_t Frames = 0;
    uint32_t FrameNum = 1;  // the current frame, 1-based
    uint32_t FrameRate = 0, FrameRateDiv = 1;
    uint32_t Paused = 0;
    int32_t NumRects = 0;
    BinkRect FrameRects[kMaxRects];

    // Private to the layer.
    std::unique_ptr<IVideoSource> source;
    BinkFrameBuffers registered;
    bool haveRegistered = false;
    uint64_t frameStart = 0;   // clock time the current frame became due
    bool started = false;
    uint64_t pauseStart = 0;
    std::vector<BinkTrack> tracks;        // the tracks played, in the order asked for
    ISoundOutput* soundOutput = nullptr;  // where they play, once the picture started
    bool soundWrapped = false;            // the picture wrapped: the sound follows at the next decode
};

// The tracks the next BinkOpen with kOpenSoundTracks plays (tracks the video lacks and repeats are
// dropped); an open without that flag plays the video's first track, when it has one.
void BinkSetSoundTrack(uint32_t count, const uint32_t* tracks);
// Null on failure; BinkGetError then tells why.
BinkHandle* BinkOpen(const char* name, uint32_t flags);
const char* BinkGetError();
void BinkClose(BinkHandle* bink);
void BinkGetSummary(const BinkHandle* bink, BinkSummary* summary);
// Fills the sizes and the planes to allocate; the caller sets buffers and pitches.
void BinkGetFrameBuffersInfo(const BinkHandle* bink, BinkFrameBuffers* buffers);
void BinkRegisterFrameBuffers(BinkHandle* bink, const BinkFrameBuffers* buffers);
// Non-zero while it is not yet time for the next frame.
int32_t BinkWait(BinkHandle* bink);
// Decodes the current frame into the registered set; non-zero on success.
int32_t BinkDoFrame(BinkHandle* bink);
// Non-zero when the current frame is already late by a whole frame and should be skipped.
int32_t BinkShouldSkip(BinkHandle* bink);
// Moves to the next frame (after the last: frame 1).
void BinkNextFrame(BinkHandle* bink);
// Jumps to frame (clamped to 1..frames) and decodes it.
void BinkGoto(BinkHandle* bink, uint32_t frame, int32_t flags);
uint32_t BinkGetKeyFrame(const BinkHandle* bink, uint32_t frame, int32_t flags);
// The dirty rectangles of the last decoded frame into the handle; their count.
int32_t BinkGetRects(BinkHandle* bink, uint32_t flags);
// The volume of a played track (0x8000 = 100 %, below 0 counts as 0); other tracks are not heard.
void BinkSetVolume(BinkHandle* bink, uint32_t track, int32_t volume);
int32_t BinkPause(BinkHandle* bink, int32_t pause);

}  // namespace Bink
