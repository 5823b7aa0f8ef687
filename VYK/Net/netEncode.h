// The compact encoding of the lockstep messages that peers exchange: any sequence of script values
// as one byte string of tagged values (numbers in the shortest biased little-endian field, seven
// message names as single bytes, game objects as handles the receiver resolves through the
// scripts' tables). The writer and the reader work on the script stack; the reader distrusts every
// byte it is given, since a peer sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;

namespace VYK {

// The tag byte that begins every encoded value.
enum NetTag : uint8_t {
    kNetNoValue = 0,  // a function, thread or light userdata: the receiver stops here
    kNetNil = 1,
    kNetZero = 2,
    kNetInt8 = 3,
    kNetInt16 = 4,
    kNetInt24 = 5,
    kNetInt32 = 6,
    kNetString8 = 7,
    kNetString16 = 8,
    kNetString32 = 9,
    kNetEmptyString = 10,
    kNetTableBegin = 11,
    kNetTableEnd = 12,
    kNetPoint16 = 13,
    kNetPoint16Z = 14,
    kNetPoint32 = 15,
    kNetPoint32Z = 16,
    kNetTrue = 17,
    kNetFalse = 18,
    kNetSyncHandle16 = 19,
    kNetSyncHandle32 = 20,
    kNetNetHandle16 = 21,
    kNetNetHandle32 = 22,
    kNetAuthority = 23,
    kNetFirstName = 100,  // "Tick" .. "CheckHash": tags 100 to 106
};

// Tables deeper than this many levels below a message value travel as empty tables.
inline constexpr int kNetWriteDepth = 9;
// Tables nested more deeply than this are refused when read; the writer nests ten at most.
inline constexpr int kNetReadNesting = 16;

// Appends the encodings of the stack values at indices first..last. Object tables are recognised
// through `class` and the global `g_Classes`, read with metamethods: an error raised there passes
// to the caller. A table that holds itself under k keys encodes to about k^9 values, so the
// output stops once it passes limit bytes: false then, with out cut short.
[[nodiscard]] bool NetWriteValues(lua_State* L, int first, int last, std::string& out, size_t limit = SIZE_MAX);

// Decodes values from the start of the bytes and pushes them until the end or the first value that
// cannot be decoded (a bad tag, a field past the end, a table nested too deeply, or no stack room
// left); returns how many it pushed. Handles are resolved through `Network.SyncHandles` and
// `Network.PlayerResolve`, whose errors pass to the caller. The bytes must stay put meanwhile.
int NetReadValues(lua_State* L, const char* data, size_t size);

}  // namespace VYK
