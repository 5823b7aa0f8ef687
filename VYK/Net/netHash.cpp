// The lockstep hashes over strings and script values.
#include "VYK/Net/netHash.h"

#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaPoint.h"

namespace VYK {

namespace {

uint32_t RotateLeft(uint32_t h) { return h << 1 | h >> 31; }

uint32_t SignedByte(char c) { return uint32_t(int32_t(int8_t(static_cast<unsigned char>(c)))); }

// The part of one value (read in bulk) in the hash, after the rotation every value gets.
uint32_t HashValue(lua_State* L, int index, const lua_HostValue& value, uint32_t h) {
    // Numbers and strings make most of a message: tested first, without the table jump.
    if (value.type == LUA_TNUMBER) return h ^ uint32_t(value.number);
    if (value.type == LUA_TSTRING) return NetHashBytes(h, value.text, value.length);
    switch (value.type) {
    case LUA_TNIL: return h ^ 0x65u;
    case LUA_TBOOLEAN: return h ^ (value.number ? 10u : 1u);
    case LUA_TTABLE: {
        lua_pushstring(L, "SyncHandle");
        lua_rawget(L, index);
        // A numeric string counts as its number, anything else as 0.
        if (!lua_isnil(L, -1)) h ^= uint32_t(lua_tointeger(L, -1));
        lua_pop(L, 1);
        return h;
    }
    case LUA_TUSERDATA:
        if (const QAR::Point* p = ToPoint(L, index)) return h ^ uint32_t(p->y ^ p->x);
        return h;
    default: return h;
    }
}

}  // namespace

uint32_t NetHashBytes(uint32_t h, const char* text, size_t length) {
    if (length == 0) return h;
    h = RotateLeft(h);  // the ending zero
    for (size_t i = length - 1; i >= 1; --i) h = RotateLeft(h) ^ SignedByte(text[i]);
    return h;
}

uint32_t NetHashValues(lua_State* L, int first, int last) {
    uint32_t h = 0;
    // A chunk of values per host call; tables and userdata look further themselves.
    constexpr int kChunk = 16;
    lua_HostValue values[kChunk];
    for (int index = first; index <= last; index += kChunk) {
        const int count = last - index + 1 < kChunk ? last - index + 1 : kChunk;
        lua_readvalues(L, index, count, values);
        for (int i = 0; i < count; ++i) h = HashValue(L, index + i, values[i], RotateLeft(h));
    }
    return h;
}

}  // namespace VYK
