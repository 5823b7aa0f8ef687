// The table "socket" of socket.core: constructors, select with its millisecond and persistent-set
// forms, sleep, time, name service and the exception helpers newtry, protect and skip.
#include "VYK/External/LuaSocket/lsocket.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <unordered_set>

#include "Platform/Net/netSocket.h"
#include "Platform/Sys/sysThread.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/LuaSocket/lsaux.h"

namespace LuaSocket {

namespace {

void DefaultSleep(uint32_t ms) { Sys::SleepMs(ms); }
void NoObserver(int64_t) {}

std::atomic<SleepFunction> g_sleep{DefaultSleep};
std::atomic<WaitObserver> g_waitObserver{NoObserver};

// The persistent sets: process-wide, touched only by add_read and its companions.
std::mutex g_setsLock;
Net::DescriptorSet g_persistentRead;
Net::DescriptorSet g_persistentWrite;

// A decimal number at the start of text, as the C library's atof reads it ("0.25", " -1e3x"),
// but never depending on the locale. No number gives 0.
double ReadDecimal(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    double value = 0;
    const char* end = text;
    while (*end) ++end;
    std::chars_format format = std::chars_format::general;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
        format = std::chars_format::hex;
    }
    std::from_chars(text, end, value, format);
    return negative ? -value : value;
}

// A time in seconds as its decimal text, converted to whole milliseconds (cut, not rounded).
// False when the value is neither a string nor a number.
bool SecondsToMs(lua_State* L, int idx, int64_t& ms) {
    const int type = lua_type(L, idx);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
    const double v = ReadDecimal(lua_tostring(L, idx)) * 1000.0;
    if (std::isnan(v)) ms = 0;
    else if (v >= 9.0e18) ms = INT64_MAX;
    else if (v <= -9.0e18) ms = INT64_MIN;
    else ms = int64_t(v);
    return true;
}

// The descriptor of a socket value: what its method getfd returns (a number or numeric string),
// else -1.
int GetFd(lua_State* L, int idx) {
    const int type = lua_type(L, idx);
    if (type != LUA_TTABLE && type != LUA_TUSERDATA) return -1;
    lua_getfield(L, idx, "getfd");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return -1;
    }
    lua_pushvalue(L, idx);
    lua_call(L, 1, 1);
    const int fd = lua_isnumber(L, -1) ? int(lua_tonumber(L, -1)) : -1;
    lua_pop(L, 1);
    return fd;
}

bool IsDirty(lua_State* L, int idx) {
    lua_getfield(L, idx, "dirty");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1);
        return false;
    }
    lua_pushvalue(L, idx);
    lua_call(L, 1, 1);
    const bool dirty = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return dirty;
}

void Append(lua_State* L, int table, int value) {
    const int n = int(lua_objlen(L, table));
    lua_pushvalue(L, value);
    lua_rawseti(L, table, n + 1);
}

// Reads the array at idx (nil or missing: empty) into set, remembering each socket in the table
// byFd under its descriptor.
void Collect(lua_State* L, int idx, Net::DescriptorSet& set, int byFd) {
    if (lua_isnoneornil(L, idx)) return;
    luaL_checktype(L, idx, LUA_TTABLE);
    for (int i = 1;; ++i) {
        lua_pushnumber(L, i);
        lua_gettable(L, idx);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return;
        }
        const int fd = GetFd(L, lua_gettop(L));
        if (fd != -1) {
            set.Add(fd);
            lua_pushnumber(L, fd);
            lua_pushvalue(L, -2);
            lua_rawset(L, byFd);
        }
        lua_pop(L, 1);
    }
}

// Sockets of recvt holding buffered data go to readable at once and leave the read set.
int CheckDirty(lua_State* L, int idx, Net::DescriptorSet& set, int readable, std::unordered_set<int>& dirtyFds) {
    if (lua_isnoneornil(L, idx)) return 0;
    int dirty = 0;
    for (int i = 1;; ++i) {
        lua_pushnumber(L, i);
        lua_gettable(L, idx);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return dirty;
        }
        const int sock = lua_gettop(L);
        const int fd = GetFd(L, sock);
        if (fd != -1 && IsDirty(L, sock)) {
            Append(L, readable, sock);
            set.Remove(fd);
            dirtyFds.insert(fd);
            ++dirty;
        }
        lua_pop(L, 1);
    }
}

