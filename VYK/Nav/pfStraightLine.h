// The straight-line pathfinder: paths that ignore passability and lead straight to the first
// destination inside the terrain, one step length at a time. The realm keeps one beside its grid
// pathfinder for units that fly, swim freely or are placed by scripts.
#pragma once

#include <cstdint>
#include <memory>

#include "VYK/Map/pfPathfinder.h"

namespace VYK {

class StraightLinePF final : public IPathfinder {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("slpf");

    StraightLinePF() = default;
    static std::unique_ptr<StraightLinePF> New(IPathfindRealm* realm);

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    // Null unless the start and a destination lie inside the terrain, and for a step length of 0
    // or less (the walk divides by it).
    std::unique_ptr<IPath> FindPath(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                    int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                    int32_t approachRadius, int32_t fleeRadius) override;
    void InvalidateBox(const QAR::Box&) override {}
    IPathfindRealm* GetRealm() override { return m_realm; }

private:
    IPathfindRealm* m_realm = nullptr;
    TerrainModel* m_terrain = nullptr;
};

class StraightLinePath final : public IPath {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("slpt");

    StraightLinePath() = default;
    // params: step length (> 0), step time, radius, pass class, approach radius, flee radius. A
    // missing height at one end is taken from the terrain under it.
    StraightLinePath(const TerrainModel& terrain, QAR::Point start, QAR::Point end, const int32_t params[6]);

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    int32_t GetNextPoint(QAR::Point& point, int32_t& time) override;
    QAR::Point GetPosition() override { return m_position; }
    QAR::Point GetTarget() override { return m_end; }
    bool IsPartial() override { return false; }
    QAR::Point GetEnd() override { return m_end; }
    void GetDestinations(const QAR::Point*& first, const QAR::Point*& last) override;
    int32_t GetStatus() override;
    void GetParams(int32_t& stepLength, int32_t& stepTime, int32_t& radius, int32_t& passClass) override;
    int32_t GetApproachRadius() override { return m_approachRadius; }
    int32_t GetFleeRadius() override { return m_fleeRadius; }
    GameObject* GetDestlock() override { return nullptr; }
    void Truncate(int32_t) override {}
    bool IntersectsBox(const QAR::Box&) override { return false; }
    void Invalidate() override {}
    bool NeedsRecompute() override { return false; }
    bool Recompute() override { return true; }
    QAR::Point GetWaypoint(int32_t index) override;
    int32_t GetWaypointCount() override { return 2; }
    // Before the first step only: [end, start].
    bool CopyWaypoints(std::vector<QAR::Point>& list, bool& partial) override;
    // Before the first step only: the first point becomes the end, the last the start.
    bool SetWaypoints(const std::vector<QAR::Point>& list, bool partial) override;

    const QAR::Point& GetStepVector() const { return m_stepVector; }

private:
    void ComputeStepVector();

    bool m_started = false;
    QAR::Point m_start{0, 0, QAR::NoZ};
    QAR::Point m_end{0, 0, QAR::NoZ};
    int32_t m_stepLength = INT32_MAX;
    int32_t m_stepTime = 0;
    int32_t m_radius = 0;
    int32_t m_passClass = 0;
    int32_t m_approachRadius = 0;
    int32_t m_fleeRadius = 0;
    QAR::Point m_position{0, 0, QAR::NoZ};
    QAR::Point m_stepVector{0, 0, QAR::NoZ};
};

}  // namespace VYK
