#include "VYK/Map/trRenderSource.h"

#include "VYK/Map/trSample.h"

namespace VYK {

uint32_t TerrainRenderSource::SampleVisibleHeight(int32_t x, int32_t y) const {
    return SampleTerrainHeight(m_terrain, x, y);
}

uint32_t TerrainRenderSource::SampleWaterHeight(int32_t x, int32_t y) const {
    return VYK::SampleWaterHeight(m_terrain, x, y);
}

void TerrainRenderSource::EnumerateObjects(const QAR::Box& box, uint32_t allMask, uint32_t anyMask,
                                           std::vector<GameObject*>& out) const {
    if (m_map) m_map->CollectBox(box, out, allMask, anyMask);
}

void TerrainRenderSource::EnumerateOutsideObjects(uint32_t allMask, std::vector<GameObject*>& out) const {
    if (m_map) m_map->CollectOutside(out, allMask, ~0u);
}

}  // namespace VYK
