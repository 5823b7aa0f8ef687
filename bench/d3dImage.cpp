// The helper library's image work on a 1024 x 1024 picture: the box-filtered mip chain next to a
// plain loop of 2 x 2 means, and DXT5 compression next to libsquish called alone.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <cstdint>
#include <vector>

#include "Platform/D3D9/d3dImage.h"

namespace {

constexpr uint32_t kEdge = 1024;

D3D9::ImageData Picture() {
    D3D9::ImageData img{D3D9::Format::A8R8G8B8, kEdge, kEdge, 1, false, {std::vector<uint8_t>(size_t(kEdge) * kEdge * 4)}};
    uint32_t s = 12345;
    for (size_t i = 0; i < img.surfaces[0].size(); i += 4) {
        const uint32_t x = uint32_t(i / 4 % kEdge), y = uint32_t(i / 4 / kEdge);
        s = s * 1664525u + 1013904223u;
        img.surfaces[0][i] = uint8_t(x / 4 + (s >> 29));
        img.surfaces[0][i + 1] = uint8_t(y / 4);
        img.surfaces[0][i + 2] = uint8_t((x ^ y) / 8);
        img.surfaces[0][i + 3] = uint8_t(255 - y / 8);
    }
    return img;
}

void BM_MipChain(benchmark::State& state) {
    const D3D9::ImageData img = Picture();
    for (auto _ : state) {
        D3D9::ImageData chain;
        if (D3D9::Failed(D3D9::ConvertImage(img, img.format, kEdge, kEdge, 0, chain))) state.SkipWithError("chain refused");
        benchmark::DoNotOptimize(chain.surfaces.back().data());
    }
}
BENCHMARK(BM_MipChain)->Unit(benchmark::kMillisecond);

// The reference: each level the rounded mean of 2 x 2 pixels of the one above, written plainly.
void BM_PlainHalvingLoop(benchmark::State& state) {
    const D3D9::ImageData img = Picture();
    for (auto _ : state) {
        std::vector<std::vector<uint8_t>> levels{img.surfaces[0]};
        for (uint32_t edge = kEdge / 2; edge >= 1; edge /= 2) {
            const std::vector<uint8_t>& up = levels.back();
            std::vector<uint8_t> down(size_t(edge) * edge * 4);
            for (uint32_t y = 0; y < edge; ++y)
                for (uint32_t x = 0; x < edge; ++x)
                    for (uint32_t c = 0; c < 4; ++c) {
                        auto at = [&](uint32_t sx, uint32_t sy) { return uint32_t(up[(size_t(sy) * edge * 2 + sx) * 4 + c]); };
                        down[(size_t(y) * edge + x) * 4 + c] =
                            uint8_t((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) / 4);
                    }
            levels.push_back(std::move(down));
        }
        benchmark::DoNotOptimize(levels.back().data());
    }
}
BENCHMARK(BM_PlainHalvingLoop)->Unit(benchmark::kMillisecond);

void BM_Dxt5(benchmark::State& state) {
    const D3D9::ImageData img = Picture();
    for (auto _ : state) {
        D3D9::ImageData dxt;
        if (D3D9::Failed(D3D9::ConvertImage(img, D3D9::Format::DXT5, kEdge, kEdge, 1, dxt))) state.SkipWithError("DXT5 refused");
        benchmark::DoNotOptimize(dxt.surfaces[0].data());
    }
}
BENCHMARK(BM_Dxt5)->Unit(benchmark::kMillisecond)->Iterations(2);

// The reference: libsquish on the same pixels in its own R, G, B, A order with the same fit.
void BM_Dxt5SquishAlone(benchmark::State& state) {
    std::vector<uint8_t> rgba = Picture().surfaces[0];
    for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    std::vector<uint8_t> blocks(size_t(kEdge) * kEdge);
    for (auto _ : state) {
        squish::CompressImage(rgba.data(), kEdge, kEdge, blocks.data(),
                              squish::kDxt5 | squish::kColourClusterFit | squish::kWeightColourByAlpha);
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_Dxt5SquishAlone)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
