// The lockstep message encoding: writer and reader over the script stack.
#include "VYK/Net/netEncode.h"

#include <string_view>

#include "QAR/crBytes.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Script/luaPoint.h"

namespace VYK {

namespace {

// The message names that travel as one byte, in the order of their tags from kNetFirstName.
constexpr std::string_view kMessageNames[] = {"Tick",   "KeepAlive",     "SetCommand", "Spawn",
                                              "Damage", "NetHandleFree", "CheckHash"};
constexpr int kMessageNameCount = int(std::size(kMessageNames));

// The script machine raises a memory error when one call holds more values than this on its
// stack; the reader stops short of it instead, so a long message is cut rather than failing.
constexpr int kFrameSlots = 65536;
// The most values one decoding step holds at once: a resolver's table, function, argument and
// result, or a point and its metatable.
constexpr int kReadRoom = 4;
// The writer's stack: a key and a value for every table level it enters, and the class look-up.
constexpr int kWriteRoom = 2 * kNetWriteDepth + 4;

bool FitsBiased(int32_t v, int bytes) {
    const uint32_t bias = 1u << (8 * bytes - 1);
    const uint32_t span = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
    return uint32_t(v) + bias <= span;
}

// ---- Writer ----

// A raw handle field of an object table: absent, a boolean, or a number (numeric text counts as
// its number, anything else as 0).
struct Handle {
    bool present = false;
    bool boolean = false;
    int32_t value = 0;
};

class Writer {
public:
    Writer(lua_State* L, std::string& out, size_t limit) : L(L), m_out(out), m_limit(limit) {}

    // Whether the message has grown past its limit; the writer then stops where it is.
    bool Full() const { return m_out.size() > m_limit; }

    void Value(int index, int depth) {
        if (Full()) return;
        switch (lua_type(L, index)) {
        case LUA_TNIL: Byte(kNetNil); break;
        case LUA_TBOOLEAN: Byte(lua_toboolean(L, index) ? kNetTrue : kNetFalse); break;
        case LUA_TNUMBER: Number(lua_tointeger(L, index)); break;
        case LUA_TSTRING: String(index); break;
        case LUA_TTABLE: Table(index, depth); break;
        case LUA_TUSERDATA: Userdata(index); break;
        default: Byte(kNetNoValue); break;
        }
    }

private:
    void Byte(uint8_t b) { m_out.push_back(char(b)); }

    void Biased(int32_t v, int bytes) {
        const uint32_t field = uint32_t(v) + (1u << (8 * bytes - 1));
        for (int i = 0; i < bytes; ++i) Byte(uint8_t(field >> (8 * i)));
    }

    void Length(size_t length, int bytes) {
        for (int i = 0; i < bytes; ++i) Byte(uint8_t(length >> (8 * i)));
    }

    void Number(int32_t v) {
        if (v == 0) return Byte(kNetZero);
        for (int bytes = 1; bytes <= 4; ++bytes) {
            if (bytes == 4 || FitsBiased(v, bytes)) {
                Byte(uint8_t(kNetInt8 + bytes - 1));
                return Biased(v, bytes);
            }
        }
    }

    void String(int index) {
        size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        if (length == 0) return Byte(kNetEmptyString);
        // The whole string must equal the name: a text that only begins with one (even up to a
        // zero byte) keeps all its bytes.
        const std::string_view view(text, length);
        for (int i = 0; i < kMessageNameCount; ++i)
            if (view == kMessageNames[i]) return Byte(uint8_t(kNetFirstName + i));
        if (length <= 0xFF) {
            Byte(kNetString8);
            Length(length, 1);
        } else if (length <= 0xFFFF) {
            Byte(kNetString16);
            Length(length, 2);
        } else {
            Byte(kNetString32);
            Length(length, 4);
        }
        m_out.append(text, length);
    }

    void Table(int index, int depth) {
        if (IsObjectTable(index) && WriteObjectHandle(index)) return;
        Byte(kNetTableBegin);
        if (depth + 1 <= kNetWriteDepth) {
            lua_pushnil(L);
            while (lua_next(L, index)) {
                const int top = lua_gettop(L);
                Value(top - 1, depth + 1);
                Value(top, depth + 1);
                lua_pop(L, Full() ? 2 : 1);  // the key too when the walk stops here
                if (Full()) return;
            }
        }
        Byte(kNetTableEnd);
    }

