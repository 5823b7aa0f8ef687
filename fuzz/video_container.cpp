// Container and codec bytes through the video layer's FFmpeg back end: open, then decode the first
// frames into planes sized from what the layer reports and the first samples of every sound track,
// none of which reaches a sound device. The back end opens files by name, so each input is written
// to a private temporary file first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Platform/Bink/binkSound.h"
#include "Platform/Bink/binkVideo.h"

namespace {

// Takes the tracks the layer starts and plays nothing: no sound device while fuzzing.
class NoSound final : public Bink::ISoundOutput {
public:
    int32_t Start(std::unique_ptr<Snd::Decoder>, uint64_t, float, bool) override { return 0; }
    void Seek(int32_t, uint64_t) override {}
    void SetGain(int32_t, float) override {}
    void SetPaused(int32_t, bool) override {}
    void Stop(int32_t) override {}
};

// The sound tracks' samples, read as a voice would.
void ReadTracks(Bink::BinkHandle* bink) {
    const uint32_t count = std::min<uint32_t>(bink->source->Info().soundTracks, 4);
    for (uint32_t t = 0; t < count; ++t) {
        std::unique_ptr<Snd::Decoder> track = bink->source->OpenTrack(t);
        if (!track) continue;
        std::vector<int16_t> samples(size_t{2} * 4096);
        (void)track->Read(samples.data(), 4096);  // a damaged track gives fewer samples, or none
        if (track->Frames() > 100) (void)track->Seek(track->Frames() / 2);  // so may a seek into it
        (void)track->Read(samples.data(), 4096);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char path[] = "/tmp/fuzz_video_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(fd, data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    (void)close(fd);  // a short write only fuzzes a shorter input
    static NoSound quiet;
    Bink::SetSoundOutput(&quiet);
    Bink::BinkHandle* bink = Bink::BinkOpen(path, Bink::kOpenNoFrameBuffers);
    if (bink) {
        ReadTracks(bink);
        Bink::BinkFrameBuffers fb;
        Bink::BinkGetFrameBuffersInfo(bink, &fb);
        // Small pictures only: a large one decodes correctly but slowly.
        if (uint64_t{fb.yAWidth} * fb.yAHeight <= 1u << 20) {
            std::vector<uint8_t> y(size_t{fb.yAWidth} * fb.yAHeight), a(y.size());
            std::vector<uint8_t> cr(size_t{fb.cRcBWidth} * fb.cRcBHeight), cb(cr.size());
            fb.frames[0].yPlane = {1, y.data(), fb.yAWidth};
            fb.frames[0].cRPlane = {1, cr.data(), fb.cRcBWidth};
            fb.frames[0].cBPlane = {1, cb.data(), fb.cRcBWidth};
            if (fb.frames[0].aPlane.allocate) fb.frames[0].aPlane = {1, a.data(), fb.yAWidth};
            Bink::BinkRegisterFrameBuffers(bink, &fb);
            for (uint32_t i = 0; i < 8 && i < bink->Frames; ++i) {
                (void)Bink::BinkDoFrame(bink);  // a damaged frame fails; the next one is tried
                Bink::BinkNextFrame(bink);
            }
        }
        Bink::BinkClose(bink);
    }
    (void)unlink(path);
    return 0;
}
