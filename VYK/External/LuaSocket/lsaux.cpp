// Shared parts of the socket library's objects: classes, time limits, buffered input and options.
#include "VYK/External/LuaSocket/lsaux.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "VYK/External/Lua/lauxlib.h"

namespace LuaSocket {

namespace {

// Supplies what the socket classes share: building their metatables, checking arguments, time
// limits, options and buffered transfer. CreateClasses stores a pointer to the ClassFamily in
// upvalue 1 of every method, and OfFamily reads it back to check argument 1 against the right
// group. Receive chooses a pattern, whose loop takes bytes with Get, appends them to the result
// and releases them with Skip; Send goes straight to the socket and shares only the counters and
// time limit. A Buffer points to its socket and limits, so Init must run before either.
void PushClamped(lua_State* L, int64_t v) {
    lua_pushnumber(L, lua_Number(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

// The next buffered bytes, reading from the socket when the buffer is empty.
int Get(Buffer& buf, const char*& data, size_t& count) {
    // The bytes are only lent: until the caller passes the used count to Skip, the next call
    // returns the same ones. On failure data is left unset and the buffer is empty, so a later
    // call reads the socket again.
    if (buf.first >= buf.last) {
        size_t got = 0;
        const int err = Net::Recv(*buf.sock, buf.data, Buffer::kSize, got, *buf.tm);
        buf.first = 0;
        buf.last = err == Net::kDone ? got : 0;
        if (err != Net::kDone) {
            count = 0;
            return err;
        }
    }
    data = buf.data + buf.first;
    count = buf.last - buf.first;
    return Net::kDone;
}

// Counts bytes as received when a pattern consumes them, not when they arrive from the socket. n
// must not exceed the count that Get returned.
void Skip(Buffer& buf, size_t n) {
    buf.received += int64_t(n);
    buf.first += n;
    if (buf.first >= buf.last) buf.first = buf.last = 0;
}

// Bytes added before a failure stay in b and become the partial result. A count of 0 succeeds
// without touching the socket.
int ReceiveCount(Buffer& buf, size_t wanted, luaL_Buffer& b) {
    size_t total = 0;
    while (total < wanted) {
        const char* data;
        size_t count;
        if (const int err = Get(buf, data, count)) return err;
        // Takes no more than is still missing and leaves the rest buffered for the next receive.
        // With 10000 wanted and two reads of 8192 bytes, the second pass takes 1808 and 6384
        // remain.
        count = std::min(count, wanted - total);
        luaL_addlstring(&b, data, count);
        Skip(buf, count);
        total += count;
    }
    return Net::kDone;
}

// Everything until the peer closes; the close ends the pattern successfully.
int ReceiveAll(Buffer& buf, luaL_Buffer& b) {
    for (;;) {
        const char* data;
        size_t count;
        const int err = Get(buf, data, count);
        // Must come before the general error test, or the normal end of the stream would be
        // reported as a failure.
        if (err == Net::kClosed) return Net::kDone;
        if (err != Net::kDone) return err;
        luaL_addlstring(&b, data, count);
        Skip(buf, count);
    }
}

// One line ended by LF; CR characters are dropped, the LF is consumed and not returned.
int ReceiveLine(Buffer& buf, luaL_Buffer& b) {
    for (;;) {
        const char* data;
        size_t count;
        if (const int err = Get(buf, data, count)) return err;
        size_t pos = 0;
        while (pos < count && data[pos] != '\n') {
            if (data[pos] != '\r') luaL_addchar(&b, data[pos]);
            ++pos;
        }
        // Stopping short of count means an LF was found. For "ab\r\ncd" pos stops at 3, "ab" has
        // been added, and Skip takes 4 bytes, leaving "cd" for the next call. Otherwise the whole
        // block belongs to the line and the loop reads on.
        if (pos < count) {
            Skip(buf, pos + 1);
            return Net::kDone;
        }
        Skip(buf, pos);
    }
}

// Looks for the group name as a true field in the metatable, where CreateClasses puts it. The
// stack is left as it was in both outcomes.
bool HasGroup(lua_State* L, int idx, const char* group) {
    if (!lua_getmetatable(L, idx)) return false;
    lua_getfield(L, -1, group);
    const bool member = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    return member;
}

[[noreturn]] void ExpectedError(lua_State* L, int idx, const char* name) {
    char message[64];
    // The limit of 35 characters plus " expected" and the terminator needs at most 45 bytes, which
    // fits the array.
    snprintf(message, sizeof message, "%.35s expected", name);
    luaL_argerror(L, idx, message);
    __builtin_unreachable();
}

// Works only in functions registered through the method list of CreateClasses, since those carry
// the family pointer as an upvalue. ToString is registered without one.
const ClassFamily& Family(lua_State* L) {
    return *static_cast<const ClassFamily*>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Argument 1 as a socket of the calling method's family.
SocketBase* OfFamily(lua_State* L) { return static_cast<SocketBase*>(CheckGroup(L, 1, Family(L).group)); }

}  // namespace

void CreateClasses(lua_State* L, const ClassFamily& family) {
    lua_newtable(L);  // the methods shared by all classes
    const int index = lua_gettop(L);
    for (const MethodEntry* m = family.methods; m->name; ++m) {
        // Only the address is stored, so the family and its arrays must live as long as the script
        // state.
        lua_pushlightuserdata(L, const_cast<ClassFamily*>(&family));
        lua_pushcclosure(L, m->fn, 1);
        lua_setfield(L, index, m->name);
    }
    for (const char* const* c = family.classes; *c; ++c) {
        luaL_newmetatable(L, *c);
        lua_pushvalue(L, index);
        lua_setfield(L, -2, "__index");
        // The collector runs the same function as the script's close, so each family's method list
        // must contain an entry named "close".
        lua_getfield(L, index, "close");
        lua_setfield(L, -2, "__gc");
        lua_pushcfunction(L, ToString);
        lua_setfield(L, -2, "__tostring");
        lua_pushstring(L, *c);
        lua_setfield(L, -2, "class");
        lua_pushboolean(L, 1);
        lua_setfield(L, -2, family.group);
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

void SetClass(lua_State* L, int idx, const char* className) {
    // Turns a relative index into an absolute one before the metatable is pushed, which would
    // shift it: with three values on the stack, -1 becomes 3.
    if (idx < 0) idx = lua_gettop(L) + idx + 1;
    luaL_getmetatable(L, className);
    lua_setmetatable(L, idx);
}

void* CheckClass(lua_State* L, int idx, const char* className) {
    void* p = lua_touserdata(L, idx);
    if (p && lua_getmetatable(L, idx)) {
        luaL_getmetatable(L, className);
        // Identity of the metatables decides, so an object given another class by SetClass no
        // longer passes for its former one.
        const bool same = lua_rawequal(L, -1, -2) != 0;
        lua_pop(L, 2);
        if (same) return p;
    }
    ExpectedError(L, idx, className);
}

void* CheckGroup(lua_State* L, int idx, const char* group) {
    void* p = lua_touserdata(L, idx);
    if (p && lua_type(L, idx) == LUA_TUSERDATA && HasGroup(L, idx, group)) return p;
    ExpectedError(L, idx, group);
}

int ToString(lua_State* L) {
    const char* name = "object";
    if (lua_getmetatable(L, 1)) {
        lua_getfield(L, -1, "class");
        // The name stays on the stack until the message is built, which keeps the string alive;
        // Lua discards the leftovers when the function returns.
        if (lua_isstring(L, -1)) name = lua_tostring(L, -1);
    }
    lua_pushfstring(L, "%s: %p", name, lua_touserdata(L, 1));
    return 1;
}

int CloseMethod(lua_State* L) {
    // Also runs as __gc, so a socket that a script has closed passes through Net::Close again when
    // it is collected.
    Net::Close(OfFamily(L)->sock);
    lua_pushnumber(L, 1);
    return 1;
}

int GetFdMethod(lua_State* L) {
    lua_pushnumber(L, OfFamily(L)->sock);
    return 1;
}

// Scripts may hand a descriptor to another object; the old one is neither closed nor checked.
int SetFdMethod(lua_State* L) {
    SocketBase* s = OfFamily(L);
    s->sock = Net::Socket(luaL_checknumber(L, 2));
    return 0;
}

int GetSockNameMethod(lua_State* L) { return PushName(L, OfFamily(L)->sock, false); }

int SetTimeoutMethod(lua_State* L) {
    Net::Timeout& tm = OfFamily(L)->tm;
    const lua_Number t = luaL_optnumber(L, 2, -1);
    const char* mode = luaL_optstring(L, 3, "b");
    // Widens to 64 bits before multiplying, since 3000000 seconds are 3000000000 ms and exceed 32
    // bits. Any negative value becomes -1, the mark for no limit.
    const int64_t ms = t < 0 ? -1 : int64_t(t) * 1000;
    // Only the first letter counts, and only the chosen limit changes; the other keeps its earlier
    // value.
    switch (*mode) {
        case 'b': tm.blockMs = ms; break;
        case 't': tm.totalMs = ms; break;
        default: luaL_argerror(L, 3, "invalid timeout mode");
    }
    lua_pushnumber(L, 1);
    return 1;
}

// Keeps pointers, not copies, so both targets must outlive the buffer and stay in place. A
// descriptor or limit changed there takes effect at the next transfer.
void Buffer::Init(Net::Socket* s, Net::Timeout* t) {
    sock = s;
    tm = t;
    received = 0;
    sent = 0;
    birthSeconds = NowSeconds();
    first = last = 0;
}

int Receive(lua_State* L, Buffer& buf) {
    // Marked once per call and not per read, so all reads of one receive are measured from the
    // same start.
    buf.tm->MarkStart();
    size_t prefixLength = 0;
    const char* prefix = luaL_optlstring(L, 3, "", &prefixLength);
    enum class Pattern { Count, Line, All } pattern = Pattern::Count;
    size_t wanted = 0;
    // A numeric string such as "10" is also taken as a count. For the named patterns only the
    // first two characters are compared, so "*line" works like "*l".
    if (lua_isnumber(L, 2)) {
        // A negative count asks for nothing.
        const lua_Number n = lua_tonumber(L, 2);
        wanted = n < 0 ? 0 : size_t(n);
    } else {
        const char* text = luaL_optstring(L, 2, "*l");
        if (text[0] == '*' && text[1] == 'l')
            pattern = Pattern::Line;
        else if (text[0] == '*' && text[1] == 'a')
            pattern = Pattern::All;
        else
            luaL_argerror(L, 2, "invalid receive pattern");
    }
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // The prefix opens the result but does not count toward wanted: receive(5, "ab") returns up to
    // 7 bytes. A script can pass a partial result back as the prefix to continue it.
    luaL_addlstring(&b, prefix, prefixLength);
    int err = Net::kDone;
    switch (pattern) {
        case Pattern::Count: err = ReceiveCount(buf, wanted, b); break;
        case Pattern::Line: err = ReceiveLine(buf, b); break;
        case Pattern::All: err = ReceiveAll(buf, b); break;
    }
    // The result is pushed on failure too, because it becomes the partial data. The inserts below
    // then move nil and the message beneath it.
    luaL_pushresult(&b);
    if (err != Net::kDone) {
        // nil, message, partial
        lua_pushnil(L);
        lua_insert(L, -2);
        lua_pushstring(L, Net::ErrorText(err));
        lua_insert(L, -2);
    } else {
        lua_pushnil(L);
        lua_pushnil(L);
    }
    return 3;
}

int Send(lua_State* L, Buffer& buf) {
    buf.tm->MarkStart();
    size_t size = 0;
    const char* data = luaL_checklstring(L, 2, &size);
    int64_t start = luaL_optnumber(L, 3, 1);
    int64_t end = luaL_optnumber(L, 4, -1);
    const int64_t length = int64_t(size);
    // Positions are counted from 1, inclusive, and negative ones from the end. For "hello" with 2
    // and -2, end becomes 5 - 2 + 1 = 4, so 3 bytes starting at offset 1, "ell", are sent.
    if (start < 0) start = length + start + 1;
    if (end < 0) end = length + end + 1;
    if (start < 1) start = 1;
    if (end > length) end = length;
    size_t sent = 0;
    int err = Net::kDone;
    // An empty range, such as start 9 in a string of 5, sends nothing and still succeeds,
    // returning start - 1.
    if (start <= end) err = Net::Send(*buf.sock, data + start - 1, size_t(end - start + 1), sent, *buf.tm);
    buf.sent += int64_t(sent);
    if (err != Net::kDone) {
        lua_pushnil(L);
        lua_pushstring(L, Net::ErrorText(err));
        // Reports the position of the last byte sent, not a count, so a script can resume from the
        // following position. If 2 bytes went out from start 4, this is 5.
        PushClamped(L, int64_t(sent) + start - 1);
    } else {
        PushClamped(L, int64_t(sent) + start - 1);
        lua_pushnil(L);
        lua_pushnil(L);
    }
    return 3;
}

int GetStats(lua_State* L, Buffer& buf) {
    PushClamped(L, buf.received);
    PushClamped(L, buf.sent);
    PushClamped(L, NowSeconds() - buf.birthSeconds);
    return 3;
}

int SetStats(lua_State* L, Buffer& buf) {
    // A counter that is not given keeps its value, clamped first because the default passes
    // through a 32-bit script number.
    buf.received = luaL_optnumber(L, 2, lua_Number(std::clamp<int64_t>(buf.received, 0, INT32_MAX)));
    buf.sent = luaL_optnumber(L, 3, lua_Number(std::clamp<int64_t>(buf.sent, 0, INT32_MAX)));
    // The age is stored as a moved birth time: an age of 60 puts the birth 60 seconds back, and
    // getstats counts on from there.
    if (lua_isnumber(L, 4)) buf.birthSeconds = NowSeconds() - int64_t(lua_tonumber(L, 4));
    lua_pushnumber(L, 1);
    return 1;
}

int ShutdownMethod(lua_State* L, Net::Socket sock) {
    const char* how = luaL_optstring(L, 2, "both");
    const char* word = nullptr;
    Net::ShutdownHow mode = Net::ShutdownHow::Both;
    switch (how[0]) {
        case 'b': word = "both"; mode = Net::ShutdownHow::Both; break;
        case 'r': word = "receive"; mode = Net::ShutdownHow::Receive; break;
        case 's': word = "send"; mode = Net::ShutdownHow::Send; break;
        default: break;  // any other word shuts nothing down
    }
    if (word) {
        // The first letter picks the candidate, then the whole word must match: "recv" raises an
        // error, while "x" does nothing and still returns 1.
        if (std::strcmp(how, word) != 0) luaL_argerror(L, 2, "invalid shutdown method");
        Net::Shutdown(sock, mode);
    }
    lua_pushnumber(L, 1);
    return 1;
}

int SetOptionMethod(lua_State* L) {
    const Net::Socket sock = OfFamily(L)->sock;
    const char* name = luaL_checkstring(L, 2);
    // Searches only the options of this object's family, so an option known to another family
    // alone is unsupported here.
    const OptionEntry* o = Family(L).options;
    while (o->name && std::strcmp(o->name, name) != 0) ++o;
    if (!o->name) {
        lua_pushfstring(L, "unsupported option `%s'", name);
        luaL_argerror(L, 2, lua_tostring(L, -1));
    }
    bool ok = false;
    switch (o->kind) {
        case OptionKind::Flag:
            // Strictly a boolean: nil, 0 and 1 raise an error and are not read as true or false.
            if (!lua_isboolean(L, 3)) luaL_argerror(L, 3, "boolean value expected");
            ok = Net::SetFlag(sock, o->flag, lua_toboolean(L, 3) != 0);
            break;
        case OptionKind::Linger: {
            if (!lua_istable(L, 3)) luaL_typerror(L, 3, lua_typename(L, LUA_TTABLE));
            lua_getfield(L, 3, "on");
            if (!lua_isboolean(L, -1)) luaL_argerror(L, 3, "boolean 'on' field expected");
            const bool on = lua_toboolean(L, -1) != 0;
            lua_getfield(L, 3, "timeout");
            if (!lua_isnumber(L, -1)) luaL_argerror(L, 3, "number 'timeout' field expected");
            ok = Net::SetLinger(sock, on, lua_tonumber(L, -1));
            lua_pop(L, 2);
            break;
        }
        case OptionKind::Ttl: ok = Net::SetMulticastTtl(sock, luaL_checknumber(L, 3)); break;
        case OptionKind::Join:
        case OptionKind::Leave: {
            if (!lua_istable(L, 3)) luaL_typerror(L, 3, lua_typename(L, LUA_TTABLE));
            lua_getfield(L, 3, "multiaddr");
            if (!lua_isstring(L, -1)) luaL_argerror(L, 3, "string 'multiaddr' field expected");
            const char* group = lua_tostring(L, -1);
            if (!Net::IsDottedAddress(group)) luaL_argerror(L, 3, "invalid 'multiaddr' ip address");
            lua_getfield(L, 3, "interface");
            if (!lua_isstring(L, -1)) luaL_argerror(L, 3, "string 'interface' field expected");
            const char* iface = lua_tostring(L, -1);
            if (!Net::IsDottedAddress(iface)) luaL_argerror(L, 3, "invalid 'interface' ip address");
            ok = Net::SetMembership(sock, o->kind == OptionKind::Join, group, iface);
            // The two strings are popped only after the call, because group and iface point into
            // values held by the stack.
            lua_pop(L, 2);
            break;
        }
    }
    // Badly formed arguments have raised errors above; only a refusal of the option itself arrives
    // here and returns nil and a message.
    if (!ok) {
        lua_pushnil(L);
        lua_pushstring(L, "setsockopt failed");
        return 2;
    }
    lua_pushnumber(L, 1);
    return 1;
}

int BindMethod(lua_State* L, Net::Socket sock) {
    const char* address = luaL_checkstring(L, 2);
    const uint16_t port = uint16_t(luaL_checknumber(L, 3));
    if (const int err = Net::Bind(sock, address, port)) return PushError(L, err);
    lua_pushnumber(L, 1);
    return 1;
}

int PushName(lua_State* L, Net::Socket sock, bool peer) {
    std::string ip;
    uint16_t port = 0;
    // Both outcomes return two values, so a script has to test the first for nil to tell an
    // address from a message.
    if (!(peer ? Net::PeerName(sock, ip, port) : Net::SockName(sock, ip, port))) {
        lua_pushnil(L);
        lua_pushstring(L, peer ? "getpeername failed" : "getsockname failed");
        return 2;
    }
    lua_pushstring(L, ip.c_str());
    lua_pushnumber(L, port);
    return 2;
}

int32_t NowSeconds() { return int32_t(std::time(nullptr)); }

// Returns the number of values pushed, so that a C function can end with return PushError(L, err).
int PushError(lua_State* L, int code) {
    lua_pushnil(L);
    lua_pushstring(L, Net::ErrorText(code));
    return 2;
}

}  // namespace LuaSocket
