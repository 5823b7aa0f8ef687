// Object layout and conversion by member name.
#include "Platform/Granny/grObject.h"

#include <cmath>
#include <cstring>

namespace Granny {

// Lays out objects from their type descriptions and copies values between two descriptions by
// name. MemberLayout places each member at a multiple of its element size. Conversion walks the
// target that way and searches the source afresh for each member, so the two may order their
// members differently. A code of size 0 takes no room and is not converted.
uint32_t MemberMemorySize(int32_t type) {
    switch (type) {
    case kStringMember: return sizeof(const char*);
    case kReal32Member:
    case kInt32Member: return 4;
    case kInt16Member: return 2;
    case kUInt8Member:
    case kNormalUInt8Member:
    case kUNormUInt8Member: return 1;
    default: return 0;
    }
}

uint32_t MemberDiskSize(int32_t type) { return type == kStringMember ? 4u : MemberMemorySize(type); }

void MemberLayout::Place() {
    if (!Valid()) return;
    const size_t align = MemberMemorySize(m_member->type) ? MemberMemorySize(m_member->type) : 1;
    // Rounds up to the element size: after three bytes m_end is 3, so a float lands at (3 + 3) / 4
    // * 4 = 4 and ends at 8.
    m_offset = (m_end + align - 1) / align * align;
    m_end = m_offset + size_t(MemberMemorySize(m_member->type)) * MemberWidth(*m_member);
    if (align > m_align) m_align = align;
}

void MemberLayout::Next() {
    // Call only while Valid() holds, or the walk runs past the end marker.
    ++m_member;
    Place();
}

// Tail padding keeps the next object of an array aligned: an end of 9 with alignment 4 gives 12.
size_t MemberLayout::Size() const { return (m_end + m_align - 1) / m_align * m_align; }

int32_t GrannyGetTotalObjectSize(const DataTypeDefinition* type) {
    MemberLayout l(type);
    while (l.Valid()) l.Next();
    return int32_t(l.Size());
}

bool NameEqualNoCase(const char* a, const char* b) {
    if (!a || !b) return a == b;
    for (;; ++a, ++b) {
        const char x = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
        const char y = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
        // Bytes outside A to Z must match exactly, so accented UTF-8 letters stay case-sensitive.
        if (x != y) return false;
        if (!x) return true;
    }
}

namespace {

double LoadNumber(int32_t type, const uint8_t* p) {
    switch (type) {
    case kReal32Member: { float f; std::memcpy(&f, p, 4); return f; }
    case kInt32Member: { int32_t i; std::memcpy(&i, p, 4); return i; }
    case kInt16Member: { int16_t s; std::memcpy(&s, p, 2); return s; }
    default: return *p;
    }
}

// Float to integer truncates toward zero and saturates at the type's ends; not-a-number gives 0.
double Saturate(double v, double lo, double hi) {
    // Not-a-number would slip through both comparisons below, and casting it to an integer is
    // undefined. For a byte, 300.7 becomes 300, then 255.
    if (std::isnan(v)) return 0;
    v = std::trunc(v);
    return v < lo ? lo : v > hi ? hi : v;
}

void StoreNumber(int32_t type, uint8_t* p, double v) {
    switch (type) {
    case kReal32Member: { const float f = float(v); std::memcpy(p, &f, 4); break; }
    case kInt32Member: { const int32_t i = int32_t(Saturate(v, INT32_MIN, INT32_MAX)); std::memcpy(p, &i, 4); break; }
    case kInt16Member: { const int16_t s = int16_t(Saturate(v, INT16_MIN, INT16_MAX)); std::memcpy(p, &s, 2); break; }
    default: *p = uint8_t(Saturate(v, 0, 255)); break;
    }
}

const DataTypeDefinition* FindMember(const DataTypeDefinition* type, const char* name, size_t& offset) {
    for (MemberLayout l(type); l.Valid(); l.Next()) {
        if (NameEqualNoCase(l.Member().name, name)) {
            // Set only on a match; among duplicate names the first member wins.
            offset = l.Offset();
            return &l.Member();
        }
    }
    return nullptr;
}

void ConvertMember(const DataTypeDefinition& from, const uint8_t* src, const DataTypeDefinition& to, uint8_t* dst) {
    const bool fromText = from.type == kStringMember, toText = to.type == kStringMember;
    if (fromText != toText || !MemberMemorySize(from.type) || !MemberMemorySize(to.type)) return;
    // Only elements both sides have are copied: a source of 3 leaves the fourth of a target of 4
    // untouched.
    const uint32_t n = MemberWidth(from) < MemberWidth(to) ? MemberWidth(from) : MemberWidth(to);
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* s = src + size_t(i) * MemberMemorySize(from.type);
        uint8_t* d = dst + size_t(i) * MemberMemorySize(to.type);
        // Copies the pointer, not the characters, so the source's text must outlive the target's
        // use of it.
        if (toText) std::memcpy(d, s, sizeof(const char*));
        else StoreNumber(to.type, d, LoadNumber(from.type, s));
    }
}

}  // namespace

bool GrannyConvertSingleObject(const DataTypeDefinition* sourceType, const void* sourceObject,
                               const DataTypeDefinition* targetType, void* targetObject) {
    if (!sourceType || !sourceObject || !targetType || !targetObject) return false;
    for (MemberLayout l(targetType); l.Valid(); l.Next()) {
        size_t from = 0;
        const DataTypeDefinition* source = FindMember(sourceType, l.Member().name, from);
        if (source)
            ConvertMember(*source, static_cast<const uint8_t*>(sourceObject) + from, l.Member(),
                          static_cast<uint8_t*>(targetObject) + l.Offset());
    }
    // True even when no member matched.
    return true;
}

}  // namespace Granny
