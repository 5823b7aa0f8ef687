// Fuzzes the socket library's buffered receive: the input is a list of receive calls (patterns
// "*l", "*a", counts, other strings and numeric text, with and without a prefix) and the bytes a
// peer sends through a local socket pair. The peer either closes after sending or stays open
// with the reader's time limit at zero, so no call can wait. Every call must end in a result or
// a script error; results keep their shape and never hold more than the peer sent.
#include "fuzz/fuzzScriptAlloc.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/External/Lua/lstate.h"
#include "VYK/External/LuaSocket/lsaux.h"
#include "VYK/External/LuaSocket/lsocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using FuzzScript::CappedAlloc;

struct Call {
    enum Kind { Line, All, Count, Text, Default } kind;
    int32_t count = 0;
    std::string text;  // a pattern of kind Text; numeric text counts as a count
    bool hasPrefix = false;
    std::string prefix;
};

struct Input {
    bool peerStaysOpen = false;
    std::vector<Call> calls;
    std::string stream;
};

// Reads bytes off the front of the input; past the end it gives zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    std::string Bytes(size_t n) {
        n = std::min(n, size - std::min(pos, size));
        std::string s(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        return s;
    }
};

// Layout: a flags byte, a call count, the calls, then the stream to the end.
Input Parse(const uint8_t* data, size_t size) {
    Reader r{data, size};
    Input in;
    in.peerStaysOpen = r.Byte() & 1;
    const int calls = r.Byte() % 16;
    for (int i = 0; i < calls; ++i) {
        const uint8_t op = r.Byte();
        Call c;
        // Bits 0-5 choose the pattern, bit 6 a large count, bit 7 a prefix.
        c.kind = Call::Kind((op & 0x3F) % 5);
        if (c.kind == Call::Count) {
            // Mostly small counts, negative ones too; now and then a large one.
            const int16_t n = int16_t(r.Byte() | (r.Byte() << 8));
            c.count = (op & 0x40) ? int32_t(n) * 1024 : n % 300;
        }
        if (c.kind == Call::Text) c.text = r.Bytes(r.Byte() % 8);
        if (op & 0x80) {
            c.hasPrefix = true;
            c.prefix = r.Bytes(r.Byte() % 8);
        }
        in.calls.push_back(std::move(c));
    }
    in.stream = r.Bytes(size);
    return in;
}

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "socketReceive: %s\n", what);
    __builtin_trap();
}

struct Run {
    const Input* in;
    int readerFd;
    size_t sent;               // bytes of the stream the peer got into the pair
    bool handedOver = false;  // the object owns the reading end
};

// Checks one receive's results (3 values at the top) and adds the bytes it took from the stream.
void CheckResults(lua_State* L, const Call& c, size_t& taken) {
    const size_t prefixLength = c.prefix.size();
    size_t length = 0;
    if (lua_isstring(L, -3)) {
        const char* s = lua_tolstring(L, -3, &length);
        if (!lua_isnil(L, -2) || !lua_isnil(L, -1)) Fail("a result with an error");
        if (length < prefixLength || std::memcmp(s, c.prefix.data(), prefixLength) != 0) Fail("prefix lost");
        if (c.kind == Call::Count && length != prefixLength + size_t(c.count < 0 ? 0 : c.count))
            Fail("count not met");
        if ((c.kind == Call::Line || c.kind == Call::Default) &&
            std::memchr(s + prefixLength, '\n', length - prefixLength))
            Fail("line holds its end");
    } else {
        if (!lua_isnil(L, -3) || !lua_isstring(L, -2) || !lua_isstring(L, -1)) Fail("error of the wrong shape");
        const char* partial = lua_tolstring(L, -1, &length);
        if (length < prefixLength || std::memcmp(partial, c.prefix.data(), prefixLength) != 0)
            Fail("prefix lost in the partial result");
    }
    taken += length - prefixLength;
}

int Drive(lua_State* L) {
    Run& run = *static_cast<Run*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    lua_pushcfunction(L, luaopen_socket_core);
    lua_call(L, 0, 1);

    // A client object over the reading end: its own descriptor goes, the pair's end comes in.
    lua_getfield(L, 1, "tcp");
    lua_call(L, 0, 1);
    if (!lua_isuserdata(L, -1)) return 0;  // no descriptor left for the object's own socket
    const int object = lua_gettop(L);
    LuaSocket::SetClass(L, object, "tcp{client}");
    const char* setup[] = {"close", "setfd", "settimeout"};
    for (const char* method : setup) {
        lua_getfield(L, object, method);
        lua_pushvalue(L, object);
        if (std::strcmp(method, "setfd") == 0)
            lua_pushnumber(L, run.readerFd);
        else
            lua_pushnumber(L, run.in->peerStaysOpen ? 0 : -1);
        lua_call(L, 2, 0);
        if (std::strcmp(method, "setfd") == 0) run.handedOver = true;
    }

    size_t taken = 0;
    for (const Call& c : run.in->calls) {
        lua_getfield(L, object, "receive");
        lua_pushvalue(L, object);
        switch (c.kind) {
            case Call::Line: lua_pushstring(L, "*l"); break;
            case Call::All: lua_pushstring(L, "*a"); break;
            case Call::Count: lua_pushnumber(L, c.count); break;
            case Call::Text: lua_pushlstring(L, c.text.data(), c.text.size()); break;
            case Call::Default: lua_pushnil(L); break;
        }
        if (c.hasPrefix)
            lua_pushlstring(L, c.prefix.data(), c.prefix.size());
        else
            lua_pushnil(L);
        if (lua_pcall(L, 3, 3, 0) != 0) {
            // Only a pattern of the caller's own text may be refused.
            if (c.kind != Call::Text && !std::strstr(lua_tostring(L, -1), "not enough memory"))
                Fail(lua_tostring(L, -1));
            lua_pop(L, 1);
            continue;
        }
        CheckResults(L, c, taken);
        lua_pop(L, 3);
        if (taken > run.sent) Fail("more bytes received than sent");
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Input in = Parse(data, size);
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // The inputs are far smaller than the pair's buffer: the whole stream is there before reading.
    size_t written = 0;
    while (written < in.stream.size()) {
        const ssize_t n = write(pair[1], in.stream.data() + written, in.stream.size() - written);
        if (n <= 0 && errno != EINTR) break;
        if (n > 0) written += size_t(n);
    }
    if (!in.peerStaysOpen) {
        close(pair[1]);
        pair[1] = -1;
    }
    lua_State* L = luaE_newstate(CappedAlloc, nullptr);
    Run run{&in, pair[0], written};
    if (L) {
        lua_cpcall(L, Drive, &run);
        lua_close(L);  // the object's collector closes the reading end it was handed
    }
    if (!run.handedOver) close(pair[0]);
    if (pair[1] >= 0) close(pair[1]);
    return 0;
}
