// UDP objects of the socket library: "udp{unconnected}" (sendto, receivefrom) and
// "udp{connected}" (send, getpeername), both of the group "udp{any}".
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/LuaSocket/lsaux.h"

namespace LuaSocket {

namespace {

// Gives scripts datagram sockets as userdata in two classes, between which setpeername moves the
// same object. Both sends end in SendDatagram and both receives in ReceiveDatagram; these mark the
// start on the object's timer, make one Net call and push either the result or nil and a text.
// Unlike the TCP object this one has no input buffer, so each call deals with one datagram.
constexpr const char* kUnconnected = "udp{unconnected}";
constexpr const char* kConnected = "udp{connected}";
constexpr const char* kAny = "udp{any}";
constexpr size_t kDatagramSize = 8192;

using Udp = SocketBase;

Udp* Any(lua_State* L) { return static_cast<Udp*>(CheckGroup(L, 1, kAny)); }
Udp* OfClass(lua_State* L, const char* c) { return static_cast<Udp*>(CheckClass(L, 1, c)); }

// A closed "connection" on a datagram socket means the peer refused the datagram.
int PushUdpError(lua_State* L, int err) {
    lua_pushnil(L);
    lua_pushstring(L, err == Net::kClosed ? "refused" : Net::ErrorText(err));
    return 2;
}

// The size argument: at most one datagram; a negative size counts as the largest.
size_t DatagramCount(lua_State* L) {
    const lua_Number n = luaL_optnumber(L, 2, lua_Number(kDatagramSize));
    // The sign is tested before the cast, since converting a negative floating value to an
    // unsigned type is undefined. A size of 100 stays 100, while 10000 and -1 both give 8192.
    return n < 0 ? kDatagramSize : std::min(size_t(n), kDatagramSize);
}

// One datagram to ip:port, or to the connected peer when ip is null.
int SendDatagram(lua_State* L, Udp* u, const char* data, size_t count, const char* ip, uint16_t port) {
    u->tm.MarkStart();
    size_t sent = 0;
    if (const int err = Net::SendTo(u->sock, data, count, sent, ip, port, u->tm)) return PushUdpError(L, err);
    // The count may be 0, which is true in Lua, so a script tells failure by the nil and not by
    // the number.
    lua_pushnumber(L, lua_Number(sent));
    return 1;
}

int Send(lua_State* L) {
    Udp* u = OfClass(L, kConnected);
    size_t count = 0;
    const char* data = luaL_checklstring(L, 2, &count);
    return SendDatagram(L, u, data, count, nullptr, 0);
}

int SendTo(lua_State* L) {
    Udp* u = OfClass(L, kUnconnected);
    size_t count = 0;
    const char* data = luaL_checklstring(L, 2, &count);
    const char* ip = luaL_checkstring(L, 3);
    const uint16_t port = uint16_t(luaL_checknumber(L, 4));
    // luaL_argerror does not return: a bad address raises a Lua error instead of giving nil and a
    // text, and nothing is sent.
    if (!Net::IsDottedAddress(ip)) luaL_argerror(L, 3, "invalid ip address");
    return SendDatagram(L, u, data, count, ip, port);
}

// One datagram; with the sender's address and port when asked.
int ReceiveDatagram(lua_State* L, Udp* u, bool withSender) {
    const size_t count = DatagramCount(L);
    // DatagramCount caps count at the size of this array, so both must keep using the same
    // constant.
    char data[kDatagramSize];
    std::string ip;
    uint16_t port = 0;
    size_t got = 0;
    u->tm.MarkStart();
    if (const int err = Net::RecvFrom(u->sock, data, count, got, ip, port, u->tm)) return PushUdpError(L, err);
    // Pushed with its length because a datagram may hold zero bytes; an empty one gives an empty
    // string, not nil.
    lua_pushlstring(L, data, got);
    if (!withSender) return 1;
    lua_pushstring(L, ip.c_str());
    lua_pushnumber(L, port);
    return 3;
}

// Works in both classes; on an unconnected socket the sender is dropped, and receivefrom is the
// call that returns it.
int Receive(lua_State* L) { return ReceiveDatagram(L, Any(L), false); }
int ReceiveFrom(lua_State* L) { return ReceiveDatagram(L, OfClass(L, kUnconnected), true); }

// setpeername (address, port) connects; the address "*" dissolves the connection.
int SetPeerName(lua_State* L) {
    Udp* u = Any(L);
    const char* address = luaL_checkstring(L, 2);
    const bool connecting = std::strcmp(address, "*") != 0;
    // The port is required for connecting and optional with "*", so setpeername("*") is a complete
    // call.
    const uint16_t port = uint16_t(connecting ? luaL_checknumber(L, 3) : luaL_optnumber(L, 3, 0));
    u->tm.MarkStart();
    const int err = connecting ? Net::Connect(u->sock, address, port, u->tm) : Net::Disconnect(u->sock);
    // Returning before SetClass keeps the object in the class it had. The "refused" wording of
    // sends and receives is not applied here.
    if (err) return PushError(L, err);
    SetClass(L, 1, connecting ? kConnected : kUnconnected);
    lua_pushnumber(L, 1);
    return 1;
}

// A connected object fails this check; it has to be dissolved with setpeername("*") before its
// local address can be set.
int SetSockName(lua_State* L) { return BindMethod(L, OfClass(L, kUnconnected)->sock); }

// Datagram sockets keep no input buffer.
int Dirty(lua_State* L) {
    // Called for its check alone. The false answer below makes select leave the socket in its read
    // set and wait on it.
    Any(L);
    lua_pushboolean(L, 0);
    return 1;
}

int GetPeerName(lua_State* L) { return PushName(L, OfClass(L, kConnected)->sock, true); }

const OptionEntry kOptions[] = {
    {"dontroute", OptionKind::Flag, Net::Flag::DontRoute},
    {"broadcast", OptionKind::Flag, Net::Flag::Broadcast},
    {"reuseaddr", OptionKind::Flag, Net::Flag::ReuseAddress},
    {"ip-multicast-ttl", OptionKind::Ttl, Net::Flag::KeepAlive},
    {"ip-multicast-loop", OptionKind::Flag, Net::Flag::MulticastLoop},
    {"ip-add-membership", OptionKind::Join, Net::Flag::KeepAlive},
    {"ip-drop-membership", OptionKind::Leave, Net::Flag::KeepAlive},
    {nullptr, OptionKind::Flag, Net::Flag::KeepAlive},
};

const MethodEntry kMethods[] = {
    {"close", CloseMethod},
    {"dirty", Dirty},
    {"getfd", GetFdMethod},
    {"getpeername", GetPeerName},
    {"getsockname", GetSockNameMethod},
    {"receive", Receive},
    {"receivefrom", ReceiveFrom},
    {"send", Send},
    {"sendto", SendTo},
    {"setfd", SetFdMethod},
    {"setoption", SetOptionMethod},
    {"setpeername", SetPeerName},
    {"setsockname", SetSockName},
    {"settimeout", SetTimeoutMethod},
    {nullptr, nullptr},
};

const char* const kClasses[] = {kUnconnected, kConnected, nullptr};
const ClassFamily kFamily = {kClasses, kAny, kMethods, kOptions};

}  // namespace

void OpenUdp(lua_State* L) { CreateClasses(L, kFamily); }

int NewUdp(lua_State* L) {
    Udp* u = new (lua_newuserdata(L, sizeof(Udp))) Udp;
    // The class is set before the descriptor is made, so a failure below leaves an ordinary object
    // of this class to the collector.
    SetClass(L, -1, kUnconnected);
    if (const int err = Net::CreateDatagram(u->sock)) return PushError(L, err);
    return 1;
}

}  // namespace LuaSocket
