// What the game world needs of a realm's road system: road objects enter it when they are made,
// leave it when destroyed and are released by it when their record is deleted. The road system
// keeps each road's index in the object's user word 0. While a realm is read, its road system is
// published as the current one so that the roads created by the read find it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crSpline.h"
#include "VYK/World/geEntity.h"

namespace ZQ {
class IRoadRecords;
}

namespace VYK {

class GameObject;

// What the game world asks of a realm's road system. Operations that take an object do nothing, or
// answer the neutral value given with them, when the object is not a road (visual kind 5); the
// defaults here are those neutral answers, so a partial road system (a test's) answers like a
// system that does not know the object.
// Large on purpose: the road operations the world and the scripts ask of a realm's roads, with
// neutral defaults so that a partial fake implements only what it uses.
class IRoadSystem {
public:
    virtual ~IRoadSystem() = default;
    virtual void AddRoad(GameObject* road) = 0;
    // Unlinks the road from its neighbours, which are marked changed.
    virtual void RemoveRoad(GameObject* road) = 0;
    // From the object's destructor: forget everything kept for the road.
    virtual void ReleaseRoad(GameObject* road) = 0;
    // The road's shape must be read again and the roads around it relinked at the next Update;
    // ignored for an object at the invalid position.
    virtual void MarkChanged(GameObject* road) { (void)road; }
    // Reads a road piece's control points again.
    virtual void UpdateShape(GameObject* road) { (void)road; }
    // Rebuilds the changed roads (also after a savegame load).
    virtual void Update() = 0;
    // Holds or releases the road lock across several changes made by a script.
    virtual void Lock(bool lock) { (void)lock; }
    // True while a script holds the road system locked: render objects skip their rebuilds.
    virtual bool IsLockPending() const { return false; }
    virtual bool IsCrossroad(const GameObject* road) const {
        (void)road;
        return false;
    }
    // The linked neighbours written in link order; with a null output, how many links the road
    // can have (a crossroad's arm count, else 2). 0 for an object that is no road.
    virtual int GetNeighbours(const GameObject* road, GameObject** out) const {
        (void)road;
        (void)out;
        return 0;
    }
    // The roads at a piece's start and end (null where unlinked; both null for a crossroad).
    virtual void GetEndNeighbours(const GameObject* road, GameObject** start, GameObject** end) const {
        (void)road;
        *start = nullptr;
        *end = nullptr;
    }
    // The curve length of the road's points.
    virtual int32_t GetLength(const GameObject* road) const {
        (void)road;
        return 0;
    }
    // A piece's four control points, or a crossroad's four corners.
    virtual void GetPoints(const GameObject* road, QAR::Point out[4]) const {
        (void)road;
        (void)out;
    }
    // The point of the road's curve nearest to p (parameters 0..4096) and its parameter; refine is
    // the search's precision. (0, 0, no height) for an object that is no road.
    virtual QAR::Point GetClosestPoint(const GameObject* road, const QAR::Point& p, int32_t* outParam,
                                       int32_t refine) const {
        (void)road;
        (void)p;
        (void)outParam;
        (void)refine;
        return QAR::OriginPoint;
    }
    // The curve point at the parameter (1/4096), without height; the invalid position for an
    // object that is no road.
    virtual QAR::Point GetPointAt(const GameObject* road, int32_t t) const;
    // The box of the road's surfaces relative to the object, and their kinds.
    virtual void GetSurfaceBox(const GameObject* road, QAR::Box& out, uint32_t& kinds) const {
        (void)road;
        (void)out;
        kinds = 0x10000;
    }
    // The road's surfaces of the kind in world space (only kind 16, the road band, has any); out is
    // cleared first.
    virtual void GetSurfaces(const GameObject* road, int kind, std::vector<Entity::Surface>& out) const {
        (void)road;
        (void)kind;
        out.clear();
    }
    // What the road renderer reads (ZQ/Terrain/trRoadRecords.h): the records, and the record of a
    // road of this system (-1 for any other object), asked under the road lock. No records: the
    // roads are drawn by nothing.
    virtual ZQ::IRoadRecords* GetRenderRecords() { return nullptr; }
    virtual int32_t GetRecordIndex(const GameObject* road) const {
        (void)road;
        return -1;
    }
    // Four floats kept with the road's record for its users; null for an object that is no road.
    virtual float* GetRecordData(const GameObject* road) {
        (void)road;
        return nullptr;
    }
    // The 200-unit cells under the band of the record's curve, into the system's cell list.
    virtual void CollectBandCells(int32_t index) { (void)index; }
};

// The frames the renderer has presented, which a script's road lock is measured in.
using RoadFrameCounter = uint32_t (*)();

// A new empty road system for a realm. It keeps one record per road object: a record freed by
// ReleaseRoad is the next one taken (an index stays valid while the road lives), and the record's
// index is the road's user word 0. Road pieces are shaped by their script member "RoadSpline",
// crossroads by the pieces that end at their position; each road's render object draws from a copy
// of its record taken under the road lock (ZQ/Terrain/trRoadRecords.h). Without a frame counter
// no frame is ever presented.
IRoadSystem* CreateRoadSystem(RoadFrameCounter presentedFrames = nullptr);

// A road's size from the "size" of its current entity state: width (the road width, or a
// crossroad's extent along its first arm) and height (a piece's texture tile length, or a
// crossroad's extent across). 1200 and 1200 without an entity, 0 and 0 without a state record.
void GetRoadSize(const GameObject& road, int32_t& width, int32_t& height);

// A copy of the cells the last CollectBandCells (of any road system) found.
std::vector<QAR::BandCell> GetRoadBandCells();

// The published road system (null when none); set and cleared around a realm's read.
IRoadSystem* GetPublishedRoadSystem();
void SetPublishedRoadSystem(IRoadSystem* roads);

}  // namespace VYK
