// The game objects as the walkable-surface cache sees them: the walk surfaces of the objects near
// a cell, in world points, from the current realm's object map.
#pragma once

#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/mapInterface.h"

namespace VYK {

// Collects from the map of the current realm (GetCurrentMap): nothing without one.
class ObjectWalkSurfaces final : public IWalkSurfaceSource {
public:
    void Collect(const QAR::Box& searchBox, const QAR::Box& cellBox, std::vector<WalkObject>& out) override;

private:
    GameObjectList m_found;  // kept between cells to spare the allocation
};

// The process-wide source the realms' walkable surfaces read.
ObjectWalkSurfaces& GetObjectWalkSurfaces();

// Whether the object and every object up its attach chain offers surfaces and is no template.
bool ChainOffersSurfaces(const GameObject* object);

// Appends the object's walk surfaces (at most the first 64) as world points at its animation
// clock; false when it has none (no entity, no state, no walk surface).
bool AppendWalkTriangles(const GameObject& object, std::vector<QAR::Point>& out);

}  // namespace VYK
