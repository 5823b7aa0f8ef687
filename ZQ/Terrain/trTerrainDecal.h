// Terrain decals: an object whose current entity state carries the terrain-decal flag lies on the
// terrain, and its game render object is built against the heights under it. When the heights
// change, the render objects of the decal objects around the change are dropped so that the
// engine builds fresh ones. Device thread, at the frame's set-up, over the heights box the
// terrain applied in the same frame.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class ITerrainSource;

// How far around the changed box decal objects are looked for, in units.
constexpr int32_t kTerrainDecalMargin = 1000;
// The enumeration's all-of flags (visible objects) and the road flag (roads keep their render
// object: the road system rebuilds them).
constexpr uint32_t kTerrainDecalAllFlags = 0x8;
constexpr uint32_t kTerrainDecalRoadFlag = 0x200000;

// The map enumerator of the refresh: every visited object continues the enumeration.
class TerrainDecalEnum {
public:
    // Drops the object's render object when it is a terrain decal and not a road; 1: continue.
    int32_t Visit(VYK::GameObject* object);
    int32_t GetDropped() const { return m_dropped; }

private:
    int32_t m_dropped = 0;
};

// Looks at the objects around the box (grown by the margin on x and y); an empty box looks at
// nothing. The number of render objects dropped.
int32_t RefreshTerrainDecals(const ITerrainSource& source, const QAR::Box& changed);

}  // namespace ZQ
