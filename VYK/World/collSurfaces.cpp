// World-space surfaces of objects and their cache.
#include "VYK/World/collSurfaces.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crSpace.h"
#include "VYK/World/mapWalkableSurfaces.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trRay.h"
#include "VYK/Map/trTypes.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectWorld.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geRoadSystem.h"
#include "VYK/World/geSession.h"
#include "VYK/World/geStaticClassData.h"

namespace VYK {

namespace {

// Turns the surface triangles that an object's entity state keeps in local units into world
// triangles, and passes them on to the terrain or to callers. ComputeObjectSurfaces does the
// transform, CollisionSurfaceCache keeps its results per object and kind, and the collecting
// functions read through that cache to fill a SurfaceCollection, which ApplyObjectSurfaces stamps
// onto the terrain. Cached triangles hold only while the object stays as it was, so
// RefreshObjectArea drops them before it asks the realm to redo the region. Ray picking at the end
// works apart from the cache: it takes the ray into the object's local space and compares hits by
// their world distance.
constexpr float kRadiansPerArcMinute = 3.14159265358979f / 10800.0f;

bool IsCacheOn() { return Vars::const_ObjSurfaceCache.Get() != 0; }

// The road system that shapes the current realm's roads, or null.
IRoadSystem* CurrentRoadSystem() {
    IObjectRealm* realm = GetObjectRealm();
    return realm ? realm->GetRoadSystem() : nullptr;
}

}  // namespace

// Works corner by corner in a fixed order: mirror, scale, turn about the object's axis, then shift
// to its visual position. The list is emptied first, so a bad kind, a missing entity state or a
// road without a road system gives an empty result, not a stale one.
void ComputeObjectSurfaces(const GameObject& object, int kind, WorldSurfaces& out) {
    out.clear();
    if (kind < 0 || kind >= kSurfaceKindCount) return;
    if (object.GetVisualClass() == kVisualRoad) {
        // A road's surfaces follow its course, which its road system keeps, in world space already.
        if (IRoadSystem* roads = CurrentRoadSystem()) roads->GetSurfaces(&object, kind, out);
        return;
    }
    const Entity* entity = object.GetEntity();
    const Entity::State* state = entity ? entity->GetState(true, object.m_state) : nullptr;
    if (!state || state->surfaces[kind].empty()) return;

    const bool mirrored = (object.GetFlags() & gofMirrored) != 0;
    // The scale is a percentage, held in 64 bits so that the product with a 32-bit coordinate
    // cannot overflow before the division. A coordinate of 150 at scale 120 becomes 18000 / 100 =
    // 180; fractions are cut toward zero.
    const int64_t scale = object.m_scale;
    const Orientation& o = object.m_Orientation;
    const QAR::Point axis{o.x, o.y, o.z};
    const float angle = float(o.angle) * kRadiansPerArcMinute;
    const float sine = std::sin(angle), cosine = std::cos(angle);
    QAR::Point at;
    object.GetVisualPos(at, object.GetAnimTime(), false);

    out.resize(state->surfaces[kind].size());
    for (size_t i = 0; i < out.size(); ++i) {
        const Entity::Surface& local = state->surfaces[kind][i];
        Entity::Surface& world = out[i];
        world.value = local.value;
        for (int c = 0; c < 3; ++c) {
            QAR::Point p = local.corners[c];
            if (mirrored) p.y = -p.y;
            p.x = int32_t(p.x * scale / 100);
            p.y = int32_t(p.y * scale / 100);
            // A corner without a height is turned as if it lay at 0, because the rotation needs a
            // real number in all three axes.
            p.z = p.HasZ() ? int32_t(p.z * scale / 100) : 0;
            QAR::Point turned;
            QAR::RotateAroundAxis(axis, sine, cosine, turned, p);
            // When the object's position has no height, the world corners get none either,
            // whatever their local heights were; readers have to test HasZ before using z.
            world.corners[c] = QAR::Point{turned.x + at.x, turned.y + at.y, at.HasZ() ? turned.z + at.z : QAR::NoZ};
        }
        // Negating y reverses the winding of a triangle; swapping two corners turns it back, so
        // mirrored and plain objects give triangles that face the same way.
        if (mirrored) std::swap(world.corners[1], world.corners[2]);
    }
}

CollisionSurfaceCache& CollisionSurfaceCache::Get() {
    static CollisionSurfaceCache cache;
    return cache;
}

// Copies only when the triangles lie in a cache entry. If ReadSurfaces computed them into out
// itself, the addresses match and there is nothing left to do.
void CollisionSurfaceCache::GetSurfaces(WorldSurfaces& out, int kind, const GameObject* object) {
    const WorldSurfaces& surfaces = ReadSurfaces(kind, object, out);
    if (&surfaces != &out) out = surfaces;
}

// Returns a reference either into the cache or to scratch, so scratch must outlive its use. A
// reference into the cache ends when the object's entry is dropped by Remove, Trim or Clear;
// adding other objects does not disturb it, since unordered_map keeps its elements in place.
const WorldSurfaces& CollisionSurfaceCache::ReadSurfaces(int kind, const GameObject* object, WorldSurfaces& scratch) {
    // The range test also guards the shifts and array indexes below; ComputeObjectSurfaces answers
    // a bad kind with an empty list.
    if (kind < 0 || kind >= kSurfaceKindCount || !IsCacheOn()) {
        ComputeObjectSurfaces(*object, kind, scratch);
        return scratch;
    }
    auto it = m_entries.find(object);
    // The bit in kinds, not the length of the list, says that a kind has been computed. An object
    // with no triangles of a kind is therefore remembered too and not worked out again.
    if (it != m_entries.end() && (it->second.kinds & (1u << kind))) return it->second.surfaces[kind];
    // Before the first counted frame nothing is kept: objects are still being set up.
    if (m_frame == 0) {
        ComputeObjectSurfaces(*object, kind, scratch);
        return scratch;
    }
    if (it == m_entries.end()) {
        it = m_entries.try_emplace(object).first;
        // The stamp is set when the entry is made and is not renewed by later hits or by further
        // kinds, so Trim judges an entry by its age and not by its last use.
        it->second.stamp = m_frame;
    }
    it->second.kinds |= 1u << kind;
    ComputeObjectSurfaces(*object, kind, it->second.surfaces[kind]);
    return it->second.surfaces[kind];
}

void CollisionSurfaceCache::Remove(const GameObject* object) {
    if (!m_entries.empty()) m_entries.erase(object);
}

void CollisionSurfaceCache::Clear() {
    // A fresh map of kInitialBuckets buckets takes the place of the old one, so a bucket array
    // that has grown large is given up along with the entries.
    m_entries = std::unordered_map<const GameObject*, Entry>(kInitialBuckets);
}

void CollisionSurfaceCache::AddAgedEntry(const GameObject* object, uint32_t age) {
    // Unsigned subtraction may wrap, and Trim's subtraction undoes it: frame 5 with age 10 still
    // yields age 10. A new entry has no kinds marked, so its first read computes the triangles; an
    // existing entry is only restamped.
    m_entries[object].stamp = m_frame - age;
}

namespace {

// Age bins: 10 frames wide below 200, 100 below 2200, 1000 below 22200, then one for the rest.
constexpr int kAgeBins = 61;
// Examples at the borders: age 199 falls in bin 19, 200 in bin 20, 2199 in bin 39, 2200 in bin 40
// and 22200 in bin 60.
int AgeBin(uint32_t age) {
    if (age < 200) return int(age / 10);
    if (age < 2200) return 20 + int((age - 200) / 100);
    if (age < 22200) return 40 + int((age - 2200) / 1000);
    return 60;
}
// The inverse of AgeBin: the smallest age that falls in the bin. Bin 20 gives 2000 - 1800 = 200
// and bin 40 gives 40000 - 37800 = 2200. The two functions must change together, or Trim would cut
// at an age that its counts do not match.
uint32_t BinLowerAge(int bin) {
    if (bin <= 19) return uint32_t(bin) * 10;
    if (bin <= 39) return uint32_t(bin) * 100 - 1800;
    if (bin <= 59) return uint32_t(bin) * 1000 - 37800;
    return 22200;
}

}  // namespace

// Counts the frames and, above 999 entries, drops the oldest. The bins are summed from the
// youngest up, and the bin that takes the sum past 800 is dropped with all older ones, so at most
// 800 entries stay. With 500 entries aged 5, 400 aged 15 and 200 aged 50, the sum reaches 900 in
// bin 1, the cut is age 10 and 500 remain.
void CollisionSurfaceCache::Trim() {
    if (m_entries.size() > 999) {
        uint32_t counts[kAgeBins] = {};
        for (const auto& [object, entry] : m_entries) ++counts[AgeBin(m_frame - entry.stamp)];
        int bin = 0;
        // The loop always breaks before it runs out of bins, because at least 1000 entries are
        // counted and the limit is 800; BinLowerAge thus gets a real bin.
        for (uint32_t sum = 0; bin < kAgeBins; ++bin)
            if ((sum += counts[bin]) > 800) break;
        const uint32_t cut = BinLowerAge(bin);
        // When the youngest occupied bin alone holds more than 800 entries, nothing is younger
        // than the cut and the whole map goes. This happens, for example, when 1000 objects were
        // cached in the same frame.
        bool anyYounger = false;
        for (const auto& [object, entry] : m_entries) anyYounger |= m_frame - entry.stamp < cut;
        if (anyYounger)
            std::erase_if(m_entries, [&](const auto& item) { return m_frame - item.second.stamp >= cut; });
        else
            Clear();
    }
    // Advances on each call, whether or not anything was dropped. Leaving 0 is also what lets
    // ReadSurfaces start to keep entries.
    ++m_frame;
}

// --- Collection and application ------------------------------------------------------------------

void SurfaceCollection::Clear() {
    // Clearing the vectors leaves their capacity in place, which is what makes the shared
    // collection in ApplyObjectSurfaces worth reusing.
    for (int k = 0; k < kSurfaceKindCount; ++k) {
        points[k].clear();
        attributes[k].clear();
        counts[k] = 0;
    }
    bounds = QAR::Box();
}

namespace {

const Entity::State* CurrentState(const GameObject& object) {
    const Entity* entity = object.GetEntity();
    return entity ? entity->GetState(true, object.m_state) : nullptr;
}

Realm* CurrentRealm() {
    GameSession* session = GetGameSession();
    return session ? session->GetRealm() : nullptr;
}

// The range is half open: a point at x equal to width is already off the terrain.
bool OnTerrain(const QAR::Point& p, int32_t width, int32_t height) {
    return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
}

// Block-pass triangles well above or below the walkable surface at their centre belong to another
// storey (a bridge over a road, a cellar under a floor) and do not block the ground there.
bool IsOffTheWalkableHeight(const Entity::Surface& t) {
    const int32_t above = Vars::const_IgnoreHeightHackMax.Get();
    // A negative maximum switches the whole height test off, so no triangle is left out for its
    // height.
    if (above < 0) return false;
    // Without a height at each corner there is nothing to compare, and the triangle goes on
    // blocking.
    for (const QAR::Point& c : t.corners)
        if (!c.HasZ()) return false;
    // The first term is widened so that the sum of three coordinates is done in 64 bits.
    const int64_t cx = (int64_t(t.corners[0].x) + t.corners[1].x + t.corners[2].x) / 3;
    const int64_t cy = (int64_t(t.corners[0].y) + t.corners[1].y + t.corners[2].y) / 3;
    const int64_t h = WalkableSurfaces::GetHeight(int32_t(cx), int32_t(cy), false);
    const int64_t low = std::min({t.corners[0].z, t.corners[1].z, t.corners[2].z});
    const int64_t high = std::max({t.corners[0].z, t.corners[1].z, t.corners[2].z});
    // The whole triangle must clear the limit, not just its centre. With a walkable height of 1000
    // and a maximum of 300, a lowest corner at 1300 meets the upper test, while one at 1200 does
    // not, however high the other corners rise.
    return low >= h + above || high <= h + Vars::const_IgnoreHeightHackMin.Get();
}

// Adds the triangles of this object alone, in the kinds that it has and the mask allows. Attached
// objects are left to CollectTree, which passes each one's depth as level.
void CollectOne(const GameObject& object, const TerrainModel& terrain, SurfaceCollection& out, uint32_t mask,
                int32_t level) {
    uint32_t present = 0;
    QAR::Box local;
    if (!GetObjectSurfaceInfo(object, object.m_state, present, local)) return;
    const uint32_t kinds = present & mask;
    if (local.IsEmpty() || kinds == 0) return;
    // The object's own points are mirrored by the world transform, so the box needs no mirroring
    // of its own here.
    QAR::Box world;
    object.GetBoxCornersWorld(local, world);
    // The bounds take in the object's whole surface box, including parts whose triangles are
    // dropped further down, and carry no height.
    out.bounds |= QAR::Box{QAR::Point{world.min.x, world.min.y, QAR::NoZ}, QAR::Point{world.max.x, world.max.y, QAR::NoZ}};
    const int32_t width = terrain.GetSizeX(), height = terrain.GetSizeY();
    // Worked out once per object, so the corner tests below run only for objects whose box crosses
    // the terrain's edge.
    const bool outside = world.min.x < 0 || world.min.y < 0 || world.max.x >= width || world.max.y >= height;

    WorldSurfaces scratch;
    CollisionSurfaceCache& cache = CollisionSurfaceCache::Get();
    for (int k = 0; k < kSurfaceKindCount; ++k) {
        if (!(kinds & (1u << k))) continue;
        for (const Entity::Surface& t : cache.ReadSurfaces(k, &object, scratch)) {
            // A triangle with any corner off the terrain is left out whole; it is not clipped at
            // the edge.
            if (outside && !(OnTerrain(t.corners[0], width, height) && OnTerrain(t.corners[1], width, height) &&
                             OnTerrain(t.corners[2], width, height)))
                continue;
            if (k == kSurfaceKindBlockPass && IsOffTheWalkableHeight(t)) continue;
            // Attributes of the kinds from block pass to road rise with the attachment depth: a
            // value of 2 on an object one level below the root becomes 3. The sum is kept in a
            // byte and wraps past 255. Terrain triangles have their value remapped instead.
            uint8_t attribute = t.value;
            if (k >= kSurfaceKindBlockPass && k <= kSurfaceKindRoad)
                attribute = uint8_t(attribute + level);
            else if (k == kSurfaceKindTerrain)
                attribute = SurfacesTerrainRemap::Apply(attribute);
            // Three points, one attribute and one count go in together. Later calls pass the raw
            // arrays with the count alone, so points[k] must stay exactly three times as long as
            // attributes[k].
            out.points[k].insert(out.points[k].end(), t.corners, t.corners + 3);
            out.attributes[k].push_back(attribute);
            ++out.counts[k];
        }
    }
}

// Depth first, the object before its attachments, which are read by index until the first null.
void CollectTree(const GameObject& object, const TerrainModel& terrain, SurfaceCollection& out, uint32_t mask,
                 int32_t level) {
    CollectOne(object, terrain, out, mask, level);
    for (int32_t i = 0;; ++i) {
        const GameObject* child = object.GetAttach(i);
        if (!child) break;
        CollectTree(*child, terrain, out, mask, level + 1);
    }
}

}  // namespace

// Both outputs are reset before anything can fail. True says only that a source was found: the
// kinds may still be 0 and the box empty, so callers test them. A road takes its answer from the
// road system and ignores the state argument.
bool GetObjectSurfaceInfo(const GameObject& object, int32_t state, uint32_t& kinds, QAR::Box& localBox) {
    kinds = 0;
    localBox = QAR::Box();
    if (object.GetVisualClass() == kVisualRoad) {
        IRoadSystem* roads = CurrentRoadSystem();
        if (!roads) return false;
        roads->GetSurfaceBox(&object, localBox, kinds);
        return true;
    }
    const Entity* entity = object.GetEntity();
    const Entity::State* s = entity ? entity->GetState(true, state) : nullptr;
    if (!s) return false;
    kinds = s->surfaceKindMask;
    localBox = s->surfacesBox;
    return true;
}

void CollectObjectSurfaces(const GameObject& object, const TerrainModel& terrain, SurfaceCollection& out,
                           uint32_t mask, int32_t level, bool includeAttached) {
    if (object.m_ptPos == kInvalidPos) return;
    if (!includeAttached) {
        CollectOne(object, terrain, out, mask, level);
        return;
    }
    AttachWalkScope scope;
    CollectTree(object, terrain, out, mask, level);
}

namespace {

// Appends without clearing, and applies no mask, depth or terrain limit, unlike CollectTree. Each
// level of the recursion has its own scratch, since own may refer to it.
void GatherTree(const GameObject& object, int kind, WorldSurfaces& out) {
    WorldSurfaces scratch;
    const WorldSurfaces& own = CollisionSurfaceCache::Get().ReadSurfaces(kind, &object, scratch);
    out.insert(out.end(), own.begin(), own.end());
    for (int32_t i = 0;; ++i) {
        const GameObject* child = object.GetAttach(i);
        if (!child) break;
        GatherTree(*child, kind, out);
    }
}

}  // namespace

void GatherAttachedSurfaces(const GameObject& object, int kind, WorldSurfaces& out) {
    if (object.m_ptPos == kInvalidPos) return;
    AttachWalkScope scope;
    GatherTree(object, kind, out);
}

namespace {

// One row of the table in ApplyObjectSurfaces: a surface kind and the two bytes handed to the
// terrain with its triangles.
struct PassApplication {
    int kind;
    uint8_t keep;
    uint8_t effect;
};

}  // namespace

// Stamps a root object and all that is attached to it onto the terrain. An attached object returns
// at once, because its triangles are collected with its root's; applying it alone as well would do
// the work twice and at the wrong depth.
void ApplyObjectSurfaces(GameObject& object, uint32_t mask, TerrainModel& terrain) {
    if (object.GetParent() || mask == 0 || !(object.GetEnumFlags() & efSurfaces)) return;
    // An object with attachments skips this early exit, as they may have surfaces where the object
    // itself has none. Roads pass too, since their surfaces come from the road system and not from
    // the entity's mask.
    if (!object.GetAttach(0)) {
        const Entity* entity = object.GetEntity();
        if (!entity || (object.GetVisualClass() != kVisualRoad && entity->surfaceKindMask == 0)) return;
    }
    if (object.m_ptPos == kInvalidPos || !terrain.HasLayers()) return;
    const uint32_t classFlags = object.GetClassFlags();
    if (classFlags & cfNoHeightSurfs) mask &= ~(1u << kSurfaceKindHeight);

    // One set of buffers for every application: objects are applied by the thousand on a load.
    static SurfaceCollection collection;
    // The buffers are shared by all calls and still hold the previous object's triangles. For the
    // same reason the function must not be entered again, or from another thread, while one call
    // is using them.
    collection.Clear();
    // Every kind is collected whatever the mask says; the mask takes effect in has() below. The
    // bounds therefore cover all of the object's surfaces, not just the kinds being applied.
    CollectObjectSurfaces(object, terrain, collection, 0xFFFFFFFFu, 0, true);

    auto has = [&](int kind) { return collection.counts[kind] > 0 && (mask & (1u << kind)); };
    // The rows are applied in this order, followed by the terrain types and then the heights. For
    // block pass the class flag adds 16 to the effect: 17 in place of 1.
    const PassApplication passes[] = {
        {kSurfaceKindWalk, 254, 4},
        {kSurfaceKindBlockPass, 253, uint8_t((classFlags & cf3DBlockPass) ? 17 : 1)},
        {kSurfaceKindSail, 255, 2},
        {kSurfaceKindRoad, 255, 4},
        {kSurfaceKindGate, 254, 8},
    };
    for (const PassApplication& pass : passes) {
        if (!has(pass.kind)) continue;
        if (pass.kind == kSurfaceKindWalk) {
            // Walkable surfaces change the heights units stand at around them, out to the widest
            // surface a unit may step onto.
            QAR::Box around = collection.bounds;
            const int32_t reach = Vars::const_WalkableMaxRadius.Get();
            around.Grow(reach, reach, 0);
            terrain.InvalidatePassability(around);
        }
        terrain.ApplySurfaceTriangles(collection.counts[pass.kind], collection.points[pass.kind].data(), pass.keep,
                                      pass.effect);
    }
    if (has(kSurfaceKindTerrain))
        terrain.SetTypeUnderTriangles(collection.points[kSurfaceKindTerrain].data(), collection.counts[kSurfaceKindTerrain],
                                      collection.attributes[kSurfaceKindTerrain].data(), false);
    if (has(kSurfaceKindHeight))
        terrain.SetHeightsUnderTriangles(collection.counts[kSurfaceKindHeight], collection.points[kSurfaceKindHeight].data());
}

// Finds the terrain of the current session's realm; without a session, realm or terrain nothing
// happens.
void ApplyObjectSurfaces(GameObject& object, uint32_t mask) {
    Realm* realm = CurrentRealm();
    if (TerrainModel* terrain = realm ? realm->GetTerrainModel() : nullptr) ApplyObjectSurfaces(object, mask, *terrain);
}

// Covers the object's own surfaces, not those of its attachments. The early returns leave box and
// kinds untouched, so they may be read only after a true result.
bool GetObjectRefreshArea(const GameObject& object, uint32_t mask, QAR::Box& box, uint32_t& kinds) {
    if (mask == 0 || !(object.GetEnumFlags() & efSurfaces) || object.m_ptPos == kInvalidPos) return false;
    uint32_t present = 0;
    QAR::Box local;
    if (!GetObjectSurfaceInfo(object, object.m_state, present, local)) return false;
    kinds = mask & present;
    const QAR::Point& at = object.m_ptPos;
    // The steps run from left to right: turn, scale by percent, then shift. A local x range of
    // -100 to 100 at angle 0, scale 150 and position 5000 becomes 4850 to 5150.
    box = QAR::Box::Rotate(local, object.GetAngleDeg()) * int32_t(object.m_scale) / 100 + QAR::Point{at.x, at.y, 0};
    box.min.z = box.max.z = QAR::NoZ;
    return kinds != 0 && !box.IsEmpty();
}

// The cached triangles go even when the object has no area to refresh, and the realm is told only
// of the kinds that are both asked for and present.
void RefreshObjectArea(Realm& realm, const GameObject& object, uint32_t mask) {
    // What the object occupies is changing (its place, turn, scale, mirroring, state or entity):
    // the world surfaces cached for it no longer hold, and the refresh itself may read them.
    CollisionSurfaceCache::Get().Remove(&object);
    QAR::Box box;
    uint32_t kinds = 0;
    if (GetObjectRefreshArea(object, mask, box, kinds)) realm.RefreshTerrainRegion(box, kinds);
}

void RefreshObjectArea(const GameObject& object, uint32_t mask) {
    if (Realm* realm = CurrentRealm()) RefreshObjectArea(*realm, object, mask);
}

namespace {

// Far beyond any map, and small enough that growing a position by it cannot wrap.
constexpr int64_t kMaxGatherRadius = 0x10000000;

// Map visitor that picks the objects whose surfaces may reach into the refreshed box and files
// each under its class's apply order, or 0 without class data. It holds a reference to the result,
// which must outlive the walk.
class SurfacesToReapply final : public IMapEnum {
public:
    SurfacesToReapply(const QAR::Box& refreshBox, ReapplySurfaces& out) : m_box(refreshBox), m_out(out) {}

