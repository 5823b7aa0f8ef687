// Paths of the grid pathfinder: walking, recomputation, invalidation and persistence.
#include "VYK/Nav/pfPath.h"

#include <algorithm>

#include "VYK/Nav/pfAStar.h"
#include "VYK/Nav/pfCells.h"

namespace VYK {

namespace {

QAR::PersistClassRegistration<CPath> g_registration;

// A count, then each point as x, y, z. Reading appends one point at a time: a damaged count
// ends at the end of the stream instead of in a reserve.
QAR::ErrorCat PersistPointList(std::vector<QAR::Point>& list, QAR::IPersistStream* stream) {
    uint32_t count = uint32_t(list.size());
    QAR_CHECK(stream->Persist(count));
    if (stream->IsWriting()) {
        for (QAR::Point& p : list) QAR_CHECK(QAR::PersistPoint(stream, p));
        return nullptr;
    }
    list.clear();
    for (uint32_t i = 0; i < count; ++i) {
        QAR::Point p;
        QAR_CHECK(QAR::PersistPoint(stream, p));
        list.push_back(p);
    }
    return nullptr;
}

QAR::ErrorCat PersistInt(QAR::IPersistStream* stream, int32_t& value) {
    uint32_t v = uint32_t(value);
    QAR_CHECK(stream->Persist(v));
    value = int32_t(v);
    return nullptr;
}

QAR::Point Flat(const QAR::Point& p) { return QAR::Point{p.x, p.y, QAR::NoZ}; }

// The 2D length of a move; a damaged save may hold points far apart, so the squares are kept
// below 2^63 by halving both sides, and the length saturates at the largest int32.
int32_t Length2D(int64_t dx, int64_t dy) {
    uint64_t ax = uint64_t(dx < 0 ? -dx : dx);
    uint64_t ay = uint64_t(dy < 0 ? -dy : dy);
    int shift = 0;
    for (; (ax | ay) >= (uint64_t(1) << 31); ++shift) {
        ax >>= 1;
        ay >>= 1;
    }
    const uint64_t length = QAR::IntSqrt64(ax * ax + ay * ay) << shift;
    return int32_t(std::min<uint64_t>(length, INT32_MAX));
}

}  // namespace

CPath::CPath() = default;

CPath::CPath(AStarPathfinder* pathfinder, const int32_t params[6], std::vector<QAR::Point> destinations,
             std::vector<QAR::Point> waypoints, bool partial)
    : m_pathfinder(pathfinder),
      m_stepLength(params[0]),
      m_stepTime(params[1]),
      m_radius(params[2]),
      m_passClass(params[3]),
      m_destinations(std::move(destinations)),
      m_waypoints(std::move(waypoints)),
      m_partial(partial),
      m_approachRadius(params[4]),
      m_fleeRadius(params[5]) {
    RecomputeBounds();
    if (m_pathfinder) m_pathfinder->AddLivePath(this);
}

CPath::~CPath() {
    if (m_liveIn) m_liveIn->RemoveLivePath(this);
}

// --- Walking --------------------------------------------------------------------------------------

size_t CPath::PopWaypoint() {
    const size_t count = m_waypoints.size();
    if (count == 0) return 0;
    m_target = m_waypoints.back();
    m_waypoints.pop_back();
    return count;
}

void CPath::BeginWalk() {
    (void)PopWaypoint();  // the start point: where the walker stands
    m_position = m_target;
    m_stepTimeInUse = m_stepTime;
    if (!m_waypoints.empty()) (void)PopWaypoint();
    m_started = true;
    RecomputeBounds();
}

int32_t CPath::GetNextPoint(QAR::Point& point, int32_t& time) {
    if (!m_started) BeginWalk();
    if (!m_partial && m_waypoints.empty() && m_position == m_target) return pfFinished;
    if (m_failed) return pfFailed;
    if (NeedsRecompute() && !Recompute()) return pfFailed;
    if (m_position == m_target) (void)PopWaypoint();

    const int64_t dx = int64_t(m_target.x) - m_position.x;
    const int64_t dy = int64_t(m_target.y) - m_position.y;
    int32_t length = Length2D(dx, dy);
    const int64_t a = m_stepLength;
    if (length > a + a / 2) {
        const int64_t mx = dx * a / length;
        const int64_t my = dy * a / length;
        m_position.x += int32_t(mx);
        m_position.y += int32_t(my);
        if (m_position.HasZ() && m_target.HasZ())
            m_position.z += int32_t((int64_t(m_target.z) - m_position.z) * a / length);
        length = Length2D(mx, my);
    } else {
        m_position = m_target;
        m_stepTimeInUse = m_stepTime;
    }
    point = Flat(m_position);
    time = int32_t(int64_t(length) * m_stepTimeInUse / a);
    return pfInProgress;
}

int32_t CPath::GetStatus() {
    if (!m_started) return pfNotStarted;
    if (m_failed) return pfFailed;
    if (m_partial || !m_waypoints.empty() || m_position != m_target) return pfInProgress;
    return pfFinished;
}

bool CPath::NeedsRecompute() {
    // A partial path is searched again from where it ended.
    return m_invalidated || (m_partial && m_waypoints.empty() && m_position == m_target);
}

bool CPath::Recompute() {
    // The search starts where the walker stands, which a path learns when its walk begins.
    if (!m_started) BeginWalk();
    std::unique_ptr<CPath> fresh;
    if (m_pathfinder)
        fresh = m_pathfinder->Search(m_position, m_destinations.data(), m_destinations.data() + m_destinations.size(),
                                     m_stepLength, m_stepTime, m_radius, m_passClass, m_approachRadius, m_fleeRadius);
    if (!fresh) {
        m_failed = true;
        return false;
    }
    m_waypoints = std::move(fresh->m_waypoints);
    m_partial = fresh->m_partial;
    m_invalidated = false;
    m_failed = false;
    BeginWalk();
    return true;
}

// --- Queries --------------------------------------------------------------------------------------

QAR::Point CPath::GetPosition() { return Flat(m_position); }

QAR::Point CPath::GetEnd() { return Flat(m_waypoints.empty() ? m_target : m_waypoints.front()); }

void CPath::GetDestinations(const QAR::Point*& first, const QAR::Point*& last) {
    first = m_destinations.data();
    last = m_destinations.data() + m_destinations.size();
}

void CPath::GetParams(int32_t& stepLength, int32_t& stepTime, int32_t& radius, int32_t& passClass) {
    stepLength = m_stepLength;
    stepTime = m_stepTime;
    radius = m_radius;
    passClass = m_passClass;
}

int32_t CPath::GetWaypointCount() { return int32_t(m_waypoints.size()) + (m_started ? 1 : 0); }

QAR::Point CPath::GetWaypoint(int32_t index) {
    if (index < 0) return kInvalidPoint;
    if (m_started) {
        if (index == 0) return m_target;
        --index;
    }
    if (size_t(index) >= m_waypoints.size()) return kInvalidPoint;
    return m_waypoints[m_waypoints.size() - 1 - size_t(index)];
}

bool CPath::CopyWaypoints(std::vector<QAR::Point>& list, bool& partial) {
    if (m_started) return false;
    list = m_waypoints;
    partial = m_partial;
    return true;
}

bool CPath::SetWaypoints(const std::vector<QAR::Point>& list, bool partial) {
    if (m_started) return false;
    m_waypoints = list;
    m_partial = partial;
    RecomputeBounds();
    return true;
}

// --- Invalidation ---------------------------------------------------------------------------------

void CPath::RecomputeBounds() {
    bool any = false;
    auto add = [&](const QAR::Point& p) {
        if (!any) {
            m_bounds.min = m_bounds.max = Flat(p);
            any = true;
            return;
        }
        m_bounds.min.x = std::min(m_bounds.min.x, p.x);
        m_bounds.min.y = std::min(m_bounds.min.y, p.y);
        m_bounds.max.x = std::max(m_bounds.max.x, p.x);
        m_bounds.max.y = std::max(m_bounds.max.y, p.y);
    };
    if (m_started) {
        add(m_position);
        add(m_target);
    }
    for (const QAR::Point& p : m_waypoints) add(p);
    if (!any) m_bounds = QAR::Box{};
}

namespace {

// The strict overlap of a segment's or a walk's 2D bounds [lo, hi] with the box.
bool BoundsOverlap(int32_t loX, int32_t loY, int32_t hiX, int32_t hiY, const QAR::Box& box) {
    return loX < box.max.x && loY < box.max.y && box.min.x < hiX && box.min.y < hiY;
}

int Sign(int64_t v) { return (v > 0) - (v < 0); }

}  // namespace

bool CPath::SegmentCrossesBox(const QAR::Point& a, const QAR::Point& b, const QAR::Box& box) {
    if (!BoundsOverlap(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), box))
        return false;
    const int64_t ex = int64_t(b.x) - a.x;
    const int64_t ey = int64_t(a.y) - b.y;
    auto side = [&](int64_t x, int64_t y) { return Sign(y * ex + x * ey - b.x * ey - b.y * ex); };
    const int corners[4] = {side(box.min.x, box.min.y), side(box.max.x, box.min.y), side(box.max.x, box.max.y),
                            side(box.min.x, box.max.y)};
    // The line crosses the box when corners lie strictly on both of its sides; a corner on the
    // line decides nothing.
    bool above = false, below = false;
    for (int s : corners) {
        above |= s > 0;
        below |= s < 0;
    }
    return above && below;
}

