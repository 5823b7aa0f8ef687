// Destination locks: the lock test, the nearest-free-point scans and the locking pathfinder and
// its paths.
#include "VYK/Nav/pfDestlock.h"

#include <algorithm>

#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

// Both classes are registered with the persistence system, DestlockPF under "dlpf" and
// DestlockPath under "dlpt".
QAR::PersistClassRegistration<DestlockPF> g_registerPF;
QAR::PersistClassRegistration<DestlockPath> g_registerPath;
// The class name that FindPath hands to CreateGameObject for every lock.
const QAR::StrID g_destlockClass("Destlock");

// This is both the stride of PlaceLock's walk back and the divisor that turns its points into path
// cells, so it has to stay equal to the 50-unit cell side.
constexpr int32_t kLockStep = 50;

// Valid classes run from 0 to kClassCount - 1. Null stands for a missing realm, a class out of
// range or a missing configuration, and the callers turn it into "not free" or "not passable".
const PassClass* FindClass(IPathfindRealm* realm, int32_t passClass) {
    if (!realm || passClass < 0 || passClass >= PathfindConfig::kClassCount) return nullptr;
    const PathfindConfig* config = realm->GetPathfindConfig();
    return config ? &config->classes[passClass] : nullptr;
}

// The realm must not be null here; both callers make sure of that through FindClass. Without a map
// no object is visited and the test keeps its initial answer, free.
bool RunLockTest(DLEnumer& test, const QAR::Point& point, int32_t searchRadius, IPathfindRealm* realm) {
    IMap* map = realm->GetMap();
    if (map) map->EnumCircle(point, searchRadius, &test);
    return test.IsFree();
}

// A cell passes when it is passable for the class; a class that does not exist passes nothing.
bool CellPassable(IPathfindRealm* realm, int32_t passClass, int32_t x, int32_t y) {
    const PassClass* cls = FindClass(realm, passClass);
    // The terrain is only fetched once the class is known, because the test below reads the
    // class's mode.
    const TerrainModel* terrain = cls ? realm->GetTerrainModel() : nullptr;
    return terrain && terrain->IsPassableCell(cls->mode, x, y);
}

// Null when the object has no path or its path is not an IPath.
IPath* PathOf(GameObject* object) { return dynamic_cast<IPath*>(object->GetPath()); }

// p + (q - p) * num / den in 64 bits: legs and lengths of far-apart points overflow 32-bit
// products. The height follows when both points have one.
QAR::Point LerpWide(const QAR::Point& p, const QAR::Point& q, int64_t num, int64_t den) {
    // A leg of no length has no direction, so the result is its first point and the division by
    // zero is avoided.
    if (den == 0) return p;
    // With x from 100 to 200 and num/den = 20/50 the result is 100 + 100 * 20 / 50 = 140.
    QAR::Point r{int32_t(p.x + (int64_t(q.x) - p.x) * num / den), int32_t(p.y + (int64_t(q.y) - p.y) * num / den),
                 QAR::NoZ};
    if (p.HasZ() && q.HasZ()) r.z = int32_t(p.z + (int64_t(q.z) - p.z) * num / den);
    return r;
}

}  // namespace

// --- The lock test -------------------------------------------------------------------------------

int DLEnumer::Visit(GameObject* object) {
    // Skipping a blocker means going on with the next object. The unit itself and its own lock are
    // passed over so that a unit can keep the place it already holds.
    if (object == m_tested || object == m_excluded) return 1;
    // A lock is measured by the radius its path stored in it, a resting object by its own radius.
    // The sum below is formed in 64 bits and cannot overflow.
    const int64_t r = (object->GetEnumFlags() & efDestlock) ? GetLockRadius(object) : object->GetRadius();
    // With radii 40 and 30 a distance of 70 still blocks, while 71 is free.
    if (r + m_ownRadius >= object->m_ptPos.Dist2D(m_point)) {
        m_free = false;
        // One blocker settles the answer, so the enumeration ends here.
        return kMapEnumStop;
    }
    return 1;
}

// Either flag is enough for an object to be visited; Visit then tells the two kinds apart.
uint32_t DLEnumer::GetAnyOfMask() { return efDestlock | efResting; }

int Enumer::Visit(GameObject* object) {
    if (object == m_excluded) return 1;
    m_found = true;
    return kMapEnumStop;
}

uint32_t Enumer::GetAllOfMask() { return efUnit; }

// The radius travels through an unsigned field, and the two casts cancel each other out. PlaceLock
// writes it whenever it positions a lock, and DLEnumer reads it.
int32_t GetLockRadius(const GameObject* lock) { return int32_t(lock->m_UserData); }
void SetLockRadius(GameObject* lock, int32_t radius) { lock->m_UserData = uint32_t(radius); }

