// Objects described by type descriptions: their size and member layout in memory, and conversion
// of one object into another description by member name (the way extended data reaches the
// program's own records). The file reader and writer lay objects out through the same rules.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Granny/grTypes.h"

namespace Granny {

// Bytes of one object of the description in memory (a plain C struct of its members); 0 for none.
int32_t GrannyGetTotalObjectSize(const DataTypeDefinition* type);

// Fills the target's members from the source's members of the same name (case ignored). Numbers
// convert between the integer and float codes (float to integer truncates and saturates); texts
// go only to texts. Members the source lacks, or cannot convert, keep what the target held.
// False when either description or object is missing.
bool GrannyConvertSingleObject(const DataTypeDefinition* sourceType, const void* sourceObject,
                               const DataTypeDefinition* targetType, void* targetObject);

// ---- Layout rules shared by the reader and the writer ----

// Element sizes of a member type code in memory and on disk (a text is a pointer in memory and a
// 32-bit offset on disk); 0 for a code the run-time does not know.
uint32_t MemberMemorySize(int32_t type);
uint32_t MemberDiskSize(int32_t type);
inline uint32_t MemberWidth(const DataTypeDefinition& m) { return m.arrayWidth > 0 ? uint32_t(m.arrayWidth) : 1u; }

// Walks a description's members with their memory offsets: for (MemberLayout l(type); l.Valid(); l.Next()).
class MemberLayout {
public:
    explicit MemberLayout(const DataTypeDefinition* type) : m_member(type) { Place(); }
    bool Valid() const { return m_member && m_member->type != kEndMember; }
    const DataTypeDefinition& Member() const { return *m_member; }
    size_t Offset() const { return m_offset; }
    void Next();
    // After the walk: the object's size, rounded up to its largest alignment.
    size_t Size() const;

private:
    void Place();
    const DataTypeDefinition* m_member;
    size_t m_offset = 0, m_end = 0, m_align = 1;
};

// ASCII case-insensitive equality of two texts (null equals only null).
bool NameEqualNoCase(const char* a, const char* b);

}  // namespace Granny
