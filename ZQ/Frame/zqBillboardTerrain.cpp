// The billboards' terrain over the terrain source and the terrain renderer.
#include "ZQ/Frame/zqBillboardTerrain.h"

#include <atomic>

#include "ZQ/Mesh/reRenderBillboardObjects.h"
#include "ZQ/Terrain/trTerrainRenderer.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

namespace {

// A patch is 16 height samples a side.
constexpr int32_t kSamplesPerPatch = 16;

// Only the grid comes from the stored source; visible patch records are resolved by the terrain
// renderer's queries, whatever that source is.
class BillboardTerrainAccess final : public IBillboardTerrain {
public:
    bool GetPatchGrid(int32_t& widthUnits, int32_t& patchesPerRow, int32_t& patchesPerColumn) override {
        // Loaded once, so the null check and the three reads below use the same terrain even if
        // the source is exchanged meanwhile.
        const ITerrainSource* terrain = source.load();
        if (!terrain) return false;
        widthUnits = terrain->GetWidthUnits();
        // Whole patches only: 100 samples give 6, and the last 4 are dropped.
        patchesPerRow = terrain->GetWidthSamples() / kSamplesPerPatch;
        patchesPerColumn = terrain->GetHeightSamples() / kSamplesPerPatch;
        return true;
    }
    bool DescribeVisiblePatch(const void* record, int32_t& column, int32_t& row, int32_t& size) override {
        TerrainPatchInfo patch;
        // On failure the three outputs keep the caller's values.
        if (!GetTerrainQueries().DescribePatch(record, patch)) return false;
        column = patch.x;
        row = patch.y;
        size = patch.size;
        return true;
    }
    std::atomic<ITerrainSource*> source{nullptr};
};

BillboardTerrainAccess g_billboardTerrain;

}  // namespace

void SetBillboardTerrainSource(ITerrainSource* source) {
    // Stored before the registration, so billboards handed this object already find the new
    // source; with null, GetPatchGrid returns false even before the object is withdrawn.
    g_billboardTerrain.source.store(source);
    SetBillboardTerrain(source ? &g_billboardTerrain : nullptr);
}

}  // namespace ZQ