    uint32_t GetAllOfMask() override { return efVisible | efSurfaces; }

    int Visit(GameObject* object) override {
        // An object with attachments is taken without the box test: the test looks at the object's
        // own surfaces and would miss an attachment that reaches farther.
        if (object->GetAttach(0) || Touches(*object))
            m_out.Add(object->m_pClassData ? object->m_pClassData->apply_surfaces_order : 0, object);
        return 0;
    }

private:
    bool Touches(const GameObject& object) const {
        if (object.GetVisualClass() == kVisualRoad) {
            // A road's surfaces follow its course, which its entity does not describe.
            QAR::Box area;
            uint32_t kinds = 0;
            return GetObjectRefreshArea(object, RefreshKind::All, area, kinds) && QAR::Box::Overlap(area, m_box) != 0;
        }
        const Entity* entity = object.GetEntity();
        const Entity::State* state = entity ? entity->GetState(true, object.m_state) : nullptr;
        if (!state) return false;
        // The radius times the scale's percent figure is a generous bound: it holds whatever the
        // object's turn and scale.
        const int64_t r = std::min<int64_t>(int64_t(std::max(state->surfacesRadius, 0)) * object.m_scale, kMaxGatherRadius);
        QAR::Box around = QAR::Box::FromPoint2D(object.m_ptPos);
        // A radius of 200 at scale 100 gives 20000, a hundred times the real reach. The test may
        // let in objects whose surfaces miss the box, which costs time but does no harm to the
        // selection.
        around.Grow(int32_t(r), int32_t(r), QAR::NoZ);
        return QAR::Box::Overlap(around, m_box) != 0;
    }