// Appends the remembered socket of each ready descriptor; a descriptor listed twice is reported
// once, and one already reported as dirty is not reported again.
void ReturnReady(lua_State* L, const Net::DescriptorSet& set, int byFd, int out, std::unordered_set<int>& seen) {
    for (size_t i = 0; i < set.Count(); ++i) {
        const int fd = set.At(i);
        if (!seen.insert(fd).second) continue;
        lua_pushnumber(L, fd);
        lua_rawget(L, byFd);
        if (!lua_isnil(L, -1)) Append(L, out, lua_gettop(L));
        lua_pop(L, 1);
    }
}

// table[socket] = i for every position i.
void AddReverseEntries(lua_State* L, int table) {
    const int n = int(lua_objlen(L, table));
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, table, i);
        lua_pushnumber(L, i);
        lua_rawset(L, table);
    }
}

int DoSelect(lua_State* L, int64_t timeoutMs, bool reverseEntries) {
    lua_settop(L, 3);
    lua_newtable(L);  // 4 readable
    lua_newtable(L);  // 5 writable
    lua_newtable(L);  // 6 sockets by descriptor
    const int readable = 4, writable = 5, byFd = 6;
    Net::DescriptorSet readSet, writeSet;
    std::unordered_set<int> seen;  // descriptors already in readable
    Collect(L, 1, readSet, byFd);
    const int dirty = CheckDirty(L, 1, readSet, readable, seen);
    if (dirty > 0) timeoutMs = 0;
    Collect(L, 2, writeSet, byFd);
    g_waitObserver.load()(timeoutMs);
    const int ready = Net::Select(readSet, writeSet, timeoutMs);
    if (ready <= 0 && dirty == 0) {
        lua_pushvalue(L, readable);
        lua_pushvalue(L, writable);
        lua_pushstring(L, ready == 0 ? "timeout" : "error");
        return 3;
    }
    if (ready < 0) {
        readSet.Clear();
        writeSet.Clear();
    }
    ReturnReady(L, readSet, byFd, readable, seen);
    seen.clear();
    ReturnReady(L, writeSet, byFd, writable, seen);
    if (reverseEntries) {
        AddReverseEntries(L, readable);
        AddReverseEntries(L, writable);
    }
    lua_pushvalue(L, readable);
    lua_pushvalue(L, writable);
    return 2;
}

int Select(lua_State* L) {
    int64_t ms = -1;
    if (!SecondsToMs(L, 3, ms)) ms = -1;
    return DoSelect(L, ms, true);
}

int SelectMs(lua_State* L) {
    const int64_t ms = lua_isnumber(L, 3) ? int64_t(lua_tonumber(L, 3)) : -1;
    return DoSelect(L, ms, false);
}

int Sleep(lua_State* L) {
    int64_t ms = 0;
    if (!SecondsToMs(L, 1, ms)) ms = 0;
    // Negative times sleep not at all; the longest sleep is the largest unsigned count.
    ms = std::clamp<int64_t>(ms, 0, UINT32_MAX);
    g_sleep.load()(uint32_t(ms));
    return 0;
}

// Adds the descriptor of argument 1 to a persistent set, or takes it out.
int ChangePersistentSet(lua_State* L, Net::DescriptorSet& set, bool add) {
    const int fd = GetFd(L, 1);
    std::lock_guard<std::mutex> lock(g_setsLock);
    if (add)
        set.Add(fd);
    else
        set.Remove(fd);
    return 0;
}

int AddRead(lua_State* L) { return ChangePersistentSet(L, g_persistentRead, true); }
int RemoveRead(lua_State* L) { return ChangePersistentSet(L, g_persistentRead, false); }
int AddWrite(lua_State* L) { return ChangePersistentSet(L, g_persistentWrite, true); }
int RemoveWrite(lua_State* L) { return ChangePersistentSet(L, g_persistentWrite, false); }

int ClearSets(lua_State*) {
    std::lock_guard<std::mutex> lock(g_setsLock);
    g_persistentRead.Clear();
    g_persistentWrite.Clear();
    return 0;
}

int GetTime(lua_State* L) {
    lua_pushnumber(L, NowSeconds());
    return 1;
}

// skip (d, ...): the arguments after the first d of them.
int Skip(lua_State* L) {
    const int amount = std::max(luaL_checkint(L, 1), 0);
    const int left = lua_gettop(L) - amount - 1;
    return left >= 0 ? left : 0;
}

// The function made by newtry: passes its arguments through when the first is true; otherwise
// runs the finalizer and raises the error value {second argument}.
int Finalize(lua_State* L) {
    if (lua_toboolean(L, 1)) return lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pcall(L, 0, 0, 0);
    lua_settop(L, 2);
    lua_newtable(L);
    lua_pushvalue(L, 2);
    lua_rawseti(L, -2, 1);
    return lua_error(L);
}