bool IsDestlockFree(const QAR::Point& point, int32_t passClass, int32_t ownRadius, IPathfindRealm* realm) {
    const PassClass* cls = FindClass(realm, passClass);
    if (!cls) return false;
    // No object is excluded here, so a caller's own lock would count as a blocker if it were still
    // on the map. DestlockPath::Recompute detaches its lock for that reason.
    DLEnumer test(nullptr, point, nullptr, ownRadius);
    // The circle reaches as far as an object of radius maxRadius could stand and still touch. A
    // blocker with a larger radius could lie outside it and go unnoticed.
    return RunLockTest(test, point, ownRadius + cls->maxRadius, realm);
}

bool CanDestlockAt(const QAR::Point& point, GameObject* object, IPathfindRealm* realm) {
    if (!object || !object->m_pClassData) return false;
    // The pass class comes from the object's class data and sets only how far the search reaches;
    // the contact test uses real radii.
    const PassClass* cls = FindClass(realm, object->m_pClassData->pfclass);
    if (!cls) return false;
    IPath* path = PathOf(object);
    const int32_t ownRadius = object->GetRadius();
    // The lock of the current path is excluded, otherwise a unit would be kept away from its own
    // reserved place.
    DLEnumer test(object, point, path ? path->GetDestlock() : nullptr, ownRadius);
    return RunLockTest(test, point, cls->maxRadius + ownRadius, realm);
}

bool CanDestlockAt(const QAR::Point& point, GameObject* object) {
    // Without a current realm the class lookup fails and the answer is false.
    return CanDestlockAt(point, object, GetCurrentPathfindRealm());
}

PathCell FindDestlockablePointNearby(bool checkPassability, IPathfindRealm* realm, const PathCell& start,
                                     int32_t ownRadius) {
    const TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
    if (!terrain) return kInvalidCell;
    // The search circle is pass class 0's whatever the caller walks: locks are placed by class 0.
    return ScanRings(terrain->GetPassCellsX(), terrain->GetPassCellsY(), start, -1, [&](int32_t x, int32_t y) {
        // Passability is asked first, so no objects are enumerated for a cell that fails it.
        if (checkPassability && !CellPassable(realm, 0, x, y)) return false;
        // The lock is tested at the cell's centre: cell (2, 3) is tested at (125, 175).
        return IsDestlockFree(PathCellToPoint(PathCell{x, y}), 0, ownRadius, realm);
    });
}

PathCell FindDestlockablePointNearbyForObject(bool checkPassability, GameObject* object, const PathCell& start,
                                              int32_t passClass, IPathfindRealm* realm) {
    const TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr;
    if (!terrain || !object) return kInvalidCell;
    // passClass decides only passability here. CanDestlockAt takes the class for its search radius
    // from the object's class data, so the two may differ.
    return ScanRings(terrain->GetPassCellsX(), terrain->GetPassCellsY(), start, -1, [&](int32_t x, int32_t y) {
        if (checkPassability && !CellPassable(realm, passClass, x, y)) return false;
        return CanDestlockAt(PathCellToPoint(PathCell{x, y}), object, realm);
    });
}

// --- DestlockPF ----------------------------------------------------------------------------------

std::unique_ptr<DestlockPF> DestlockPF::New(IPathfinder* wrapped) {
    return wrapped ? std::make_unique<DestlockPF>(wrapped) : nullptr;
}

QAR::ErrorCat DestlockPF::Persist(QAR::IPersistStream* stream) {
    return QAR::PersistObjectAs<IPathfinder>(stream, m_wrapped);
}

std::unique_ptr<IPath> DestlockPF::FindPath(const QAR::Point& start, const QAR::Point* first, const QAR::Point* last,
                                            int32_t stepLength, int32_t stepTime, int32_t radius, int32_t passClass,
                                            int32_t approachRadius, int32_t fleeRadius) {
    if (!m_wrapped) return nullptr;
    std::unique_ptr<IPath> inner = m_wrapped->FindPath(start, first, last, stepLength, stepTime, radius, passClass,
                                                       approachRadius, fleeRadius);
    // The lock is created only after a successful search, so a failed one leaves no object behind.
    if (!inner) return nullptr;
    // The lock has no place yet. PlaceLock moves it when the walk takes its first step.
    GameObject* lock = CreateGameObject(g_destlockClass, kInvalidPos);
    return std::make_unique<DestlockPath>(this, std::move(inner), lock, passClass);
}

