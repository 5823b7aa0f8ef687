// Container and codec bytes through the video layer's FFmpeg back end: open, then decode the first
// frames into planes sized from what the layer reports. The back end opens files by name, so each
// input is written to a private temporary file first.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "Platform/Bink/binkVideo.h"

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
    Bink::BinkHandle* bink = Bink::BinkOpen(path, Bink::kOpenNoFrameBuffers);
    if (bink) {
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
