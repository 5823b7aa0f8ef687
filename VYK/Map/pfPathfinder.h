// The interfaces every pathfinder and every path share: the realm holds its pathfinders through
// IPathfinder, and units walk an IPath one step at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QAR/crPersist.h"
#include "QAR/crPoint.h"

namespace VYK {

class GameObject;
class IMap;
class IPathfinder;
class TerrainModel;
struct PathfindConfig;

// Path status values (the script constants pfNotStarted .. pfFailed).
enum PathStatus : int32_t {
    pfNotStarted = 0,
    pfInProgress = 1,
    pfFinished = 2,
    pfDestLocked = 3,
    pfFailed = 4,
};

// What a pathfinder needs of the realm it serves; the realm implements it. No result is owned by
// the caller; each may be null while the realm lacks the part.
class IPathfindRealm {
public:
    virtual TerrainModel* GetTerrainModel() = 0;
    virtual PathfindConfig* GetPathfindConfig() = 0;
    // The object map, where destination locks stand.
    virtual IMap* GetMap() = 0;
    // The realm's grid search, the locking pathfinder over it and the straight-line walker.
    virtual IPathfinder* GetAStarPF() { return nullptr; }
    virtual IPathfinder* GetDestlockPF() { return nullptr; }
    virtual IPathfinder* GetStraightLinePF() { return nullptr; }
    // The terrain's packed grass made into objects of the object map over the box, and packed back;
    // nothing for a realm without an object map.
    virtual void UnpackMapGrass(const QAR::Box& /*box*/) {}
    virtual void PackMapGrass(const QAR::Box& /*box*/) {}

protected:
    ~IPathfindRealm() = default;
};

// A pathfinder's realm as a plain object reference; a stored object that is no realm is a
// corrupt stream.
QAR::ErrorCat PersistPathfindRealm(QAR::IPersistStream* stream, IPathfindRealm*& realm);

// The realm of the running session (null without one): what the script functions test against.
// A test points it at a realm of its own (null: back to the session's).
IPathfindRealm* GetCurrentPathfindRealm();
void SetPathfindRealmOverride(IPathfindRealm* realm);
// The running session's realm, asked through a function the game session installs when it is
// made: programs without a session (the command-line tools) link nothing of it.
using SessionRealmQuery = IPathfindRealm* (*)();
void SetSessionRealmQuery(SessionRealmQuery query);

class IPath : public QAR::IPersistent {
public:
    // The next position and the time to reach it; returns a PathStatus.
    virtual int32_t GetNextPoint(QAR::Point& point, int32_t& time) = 0;
    virtual QAR::Point GetPosition() = 0;
    virtual QAR::Point GetTarget() = 0;
    // The search ended at the best cell it found, not at a destination.
    virtual bool IsPartial() = 0;
    virtual QAR::Point GetEnd() = 0;
    virtual void GetDestinations(const QAR::Point*& first, const QAR::Point*& last) = 0;
    virtual int32_t GetStatus() = 0;
    virtual void GetParams(int32_t& stepLength, int32_t& stepTime, int32_t& radius, int32_t& passClass) = 0;
    virtual int32_t GetApproachRadius() = 0;
    virtual int32_t GetFleeRadius() = 0;
    // The destination-lock object of a locking path; null for the others.
    virtual GameObject* GetDestlock() = 0;
    virtual void Truncate(int32_t length) = 0;
    // Whether the rest of the walk crosses the box.
    virtual bool IntersectsBox(const QAR::Box& box) = 0;
    virtual void Invalidate() = 0;
    virtual bool NeedsRecompute() = 0;
    // False when no new path was found: the path has failed.
    virtual bool Recompute() = 0;
    // Index 0 is the target once walking; past the end, the invalid point.
    virtual QAR::Point GetWaypoint(int32_t index) = 0;
    virtual int32_t GetWaypointCount() = 0;
    // Only before the walk starts: both answer false and change nothing afterwards. The list runs
    // from the final point to the first target.
    virtual bool CopyWaypoints(std::vector<QAR::Point>& list, bool& partial) = 0;
    virtual bool SetWaypoints(const std::vector<QAR::Point>& list, bool partial) = 0;
};

class IPathfinder : public QAR::IPersistent {
public:
    // A path from start to the nearest of the destinations [first, last), or null. Step length
    // and time pace the walk; the radius travels with the path; an approach radius ends the
    // search within it, a flee radius beyond it.
    virtual std::unique_ptr<IPath> FindPath(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                            int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                            int32_t approachRadius, int32_t fleeRadius) = 0;
    std::unique_ptr<IPath> FindPathTo(const QAR::Point& start, const QAR::Point& destination, int32_t stepLength,
                                      int32_t stepTime, int32_t radius, int32_t passClass, int32_t approachRadius,
                                      int32_t fleeRadius) {
        return FindPath(start, &destination, &destination + 1, stepLength, stepTime, radius, passClass, approachRadius,
                        fleeRadius);
    }
    // Marks every live path that crosses the box for recomputation.
    virtual void InvalidateBox(const QAR::Box& box) = 0;
    virtual IPathfindRealm* GetRealm() = 0;
};

}  // namespace VYK