    // `class` with metamethods, then g_Classes[class] with metamethods.
    bool IsObjectTable(int index) {
        lua_getfield(L, index, "class");
        if (!lua_toboolean(L, -1)) {
            lua_pop(L, 1);
            return false;
        }
        lua_getglobal(L, "g_Classes");
        lua_pushvalue(L, -2);
        lua_gettable(L, -2);
        const bool registered = !lua_isnil(L, -1);
        lua_pop(L, 3);
        return registered;
    }

    Handle RawHandle(int index, const char* field) {
        lua_pushstring(L, field);
        lua_rawget(L, index);
        Handle handle;
        handle.present = !lua_isnil(L, -1);
        handle.boolean = lua_isboolean(L, -1);
        handle.value = lua_tointeger(L, -1);
        lua_pop(L, 1);
        return handle;
    }

    // Writes the object's handle; false when it has neither handle and goes as a plain table.
    bool WriteObjectHandle(int index) {
        const Handle net = RawHandle(index, "NetHandle");
        const Handle sync = RawHandle(index, "SyncHandle");
        if (sync.present) {
            if (sync.boolean) Byte(kNetNil);
            else HandleField(sync.value, kNetSyncHandle16);
            return true;
        }
        if (!net.present) return false;
        if (net.boolean) {
            Byte(kNetNil);
            return true;
        }
        const int32_t authority = RawHandle(index, "Authority").value;
        if (net.value == 0) {
            Byte(kNetAuthority);
            Biased(authority, 4);
            return true;
        }
        const bool small = FitsBiased(net.value, 2);
        Byte(small ? kNetNetHandle16 : kNetNetHandle32);
        Biased(authority, 4);
        Biased(net.value, small ? 2 : 4);
        return true;
    }

    // A sync handle: the short tag with a 2-byte field, or the next tag with a 4-byte one.
    void HandleField(int32_t handle, uint8_t shortTag) {
        const bool small = FitsBiased(handle, 2);
        Byte(small ? shortTag : uint8_t(shortTag + 1));
        Biased(handle, small ? 2 : 4);
    }

    void Userdata(int index) {
        const QAR::Point* p = ToPoint(L, index);
        if (!p) return Byte(kNetNil);
        const bool hasZ = p->HasZ();
        const bool small = FitsBiased(p->x, 2) && FitsBiased(p->y, 2) && (!hasZ || FitsBiased(p->z, 2));
        const int bytes = small ? 2 : 4;
        Byte(uint8_t((small ? kNetPoint16 : kNetPoint32) + (hasZ ? 1 : 0)));
        Biased(p->x, bytes);
        Biased(p->y, bytes);
        if (hasZ) Biased(p->z, bytes);
    }

    lua_State* L;
    std::string& m_out;
    const size_t m_limit;
};

// ---- Reader ----

class Reader {
public:
    Reader(lua_State* L, const char* data, size_t size) : L(L), m_in(data, size) {}

    bool AtEnd() const { return m_in.AtEnd(); }

    // Pushes one value, or nothing when it cannot be decoded.
    bool Value(int depth) {
        uint8_t tag = 0;
        return m_in.ReadU8(tag) && ValueOfTag(tag, depth);
    }

private:
    bool Room() const { return lua_gettop(L) + kReadRoom <= kFrameSlots && lua_checkstack(L, kReadRoom); }

    bool ReadBiased(int32_t& out, int bytes) {
        const uint8_t* p = nullptr;
        if (!m_in.ReadSpan(p, size_t(bytes))) return false;
        uint32_t field = 0;
        for (int i = 0; i < bytes; ++i) field |= uint32_t(p[i]) << (8 * i);
        out = int32_t(field - (1u << (8 * bytes - 1)));
        return true;
    }

    bool ValueOfTag(uint8_t tag, int depth) {
        if (!Room()) return false;
        switch (tag) {
        case kNetNil: lua_pushnil(L); return true;
        case kNetZero: lua_pushinteger(L, 0); return true;
        case kNetInt8: return Number(1);
        case kNetInt16: return Number(2);
        case kNetInt24: return Number(3);
        case kNetInt32: return Number(4);
        case kNetString8: return String(1);
        case kNetString16: return String(2);
        case kNetString32: return String(4);
        case kNetEmptyString: lua_pushlstring(L, "", 0); return true;
        case kNetTableBegin: return Table(depth);
        case kNetPoint16: return Point(2, false);
        case kNetPoint16Z: return Point(2, true);
        case kNetPoint32: return Point(4, false);
        case kNetPoint32Z: return Point(4, true);
        case kNetTrue: lua_pushboolean(L, 1); return true;
        case kNetFalse: lua_pushboolean(L, 0); return true;
        case kNetSyncHandle16: return SyncHandle(2);
        case kNetSyncHandle32: return SyncHandle(4);
        case kNetNetHandle16: return NetHandle(2);
        case kNetNetHandle32: return NetHandle(4);
        case kNetAuthority: return NetHandle(0);
        default: break;
        }
        if (tag >= kNetFirstName && tag < kNetFirstName + kMessageNameCount) {
            const std::string_view name = kMessageNames[tag - kNetFirstName];
            lua_pushlstring(L, name.data(), name.size());
            return true;
        }
        return false;  // no value (0), a stray table end (12), or a tag never written
    }

