/*
 * Answers queries about terrain heights, drawn terrain types and map objects by forwarding them to
 * the height samplers, the type remap and the map. Nothing is cached here: heights are
 * interpolated on each call, and type data comes from whichever type table is current at that
 * moment.
 */
#include "VYK/Map/trRenderSource.h"

#include "VYK/Map/trSample.h"
#include "VYK/Map/trTypes.h"

namespace VYK {

uint32_t TerrainRenderSource::SampleVisibleHeight(int32_t x, int32_t y) const {
    return SampleTerrainHeight(m_terrain, x, y);
}

uint32_t TerrainRenderSource::SampleWaterHeight(int32_t x, int32_t y) const {
    // The qualifier is needed because the member of the same name hides the free function.
    return VYK::SampleWaterHeight(m_terrain, x, y);
}

int32_t TerrainRenderSource::GetTerrainTypeCount() const { return VYK::GetTerrainTypeCount(); }

bool TerrainRenderSource::GetDrawnTerrainType(int32_t index, ZQ::TerrainTypeInfo& out) const {
    // Get answers an index outside the table with a fallback type, so the range is tested here to
    // return false and leave out untouched.
    if (index < 0 || index >= VYK::GetTerrainTypeCount()) return false;
    const TerrainType& t = TerrainTypeRemap::Get(index);
    out.diffuse = t.diffuse, out.normal = t.normal, out.specular = t.specular, out.envmap = t.envmap;
    out.tiles = t.tiles;
    out.angle = t.angle;
    out.vertical = t.vertical, out.selfillum = t.selfillum, out.preDrawnTerrain = t.preDrawnTerrain, out.noAO = t.noAO;
    out.normalmapImportance = t.normalmapImportance;
    out.specularmapImportance = t.specularmapImportance;
    out.specularColor = uint32_t(t.specularColor);
    return true;
}

bool TerrainRenderSource::TakeTerrainTypeDirty(int32_t index) { return TerrainTypeRemap::TakeDirty(index); }

void TerrainRenderSource::EnumerateObjects(const QAR::Box& box, uint32_t allMask, uint32_t anyMask,
                                           std::vector<GameObject*>& out) const {
    if (m_map) m_map->CollectBox(box, out, allMask, anyMask);
}

void TerrainRenderSource::EnumerateOutsideObjects(uint32_t allMask, std::vector<GameObject*>& out) const {
    if (m_map) m_map->CollectOutside(out, allMask, ~0u);
}

}  // namespace VYK
