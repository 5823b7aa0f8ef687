#include "VYK/World/mapMap.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "VYK/World/collSurfaces.h"
#include "VYK/World/geObject.h"

namespace VYK {

using QAR::Box;
using QAR::ErrorCat;
using QAR::IPersistStream;
using QAR::NoZ;
using QAR::Point;

namespace {

const QAR::PersistClassRegistration<CMap> g_registerMap;

constexpr Box kEmptyBox{Point{0, 0, NoZ}, Point{0, 0, NoZ}};

// An object index is a signed 16-bit field; reserving more than a bucket can index is waste.
constexpr int32_t kMaxSlotReserve = 32767;
// Reading grows an entry list as entries arrive: a damaged count cannot claim memory the stream
// does not back.
constexpr uint32_t kMaxReadReserve = 4096;
// Bytes of the box that streams before version 6 store after each bucket.
constexpr uint32_t kOldSlotTrailer = 24;

bool IsInvalid(const Point& p) { return p == kInvalidPos; }
bool IsDestroyed(const GameObject* object) { return (object->GetFlags() & gofDestroyed) != 0; }

int32_t SlotCount(int32_t extent, int32_t slotSize) {
    if (extent <= 0 || slotSize <= 0) return 0;
    return static_cast<int32_t>((int64_t(extent) + slotSize - 1) / slotSize);
}

// A visitor that appends every object passing its masks to a list.
class CCollector final : public IMapEnum {
public:
    CCollector(GameObjectList& out, uint32_t allOf, uint32_t anyOf) : m_out(out), m_allOf(allOf), m_anyOf(anyOf) {}
    int Visit(GameObject* object) override {
        m_out.push_back(object);
        return 1;
    }
    uint32_t GetAllOfMask() override { return m_allOf; }
    uint32_t GetAnyOfMask() override { return m_anyOf; }

private:
    GameObjectList& m_out;
    uint32_t m_allOf;
    uint32_t m_anyOf;
};

ErrorCat PersistU32s(IPersistStream* stream, uint32_t* values, int count) {
    for (int i = 0; i < count; ++i) {
        if (ErrorCat err = stream->Persist(values[i])) return err;
    }
    return nullptr;
}

// Reads one object reference of the map: a game object that no other place of the map holds.
ErrorCat ReadMapObject(IPersistStream* stream, std::unordered_set<GameObject*>& seen, GameObject*& object) {
    object = nullptr;
    if (ErrorCat err = QAR::PersistObjectAs<GameObject>(stream, object)) return err;
    if (!object) return QAR::RaiseError(QAR::Err::PersistError, "map entry without an object");
    // Registered twice, an object would be destroyed twice.
    if (!seen.insert(object).second) return QAR::RaiseError(QAR::Err::PersistError, "object listed twice in the map");
    return nullptr;
}

}  // namespace

// ---- CMapSlot ----

void CMapSlot::Reserve(int32_t count) {
    if (count > 0) m_entries.reserve(static_cast<size_t>(std::min(count, kMaxSlotReserve)));
}

void CMapSlot::Add(GameObject* object, uint32_t flags) {
    m_entries.push_back(Entry{flags, object});
    object->m_idxMapEntry = static_cast<int16_t>(m_entries.size() - 1);
    m_summary |= flags;
}

CMapSlot::Entry* CMapSlot::Find(GameObject* object) {
    // The stored index is a hint: it wraps past 32767 entries and a damaged save may carry any
    // value, so the entry must hold the object before it is trusted.
    const int32_t hint = object->m_idxMapEntry;
    if (hint >= 0 && static_cast<size_t>(hint) < m_entries.size() && m_entries[hint].object == object) {
        return &m_entries[hint];
    }
    for (Entry& e : m_entries) {
        if (e.object == object) return &e;
    }
    return nullptr;
}

bool CMapSlot::Remove(GameObject* object) {
    const Entry* entry = Find(object);
    if (!entry) return false;
    RemoveAt(static_cast<size_t>(entry - m_entries.data()));
    return true;
}

void CMapSlot::RemoveAt(size_t index) {
    // Closing the gap keeps insertion order, so enumeration order stays stable.
    m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    for (size_t i = index; i < m_entries.size(); ++i) m_entries[i].object->m_idxMapEntry = static_cast<int16_t>(i);
    RecomputeSummary();
}

void CMapSlot::RecomputeSummary() {
    uint32_t summary = 0;
    for (const Entry& e : m_entries) summary |= e.flags;
    m_summary = summary;
}

bool CMapSlot::Walk(IMapArea* testArea, IMapEnum& visitor) {
    const EnumMasks masks(visitor);
    // The count is taken at the start: a visitor must not change the bucket it is walked from, and
    // one that does anyway only reads entries that exist.
    const size_t count = m_entries.size();
    for (size_t i = 0; i < count && i < m_entries.size(); ++i) {
        const Entry entry = m_entries[i];
        if (!masks.Admits(entry.flags)) continue;
        if (testArea && !testArea->Contains(entry.object->m_ptPos)) continue;
        if (visitor.Visit(entry.object) == kMapEnumStop) return false;
    }
    return true;
}

void CMapSlot::DestroyObjects() {
    std::vector<Entry> entries;
    entries.swap(m_entries);
    m_summary = 0;
    for (const Entry& e : entries) delete e.object;
}

ErrorCat CMapSlot::Persist(IPersistStream* stream, std::unordered_set<GameObject*>& seen) {
    if (ErrorCat err = stream->Section("MapSlot")) return err;
    if (ErrorCat err = stream->Persist(m_summary)) return err;
    uint32_t count = static_cast<uint32_t>(m_entries.size());
    if (ErrorCat err = stream->Persist(count)) return err;
    if (stream->IsWriting()) {
        for (Entry& e : m_entries) {
            if (ErrorCat err = stream->Persist(e.flags)) return err;
            QAR::IPersistent* object = e.object;
            if (ErrorCat err = stream->PersistObject(object)) return err;
        }
        return nullptr;
    }
    m_entries.reserve(std::min(count, kMaxReadReserve));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t flags = 0;
        GameObject* object = nullptr;
        ErrorCat err = stream->Persist(flags);
        if (!err) err = ReadMapObject(stream, seen, object);
        if (err == QAR::Err::PersistError) return err;
        if (err) {
            return QAR::RaiseError(QAR::Err::PersistError, "map bucket of %u entries unreadable at entry %u",
                                   count, i);
        }
        // The index comes from the place, whatever the object's own record said.
        Add(object, flags);
    }
    // Add has merged every entry's flags into the stored summary: a damaged one cannot hide
    // entries from queries.
    if (QAR::GetPersistVersion() < 6) {
        uint8_t box[kOldSlotTrailer];
        if (ErrorCat err = stream->PersistBytes(box, kOldSlotTrailer)) return err;
    }
    return nullptr;
}

