// One CPU accumulation sample of a 1920 x 1080 capture: the screenshot's add into the sums of an
// image of factor 1 and 2 (every other pixel of a row, rows apart), against a plain loop adding the
// same pixels into sums laid out as the capture. The whole sample through the recording device
// (capture of the back buffer, then the add) shows what the copy costs on top.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchShaders.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Effects/reScreenshot.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

std::vector<uint8_t> Capture() {
    std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
    for (size_t i = 0; i < bgra.size(); ++i) bgra[i] = uint8_t(i * 2654435761u >> 24);
    return bgra;
}

void BM_AccumulateSample(benchmark::State& state) {
    const uint32_t factor = uint32_t(state.range(0));
    const std::vector<uint8_t> bgra = Capture();
    std::vector<uint32_t> sums(size_t(kWidth) * kHeight * factor * factor * 3);
    for (auto _ : state) {
        ZQ::AccumulateSample(sums.data(), factor, bgra.data(), size_t(kWidth) * 4, kWidth, kHeight, factor - 1, 0);
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_AccumulateSample)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The reference: the same adds in one flat pass.
void BM_PlainAddLoop(benchmark::State& state) {
    const std::vector<uint8_t> bgra = Capture();
    std::vector<uint32_t> sums(size_t(kWidth) * kHeight * 3);
    for (auto _ : state) {
        const uint8_t* src = bgra.data();
        uint32_t* dst = sums.data();
        for (size_t i = 0; i < size_t(kWidth) * kHeight; ++i, src += 4, dst += 3) {
            dst[0] += src[0];
            dst[1] += src[1];
            dst[2] += src[2];
        }
        benchmark::DoNotOptimize(sums.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_PlainAddLoop)->Unit(benchmark::kMillisecond);

// A whole sample on a 1920 x 1080 recording device: back buffer to system memory, then the add.
void BM_DeviceSample(benchmark::State& state) {
    BenchShaders::ShaderWorld world;
    ZQ::RenderDevice& rd = world.Render();
    rd.SetModeChanging(true);
    if (!rd.ChangeMode(false, kWidth, kHeight, 32, 0, false)) {
        state.SkipWithError("no 1920 x 1080 back buffer");
        return;
    }
    ZQ::Vars::zq_UseGPUScreenshotAccumulation.Set(0);
    ZQ::BeginUpsampledScreenshot(1);
    for (auto _ : state) ZQ::AddUpsampledScreenshotSample(0, 0);
    ZQ::EndAAMotionBlurMovie();  // drops the sums without writing a file
    ZQ::Vars::zq_UseGPUScreenshotAccumulation.Set(1);
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_DeviceSample)->Unit(benchmark::kMillisecond);

}  // namespace
