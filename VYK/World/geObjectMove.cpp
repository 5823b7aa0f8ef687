// Game object movement and orientation over time. Movement is not simulated step by step: a set
// with a duration remembers where the object came from and when, the logical value is the target
// at once (so the map, collision and passability see where the object is going), and the visual
// value at a time is interpolated between the two. Interpolation products are taken in 64 bits: a
// kilometre's move wraps 32 bits after about 21 seconds, a half turn after about 199 seconds.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "QAR/crSpace.h"
#include "VYK/World/geObjectRender.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

namespace {

constexpr int32_t kTurn = 21600;  // arc-minutes
constexpr int32_t kHalfTurn = 10800;
constexpr int32_t kAxisOne = 4096;

QAR::Point AxisOf(const Orientation& o) { return QAR::Point{o.x, o.y, o.z}; }

void SetAxisOf(Orientation& o, const QAR::Point& axis) {
    o.x = int16_t(axis.x);
    o.y = int16_t(axis.y);
    o.z = int16_t(axis.z);
}

bool SameAxis(const Orientation& a, const Orientation& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

bool IsTerrainDecalState(const GameObject* object) {
    const Entity* entity = object->GetEntity();
    const Entity::State* state = entity ? entity->GetState(false, object->m_state) : nullptr;
    return state && state->terrainDecal;
}

// The elapsed part of an interpolation of duration d (> 0) started at start, within 0..d unless
// unclamped. The clock difference wraps like the clock.
int64_t Elapsed(int32_t time, int32_t start, int32_t d, bool unclamped) {
    const int64_t e = int32_t(uint32_t(time) - uint32_t(start));
    return unclamped ? e : std::clamp<int64_t>(e, 0, d);
}

int32_t Lerp64(int32_t from, int32_t to, int64_t e, int32_t d) {
    return int32_t(from + (int64_t(to) - from) * e / d);
}

// A change of what the object occupies: the realm's pass edits are held back, and the area under
// the object is refreshed before and after, so the terrain follows the old and the new area once
// the outermost change ends.
class OccupancyChange {
public:
    explicit OccupancyChange(GameObject* object) : m_object(object), m_realm(GetObjectRealm()) {
        if (!m_realm) return;
        m_saved = m_realm->SuspendPassEdits();
        m_realm->RefreshObjectArea(m_object, -1);
    }
    ~OccupancyChange() {
        if (!m_realm) return;
        m_realm->RefreshObjectArea(m_object, -1);
        m_realm->ResumePassEdits(m_saved);
    }
    OccupancyChange(const OccupancyChange&) = delete;
    OccupancyChange& operator=(const OccupancyChange&) = delete;

private:
    GameObject* m_object;
    IObjectRealm* m_realm;
    bool m_saved = false;
};

// The single-precision inverse square root with one Newton step, which leaves the axis a little
// short of 4096: stored axes are exactly these values.
QAR::Point NormaliseAxis(int32_t x, int32_t y, int32_t z) {
    if (x == 0 && y == 0 && z == kAxisOne) return QAR::Point{x, y, z};
    if (x == 0 && y == 0 && z == 0) return QAR::Point{0, 0, 0};
    const float fx = float(x), fy = float(y), fz = float(z);
    const float r = QAR::FastInvSqrt(fx * fx + fy * fy + fz * fz);
    return QAR::Point{int32_t(r * fx * 4096.0f), int32_t(r * fy * 4096.0f), int32_t(r * fz * 4096.0f)};
}

// The current orientation for attachments: the cached attach one with a parent, else the own.
Orientation WorldOrientation(const GameObject* object) {
    const GameObjectEx* ex = object->Ex();
    return ex->m_pParent ? ex->m_cachedAttachOrient : object->m_Orientation;
}

void MoveAttachments(GameObject* object, int32_t time) {
    const Orientation o = WorldOrientation(object);
    GameObject::UpdateAttachedPositions(object, time, object->m_ptPos, o.angle, AxisOf(o));
}

// An angle from a float arc-minute value cut to whole degrees.
int32_t WholeDegreesArcMinutes(int32_t arcMinutes) { return int32_t(float(arcMinutes) * (1.0f / 60.0f)) * 60; }

const GameObject* TopAncestor(const GameObject* object) {
    while (const GameObject* parent = object->GetParent()) object = parent;
    return object;
}

// Milliseconds left of one interpolation of the topmost ancestor.
int32_t TimeLeft(const GameObject* object, int32_t GameObjectEx::* start, int32_t GameObjectEx::* duration) {
    const GameObject* top = TopAncestor(object);
    const GameObjectEx* ex = top->Ex();
    if (!ex->IsMoving() || ex->*duration <= 0) return 0;
    const int32_t left = int32_t(uint32_t(ex->*start) + uint32_t(ex->*duration) - uint32_t(top->GetAnimTime()));
    return left > 0 ? left : 0;
}

}  // namespace

// ---- Clock and reset --------------------------------------------------------------------------------

int32_t GameObject::GetAnimTime() const {
    IObjectClock* clock = GetObjectClock();
    if (!clock) return 0;
    return (GetFlags() & gofRealTimeAnim) ? clock->GetAnimTime() : clock->GetGameTime();
}

void GameObject::ResetMovement() {
    GameObjectEx* ex = Ex();
    if (ex == &GetDefaultGameObjectEx()) return;
    ex->m_ptPrevPos = kInvalidPos;
    ex->m_PrevOrientation = Orientation();
    ex->m_timePos = ex->m_timePosDelta = 0;
    ex->m_timeAngle = ex->m_timeAngleDelta = 0;
    ex->m_timeAxis = ex->m_timeAxisDelta = 0;
}

void GameObject::UpdateRenderAt(const QAR::Point& at) { GetObjectRenderer().UpdateRenderAt(this, at); }

// ---- Position ---------------------------------------------------------------------------------------

void GameObject::SetPos(const QAR::Point& targetIn, int32_t time, int32_t duration) {
    // A renderer's map walk sees a move whole or not at all.
    MapLockScope mapLock;
    QAR::Point target = targetIn;
    int32_t d = std::max(duration, 0);
    ClearFlags(gofMoving);
    GameObjectEx* ex = Ex();
    if (target == m_ptPos && d == 0 && !ex->IsMoving()) return;
    if (target == kInvalidPos)
        d = 0;
    else if (IsTerrainDecalState(this))
        target.z = QAR::NoZ;  // a decal lies on the ground wherever it goes

    OccupancyChange change(this);
    bool reset = false;
    if (d > 0) {
        if (!ex->IsMoving()) {
            ex = EnsureEx();
            ex->m_PrevOrientation = m_Orientation;
        }
        QAR::Point from;
        GetVisualPos(from, time, false);
        // A movement that starts on the ground keeps following it.
        if (m_ptPos.z == QAR::NoZ) from.z = QAR::NoZ;
        ex->m_ptPrevPos = from;
    } else if (ex->IsMoving()) {
        if (ex->m_PrevOrientation == m_Orientation)
            reset = true;  // only the position was interpolating
        else
            ex->m_ptPrevPos = target;  // the turn goes on in place
    }
    if (IMap* map = GetCurrentMap()) map->Move(this, target);
    m_ptPos = target;
    SetHierarchyFlags(gofPositionChanged);
    m_cachedGroundZ.store(QAR::NoZ, std::memory_order_relaxed);
    if (reset) ResetMovement();
    if (ex->IsMoving()) {
        ex->m_timePos = time;
        ex->m_timePosDelta = d;
        SetFlags(gofMoving);
    }
    const int32_t angle = ex->m_pParent ? ex->m_cachedAttachOrient.angle : m_Orientation.angle;
    UpdateAttachedPositions(this, time, target, angle, AxisOf(m_Orientation));
}

void GameObject::SetPosNow(const QAR::Point& pos) { SetPos(pos, GetAnimTime(), 0); }

void GameObject::DetachFromMap() {
    MapLockScope mapLock;
    if (IMap* map = GetCurrentMap()) map->Detach(this);
    {
        QAR::ScopedLock attachLock(GetAttachLock());
        for (GameObject* child : Ex()->m_attaches) child->DetachFromMap();
    }
    m_ptPos = kInvalidPos;
    ResetMovement();
    ClearFlags(gofMoving | gofTurning);
}

// ---- Orientation ------------------------------------------------------------------------------------

void GameObject::SetAngle(int32_t angle, int32_t time, int32_t duration) {
    // The frame builder reads the orientation under the map lock, as it reads the position.
    MapLockScope mapLock;
    const int32_t d = std::max(duration, 0);
    OccupancyChange change(this);
    ClearFlags(gofTurning);
    const int32_t a = angle % kTurn;
    GameObjectEx* ex = Ex();
    bool reset = false;
    if (d > 0) {
        if (!ex->IsMoving()) {
            ex = EnsureEx();
            ex->m_ptPrevPos = m_ptPos;
            SetAxisOf(ex->m_PrevOrientation, AxisOf(m_Orientation));
        }
        // Without a parent the visual angle is the interpolated one; with one, the own angle is
        // what turns.
        ex->m_PrevOrientation.angle = int16_t(GetInterpolatedAngle(time));
    } else if (ex->IsMoving()) {
        if (ex->m_ptPrevPos != m_ptPos || !SameAxis(m_Orientation, ex->m_PrevOrientation))
            ex->m_PrevOrientation.angle = int16_t(a);  // the other interpolations go on
        else
            reset = true;
    }
    m_Orientation.angle = int16_t(a);
    SetHierarchyFlags(gofVisualChangeMask);
    if (GetEnumFlags() & efHasBillboard) {
        if (IMap* map = GetCurrentMap()) map->AddBillboardDirty(m_ptPos);
    }
    if (reset) ResetMovement();
    if (ex->IsMoving()) {
        ex->m_timeAngle = time;
        ex->m_timeAngleDelta = d;
        if (ex->m_timeAngleDelta != 0 || ex->m_timeAxisDelta != 0) SetFlags(gofTurning);
    }
    UpdateAttachOrientationCache(GetAnimTime(), true);
    MoveAttachments(this, time);
}

void GameObject::SetAxis(int32_t x, int32_t y, int32_t z, int32_t time, int32_t duration) {
    MapLockScope mapLock;
    const int32_t d = std::max(duration, 0);
    if (Ex()->m_timeAngleDelta == 0) ClearFlags(gofTurning);
    if (IsTerrainDecalState(this)) return;
    OccupancyChange change(this);
    const QAR::Point axis = NormaliseAxis(x, y, z);
    GameObjectEx* ex = Ex();
    bool reset = false;
    if (d > 0) {
        if (!ex->IsMoving()) {
            ex = EnsureEx();
            ex->m_ptPrevPos = m_ptPos;
            ex->m_PrevOrientation.angle = m_Orientation.angle;
        }
        QAR::Point from;
        GetVisualAxis(time, from);
        SetAxisOf(ex->m_PrevOrientation, from);
    } else if (ex->IsMoving()) {
        if (ex->m_ptPrevPos == m_ptPos && ex->m_PrevOrientation.angle == m_Orientation.angle)
            reset = true;
        else
            SetAxisOf(ex->m_PrevOrientation, axis);
    }
    SetAxisOf(m_Orientation, axis);
    SetHierarchyFlags(gofVisualChangeMask);
    if (reset) ResetMovement();
    if (ex->IsMoving()) {
        ex->m_timeAxis = time;
        ex->m_timeAxisDelta = d;
        if (ex->m_timeAxisDelta != 0 || ex->m_timeAngleDelta != 0)
            SetFlags(gofTurning);
        else
            ClearFlags(gofTurning);
    }
    MoveAttachments(this, time);
}

void GameObject::SetOrientation(const QAR::Point& normal, int32_t degrees, int32_t duration) {
    MapLockScope mapLock;
    IObjectClock* clock = GetObjectClock();
    const int32_t time = clock ? clock->GetGameTime() : 0;
    QAR::Point v{normal.x * 1024, normal.y * 1024, normal.z == QAR::NoZ ? QAR::NoZ : normal.z * 1024};
    v.SetLen(kAxisOne);
    // The half-way vector between the vertical and the normal: a half turn about it brings the
    // vertical onto the normal. A normal without height counts as flat.
    const int32_t vz = v.z == QAR::NoZ ? 0 : v.z;
    QAR::Point h{v.x / 2, v.y / 2, (kAxisOne + vz) / 2};
    if (h.x == 0 && h.y == 0 && h.z == 0) h = QAR::Point{0, kAxisOne, 0};
    QAR::Point axis;
    int32_t angle = 0;
    QAR::ComposeRotations(QAR::Point{0, 0, kAxisOne}, h, axis, angle, (degrees + 180) * 60, kHalfTurn);
    SetAxis(axis.x, axis.y, axis.z, time, duration);
    SetAngle(WholeDegreesArcMinutes(angle), time, duration);
}

void GameObject::Rotate(int32_t degrees, const QAR::Point& turnAxis, int32_t time, int32_t duration) {
    MapLockScope mapLock;
    const Orientation current = WorldOrientation(this);
    QAR::Point axis;
    int32_t angle = 0;
    QAR::ComposeRotations(AxisOf(current), turnAxis, axis, angle, current.angle / 60 * 60, degrees * 60);
    SetAxis(axis.x, axis.y, axis.z, time, duration);
    SetAngle(WholeDegreesArcMinutes(angle), time, duration);
}

void GameObject::SetMirrored(bool on) {
    MapLockScope mapLock;
    if (((GetFlags() & gofMirrored) != 0) == on) return;
    OccupancyChange change(this);
    if (on)
        SetFlags(gofMirrored);
    else
        ClearFlags(gofMirrored);
    SetHierarchyFlags(gofVisualChangeMask);
    MoveAttachments(this, GetAnimTime());
}

void GameObject::SetScale(uint16_t percent) {
    MapLockScope mapLock;
    if (m_scale == percent) return;
    OccupancyChange change(this);
    SetHierarchyFlags(0x40);
    m_scale = percent;
    if (GetEnumFlags() & efHasBillboard) {
        if (IMap* map = GetCurrentMap()) map->AddBillboardDirty(m_ptPos);
    }
    // Attachments follow inside the update.
    UpdateDistanceModifiers();
}

// ---- Visual queries ---------------------------------------------------------------------------------

void GameObject::GetVisualPos(QAR::Point& out, int32_t time, bool unclamped) const {
    const GameObjectEx* ex = Ex();
    if (const GameObject* parent = ex->m_pParent) {
        if (GetFlags() & gofBoneAttached) {
            parent->GetVisualPos(out, time, unclamped);
            return;
        }
        QAR::Point base, axis, q;
        parent->GetVisualPos(base, time, unclamped);
        parent->GetVisualAxis(time, axis);
        const Entity* entity = parent->GetEntity();
        const QAR::Point spot = entity ? entity->GetSpotPos(ex->m_idxAttachSpot) : QAR::Point{0, 0, 0};
        GetSpotWorldPos(parent->m_scale, parent->MirrorPoint(spot), q, base, parent->GetVisualAngle(time) / 60, axis);
        int32_t z;
        if (GetFlags() & gofOnGround) {
            // The own z of an attached object on the ground is a height above it.
            z = GetGroundZ(q);
            if (z != QAR::NoZ && m_ptPos.z != QAR::NoZ) z += m_ptPos.z;
        } else {
            z = q.z != QAR::NoZ ? q.z : base.z;
        }
        out = QAR::Point{q.x, q.y, z};
        return;
    }
    const int32_t d = ex->m_timePosDelta;
    if (ex->IsMoving() && d != 0) {
        const int64_t e = Elapsed(time, ex->m_timePos, d, unclamped);
        const QAR::Point& from = ex->m_ptPrevPos;
        out.x = Lerp64(from.x, m_ptPos.x, e, d);
        out.y = Lerp64(from.y, m_ptPos.y, e, d);
        if (m_ptPos.z == QAR::NoZ && from.z == QAR::NoZ) {
            out.z = GetGroundZ(out);
        } else {
            const int32_t z1 = m_ptPos.z != QAR::NoZ ? m_ptPos.z : GetGroundZ(m_ptPos);
            const int32_t z0 = from.z != QAR::NoZ ? from.z : GetGroundZ(from);
            out.z = z0 == QAR::NoZ || z1 == QAR::NoZ ? QAR::NoZ : Lerp64(z0, z1, e, d);
        }
        return;
    }
    out = m_ptPos;
    if (m_ptPos.z != QAR::NoZ) return;
    out.z = GetCachedGroundZ();
}

void GameObject::GetVisualPosPrecise(float out[3], int32_t time) const {
    const GameObjectEx* ex = Ex();
    const int32_t d = ex->m_timePosDelta;
    if (ex->m_pParent || !ex->IsMoving() || d == 0) {
        QAR::Point p;
        GetVisualPos(p, time, false);
        out[0] = float(p.x) * 0.01f;
        out[1] = float(p.y) * 0.01f;
        out[2] = float(p.z) * 0.01f;
        return;
    }
    const int64_t e = Elapsed(time, ex->m_timePos, d, false);
    const float f = float(e) * 0.01f / float(d);
    const float g = 0.01f - f;
    const QAR::Point& from = ex->m_ptPrevPos;
    out[0] = float(from.x) * g + float(m_ptPos.x) * f;
    out[1] = float(from.y) * g + float(m_ptPos.y) * f;
    if (m_ptPos.z == QAR::NoZ && from.z == QAR::NoZ) {
        const QAR::Point under{int32_t(out[0] * 100.0f), int32_t(out[1] * 100.0f), QAR::NoZ};
        out[2] = float(GetGroundZ(under)) * 0.01f;
    } else {
        const int32_t z1 = m_ptPos.z != QAR::NoZ ? m_ptPos.z : GetGroundZ(m_ptPos);
        const int32_t z0 = from.z != QAR::NoZ ? from.z : GetGroundZ(from);
        out[2] = float(z0) * g + float(z1) * f;
    }
}

int32_t GameObject::GetInterpolatedAngle(int32_t time) const {
    const GameObjectEx* ex = Ex();
    const int32_t d = ex->m_timeAngleDelta;
    if (!ex->IsMoving() || d == 0) return m_Orientation.angle;
    const int64_t e = Elapsed(time, ex->m_timeAngle, d, false);
    const int32_t from = ex->m_PrevOrientation.angle;
    // The shorter way round; exactly half a turn goes the way the remainder gives.
    int32_t diff = (m_Orientation.angle - from) % kTurn;
    if (diff < -kHalfTurn)
        diff += kTurn;
    else if (diff > kHalfTurn)
        diff -= kTurn;
    return int32_t((from + e * diff / d) % kTurn);
}

void GameObject::GetInterpolatedAxis(int32_t time, QAR::Point& out) const {
    const GameObjectEx* ex = Ex();
    const int32_t d = ex->m_timeAxisDelta;
    if (!ex->IsMoving() || d == 0) {
        out = AxisOf(m_Orientation);
        return;
    }
    const int64_t e = Elapsed(time, ex->m_timeAxis, d, false);
    // The slerp gives its second vector at 0 and its first at 4096: the turn starts at the
    // previous axis and ends at the own one.
    QAR::SlerpVectors4096(AxisOf(m_Orientation), AxisOf(ex->m_PrevOrientation), out, int32_t(e * kAxisOne / d));
}

int32_t GameObject::GetVisualAngle(int32_t time) const {
    if (!Ex()->m_pParent || (GetFlags() & gofLockedOrientation)) return GetInterpolatedAngle(time);
    UpdateAttachOrientationCache(time, false);
    return Ex()->m_cachedAttachOrient.angle;
}

void GameObject::GetVisualAxis(int32_t time, QAR::Point& out) const {
    if (!Ex()->m_pParent || (GetFlags() & gofLockedOrientation)) {
        GetInterpolatedAxis(time, out);
        return;
    }
    UpdateAttachOrientationCache(time, false);
    out = AxisOf(Ex()->m_cachedAttachOrient);
}

int32_t GameObject::GetAngle() const { return WorldOrientation(this).angle; }

void GameObject::GetAxis(QAR::Point& out) const { out = AxisOf(WorldOrientation(this)); }

int32_t GameObject::GetGroundZ(const QAR::Point& p) const {
    IObjectRealm* realm = GetObjectRealm();
    if (!realm) return QAR::NoZ;
    // A walkable surface stands on the terrain itself, never on walkable surfaces (its own).
    if (GetEnumFlags() & efWalkable) return realm->SampleTerrainHeight(p);
    const int32_t h = (GetFlags() & gofOnWater) ? realm->SampleSurfaceHeight(p) : realm->SampleTerrainHeight(p);
    if (h == QAR::NoZ) return QAR::NoZ;
    return std::max(h, realm->SampleWalkableHeight(p));
}

int32_t GameObject::GetCachedGroundZ() const {
    if (m_ptPos.z != QAR::NoZ) return m_ptPos.z;
    int32_t z = m_cachedGroundZ.load(std::memory_order_relaxed);
    if (z == QAR::NoZ) {
        z = GetGroundZ(m_ptPos);
        m_cachedGroundZ.store(z, std::memory_order_relaxed);
    }
    return z;
}

void GameObject::GetVelocityVector(QAR::Point& out) const {
    const GameObjectEx* ex = Ex();
    const int32_t d = ex->m_timePosDelta;
    if (!ex->IsMoving() || d == 0) {
        out = QAR::Point{0, 0, 0};
        return;
    }
    const QAR::Point& from = ex->m_ptPrevPos;
    int32_t dz = QAR::NoZ;
    if (m_ptPos.z != QAR::NoZ || from.z != QAR::NoZ) {
        const int32_t z1 = GetGroundZ(m_ptPos), z0 = GetGroundZ(from);
        if (z1 != QAR::NoZ && z0 != QAR::NoZ) dz = z1 - z0;
    }
    const auto perSecond = [d](int64_t delta) { return int32_t(delta * 1000 / d); };
    out = QAR::Point{perSecond(int64_t(m_ptPos.x) - from.x), perSecond(int64_t(m_ptPos.y) - from.y),
                     dz == QAR::NoZ ? QAR::NoZ : perSecond(dz)};
}

int32_t GameObject::TimeToPosInterpolationEnd() const {
    return TimeLeft(this, &GameObjectEx::m_timePos, &GameObjectEx::m_timePosDelta);
}

int32_t GameObject::TimeToAngleInterpolationEnd() const {
    return TimeLeft(this, &GameObjectEx::m_timeAngle, &GameObjectEx::m_timeAngleDelta);
}

int32_t GameObject::TimeToAxisInterpolationEnd() const {
    return TimeLeft(this, &GameObjectEx::m_timeAxis, &GameObjectEx::m_timeAxisDelta);
}

int32_t GameObject::TimeToInterpolationEnd() const {
    const GameObject* top = TopAncestor(this);
    const GameObjectEx* ex = top->Ex();
    if (!ex->IsMoving()) return 0;
    const int32_t now = top->GetAnimTime();
    int32_t latest = 0;
    bool found = false;
    for (const auto& [start, d] : {std::pair{ex->m_timePos, ex->m_timePosDelta},
                                   std::pair{ex->m_timeAngle, ex->m_timeAngleDelta},
                                   std::pair{ex->m_timeAxis, ex->m_timeAxisDelta}}) {
        if (d <= 0) continue;
        const int32_t end = int32_t(uint32_t(start) + uint32_t(d));
        if (int32_t(uint32_t(end) - uint32_t(now)) <= 0) continue;
        if (!found || int32_t(uint32_t(end) - uint32_t(latest)) > 0) latest = end;
        found = true;
    }
    return found ? latest : 0;
}

// ---- Ground heights after terrain changes -----------------------------------------------------------

void InvalidateObjectGroundHeights(IMap* map, const QAR::Box& box) {
    if (!map) return;
    GameObjectList objects;
    {
        MapLockScope lock;
        map->CollectBox(box, objects, 0, 0xFFFFFFFFu);
    }
    // The position-changed flag drops the cached ground and tells the renderer to follow.
    for (GameObject* object : objects)
        if (object->m_ptPos.z == QAR::NoZ) object->SetFlags(gofPositionChanged);
}

}  // namespace VYK