// ---- CMap ----

CMap::CMap() : QAR::StatsSender(0), m_minimapDirty(kEmptyBox), m_billboardDirty(kEmptyBox) {}

CMap::~CMap() {
    if (m_slots || !m_outside.GetEntries().empty() || !m_invalid.empty() || !m_pendingDelete.empty() ||
        !m_deferred[0].empty() || !m_deferred[1].empty() || !m_deferred[2].empty()) {
        Clear();
    }
}

CMap* CMap::New(const Point& size, int32_t reserve) {
    CMap* map = new (std::nothrow) CMap();
    if (map) map->Init(size, reserve);
    return map;
}

void CMap::Init(const Point& size, int32_t reserve) {
    MapLockScope lock;
    Clear();
    m_size = size;
    ResetDirtyBoxes();
    m_slotSize = Point{kMapSlotSize, kMapSlotSize, 0};
    m_slotsAcross = SlotCount(size.x, m_slotSize.x);
    m_slotsDown = SlotCount(size.y, m_slotSize.y);
    m_coarseCellSize = static_cast<uint32_t>(m_slotSize.x) *
                       static_cast<uint32_t>((std::max(m_slotsAcross, m_slotsDown) + 7) / 8);
    if (!AllocateSlots()) return;
    const int64_t count = SlotTotal();
    for (int64_t i = 0; i < count; ++i) m_slots[i].Reserve(reserve);
}

