// Segment queries over object surfaces and the building count.
#include "VYK/Map/collVisitors.h"

#include <vector>

#include "VYK/Map/collSurfaces.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"

namespace VYK {

namespace {

// Tests a segment against the surfaces of objects as a map walk hands them over, and counts
// buildings. Both segment visitors drop an object by its flags first, then by its surface box
// against the area, and only then test triangles. The object and hit point stay in the visitor for
// reading after the walk; a null object means nothing was met. A point without a height is tested
// at height 0.
QAR::Vec3f ToVec(const QAR::Point& p) { return QAR::Vec3f{float(p.x), float(p.y), p.HasZ() ? float(p.z) : 0.0f}; }

// Whether the object's surfaces, placed in the world, may lie in the area.
bool SurfacesMayLieIn(const GameObject& object, const IMapArea& area) {
    const Entity* entity = object.GetEntity();
    // An object without an entity or state ends here, so callers may use GetEntity() unchecked
    // after a true answer.
    const Entity::State* state = entity ? entity->GetState(true, object.m_state) : nullptr;
    if (!state) return false;
    QAR::Box world;
    object.GetBoxCornersWorld(state->surfacesBox, world);
    return area.TestSlotRect(world) != kSlotOutside;
}

}  // namespace

EnumIntersectSurfaces::EnumIntersectSurfaces(const QAR::Vec3f& start, const QAR::Vec3f& end, const IMapArea& area,
                                             int kind, uint32_t excludedFlags)
    : m_start(start), m_end(end), m_area(area), m_kind(kind), m_excluded(excludedFlags) {}

int EnumIntersectSurfaces::Visit(GameObject* object) {
    if (object->GetFlags() & (gofFreeFlag | m_excluded)) return 1;
    if (!SurfacesMayLieIn(*object, m_area)) return 1;
    WorldSurfaces surfaces;
    CollisionSurfaceCache::Get().GetSurfaces(surfaces, m_kind, object);
    for (const Entity::Surface& t : surfaces) {
        QAR::Vec3f at;
        if (!QAR::SegmentIntersectsTriangle(ToVec(t.corners[0]), m_start, m_end, ToVec(t.corners[1]), ToVec(t.corners[2]), at))
            continue;
        // Later hits must be nearer: the segment now ends here.
        m_end = at;
        m_hit = at;
        m_object = object;
    }
    // Walks on even after a hit, as a later object may cut the shortened segment nearer its start.
    return 1;
}

EnumIntersectBuildingScafHeight::EnumIntersectBuildingScafHeight(const QAR::Vec3f& start, const QAR::Vec3f& end,
                                                                 const IMapArea& area, uint32_t excludedFlags)
    : m_start(start), m_end(end), m_area(area), m_excluded(excludedFlags) {}

uint32_t EnumIntersectBuildingScafHeight::GetAllOfMask() { return efBuilding; }

int EnumIntersectBuildingScafHeight::Visit(GameObject* object) {
    if (object->GetFlags() & (gofFreeFlag | m_excluded)) return 1;
    if (!SurfacesMayLieIn(*object, m_area)) return 1;
    std::vector<QAR::Point> boxes;
    object->GetEntity()->GetSurfacesAsBoxes(object->m_state, kSurfaceKindScafHeight, boxes);
    // Three points make one box; an incomplete group at the end is skipped.
    for (size_t i = 0; i + 2 < boxes.size(); i += 3) {
        QAR::Point a, b, c;
        object->GetRelativePoint(a, boxes[i]);
        object->GetRelativePoint(b, boxes[i + 1]);
        object->GetRelativePoint(c, boxes[i + 2]);
        // The fourth corner mirrors c through the diagonal's middle, kept on whole even units.
        auto even = [](int32_t u, int32_t v) { return int32_t((int64_t(u) + v) / 2 * 2); };
        // With a.x = 3, b.x = 6 and c.x = 5, the sum 9 halves to 4 and doubles to 8, so d.x is 3.
        // The 64-bit sum keeps large coordinates from overflowing.
        QAR::Point d{even(a.x, b.x) - c.x, even(a.y, b.y) - c.y, QAR::NoZ};
        if (a.HasZ() && b.HasZ() && c.HasZ()) d.z = even(a.z, b.z) - c.z;
        // Triangles a-b-c and a-b-d share the diagonal and together cover the box.
        for (const QAR::Point& corner : {c, d}) {
            QAR::Vec3f at;
            if (!QAR::SegmentIntersectsTriangle(ToVec(a), m_start, m_end, ToVec(b), ToVec(corner), at)) continue;
            m_object = object;
            m_hit = at;
            // The first hit ends the walk, so it need not be the nearest one.
            return kMapEnumStop;
        }
    }
    return 1;
}

// The walk's mask does the filtering, so Visit can count without looking at the object.
uint32_t BuildingsEnum::GetAllOfMask() { return efBuilding | efVisible; }

}  // namespace VYK
