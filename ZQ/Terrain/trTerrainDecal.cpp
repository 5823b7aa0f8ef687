// The terrain-decal refresh.
#include "ZQ/Terrain/trTerrainDecal.h"

#include <atomic>
#include <vector>

#include "ZQ/Scene/reGameObjects.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

// The collector owns every game render object from its making: clearing the link is all a drop
// takes, and the collector deletes the object once nothing draws it. The scene side reads and
// writes the same link, so it is cleared only from the value read.
int32_t TerrainDecalEnum::Visit(VYK::GameObject* object) {
    ITerrainDecalWorld* world = GetTerrainDecalWorld();
    IRenderObjLinks* links = GetRenderObjLinks();
    TerrainDecalFacts facts;
    if (!object || !world || !links || !world->DescribeTerrainDecal(object, facts)) return 1;
    if (!facts.terrainDecal || (facts.enumFlags & kTerrainDecalRoadFlag) != 0) return 1;
    std::atomic<GameRenderObj*>& link = links->RenderObjLink(object);
    GameRenderObj* current = link.load(std::memory_order_acquire);
    if (current && link.compare_exchange_strong(current, nullptr, std::memory_order_acq_rel)) ++m_dropped;
    return 1;
}

int32_t RefreshTerrainDecals(const ITerrainSource& source, const QAR::Box& changed) {
    if (changed.IsEmpty()) return 0;
    QAR::Box box = changed;
    box.min.x -= kTerrainDecalMargin;
    box.min.y -= kTerrainDecalMargin;
    box.max.x += kTerrainDecalMargin;
    box.max.y += kTerrainDecalMargin;
    std::vector<VYK::GameObject*> objects;
    source.EnumerateObjects(box, kTerrainDecalAllFlags, ~0u, objects);
    TerrainDecalEnum visitor;
    for (VYK::GameObject* object : objects)
        if (visitor.Visit(object) == 0) break;
    return visitor.GetDropped();
}

}  // namespace ZQ
