// Map visitors of the script queries over object surfaces: the nearest surface of a kind along a
// segment, the first building scaffold a segment meets, and the count of visible buildings.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"
#include "QAR/crSpace.h"
#include "VYK/Map/mapArea.h"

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
