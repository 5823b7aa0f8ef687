// A path of the grid pathfinder: waypoints stored from the final point back to the next target,
// handed out one step at a time, searched again when the terrain under the rest of the walk
// changed or when a partial path reached its end.
#pragma once

#include <cstdint>
#include <vector>

#include "VYK/Map/pfPathfinder.h"

namespace VYK {

class AStarPathfinder;

class CPath : public IPath {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("path");

    // The empty form the persistence factory makes.
    CPath();
    // A new path registered in the pathfinder's live set. params: step length, step time, radius,
    // pass class, approach radius, flee radius.
    CPath(AStarPathfinder* pathfinder, const int32_t params[6], std::vector<QAR::Point> destinations,
          std::vector<QAR::Point> waypoints, bool partial);
    ~CPath() override;
    CPath(const CPath&) = delete;
    CPath& operator=(const CPath&) = delete;

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    int32_t GetNextPoint(QAR::Point& point, int32_t& time) override;
    QAR::Point GetPosition() override;
    QAR::Point GetTarget() override { return m_target; }
    bool IsPartial() override { return m_partial; }
    QAR::Point GetEnd() override;
    void GetDestinations(const QAR::Point*& first, const QAR::Point*& last) override;
    int32_t GetStatus() override;
    void GetParams(int32_t& stepLength, int32_t& stepTime, int32_t& radius, int32_t& passClass) override;
    int32_t GetApproachRadius() override { return m_approachRadius; }
    int32_t GetFleeRadius() override { return m_fleeRadius; }
    GameObject* GetDestlock() override { return nullptr; }
    void Truncate(int32_t) override {}
    bool IntersectsBox(const QAR::Box& box) override;
    void Invalidate() override { m_invalidated = true; }
    bool NeedsRecompute() override;
    bool Recompute() override;
    QAR::Point GetWaypoint(int32_t index) override;
    int32_t GetWaypointCount() override;
    bool CopyWaypoints(std::vector<QAR::Point>& list, bool& partial) override;
    bool SetWaypoints(const std::vector<QAR::Point>& list, bool partial) override;

    AStarPathfinder* GetPathfinder() const { return m_pathfinder; }
    // The pathfinder went away first: a later recomputation fails.
    void DetachPathfinder() {
        m_pathfinder = nullptr;
        SetLive(nullptr, 0);
    }
    // The live set holding this path and the path's key in it (null and 0 while in none).
    AStarPathfinder* GetLiveIn() const { return m_liveIn; }
    uint64_t GetSerial() const { return m_serial; }
    void SetLive(AStarPathfinder* pathfinder, uint64_t serial) {
        m_liveIn = pathfinder;
        m_serial = serial;
    }

    // True when the segment from a to b crosses the box: their 2D bounds overlap and the box has
    // corners strictly on both sides of the segment's line. 64-bit: coordinates of far-away maps
    // overflow 32-bit products.
    static bool SegmentCrossesBox(const QAR::Point& a, const QAR::Point& b, const QAR::Box& box);

private:
    // Makes the last waypoint the target and removes it; the number of waypoints before.
    size_t PopWaypoint();
    void BeginWalk();
    void RecomputeBounds();

    AStarPathfinder* m_pathfinder = nullptr;
    AStarPathfinder* m_liveIn = nullptr;
    uint64_t m_serial = 0;
    int32_t m_stepLength = 0;
    int32_t m_stepTime = 0;
    int32_t m_radius = 0;
    int32_t m_passClass = 0;
    std::vector<QAR::Point> m_destinations;
    std::vector<QAR::Point> m_waypoints;  // final point first, next target last
    int32_t m_stepTimeInUse = 0;
    QAR::Point m_position{0, 0, QAR::NoZ};
    QAR::Point m_target{0, 0, QAR::NoZ};
    QAR::Box m_bounds;
    bool m_partial = false;
    bool m_started = false;
    bool m_invalidated = false;
    bool m_failed = false;
    int32_t m_approachRadius = 0;
    int32_t m_fleeRadius = 0;
};

}  // namespace VYK
