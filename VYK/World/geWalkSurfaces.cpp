// The walk surfaces of game objects for the walkable-surface cache.
#include "VYK/World/geWalkSurfaces.h"

#include <algorithm>

#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

namespace {

constexpr uint32_t kWalkEnumMask = efWalkable | efSurfaces | efVisible;
// Attach refuses cycles; the bound only keeps a damaged tree from hanging the logic thread.
constexpr int kMaxAttachDepth = 256;

// The one test for having walk surfaces: null without an entity, a state or a surface of that
// kind. Collect needs the state before its box test, since the radius comes from it.
const Entity::State* WalkState(const GameObject& object) {
    const Entity* entity = object.GetEntity();
    const Entity::State* state = entity ? entity->GetState(true, object.m_state) : nullptr;
    return state && !state->surfaces[kSurfaceKindWalk].empty() ? state : nullptr;
}

}  // namespace

bool ChainOffersSurfaces(const GameObject* object) {
    // The object itself counts as the first link, so 256 links pass and a 257th fails. A null
    // object passes, having no link that refuses.
    for (int depth = 0; object; object = object->GetParent()) {
        const uint32_t flags = object->GetEnumFlags();
        if (!(flags & efSurfaces) || (flags & efTemplate) || ++depth > kMaxAttachDepth) return false;
    }
    return true;
}

bool AppendWalkTriangles(const GameObject& object, std::vector<QAR::Point>& out) {
    const Entity::State* state = WalkState(object);
    if (!state) return false;
    // GetRelativePoint per corner, with the pose taken once for all corners.
    const int32_t time = object.GetAnimTime();
    QAR::Point base, axis;
    object.GetVisualPos(base, time, false);
    object.GetVisualAxis(time, axis);
    // Whole degrees: 5400 gives 90, and the division drops the remainder, so 5459 gives 90 as
    // well.
    const int32_t degrees = object.GetVisualAngle(time) / 60;
    const int32_t scale = object.GetWorldScale();
    const std::vector<Entity::Surface>& surfaces = state->surfaces[kSurfaceKindWalk];
    const size_t count = std::min<size_t>(surfaces.size(), kMaxWalkSurfaces);
    const size_t first = out.size();
    for (size_t i = 0; i < count; ++i) {
        QAR::Point world[3];
        bool placed = true;
        for (int c = 0; c < 3; ++c) {
            QAR::Point local = object.MirrorPoint(surfaces[i].corners[c]);
            // NoZ marks a missing height and is no number to scale or turn, so such a corner is
            // taken at local height 0.
            if (local.z == QAR::NoZ) local.z = 0;
            GameObject::GetSpotWorldPos(scale, local, world[c], base, degrees, axis);
            placed = placed && world[c].z != QAR::NoZ;
        }
        // Without a height at the object (no ground under it) the triangle has no plane.
        if (placed) out.insert(out.end(), world, world + 3);
    }
    // Compared with the starting size because out may already hold points; false also when no
    // triangle could be placed.
    return out.size() > first;
}

void ObjectWalkSurfaces::Collect(const QAR::Box& searchBox, const QAR::Box& cellBox, std::vector<WalkObject>& out) {
    IMap* map = GetCurrentMap();
    if (!map) return;
    // The list is shared by all calls on this object, so two calls must not overlap.
    m_found.clear();
    map->CollectBox(searchBox, m_found, kWalkEnumMask, 0xFFFFFFFFu);
    for (GameObject* object : m_found) {
        if (!ChainOffersSurfaces(object)) continue;
        const Entity::State* state = WalkState(*object);
        if (!state) continue;
        // A box test against the cell, made before any triangle is placed: with x 1000 and radius
        // 50 the box runs from 950 to 1051.
        const int32_t r = state->surfacesRadius;
        const QAR::Point& p = object->m_ptPos;
        const bool hasZ = p.z != QAR::NoZ;
        const QAR::Box extent{{p.x - r, p.y - r, hasZ ? p.z - r : QAR::NoZ},
                              {p.x + r + 1, p.y + r + 1, hasZ ? p.z + r + 1 : QAR::NoZ}};
        if (QAR::Box::Overlap(cellBox, extent) == 0) continue;
        WalkObject walk;
        walk.owner = object;
        // Points into the object, so the collected entry shows later flag changes and must not be
        // used after the object is gone.
        walk.ownerFlags = &object->m_gofFlags;
        walk.angle = object->GetVisualAngle(object->GetAnimTime()) / 60;
        if (AppendWalkTriangles(*object, walk.triangles)) out.push_back(std::move(walk));
    }
}

ObjectWalkSurfaces& GetObjectWalkSurfaces() {
    static ObjectWalkSurfaces source;
    return source;
}

}  // namespace VYK