void DestlockPF::InvalidateBox(const QAR::Box& box) {
    if (m_wrapped) m_wrapped->InvalidateBox(box);
}

IPathfindRealm* DestlockPF::GetRealm() { return m_wrapped ? m_wrapped->GetRealm() : nullptr; }

// --- DestlockPath --------------------------------------------------------------------------------

DestlockPath::DestlockPath(DestlockPF* pathfinder, std::unique_ptr<IPath> inner, GameObject* lock, int32_t passClass)
    : m_pathfinder(pathfinder), m_inner(std::move(inner)), m_lock(lock), m_passClass(passClass) {}

DestlockPath::~DestlockPath() {
    m_inner.reset();
    // The path owns its lock; one left on the map would go on blocking its place for other units.
    if (m_lock) DestroyGameObject(m_lock, true);
}

// Must run before the inner path starts, since CPath refuses both CopyWaypoints and SetWaypoints
// afterwards. It settles where the walk ends, sets m_locked and puts the lock there.
void DestlockPath::PlaceLock() {
    std::vector<QAR::Point> list;  // the end first
    bool partial = false;
    if (!m_inner->CopyWaypoints(list, partial) || list.empty()) return;
    int32_t a, b, radius, k;
    m_inner->GetParams(a, b, radius, k);
    IPathfindRealm* realm = m_pathfinder ? m_pathfinder->GetRealm() : nullptr;

    QAR::Point q = list.front();
    // A list with only the start point is never locked, as there is nowhere to fall back to.
    // Without a realm nothing can be tested and the end counts as taken.
    m_locked = list.size() >= 2 && !(realm && IsDestlockFree(q, k, radius, realm));
    if (m_locked) {
        // Back from the end, leg by leg, in steps of 50 units: the first passable point that takes
        // the lock becomes the new end.
        for (size_t i = 0; m_locked && i + 1 < list.size(); ++i) {
            // The list runs from end to start, so this vector points back toward the start.
            QAR::Point step{list[i + 1].x - list[i].x, list[i + 1].y - list[i].y, QAR::NoZ};
            const int32_t length = step.Len2D();
            if (length > 0) step.SetLen(kLockStep);
            // A leg of 130 units gets two probes, at 0 and 50 units from its end-side corner; a
            // leg shorter than 100 gets only the corner. The next leg then begins with its own
            // corner.
            const int32_t count = std::max(1, length / kLockStep);
            QAR::Point p = list[i];
            for (int32_t n = 0; n < count; ++n, p.x += step.x, p.y += step.y) {
                if (!CellPassable(realm, k, p.x / kLockStep, p.y / kLockStep) || !IsDestlockFree(p, k, radius, realm))
                    continue;
                q = p;
                // The free point replaces the corner the leg began at, and the points nearer the
                // old end are dropped, so the list again has its end first.
                list[i] = p;
                list.erase(list.begin(), list.begin() + ptrdiff_t(i));
                m_locked = false;
                (void)m_inner->SetWaypoints(list, true);  // not started: always taken
                break;
            }
        }
        // Still set only when no probe succeeded. The start itself was not probed.
        if (m_locked) {
            // Nowhere free: the unit stays where it stands.
            q = list.back();
            // With a single point and no partial flag the inner path finishes at once, and
            // GetNextPoint reports that as pfDestLocked.
            list.assign(1, q);
            (void)m_inner->SetWaypoints(list, false);
        }
    }
    if (!m_lock) return;
    // All outcomes above meet here: q is the original end, the free point found or the start.
    m_lock->SetPos(q, m_lock->GetAnimTime(), 0);
    SetLockRadius(m_lock, radius);
}

int32_t DestlockPath::GetNextPoint(QAR::Point& point, int32_t& time) {
    // The check comes before the inner path is stepped: CPath would otherwise search again by
    // itself, keeping the lock at the old end.
    if (NeedsRecompute()) (void)Recompute();  // a failed search leaves no inner path, checked next
    if (!m_inner) return pfFailed;
    // True on the first step and again after each Recompute, which brings a fresh inner path.
    if (m_inner->GetStatus() == pfNotStarted) PlaceLock();
    const int32_t status = m_inner->GetNextPoint(point, time);
    // The inner path knows nothing of locks, so its normal finish is translated when no free place
    // was found.
    return status == pfFinished && m_locked ? pfDestLocked : status;
}

int32_t DestlockPath::GetStatus() {
    if (!m_inner) return pfFailed;
    const int32_t status = m_inner->GetStatus();
    return status == pfFinished && m_locked ? pfDestLocked : status;
}

