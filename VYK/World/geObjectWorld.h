// What game objects need of the running session and its current realm, each behind one accessor:
// the session's clocks (born times) and the realm's map, pass-edit suspension, shutting-down
// flag, road system, terrain refresh and terrain height. The session and the realm install
// themselves; tests install fakes. Without them objects are made unplaced and only their own
// fields change.
#pragma once

#include <climits>
#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {

class GameObject;
class IDiplomacy;
class IMap;
class IRoadSystem;

class IObjectClock {
public:
    virtual ~IObjectClock() = default;
    virtual int32_t GetGameTime() = 0;
    virtual int32_t GetAnimTime() = 0;
};

// The session's clocks, or null without a session.
IObjectClock* GetObjectClock();
void SetObjectClock(IObjectClock* clock);

class IObjectRealm {
public:
    virtual ~IObjectRealm() = default;
    // The realm's object map, or null.
    virtual IMap* GetMap() = 0;
    virtual IRoadSystem* GetRoadSystem() = 0;
    virtual bool IsShuttingDown() = 0;
    // Holds terrain refreshes back; returns the previous state for ResumePassEdits.
    virtual bool SuspendPassEdits() = 0;
    // Restores the saved state; the refreshes held back run once it is clear.
    virtual void ResumePassEdits(bool saved) = 0;
    // Refreshes the realm area under the object's surfaces for the surface kinds (-1: all).
    virtual void RefreshObjectArea(GameObject* object, int32_t kinds) = 0;
    // The terrain height at (x, y) from the 16-bit height grid of 200-unit cells; NoZ without
    // terrain.
    virtual int32_t SampleTerrainHeight(const QAR::Point& p) = 0;
    // The higher of terrain and water at (x, y); NoZ without terrain. A realm without water
    // answers its terrain.
    virtual int32_t SampleSurfaceHeight(const QAR::Point& p) { return SampleTerrainHeight(p); }
    // The highest walkable surface at (x, y), INT32_MIN where none covers it (the default: none).
    virtual int32_t SampleWalkableHeight(const QAR::Point&) { return INT32_MIN; }
    // (0, 0)-(width, height) of the terrain, both without z; an empty box without terrain.
    virtual QAR::Box GetTerrainBox() { return QAR::Box{}; }
    // The realm's diplomacy, or null.
    virtual IDiplomacy* GetDiplomacy() { return nullptr; }
};

// The current realm, or null.
IObjectRealm* GetObjectRealm();
void SetObjectRealm(IObjectRealm* realm);

// The current realm's map, or null.
IMap* GetCurrentMap();

// Suspends the current realm's pass edits for a scope and resumes them with the saved state.
class PassEditScope {
public:
    PassEditScope();
    ~PassEditScope();
    PassEditScope(const PassEditScope&) = delete;
    PassEditScope& operator=(const PassEditScope&) = delete;

private:
    IObjectRealm* m_realm;
    bool m_saved = false;
};

}  // namespace VYK
