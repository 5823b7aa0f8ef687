// The statistics pathfinder: counts the requests passing through it by distance (buckets doubling
// from 10 units), forwards each to the pathfinder it owns, and writes the histogram to the
// "PFStats" log when it is destroyed. Only the persistence factory makes one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "VYK/Map/pfPathfinder.h"

namespace VYK {

class StatsPathfinder final : public IPathfinder {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("pfst");

    StatsPathfinder() = default;
    explicit StatsPathfinder(std::unique_ptr<IPathfinder> wrapped) : m_wrapped(std::move(wrapped)) {}
    // Destroys the wrapped pathfinder, then logs the histogram.
    ~StatsPathfinder() override;
    StatsPathfinder(const StatsPathfinder&) = delete;
    StatsPathfinder& operator=(const StatsPathfinder&) = delete;

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    // Counts the request (none without a destination) and forwards it; null without a wrapped
    // pathfinder.
    std::unique_ptr<IPath> FindPath(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                    int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                    int32_t approachRadius, int32_t fleeRadius) override;
    void InvalidateBox(const QAR::Box& box) override;
    IPathfindRealm* GetRealm() override;

    const std::vector<int32_t>& GetHistogram() const { return m_histogram; }
    // 0 below 10 units, else floor(log2(distance / 10)) + 1.
    static int32_t DistanceBucket(uint32_t distance);

private:
    std::unique_ptr<IPathfinder> m_wrapped;
    std::vector<int32_t> m_histogram;
};

}  // namespace VYK