void DestlockPath::Truncate(int32_t length) {
    std::vector<QAR::Point> list;  // the end first, the start last
    bool partial = false;
    if (!m_inner || m_inner->GetStatus() != pfNotStarted || !m_inner->CopyWaypoints(list, partial)) return;
    // The distance still to be covered, counted from the start.
    int64_t left = length;
    // Visits the legs in walking order, from the start at the back of the list toward the end at
    // the front.
    for (size_t i = list.size(); i-- > 1;) {
        const QAR::Point& from = list[i];
        const QAR::Point& to = list[i - 1];
        const int64_t leg = (to - from).Len();
        // With length 120 and legs of 100 and 50, the first leg leaves 20, and the new end lies
        // 20/50 along the second. If the path is shorter than the length, no point changes.
        if (left <= leg) {
            list[i - 1] = LerpWide(from, to, left, leg);
            // Points beyond the cut lie before i - 1, and removing them makes the cut point the
            // new front.
            list.erase(list.begin(), list.begin() + ptrdiff_t(i - 1));
            break;
        }
        left -= leg;
    }
    (void)m_inner->SetWaypoints(list, false);
}

bool DestlockPath::Recompute() {
    if (!m_inner) return false;
    const QAR::Point position = m_inner->GetPosition();
    int32_t a, b, c, k;
    m_inner->GetParams(a, b, c, k);
    const QAR::Point *first, *last;
    m_inner->GetDestinations(first, last);
    // A copy is needed because the pointers lead into the inner path, which is destroyed before
    // the search.
    const std::vector<QAR::Point> destinations(first, last);
    const int32_t approach = m_inner->GetApproachRadius();
    m_inner.reset();
    // PlaceLock's tests exclude no object, so a lock still on the map would block its own path.
    if (m_lock) m_lock->DetachFromMap();
    // The wrapped pathfinder is asked directly: a wrapper of its own would make a lock only to
    // destroy it again. The lock is placed again at the next step.
    IPathfinder* wrapped = m_pathfinder ? m_pathfinder->GetWrapped() : nullptr;
    if (wrapped)
        m_inner = wrapped->FindPath(position, destinations.data(), destinations.data() + destinations.size(), a, b, c,
                                    k, approach, 0);
    // The old verdict belonged to the old end; PlaceLock decides anew at the next step.
    m_locked = false;
    return m_inner != nullptr;
}

QAR::Point DestlockPath::GetPosition() { return m_inner ? m_inner->GetPosition() : kInvalidPoint; }
QAR::Point DestlockPath::GetTarget() { return m_inner ? m_inner->GetTarget() : kInvalidPoint; }
QAR::Point DestlockPath::GetEnd() { return m_inner ? m_inner->GetEnd() : kInvalidPoint; }
QAR::Point DestlockPath::GetWaypoint(int32_t index) { return m_inner ? m_inner->GetWaypoint(index) : kInvalidPoint; }

void DestlockPath::GetDestinations(const QAR::Point*& first, const QAR::Point*& last) {
    // Without an inner path the caller gets an empty range instead of unset pointers.
    first = last = nullptr;
    if (m_inner) m_inner->GetDestinations(first, last);
}

void DestlockPath::GetParams(int32_t& stepLength, int32_t& stepTime, int32_t& radius, int32_t& passClass) {
    stepLength = stepTime = radius = 0;
    // The stored class still answers after a failed search has left no inner path.
    passClass = m_passClass;
    if (m_inner) m_inner->GetParams(stepLength, stepTime, radius, passClass);
}

void DestlockPath::Invalidate() {
    if (m_inner) m_inner->Invalidate();
}

QAR::ErrorCat DestlockPath::Persist(QAR::IPersistStream* stream) {
    QAR_CHECK(QAR::PersistObjectAs<DestlockPF>(stream, m_pathfinder));
    // The stream call works on a raw pointer and may replace it, so ownership is given up for its
    // duration.
    IPath* inner = m_inner.release();
    const QAR::ErrorCat err = QAR::PersistObjectAs<IPath>(stream, inner);
    // Ownership is taken back before the error is checked, so an early return cannot leak the
    // path.
    m_inner.reset(inner);
    QAR_CHECK(err);
    QAR_CHECK(QAR::PersistObjectAs<GameObject>(stream, m_lock));
    QAR_CHECK(stream->Persist(m_locked));
    uint32_t passClass = uint32_t(m_passClass);
    QAR_CHECK(stream->Persist(passClass));
    m_passClass = int32_t(passClass);
    return nullptr;
}

}  // namespace VYK
