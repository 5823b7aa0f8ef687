// What the road renderer reads of a realm's road system. The records live in the game engine and
// change on the logic thread while frames are built, so a render object never reads a record in
// place: it asks for a copy of its record and of the two neighbours at its ends, taken under the
// road lock, and builds from the copy. The road lock itself lives here, below both sides.
#pragma once

#include <cstdint>
#include <mutex>

#include "QAR/crPoint.h"
#include "QAR/crSync.h"

namespace VYK {
class GameObject;
}

namespace ZQ {

class IRenderObj;

// The one lock of every road system and road render object: records are taken, given back and
// copied under it, and scripts hold it across several edits. Recursive, ranked after the game and
// map locks.
QAR::CriticalSection& RoadLock();

// Record flags as the road system keeps them.
namespace RoadFlag {
constexpr uint32_t Crossroad = 0x1, Changed = 0x2, Relink = 0x4, MeshDirty = 0x8;
}

// The parameter range of a road's curve (1/4096 units).
constexpr int32_t kRoadParamEnd = 4096;

// One record as a render object reads it. Positions in game units (centimetres).
struct RoadRecordView {
    bool present = false;  // the record holds a road object
    uint32_t flags = 0;
    QAR::Point points[4];  // a piece's control points, a crossroad's corners
    int32_t endIndex[4] = {-1, -1, -1, -1};
    int32_t endParam[4] = {0, kRoadParamEnd, 0, 0};
    int32_t count = 0;     // a crossroad's arms
    QAR::Point position;   // the object's position
    QAR::Point visualPos;  // its visual position now, at the clock it animates on
    int32_t sizeWidth = 0, sizeHeight = 0;  // the "size" of its current state
    bool stateTransition = false;  // its state is "transition"
    bool stateIdle = false;        // its state is "idle"
    bool roadBase = false;         // its class is "RoadBase" or derives from it
    bool permanent = false;        // it carries gofPermanent

    bool IsCrossroad() const { return (flags & RoadFlag::Crossroad) != 0; }
};

// A record with the neighbours its entries 0 and 1 name (absent where unlinked).
struct RoadMeshInput {
    int32_t index = -1;
    RoadRecordView self;
    RoadRecordView ends[2];
};

// The road system's side as the renderer sees it; implemented by the game engine's road system.
// Every call may come from the frame-building thread or the device thread.
class IRoadRecords {
public:
    // Copies the record (and its end neighbours), clearing its mesh-dirty flag when asked; the
    // caller holds the road lock. False when the record no longer holds that object.
    virtual bool ReadRecord(int32_t index, const VYK::GameObject* object, bool clearMeshDirty,
                            RoadMeshInput& out) = 0;
    // Whether the record's mesh must be rebuilt; false for a free record. Under the road lock.
    virtual bool IsMeshDirty(int32_t index) const = 0;
    // True while a script holds the road system locked: rebuilds wait.
    virtual bool IsLockPending() const = 0;
    // The record's render object; under the road lock. A record that no longer exists is ignored.
    virtual void SetRecordRenderObj(int32_t index, IRenderObj* renderObj) = 0;
    virtual IRenderObj* GetRecordRenderObj(int32_t index) const = 0;
    // The terrain height at a point in units (200-unit cells), 0 without a terrain.
    virtual int32_t SampleTerrainHeight(int32_t x, int32_t y) const = 0;

protected:
    ~IRoadRecords() = default;
};

// A road system that goes calls this first: the render objects made from its records keep drawing
// what they built and never read the records again.
void DetachRoadRenderObjs(const IRoadRecords& records);

}  // namespace ZQ