bool CMap::AllocateSlots() {
    m_slots.reset();
    const int64_t count = SlotTotal();
    if (count == 0) return true;
    if (uint64_t(count) * sizeof(CMapSlot) <= 0xFFFFFFFFu) {
        m_slots.reset(new (std::nothrow) CMapSlot[static_cast<size_t>(count)]);
    }
    if (m_slots) return true;
    // Out of memory: the map stays without buckets and keeps every object in the outside bucket.
    m_slotsAcross = 0;
    m_slotsDown = 0;
    return false;
}

const CMapSlot* CMap::GetSlot(int32_t column, int32_t row) const {
    if (!m_slots || column < 0 || row < 0 || column >= m_slotsAcross || row >= m_slotsDown) return nullptr;
    return &m_slots[int64_t(row) * m_slotsAcross + column];
}

bool CMap::InsideMap(const Point& p) const { return p.x >= 0 && p.y >= 0 && p.x < m_size.x && p.y < m_size.y; }

CMapSlot* CMap::SlotOf(const Point& p) {
    if (IsInvalid(p)) return nullptr;
    if (!InsideMap(p) || !m_slots) return &m_outside;
    return &m_slots[int64_t(p.y / m_slotSize.y) * m_slotsAcross + p.x / m_slotSize.x];
}

// ---- Dirty boxes ----

void CMap::ResetDirtyBoxes() {
    const Box whole{Point{0, 0, NoZ}, m_size};
    m_minimapDirty = whole;
    m_billboardDirty = whole;
}

void CMap::GrowDirtyBoxes(const Point& p, uint32_t flags) {
    if (flags & efVisibleOnMinimap) m_minimapDirty.AddPoint(p);
    // Billboard cells exist only inside the map.
    if ((flags & efHasBillboard) && InsideMap(p)) m_billboardDirty.AddPoint(p);
}

namespace {
bool TakeBox(Box& box, Box& out) {
    if (box.IsEmpty()) return false;
    out = box;
    box = kEmptyBox;
    return true;
}
}  // namespace

// The dirty boxes are grown on the logic thread and taken by the renderer's threads: they share
// the map lock.
bool CMap::TakeMinimapDirtyBox(Box& out) {
    MapLockScope lock;
    return TakeBox(m_minimapDirty, out);
}

void CMap::AddMinimapDirty(const Point& p) {
    MapLockScope lock;
    m_minimapDirty.AddPoint(p);
}

bool CMap::TakeBillboardDirtyBox(Box& out) {
    MapLockScope lock;
    return TakeBox(m_billboardDirty, out);
}

void CMap::AddBillboardDirty(const Point& p) {
    MapLockScope lock;
    if (InsideMap(p)) m_billboardDirty.AddPoint(p);
}

// ---- Enumeration ----

bool CMap::EnumSlots(IMapArea* area, IMapEnum& visitor) {
    if (!m_slots) return true;
    const EnumMasks masks(visitor);
    const int64_t w = m_slotSize.x, h = m_slotSize.y;
    int64_t c0 = 0, c1 = m_slotsAcross, r0 = 0, r1 = m_slotsDown;
    if (area) {
        Box bounds;
        area->GetBounds(bounds);
        c0 = std::max<int64_t>(0, bounds.min.x / w);
        c1 = std::min<int64_t>(m_slotsAcross, (int64_t(bounds.max.x) + w - 1) / w);
        r0 = std::max<int64_t>(0, bounds.min.y / h);
        r1 = std::min<int64_t>(m_slotsDown, (int64_t(bounds.max.y) + h - 1) / h);
    }
    for (int64_t row = r0; row < r1; ++row) {
        for (int64_t column = c0; column < c1; ++column) {
            CMapSlot& slot = m_slots[row * m_slotsAcross + column];
            if (!masks.Pass(slot.GetSummary())) continue;
            IMapArea* testArea = nullptr;
            if (area) {
                const Box rect{Point{int32_t(column * w), int32_t(row * h), NoZ},
                               Point{int32_t((column + 1) * w), int32_t((row + 1) * h), NoZ}};
                const int test = area->TestSlotRect(rect);
                if (test == kSlotOutside) continue;
                if (test == kSlotPartly) testArea = area;
            }
            if (!slot.Walk(testArea, visitor)) return false;
        }
    }
    return true;
}

