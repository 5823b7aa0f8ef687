// What the game world needs of a realm's road system: road objects enter it when they are made,
// leave it when destroyed and are released by it when their record is deleted. The road system
// keeps each road's index in the object's user word 0. While a realm is read, its road system is
// published as the current one so that the roads created by the read find it.
#pragma once

#include "QAR/crPoint.h"

namespace VYK {

class GameObject;

class IRoadSystem {
public:
    virtual ~IRoadSystem() = default;
    virtual void AddRoad(GameObject* road) = 0;
    virtual void RemoveRoad(GameObject* road) = 0;
    // From the object's destructor: forget everything kept for the road.
    virtual void ReleaseRoad(GameObject* road) = 0;
    // After a savegame load.
    virtual void RebuildChangedRoads() = 0;
    // The four corners of a crossroad's outline; false when the object is no crossroad of this
    // system.
    virtual bool GetCrossroadOutline(GameObject* crossroad, QAR::Point out[4]) {
        (void)crossroad;
        (void)out;
        return false;
    }
};

// A new empty road system for a realm. It keeps one record per road object: a record freed by
// ReleaseRoad is the next one taken (records never move, so an index stays valid while the road
// lives), and the record's index is the road's user word 0. The road shapes, their links and
// surfaces and the render objects come with the road renderer.
IRoadSystem* CreateRoadSystem();

// The published road system (null when none); set and cleared around a realm's read.
IRoadSystem* GetPublishedRoadSystem();
void SetPublishedRoadSystem(IRoadSystem* roads);

}  // namespace VYK