bool CPath::IntersectsBox(const QAR::Box& box) {
    if (!BoundsOverlap(m_bounds.min.x, m_bounds.min.y, m_bounds.max.x, m_bounds.max.y, box)) return false;
    // The rest of the walk in walking order: position, target, then the waypoints back to the
    // final point.
    const QAR::Point* previous = nullptr;
    auto crosses = [&](const QAR::Point& p) {
        const bool hit = previous && SegmentCrossesBox(*previous, p, box);
        previous = &p;
        return hit;
    };
    if (m_started && (crosses(m_position) || crosses(m_target))) return true;
    for (size_t i = m_waypoints.size(); i-- > 0;)
        if (crosses(m_waypoints[i])) return true;
    RecomputeBounds();
    return false;
}

// --- Persistence ----------------------------------------------------------------------------------

QAR::ErrorCat CPath::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(QAR::PersistObjectAs<AStarPathfinder>(stream, m_pathfinder));
    if (!stream->IsWriting()) {
        // Listed by one pathfinder while naming another, the path would be left behind in a
        // live set when destroyed.
        if (m_liveIn && m_liveIn != m_pathfinder)
            return QAR::RaiseError(QAR::Err::PersistError, "path listed by another pathfinder");
        if (m_pathfinder) m_pathfinder->AddLivePath(this);
    }
    QAR_CHECK(PersistInt(stream, m_stepLength));
    QAR_CHECK(PersistInt(stream, m_stepTime));
    QAR_CHECK(PersistInt(stream, m_radius));
    QAR_CHECK(PersistInt(stream, m_passClass));
    // The walk divides by the step length.
    if (!stream->IsWriting() && m_stepLength <= 0)
        return QAR::RaiseError(QAR::Err::PersistError, "path step length %d", int(m_stepLength));
    QAR_CHECK(PersistPointList(m_destinations, stream));
    QAR_CHECK(PersistPointList(m_waypoints, stream));
    QAR_CHECK(PersistInt(stream, m_stepTimeInUse));
    QAR_CHECK(QAR::PersistPoint(stream, m_position));
    QAR_CHECK(QAR::PersistPoint(stream, m_target));
    QAR_CHECK(QAR::PersistPoint(stream, m_bounds.min));
    QAR_CHECK(QAR::PersistPoint(stream, m_bounds.max));
    QAR_CHECK(stream->Persist(m_partial));
    QAR_CHECK(stream->Persist(m_started));
    QAR_CHECK(stream->Persist(m_invalidated));
    QAR_CHECK(stream->Persist(m_failed));
    QAR_CHECK(PersistInt(stream, m_approachRadius));
    return PersistInt(stream, m_fleeRadius);
}

}  // namespace VYK
