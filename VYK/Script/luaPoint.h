// Point and box script values: full userdata of exactly 12 and 24 bytes holding QAR::Point and
// QAR::Box, recognised by the metatable stored in the script registry under a number key. Every
// binding that takes or returns positions or areas goes through these.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

struct lua_State;

namespace VYK {

// Registry keys of the two metatables (script numbers are 32-bit, so these are negative there).
inline constexpr uint32_t kPointTypeId = 0xB8000001u;
inline constexpr uint32_t kBoxTypeId = 0xB8000002u;

static_assert(sizeof(QAR::Point) == 12, "script points are 12-byte userdata");
static_assert(sizeof(QAR::Box) == 24, "script boxes are 24-byte userdata");

// A new point (box) userdata with the type's metatable on top of the stack; the caller fills the
// returned value before it hands the userdata to scripts.
QAR::Point* PushPoint(lua_State* L);
QAR::Box* PushBox(lua_State* L);

// The userdata's address when the value at index is a full userdata of exactly size bytes whose
// metatable is raw-equal to the registry entry under the number key; null otherwise. Light
// userdata never pass: they have no size, and one metatable serves them all, so any address could
// be made to look like a value. The stack is left as it was.
void* ToTypedUserdata(lua_State* L, int index, uint32_t typeId, size_t size);
// The same for the string key, any size (the owner checks what the block holds).
void* ToNamedUserdata(lua_State* L, int index, const char* typeName);

inline QAR::Point* ToPoint(lua_State* L, int index) {
    return static_cast<QAR::Point*>(ToTypedUserdata(L, index, kPointTypeId, sizeof(QAR::Point)));
}
inline QAR::Box* ToBox(lua_State* L, int index) {
    return static_cast<QAR::Box*>(ToTypedUserdata(L, index, kBoxTypeId, sizeof(QAR::Box)));
}

// The point (box) at the argument, or the script argument error "'point' expected" ("'box'
// expected"), which does not return.
QAR::Point& CheckPoint(lua_State* L, int arg);
QAR::Box& CheckBox(lua_State* L, int arg);

// Build the two metatables in the registry (each its own __index) and, for points, set
// const.InvalidZ; the script API then adds the methods. A second registration replaces the first
// metatable.
void RegisterPointType(lua_State* L);
void RegisterBoxType(lua_State* L);

}  // namespace VYK
