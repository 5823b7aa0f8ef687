// Argument parsers and result helpers of the engine's script bindings.
#include "VYK/Script/luaParams.h"

#include <cstdio>
#include <cstring>

#include "QAR/crDebug.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// One thread parses at a time (the game lock), so the messages share process-wide buffers.
char s_message[4096];
char s_entityMessage[512];
// Kept apart from s_message because ReadPointArray formats the inner text, which still sits in
// s_message, into this buffer; sharing one buffer would make snprintf read and write the same
// memory.
char s_elementMessage[1024];
// Set while the elements of a point array are read: argument messages then omit the position.
bool s_tableElementMode = false;

// Borrowed, not owned: nothing here deletes it, and replacing it hands the old pointer back to the
// caller.
IScriptObjectLookup* s_lookup = nullptr;

const char kNoEntity[] = "the object given has no entity";

// A number, or a string the script machine reads as a number (decimal, or hexadecimal after "0x").
bool IsNumberOrNumericString(lua_State* L, int index) {
    const int type = lua_type(L, index);
    return type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, index));
}

// The address held by a table's raw field "__cobject", null when it is not a (light) userdata.
void* RawCObject(lua_State* L, int tableIndex) { return lua_rawfielduserdata(L, tableIndex, kCObjectKey); }

// Scope guard, so that both ways out of the element loop clear the flag. It resets to false rather
// than to the earlier value, so an inner scope would end the mode for an outer one.
class TableElementMode {
public:
    TableElementMode() { s_tableElementMode = true; }
    ~TableElementMode() { s_tableElementMode = false; }
    TableElementMode(const TableElementMode&) = delete;
    TableElementMode& operator=(const TableElementMode&) = delete;
};

}  // namespace

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this file and other users would fail to link.
const char kCObjectKey[] = "__cobject";

GameObject* LiveCObject(lua_State* L, int tableIndex) {
    // An installed lookup decides alone, including the test that the value is a table. The line
    // below is the fallback that takes the raw address as it stands.
    if (s_lookup) return s_lookup->LiveObjectAt(L, tableIndex);
    return lua_type(L, tableIndex) == LUA_TTABLE ? static_cast<GameObject*>(RawCObject(L, tableIndex)) : nullptr;
}

GameObject* IScriptObjectLookup::LiveObjectAt(lua_State* L, int tableIndex) {
    if (lua_type(L, tableIndex) != LUA_TTABLE) return nullptr;
    auto* object = static_cast<GameObject*>(RawCObject(L, tableIndex));
    // The null test comes first, so IsLiveObject is asked only about a table that really holds an
    // address.
    return object && IsLiveObject(L, tableIndex, object) ? object : nullptr;
}

IScriptObjectLookup* SetScriptObjectLookup(IScriptObjectLookup* lookup) {
    IScriptObjectLookup* previous = s_lookup;
    s_lookup = lookup;
    return previous;
}

const char* FormatArgTypeError(lua_State* L, int index, const char* expected) {
    // An index past the last argument yields the type name "no value". For a string at index 2
    // where a number is wanted, the text is "\narg 2 - 'number' expected, got 'string'.". In
    // element mode the index is used only to find the type, so a relative index such as -1 is fine
    // there.
    const char* got = lua_typename(L, lua_type(L, index));
    if (s_tableElementMode)
        snprintf(s_message, sizeof(s_message), "expected '%s', got '%s'.", expected, got);
    else
        snprintf(s_message, sizeof(s_message), "\narg %d - '%s' expected, got '%s'.", index, expected, got);
    return s_message;
}

const char* FormatCountError(int expected, int actual) {
    snprintf(s_message, sizeof(s_message), "Invalid number of arguments - %d expected, got %d", expected, actual);
    return s_message;
}

const char* CheckArgNumber(lua_State* L, int index, int32_t& out) {
    out = 0;
    // Strict on purpose of the type test: the string "5" is refused here, although the vector and
    // map readers accept it as a number.
    if (lua_type(L, index) != LUA_TNUMBER) return FormatArgTypeError(L, index, "number");
    out = lua_tonumber(L, index);
    return nullptr;
}

const char* CheckArgBool(lua_State* L, int index, bool& out) {
    out = false;
    // Only true and false pass; nil is refused rather than read as false.
    if (lua_type(L, index) != LUA_TBOOLEAN) return FormatArgTypeError(L, index, "boolean");
    out = lua_toboolean(L, index) != 0;
    return nullptr;
}

const char* CheckArgString(lua_State* L, int index, const char*& out) {
    out = nullptr;
    // Numbers are refused, so lua_tostring never converts the stack value in place. The pointer
    // belongs to the script string and holds only while the script machine still references that
    // string.
    if (lua_type(L, index) != LUA_TSTRING) return FormatArgTypeError(L, index, "string");
    out = lua_tostring(L, index);
    return nullptr;
}

