// The game-side terrain of one realm: sizes and pass grids.
#include "VYK/Map/trModel.h"

namespace VYK {

TerrainModel::TerrainModel() = default;
TerrainModel::~TerrainModel() { FreeLayers(); }

void TerrainModel::Allocate(int32_t w, int32_t h) {
    FreeLayers();
    m_w = w;
    m_h = h;
    m_sizeX = w * 200 - 200;
    m_sizeY = h * 200 - 200;
    m_passX = m_sizeX / kPassCellSize;
    m_passY = m_sizeY / kPassCellSize;
    m_landPass = std::make_unique<QAR::HierarchicalBitGrid64>(m_passY, m_passX, true);
    m_waterPass = std::make_unique<QAR::HierarchicalBitGrid64>(m_passY, m_passX, true);
    m_road = std::make_unique<QAR::HierarchicalBitGrid64>(m_passY, m_passX, false);
}

void TerrainModel::FreeLayers() {
    m_landPass.reset();
    m_waterPass.reset();
    m_road.reset();
}

bool TerrainModel::IsInBounds(const QAR::Point& p) const {
    return p.x >= 0 && p.y >= 0 && p.x < m_sizeX && p.y < m_sizeY;
}

bool TerrainModel::IsPassable(uint8_t mode, const QAR::Point& p) const {
    // Truncating division would put x = -25 into column 0: points left of or above the map are
    // outside, like those beyond it.
    if (p.x < 0 || p.y < 0) return IsPassableCell(mode, -1, -1);
    return IsPassableCell(mode, p.x / kPassCellSize, p.y / kPassCellSize);
}

}  // namespace VYK
