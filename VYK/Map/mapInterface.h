// The object map as game objects see it: IMap, a realm's map of every game object, bucketed by
// position and found by area and enumeration flags (the areas and visitors of its queries live
// beside it), and the one process-wide map lock that guards the map and every object's position.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crPersist.h"
#include "QAR/crPoint.h"
#include "QAR/crSync.h"

namespace VYK {

class GameObject;
// Areas and visitors of map queries (VYK/Map/mapArea.h).
class IMapArea;
class IMapEnum;

// The recursive lock of the object map: map operations, position changes and every enumeration
// run under it. Lock order: frame lock, game lock, then this one.
QAR::CriticalSection& GetMapLock();

class MapLockScope {
public:
    MapLockScope() { GetMapLock().Enter(); }
    ~MapLockScope() { GetMapLock().Leave(); }
    MapLockScope(const MapLockScope&) = delete;
    MapLockScope& operator=(const MapLockScope&) = delete;
};

// Bit 0 of the enumeration flags is set on every live registered object, so every query requires
// it; destruction clears it.
inline constexpr uint32_t kEnumLiveBit = 0x1;

using GameObjectList = std::vector<GameObject*>;

// A realm's object map. Every operation from Enum to CollectGarbage takes the map lock for its
// whole run. The callers of Move, Detach and the flag notifications are the game objects.
// Large on purpose: the object map's queries and changes, which every subsystem of the game asks
// of the one map; the map (VYK/World/mapMap.h) and the tests' small maps implement it.
class IMap : public QAR::IPersistent {
public:
    // Rebuilds the map empty for a new size (x, y in units, z unset), destroying every object it
    // holds; each bucket reserves room for `reserve` entries.
    virtual void Init(const QAR::Point& size, int32_t reserve) = 0;
    virtual void GetSize(QAR::Point& out) = 0;

    // Grid buckets only; a null area means everywhere.
    virtual void Enum(IMapArea* area, IMapEnum* visitor) = 0;
    virtual void EnumLine(const QAR::Point& from, const QAR::Point& to, int32_t halfWidth, IMapEnum* visitor) = 0;
    virtual void EnumCircle(const QAR::Point& center, int32_t radius, IMapEnum* visitor) = 0;
    virtual void EnumBox(const QAR::Box& box, IMapEnum* visitor) = 0;
    virtual void EnumAll(IMapEnum* visitor) = 0;
    // Objects at the invalid position, in the store's order; destroyed ones are skipped.
    virtual void EnumInvalid(IMapEnum* visitor) = 0;
    // Objects placed outside the map, tested against the box / not tested.
    virtual void EnumOutsideBox(const QAR::Box& box, IMapEnum* visitor) = 0;
    virtual void EnumOutside(IMapEnum* visitor) = 0;

    // Append the matching objects to the caller's list (existing contents stay).
    virtual void Collect(IMapArea* area, GameObjectList& out, uint32_t allOf, uint32_t anyOf) = 0;
    virtual void CollectLine(const QAR::Point& from, const QAR::Point& to, int32_t halfWidth, GameObjectList& out,
                             uint32_t allOf, uint32_t anyOf) = 0;
    virtual void CollectCircle(const QAR::Point& center, int32_t radius, GameObjectList& out, uint32_t allOf,
                               uint32_t anyOf) = 0;
    virtual void CollectBox(const QAR::Box& box, GameObjectList& out, uint32_t allOf, uint32_t anyOf) = 0;
    virtual void CollectAll(GameObjectList& out, uint32_t allOf, uint32_t anyOf) = 0;
    virtual void CollectInvalid(GameObjectList& out, uint32_t allOf, uint32_t anyOf) = 0;
    virtual void CollectOutside(GameObjectList& out, uint32_t allOf, uint32_t anyOf) = 0;

    // Called with the object still at its old position; the caller stores newPos afterwards.
    virtual void Move(GameObject* object, const QAR::Point& newPos) = 0;
    // Moves the object's registration into the invalid store (its position is not changed).
    virtual void Detach(GameObject* object) = 0;
    // Removes the object from the invalid store.
    virtual void Forget(GameObject* object) = 0;
    // The object's complete new flag word after bits were added / removed.
    virtual void OnEnumFlagsAdded(GameObject* object, uint32_t flags) = 0;
    virtual void OnEnumFlagsRemoved(GameObject* object, uint32_t flags) = 0;
    // Defers the object's deletion (through its deleting destructor) by a few collections.
    virtual void QueueDelete(GameObject* object) = 0;
    virtual void CollectGarbage() = 0;

    // Dirty boxes of the minimap and the billboards: true when a box was taken (and reset).
    virtual bool TakeMinimapDirtyBox(QAR::Box& out) = 0;
    virtual void AddMinimapDirty(const QAR::Point& p) = 0;
    virtual bool TakeBillboardDirtyBox(QAR::Box& out) = 0;
    virtual void AddBillboardDirty(const QAR::Point& p) = 0;
};

}  // namespace VYK
