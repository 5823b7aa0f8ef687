// The game-side terrain of one realm. So far it holds the sizes and the 50-unit pass grids that
// pathfinding reads (land pass, water pass, roads); heights, water, types, grass and the terrain
// files join it with the rest of the terrain model.
#pragma once

#include <cstdint>
#include <memory>

#include "QAR/crBitGrid.h"
#include "QAR/crPoint.h"

namespace VYK {

// Pass grid cells are 50 units square.
inline constexpr int32_t kPassCellSize = 50;

class TerrainModel {
public:
    TerrainModel();
    ~TerrainModel();
    TerrainModel(const TerrainModel&) = delete;
    TerrainModel& operator=(const TerrainModel&) = delete;

    // Sizes from the map size in height samples (w x h, each 16k + 1): an extent of
    // (w - 1) x 200 by (h - 1) x 200 units and four pass cells per 200 units. The land and water
    // pass grids start set, the road grid clear.
    void Allocate(int32_t w, int32_t h);
    void FreeLayers();

    int32_t GetSizeX() const { return m_sizeX; }
    int32_t GetSizeY() const { return m_sizeY; }
    int32_t GetPassCellsX() const { return m_passX; }
    int32_t GetPassCellsY() const { return m_passY; }

    // Inside [0, sizeX) x [0, sizeY).
    bool IsInBounds(const QAR::Point& p) const;
    // Mode bit 0 needs the land pass grid, bit 1 the water pass grid; mode 0 passes everywhere.
    // A cell outside the grids reads as clear: QAR's grids do not check their indices.
    bool IsPassable(uint8_t mode, const QAR::Point& p) const;
    // Inline: the grid search asks for every cell it offers and every cell of its lines.
    bool IsPassableCell(uint8_t mode, int32_t x, int32_t y) const {
        const bool inside = IsCellInside(x, y) && m_landPass;
        if ((mode & 1) && !(inside && m_landPass->Get(uint32_t(y), uint32_t(x)))) return false;
        if ((mode & 2) && !(inside && m_waterPass->Get(uint32_t(y), uint32_t(x)))) return false;
        return true;
    }
    // Whether a walkable or road surface covers the cell; false outside.
    bool IsRoadCell(int32_t x, int32_t y) const {
        return IsCellInside(x, y) && m_road && m_road->Get(uint32_t(y), uint32_t(x));
    }

    // The grids take (row, column): cell (x, y) is Get(y, x). Null before Allocate.
    QAR::HierarchicalBitGrid64* GetLandPassGrid() { return m_landPass.get(); }
    QAR::HierarchicalBitGrid64* GetWaterPassGrid() { return m_waterPass.get(); }
    QAR::HierarchicalBitGrid64* GetRoadGrid() { return m_road.get(); }

private:
    bool IsCellInside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < m_passX && y < m_passY; }

    int32_t m_w = 0;
    int32_t m_h = 0;
    int32_t m_passX = 0;
    int32_t m_passY = 0;
    int32_t m_sizeX = 0;
    int32_t m_sizeY = 0;
    std::unique_ptr<QAR::HierarchicalBitGrid64> m_landPass;
    std::unique_ptr<QAR::HierarchicalBitGrid64> m_waterPass;
    std::unique_ptr<QAR::HierarchicalBitGrid64> m_road;
};

}  // namespace VYK
