// World-space surfaces of objects and their cache.
#include "VYK/Map/collSurfaces.h"

#include <cmath>

#include "QAR/crSpace.h"
#include "VYK/Script/luaVarCatalogue.h"
#include "VYK/World/geObject.h"

namespace VYK {

namespace {

// Local surfaces of an object's current entity state are turned into world triangles, and the
// result is kept per object and kind. GetSurfaces answers from the cache or computes and stores,
// while Trim advances the frame counter and evicts old entries. A stored entry is not compared
// with the object's present position or state, so it stays in use until Remove, Clear or Trim
// drops it.
constexpr float kRadiansPerArcMinute = 3.14159265358979f / 10800.0f;

bool IsCacheOn() { return Vars::const_ObjSurfaceCache.Get() != 0; }

}  // namespace

void ComputeObjectSurfaces(const GameObject& object, int kind, WorldSurfaces& out) {
    out.clear();
    if (kind < 0 || kind >= kSurfaceKindCount || object.GetVisualClass() == kVisualRoad) return;
    const Entity* entity = object.GetEntity();
    const Entity::State* state = entity ? entity->GetState(true, object.m_state) : nullptr;
    if (!state || state->surfaces[kind].empty()) return;

    const bool mirrored = (object.GetFlags() & gofMirrored) != 0;
    const int64_t scale = object.m_scale;
    const Orientation& o = object.m_Orientation;
    const QAR::Point axis{o.x, o.y, o.z};
    // Angles are in arc minutes: 5400 is a quarter turn.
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
            // Mirroring and scaling act on local axes, so they must come before the turn and the
            // move.
            if (mirrored) p.y = -p.y;
            p.x = int32_t(p.x * scale / 100);
            p.y = int32_t(p.y * scale / 100);
            p.z = p.HasZ() ? int32_t(p.z * scale / 100) : 0;
            QAR::Point turned;
            QAR::RotateAroundAxis(axis, sine, cosine, turned, p);
            world.corners[c] = QAR::Point{turned.x + at.x, turned.y + at.y, at.HasZ() ? turned.z + at.z : QAR::NoZ};
        }
        // Mirroring reverses the winding; swapping two corners restores it.
        if (mirrored) std::swap(world.corners[1], world.corners[2]);
    }
}

CollisionSurfaceCache& CollisionSurfaceCache::Get() {
    static CollisionSurfaceCache cache;
    return cache;
}

void CollisionSurfaceCache::GetSurfaces(WorldSurfaces& out, int kind, const GameObject* object) {
    const bool on = IsCacheOn();
    if (on && kind >= 0 && kind < kSurfaceKindCount) {
        auto it = m_entries.find(object);
        // The bit tells a kind computed and found empty from one not computed yet.
        if (it != m_entries.end() && (it->second.kinds & (1u << kind))) {
            out = it->second.surfaces[kind];
            return;
        }
    }
    ComputeObjectSurfaces(*object, kind, out);
    // Before the first counted frame nothing is kept: objects are still being set up.
    if (!on || m_frame == 0 || kind < 0 || kind >= kSurfaceKindCount) return;
    auto [it, fresh] = m_entries.try_emplace(object);
    // Stamped only on creation, so age runs from the first store; later hits and further kinds do
    // not renew it.
    if (fresh) it->second.stamp = m_frame;
    it->second.kinds |= 1u << kind;
    it->second.surfaces[kind] = out;
}

void CollisionSurfaceCache::Remove(const GameObject* object) {
    if (!m_entries.empty()) m_entries.erase(object);
}

void CollisionSurfaceCache::Clear() {
    m_entries = std::unordered_map<const GameObject*, Entry>(kInitialBuckets);
}

void CollisionSurfaceCache::AddAgedEntry(const GameObject* object, uint32_t age) {
    m_entries[object].stamp = m_frame - age;
}

namespace {

// Age bins: 10 frames wide below 200, 100 below 2200, 1000 below 22200, then one for the rest.
constexpr int kAgeBins = 61;
// Age 350 gives bin 21, and BinLowerAge(21) returns its lower bound, 300.
int AgeBin(uint32_t age) {
    if (age < 200) return int(age / 10);
    if (age < 2200) return 20 + int((age - 200) / 100);
    if (age < 22200) return 40 + int((age - 2200) / 1000);
    return 60;
}
uint32_t BinLowerAge(int bin) {
    if (bin <= 19) return uint32_t(bin) * 10;
    if (bin <= 39) return uint32_t(bin) * 100 - 1800;
    if (bin <= 59) return uint32_t(bin) * 1000 - 37800;
    return 22200;
}

}  // namespace

// Counts entries from the youngest bin up and cuts at the lower age of the bin that takes the sum
// past 800, so at most 800 survive. With 500, 200 and 400 entries in the first three bins the cut
// is 20 and 700 stay. If none is younger than the cut, everything goes.
void CollisionSurfaceCache::Trim() {
    if (m_entries.size() > 999) {
        uint32_t counts[kAgeBins] = {};
        for (const auto& [object, entry] : m_entries) ++counts[AgeBin(m_frame - entry.stamp)];
        int bin = 0;
        for (uint32_t sum = 0; bin < kAgeBins; ++bin)
            if ((sum += counts[bin]) > 800) break;
        const uint32_t cut = BinLowerAge(bin);
        bool anyYounger = false;
        for (const auto& [object, entry] : m_entries) anyYounger |= m_frame - entry.stamp < cut;
        if (anyYounger)
            std::erase_if(m_entries, [&](const auto& item) { return m_frame - item.second.stamp >= cut; });
        else
            Clear();
    }
    // Advances even when nothing was trimmed, so ages are counted in calls of Trim.
    ++m_frame;
}

}  // namespace VYK