const char* CheckArgStrId(lua_State* L, int index, QAR::StrID& out) {
    out = QAR::StrID();
    if (lua_type(L, index) != LUA_TSTRING) return FormatArgTypeError(L, index, "string (strid)");
    size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    out = QAR::StrID(std::string_view(text, length));
    return nullptr;
}

const char* CheckArgPoint(lua_State* L, int index, QAR::Point*& out) {
    // The pointer leads into the userdata block itself, so a write through it changes the script's
    // own point, and it must not be kept once the value may be collected.
    out = ToPoint(L, index);
    return out ? nullptr : FormatArgTypeError(L, index, "point");
}

const char* ReadArgPoint(lua_State* L, int index, QAR::Point& out) {
    out = QAR::Point{0, 0, 0};
    const QAR::Point* p = ToPoint(L, index);
    if (!p) return FormatArgTypeError(L, index, "point");
    out = *p;
    return nullptr;
}

const char* CheckArgBox(lua_State* L, int index, QAR::Box*& out) {
    out = ToBox(L, index);
    return out ? nullptr : FormatArgTypeError(L, index, "box");
}

const char* CheckArgGameObject(lua_State* L, int index, GameObject*& out) {
    out = nullptr;
    const int type = lua_type(L, index);
    // False succeeds with a null object, so callers must test the pointer as well as the message.
    // Both nil and true fall through to the error.
    if (type == LUA_TBOOLEAN && !lua_toboolean(L, index)) return nullptr;
    if (type == LUA_TTABLE) {
        if (GameObject* object = LiveCObject(L, AbsoluteArgIndex(L, index))) {
            out = object;
            return nullptr;
        }
    }
    // A table whose object is no longer live ends here too, and its message then reads "got
    // 'table'".
    return FormatArgTypeError(L, index, "luaGameObject");
}

const char* CheckArgObjList(lua_State* L, int index, std::vector<GameObject*>& out) {
    out.clear();
    const char* const expected = "objlist";
    if (lua_type(L, index) != LUA_TTABLE) return FormatArgTypeError(L, index, expected);
    // The pushes below would shift a relative index: with three values on the stack, -1 becomes 3
    // and keeps naming the list.
    const int list = AbsoluteArgIndex(L, index);
    // This read follows __index, so a list may inherit the field from its class.
    lua_getfield(L, list, "userdatatype__");
    size_t length = 0;
    const char* kind = lua_type(L, -1) == LUA_TSTRING ? lua_tolstring(L, -1, &length) : nullptr;
    const bool isList = kind && length == 7 && memcmp(kind, expected, 7) == 0;
    // Popped before any error is formatted, so that a relative index again names the argument.
    lua_pop(L, 1);
    if (!isList) return FormatArgTypeError(L, index, expected);

    const int n = static_cast<int>(lua_objlen(L, list));
    out.reserve(n);
    for (int i = 1; i <= n; ++i) {
        lua_pushinteger(L, i);
        lua_gettable(L, list);
        // Entries that are not tables or have no live object are dropped and the rest move up:
        // four entries with one dead object give a vector of three, so positions do not match the
        // script's.
        if (lua_type(L, -1) == LUA_TTABLE) {
            if (GameObject* object = LiveCObject(L, lua_gettop(L))) out.push_back(object);
        }
        lua_pop(L, 1);
    }
    return nullptr;
}

const char* CheckArgPointList(lua_State* L, int index, std::vector<QAR::Point>& out) {
    out.clear();
    const char* const expected = "vector<QAR::Point>";
    if (lua_type(L, index) != LUA_TTABLE) return FormatArgTypeError(L, index, expected);
    const int list = AbsoluteArgIndex(L, index);
    const int n = static_cast<int>(lua_objlen(L, list));
    for (int i = 1; i <= n; ++i) {
        lua_pushinteger(L, i);
        lua_gettable(L, list);
        if (const QAR::Point* p = ToPoint(L, -1)) {
            // Reserved only at the first point found, so a long table without points allocates
            // nothing.
            if (out.empty()) out.reserve(n);
            out.push_back(*p);
        }
        lua_pop(L, 1);
    }
    // An empty table is a valid empty list, while a filled table without a single point is
    // refused. Three entries with one point among them succeed and give that one point.
    if (n > 0 && out.empty()) return FormatArgTypeError(L, index, expected);
    return nullptr;
}

