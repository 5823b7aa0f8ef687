/*
 * Turns map objects into minimap markers: the objects found in a box each pass through one
 * conversion, and the results are appended to whatever the caller's list already holds.
 */
#include "VYK/UI/uiMinimapMarkers.h"

#include "VYK/Map/mapInterface.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {
constexpr uint32_t kNeutralColour = 0x646464;
}  // namespace

ZQ::MinimapMarker MinimapMarkerOf(const GameObject& object) {
    ZQ::MinimapMarker m;
    const StaticClassData* cls = object.m_pClassData;
    // An object without class data still gets a marker, with priority, size and fallback colour
    // all 0.
    m.priority = cls ? cls->minimap_priority : 0;
    m.x = object.m_ptPos.x, m.y = object.m_ptPos.y, m.z = object.m_ptPos.z;
    m.halfSize = cls ? cls->minimap_size / 2 : 0;
    m.colour = object.GetColorModifier(object.GetAnimTime()) & 0xFFFFFFu;
    // The flag alone isn't enough: user data 0x30000 has zero low 16 bits, so the tint stays.
    const bool userRadius = (object.GetFlags() & gofUserRadius) && (object.m_UserData & 0xFFFFu) != 0;
    if (m.colour == kNeutralColour || userRadius) m.colour = cls ? uint32_t(cls->minimap_color) : 0u;
    return m;
}

void CollectMinimapMarkers(IMap& map, const QAR::Box& box, std::vector<ZQ::MinimapMarker>& out) {
    GameObjectList objects;
    map.CollectBox(box, objects, efVisibleOnMinimap, 0);
    out.reserve(out.size() + objects.size());
    for (const GameObject* object : objects) out.push_back(MinimapMarkerOf(*object));
}

}  // namespace VYK
