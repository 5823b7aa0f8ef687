// TCP objects of the socket library in three classes: "tcp{master}" (new), "tcp{client}"
// (connected or accepted) and "tcp{server}" (listening), all of the group "tcp{any}".
#include <new>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/LuaSocket/lsaux.h"

namespace LuaSocket {

namespace {

constexpr const char* kMaster = "tcp{master}";
constexpr const char* kClient = "tcp{client}";
constexpr const char* kServer = "tcp{server}";
constexpr const char* kAny = "tcp{any}";

struct Tcp : SocketBase {
    Buffer buf;
};

// A new object of the master class around sock (owned from now on).
Tcp* PushTcp(lua_State* L, Net::Socket sock, const char* className) {
    Tcp* t = new (lua_newuserdata(L, sizeof(Tcp))) Tcp;
    t->sock = sock;
    t->tm = Net::Timeout{};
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
    if (const int err = Net::Accept(server->sock, client->sock, server->tm)) return PushError(L, err);
    return 1;
}

int Bind(lua_State* L) {
    Tcp* t = OfClass(L, kMaster);
    const char* address = luaL_checkstring(L, 2);
    const uint16_t port = uint16_t(luaL_checknumber(L, 3));
    if (const int err = Net::Bind(t->sock, address, port)) return PushError(L, err);
    lua_pushnumber(L, 1);
    return 1;
}

int Connect(lua_State* L) {
    Tcp* t = OfClass(L, kMaster);
    const char* address = luaL_checkstring(L, 2);
    const uint16_t port = uint16_t(luaL_checknumber(L, 3));
    t->tm.MarkStart();
    if (const int err = Net::Connect(t->sock, address, port, t->tm)) return PushError(L, err);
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

int Close(lua_State* L) { return CloseMethod(L, kAny); }
int GetFd(lua_State* L) { return GetFdMethod(L, kAny); }
int SetFd(lua_State* L) { return SetFdMethod(L, kAny); }

int Dirty(lua_State* L) {
    lua_pushboolean(L, Any(L)->buf.Dirty());
    return 1;
}

int GetPeerName(lua_State* L) { return PushName(L, OfClass(L, kClient)->sock, true); }
int GetSockName(lua_State* L) { return PushName(L, Any(L)->sock, false); }
int GetStats(lua_State* L) { return LuaSocket::GetStats(L, OfClass(L, kClient)->buf); }
int SetStats(lua_State* L) { return LuaSocket::SetStats(L, OfClass(L, kClient)->buf); }
int Receive(lua_State* L) { return LuaSocket::Receive(L, OfClass(L, kClient)->buf); }
int Send(lua_State* L) { return LuaSocket::Send(L, OfClass(L, kClient)->buf); }
int SetTimeout(lua_State* L) { return LuaSocket::SetTimeout(L, Any(L)->tm); }
int Shutdown(lua_State* L) { return ShutdownMethod(L, OfClass(L, kClient)->sock); }
int ShutdownServer(lua_State* L) { return ShutdownMethod(L, OfClass(L, kServer)->sock); }

const OptionEntry kOptions[] = {
    {"keepalive", OptionKind::Flag, Net::Flag::KeepAlive},
    {"reuseaddr", OptionKind::Flag, Net::Flag::ReuseAddress},
    {"tcp-nodelay", OptionKind::Flag, Net::Flag::TcpNoDelay},
    {"linger", OptionKind::Linger, Net::Flag::KeepAlive},
    {nullptr, OptionKind::Flag, Net::Flag::KeepAlive},
};

int SetOption(lua_State* L) { return LuaSocket::SetOption(L, Any(L)->sock, kOptions); }

const MethodEntry kMethods[] = {
    {"accept", Accept},
    {"bind", Bind},
    {"close", Close},
    {"connect", Connect},
    {"dirty", Dirty},
    {"getfd", GetFd},
    {"getpeername", GetPeerName},
    {"getsockname", GetSockName},
    {"getstats", GetStats},
    {"setstats", SetStats},
    {"listen", Listen},
    {"receive", Receive},
    {"send", Send},
    {"setfd", SetFd},
    {"setoption", SetOption},
    {"setpeername", Connect},
    {"setsockname", Bind},
    {"settimeout", SetTimeout},
    {"shutdown", Shutdown},
    {"shutdown_server", ShutdownServer},
    {nullptr, nullptr},
};

}  // namespace

void OpenTcp(lua_State* L) {
    static const char* const classes[] = {kMaster, kClient, kServer, nullptr};
    CreateClasses(L, classes, kAny, kMethods);
}

int NewTcp(lua_State* L) {
    Tcp* t = PushTcp(L, Net::kInvalidSocket, kMaster);
    if (const int err = Net::CreateStream(t->sock)) return PushError(L, err);
    return 1;
}

}  // namespace LuaSocket