    const QAR::Box m_box;
    ReapplySurfaces& m_out;
};

}  // namespace

// The walk covers enumBox while the visitor tests against refreshBox, so a caller can look wider
// than the area itself and find objects that stand outside it but reach in.
void GatherSurfacesToReapply(IMap* map, const QAR::Box& enumBox, const QAR::Box& refreshBox, ReapplySurfaces& out) {
    if (!map) return;
    SurfacesToReapply gather(refreshBox, out);
    map->EnumBox(enumBox, &gather);
}

int32_t MaxEntitySurfaceReach() {
    const EntityExtents& extents = GetEntityExtents();
    return std::max(extents.maxSurfacesRadius, extents.maxReach);
}

// --- Picking ------------------------------------------------------------------------------------------

namespace {

using D3D9::Matrix;
using D3D9::Vec3;
using QAR::Vec3f;

constexpr float kRadiansPerDegree = 3.14159265358979f / 180.0f;

Vec3 ToD3D(const Vec3f& v) { return Vec3{v.x, v.y, v.z}; }
Vec3f FromD3D(const Vec3& v) { return Vec3f{v.x, v.y, v.z}; }
// Mirroring is done here on the corners because ObjectTransform leaves it out of the matrix. A
// missing height counts as 0.
Vec3f LocalCorner(const QAR::Point& p, bool mirrored) {
    return Vec3f{float(p.x), float(mirrored ? -p.y : p.y), p.HasZ() ? float(p.z) : 0.0f};
}
// Squared distance, which orders hits the same way without a square root. Every distance and cut
// in the picking code is squared, so none may be mixed with a plain length.
float Distance2(const Vec3f& a, const Vec3f& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}
// Applies whatever matrix it is given, translation included; IntersectRayObject also uses it to go
// from world to local and into a collision box's unit space.
Vec3f ToWorld(const Vec3f& local, const Matrix& m) { return FromD3D(D3D9::Vec3TransformCoord(ToD3D(local), m)); }

// Scale, then the turn about the axis, then the move to the visual position.
Matrix ObjectTransform(const GameObject& object) {
    QAR::Point axis, at;
    object.GetAxis(axis);
    object.GetVisualPos(at, object.GetAnimTime(), false);
    Matrix m = D3D9::MatrixRotationAxis(Vec3{float(axis.x), float(axis.y), float(axis.z)},
                                        float(object.GetAngleDeg()) * kRadiansPerDegree);
    // Only the upper 3 x 3 part is scaled. The translation row is written afterwards, so the
    // position is not scaled with it.
    const float scale = float(object.m_scale) / 100.0f;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.m[r][c] *= scale;
    m.m[3][0] = float(at.x);
    m.m[3][1] = float(at.y);
    m.m[3][2] = at.HasZ() ? float(at.z) : 0.0f;
    return m;
}

// The nearest hit of the local ray on the triangles, in world space; false when none is hit.
bool NearestTriangleHit(const std::vector<Entity::Surface>& triangles, bool mirrored, const Vec3f& origin,
                        const Vec3f& dir, const Matrix& toWorld, const Vec3f& worldOrigin, Vec3f& best,
                        float& bestDistance) {
    // The first hit is taken whatever bestDistance holds, so callers need not prepare it; without
    // a hit, best and bestDistance keep their old values.
    bool any = false;
    for (const Entity::Surface& t : triangles) {
        Vec3f at;
        if (!QAR::IntersectRayTriangle(LocalCorner(t.corners[0], mirrored), LocalCorner(t.corners[1], mirrored),
                                       LocalCorner(t.corners[2], mirrored), origin, dir, &at))
            continue;
        const Vec3f world = ToWorld(at, toWorld);
        const float d = Distance2(world, worldOrigin);
        if (!any || d < bestDistance) {
            best = world;
            bestDistance = d;
        }
        any = true;
    }
    return any;
}

}  // namespace

// Narrows in steps: the ground hit sets a farthest distance, the object's box must be hit before
// that, and then its detailed shapes decide. The early false returns leave hit unwritten. Once the
// box test has passed, hit is written even if the answer is false, and then holds the point on the
// box.
bool IntersectRayObject(const GameObject& object, const Vec3f& origin, const Vec3f& vector, QAR::Point& hit,
                        bool walkOnly, const RayGroundHit* ground, const TerrainModel* terrain) {
    const Entity::State* state = CurrentState(object);
    if (!state) return false;
    const bool mirrored = (object.GetFlags() & gofMirrored) != 0;
    QAR::Box local = QAR::Box{state->bboxMin, state->bboxMax};
    // The surfaces may stick out of the visual box, and a ray that hits them there must not be
    // turned away by the box test.
    local |= state->surfacesBox;
    QAR::BoxF box{Vec3f{float(local.min.x), float(local.min.y), local.min.HasZ() ? float(local.min.z) : 0.0f},
                  Vec3f{float(local.max.x), float(local.max.y), local.max.HasZ() ? float(local.max.z) : 0.0f}};
    if (mirrored) {
        // Mirroring turns the y range a..b into -b..-a, for example 10..30 into -30..-10. The new
        // minimum is saved first because the old maximum is overwritten on the next line.
        const float low = -box.max.y;
        box.max.y = -box.min.y;
        box.min.y = low;
    }
    const Matrix toWorld = ObjectTransform(object);
    Matrix toLocal;
    // A scale of 0 flattens the object to a point: there is nothing to hit.
    if (!D3D9::MatrixInverse(toLocal, toWorld)) return false;

    constexpr float kUnlimited = std::numeric_limits<float>::infinity();
    Vec3f candidate{9999999.0f, 9999999.0f, 9999999.0f};
    float cut = kUnlimited;
    bool groundHit = false;
    // A ground result passed in spares the terrain ray and takes precedence over terrain. If it
    // reports no hit, the cut stays infinite and nothing is hidden by the ground.
    if (ground) {
        candidate = ground->point;
        groundHit = ground->hit;
        if (groundHit) cut = Distance2(origin, candidate);
    } else if (terrain) {
        RayVec at;
        if (IntersectRaySurface(at, *terrain, RayVec{origin.x, origin.y, origin.z}, RayVec{vector.x, vector.y, vector.z})) {
            candidate = Vec3f{at.x, at.y, at.z};
            cut = Distance2(origin, candidate);
            groundHit = true;
        }
    }
    auto writeOut = [&hit](const Vec3f& p) { hit = QAR::Point{int32_t(p.x), int32_t(p.y), int32_t(p.z)}; };

    // A decal is tested by the ground point alone: it is hit when that point, taken into local
    // space, lies within the box. With no ground hit the answer is false, though hit is still
    // written.
    if (state->terrainDecal) {
        const Vec3f inside = ToWorld(candidate, toLocal);
        const bool within = groundHit && inside.x >= box.min.x && inside.x <= box.max.x && inside.y >= box.min.y &&
                            inside.y <= box.max.y && inside.z >= box.min.z && inside.z <= box.max.z;
        writeOut(candidate);
        return within;
    }

    const Vec3f localOrigin = ToWorld(origin, toLocal);
    // The direction is transformed without the translation, which belongs to positions only.
    const Vec3f localDir = FromD3D(D3D9::Vec3TransformNormal(ToD3D(vector), toLocal));
    Vec3f boxHit;
    if (QAR::RayIntersectsAABB(localOrigin, localDir, boxHit, box) < 0) return false;
    const Vec3f boxWorld = ToWorld(boxHit, toWorld);
    // The box is entered beyond the ground hit, so the ground hides the object.
    if (Distance2(origin, boxWorld) > cut) return false;
    candidate = boxWorld;

    bool answer = true;
    if (walkOnly) {
        Vec3f at;
        float d = 0;
        answer = NearestTriangleHit(state->surfaces[kSurfaceKindWalk], mirrored, localOrigin, localDir, toWorld, origin,
                                    at, d);
        // Whether a walk triangle was hit settles the answer; the cut decides only whether that
        // hit replaces the box point.
        if (answer && d < cut) candidate = at;
    } else {
        // Block-pass triangles stand in for collision triangles only when the state has none of
        // the latter; the two are not combined.
        const std::vector<Entity::Surface>& triangles = state->surfaces[kSurfaceKindCollision].empty()
                                                            ? state->surfaces[kSurfaceKindBlockPass]
                                                            : state->surfaces[kSurfaceKindCollision];
        // An object without spheres, boxes or triangles keeps the box hit as its answer. As soon
        // as it has one such shape, the box was only a first test and a shape must be hit.
        if (!state->collisionSpheres.empty() || !state->collisionBoxes.empty() || !triangles.empty()) {
            answer = false;
            float best = cut;
            bool sphereHit = false;
            Vec3f nearestSphere;
            float nearestSphereDistance = 0;
            for (const Entity::CollisionSphere& s : state->collisionSpheres) {
                const QAR::Sphere sphere{Vec3f{float(s.x), float(s.y), float(s.z)}, float(s.radius)};
                Vec3f at;
                if (QAR::RayIntersectsSphere(localOrigin, localDir, at, sphere) < 0) continue;
                const Vec3f world = ToWorld(at, toWorld);
                const float d = Distance2(origin, world);
                if (!sphereHit || d < nearestSphereDistance) {
                    nearestSphere = world;
                    nearestSphereDistance = d;
                }
                sphereHit = true;
            }
            if (sphereHit) {
                candidate = nearestSphere;
                best = nearestSphereDistance;
                answer = true;
            }
            for (const Entity::CollisionBox& b : state->collisionBoxes) {
                // The three axes and the centre form a matrix that takes a cube of edge 1 about
                // the origin to the box, so each axis is a full edge and not a half. With axisX
                // (200, 0, 0) and a centre x of 50, the cube's -0.5..0.5 becomes -50..150.
                Matrix unitToLocal = D3D9::MatrixIdentity();
                const QAR::Point* rows[4] = {&b.axisX, &b.axisY, &b.axisZ, &b.centre};
                for (int r = 0; r < 4; ++r) {
                    unitToLocal.m[r][0] = float(rows[r]->x);
                    unitToLocal.m[r][1] = float(rows[r]->y);
                    unitToLocal.m[r][2] = rows[r]->HasZ() ? float(rows[r]->z) : 0.0f;
                }
                Matrix localToUnit;
                // A box with a zero axis is flat, has no inverse and is passed over.
                if (!D3D9::MatrixInverse(localToUnit, unitToLocal)) continue;
                const Vec3f o = ToWorld(localOrigin, localToUnit);
                const Vec3f d = FromD3D(D3D9::Vec3TransformNormal(ToD3D(localDir), localToUnit));
                static const QAR::BoxF kUnitBox{Vec3f{-0.5f, -0.5f, -0.5f}, Vec3f{0.5f, 0.5f, 0.5f}};
                Vec3f at;
                if (QAR::RayIntersectsAABB(o, d, at, kUnitBox) < 0) continue;
                // The hit goes back through both transforms before it is measured: distances in
                // unit space are stretched by the box's size and could not be compared with those
                // of other shapes.
                const Vec3f world = ToWorld(ToWorld(at, unitToLocal), toWorld);
                const float distance = Distance2(origin, world);
                answer = true;
                if (distance < best) {
                    candidate = world;
                    best = distance;
                }
            }
            Vec3f at;
            float d = 0;
            if (NearestTriangleHit(triangles, mirrored, localOrigin, localDir, toWorld, origin, at, d)) {
                answer = true;
                // best is not updated here because nothing is compared after the triangles; a
                // further kind of shape added below would need it to be.
                if (d < best) candidate = at;
            }
        }
    }
    writeOut(candidate);
    return answer;
}

}  // namespace VYK
