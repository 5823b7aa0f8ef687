// Shared parts of the socket library's objects: classes and groups of userdata, the time-limit
// methods, the input buffer with its receive patterns and send ranges, and socket options.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Net/netSocket.h"
#include "VYK/External/Lua/lua.h"

namespace LuaSocket {

struct MethodEntry {
    const char* name;
    lua_CFunction fn;
};

// The start of every socket object's userdata: the descriptor and its time limits.
struct SocketBase {
    Net::Socket sock = Net::kInvalidSocket;
    Net::Timeout tm;
};

// Socket options and how each reads its value.
enum class OptionKind : uint8_t { Flag, Linger, Ttl, Join, Leave };
struct OptionEntry {
    const char* name;
    OptionKind kind;
    Net::Flag flag;  // for OptionKind::Flag
};

// A family of socket classes: the classes, the group they all belong to, their methods and the
// options their setoption knows. Every method is registered with the family as its upvalue, so
// that the methods below serve all families and still check the right group.
struct ClassFamily {
    const char* const* classes;  // ends with null
    const char* group;
    const MethodEntry* methods;  // ends with a null name
    const OptionEntry* options;  // ends with a null name
};

// Methods every socket object has, for the family in upvalue 1; each checks that argument 1
// belongs to the family's group.
int CloseMethod(lua_State* L);
int GetFdMethod(lua_State* L);
int SetFdMethod(lua_State* L);
int GetSockNameMethod(lua_State* L);
// settimeout (value, mode): value nil or negative means no limit, whole seconds otherwise; mode
// "b" (each wait, the default) or "t" (the whole operation).
int SetTimeoutMethod(lua_State* L);
// setoption (name, value): name at 2, value at 3; each option knows how to read its value.
int SetOptionMethod(lua_State* L);

// Creates the metatable of each class of the family (registry key = class name) with the
// methods as __index, close as __gc and __tostring, and marks each class as member of the group.
void CreateClasses(lua_State* L, const ClassFamily& family);
// Gives the userdata at idx the metatable of a class.
void SetClass(lua_State* L, int idx, const char* className);
// The userdata of that class or group at idx, or the argument error "%.35s expected".
void* CheckClass(lua_State* L, int idx, const char* className);
void* CheckGroup(lua_State* L, int idx, const char* group);
// "class: address", the object's __tostring.
int ToString(lua_State* L);

// Buffered stream input and output with transfer statistics.
struct Buffer {
    static constexpr size_t kSize = 8192;
    Net::Socket* sock;
    Net::Timeout* tm;
    int64_t received;
    int64_t sent;
    int64_t birthSeconds;
    size_t first;
    size_t last;
    char data[kSize];

    void Init(Net::Socket* s, Net::Timeout* t);
    bool Dirty() const { return first < last; }
};
// receive (pattern, prefix), send (data, i, j), getstats (), setstats (received, sent, age).
int Receive(lua_State* L, Buffer& buf);
int Send(lua_State* L, Buffer& buf);
int GetStats(lua_State* L, Buffer& buf);
int SetStats(lua_State* L, Buffer& buf);

// The shutdown method: "both" (default), "receive" or "send" by first letter.
int ShutdownMethod(lua_State* L, Net::Socket sock);

// bind (address, port), for setsockname too.
int BindMethod(lua_State* L, Net::Socket sock);

// getpeername and getsockname results: ip, port, or nil and a message.
int PushName(lua_State* L, Net::Socket sock, bool peer);

// Wall-clock seconds since 1970 as a script number.
int32_t NowSeconds();
// Pushes an outcome as nil, message.
int PushError(lua_State* L, int code);

// Socket object constructors and metatables.
void OpenTcp(lua_State* L);
void OpenUdp(lua_State* L);
int NewTcp(lua_State* L);
int NewUdp(lua_State* L);

}  // namespace LuaSocket
