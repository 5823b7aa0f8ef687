// Game object attachments at the parent entity's spots, and the spot queries. An attached object
// keeps its own record and map entry; its position and orientation are derived from its parent's:
// whenever the parent moves or turns its attachments move with the same timing, and their visual
// orientation is the parent's composed with the spot's and their own. Objects on a bone are placed
// along it by the renderer; the game side gives them the parent's position.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "QAR/crSpace.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geSession.h"
#include "ZQ/Mesh/reGameRenderObj.h"

namespace VYK {

namespace {

// Places child objects at numbered spots of a parent's entity and keeps them there. Attach links
// the two records and sets the first position; later UpdateAttachedPositions passes the parent's
// movement on to the children, and UpdateAttachOrientationCache recomposes a child's world
// orientation on demand. Both write m_cachedAttachOrient, which WorldOrientation returns for an
// object with a parent, so DetachAt refreshes it before clearing the link. Spot points go through
// GetSpotWorldPos, which scales by percent, turns, then adds the base position. Orientation angles
// are arc-minutes, divided by 60 for calls that take degrees.
QAR::Point AxisOf(const Orientation& o) { return QAR::Point{o.x, o.y, o.z}; }

Orientation MakeOrientation(const QAR::Point& axis, int32_t angle) {
    return Orientation{int16_t(axis.x), int16_t(axis.y), int16_t(axis.z), int16_t(angle)};
}

// b, then a.
Orientation Compose(const Orientation& a, const Orientation& b) {
    const int16_t first[4] = {a.x, a.y, a.z, a.angle};
    const int16_t second[4] = {b.x, b.y, b.z, b.angle};
    int16_t out[4];
    QAR::ComposeOrientations16(out, first, second);
    return Orientation{out[0], out[1], out[2], out[3]};
}

// While attached, m_Orientation is not the world orientation, so the composed cache is returned
// instead. It is not refreshed here and is only as recent as its last update.
Orientation WorldOrientation(const GameObject* object) {
    const GameObjectEx* ex = object->Ex();
    return ex->m_pParent ? ex->m_cachedAttachOrient : object->m_Orientation;
}

// The spot's own turn in whole degrees (0 for an invalid spot, which GetSpot reports).
int32_t SpotDegrees(const Entity* entity, int32_t spot) {
    const Entity::Attach* record = entity ? entity->GetSpot(spot) : nullptr;
    return record ? record->angle : 0;
}

Orientation SpotOrientation(const Entity* entity, int32_t spot) {
    const QAR::Point axis = entity ? entity->GetSpotAxis(spot) : QAR::Point{0, 0, 4096};
    // Spots store whole degrees and Orientation counts arc-minutes, so a spot angle of 90 becomes
    // 5400.
    return MakeOrientation(axis, SpotDegrees(entity, spot) * 60);
}

// The spot's position in the parent's mirrored coordinates.
QAR::Point ParentSpotPos(const GameObject* parent, int32_t spot) {
    const Entity* entity = parent->GetEntity();
    return parent->MirrorPoint(entity ? entity->GetSpotPos(spot) : QAR::Point{0, 0, 0});
}

// Must be called whenever a child's spot changes: the follow and cache code choose between bone
// and spot placement by this flag alone.
void SetBoneFlag(GameObject* child, const Entity* entity, int32_t spot) {
    if (!entity || entity->GetSpotBone(spot).IsEmpty())
        child->ClearFlags(gofBoneAttached);
    else
        child->SetFlags(gofBoneAttached);
}

Orientation OwnInterpolated(const GameObject* object, int32_t time) {
    QAR::Point axis;
    object->GetInterpolatedAxis(time, axis);
    return MakeOrientation(axis, object->GetInterpolatedAngle(time));
}

bool IsSelfOrAncestor(const GameObject* candidate, const GameObject* object) {
    for (const GameObject* o = object; o; o = o->GetParent())
        if (o == candidate) return true;
    return false;
}

// The spots of the type in the state, or of "origin" when the state has none of the type.
void SpotSearchRange(const GameObject* object, int32_t state, int32_t spotType, int32_t& first, int32_t& end) {
    object->GetSpotRange(spotType, first, state, end);
    // The type test avoids repeating a search for the origin type that has just come back empty.
    if (first >= end && spotType != GetOriginSpotTypeId()) object->GetSpotRange(GetOriginSpotTypeId(), first, state, end);
}

}  // namespace

// ---- Attaching and detaching ------------------------------------------------------------------------

void GameObject::Attach(GameObject* parent, GameObject* child, int32_t spot) {
    if (!parent || !child) return;
    const Entity* entity = parent->GetEntity();
    // Refusing the parent itself or one of its ancestors as the child keeps the parent chain free
    // of loops. With a loop, the upward walks and the recursion in GetWorldScale would not end.
    if (!entity || IsSelfOrAncestor(child, parent)) return;
    // Gives the parent its own extension record. Otherwise the push_back at the end would add the
    // child to the default record that objects without an extension share.
    parent->EnsureEx();
    GameObjectEx* ex = child->EnsureEx();
    PassEditScope suspend;
    AttachWalkScope lock;
    // Has to come before the new link is written, because DetachAt composes the orientation from
    // the old parent and then resets m_pParent and the spot. Attaching again to the same parent
    // also passes here, so the child is not listed twice.
    if (GameObject* previous = ex->m_pParent) Detach(previous, child);
    ex->m_pParent = parent;
    ex->m_idxAttachSpot = int16_t(spot);
    SetBoneFlag(child, entity, spot);
    child->UpdateDistanceModifiers();
    // The flag is handed to the topmost ancestor, found by climbing from the new parent, rather
    // than to the direct parent alone.
    if (child->GetFlags() & gofAlwaysRenderable) {
        GameObject* top = parent;
        while (GameObject* up = top->GetParent()) top = up;
        top->SetHierarchyFlags(gofAlwaysRenderable);
    }
    // With the parent off the map there is nothing to derive a position from: the child is linked
    // but keeps its position and own orientation.
    if (parent->m_ptPos != kInvalidPos) {
        const Orientation o = WorldOrientation(parent);
        QAR::Point p;
        GetSpotWorldPos(parent->m_scale, ParentSpotPos(parent, spot), p, parent->m_ptPos, o.angle / 60, AxisOf(o));
        if (child->GetFlags() & gofOnGround) p.z = QAR::NoZ;
        child->SetPosNow(p);
        // The own orientation starts as the identity: the child's world orientation is the spot's.
        const int32_t time = parent->GetAnimTime();
        child->SetAxis(0, 0, 4096, time, 0);
        child->SetAngle(0, time, 0);
    }
    parent->Ex()->m_attaches.push_back(child);
}

void GameObject::Detach(GameObject* parent, GameObject* child) {
    if (!parent || !child) return;
    AttachWalkScope lock;
    const std::vector<GameObject*>& attaches = parent->Ex()->m_attaches;
    const auto it = std::find(attaches.begin(), attaches.end(), child);
    // A child that is not in this parent's list is left untouched.
    if (it != attaches.end()) DetachAt(parent, int32_t(it - attaches.begin()));
}

GameObject* GameObject::DetachAt(GameObject* parent, int32_t index) {
    // Detach already holds this scope when it calls here, and Attach holds it around Detach, so
    // the scope has to allow nesting.
    AttachWalkScope lock;
    std::vector<GameObject*>& attaches = parent->Ex()->m_attaches;
    if (index < 0 || size_t(index) >= attaches.size()) return nullptr;
    GameObject* child = attaches[size_t(index)];
    // The last entry fills the gap, so order is not kept: removing index 1 from A, B, C, D leaves
    // A, D, C. An index remembered across a detach may then name another child.
    attaches[size_t(index)] = attaches.back();
    attaches.pop_back();
    const int32_t time = parent->GetAnimTime();
    // Forced, so that a cache already stamped with this time is recomputed too. It must run while
    // m_pParent is still set, since the update returns at once without a parent.
    child->UpdateAttachOrientationCache(time, true);
    GameObjectEx* ex = child->EnsureEx();
    const Orientation kept = ex->m_cachedAttachOrient;
    ex->m_pParent = nullptr;
    ex->m_idxAttachSpot = -1;
    child->ClearFlags(gofBoneAttached);
    child->UpdateDistanceModifiers();
    if (child->m_ptPos != kInvalidPos && (child->GetFlags() & gofOnGround)) {
        // The height above the ground becomes an absolute height.
        QAR::Point p = child->m_ptPos;
        if (p.z != QAR::NoZ) {
            // When the ground has no height here, the child's z is kept as it is.
            const int32_t ground = child->GetGroundZ(p);
            if (ground != QAR::NoZ) p.z += ground;
        }
        child->SetPosNow(p);
    }
    // The child keeps the world orientation it had while attached.
    child->SetAxis(kept.x, kept.y, kept.z, time, 0);
    child->SetAngle(kept.angle, time, 0);
    return child;
}

void GameObject::DetachFromParent(GameObject* object) {
    if (object) Detach(object->GetParent(), object);
}

// ---- Following the parent ---------------------------------------------------------------------------

void GameObject::UpdateAttachedPositions(GameObject* parent, int32_t time, const QAR::Point& pos, int32_t angle,
                                         const QAR::Point& axis) {
    if (parent->Ex()->m_attaches.empty() || pos == kInvalidPos) return;
    // Attachments finish their movement together with the parent's longest interpolation.
    int32_t remaining = parent->TimeToInterpolationEnd();
    // An end of 1500 at time 1200 leaves 300 as the duration for the children. Zero is kept as
    // zero, not turned into a negative duration.
    if (remaining != 0) remaining -= time;
    const Orientation given = MakeOrientation(axis, angle);
    const Entity* entity = parent->GetEntity();
    AttachWalkScope lock;
    const std::vector<GameObject*>& attaches = parent->Ex()->m_attaches;
    for (size_t i = 0; i < attaches.size(); ++i) {
        GameObject* child = attaches[i];
        const uint32_t flags = child->GetFlags();
        if (flags & gofDestroyed) continue;
        GameObjectEx* ex = child->EnsureEx();
        // On a bone the spot's offset and turn are left out: the child gets the parent's position,
        // and its orientation is the parent's composed with its own.
        if (flags & gofBoneAttached) {
            child->SetPos(pos, time, remaining);
            if (!(flags & gofLockedOrientation)) ex->m_cachedAttachOrient = Compose(given, OwnInterpolated(child, time));
            continue;
        }
        const int32_t spot = ex->m_idxAttachSpot;
        QAR::Point p;
        GetSpotWorldPos(parent->m_scale, ParentSpotPos(parent, spot), p, pos, angle / 60, axis);
        // An object on the ground follows the spot in x and y only and keeps its own z.
        if (flags & gofOnGround) p.z = child->m_ptPos != kInvalidPos ? child->m_ptPos.z : QAR::NoZ;
        if (!(flags & gofLockedOrientation)) {
            // Compose applies its second argument first, so the child's own turn comes first, then
            // the spot's, then the parent's.
            const Orientation spotWorld = Compose(given, SpotOrientation(entity, spot));
            ex->m_cachedAttachOrient = Compose(spotWorld, OwnInterpolated(child, parent->GetAnimTime()));
        }
        child->SetPos(p, time, remaining);
        // The next visual query at the time recomputes the cache.
        ex->m_cacheOrientationTime = time - 1;
    }
}

void GameObject::UpdateAttachOrientationCache(int32_t time, bool forced) const {
    GameObjectEx* ex = Ex();
    const GameObject* parent = ex->m_pParent;
    // A cache stamped with this time or a later one is reused unless forced.
    // UpdateAttachedPositions stamps time - 1 to get past this test.
    if (!parent || (!forced && ex->m_cacheOrientationTime >= time)) return;
    QAR::Point parentAxis;
    parent->GetVisualAxis(time, parentAxis);
    const Orientation parentWorld = MakeOrientation(parentAxis, parent->GetVisualAngle(time));
    if (GetFlags() & gofBoneAttached) {
        if (!(GetFlags() & gofLockedOrientation)) ex->m_cachedAttachOrient = Compose(parentWorld, OwnInterpolated(this, time));
    } else {
        const Orientation spotWorld = Compose(parentWorld, SpotOrientation(parent->GetEntity(), ex->m_idxAttachSpot));
        ex->m_cachedAttachOrient = Compose(spotWorld, OwnInterpolated(this, time));
    }
    ex->m_cacheOrientationTime = time;
}

void GameObject::ReassignAttachSpots(int32_t state, const Entity* newEntity, const Entity* oldEntity) {
    // The shared default record is ruled out first, and an object without a new entity keeps its
    // children's spot indices.
    if (SharesDefaultEx() || Ex()->m_attaches.empty() || !newEntity) return;
    if (!oldEntity) oldEntity = newEntity;
    QAR::ScopedLock lock(GetAttachLock());
    int32_t first = 0, end = 0;
    newEntity->GetAllSpotsRange(state, first, end);
    // One use counter per spot of the state, indexed from first; an empty or invalid range gives
    // an empty vector.
    std::vector<int32_t> uses(size_t(std::max(end - first, 0)), 0);
    for (GameObject* child : Ex()->m_attaches) {
        // Indices differ between entities, so the old index is turned into a name and looked up
        // again in the new entity.
        const QAR::StrID name = oldEntity->GetSpotName(child->Ex()->m_idxAttachSpot);
        if (name.IsEmpty()) continue;
        int32_t best = -1;
        for (int32_t s = first; s < end; ++s) {
            if (newEntity->GetSpotName(s) != name) continue;
            // Children whose spots share a name are spread over the spots of that name, the lowest
            // index winning a tie. With matches at 10 and 12, three children get 10, 12 and 10.
            if (best < 0 || uses[size_t(s - first)] < uses[size_t(best - first)]) best = s;
        }
        // Without a spot of that name the child keeps its old index and flags.
        if (best < 0) continue;
        child->EnsureEx()->m_idxAttachSpot = int16_t(best);
        SetBoneFlag(child, newEntity, best);
        child->SetFlags(gofAttachSpotChanged);
        ++uses[size_t(best - first)];
    }
}

// ---- Scale and points -------------------------------------------------------------------------------

int32_t GameObject::GetWorldScale() const {
    const GameObjectEx* ex = Ex();
    const GameObject* parent = ex->m_pParent;
    if (!parent) return m_scale;
    const Entity* entity = parent->GetEntity();
    const Entity::Attach* spot = entity ? entity->GetSpot(ex->m_idxAttachSpot) : nullptr;
    const int64_t spotScale = spot ? spot->scale : 100;
    // Scales are percentages multiplied up the chain, each division truncating. Own 50, spot 200
    // and parent 150 give 200 * 150 / 100 = 300, then 50 * 300 / 100 = 150. The 64-bit product
    // keeps large scales from overflowing before the division.
    return int32_t(int64_t(m_scale) * (spotScale * parent->GetWorldScale() / 100) / 100);
}

QAR::Point GameObject::MirrorPoint(const QAR::Point& p) const {
    return (GetFlags() & gofMirrored) ? QAR::Point{p.x, -p.y, p.z} : p;
}

void GameObject::GetSpotWorldPos(int32_t scale, const QAR::Point& local, QAR::Point& out, const QAR::Point& base,
                                 int32_t degrees, const QAR::Point& axis) {
    // Scale is in percent and truncates toward zero: 250 at scale 80 gives 200.
    const auto scaled = [scale](int32_t v) { return int32_t(int64_t(v) * scale / 100); };
    int32_t z = QAR::NoZ;
    if (local.z != QAR::NoZ) {
        const int64_t product = int64_t(local.z) * scale;
        z = product == QAR::NoZ ? QAR::NoZ : int32_t(product / 100);
    }
    // A point without height is turned as if on the spot's plane and stays without height.
    const QAR::Point p{scaled(local.x), scaled(local.y), z == QAR::NoZ ? 0 : z};
    float sine = 0, cosine = 1;
    QAR::SinCosF(degrees, sine, cosine);
    QAR::Point turned;
    QAR::RotateAroundAxis(axis, sine, cosine, turned, p);
    if (z == QAR::NoZ) turned.z = QAR::NoZ;
    out = turned + base;
}

void GameObject::GetRelativePoint(QAR::Point& out, const QAR::Point& local) const {
    const int32_t time = GetAnimTime();
    QAR::Point m = MirrorPoint(local);
    // A point without height counts as lying at the object's own height, so the result takes its z
    // from the object's visual position.
    if (m.z == QAR::NoZ) m.z = 0;
    QAR::Point base, axis;
    GetVisualPos(base, time, false);
    GetVisualAxis(time, axis);
    GetSpotWorldPos(GetWorldScale(), m, out, base, GetVisualAngle(time) / 60, axis);
}

void GameObject::GetSpotPos(int32_t spot, QAR::Point& out) const {
    const Entity* entity = GetEntity();
    // Spot -1 stands for the object itself and, like a missing entity, yields its visual position.
    if (spot != -1 && entity) {
        GetRelativePoint(out, entity->GetSpotPos(spot));
        return;
    }
    GetVisualPos(out, GetAnimTime(), false);
}

void GameObject::GetSpotVisualPos(int32_t spot, QAR::Point& out) const {
    out = QAR::Point{0, 0, QAR::NoZ};
    // The pointer is loaded once, so the record tested is the one used. If there is none, or it
    // cannot give the spot, the position is computed from the entity.
    if (GameRenderObj* record = m_pRenderObj.load(std::memory_order_acquire)) {
        if (record->GetSpotPos(spot, GetAnimTime(), out)) return;
    }
    GetSpotPos(spot, out);
}

void GameObject::GetSpotRotation(int32_t spot, int32_t& degrees, QAR::Point& axis) const {
    const Orientation o = WorldOrientation(this);
    const Entity* entity = GetEntity();
    if (entity && spot != -1) {
        QAR::ComposeRotationsDegrees(AxisOf(o), entity->GetSpotAxis(spot), axis, degrees, o.angle / 60,
                                     SpotDegrees(entity, spot));
        return;
    }
    degrees = o.angle / 60;
    axis = AxisOf(o);
}

// ---- Spot searches ----------------------------------------------------------------------------------

void GameObject::GetSpotRange(int32_t spotType, int32_t& first, int32_t state, int32_t& end) const {
    first = end = -1;
    const Entity* entity = GetEntity();
    if (!entity) return;
    entity->GetSpotRange(state, spotType, first, end);
    // An empty range is always reported as -1, -1. The end is exclusive.
    if (first >= end) first = end = -1;
}

int32_t GameObject::GetNearestSpot(int32_t state, int32_t spotType, const QAR::Point& p) const {
    const Entity* entity = GetEntity();
    if (!entity) return -1;
    int32_t first = -1, end = -1;
    SpotSearchRange(this, state, spotType, first, end);
    if (first >= end) return -1;
    // The point in the object's own coordinates.
    QAR::Point q = QAR::Point::Rotate(p - m_ptPos, -(GetAngle() / 60));
    // Undoes the object's scale so that spots compare unscaled: an offset of 100 at scale 50
    // becomes 200. Scale 0 would divide by zero, so the origin is used instead. Height plays no
    // part in the search.
    q = m_scale == 0 ? QAR::Point{0, 0, 0}
                     : QAR::Point{int32_t(int64_t(q.x) * 100 / m_scale), int32_t(int64_t(q.y) * 100 / m_scale), 0};
    const bool mirrored = (GetFlags() & gofMirrored) != 0;
    int32_t best = -1;
    uint64_t bestDistance = 0;
    for (int32_t s = first; s < end; ++s) {
        const QAR::Point spot = entity->GetSpotPos(s);
        const int64_t dx = int64_t(spot.x) - q.x;
        // Mirroring is applied to the spot's y, which leaves the searched point as it is.
        const int64_t dy = int64_t(mirrored ? -spot.y : spot.y) - q.y;
        const uint64_t d = uint64_t(dx * dx) + uint64_t(dy * dy);
        // The strict comparison gives equally near spots to the lowest index.
        if (best < 0 || d < bestDistance) {
            best = s;
            bestDistance = d;
        }
    }
    return best;
}

int32_t GameObject::GetRandomSpot(int32_t state, int32_t spotType) const {
    int32_t first = -1, end = -1;
    SpotSearchRange(this, state, spotType, first, end);
    // The process-wide generator: a cosmetic choice that need not agree between machines.
    return first < end ? RangeAsync(first, end) : -1;
}

int32_t GameObject::GetRandomSpotSync(int32_t state, int32_t spotType) const {
    int32_t first = -1, end = -1;
    SpotSearchRange(this, state, spotType, first, end);
    // Draws from the synchronized generator, and only when there is a candidate; an empty range
    // does not advance it.
    return first < end ? RangeSync(first, end) : -1;
}

void GameObject::GetBoxCornersWorld(const QAR::Box& box, QAR::Box& out) const {
    QAR::Point corners[8];
    for (int i = 0; i < 8; ++i) {
        // Each bit of i picks min or max on one axis: i = 5 takes max x, min y and max z.
        const QAR::Point local{(i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                               (i & 4) ? box.max.z : box.min.z};
        GetRelativePoint(corners[i], local);
    }
    // All corners are computed before out is written, so out may be the same box as the input.
    out.min = out.max = corners[0];
    for (const QAR::Point& c : corners) {
        out.min.x = std::min(out.min.x, c.x);
        out.min.y = std::min(out.min.y, c.y);
        out.max.x = std::max(out.max.x, c.x);
        out.max.y = std::max(out.max.y, c.y);
    }
    // Only x and y are spanned; both z values come from the first corner, giving a flat rectangle.
    out.max.z = out.min.z = corners[0].z;
}

}  // namespace VYK
