// A renderer-side terrain's geometry: the shared patch geometry and the level-of-detail blocks.
#include "ZQ/Terrain/trTerrainGeometry.h"

#include <algorithm>

#include "ZQ/Device/reVars.h"
#include "ZQ/Terrain/trTerrainPasses.h"
#include "ZQ/Terrain/trTerrainSource.h"
#include "ZQ/Terrain/trTerrainVb.h"

namespace ZQ {

namespace {

// Terrain geometries alive: the first makes the shared patch geometry, the last releases it.
// Device thread only.
int32_t g_liveTerrainGeometrys = 0;

constexpr int32_t kRendererLODSizes[4] = {16, 8, 4, 2};

// The slot of a size in the base table: 16, 8, 4, 2 -> 0, 1, 2, 3; -1 for another size.
int32_t LODSizeSlot(int32_t size) {
    for (int32_t k = 0; k < 4; ++k)
        if (kRendererLODSizes[k] == size) return k;
    return -1;
}

}  // namespace

// ---- TerrainGeometry: the geometry half ----

TerrainGeometry::TerrainGeometry(ITerrainSource& model, RenderDevice& device, TerrainQuadTree& quadTree,
                                 TerrainPasses* passes)
    : m_model(model), m_device(device), m_quadTree(quadTree), m_passes(passes) {
    m_patchesX = std::max(0, model.GetWidthSamples() / 16);
    m_patchesY = std::max(0, model.GetHeightSamples() / 16);
    if (++g_liveTerrainGeometrys == 1) TerrainVb::Init(device, m_patchesX, m_patchesY);
    TerrainVb::SetPatchGrid(m_patchesY, m_patchesX);

    // Blocks of 16 patches first, then 8, 4 and 2, each size row-major over the blocks that fit.
    int32_t base = 0;
    for (int32_t k = 0; k < 4; ++k) {
        m_lodBase[k] = base;
        base += (m_patchesY / kRendererLODSizes[k]) * (m_patchesX / kRendererLODSizes[k]);
    }
    m_lodTableSize = base;
    const bool buildLOD = Vars::zq_BuildTerrainLOD.Get() != 0;
    if (buildLOD) m_lodBytes = TerrainVb::CreateLODBuffers(m_lodTableSize);

    int32_t counts[4] = {};
    for (int32_t row = 0; row < m_patchesY; ++row)
        for (int32_t column = 0; column < m_patchesX; ++column) {
            TerrainVb::InvalidateSlot(column, row);
            if (buildLOD) BuildLODBlocksAt(column, row, counts);
        }
}

TerrainGeometry::~TerrainGeometry() {
    TerrainVb::ReleaseLOD();
    if (--g_liveTerrainGeometrys == 0) TerrainVb::Shutdown();
}

int32_t TerrainGeometry::GetLiveCount() { return g_liveTerrainGeometrys; }

// The blocks whose top-left patch this is: size 2, then 4, 8 and 16, each only when the smaller
// one was built here; `counts` numbers the blocks of each size in the order they are met.
void TerrainGeometry::BuildLODBlocksAt(int32_t column, int32_t row, int32_t (&counts)[4]) {
    for (int32_t k = 3; k >= 0; --k) {
        const int32_t s = kRendererLODSizes[k];
        if (column % s != 0 || row % s != 0 || column + s > m_patchesX || row + s > m_patchesY) return;
        TerrainVb::BuildLODBlock(m_lodBase[k] + counts[k]++, row, column, s, m_model);
    }
}

void TerrainGeometry::BuildLOD() {
    if (!Vars::zq_BuildTerrainLOD.Get()) return;
    int32_t counts[4] = {};
    for (int32_t row = 0; row < m_patchesY; ++row)
        for (int32_t column = 0; column < m_patchesX; ++column) BuildLODBlocksAt(column, row, counts);
}

void TerrainGeometry::RefreshSplats(const QAR::Box& box) {
    if (m_passes) m_passes->RefreshSplats(box);
}

void TerrainGeometry::RefreshTypeTextures() {
    if (m_passes) m_passes->RefreshTypeTextures();
}

int32_t TerrainGeometry::GetLODBase(int32_t size) const {
    const int32_t k = LODSizeSlot(size);
    return k < 0 ? -1 : m_lodBase[k];
}

int32_t TerrainGeometry::GetLODIndex(int32_t column, int32_t row, int32_t size) const {
    const int32_t k = LODSizeSlot(size);
    if (k < 0 || column < 0 || row < 0) return -1;
    return (row / size) * (m_patchesX / size) + column / size + m_lodBase[k];
}

void TerrainGeometry::InvalidatePatches(const QAR::Box& box) {
    const int32_t W = m_model.GetWidthSamples(), H = m_model.GetHeightSamples();
    // The normals of a slot read one sample beyond its patch: grow the box by two samples.
    const int64_t sx0 = std::max<int64_t>(0, box.min.x / 200 - 2), sy0 = std::max<int64_t>(0, box.min.y / 200 - 2);
    const int64_t sx1 = std::min<int64_t>(W, (int64_t(box.max.x) + 199) / 200 + 2);
    const int64_t sy1 = std::min<int64_t>(H, (int64_t(box.max.y) + 199) / 200 + 2);
    const int64_t px1 = std::min<int64_t>(m_patchesX, (sx1 + 15) / 16), py1 = std::min<int64_t>(m_patchesY, (sy1 + 15) / 16);
    for (int64_t py = sy0 / 16; py < py1; ++py)
        for (int64_t px = sx0 / 16; px < px1; ++px) TerrainVb::InvalidateSlot(int32_t(px), int32_t(py));

    for (int32_t k = 3; k >= 0; --k) {
        const int32_t s = kRendererLODSizes[k];
        const int64_t cell = int64_t(s) * 3200;
        const int64_t blocksX = m_patchesX / s, blocksY = m_patchesY / s;
        const int64_t bx0 = std::max<int64_t>(0, box.min.x / cell), by0 = std::max<int64_t>(0, box.min.y / cell);
        const int64_t bx1 = std::min(blocksX, (int64_t(box.max.x) + cell - 1) / cell);
        const int64_t by1 = std::min(blocksY, (int64_t(box.max.y) + cell - 1) / cell);
        for (int64_t by = by0; by < by1; ++by)
            for (int64_t bx = bx0; bx < bx1; ++bx)
                TerrainVb::BuildLODBlock(m_lodBase[k] + int32_t(bx + by * blocksX), int32_t(by) * s, int32_t(bx) * s, s,
                                         m_model);
    }
}

}  // namespace ZQ