const char* CheckArgNumberVector(lua_State* L, int index, std::vector<int32_t>& out) {
    out.clear();
    if (lua_type(L, index) != LUA_TTABLE) return FormatArgTypeError(L, index, "vector<number>");
    const int list = AbsoluteArgIndex(L, index);
    const int n = static_cast<int>(lua_objlen(L, list));
    // Positions are kept, unlike in the point and object lists: an element that is no number stays
    // 0, so {4, "x", "7"} gives 4, 0, 7.
    out.resize(n, 0);
    for (int i = 1; i <= n; ++i) {
        lua_pushinteger(L, i);
        lua_gettable(L, list);
        if (IsNumberOrNumericString(L, -1)) out[i - 1] = lua_tonumber(L, -1);
        lua_pop(L, 1);
    }
    return nullptr;
}

namespace {

// Walks the table at index with lua_next; keyOf reads the key at -2 and returns false to refuse
// it. A refused key or value ends the walk with the argument message (the map keeps what it has).
template <class Map, class KeyOf>
const char* ReadIntValuedMap(lua_State* L, int index, const char* expected, Map& out, KeyOf keyOf) {
    out.clear();
    if (lua_type(L, index) != LUA_TTABLE) return FormatArgTypeError(L, index, expected);
    const int table = AbsoluteArgIndex(L, index);
    lua_pushnil(L);
    while (lua_next(L, table)) {
        typename Map::key_type key;
        // The value is tested first, so keyOf runs only for an entry that can be stored.
        if (!IsNumberOrNumericString(L, -1) || !keyOf(key)) {
            // Drops value and key, which leaves the stack as it was and lets a relative index name
            // the argument again in the message.
            lua_pop(L, 2);
            return FormatArgTypeError(L, index, expected);
        }
        // Distinct script keys can meet in one map key, such as 1 and "1"; the one visited last
        // wins, and lua_next promises no order.
        out[key] = lua_tonumber(L, -1);
        // Only the value goes; the key must stay on top for the next lua_next.
        lua_pop(L, 1);
    }
    return nullptr;
}

}  // namespace

const char* ReadStringIntMap(lua_State* L, std::map<std::string, int32_t>& out) {
    return ReadIntValuedMap(L, 1, "map<string, int>", out, [L](std::string& key) {
        const int type = lua_type(L, -2);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
        // Convert a copy: turning the traversal key itself into a string would break lua_next.
        lua_pushvalue(L, -2);
        size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // Copied before the pop, because text made from a number may be referenced by that stack
        // slot alone.
        key.assign(text, length);
        lua_pop(L, 1);
        return true;
    });
}

const char* ReadIntIntMap(lua_State* L, int index, std::map<int32_t, int32_t>& out) {
    return ReadIntValuedMap(L, index, "map<int, int>", out, [L](int32_t& key) {
        if (!IsNumberOrNumericString(L, -2)) return false;
        key = lua_tonumber(L, -2);
        return true;
    });
}

const char* CheckArgEntity(lua_State* L, const Entity*& out) {
    out = nullptr;
    if (lua_type(L, 1) == LUA_TSTRING) {
        QAR::StrID name;
        // The type is already known to be a string, so this conversion cannot fail and its result
        // is ignored.
        CheckArgStrId(L, 1, name);
        out = s_lookup ? s_lookup->FindEntity(name) : nullptr;
        if (out) return nullptr;
        snprintf(s_entityMessage, sizeof(s_entityMessage), "\narg %d - no such entity \"%s\"", 1, name.c_str());
        return s_entityMessage;
    }
    GameObject* object = nullptr;
    // CheckArgGameObject lets false through with a null object; the second test refuses it here.
    // The new text replaces the one that call left in s_message.
    if (CheckArgGameObject(L, 1, object) || !object) return FormatArgTypeError(L, 1, "string or object");
    out = s_lookup ? s_lookup->GetObjectEntity(object) : nullptr;
    if (out) return nullptr;
    if (s_tableElementMode)
        snprintf(s_message, sizeof(s_message), "%s.", kNoEntity);
    else
        snprintf(s_message, sizeof(s_message), "\narg %d - %s.", 1, kNoEntity);
    return s_message;
}

const char* ReadPointArray(lua_State* L, QAR::Point* out, int count) {
    // Cleared up front, so a failure at element 2 of 3 leaves the first point read and the other
    // two zero.
    for (int i = 0; i < count; ++i) out[i] = QAR::Point{0, 0, 0};
    if (lua_type(L, 1) != LUA_TTABLE) return FormatArgTypeError(L, 1, "table");
    // Starts after the table check, so that a wrong argument 1 is still reported with its
    // position.
    TableElementMode elementMode;
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        const QAR::Point* p = ToPoint(L, -1);
        if (!p) {
            // Formatted while the element is still on the stack, since its type name is read from
            // there. A string as element 2 gives "/narg 1, table element 2 - expected 'point', got
            // 'string'.".
            const char* inner = FormatArgTypeError(L, -1, "point");
            // The element message keeps the engine's historical "/narg" prefix.
            snprintf(s_elementMessage, sizeof(s_elementMessage), "/narg %d, table element %d - %s", 1, i, inner);
            lua_pop(L, 1);
            return s_elementMessage;
        }
        out[i - 1] = *p;
        lua_pop(L, 1);
    }
    return nullptr;
}

