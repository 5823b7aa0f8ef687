#include "VYK/Map/mapArea.h"

#include <algorithm>
#include <climits>
#include <new>

#include "QAR/crGeometry.h"

namespace VYK {

using QAR::Box;
using QAR::NoZ;
using QAR::Point;

IMapArea::~IMapArea() = default;
IMapEnum::~IMapEnum() = default;

// ---- Box ----

CMapAreaBox::CMapAreaBox(const Point& min, const Point& max)
    : m_box{Point{min.x, min.y, NoZ}, Point{max.x, max.y, NoZ}} {}

CMapAreaBox* CMapAreaBox::New(const Point& min, const Point& max) { return new (std::nothrow) CMapAreaBox(min, max); }

int CMapAreaBox::TestSlotRect(const Box& rect) const { return Box::Overlap(rect, m_box); }

// ---- Circle ----

CMapAreaCircle* CMapAreaCircle::New(const Point& center, int32_t radius) {
    return new (std::nothrow) CMapAreaCircle(center, radius);
}

void CMapAreaCircle::Init(const Point& center, int32_t radius) {
    m_center = Point{center.x, center.y, NoZ};
    m_radius = radius;
    m_bounds = Box{Point{center.x - radius, center.y - radius, NoZ}, Point{center.x + radius, center.y + radius, NoZ}};
}

bool CMapAreaCircle::Contains(const Point& p) const { return QAR::PointInCircle2D(p, m_center, m_radius); }

int CMapAreaCircle::TestSlotRect(const Box& rect) const { return QAR::BoxIntersectsCircle2D(rect, m_center, m_radius); }

// ---- Line ----

namespace {
// Half sides whose squares sum safely in 64 bits.
constexpr int64_t kMaxQuickHalfSide = int64_t(1) << 31;
}  // namespace

CMapAreaLine* CMapAreaLine::New(const Point& from, const Point& to, int32_t halfWidth) {
    return new (std::nothrow) CMapAreaLine(from, to, halfWidth);
}

void CMapAreaLine::Init(const Point& from, const Point& to, int32_t halfWidth) {
    m_from = Point{from.x, from.y, NoZ};
    m_to = Point{to.x, to.y, NoZ};
    m_halfWidth = halfWidth;
}

void CMapAreaLine::GetBounds(Box& out) const {
    const Point lo = Point::Min(m_from, m_to), hi = Point::Max(m_from, m_to);
    out = Box{Point{lo.x - m_halfWidth, lo.y - m_halfWidth, NoZ}, Point{hi.x + m_halfWidth, hi.y + m_halfWidth, NoZ}};
}

bool CMapAreaLine::Contains(const Point& p) const { return WithinSegmentDistance2D(m_from, m_to, p, m_halfWidth); }

int CMapAreaLine::TestSlotRect(const Box& rect) const {
    // Most buckets within a long line's bounds lie far from it. One distance from the bucket's
    // centre settles those: beyond the half width plus the centre's reach to every corner, no
    // point of the bucket (edges and corners included) comes near the segment, and the full test
    // would answer 0 as well.
    const int64_t cx = rect.min.x + (int64_t(rect.max.x) - rect.min.x) / 2;
    const int64_t cy = rect.min.y + (int64_t(rect.max.y) - rect.min.y) / 2;
    const int64_t hx = std::max(cx - rect.min.x, int64_t(rect.max.x) - cx);
    const int64_t hy = std::max(cy - rect.min.y, int64_t(rect.max.y) - cy);
    if (hx <= kMaxQuickHalfSide && hy <= kMaxQuickHalfSide) {
        const int64_t reach = int64_t(m_halfWidth) + int64_t(QAR::IntSqrt64(uint64_t(hx * hx + hy * hy))) + 1;
        if (m_halfWidth >= 0 && reach <= INT32_MAX &&
            !WithinSegmentDistance2D(m_from, m_to, Point{int32_t(cx), int32_t(cy), NoZ}, int32_t(reach))) {
            return kSlotOutside;
        }
    }
    return QAR::BoxCapsuleOverlap2D(rect, m_from, m_to, m_halfWidth);
}

// ---- Exact distance test ----

namespace {

using U128 = unsigned __int128;

struct U256 {
    U128 hi;
    U128 lo;
};

// Full product of two 128-bit values from four 64-bit partial products.
U256 Mul(U128 a, U128 b) {
    const uint64_t a0 = uint64_t(a), a1 = uint64_t(a >> 64), b0 = uint64_t(b), b1 = uint64_t(b >> 64);
    const U128 p00 = U128(a0) * b0, p01 = U128(a0) * b1, p10 = U128(a1) * b0, p11 = U128(a1) * b1;
    const U128 mid = (p00 >> 64) + uint64_t(p01) + uint64_t(p10);
    return U256{p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64), (mid << 64) | uint64_t(p00)};
}

bool LessEqual(const U256& a, const U256& b) { return a.hi < b.hi || (a.hi == b.hi && a.lo <= b.lo); }

U128 Abs(__int128 v) { return v < 0 ? U128(-v) : U128(v); }

}  // namespace

bool WithinSegmentDistance2D(const Point& a, const Point& b, const Point& p, int32_t r) {
    // Differences of 32-bit coordinates take 33 bits, their squares and dot products 67: the
    // comparisons below are carried out in 128 and 256 bits so that no distance is cut.
    const __int128 dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    const __int128 px = int64_t(p.x) - a.x, py = int64_t(p.y) - a.y;
    const U128 r2 = U128(int64_t(r) * r);
    const __int128 k = px * dx + py * dy;
    const __int128 dd = dx * dx + dy * dy;
    if (k <= 0 || dd == 0) return U128(px * px + py * py) <= r2;
    if (k >= dd) {
        const __int128 qx = int64_t(p.x) - b.x, qy = int64_t(p.y) - b.y;
        return U128(qx * qx + qy * qy) <= r2;
    }
    // The projection falls inside the segment: distance² = cross² / dd.
    const U128 cross = Abs(px * dy - py * dx);
    // Map-sized coordinates keep both products within 128 bits: one multiplication each.
    if ((cross >> 63) == 0 && (U128(dd) >> 64) == 0) return cross * cross <= r2 * U128(dd);
    return LessEqual(Mul(cross, cross), Mul(r2, U128(dd)));
}

}  // namespace VYK