void CMap::WalkOutside(IMapArea* area, IMapEnum& visitor) {
    if (!EnumMasks(visitor).Pass(m_outside.GetSummary())) return;
    (void)m_outside.Walk(area, visitor);  // the last walk of the query: a stop has nothing left to end
}

void CMap::WalkInvalid(IMapEnum& visitor) {
    const EnumMasks masks(visitor);
    for (auto it = m_invalid.begin(); it != m_invalid.end();) {
        GameObject* object = it->first;
        // Objects whose destruction has begun wait only for their memory to go.
        if (masks.Admits(it->second) && !IsDestroyed(object) && visitor.Visit(object) == kMapEnumStop) return;
        // Found again by key: the visitor may have taken objects out of the store.
        it = m_invalid.upper_bound(object);
    }
}

void CMap::Enum(IMapArea* area, IMapEnum* visitor) {
    MapLockScope lock;
    (void)EnumSlots(area, *visitor);  // a stop ends the query either way
}

void CMap::EnumLine(const Point& from, const Point& to, int32_t halfWidth, IMapEnum* visitor) {
    CMapAreaLine area(from, to, halfWidth);
    Enum(&area, visitor);
}

void CMap::EnumCircle(const Point& center, int32_t radius, IMapEnum* visitor) {
    CMapAreaCircle area(center, radius);
    Enum(&area, visitor);
}

void CMap::EnumBox(const Box& box, IMapEnum* visitor) {
    CMapAreaBox area(box.min, box.max);
    Enum(&area, visitor);
}

void CMap::EnumAll(IMapEnum* visitor) { Enum(nullptr, visitor); }

void CMap::EnumInvalid(IMapEnum* visitor) {
    MapLockScope lock;
    WalkInvalid(*visitor);
}

void CMap::EnumOutsideBox(const Box& box, IMapEnum* visitor) {
    CMapAreaBox area(box.min, box.max);
    EnumOutsideInArea(&area, visitor);
}

void CMap::EnumOutside(IMapEnum* visitor) { EnumOutsideInArea(nullptr, visitor); }

void CMap::EnumOutsideInArea(IMapArea* area, IMapEnum* visitor) {
    MapLockScope lock;
    WalkOutside(area, *visitor);
}

void CMap::Collect(IMapArea* area, GameObjectList& out, uint32_t allOf, uint32_t anyOf) {
    CCollector collector(out, allOf, anyOf);
    Enum(area, &collector);
}

void CMap::CollectLine(const Point& from, const Point& to, int32_t halfWidth, GameObjectList& out, uint32_t allOf,
                       uint32_t anyOf) {
    CMapAreaLine area(from, to, halfWidth);
    Collect(&area, out, allOf, anyOf);
}

void CMap::CollectCircle(const Point& center, int32_t radius, GameObjectList& out, uint32_t allOf, uint32_t anyOf) {
    CMapAreaCircle area(center, radius);
    Collect(&area, out, allOf, anyOf);
}

void CMap::CollectBox(const Box& box, GameObjectList& out, uint32_t allOf, uint32_t anyOf) {
    CMapAreaBox area(box.min, box.max);
    Collect(&area, out, allOf, anyOf);
}

void CMap::CollectAll(GameObjectList& out, uint32_t allOf, uint32_t anyOf) { Collect(nullptr, out, allOf, anyOf); }

void CMap::CollectInvalid(GameObjectList& out, uint32_t allOf, uint32_t anyOf) {
    CCollector collector(out, allOf, anyOf);
    EnumInvalid(&collector);
}

void CMap::CollectOutside(GameObjectList& out, uint32_t allOf, uint32_t anyOf) {
    CCollector collector(out, allOf, anyOf);
    EnumOutside(&collector);
}

// ---- Registration ----

