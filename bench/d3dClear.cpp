// The recording device's clears of a 1024 x 768 frame (X8R8G8B8 colour, D24S8 depth and stencil),
// against a plain fill of the same words into buffers of the same size, side by side: the whole
// frame (colour, depth and stencil, as the demo clears each frame) and depth alone (the stencil
// bits kept, a clear that cannot be a plain fill of whole words).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchRatio.h"
#include "Platform/D3D9/d3dFront.h"
#include "Platform/D3D9/d3dRecording.h"

using namespace D3D9;

namespace {

constexpr uint32_t kWidth = 1024, kHeight = 768;

struct Frame {
    Frame() {
        AdapterProfile profile;
        if (!RecordingProfile("sm3", profile)) std::exit(1);
        adapter = CreateRecordingAdapter(profile);
        PresentParams params;
        params.backBufferWidth = kWidth;
        params.backBufferHeight = kHeight;
        params.backBufferFormat = Format::X8R8G8B8;
        params.autoDepthStencil = true;
        params.autoDepthStencilFormat = Format::D24S8;
        if (Failed(adapter->CreateDevice(DeviceType::Hal, nullptr, params, device))) {
            std::fprintf(stderr, "benchmark set-up failed: CreateDevice\n");
            std::exit(1);
        }
    }
    ~Frame() {
        (void)device->Release();  // the benchmark's own device; nothing to report at its end
        (void)adapter->Release();
    }
    IAdapter* adapter = nullptr;
    IDevice* device = nullptr;
};

void BM_RecordingClear(benchmark::State& state) {
    const bool whole = state.range(0) != 0;
    Frame frame;
    std::vector<uint32_t> colour(size_t(kWidth) * kHeight), depth(size_t(kWidth) * kHeight);
    const uint32_t flags = whole ? ClearFlag::Target | ClearFlag::ZBuffer | ClearFlag::Stencil : ClearFlag::ZBuffer;
    Result result = Result::Ok;
    auto engine = [&] { result = frame.device->Clear(0, nullptr, flags, 0xFF203040u, 1.0f, 0); };
    auto plain = [&] {
        if (whole) {
            std::fill(colour.begin(), colour.end(), 0xFF203040u);
            std::fill(depth.begin(), depth.end(), 0xFFFFFF00u);
        } else {
            for (uint32_t& v : depth) v = (v & 0xFFu) | 0xFFFFFF00u;
        }
        benchmark::DoNotOptimize(colour.data());
        benchmark::DoNotOptimize(depth.data());
    };
    bench::SideBySide(state, engine, plain);
    if (Failed(result)) state.SkipWithError("Clear failed");
    state.SetLabel(whole ? "colour, depth and stencil" : "depth, stencil kept");
}
BENCHMARK(BM_RecordingClear)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
