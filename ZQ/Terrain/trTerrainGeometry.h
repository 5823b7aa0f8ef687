// A renderer-side terrain's geometry on the device: the shared patch geometry, the terrain's
// level-of-detail blocks, and the slots and blocks refreshed under a changed box.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"
#include "ZQ/Terrain/trTerrain.h"

namespace ZQ {

class ITerrainSource;
class RenderDevice;
class TerrainPasses;
class TerrainQuadTree;

// The geometry of a renderer-side terrain, one per Terrain, made on the device thread when a
// device exists: the first one makes the shared patch geometry and the last one releases it
// (TerrainVb); each keeps the level-of-detail blocks of its terrain (16-patch
// blocks first, then 8, 4 and 2, each size row-major) and refreshes slots and blocks under a
// changed box.
class TerrainGeometry : public ITerrainParts {
public:
    // passes (may be null): the terrain passes that hear of changed types and type maps; they
    // outlive the geometry.
    TerrainGeometry(ITerrainSource& model, RenderDevice& device, TerrainQuadTree& quadTree,
                    TerrainPasses* passes = nullptr);
    ~TerrainGeometry() override;
    TerrainGeometry(const TerrainGeometry&) = delete;
    TerrainGeometry& operator=(const TerrainGeometry&) = delete;

    // Heights changed in the box (units): the slots of the patches it touches (grown by 2 samples)
    // are filled again and the LOD blocks over it rebuilt.
    void InvalidatePatches(const QAR::Box& box) override;
    // The passes' splat layers over a box whose types changed, and their type records.
    void RefreshSplats(const QAR::Box& box) override;
    void RefreshTypeTextures() override;
    // Rebuilds every LOD block when zq.BuildTerrainLOD is on. Device thread.
    void BuildLOD();

    // The first LOD buffer of the blocks of a size (16, 8, 4 or 2 patches; -1 for another size),
    // the LOD buffer of a visible block (-1 when it has none) and the number of table entries.
    int32_t GetLODBase(int32_t size) const;
    int32_t GetLODIndex(int32_t column, int32_t row, int32_t size) const;
    int32_t GetLODTableSize() const { return m_lodTableSize; }
    // The bytes the LOD buffers took (0 without them).
    uint32_t GetLODBytes() const { return m_lodBytes; }
    int32_t GetPatchesX() const { return m_patchesX; }
    int32_t GetPatchesY() const { return m_patchesY; }
    ITerrainSource& GetModel() const { return m_model; }
    RenderDevice& GetDevice() const { return m_device; }
    TerrainQuadTree& GetQuadTree() const { return m_quadTree; }
    // Geometries alive in the process.
    static int32_t GetLiveCount();

private:
    void BuildLODBlocksAt(int32_t column, int32_t row, int32_t (&counts)[4]);

    ITerrainSource& m_model;
    RenderDevice& m_device;
    TerrainQuadTree& m_quadTree;
    TerrainPasses* m_passes;
    int32_t m_patchesX = 0, m_patchesY = 0;
    int32_t m_lodBase[4] = {};  // sizes 16, 8, 4, 2
    int32_t m_lodTableSize = 0;
    uint32_t m_lodBytes = 0;
};

}  // namespace ZQ
