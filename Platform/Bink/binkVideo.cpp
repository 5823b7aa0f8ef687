/*
 * Plays a video by keeping a frame number and the clock time at which that frame is due, with
 * sound voices placed from the same frame number. BinkOpen builds the handle; the caller then
 * registers its planes and repeats BinkWait, BinkDoFrame and BinkNextFrame. The first BinkDoFrame
 * starts both the clock and the sound, and until then the timing calls neither wait nor skip for
 * an unpaused video. Pictures come from the IVideoSource and sound goes to the ISoundOutput, so
 * this code does only the timing, checking and bookkeeping between them.
 */
#include "Platform/Bink/binkVideo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include "Platform/Bink/binkFFmpeg.h"
#include "Platform/Bink/binkSound.h"

namespace Bink {

namespace {

std::atomic<IVideoBackend*> g_backend{nullptr};
std::mutex g_stateLock;  // the clock, the pending tracks and the last error
std::function<uint64_t()> g_clock;
std::vector<uint32_t> g_pendingTracks;
// Kept per thread, so a failed open on one thread doesn't replace the message another is about to
// read.
thread_local std::string t_lastError;

uint64_t FramePeriod(const BinkHandle* bink) {
    if (bink->FrameRate == 0) return 0;
    // Microseconds per frame, rounded down: 10/1 gives 100000 and 30000/1001 gives 33366. A rate
    // of 0 gives a period of 0, which BinkShouldSkip takes as never late.
    return uint64_t{1000000} * std::max<uint32_t>(bink->FrameRateDiv, 1) / bink->FrameRate;
}

// The sample frame of a track heard with the current frame: the sound runs on the picture's time.
uint64_t SampleAtFrame(const BinkHandle* bink, uint32_t rate) {
    if (bink->FrameRate == 0 || bink->FrameNum < 1) return 0;
    __extension__ using Wide = unsigned __int128;  // frame x divisor x rate can pass 64 bits
    // Frame 1 is sample 0. Frame 31 at 30000/1001 and 48000 Hz gives 30 * 1001 * 48000 / 30000 =
    // 48048. Working from the frame number each time keeps rounding errors from adding up.
    const Wide at = Wide{bink->FrameNum - 1u} * bink->FrameRateDiv * rate / bink->FrameRate;
    return at > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(at);
}

// 32768 is full volume, so 16384 gives 0.5. Larger values amplify; nothing here caps them.
float TrackGain(int32_t volume) { return static_cast<float>(volume) / 32768.0f; }

// The tracks to play: those asked for that the video has, each once; else the first, if any.
std::vector<BinkTrack> ChooseTracks(const std::vector<uint32_t>& asked, bool useAsked, uint32_t available) {
    std::vector<BinkTrack> tracks;
    // An empty request still counts as a request: with useAsked set and nothing asked for, the
    // video is silent.
    if (!useAsked) {
        if (available > 0) tracks.push_back(BinkTrack{});
        return tracks;
    }
    for (uint32_t t : asked) {
        // Asking for 2, 0, 2, 5 of three available tracks gives 2, 0: the repeat and the unknown
        // number are dropped and the order is kept.
        const bool known = std::any_of(tracks.begin(), tracks.end(), [t](const BinkTrack& k) { return k.track == t; });
        if (t < available && !known) tracks.push_back(BinkTrack{.track = t});
    }
    return tracks;
}

// The picture starts: so do its tracks, at its current frame.
void StartSound(BinkHandle* bink) {
    if (bink->tracks.empty()) return;
    // The output is remembered in the handle because voice numbers mean something only to the
    // output that gave them. Installing another output later doesn't redirect this video, so the
    // old one must stay alive until the video is closed.
    bink->soundOutput = &GetSoundOutput();
    for (BinkTrack& t : bink->tracks) {
        std::unique_ptr<Snd::Decoder> decoder = bink->source->OpenTrack(t.track);
        if (!decoder || decoder->Rate() <= 0) continue;  // an unreadable track is silent, the picture plays
        t.rate = static_cast<uint32_t>(decoder->Rate());
        // The result may be negative when no voice is free; later calls test for that and leave
        // the track silent.
        t.voice = bink->soundOutput->Start(std::move(decoder), SampleAtFrame(bink, t.rate), TrackGain(t.volume),
                                           bink->Paused != 0);
    }
}

// The picture jumped: the tracks move to the same moment.
void SyncSound(BinkHandle* bink) {
    for (const BinkTrack& t : bink->tracks)
        if (t.voice >= 0) bink->soundOutput->Seek(t.voice, SampleAtFrame(bink, t.rate));
}

void StopSound(BinkHandle* bink) {
    for (BinkTrack& t : bink->tracks) {
        if (t.voice >= 0) bink->soundOutput->Stop(t.voice);
        // Forgetting the number keeps a later call from reaching a voice that may by then belong
        // to another video.
        t.voice = -1;
    }
}

}  // namespace

void SetVideoBackend(IVideoBackend* backend) { g_backend.store(backend); }

IVideoBackend& GetVideoBackend() {
    IVideoBackend* backend = g_backend.load();
    return backend ? *backend : FFmpegBackend();
}

void SetVideoClock(std::function<uint64_t()> clock) {
    std::lock_guard<std::mutex> lock(g_stateLock);
    g_clock = std::move(clock);
}

uint64_t VideoClockNow() {
    {
        std::lock_guard<std::mutex> lock(g_stateLock);
        // The installed clock runs while the lock is held, so it must not call anything here that
        // takes g_stateLock, such as BinkOpen or BinkSetSoundTrack.
        if (g_clock) return g_clock();
    }
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void BinkSetSoundTrack(uint32_t count, const uint32_t* tracks) {
    std::lock_guard<std::mutex> lock(g_stateLock);
    // A null list is stored as empty whatever the count says. The choice is kept for the next
    // BinkOpen.
    g_pendingTracks.assign(tracks, tracks + (tracks ? count : 0));
}

BinkHandle* BinkOpen(const char* name, uint32_t flags) {
    std::vector<uint32_t> tracks;
    {
        std::lock_guard<std::mutex> lock(g_stateLock);
        if (flags & kOpenSoundTracks) tracks = g_pendingTracks;
        // Cleared by any open, even one that fails or doesn't set the flag, so a choice never
        // carries over to a later video.
        g_pendingTracks.clear();
    }
    if (!name || !*name) {
        t_lastError = "no file name";
        return nullptr;
    }
    std::string error;
    std::unique_ptr<IVideoSource> source = GetVideoBackend().Open(name, tracks, error);
    if (!source) {
        t_lastError = error.empty() ? "cannot open the video" : error;
        return nullptr;
    }
    const SourceInfo& info = source->Info();
    if (info.width > kMaxPlaneSide || info.height > kMaxPlaneSide) {
        t_lastError = "video too large";
        return nullptr;
    }
    // Later code clamps frame numbers to 1..Frames, and std::clamp needs an upper bound no lower
    // than the lower one.
    if (info.frames == 0) {
        t_lastError = "video has no frames";
        return nullptr;
    }
    auto* bink = new BinkHandle;
    bink->Width = info.width;
    bink->Height = info.height;
    bink->Frames = info.frames;
    bink->FrameRate = info.frameRate;
    // A divisor of 0 is stored as 1, so the products in the timing code don't collapse to zero.
    bink->FrameRateDiv = std::max<uint32_t>(info.frameRateDiv, 1);
    bink->tracks = ChooseTracks(tracks, (flags & kOpenSoundTracks) != 0, info.soundTracks);
    bink->source = std::move(source);
    return bink;
}

// The text stays valid until this thread's next failure. A successful open doesn't clear it.
const char* BinkGetError() { return t_lastError.c_str(); }

void BinkClose(BinkHandle* bink) {
    if (!bink) return;
    // The voices must end while the handle still has their numbers and output.
    StopSound(bink);
    delete bink;
}

void BinkGetSummary(const BinkHandle* bink, BinkSummary* summary) {
    *summary = BinkSummary{};
    if (!bink) return;
    const SourceInfo& info = bink->source->Info();
    summary->width = bink->Width;
    summary->height = bink->Height;
    summary->totalFrames = bink->Frames;
    summary->frameRate = bink->FrameRate;
    summary->frameRateDiv = bink->FrameRateDiv;
    summary->hasAlpha = info.alpha ? 1 : 0;
    summary->soundTrackCount = info.soundTracks;
}

void BinkGetFrameBuffersInfo(const BinkHandle* bink, BinkFrameBuffers* buffers) {
    *buffers = BinkFrameBuffers{};
    if (!bink) return;
    buffers->totalFrames = 1;
    buffers->yAWidth = bink->Width;
    buffers->yAHeight = bink->Height;
    // Rounded up so that an odd last column or row still has chroma: a width of 5 needs 3.
    // BinkDoFrame checks the pitches against the same formula.
    buffers->cRcBWidth = (bink->Width + 1) / 2;
    buffers->cRcBHeight = (bink->Height + 1) / 2;
    BinkFrameBufferSet& set = buffers->frames[0];
    // The request marks which planes are needed; their buffers and pitches are for the caller to
    // fill in before registering.
    set.yPlane.allocate = set.cRPlane.allocate = set.cBPlane.allocate = 1;
    set.aPlane.allocate = bink->source->Info().alpha ? 1 : 0;
}

void BinkRegisterFrameBuffers(BinkHandle* bink, const BinkFrameBuffers* buffers) {
    if (!bink || !buffers) return;
    // Copies the descriptions, not the pixels, so the plane memory must stay valid for as long as
    // frames are decoded into it.
    bink->registered = *buffers;
    bink->haveRegistered = true;
}

// Nonzero means the current frame isn't due yet. A null or paused video waits indefinitely, while
// one not yet started is due at once so that the first BinkDoFrame can start the clock.
int32_t BinkWait(BinkHandle* bink) {
    if (!bink) return 1;
    if (bink->Paused) return 1;
    if (!bink->started) return 0;
    return VideoClockNow() < bink->frameStart ? 1 : 0;
}

int32_t BinkDoFrame(BinkHandle* bink) {
    if (!bink) return 0;
    if (!bink->started) {
        // Happens before the buffers are checked, so clock and sound run even if this frame cannot
        // be drawn.
        bink->started = true;
        bink->frameStart = VideoClockNow();
        StartSound(bink);
    } else if (bink->soundWrapped) {
        SyncSound(bink);
    }
    bink->soundWrapped = false;
    // Reset before the early returns, so a failed call reports no changed area from the previous
    // frame.
    bink->NumRects = 0;
    if (!bink->haveRegistered) return 0;
    const BinkFrameBuffers& fb = bink->registered;
    // The count comes from the caller, so it is also held to the fixed size of the array.
    if (fb.frameNum < 0 || fb.frameNum >= std::min(fb.totalFrames, kMaxFrameBufferSets)) return 0;
    const BinkFrameBufferSet& set = fb.frames[fb.frameNum];
    // Planes narrower than the video would be written past their rows.
    const uint32_t cw = (bink->Width + 1) / 2;
    if (!set.yPlane.buffer || !set.cRPlane.buffer || !set.cBPlane.buffer || set.yPlane.pitch < bink->Width ||
        set.cRPlane.pitch < cw || set.cBPlane.pitch < cw)
        return 0;
    PlaneTargets planes;
    planes.y = static_cast<uint8_t*>(set.yPlane.buffer);
    planes.cr = static_cast<uint8_t*>(set.cRPlane.buffer);
    planes.cb = static_cast<uint8_t*>(set.cBPlane.buffer);
    planes.yPitch = set.yPlane.pitch;
    planes.crPitch = set.cRPlane.pitch;
    planes.cbPitch = set.cBPlane.pitch;
    // Alpha is optional: a missing or too narrow plane is left out and the rest of the picture is
    // still decoded.
    if (set.aPlane.allocate && set.aPlane.buffer && set.aPlane.pitch >= bink->Width) {
        planes.a = static_cast<uint8_t*>(set.aPlane.buffer);
        planes.aPitch = set.aPlane.pitch;
    }
    if (!bink->source->Decode(bink->FrameNum, planes)) return 0;
    bink->NumRects = 1;
    bink->FrameRects[0] = BinkRect{0, 0, static_cast<int32_t>(bink->Width), static_cast<int32_t>(bink->Height)};
    return 1;
}

int32_t BinkShouldSkip(BinkHandle* bink) {
    if (!bink || !bink->started || bink->Paused) return 0;
    const uint64_t period = FramePeriod(bink);
    if (period == 0) return 0;
    // Late means a whole period has passed: a frame due at 5000000 with a period of 100000 is
    // skipped from 5100000 on.
    return VideoClockNow() >= bink->frameStart + period ? 1 : 0;
}

void BinkNextFrame(BinkHandle* bink) {
    if (!bink) return;
    const bool wraps = bink->FrameNum >= bink->Frames;
    bink->FrameNum = wraps ? 1 : bink->FrameNum + 1;
    if (!bink->started) return;
    // Adds to the due time instead of reading the clock, so one late frame doesn't push back the
    // ones after it.
    bink->frameStart += FramePeriod(bink);
    // A sound track longer or shorter than the picture starts over with it, when its first frame
    // is decoded: the last one may still be on screen until then.
    if (wraps) bink->soundWrapped = true;
}

void BinkGoto(BinkHandle* bink, uint32_t frame, int32_t /*flags*/) {
    if (!bink) return;
    // Frame 0 becomes 1, and numbers past the end become the last frame.
    bink->FrameNum = std::clamp<uint32_t>(frame, 1, bink->Frames);
    // Before the first picture there are no voices to move; BinkDoFrame then starts them at the
    // new frame.
    if (bink->started) SyncSound(bink);
    (void)BinkDoFrame(bink);  // a failed decode leaves the planes as they were; NumRects says so
}

uint32_t BinkGetKeyFrame(const BinkHandle* bink, uint32_t frame, int32_t /*flags*/) {
    if (!bink) return 1;
    return bink->source->KeyFrameAtOrBefore(std::clamp<uint32_t>(frame, 1, bink->Frames));
}

int32_t BinkGetRects(BinkHandle* bink, uint32_t /*flags*/) { return bink ? bink->NumRects : 0; }

void BinkSetVolume(BinkHandle* bink, uint32_t track, int32_t volume) {
    if (!bink) return;
    volume = std::max(volume, 0);
    bink->source->SetVolume(track, volume);
    for (BinkTrack& t : bink->tracks) {
        if (t.track != track || t.volume == volume) continue;
        // Stored even when no voice exists yet, because StartSound takes its starting gain from
        // here.
        t.volume = volume;
        if (t.voice >= 0) bink->soundOutput->SetGain(t.voice, TrackGain(volume));
    }
}

int32_t BinkPause(BinkHandle* bink, int32_t pause) {
    if (!bink) return 0;
    const uint64_t now = VideoClockNow();
    // Pausing twice keeps the first pauseStart, so the whole pause is counted.
    if (pause && !bink->Paused) {
        bink->Paused = 1;
        bink->pauseStart = now;
    } else if (!pause && bink->Paused) {
        bink->Paused = 0;
        // Moves the due time by the length of the pause: from 5000000 to 7000000 it shifts by
        // 2000000, and the paused time doesn't make the frame late.
        if (bink->started) bink->frameStart += now - bink->pauseStart;
    }
    bink->source->SetPaused(bink->Paused != 0);
    for (const BinkTrack& t : bink->tracks)
        if (t.voice >= 0) bink->soundOutput->SetPaused(t.voice, bink->Paused != 0);
    return static_cast<int32_t>(bink->Paused);
}

}  // namespace Bink
