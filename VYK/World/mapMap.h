// The object map of a realm (CMap): every game object of the realm registered in a grid of
// buckets by its position, in a bucket for positions outside the map, or in the invalid store for
// objects without a position; queries by area and enumeration flags, deferred deletion of
// objects, the minimap and billboard dirty boxes, and persistence as '_map'.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "QAR/crPersist.h"
#include "QAR/crPoint.h"
#include "QAR/crStats.h"
#include "VYK/Map/mapArea.h"
#include "VYK/Map/mapInterface.h"

namespace VYK {

// The default bucket size of new maps, in units.
inline constexpr int32_t kMapSlotSize = 1600;

// One bucket: its entries in insertion order and the OR of their flags. Each registered object
// keeps its entry's index in m_idxMapEntry.
class CMapSlot {
public:
    struct Entry {
        uint32_t flags;
        GameObject* object;
    };

    uint32_t GetSummary() const { return m_summary; }
    const std::vector<Entry>& GetEntries() const { return m_entries; }
    void Reserve(int32_t count);

    void Add(GameObject* object, uint32_t flags);
    // The object's entry: the one at its stored index when that holds it, else found by search
    // (an index past 32767 wraps), or null when the bucket does not hold the object.
    Entry* Find(GameObject* object);
    // Removes the object's entry, keeping the others in order; false when it is not here.
    bool Remove(GameObject* object);
    void RecomputeSummary();
    void AddToSummary(uint32_t flags) { m_summary |= flags; }

    // Visits the entries passing the visitor's masks (and the area's Contains when given); false
    // when the visitor stopped the walk.
    bool Walk(IMapArea* testArea, IMapEnum& visitor);
    // Destroys every object of the bucket and empties it.
    void DestroyObjects();

    // One "MapSlot" section. Reading fills an empty bucket, refusing null objects and objects
    // already registered elsewhere (`seen` collects every object read).
    QAR::ErrorCat Persist(QAR::IPersistStream* stream, std::unordered_set<GameObject*>& seen);

private:
    void RemoveAt(size_t index);

    uint32_t m_summary = 0;
    std::vector<Entry> m_entries;
};

class CMap final : public IMap, public QAR::StatsSender {
public:
    static constexpr uint32_t kClassId = QAR::FourCC("_map");

    // Empty and without buckets: Init or Persist gives it its size.
    CMap();
    ~CMap() override;
    CMap(const CMap&) = delete;
    CMap& operator=(const CMap&) = delete;

    // A map of the given size with `reserve` entries of room in each bucket; null when memory runs
    // out.
    static CMap* New(const QAR::Point& size, int32_t reserve);

    QAR::ErrorCat Persist(QAR::IPersistStream* stream) override;
    uint32_t GetClassID() override { return kClassId; }

    void Init(const QAR::Point& size, int32_t reserve) override;
    void GetSize(QAR::Point& out) override { out = m_size; }

    void Enum(IMapArea* area, IMapEnum* visitor) override;
    void EnumLine(const QAR::Point& from, const QAR::Point& to, int32_t halfWidth, IMapEnum* visitor) override;
    void EnumCircle(const QAR::Point& center, int32_t radius, IMapEnum* visitor) override;
    void EnumBox(const QAR::Box& box, IMapEnum* visitor) override;
    void EnumAll(IMapEnum* visitor) override;
    void EnumInvalid(IMapEnum* visitor) override;
    void EnumOutsideBox(const QAR::Box& box, IMapEnum* visitor) override;
    void EnumOutside(IMapEnum* visitor) override;
    // The outside bucket through any area.
    void EnumOutsideInArea(IMapArea* area, IMapEnum* visitor);

    void Collect(IMapArea* area, GameObjectList& out, uint32_t allOf, uint32_t anyOf) override;
    void CollectLine(const QAR::Point& from, const QAR::Point& to, int32_t halfWidth, GameObjectList& out,
                     uint32_t allOf, uint32_t anyOf) override;
    void CollectCircle(const QAR::Point& center, int32_t radius, GameObjectList& out, uint32_t allOf,
                       uint32_t anyOf) override;
    void CollectBox(const QAR::Box& box, GameObjectList& out, uint32_t allOf, uint32_t anyOf) override;
    void CollectAll(GameObjectList& out, uint32_t allOf, uint32_t anyOf) override;
    void CollectInvalid(GameObjectList& out, uint32_t allOf, uint32_t anyOf) override;
    void CollectOutside(GameObjectList& out, uint32_t allOf, uint32_t anyOf) override;

