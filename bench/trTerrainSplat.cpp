// The weight tile of one (patch, type): the Gaussian weights of the type's cells and their DXT1
// blocks, next to libsquish compressing the same 20 x 20 tile (the weight in green) as DXT1.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <vector>

#include "BenchTerrainSource.h"
#include "ZQ/Terrain/trTerrainSplats.h"

namespace {

// A 4 x 4-patch map whose type 1 covers a disc over the middle of patch (1, 1).
BenchTerrain::TypeMapSource DiscSource() {
    BenchTerrain::TypeMapSource source(64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            if ((x - 24) * (x - 24) + (y - 24) * (y - 24) < 81) source.Type(x, y) = 1;
    return source;
}

constexpr int32_t kTile = 20;

void BM_SplatWeightsAndTile(benchmark::State& state) {
    BenchTerrain::TypeMapSource source = DiscSource();
    ZQ::TerrainSplats splats(source, 2, nullptr);
    std::vector<uint8_t> tile(kTile * kTile);
    std::vector<uint64_t> blocks(25);
    for (auto _ : state) {
        benchmark::DoNotOptimize(splats.ComputeSplatWeights(1, 1, 1, tile.data(), kTile));
        for (int32_t by = 0; by < 5; ++by)
            for (int32_t bx = 0; bx < 5; ++bx) {
                uint8_t texels[16];
                for (int32_t k = 0; k < 16; ++k) texels[k] = tile[size_t(by * 4 + k / 4) * kTile + size_t(bx * 4 + k % 4)];
                blocks[size_t(by * 5 + bx)] = ZQ::EncodeSplatBlock(texels);
            }
        benchmark::DoNotOptimize(blocks.data());
    }
}
BENCHMARK(BM_SplatWeightsAndTile);

// The reference: the same weights computed once, then libsquish's default DXT1 fit on the tile.
void BM_SplatTileSquish(benchmark::State& state) {
    BenchTerrain::TypeMapSource source = DiscSource();
    ZQ::TerrainSplats splats(source, 2, nullptr);
    std::vector<uint8_t> tile(kTile * kTile);
    (void)splats.ComputeSplatWeights(1, 1, 1, tile.data(), kTile);  // the type is in the patch
    std::vector<uint8_t> rgba(kTile * kTile * 4, 255);
    for (size_t i = 0; i < tile.size(); ++i) rgba[i * 4] = 0, rgba[i * 4 + 1] = tile[i], rgba[i * 4 + 2] = 0;
    std::vector<uint8_t> out(size_t(squish::GetStorageRequirements(kTile, kTile, squish::kDxt1)));
    for (auto _ : state) {
        squish::CompressImage(rgba.data(), kTile, kTile, out.data(), squish::kDxt1);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SplatTileSquish);

}  // namespace
