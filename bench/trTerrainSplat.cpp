// The weight tile of one (patch, type): the Gaussian weights of the type's cells and their DXT1
// blocks, next to libsquish compressing the same 20 x 20 tile (the weight in green) as DXT1.
#include <benchmark/benchmark.h>
#include <squish.h>

#include <vector>

#include "ZQ/Terrain/trTerrainSource.h"
#include "ZQ/Terrain/trTerrainSplat.h"

namespace {

// A 4 x 4-patch map whose type 1 covers a disc over the middle of patch (1, 1).
class DiscSource final : public ZQ::ITerrainSource {
public:
    DiscSource() : m_types(64 * 64, 0) {
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x)
                if ((x - 24) * (x - 24) + (y - 24) * (y - 24) < 81) m_types[size_t(y) * 64 + size_t(x)] = 1;
    }
    int32_t GetWidthSamples() const override { return 65; }
    int32_t GetHeightSamples() const override { return 65; }
    int32_t GetWidthUnits() const override { return 64 * 200; }
    int32_t GetHeightUnits() const override { return 64 * 200; }
    const uint16_t* GetVisibleHeights() const override { return nullptr; }
    uint32_t SampleVisibleHeight(int32_t, int32_t) const override { return 0; }
    uint32_t SampleWaterHeight(int32_t, int32_t) const override { return 0; }
    const uint8_t* GetTypeMap() const override { return m_types.data(); }
    int32_t GetTypeCellsX() const override { return 64; }
    int32_t GetTypeCellsY() const override { return 64; }
    int32_t GetBaseType() const override { return 0; }
    QAR::Box TakeDirtyHeights() override { return {}; }
    QAR::Box TakeDirtyTypes() override { return {}; }
    QAR::Box TakeDirtyPassability() override { return {}; }
    bool IsLeading() const override { return false; }
    std::string GetRealmFolder() const override { return ""; }
    void EnumerateObjects(const QAR::Box&, uint32_t, uint32_t, std::vector<VYK::GameObject*>&) const override {}
    void EnumerateOutsideObjects(uint32_t, std::vector<VYK::GameObject*>&) const override {}

private:
    std::vector<uint8_t> m_types;
};

constexpr int32_t kTile = 20;

void BM_SplatWeightsAndTile(benchmark::State& state) {
    DiscSource source;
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
    DiscSource source;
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
