// Map visitors of the script queries over object surfaces: the nearest surface of a kind along a
// segment, the first building scaffold a segment meets, the surfaces in a box as script tables, the
// count of visible buildings, and the removal of duplicated permanent objects.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crSpace.h"
#include "VYK/Map/mapArea.h"
#include "VYK/World/geObjectKey.h"

struct lua_State;

namespace VYK {

// Objects a segment meets on their surfaces of one kind: the nearest one and where. Objects with
// any game-object flag of the exclusion mask are passed over.
class EnumIntersectSurfaces final : public IMapEnum {
public:
    EnumIntersectSurfaces(const QAR::Vec3f& start, const QAR::Vec3f& end, const IMapArea& area, int kind,
                          uint32_t excludedFlags);
    int Visit(GameObject* object) override;

    GameObject* GetObject() const { return m_object; }
    const QAR::Vec3f& GetHit() const { return m_hit; }

private:
    QAR::Vec3f m_start, m_end;
    const IMapArea& m_area;
    int m_kind;
    uint32_t m_excluded;
    GameObject* m_object = nullptr;
    QAR::Vec3f m_hit;
};

// The first building whose scaffold heights (surfaces as boxes) the segment meets; the walk stops
// there.
class EnumIntersectBuildingScafHeight final : public IMapEnum {
public:
    EnumIntersectBuildingScafHeight(const QAR::Vec3f& start, const QAR::Vec3f& end, const IMapArea& area,
                                    uint32_t excludedFlags);
    int Visit(GameObject* object) override;
    uint32_t GetAllOfMask() override;

    GameObject* GetObject() const { return m_object; }
    const QAR::Vec3f& GetHit() const { return m_hit; }

private:
    QAR::Vec3f m_start, m_end;
    const IMapArea& m_area;
    uint32_t m_excluded;
    GameObject* m_object = nullptr;
    QAR::Vec3f m_hit;
};

// Appends the surfaces of the kinds in the mask of every object whose surfaces may reach into the
// box to the script table at the stack index, each as a table of its three corners (points), in
// the order visited and by kind.
class EnumAddSurfacesToTable final : public IMapEnum {
public:
    EnumAddSurfacesToTable(lua_State* L, int tableIndex, const QAR::Box& area, uint32_t kindMask);
    int Visit(GameObject* object) override;

private:
    lua_State* m_L;
    int m_table;
    int m_next;
    QAR::Box m_area;
    uint32_t m_kinds;
};

// Collects the key of every permanent object (position, class, scale, axis, angle); equal keys
// are duplicates placed twice, of which only the first visited is kept.
class CleanupDataCollectEnum final : public IMapEnum {
public:
    int Visit(GameObject* object) override;
    // Destroys every object whose key equals the one before it in key order.
    void DestroyDuplicates();

private:
    std::vector<ObjectKey> m_keys;
};

// Counts the visible buildings visited.
class BuildingsEnum final : public IMapEnum {
public:
    int Visit(GameObject*) override {
        ++count;
        return 1;
    }
    uint32_t GetAllOfMask() override;
    int32_t count = 0;
};

}  // namespace VYK
