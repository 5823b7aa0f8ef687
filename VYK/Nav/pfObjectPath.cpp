// Paths for game objects.
#include "VYK/Nav/pfObjectPath.h"

#include <algorithm>
#include <vector>

#include "VYK/Map/pfPathfinder.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

// These replace a length or duration below 1. Neither may be zero: CPath divides by the step
// length.
constexpr int32_t kDefaultStepLength = 120;
constexpr int32_t kDefaultStepTime = 500;

// Orders by x, then y, then z. Only points equal in all three coordinates tie, so equal multisets
// sort into equal lists.
bool PointLess(const QAR::Point& a, const QAR::Point& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
}

// One destination: equal; two: equal in either order; more: equal as multisets.
bool SameDestinations(const QAR::Point* a, const QAR::Point* aEnd, const QAR::Point* b, const QAR::Point* bEnd) {
    const ptrdiff_t n = aEnd - a;
    if (n != bEnd - b) return false;
    // Two empty ranges are equal, and a[0] is read only when there is one point.
    if (n <= 1) return n == 0 || a[0] == b[0];
    if (n == 2) return (a[0] == b[0] && a[1] == b[1]) || (a[0] == b[1] && a[1] == b[0]);
    // Sorted copies leave the callers' ranges untouched and respect repeats: {A, A, B} differs
    // from {A, B, B}.
    std::vector<QAR::Point> x(a, aEnd), y(b, bEnd);
    std::sort(x.begin(), x.end(), PointLess);
    std::sort(y.begin(), y.end(), PointLess);
    return x == y;
}

bool IsDestroying(const GameObject& object) { return (object.GetFlags() & gofDestroyed) != 0; }

// The object's own extension without a path (the old one destroyed).
GameObjectEx* ClearPath(GameObject& object) {
    // EnsureEx comes first so that there is an extension to hold the path. The pointer is cleared
    // after the delete so nothing can reach the old path.
    GameObjectEx* ex = object.EnsureEx();
    delete ex->m_pPath;
    ex->m_pPath = nullptr;
    return ex;
}

}  // namespace

void GetObjectStepParams(const GameObject& object, int32_t& stepLength, int32_t& stepTime) {
    const Entity* entity = object.GetEntity();
    const Entity::State* state = entity ? entity->GetState(false, object.m_state) : nullptr;
    // A step length of 150 at scale 80 gives 120. The product is formed in 64 bits, and a missing
    // entity or state gives 0, which the next line replaces.
    stepLength = state ? int32_t(int64_t(state->stepLength) * object.m_scale / 100) : 0;
    if (stepLength < 1) stepLength = kDefaultStepLength;
    stepTime = entity ? entity->GetStateAnimDuration(object.m_state) : 0;
    if (stepTime < 1) stepTime = kDefaultStepTime;
}

bool FindPathForObject(GameObject* object, IPathfinder* pathfinder, const QAR::Point* first, const QAR::Point* last,
                       int32_t approachRadius, int32_t fleeRadius) {
    if (!object || !pathfinder) return false;
    QAR::Point start;
    object->GetVisualPos(start, object->GetAnimTime(), false);
    // An object without class data walks as pass class 0.
    const int32_t k = object->m_pClassData ? object->m_pClassData->pfclass : 0;
    const int32_t c = object->GetRadius();
    int32_t a, b;
    GetObjectStepParams(*object, a, b);

    // Only a path under way can be kept; one that is finished, failed or not started is replaced.
    if (IPath* current = dynamic_cast<IPath*>(object->GetPath()); current && current->GetStatus() == pfInProgress) {
        int32_t pa, pb, pc, pk;
        current->GetParams(pa, pb, pc, pk);
        const QAR::Point* df;
        const QAR::Point* dl;
        current->GetDestinations(df, dl);
        // Every input of the search must match, as one change could lead to another path. Heights
        // are ignored because CPath reports its position without one.
        if (current->GetPosition().Equal2D(start) && pa == a && pb == b && pc == c && pk == k &&
            current->GetApproachRadius() == approachRadius && current->GetFleeRadius() == fleeRadius &&
            SameDestinations(df, dl, first, last))
            return true;
    }
    // The old path goes before the search, together with the lock a DestlockPath owns. If the
    // search fails, the object is left without a path.
    if (!IsDestroying(*object)) ClearPath(*object);

    std::unique_ptr<IPath> path = pathfinder->FindPath(start, first, last, a, b, c, k, approachRadius, fleeRadius);
    // Noted now, because release() below empties the pointer. If the object is being destroyed,
    // the pointer keeps the path and deletes it on return.
    const bool found = path != nullptr;
    // The search may run scripts (a lock's constructor) that begin the object's destruction.
    if (!IsDestroying(*object)) ClearPath(*object)->m_pPath = path.release();
    return found;
}

}  // namespace VYK