    void Move(GameObject* object, const QAR::Point& newPos) override;
    void Detach(GameObject* object) override;
    void Forget(GameObject* object) override;
    void OnEnumFlagsAdded(GameObject* object, uint32_t flags) override;
    void OnEnumFlagsRemoved(GameObject* object, uint32_t flags) override;
    void QueueDelete(GameObject* object) override;
    void CollectGarbage() override;

    bool TakeMinimapDirtyBox(QAR::Box& out) override;
    void AddMinimapDirty(const QAR::Point& p) override;
    bool TakeBillboardDirtyBox(QAR::Box& out) override;
    void AddBillboardDirty(const QAR::Point& p) override;

    // "Map objects for GC: %d\n" with the number of objects queued since the last collection.
    int WriteStats(char* buffer, int size, float secondsSinceLast, bool flag) override;

    // For tests and statistics: the grid, the bucket of a grid cell, the outside bucket, the
    // invalid store.
    int32_t GetSlotsAcross() const { return m_slotsAcross; }
    int32_t GetSlotsDown() const { return m_slotsDown; }
    const CMapSlot* GetSlot(int32_t column, int32_t row) const;
    const CMapSlot& GetOutsideSlot() const { return m_outside; }
    const std::map<GameObject*, uint32_t>& GetInvalidStore() const { return m_invalid; }

private:
    // The bucket of a valid position (a grid bucket or the outside one); null for the invalid
    // position, whose objects live in the invalid store.
    CMapSlot* SlotOf(const QAR::Point& p);
    bool InsideMap(const QAR::Point& p) const;
    void GrowDirtyBoxes(const QAR::Point& p, uint32_t flags);
    // The map's copy of the object's flags and the bucket holding it (null for the invalid store);
    // null when the map does not hold the object.
    uint32_t* FindStoredFlags(GameObject* object, CMapSlot*& slot);
    void ResetDirtyBoxes();
    // Walks the grid buckets the area touches; false when the visitor stopped.
    bool EnumSlots(IMapArea* area, IMapEnum& visitor);
    // The outside bucket, with position tests when an area is given.
    void WalkOutside(IMapArea* area, IMapEnum& visitor);
    void WalkInvalid(IMapEnum& visitor);
    // Destroys the oldest deferred list and moves the others one step older.
    void RotateDeletions();
    void Clear();
    int64_t SlotTotal() const { return int64_t(m_slotsAcross) * m_slotsDown; }
    // A bucket array for slots across x slots down; false when memory ran out (the map is then
    // left without buckets).
    bool AllocateSlots();
    // The sizes and bucket counts; reading refuses counts that do not fit the size.
    QAR::ErrorCat PersistHeader(QAR::IPersistStream* stream);
    QAR::ErrorCat PersistInvalidStore(QAR::IPersistStream* stream, std::unordered_set<GameObject*>& seen);

    QAR::Point m_size{0, 0, QAR::NoZ};
    QAR::Point m_slotSize{0, 0, 0};
    int32_t m_slotsAcross = 0;
    int32_t m_slotsDown = 0;
    std::vector<GameObject*> m_pendingDelete;
    // The pending count last read under the lock: what the statistics report while the map is busy.
    std::atomic<int32_t> m_statsPending{0};
    // Queued one, two and three collections ago; [2] is the oldest.
    std::vector<GameObject*> m_deferred[3];
    // Ordered by object identity, so the walk order follows the pool.
    std::map<GameObject*, uint32_t> m_invalid;
    // slots across x slots down, row-major; null when the map has no buckets.
    std::unique_ptr<CMapSlot[]> m_slots;
    CMapSlot m_outside;
    QAR::Box m_minimapDirty;
    QAR::Box m_billboardDirty;
    // Kept with the map for its stored format; nothing reads it.
    uint32_t m_coarseCellSize = 0;
};

}  // namespace VYK
