// The CPU side of one bake of a 513-sample map into the 2048 x 2048 baked texture on the recording
// device: the read-back texels into level 0, the levels below averaged down to 4 x 4 and every
// level compressed into the DXT1 texture; against a plain loop that writes the same R5G6B5 texels
// of every level once. Items are level-0 texels.
#include <benchmark/benchmark.h>

#include <vector>

#include "BenchDevice.h"
#include "BenchTerrainSource.h"
#include "ZQ/Terrain/trTerrainBaked.h"

namespace {

constexpr int32_t kSide = ZQ::kBakedTextureSide;

void BM_BakeLevelsAndUpload(benchmark::State& state) {
    BenchSetup::RecordingRenderDevice rd;
    BenchTerrain::TypeMapSource source(512);
    ZQ::TerrainBaked baked(source, rd.device.get(), nullptr);
    const ZQ::BakedRect whole{0, 0, kSide, kSide};
    std::vector<uint16_t> tile(256 * 256);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = uint16_t(i * 2654435761u >> 16);
    for (auto _ : state) {
        std::vector<uint16_t>& level0 = baked.GetLevels().levels[0];
        for (int32_t y = 0; y < kSide; ++y)
            std::copy(tile.begin() + (y % 256) * 256, tile.begin() + (y % 256) * 256 + 256,
                      level0.begin() + size_t(y) * kSide);
        for (int32_t x = 256; x < kSide; x += 256)
            for (int32_t y = 0; y < kSide; ++y)
                std::copy_n(level0.begin() + size_t(y) * kSide, 256, level0.begin() + size_t(y) * kSide + size_t(x));
        ZQ::BuildBakedMips(baked.GetLevels(), whole);
        baked.UploadBakedRect(whole);
        benchmark::DoNotOptimize(level0.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_BakeLevelsAndUpload)->Unit(benchmark::kMillisecond);

// The reference: the texels of every level written once, nothing averaged or compressed.
void BM_PlainTexelWrite(benchmark::State& state) {
    ZQ::BakedLevels levels;
    levels.Resize(kSide, kSide);
    for (auto _ : state) {
        for (size_t l = 0; l < levels.levels.size(); ++l) {
            std::vector<uint16_t>& v = levels.levels[l];
            for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(i * 2654435761u >> 16);
        }
        benchmark::DoNotOptimize(levels.levels[0].data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}
BENCHMARK(BM_PlainTexelWrite)->Unit(benchmark::kMillisecond);

}  // namespace
