// The statistics pathfinder: the distance histogram, its log report and persistence.
#include "VYK/Nav/pfStats.h"

#include "QAR/crDebug.h"

namespace VYK {

namespace {
QAR::PersistClassRegistration<StatsPathfinder> g_registration;

// 10 x 2^e in 32-bit arithmetic, as the report always had it: the last buckets wrap.
uint32_t TenTimesPow2(size_t e) { return e >= 32 ? 0u : 10u << e; }
}  // namespace

// Counts the significant bits of distance / 10, one bucket per doubling. 9 gives tens 0 and bucket
// 0; 45 gives tens 4, three shifts and bucket 3, which the report prints as [40,80). The largest
// uint32_t ends in bucket 29, so counting never grows the histogram past 30 entries.
int32_t StatsPathfinder::DistanceBucket(uint32_t distance) {
    int32_t bucket = 0;
    for (uint32_t tens = distance / 10; tens != 0; tens >>= 1) ++bucket;
    return bucket;
}

StatsPathfinder::~StatsPathfinder() {
    // Reset by hand because members are otherwise destroyed only after this body, which would put
    // the wrapped pathfinder's end after the report.
    m_wrapped.reset();
    // With nothing counted or loaded, not even the total line is logged.
    if (m_histogram.empty()) return;
    int32_t total = 0;
    for (size_t i = 0; i < m_histogram.size(); ++i) {
        const int32_t count = m_histogram[i];
        if (count == 0) continue;
        const uint32_t upper = TenTimesPow2(i);
        const uint32_t lower = i == 0 ? 0u : TenTimesPow2(i - 1);
        QAR_LOG(QAR::Cat::PFStats, "%d pathfinding requests in range [%d,%d)", count, int32_t(lower), int32_t(upper));
        total += count;
    }
    QAR_LOG(QAR::Cat::PFStats, "TOTAL pathfinding requests: %d", total);
}

std::unique_ptr<IPath> StatsPathfinder::FindPath(const QAR::Point& start, const QAR::Point* first,
                                                 const QAR::Point* last, int32_t stepLength, int32_t stepTime,
                                                 int32_t radius, int32_t passClass, int32_t approachRadius,
                                                 int32_t fleeRadius) {
    // Only the distance to the first destination is measured, whichever one the path leads to.
    // Counting comes before the check for a wrapped pathfinder, so requests answered with null are
    // in the histogram too.
    if (first != last) {
        const size_t bucket = size_t(DistanceBucket(uint32_t(QAR::IntSqrt64(start.DistSquared(*first)))));
        // Grows just far enough for this bucket; the zeros filled in below it are skipped by the
        // report.
        if (m_histogram.size() <= bucket) m_histogram.resize(bucket + 1, 0);
        ++m_histogram[bucket];
    }
    if (!m_wrapped) return nullptr;
    return m_wrapped->FindPath(start, first, last, stepLength, stepTime, radius, passClass, approachRadius, fleeRadius);
}

void StatsPathfinder::InvalidateBox(const QAR::Box& box) {
    if (m_wrapped) m_wrapped->InvalidateBox(box);
}

IPathfindRealm* StatsPathfinder::GetRealm() { return m_wrapped ? m_wrapped->GetRealm() : nullptr; }

QAR::ErrorCat StatsPathfinder::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(QAR::PersistOwnedAs(stream, m_wrapped));
    // On writing, this size goes out ahead of the entries; on reading, the stream's value replaces
    // it and drives the loop below.
    uint32_t count = uint32_t(m_histogram.size());
    QAR_CHECK(stream->Persist(count));
    if (stream->IsWriting()) {
        for (int32_t& value : m_histogram) QAR_CHECK(stream->Persist(value));
        return nullptr;
    }
    // Entry by entry: a damaged count ends at the end of the stream, not in a huge allocation.
    m_histogram.clear();
    for (uint32_t i = 0; i < count; ++i) {
        int32_t value = 0;
        QAR_CHECK(stream->Persist(value));
        m_histogram.push_back(value);
    }
    return nullptr;
}

}  // namespace VYK
