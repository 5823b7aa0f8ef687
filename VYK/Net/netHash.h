// The hashes by which lockstep peers compare their state: a string hash and a hash over a sequence
// of script values (numbers, strings, booleans, object tables by their sync handle, points). Both
// take bytes as signed 8-bit numbers on every machine, so peers agree whatever their char is.
#pragma once

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace VYK {

// Continues h over the text: for the positions length down to 1 (the position length being the
// zero that ends the text), h = (h rotated left by one) XOR the byte sign-extended. The first byte
// takes no part, so a one-byte string hashes to 0.
uint32_t NetHashBytes(uint32_t h, const char* text, size_t length);

inline uint32_t NetHashString(const char* text, size_t length) { return NetHashBytes(0, text, length); }

// The hash over the stack values at indices first..last; 0 for none.
uint32_t NetHashValues(lua_State* L, int first, int last);

}  // namespace VYK
