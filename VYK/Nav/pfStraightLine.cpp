// Straight-line paths: creation with the missing end heights, the walk, and persistence.
#include "VYK/Nav/pfStraightLine.h"

#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"

namespace VYK {

namespace {

QAR::PersistClassRegistration<StraightLinePF> g_registerPF;
QAR::PersistClassRegistration<StraightLinePath> g_registerPath;

int32_t Length(const QAR::Point& from, const QAR::Point& to) { return int32_t(QAR::IntSqrt64(from.DistSquared(to))); }

// Carries the value through its unsigned bit pattern, so negatives survive: -1 travels as
// 0xFFFFFFFF and converts back to -1.
QAR::ErrorCat PersistInt(QAR::IPersistStream* stream, int32_t& value) {
    uint32_t v = uint32_t(value);
    QAR_CHECK(stream->Persist(v));
    value = int32_t(v);
    return nullptr;
}

}  // namespace

// --- StraightLinePF ------------------------------------------------------------------------------

std::unique_ptr<StraightLinePF> StraightLinePF::New(IPathfindRealm* realm) {
    auto pf = std::make_unique<StraightLinePF>();
    pf->m_realm = realm;
    // A null realm is accepted here; the pathfinder then has no terrain, and FindPath returns null
    // for every request.
    pf->m_terrain = realm ? realm->GetTerrainModel() : nullptr;
    return pf;
}

QAR::ErrorCat StraightLinePF::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(PersistPathfindRealm(stream, m_realm));
    // The terrain pointer is not stored itself but taken again from the loaded realm, so the realm
    // has to be read first.
    if (!stream->IsWriting()) m_terrain = m_realm ? m_realm->GetTerrainModel() : nullptr;
    return nullptr;
}

std::unique_ptr<IPath> StraightLinePF::FindPath(const QAR::Point& start, const QAR::Point* first,
                                                const QAR::Point* last, int32_t stepLength, int32_t stepTime,
                                                int32_t radius, int32_t passClass, int32_t approachRadius,
                                                int32_t fleeRadius) {
    if (stepLength <= 0 || !m_terrain || !m_terrain->IsInBounds(start)) return nullptr;
    // Takes the first destination in list order that lies in bounds, not the nearest one. An empty
    // list, or one wholly outside the terrain, falls through to null.
    for (const QAR::Point* d = first; d != last; ++d) {
        if (!m_terrain->IsInBounds(*d)) continue;
        // The order must match the indices the StraightLinePath constructor reads.
        const int32_t params[6] = {stepLength, stepTime, radius, passClass, approachRadius, fleeRadius};
        return std::make_unique<StraightLinePath>(*m_terrain, start, *d, params);
    }
    return nullptr;
}

// --- StraightLinePath ----------------------------------------------------------------------------

StraightLinePath::StraightLinePath(const TerrainModel& terrain, QAR::Point start, QAR::Point end,
                                   const int32_t params[6])
    : m_stepLength(params[0]),
      m_stepTime(params[1]),
      m_radius(params[2]),
      m_passClass(params[3]),
      m_approachRadius(params[4]),
      m_fleeRadius(params[5]) {
    // At most one end is sampled: filling the start needs a height at the end, and the next test
    // then finds both present. When both heights are missing they stay missing, and the walk
    // leaves z alone.
    if (!start.HasZ() && end.HasZ()) start.z = SampleTerrainHeight(terrain, start);
    if (!end.HasZ() && start.HasZ()) {
        // The height grid itself, not the visible one: the end is where the unit will stand.
        const TerrainSizes& s = terrain.GetSizes();
        end.z = int32_t(uint16_t(
            SampleHeightGrid(end.x, end.y, s.sizeX, s.sizeY, kHeightCellSize, terrain.GetHeightMap(), s.w, s.h)));
    }
    m_start = start;
    m_end = end;
    m_position = start;
    ComputeStepVector();
}

// GetNextPoint does not read this vector, as it aims afresh from the current position at each
// step; it serves GetStepVector and is stored with the path. It has to be renewed whenever an end
// or the step length changes.
void StraightLinePath::ComputeStepVector() {
    m_stepVector = m_end - m_start;
    m_stepVector.SetLen(m_stepLength);
}

