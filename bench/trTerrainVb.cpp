// The terrain's per-frame geometry work on the recording device: handing out and filling vertex
// slots for a camera moving over a 2049-sample map (128 x 128 patches, 337 slots) against a plain
// sort of every patch by its distance to the camera (what a pool without a chooser would do each
// frame); and making one patch's slot vertices against a plain copy of the same 17 x 17 heights.
// Items are frames, or patches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Terrain/trTerrainSource.h"
#include "ZQ/Terrain/trTerrainVb.h"

namespace {

// Times two steps of terrain vertex work, each beside a reference loop fed the same input. The
// slot update and the distance sort both take their camera from CameraAt, counting from frame 0 in
// each run, so they follow the same path. The vertex maker and the height copy walk the patches
// row by row over the same generated heights. The slot update also works on process-wide state,
// the vertex pool and the LOD2 distance, so it sets them up before timing and undoes that
// afterwards.
constexpr int32_t kSamples = 2049;
// Neighbouring patches share their edge samples, so n patches need 16n + 1 samples: 2049 / 16
// drops the odd one and gives 128, and the last patch ends on sample 127 * 16 + 16 = 2048.
constexpr int32_t kPatches = kSamples / 16;

// Rolling ground: only the heights are read here.
class BenchTerrain final : public ZQ::ITerrainSource {
public:
    BenchTerrain() : m_heights(size_t(kSamples) * kSamples) {
        // The sum peaks at 2048 * 37 + 2048 * 91 = 262144 and the remainder keeps heights within
        // 2000 to 2899, so the cast to 16 bits loses nothing.
        for (int32_t y = 0; y < kSamples; ++y)
            for (int32_t x = 0; x < kSamples; ++x)
                m_heights[size_t(y) * kSamples + size_t(x)] = uint16_t(2000 + (x * 37 + y * 91) % 900);
    }
    int32_t GetWidthSamples() const override { return kSamples; }
    int32_t GetHeightSamples() const override { return kSamples; }
    int32_t GetWidthUnits() const override { return (kSamples - 1) * 200; }
    int32_t GetHeightUnits() const override { return (kSamples - 1) * 200; }
    const uint16_t* GetVisibleHeights() const override { return m_heights.data(); }
    // Point sampling gives 0 whatever m_heights holds; code that needs the rolling ground has to
    // read GetVisibleHeights.
    uint32_t SampleVisibleHeight(int32_t, int32_t) const override { return 0; }
    uint32_t SampleWaterHeight(int32_t, int32_t) const override { return 0; }
    const uint8_t* GetTypeMap() const override { return nullptr; }
    int32_t GetTypeCellsX() const override { return 0; }
    int32_t GetTypeCellsY() const override { return 0; }
    int32_t GetBaseType() const override { return 0; }
    QAR::Box TakeDirtyHeights() override { return QAR::Box{}; }
    QAR::Box TakeDirtyTypes() override { return QAR::Box{}; }
    QAR::Box TakeDirtyPassability() override { return QAR::Box{}; }
    bool IsLeading() const override { return false; }
    std::string GetRealmFolder() const override { return {}; }
    void EnumerateObjects(const QAR::Box&, uint32_t, uint32_t, std::vector<VYK::GameObject*>&) const override {}
    void EnumerateOutsideObjects(uint32_t, std::vector<VYK::GameObject*>&) const override {}

private:
    std::vector<uint16_t> m_heights;
};

// The camera's place in frame f: a slow diagonal over the map, 3 m a frame.
void CameraAt(int64_t frame, float out[2]) {
    // 4096 across, or 32 per patch as in the sort below. Each axis wraps by itself: x reaches 100
    // + 3 * 1332 = 4096 at frame 1332 and restarts at 0, y only at frame 1898.
    const float span = float((kSamples - 1) * 2);
    out[0] = std::fmod(100.0f + 3.0f * float(frame), span);
    out[1] = std::fmod(300.0f + 2.0f * float(frame), span);
}

void BM_UpdatePatchVertexSlots(benchmark::State& state) {
    BenchSetup::RecordingRenderDevice rd;
    // The old distance is kept and restored after Shutdown, so that benchmarks run later in this
    // process don't inherit 200. The new one must be in place before Init, and a pool of other
    // than 337 slots ends the program, as its timings would describe a different case.
    const float lod2 = ZQ::Vars::zq_LOD2Distance.Get();
    ZQ::Vars::zq_LOD2Distance.Set(200.0f);
    BenchTerrain terrain;
    ZQ::TerrainVb::Init(*rd.device, kPatches, kPatches);
    if (ZQ::TerrainVb::GetSlotCount() != 337) std::exit(1);
    int64_t frame = 0;
    for (auto _ : state) {
        float camera[2];
        CameraAt(frame++, camera);
        ZQ::UpdatePatchVertexSlots(camera, terrain);
    }
    state.SetItemsProcessed(state.iterations());
    ZQ::TerrainVb::Shutdown();
    ZQ::Vars::zq_LOD2Distance.Set(lod2);
}
BENCHMARK(BM_UpdatePatchVertexSlots);

void BM_SortPatchesByDistanceReference(benchmark::State& state) {
    struct Entry {
        float distance;
        int32_t key;
    };
    std::vector<Entry> patches(size_t(kPatches) * kPatches);
    int64_t frame = 0;
    for (auto _ : state) {
        float camera[2];
        CameraAt(frame++, camera);
        for (int32_t k = 0; k < kPatches * kPatches; ++k) {
            // The key is row * 128 + column, so k = 130 is column 2, row 1, with its centre at
            // (80, 48). Squared distances sort in the same order, which saves the root. Refilling
            // by key each frame means the sort never starts from the last frame's result.
            const float dx = float(k % kPatches) * 32 + 16 - camera[0], dy = float(k / kPatches) * 32 + 16 - camera[1];
            patches[size_t(k)] = {dx * dx + dy * dy, k};
        }
        std::sort(patches.begin(), patches.end(), [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
        benchmark::DoNotOptimize(patches.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SortPatchesByDistanceReference);

void BM_MakePatchSlotVertices(benchmark::State& state) {
    BenchTerrain terrain;
    uint8_t out[ZQ::TerrainVb::kPatchVertices * ZQ::TerrainVb::kSlotStride];
    int32_t k = 0;
    for (auto _ : state) {
        ZQ::MakePatchSlotVertices(terrain, k % kPatches, (k / kPatches) % kPatches, kPatches, kPatches, out);
        benchmark::DoNotOptimize(out);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MakePatchSlotVertices);

void BM_CopyPatchHeightsReference(benchmark::State& state) {
    BenchTerrain terrain;
    uint16_t out[ZQ::TerrainVb::kPatchVertices];
    int32_t k = 0;
    for (auto _ : state) {
        const int32_t column = k % kPatches, row = (k / kPatches) % kPatches;
        // Patches start 16 samples apart but copy 17 by 17, taking in the edge shared with the
        // next patch; for row 127 the last line read is sample row 2048, the map's last.
        for (int32_t i = 0; i < 17; ++i)
            std::memcpy(out + i * 17, terrain.GetVisibleHeights() + size_t(16 * row + i) * kSamples + size_t(16 * column),
                        17 * sizeof(uint16_t));
        benchmark::DoNotOptimize(out);
        ++k;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyPatchHeightsReference);

}  // namespace
