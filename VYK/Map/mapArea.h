// Areas and visitors of object-map queries: an area (box, circle, or a line with a half width: a
// capsule) says which map buckets may hold matching positions and whether one position matches; a
// visitor supplies enumeration-flag masks, receives each matching object and may stop the walk.
// The map builds areas on the stack for its shortcut queries; callers that keep one use New.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {

class GameObject;

// How a bucket rectangle relates to an area (IMapArea::TestSlotRect).
enum SlotTest : int {
    kSlotOutside = 0,  // no position in it can match: the bucket is skipped
    kSlotInside = 1,   // every position in it matches: visited without position tests
    kSlotPartly = 2,   // some may match: each position is tested with Contains
};

class IMapArea {
public:
    virtual ~IMapArea();
    // Min inclusive, max exclusive, z unset.
    virtual void GetBounds(QAR::Box& out) const = 0;
    // x and y only.
    virtual bool Contains(const QAR::Point& p) const = 0;
    // A SlotTest for a bucket rectangle.
    virtual int TestSlotRect(const QAR::Box& rect) const = 0;
};

// Visit's answer that ends the whole walk; any other answer continues it.
inline constexpr int kMapEnumStop = 2;

class IMapEnum {
public:
    virtual ~IMapEnum();
    virtual int Visit(GameObject* object) = 0;
    // Every bit must be set; the live bit (bit 0, which every registered object carries) is
    // always added.
    virtual uint32_t GetAllOfMask() { return 1u; }
    // At least one bit must be set; 0 counts as the live bit.
    virtual uint32_t GetAnyOfMask() { return 0xFFFFFFFFu; }
    // No bit may be set. Tested on each object's stored flags, never on a bucket's summary (a
    // bucket holding one such object may hold others).
    virtual uint32_t GetNoneOfMask() { return 0; }
};

class CMapAreaBox final : public IMapArea {
public:
    CMapAreaBox(const QAR::Point& min, const QAR::Point& max);
    // On the heap, for callers that keep the area; null when memory runs out.
    static CMapAreaBox* New(const QAR::Point& min, const QAR::Point& max);

    void GetBounds(QAR::Box& out) const override { out = m_box; }
    bool Contains(const QAR::Point& p) const override { return m_box.Contains2D(p); }
    int TestSlotRect(const QAR::Box& rect) const override;

private:
    QAR::Box m_box;
};

class CMapAreaCircle final : public IMapArea {
public:
    CMapAreaCircle(const QAR::Point& center, int32_t radius) { Init(center, radius); }
    static CMapAreaCircle* New(const QAR::Point& center, int32_t radius);
    void Init(const QAR::Point& center, int32_t radius);

    void GetBounds(QAR::Box& out) const override { out = m_bounds; }
    // The boundary counts as inside; exact for every radius.
    bool Contains(const QAR::Point& p) const override;
    int TestSlotRect(const QAR::Box& rect) const override;

private:
    QAR::Point m_center;
    int32_t m_radius = 0;
    QAR::Box m_bounds;
};

// The points within a half width of a segment: a capsule.
class CMapAreaLine final : public IMapArea {
public:
    CMapAreaLine(const QAR::Point& from, const QAR::Point& to, int32_t halfWidth) { Init(from, to, halfWidth); }
    static CMapAreaLine* New(const QAR::Point& from, const QAR::Point& to, int32_t halfWidth);
    void Init(const QAR::Point& from, const QAR::Point& to, int32_t halfWidth);

    void GetBounds(QAR::Box& out) const override;
    // The exact squared distance to the segment against the squared half width.
    bool Contains(const QAR::Point& p) const override;
    // Also answers 2 for a segment that crosses the rectangle with both ends outside it.
    int TestSlotRect(const QAR::Box& rect) const override;

private:
    QAR::Point m_from;
    QAR::Point m_to;
    int32_t m_halfWidth = 0;
};

// Whether the squared 2D distance from p to the segment a-b is at most r². Exact for all 32-bit
// coordinates: the squared distance of far-apart points needs more than 64 bits.
bool WithinSegmentDistance2D(const QAR::Point& a, const QAR::Point& b, const QAR::Point& p, int32_t r);

// The effective masks of a walk. Bit 0 is the live bit every registered object carries, so it is
// always required; an any-of mask of 0 means "no constraint" and becomes that bit. Pass tests a
// bucket's summary or an object's flags; Admits, for one object, also the none-of mask.
struct EnumMasks {
    uint32_t allOf;
    uint32_t anyOf;
    uint32_t noneOf = 0;

    EnumMasks(uint32_t all, uint32_t any) : allOf(all | 1u), anyOf(any ? any : 1u) {}
    explicit EnumMasks(IMapEnum& visitor) : EnumMasks(visitor.GetAllOfMask(), visitor.GetAnyOfMask()) {
        noneOf = visitor.GetNoneOfMask();
    }

    bool Pass(uint32_t flags) const { return (flags & allOf) == allOf && (flags & anyOf) != 0; }
    bool Admits(uint32_t flags) const { return Pass(flags) && !(flags & noneOf); }
};

}  // namespace VYK
