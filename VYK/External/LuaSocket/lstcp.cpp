// TCP objects of the socket library in three classes: "tcp{master}" (new), "tcp{client}"
// (connected or accepted) and "tcp{server}" (listening), all of the group "tcp{any}".
#include <new>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/LuaSocket/lsaux.h"

namespace LuaSocket {

namespace {

// Gives scripts a stream socket as a userdata whose class follows its state: socket.tcp makes a
// master, a successful connect turns it into a client and a successful listen into a server, while
// accept makes a new client. The classes share one method table, so the class check at the head of
// a method decides whether the object may use it. Net does the socket work, and failures go back
// to the script through PushError.
constexpr const char* kMaster = "tcp{master}";
constexpr const char* kClient = "tcp{client}";
constexpr const char* kServer = "tcp{server}";
constexpr const char* kAny = "tcp{any}";

// The buffer is given the addresses of sock and tm in its own object, so a Tcp has to stay where
// it was constructed and must not be copied.
struct Tcp : SocketBase {
    Buffer buf;
};

// A new object of the master class around sock (owned from now on).
Tcp* PushTcp(lua_State* L, Net::Socket sock, const char* className) {
    Tcp* t = new (lua_newuserdata(L, sizeof(Tcp))) Tcp;
    t->sock = sock;
    t->buf.Init(&t->sock, &t->tm);
    SetClass(L, -1, className);
    return t;
}

Tcp* Any(lua_State* L) { return static_cast<Tcp*>(CheckGroup(L, 1, kAny)); }
Tcp* OfClass(lua_State* L, const char* c) { return static_cast<Tcp*>(CheckClass(L, 1, c)); }

int Accept(lua_State* L) {
    Tcp* server = OfClass(L, kServer);
    server->tm.MarkStart();
    // The object exists before the descriptor, so no descriptor is lost when memory runs out.
    Tcp* client = PushTcp(L, Net::kInvalidSocket, kClient);
    // On failure Lua takes just the values that PushError counts from the top of the stack; the
    // client object below them is left to the collector.
    if (const int err = Net::Accept(server->sock, client->sock, server->tm)) return PushError(L, err);
    return 1;
}

int Bind(lua_State* L) { return BindMethod(L, OfClass(L, kMaster)->sock); }

int Connect(lua_State* L) {
    Tcp* t = OfClass(L, kMaster);
    const char* address = luaL_checkstring(L, 2);
    const uint16_t port = uint16_t(luaL_checknumber(L, 3));
    t->tm.MarkStart();
    if (const int err = Net::Connect(t->sock, address, port, t->tm)) return PushError(L, err);
    // The class changes after success alone: a failed connect leaves a master that still passes
    // the check above, and a connected object no longer does.
    SetClass(L, 1, kClient);
    lua_pushnumber(L, 1);
    return 1;
}

int Listen(lua_State* L) {
    Tcp* t = OfClass(L, kMaster);
    const int backlog = luaL_optint(L, 2, 32);
    if (const int err = Net::Listen(t->sock, backlog)) return PushError(L, err);
    SetClass(L, 1, kServer);
    lua_pushnumber(L, 1);
    return 1;
}

// Accepts the whole group because select calls dirty on listening sockets too; a check for the
// client class would raise an error there.
int Dirty(lua_State* L) {
    lua_pushboolean(L, Any(L)->buf.Dirty());
    return 1;
}

int GetPeerName(lua_State* L) { return PushName(L, OfClass(L, kClient)->sock, true); }
// The qualified name picks the library's function on a buffer, not the method being defined here.
int GetStats(lua_State* L) { return LuaSocket::GetStats(L, OfClass(L, kClient)->buf); }
int SetStats(lua_State* L) { return LuaSocket::SetStats(L, OfClass(L, kClient)->buf); }
int Receive(lua_State* L) { return LuaSocket::Receive(L, OfClass(L, kClient)->buf); }
int Send(lua_State* L) { return LuaSocket::Send(L, OfClass(L, kClient)->buf); }
int Shutdown(lua_State* L) { return ShutdownMethod(L, OfClass(L, kClient)->sock); }
int ShutdownServer(lua_State* L) { return ShutdownMethod(L, OfClass(L, kServer)->sock); }

const OptionEntry kOptions[] = {
    {"keepalive", OptionKind::Flag, Net::Flag::KeepAlive},
    {"reuseaddr", OptionKind::Flag, Net::Flag::ReuseAddress},
    {"tcp-nodelay", OptionKind::Flag, Net::Flag::TcpNoDelay},
    {"linger", OptionKind::Linger, Net::Flag::KeepAlive},
    {nullptr, OptionKind::Flag, Net::Flag::KeepAlive},
};

const MethodEntry kMethods[] = {
    {"accept", Accept},
    {"bind", Bind},
    {"close", CloseMethod},
    {"connect", Connect},
    {"dirty", Dirty},
    {"getfd", GetFdMethod},
    {"getpeername", GetPeerName},
    {"getsockname", GetSockNameMethod},
    {"getstats", GetStats},
    {"setstats", SetStats},
    {"listen", Listen},
    {"receive", Receive},
    {"send", Send},
    {"setfd", SetFdMethod},
    {"setoption", SetOptionMethod},
    {"setpeername", Connect},
    {"setsockname", Bind},
    {"settimeout", SetTimeoutMethod},
    {"shutdown", Shutdown},
    {"shutdown_server", ShutdownServer},
    {nullptr, nullptr},
};

const char* const kClasses[] = {kMaster, kClient, kServer, nullptr};
const ClassFamily kFamily = {kClasses, kAny, kMethods, kOptions};

}  // namespace

void OpenTcp(lua_State* L) { CreateClasses(L, kFamily); }

int NewTcp(lua_State* L) {
    // Made without a descriptor first, as in Accept: if the userdata cannot be allocated, no open
    // socket is lost.
    Tcp* t = PushTcp(L, Net::kInvalidSocket, kMaster);
    if (const int err = Net::CreateStream(t->sock)) return PushError(L, err);
    return 1;
}

}  // namespace LuaSocket
