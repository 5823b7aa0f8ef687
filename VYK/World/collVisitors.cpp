// Segment queries over object surfaces and the building count.
#include "VYK/World/collVisitors.h"

#include <algorithm>
#include <vector>

#include "VYK/External/Lua/lapi.h"
#include "VYK/World/collSurfaces.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/World/geEntity.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"

namespace VYK {

namespace {

QAR::Vec3f ToVec(const QAR::Point& p) { return QAR::Vec3f{float(p.x), float(p.y), p.HasZ() ? float(p.z) : 0.0f}; }

const Entity::State* StateOf(const GameObject& object) {
    const Entity* entity = object.GetEntity();
    return entity ? entity->GetState(true, object.m_state) : nullptr;
}

// The world box around the object's surfaces; false without a state.
bool SurfacesBoxOf(const GameObject& object, QAR::Box& world) {
    const Entity::State* state = StateOf(object);
    if (!state) return false;
    object.GetBoxCornersWorld(state->surfacesBox, world);
    return true;
}

// Whether the object's surfaces, placed in the world, may lie in the area.
bool SurfacesMayLieIn(const GameObject& object, const IMapArea& area) {
    QAR::Box world;
    return SurfacesBoxOf(object, world) && area.TestSlotRect(world) != kSlotOutside;
}

}  // namespace

EnumIntersectSurfaces::EnumIntersectSurfaces(const QAR::Vec3f& start, const QAR::Vec3f& end, const IMapArea& area,
                                             int kind, uint32_t excludedFlags)
    : m_start(start), m_end(end), m_area(area), m_kind(kind), m_excluded(excludedFlags) {}

int EnumIntersectSurfaces::Visit(GameObject* object) {
    if (object->GetFlags() & (gofFreeFlag | m_excluded)) return 1;
    if (!SurfacesMayLieIn(*object, m_area)) return 1;
    WorldSurfaces scratch;
    for (const Entity::Surface& t : CollisionSurfaceCache::Get().ReadSurfaces(m_kind, object, scratch)) {
        QAR::Vec3f at;
        if (!QAR::SegmentIntersectsTriangle(ToVec(t.corners[0]), m_start, m_end, ToVec(t.corners[1]), ToVec(t.corners[2]), at))
            continue;
        // Later hits must be nearer: the segment now ends here.
        m_end = at;
        m_hit = at;
        m_object = object;
    }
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
    for (size_t i = 0; i + 2 < boxes.size(); i += 3) {
        QAR::Point a, b, c;
        object->GetRelativePoint(a, boxes[i]);
        object->GetRelativePoint(b, boxes[i + 1]);
        object->GetRelativePoint(c, boxes[i + 2]);
        // The fourth corner mirrors c through the diagonal's middle, kept on whole even units.
        auto even = [](int32_t u, int32_t v) { return int32_t((int64_t(u) + v) / 2 * 2); };
        QAR::Point d{even(a.x, b.x) - c.x, even(a.y, b.y) - c.y, QAR::NoZ};
        if (a.HasZ() && b.HasZ() && c.HasZ()) d.z = even(a.z, b.z) - c.z;
        for (const QAR::Point& corner : {c, d}) {
            QAR::Vec3f at;
            if (!QAR::SegmentIntersectsTriangle(ToVec(a), m_start, m_end, ToVec(b), ToVec(corner), at)) continue;
            m_object = object;
            m_hit = at;
            return kMapEnumStop;
        }
    }
    return 1;
}

EnumAddSurfacesToTable::EnumAddSurfacesToTable(lua_State* L, int tableIndex, const QAR::Box& area, uint32_t kindMask)
    : m_L(L),
      // Points pushed while visiting move the top: a relative index would drift.
      m_table(tableIndex > 0 || tableIndex <= LUA_REGISTRYINDEX ? tableIndex : lua_gettop(L) + tableIndex + 1),
      m_next(int(lua_objlen(L, m_table)) + 1),
      m_area(area),
      m_kinds(kindMask) {}

int EnumAddSurfacesToTable::Visit(GameObject* object) {
    if (object->GetFlags() & gofFreeFlag) return 1;
    const Entity::State* state = StateOf(*object);
    if (!state) return 1;
    QAR::Box world;
    object->GetBoxCornersWorld(state->surfacesBox, world);
    if (QAR::Box::Overlap(world, m_area) == 0) return 1;
    // A copy, not a read in place: the script tables made below may run the collector, and
    // nothing it calls may reach into the list being walked.
    WorldSurfaces surfaces;
    for (int kind = 0; kind < kSurfaceKindCount; ++kind) {
        if (!(m_kinds & (1u << kind)) || state->surfaces[kind].empty()) continue;
        CollisionSurfaceCache::Get().GetSurfaces(surfaces, kind, object);
        for (const Entity::Surface& t : surfaces) {
            lua_createtable(m_L, 3, 0);
            for (int c = 0; c < 3; ++c) {
                *PushPoint(m_L) = t.corners[c];
                lua_rawseti(m_L, -2, c + 1);
            }
            lua_rawseti(m_L, m_table, m_next++);
        }
    }
    return 1;
}

int CleanupDataCollectEnum::Visit(GameObject* object) {
    if (object->GetFlags() & gofPermanent) m_keys.push_back(MakeObjectKey(*object));
    return 1;
}

void CleanupDataCollectEnum::DestroyDuplicates() {
    // Equal keys keep the order they were visited in, so the first of each run stays.
    std::stable_sort(m_keys.begin(), m_keys.end(),
                     [](const ObjectKey& a, const ObjectKey& b) { return CompareObjectKeys(a, b) < 0; });
    for (size_t i = 1; i < m_keys.size(); ++i)
        if (CompareObjectKeys(m_keys[i - 1], m_keys[i]) == 0) DestroyGameObject(m_keys[i].object, true);
    m_keys.clear();
}

uint32_t BuildingsEnum::GetAllOfMask() { return efBuilding | efVisible; }

}  // namespace VYK