int PushString(lua_State* L, const char* text) {
    lua_pushstring(L, text);
    return 1;
}

void PushStringVector(lua_State* L, const std::vector<const char*>& texts) {
    lua_createtable(L, static_cast<int>(texts.size()), 0);
    for (size_t i = 0; i < texts.size(); ++i) {
        // The index is not closed up: texts a, null, b land at 1 and 3, and the script's length
        // operator may then answer 1 or 3.
        if (!texts[i]) continue;
        lua_pushstring(L, texts[i]);
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

int PushPointResult(lua_State* L, const QAR::Point& p) {
    *PushPoint(L) = p;
    return 1;
}

int PushBoxResult(lua_State* L, const QAR::Box& b) {
    *PushBox(L) = b;
    return 1;
}

int PushPointVector(lua_State* L, const std::vector<QAR::Point>& points) {
    lua_createtable(L, static_cast<int>(points.size()), 0);
    for (size_t i = 0; i < points.size(); ++i) {
        *PushPoint(L) = points[i];
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

int PushPointCoords(lua_State* L, int32_t x, int32_t y, int32_t z) {
    return PushPointResult(L, QAR::Point{x, y, z});
}

int PushBoxCoords(lua_State* L, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2) {
    return PushBoxResult(L, QAR::Box{{x1, y1, z1}, {x2, y2, z2}});
}

void PushGameObject(GameObject* object, lua_State* L) {
    // Either way one value is pushed; CreateObjList and the result helper count on that.
    if (object && s_lookup)
        s_lookup->PushObjectTable(L, object);
    else
        lua_pushnil(L);
}

int PushGameObjectResult(GameObject* object, lua_State* L) {
    PushGameObject(object, L);
    return 1;
}

void CreateObjList(lua_State* L, const std::vector<GameObject*>& objects) {
    lua_getglobal(L, "objlist");
    const char* error = nullptr;
    if (lua_type(L, -1) == LUA_TTABLE) {
        lua_getfield(L, -1, "new");
        // The class table goes in as self, which makes this the call objlist:new().
        lua_pushvalue(L, -2);
        if (lua_pcall(L, 1, 1, 0) != 0) {
            error = lua_tostring(L, -1);
            if (!error) error = "(error object is not a string)";
        }
    } else {
        error = "objlist is not a table";
        // Gives this path a value on top as well, so the shared error branch can pop one value
        // whatever went wrong.
        lua_pushnil(L);
    }
    if (error) {
        // Logged before the pop, because the text may belong to the error object on the stack.
        QAR_LOG_ERROR(QAR::Cat::Debug, "Error creating objlist - couldn't call 'objlist:new' Lua function: %s", error);
        // A failed list must not hand the class table out as the result: nil stands in for it.
        lua_pop(L, 1);
        lua_pushnil(L);
        return;
    }
    if (lua_type(L, -1) != LUA_TTABLE) return;
    int k = 0;
    for (GameObject* object : objects) {
        // Here k advances only for stored objects, so the list has no holes: a, null, b land at 1
        // and 2.
        if (!object) continue;
        PushGameObject(object, L);
        lua_rawseti(L, -2, ++k);
    }
}

int CreateObjListResult(lua_State* L, const std::vector<GameObject*>& objects) {
    CreateObjList(L, objects);
    // Returning 1 hands over just the top value, so the class table left below it never reaches
    // the script.
    return 1;
}

void SetLuaConst(lua_State* L, const char* name, int32_t value) {
    lua_pushstring(L, "const");
    // Raw access keeps metamethods on the globals table from running during the lookup or the
    // store.
    lua_rawget(L, LUA_GLOBALSINDEX);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushstring(L, "const");
        // The store consumes this copy; the original stays on the stack for the write below.
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    // A script that put something else under the name keeps it; there is no table to write into.
    if (lua_istable(L, -1)) {
        lua_pushstring(L, name);
        lua_pushinteger(L, value);
        lua_rawset(L, -3);
    }
    // Removes the table, or whatever else was found, so the stack ends as it began.
    // RegisterPointType relies on this, as its metatable lies on top during the call.
    lua_pop(L, 1);
}

bool ReportIfRefused(const ParseResult& parse) {
    if (!parse.message) return false;
    ReportLuaError(parse.state, parse.message, 1);
    return true;
}

// With an empty signature only the count is checked; two arguments are reported as "Invalid number
// of arguments - 0 expected, got 2".
bool NoArguments(lua_State* L) { return Parsed(LuaParams<>::Parse(L)); }

}  // namespace VYK
