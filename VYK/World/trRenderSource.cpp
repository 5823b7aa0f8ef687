/*
 * Answers the renderer's questions about a realm by forwarding them to the terrain model, the
 * terrain type table and the object map, and by copying the results into the renderer's own
 * structures. Object queries do nothing without a map. Grass blocks are copied and their change
 * marks taken under the shared grass lock, which the renderer can also obtain. The packed grass
 * entries it copies can then be unpacked one by one with the block's column and row.
 */
#include "VYK/World/trRenderSource.h"

#include "QAR/crSync.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trSample.h"
#include "VYK/Map/trTypes.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

uint32_t TerrainRenderSource::SampleVisibleHeight(int32_t x, int32_t y) const {
    return SampleTerrainHeight(m_terrain, x, y);
}

uint32_t TerrainRenderSource::SampleWaterHeight(int32_t x, int32_t y) const {
    // The namespace is spelled out because the member of the same name hides the free function.
    return VYK::SampleWaterHeight(m_terrain, x, y);
}

int32_t TerrainRenderSource::GetTerrainTypeCount() const { return VYK::GetTerrainTypeCount(); }

// An index outside the table gives false and leaves out as it was.
bool TerrainRenderSource::GetDrawnTerrainType(int32_t index, ZQ::TerrainTypeInfo& out) const {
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
    // The interface has no any-mask here, so all bits are passed for it.
    if (m_map) m_map->CollectOutside(out, allMask, ~0u);
}

// Entries are appended to out without clearing it. The result counts the objects found in the box,
// including those skipped for a modifier of 0: five found with two modifiers add two entries and
// return 5.
int32_t TerrainRenderSource::CollectAOObjects(const QAR::Box& box, std::vector<ZQ::TerrainAOObject>& out) const {
    if (!m_map) return 0;
    std::vector<GameObject*> objects;
    m_map->CollectBox(box, objects, 8, 0x8100);
    for (GameObject* object : objects) {
        const int32_t modifier = object->m_pClassData ? object->m_pClassData->terrain_ao_modifier : 0;
        if (modifier == 0) continue;
        ZQ::TerrainAOObject ao;
        object->GetBSphere(ao.centre, ao.radius);
        ao.modifier = modifier;
        QAR::Point at;
        object->GetVisualPos(at, object->GetAnimTime(), false);
        // The height comes from the visual position at the object's animation time, while the
        // centre and radius come from its bounding sphere.
        ao.z = at.z;
        out.push_back(ao);
    }
    return int32_t(objects.size());
}

QAR::CriticalSection* TerrainRenderSource::GetGrassLock() const { return &GrassLock(); }

// A block outside the grid gives an empty list. The copy is made under the lock, so the caller can
// read it afterwards without holding it.
void TerrainRenderSource::CopyGrassBlock(int32_t column, int32_t row, std::vector<uint32_t>& out) const {
    out.clear();
    const TerrainSizes& size = m_terrain.GetSizes();
    if (column < 0 || row < 0 || column >= size.grassX || row >= size.grassY) return;
    QAR::ScopedLock lock(GrassLock());
    out = m_terrain.GetGrassBlock(column, row);
}

void TerrainRenderSource::TakeDirtyGrassBlocks(std::vector<ZQ::GrassBlockIndex>& out) {
    out.clear();
    std::vector<GrassBlockRef> dirty;
    // One lock spans both taking and clearing the marks. Released in between, it would let another
    // holder mark a block whose mark is then cleared unseen.
    QAR::ScopedLock lock(GrassLock());
    m_terrain.TakeDirtyGrassBlocks(dirty);
    m_terrain.ClearDirtyGrassBlocks();
    for (const GrassBlockRef& b : dirty) out.push_back(ZQ::GrassBlockIndex{b.column, b.row});
}

void TerrainRenderSource::UnpackGrassEntry(uint32_t entry, int32_t column, int32_t row, ZQ::GrassInstance& out) const {
    GrassObjectDesc desc;
    VYK::UnpackGrassEntry(m_terrain, entry, column, row, desc);
    out.position = QAR::Point{desc.x, desc.y, desc.z};
    out.className = desc.className;
    out.classIndex = desc.classIndex;
    out.size = desc.scale;
    for (int i = 0; i < 3; ++i) out.axis[i] = desc.axis[i];
    out.angle = desc.angle;
}

bool TerrainRenderSource::SampleTerrainNormal(int32_t x, int32_t y, float out[3]) const {
    // The point is passed without a height, as only x and y are known here.
    const TerrainNormal n = VYK::SampleTerrainNormal(m_terrain, QAR::Point{x, y, QAR::NoZ});
    out[0] = n.x, out[1] = n.y, out[2] = n.z;
    return true;
}

}  // namespace VYK