void CMap::Move(GameObject* object, const Point& newPos) {
    MapLockScope lock;
    // A destroyed object belongs to the deletion lists; registered again it would be destroyed
    // twice.
    if (IsDestroyed(object)) return;
    const Point& oldPos = object->m_ptPos;
    const uint32_t flags = object->GetEnumFlags();
    if (!IsInvalid(oldPos)) GrowDirtyBoxes(oldPos, flags);
    if (!IsInvalid(newPos)) GrowDirtyBoxes(newPos, flags);
    CMapSlot* from = SlotOf(oldPos);
    CMapSlot* to = SlotOf(newPos);
    if (from == to) return;
    if (from) {
        (void)from->Remove(object);  // an object never registered has nothing to leave
    } else {
        m_invalid.erase(object);
    }
    if (to) {
        to->Add(object, flags);
    } else {
        m_invalid.insert_or_assign(object, flags);
    }
}

void CMap::Detach(GameObject* object) {
    MapLockScope lock;
    const Point& pos = object->m_ptPos;
    const uint32_t flags = object->GetEnumFlags();
    // A destroyed object leaves the map for good: the deletion lists own it now.
    const bool destroyed = IsDestroyed(object);
    if (IsInvalid(pos)) {
        if (destroyed) {
            m_invalid.erase(object);
        } else {
            m_invalid.emplace(object, flags);
        }
        return;
    }
    GrowDirtyBoxes(pos, flags);
    (void)SlotOf(pos)->Remove(object);  // an object never registered has nothing to leave
    if (!destroyed) m_invalid.insert_or_assign(object, flags);
}

void CMap::Forget(GameObject* object) {
    MapLockScope lock;
    m_invalid.erase(object);
}

uint32_t* CMap::FindStoredFlags(GameObject* object, CMapSlot*& slot) {
    slot = SlotOf(object->m_ptPos);
    if (!slot) {
        auto it = m_invalid.find(object);
        return it != m_invalid.end() ? &it->second : nullptr;
    }
    CMapSlot::Entry* entry = slot->Find(object);
    return entry ? &entry->flags : nullptr;
}

// Only objects the map holds are updated: a flag change never registers an object.
void CMap::OnEnumFlagsAdded(GameObject* object, uint32_t flags) {
    MapLockScope lock;
    CMapSlot* slot = nullptr;
    uint32_t* stored = FindStoredFlags(object, slot);
    if (!stored) return;
    *stored = flags;
    if (slot) slot->AddToSummary(flags);
}

void CMap::OnEnumFlagsRemoved(GameObject* object, uint32_t flags) {
    MapLockScope lock;
    CMapSlot* slot = nullptr;
    uint32_t* stored = FindStoredFlags(object, slot);
    if (!stored) return;
    *stored = flags;
    // An object down to the live bit alone leaves the summary as it was: a superset only costs a
    // bucket visit.
    if (slot && flags != kEnumLiveBit) slot->RecomputeSummary();
}

// ---- Deferred deletion ----

void CMap::QueueDelete(GameObject* object) {
    MapLockScope lock;
    if (object->GetFlags() & (gofKeepRender | gofKeepRenderAnimated)) {
        // The render object stays on screen for the frames still in flight: it shows the object
        // where it stands now on its own clock.
        Point pos;
        object->GetVisualPos(pos, object->GetAnimTime(), false);
        object->UpdateRenderAt(pos);
    }
    m_pendingDelete.push_back(object);
}

void CMap::RotateDeletions() {
    std::vector<GameObject*> oldest = std::move(m_deferred[2]);
    m_deferred[2] = std::move(m_deferred[1]);
    m_deferred[1] = std::move(m_deferred[0]);
    m_deferred[0] = std::move(m_pendingDelete);
    m_pendingDelete.clear();
    // Destroyed after the rotation: a destructor that queues further objects adds to the fresh
    // pending list.
    for (GameObject* object : oldest) delete object;
}

void CMap::CollectGarbage() {
    MapLockScope lock;
    RotateDeletions();
}

void CMap::Clear() {
    CollisionSurfaceCache::Get().Clear();
    std::map<GameObject*, uint32_t> invalid;
    invalid.swap(m_invalid);
    for (const auto& entry : invalid) delete entry.first;
    m_outside.DestroyObjects();
    if (m_slots) {
        const int64_t count = SlotTotal();
        for (int64_t i = 0; i < count; ++i) m_slots[i].DestroyObjects();
        m_slots.reset();
    }
    for (int i = 0; i < 4; ++i) RotateDeletions();
}

