// The minimap's markers: one per object of the map shown on the minimap (efVisibleOnMinimap), in its
// class's priority, size and colour; an object whose colour modifier tints it shows in that colour.
// The engine's world access answers the minimap's questions through these.
#pragma once

#include <vector>

#include "QAR/crPoint.h"
#include "ZQ/Scene/reGameObjects.h"

namespace VYK {

class GameObject;
class IMap;

// The marker of one object: the class's priority, the position, half the class's size, and the
// colour modifier at the object's animation time (its low 24 bits), unless that is the neutral
// 0x646464 or the object has a user radius, when the class's colour stands.
ZQ::MinimapMarker MinimapMarkerOf(const GameObject& object);
// Appends the markers of the map's objects in the box that carry efVisibleOnMinimap.
void CollectMinimapMarkers(IMap& map, const QAR::Box& box, std::vector<ZQ::MinimapMarker>& out);

}  // namespace VYK