int32_t StraightLinePath::GetNextPoint(QAR::Point& point, int32_t& time) {
    m_started = true;
    // An approach radius of 0 turns the band off. Both limits are exclusive: with flee radius 100
    // and approach radius 300, the walk stops at distance 299 but goes on at 300 or at 100. When
    // finished, point and time are left unwritten.
    if (m_approachRadius != 0) {
        const int32_t d = Length(m_position, m_end);
        if (m_fleeRadius < d && d < m_approachRadius) return pfFinished;
    }
    // Also with an approach band: a walker that reached the end inside the flee radius would
    // otherwise step on the spot forever.
    if (m_position == m_end) return pfFinished;
    // Widened to 64 bits before subtracting, so that neither the differences nor the products with
    // the step length overflow 32 bits.
    const int64_t dx = int64_t(m_end.x) - m_position.x;
    const int64_t dy = int64_t(m_end.y) - m_position.y;
    int64_t length = int64_t(QAR::IntSqrt64(uint64_t(dx * dx) + uint64_t(dy * dy)));
    const int64_t a = m_stepLength;
    // A remainder of up to one and a half steps is covered in one go, which avoids a tiny last
    // step. With step length 100 and 250 to go, the first call moves 100 and the second the
    // remaining 150, taking one and a half step times.
    if (length > a + a / 2) {
        const int64_t mx = dx * a / length;
        const int64_t my = dy * a / length;
        // Height moves by the same fraction of its remaining difference as x and y. The length is
        // measured in x and y only, so climbing adds no time.
        if (m_position.HasZ() && m_end.HasZ()) m_position.z += int32_t((int64_t(m_end.z) - m_position.z) * a / length);
        m_position.x += int32_t(mx);
        m_position.y += int32_t(my);
        // Division truncates mx and my, so the time is charged for the distance really moved. With
        // step length 7 and (300, 400) to go, the move is (4, 5), about 6 long; at step time 70
        // that takes 60.
        length = int64_t(QAR::IntSqrt64(uint64_t(mx * mx) + uint64_t(my * my)));
    } else {
        m_position = m_end;
    }
    point = m_position;
    time = int32_t(length * m_stepTime / a);
    return pfInProgress;
}

int32_t StraightLinePath::GetStatus() {
    // A path whose start equals its end also reports pfNotStarted until GetNextPoint is first
    // called.
    if (!m_started) return pfNotStarted;
    return m_position == m_end ? pfFinished : pfInProgress;
}

void StraightLinePath::GetDestinations(const QAR::Point*& first, const QAR::Point*& last) {
    // The range is the single member m_end, so the pointers are valid only while this path lives.
    first = &m_end;
    last = &m_end + 1;
}

void StraightLinePath::GetParams(int32_t& stepLength, int32_t& stepTime, int32_t& radius, int32_t& passClass) {
    stepLength = m_stepLength;
    stepTime = m_stepTime;
    radius = m_radius;
    passClass = m_passClass;
}

QAR::Point StraightLinePath::GetWaypoint(int32_t index) {
    if (index == 0) return m_start;
    if (index == 1) return m_end;
    // Indices run from start to end, the reverse of the list in CopyWaypoints; any other index
    // gets this marker point.
    return QAR::Point{INT32_MIN, INT32_MIN, INT32_MIN};
}

bool StraightLinePath::CopyWaypoints(std::vector<QAR::Point>& list, bool& partial) {
    // When refused, list and partial keep what the caller had in them.
    if (m_started) return false;
    list = {m_end, m_start};
    partial = false;
    return true;
}

bool StraightLinePath::SetWaypoints(const std::vector<QAR::Point>& list, bool) {
    if (m_started || list.empty()) return false;
    // Points between the first and the last are dropped, since the path has only two ends; a list
    // of one point makes both ends equal.
    m_end = list.front();
    m_start = list.back();
    ComputeStepVector();
    return true;
}

QAR::ErrorCat StraightLinePath::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(stream->Persist(m_started));
    QAR_CHECK(QAR::PersistPoint(stream, m_start));
    QAR_CHECK(QAR::PersistPoint(stream, m_end));
    // This order is the stored layout, shared by reading and writing; changing it would misread
    // paths already saved.
    int32_t* const ints[6] = {&m_stepLength, &m_stepTime, &m_radius, &m_passClass, &m_approachRadius, &m_fleeRadius};
    for (int32_t* value : ints) QAR_CHECK(PersistInt(stream, *value));
    QAR_CHECK(QAR::PersistPoint(stream, m_position));
    QAR_CHECK(QAR::PersistPoint(stream, m_stepVector));
    // The walk divides by the step length.
    if (m_stepLength <= 0)
        return QAR::RaiseError(QAR::Err::PersistError, "straight path step length %d", int(m_stepLength));
    return nullptr;
}

}  // namespace VYK