// ---- Statistics ----

// The statistics are written by the device thread at a present. It must not wait for the map: the
// logic thread can hold the map lock while it waits for that thread (a world change hands the
// terrain over), so a busy map reports the count last read.
int CMap::WriteStats(char* buffer, int size, float, bool) {
    if (GetMapLock().TryEnter()) {
        m_statsPending.store(static_cast<int32_t>(m_pendingDelete.size()), std::memory_order_relaxed);
        GetMapLock().Leave();
    }
    const int n = std::snprintf(buffer, static_cast<size_t>(size), "Map objects for GC: %d\n",
                                static_cast<int>(m_statsPending.load(std::memory_order_relaxed)));
    return (n < 0 || n >= size) ? size : n;
}

// ---- Persistence ----

ErrorCat CMap::PersistHeader(IPersistStream* stream) {
    uint32_t values[6] = {uint32_t(m_size.x), uint32_t(m_size.y), uint32_t(m_size.z), uint32_t(m_slotSize.x),
                          uint32_t(m_slotSize.y), uint32_t(m_slotSize.z)};
    if (ErrorCat err = PersistU32s(stream, values, 6)) return err;
    if (ErrorCat err = stream->Persist(m_slotsAcross)) return err;
    if (ErrorCat err = stream->Persist(m_slotsDown)) return err;
    if (ErrorCat err = stream->Persist(m_coarseCellSize)) return err;
    if (stream->IsWriting()) return nullptr;
    const Point size{int32_t(values[0]), int32_t(values[1]), int32_t(values[2])};
    const Point slot{int32_t(values[3]), int32_t(values[4]), int32_t(values[5])};
    if (size.x < 0 || size.y < 0 || slot.x <= 0 || slot.y <= 0 || m_slotsAcross != SlotCount(size.x, slot.x) ||
        m_slotsDown != SlotCount(size.y, slot.y)) {
        const int32_t across = m_slotsAcross, down = m_slotsDown;
        m_slotsAcross = m_slotsDown = 0;
        return QAR::RaiseError(QAR::Err::PersistError, "map of %d x %d with %d x %d buckets of %d x %d", size.x,
                               size.y, across, down, slot.x, slot.y);
    }
    m_size = size;
    m_slotSize = slot;
    return nullptr;
}

ErrorCat CMap::PersistInvalidStore(IPersistStream* stream, std::unordered_set<GameObject*>& seen) {
    uint32_t count = static_cast<uint32_t>(m_invalid.size());
    if (ErrorCat err = stream->Persist(count)) return err;
    if (stream->IsWriting()) {
        for (auto& entry : m_invalid) {
            QAR::IPersistent* object = entry.first;
            if (ErrorCat err = stream->PersistObject(object)) return err;
            if (ErrorCat err = stream->Persist(entry.second)) return err;
        }
        return nullptr;
    }
    m_invalid.clear();
    for (uint32_t i = 0; i < count; ++i) {
        GameObject* object = nullptr;
        uint32_t flags = 0;
        if (ErrorCat err = ReadMapObject(stream, seen, object)) return err;
        m_invalid[object] = 0;  // owned by the map from here, even when the flags fail to read
        if (ErrorCat err = stream->Persist(flags)) return err;
        m_invalid[object] = flags;
    }
    return nullptr;
}

ErrorCat CMap::Persist(IPersistStream* stream) {
    MapLockScope lock;
    const bool writing = stream->IsWriting() != 0;
    if (!writing) Clear();
    if (ErrorCat err = PersistHeader(stream)) return err;
    ResetDirtyBoxes();
    if (!writing && !AllocateSlots()) {
        return QAR::RaiseError(QAR::Err::AllocationError, "no memory for the map's buckets");
    }
    std::unordered_set<GameObject*> seen;
    const int64_t count = m_slots ? SlotTotal() : 0;
    for (int64_t i = 0; i < count; ++i) {
        if (ErrorCat err = m_slots[i].Persist(stream, seen)) return err;
    }
    if (ErrorCat err = m_outside.Persist(stream, seen)) return err;
    return PersistInvalidStore(stream, seen);
}

}  // namespace VYK
