// Destination locks: units walking to one place must not end up standing in each other. A lock is
// an invisible game object of the class "Destlock" that a unit's path places where the unit will
// stop; other paths end clear of it. DestlockPF wraps the grid pathfinder so that every path it
// makes owns a lock, and the queries here tell whether a lock fits at a point and where the
// nearest such point is.
#pragma once

#include <cstdint>
#include <memory>

#include "VYK/Map/mapArea.h"
#include "VYK/Nav/pfCells.h"
#include "VYK/Map/pfPathfinder.h"

namespace VYK {

// Decides whether a lock of the own radius fits at a point: free until an object with efDestlock
// or efResting stands within the sum of both radii (touching counts as locked). The tested object
// and its own lock are never in the way.
class DLEnumer final : public IMapEnum {
public:
    DLEnumer(GameObject* tested, const QAR::Point& point, GameObject* excluded, int32_t ownRadius)
        : m_tested(tested), m_point(point), m_excluded(excluded), m_ownRadius(ownRadius) {}
    int Visit(GameObject* object) override;
    uint32_t GetAnyOfMask() override;
    bool IsFree() const { return m_free; }

private:
    bool m_free = true;
    GameObject* m_tested;
    QAR::Point m_point;
    GameObject* m_excluded;
    int32_t m_ownRadius;
};

// Finds whether any unit other than one stands in the area walked.
class Enumer final : public IMapEnum {
public:
    explicit Enumer(GameObject* excluded) : m_excluded(excluded) {}
    int Visit(GameObject* object) override;
    uint32_t GetAllOfMask() override;
    bool Found() const { return m_found; }

private:
    bool m_found = false;
    GameObject* m_excluded;
};

// The radius a lock object keeps for the path that owns it (stored where objects keep their user
// radius).
int32_t GetLockRadius(const GameObject* lock);
void SetLockRadius(GameObject* lock, int32_t radius);

// True when a lock of the own radius fits at the point among the realm's objects; objects are
// searched within the pass class's max_radius. False for a class outside 0..6 or a realm without
// its configuration; true in a realm without an object map.
bool IsDestlockFree(const QAR::Point& point, int32_t passClass, int32_t ownRadius, IPathfindRealm* realm);
// The same test for an object (its radius, its class's pass class), ignoring the object and the
// lock of its current path. False without an object or realm.
bool CanDestlockAt(const QAR::Point& point, GameObject* object, IPathfindRealm* realm);
bool CanDestlockAt(const QAR::Point& point, GameObject* object);

// The nearest cell around the start cell whose centre takes a lock of the own radius (pass class
// 0's max_radius) and, when asked, is passable for class 0; the rings reach the whole map.
PathCell FindDestlockablePointNearby(bool checkPassability, IPathfindRealm* realm, const PathCell& start,
                                     int32_t ownRadius);
// The same with CanDestlockAt for the object, and passability for the given class when asked.
PathCell FindDestlockablePointNearbyForObject(bool checkPassability, GameObject* object, const PathCell& start,
                                              int32_t passClass, IPathfindRealm* realm);

class DestlockPath;

// Wraps a pathfinder it does not own (the realm owns both): each path found gets a lock.
class DestlockPF final : public IPathfinder {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("dlpf");

    DestlockPF() = default;
    explicit DestlockPF(IPathfinder* wrapped) : m_wrapped(wrapped) {}
    // Null without a pathfinder to wrap.
    static std::unique_ptr<DestlockPF> New(IPathfinder* wrapped);

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    // The wrapped search; its path walks inside a DestlockPath with a new "Destlock" object.
    std::unique_ptr<IPath> FindPath(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                    int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                    int32_t approachRadius, int32_t fleeRadius) override;
    void InvalidateBox(const QAR::Box& box) override;
    IPathfindRealm* GetRealm() override;
    IPathfinder* GetWrapped() const { return m_wrapped; }

private:
    IPathfinder* m_wrapped = nullptr;
};

// A path that places its lock at the first step: at the end point when it is free, else at the
// first free point 50-unit steps back along the last legs (the path then ends there, partial, and
// tries again on arrival), else nowhere but the start, reporting pfDestLocked at the end.
class DestlockPath final : public IPath {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("dlpt");

    DestlockPath() = default;
    // lock may be null (no "Destlock" class): the path then walks without one.
    DestlockPath(DestlockPF* pathfinder, std::unique_ptr<IPath> inner, GameObject* lock, int32_t passClass);
    // Destroys the inner path and the lock.
    ~DestlockPath() override;
    DestlockPath(const DestlockPath&) = delete;
    DestlockPath& operator=(const DestlockPath&) = delete;

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    int32_t GetNextPoint(QAR::Point& point, int32_t& time) override;
    int32_t GetStatus() override;
    GameObject* GetDestlock() override { return m_lock; }
    // Only before the walk: the path ends `length` units from its start.
    void Truncate(int32_t length) override;
    // Searches again from the position, the lock taken out of the map until the next step.
    bool Recompute() override;
    bool CopyWaypoints(std::vector<QAR::Point>&, bool&) override { return false; }
    bool SetWaypoints(const std::vector<QAR::Point>&, bool) override { return false; }

    QAR::Point GetPosition() override;
    QAR::Point GetTarget() override;
    bool IsPartial() override { return m_inner && m_inner->IsPartial(); }
    QAR::Point GetEnd() override;
    void GetDestinations(const QAR::Point*& first, const QAR::Point*& last) override;
    void GetParams(int32_t& stepLength, int32_t& stepTime, int32_t& radius, int32_t& passClass) override;
    int32_t GetApproachRadius() override { return m_inner ? m_inner->GetApproachRadius() : 0; }
    int32_t GetFleeRadius() override { return m_inner ? m_inner->GetFleeRadius() : 0; }
    bool IntersectsBox(const QAR::Box& box) override { return m_inner && m_inner->IntersectsBox(box); }
    void Invalidate() override;
    bool NeedsRecompute() override { return m_inner && m_inner->NeedsRecompute(); }
    QAR::Point GetWaypoint(int32_t index) override;
    int32_t GetWaypointCount() override { return m_inner ? m_inner->GetWaypointCount() : 0; }

    IPath* GetInner() const { return m_inner.get(); }
    bool IsLocked() const { return m_locked; }

private:
    void PlaceLock();

    DestlockPF* m_pathfinder = nullptr;
    std::unique_ptr<IPath> m_inner;
    GameObject* m_lock = nullptr;
    bool m_locked = false;
    int32_t m_passClass = 0;
};

}  // namespace VYK