    bool Number(int bytes) {
        int32_t v = 0;
        if (!ReadBiased(v, bytes)) return false;
        lua_pushinteger(L, v);
        return true;
    }

    bool String(int lengthBytes) {
        const uint8_t* field = nullptr;
        if (!m_in.ReadSpan(field, size_t(lengthBytes))) return false;
        size_t length = 0;
        for (int i = 0; i < lengthBytes; ++i) length |= size_t(field[i]) << (8 * i);
        // The declared length is checked against what remains before anything is allocated.
        const uint8_t* text = nullptr;
        if (!m_in.ReadSpan(text, length)) return false;
        lua_pushlstring(L, reinterpret_cast<const char*>(text), length);
        return true;
    }

    bool Point(int bytes, bool hasZ) {
        int32_t x = 0, y = 0, z = QAR::NoZ;
        if (!ReadBiased(x, bytes) || !ReadBiased(y, bytes) || (hasZ && !ReadBiased(z, bytes))) return false;
        *PushPoint(L) = QAR::Point{x, y, z};
        return true;
    }

    // Network.SyncHandles[h], every step with metamethods.
    bool SyncHandle(int bytes) {
        int32_t handle = 0;
        if (!ReadBiased(handle, bytes)) return false;
        lua_getglobal(L, "Network");
        lua_getfield(L, -1, "SyncHandles");
        lua_pushinteger(L, handle);
        lua_gettable(L, -2);
        lua_replace(L, -3);
        lua_pop(L, 1);
        return true;
    }

    // Network.PlayerResolve(authority).Handles[handle], or nil for no player; handleBytes 0 is
    // the authority alone (handle 0).
    bool NetHandle(int handleBytes) {
        int32_t authority = 0, handle = 0;
        if (!ReadBiased(authority, 4) || (handleBytes && !ReadBiased(handle, handleBytes))) return false;
        lua_getglobal(L, "Network");
        lua_getfield(L, -1, "PlayerResolve");
        lua_pushinteger(L, authority);
        lua_call(L, 1, 1);
        if (lua_toboolean(L, -1)) {
            lua_getfield(L, -1, "Handles");
            lua_pushinteger(L, handle);
            lua_gettable(L, -2);
            lua_replace(L, -3);
            lua_pop(L, 1);
        } else {
            lua_pushnil(L);
            lua_replace(L, -2);
        }
        lua_replace(L, -2);
        return true;
    }

    bool Table(int depth) {
        if (depth + 1 > kNetReadNesting || m_in.AtEnd()) return false;
        lua_createtable(L, 0, 0);
        for (;;) {
            uint8_t tag = 0;
            if (!m_in.ReadU8(tag)) break;
            if (tag == kNetTableEnd) return true;
            if (!ValueOfTag(tag, depth + 1)) break;
            if (lua_isnil(L, -1) || !Value(depth + 1)) {
                lua_pop(L, 1);
                break;
            }
            lua_rawset(L, -3);
        }
        lua_pop(L, 1);
        return false;
    }

    lua_State* L;
    QAR::ByteReader m_in;
};

}  // namespace

bool NetWriteValues(lua_State* L, int first, int last, std::string& out, size_t limit) {
    luaL_checkstack(L, kWriteRoom, "message values");
    Writer writer(L, out, limit);
    for (int index = first; index <= last; ++index) writer.Value(index, 0);
    return !writer.Full();
}

int NetReadValues(lua_State* L, const char* data, size_t size) {
    const int top = lua_gettop(L);
    Reader reader(L, data, size);
    while (!reader.AtEnd() && reader.Value(0)) {
    }
    return lua_gettop(L) - top;
}

}  // namespace VYK