int DoNothing(lua_State*) { return 0; }

int NewTry(lua_State* L) {
    lua_settop(L, 1);
    if (lua_isnil(L, 1)) lua_pushcfunction(L, DoNothing);
    lua_pushcclosure(L, Finalize, 1);
    return 1;
}

// The function made by protect: calls the protected function and turns an error into nil and
// the message (the first entry of an error table from newtry, or the error value itself).
int Protected(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    if (lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0) == 0) return lua_gettop(L);
    if (lua_istable(L, -1)) {
        lua_rawgeti(L, -1, 1);
        lua_remove(L, -2);
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int Protect(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 1);
    lua_pushcclosure(L, Protected, 1);
    return 1;
}

// The resolver's answer as the table {name = ..., alias = {...}, ip = {...}}.
void PushResolved(lua_State* L, const Net::HostInfo& info) {
    lua_newtable(L);
    lua_pushstring(L, info.name.c_str());
    lua_setfield(L, -2, "name");
    lua_newtable(L);
    for (size_t i = 0; i < info.aliases.size(); ++i) {
        lua_pushstring(L, info.aliases[i].c_str());
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setfield(L, -2, "alias");
    lua_newtable(L);
    for (size_t i = 0; i < info.addresses.size(); ++i) {
        lua_pushstring(L, info.addresses[i].c_str());
        lua_rawseti(L, -2, int(i + 1));
    }
    lua_setfield(L, -2, "ip");
}

int ToIp(lua_State* L) {
    const char* address = luaL_checkstring(L, 1);
    Net::HostInfo info;
    int err = Net::ResolveHost(address, info);
    if (err == Net::kDone && info.addresses.empty()) err = Net::kHostNotFound;
    if (err) return PushError(L, err);
    lua_pushstring(L, info.addresses[0].c_str());
    PushResolved(L, info);
    return 2;
}

int ToHostName(lua_State* L) {
    const char* address = luaL_checkstring(L, 1);
    Net::HostInfo info;
    if (const int err = Net::ReverseHost(address, info)) return PushError(L, err);
    lua_pushstring(L, info.name.c_str());
    PushResolved(L, info);
    return 2;
}

int GetHostName(lua_State* L) {
    std::string name;
    if (!Net::HostName(name)) {
        lua_pushnil(L);
        lua_pushstring(L, "gethostname failed");
        return 2;
    }
    lua_pushstring(L, name.c_str());
    return 1;
}

const luaL_Reg kFunctions[] = {
    {"skip", Skip},
    {"newtry", NewTry},
    {"protect", Protect},
    {"gettime", GetTime},
    {"sleep", Sleep},
    {"select", Select},
    {"select_ms", SelectMs},
    {"add_read", AddRead},
    {"remove_read", RemoveRead},
    {"add_write", AddWrite},
    {"remove_write", RemoveWrite},
    {"clearsets", ClearSets},
    {"tcp", NewTcp},
    {"udp", NewUdp},
    {nullptr, nullptr},
};

const luaL_Reg kDnsFunctions[] = {
    {"toip", ToIp},
    {"tohostname", ToHostName},
    {"gethostname", GetHostName},
    {nullptr, nullptr},
};

std::vector<int> Copy(const Net::DescriptorSet& set) {
    std::vector<int> out;
    for (size_t i = 0; i < set.Count(); ++i) out.push_back(set.At(i));
    return out;
}

}  // namespace

void SetSleepFunction(SleepFunction fn) { g_sleep = fn ? fn : DefaultSleep; }
void SetWaitObserver(WaitObserver fn) { g_waitObserver = fn ? fn : NoObserver; }

std::vector<int> PersistentReadSet() {
    std::lock_guard<std::mutex> lock(g_setsLock);
    return Copy(g_persistentRead);
}

std::vector<int> PersistentWriteSet() {
    std::lock_guard<std::mutex> lock(g_setsLock);
    return Copy(g_persistentWrite);
}

}  // namespace LuaSocket

int luaopen_socket_core(lua_State* L) {
    luaL_register(L, "socket", LuaSocket::kFunctions);
    lua_pushstring(L, "LuaSocket 2.0.2");
    lua_setfield(L, -2, "_VERSION");
    lua_newtable(L);
    luaL_register(L, nullptr, LuaSocket::kDnsFunctions);
    lua_setfield(L, -2, "dns");
    LuaSocket::OpenTcp(L);
    LuaSocket::OpenUdp(L);
    return 1;
}
