// Decoding speed of a 1280 x 720 video: the video layer over FFmpeg decoding each frame into planes
// the caller registered (as the interface's video objects do), against FFmpeg's own decode loop over
// the same file (demux, decode, nothing copied). Frames per second in the "fps" counter.
#include <benchmark/benchmark.h>
#include <stdlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Bink/binkEncode.h"
#include "Platform/Bink/binkVideo.h"

namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 24;

// A moving pattern, so every frame decodes to new pixels.
void Pattern(uint32_t frame, const Bink::PlaneTargets& p) {
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) p.y[y * p.yPitch + x] = uint8_t((x + y * 3 + frame * 7) ^ (x >> 4));
    for (uint32_t y = 0; y < kHeight / 2; ++y)
        for (uint32_t x = 0; x < kWidth / 2; ++x) {
            p.cr[y * p.crPitch + x] = uint8_t(128 + ((x + frame) & 63));
            p.cb[y * p.cbPitch + x] = uint8_t(96 + ((y + frame) & 63));
        }
}

// The clip, written once into a temporary folder removed at exit.
struct Clip {
    std::string dir, path;
    bool ok = false;
    Clip() {
        char pattern[] = "/tmp/bench_bink_XXXXXX";
        if (!mkdtemp(pattern)) return;
        dir = pattern;
        path = dir + "/720p.mkv";
        std::string error;
        ok = Bink::WriteClip(path, {.width = kWidth, .height = kHeight, .frames = kFrames, .frameRate = 25, .gop = 12},
                             Pattern, error);
    }
    ~Clip() {
        std::error_code ignored;  // a folder left in /tmp is harmless
        std::filesystem::remove_all(dir, ignored);
    }
};

const Clip& TheClip() {
    static const Clip clip;
    return clip;
}

void BM_DecodeIntoRegisteredPlanes(benchmark::State& state) {
    if (!TheClip().ok) return state.SkipWithError("the clip cannot be written");
    Bink::SetVideoBackend(nullptr);                // FFmpeg's
    uint64_t now = 0;
    Bink::SetVideoClock([&now] { return now; });  // never late: no frame is skipped
    Bink::BinkHandle* bink = Bink::BinkOpen(TheClip().path.c_str(), Bink::kOpenNoFrameBuffers);
    if (!bink) {
        Bink::SetVideoClock(nullptr);
        return state.SkipWithError(Bink::BinkGetError());
    }
    Bink::BinkFrameBuffers fb;
    Bink::BinkGetFrameBuffersInfo(bink, &fb);
    std::vector<uint8_t> y(size_t{fb.yAWidth} * fb.yAHeight), cr(size_t{fb.cRcBWidth} * fb.cRcBHeight),
        cb(size_t{fb.cRcBWidth} * fb.cRcBHeight);
    fb.frames[0].yPlane = {1, y.data(), fb.yAWidth};
    fb.frames[0].cRPlane = {1, cr.data(), fb.cRcBWidth};
    fb.frames[0].cBPlane = {1, cb.data(), fb.cRcBWidth};
    Bink::BinkRegisterFrameBuffers(bink, &fb);
    int64_t frames = 0;
    for (auto _ : state) {
        (void)Bink::BinkDoFrame(bink);  // the pattern always decodes
        Bink::BinkNextFrame(bink);      // wraps to frame 1 after the last
        benchmark::DoNotOptimize(y.data());
        ++frames;
    }
    Bink::BinkClose(bink);
    Bink::SetVideoClock(nullptr);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

// FFmpeg alone: demux and decode every frame of the file, again and again.
void BM_FFmpegDecodeLoopReference(benchmark::State& state) {
    if (!TheClip().ok) return state.SkipWithError("the clip cannot be written");
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, TheClip().path.c_str(), nullptr, nullptr) < 0)
        return state.SkipWithError("FFmpeg cannot open the clip");
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* context = stream >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (!context || avcodec_parameters_to_context(context, format->streams[stream]->codecpar) < 0 ||
        avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        avformat_close_input(&format);
        return state.SkipWithError("FFmpeg cannot decode the clip");
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t frames = 0;
    for (auto _ : state) {
        // One frame each iteration; at the end of the file start again from the beginning.
        bool got = false;
        while (!got) {
            if (av_read_frame(format, packet) < 0) {
                if (av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD) < 0) return state.SkipWithError("seek failed");
                avcodec_flush_buffers(context);
                continue;
            }
            if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0)
                got = avcodec_receive_frame(context, frame) >= 0;
            av_packet_unref(packet);
        }
        benchmark::DoNotOptimize(frame->data[0]);
        ++frames;
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_FFmpegDecodeLoopReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeIntoRegisteredPlanes)->Unit(benchmark::kMillisecond);
