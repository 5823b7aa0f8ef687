// Argument parsers and result helpers of the engine's script bindings. A binding runs the
// LuaParams parser of its signature: the argument count must match exactly, the arguments are
// converted in order and the first failing converter's message is the result. Bindings report a
// message through ReportLuaError and return no results; they never raise a script error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QAR/crPoint.h"
#include "QAR/crStrID.h"
#include "VYK/External/Lua/lapi.h"
#include "VYK/Script/luaPoint.h"

namespace VYK {

class GameObject;
class Entity;

// How the script host reaches game objects and entities. The game world installs its
// implementation at start; until then objects have no entity, names find none and objects push
// as nil.
class IScriptObjectLookup {
public:
    virtual ~IScriptObjectLookup() = default;
    // The entity registered under the name, or null.
    virtual const Entity* FindEntity(QAR::StrID name) = 0;
    // The object's own entity, else its class's entity, or null.
    virtual const Entity* GetObjectEntity(GameObject* object) = 0;
    // Pushes the object's script table (created on demand) for a non-null object.
    virtual void PushObjectTable(lua_State* L, GameObject* object) = 0;
    // Whether the object a table's "__cobject" names lives and the table at tableIndex (absolute)
    // is still its table. A destroyed object's record is released later and its slot reused
    // while scripts keep the old table: its methods must never reach that memory.
    virtual bool IsLiveObject(lua_State* L, int tableIndex, GameObject* object) = 0;
    // The object the value at tableIndex (absolute) names when it is a table whose raw
    // "__cobject" passes IsLiveObject, else null (for a value of any other type too). Runs for
    // every object argument, so a lookup may answer it in fewer steps; the default reads the
    // field and asks IsLiveObject.
    virtual GameObject* LiveObjectAt(lua_State* L, int tableIndex);
};

// The live object of the object table at tableIndex (absolute), else null, also for a value that
// is no table. Without an installed lookup there is no world to ask, and every object counts as
// live.
GameObject* LiveCObject(lua_State* L, int tableIndex);
// index as an absolute stack index (pseudo-indices stay).
inline int AbsoluteArgIndex(lua_State* L, int index) {
    return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
}

// The key of an object table's field holding its object: one literal, so the script machine
// keeps one fixed string for it.
extern const char kCObjectKey[];

// Installs the lookup (null removes it) and returns the previous one.
IScriptObjectLookup* SetScriptObjectLookup(IScriptObjectLookup* lookup);

// --- Messages -----------------------------------------------------------------------------------

// The process-wide message buffers: a message stays valid only until the next conversion, so a
// binding reports it at once. Parsing runs under the game lock, one thread at a time.
// "\narg %d - '%s' expected, got '%s'." (or "expected '%s', got '%s'." while a point array is read)
const char* FormatArgTypeError(lua_State* L, int index, const char* expected);
// "Invalid number of arguments - %d expected, got %d"
const char* FormatCountError(int expected, int actual);

// --- Converters ---------------------------------------------------------------------------------
// Each writes its out-parameter to the neutral value first, then converts; the result is null on
// success or the message.

const char* CheckArgNumber(lua_State* L, int index, int32_t& out);
const char* CheckArgBool(lua_State* L, int index, bool& out);
const char* CheckArgString(lua_State* L, int index, const char*& out);
const char* CheckArgStrId(lua_State* L, int index, QAR::StrID& out);
// The point userdata itself (no copy) / a copy of it.
const char* CheckArgPoint(lua_State* L, int index, QAR::Point*& out);
const char* ReadArgPoint(lua_State* L, int index, QAR::Point& out);
const char* CheckArgBox(lua_State* L, int index, QAR::Box*& out);
// An object table's "__cobject" naming a live object (see IScriptObjectLookup::IsLiveObject);
// the value false gives no object and no message.
const char* CheckArgGameObject(lua_State* L, int index, GameObject*& out);
const char* CheckArgObjList(lua_State* L, int index, std::vector<GameObject*>& out);
const char* CheckArgPointList(lua_State* L, int index, std::vector<QAR::Point>& out);
const char* CheckArgNumberVector(lua_State* L, int index, std::vector<int32_t>& out);
// Maps read from argument 1 / from index; number keys of the text map are taken by their text.
const char* ReadStringIntMap(lua_State* L, std::map<std::string, int32_t>& out);
const char* ReadIntIntMap(lua_State* L, int index, std::map<int32_t, int32_t>& out);
// Argument 1: an entity by name or by game object.
const char* CheckArgEntity(lua_State* L, const Entity*& out);
// Argument 1: a table of at least count points (elements beyond count are not read).
const char* ReadPointArray(lua_State* L, QAR::Point* out, int count);

// --- Parsers ------------------------------------------------------------------------------------

// Result of a parse: the message (null when every argument converted) and the state.
struct ParseResult {
    const char* message;
    lua_State* state;
    explicit operator bool() const { return message == nullptr; }
};
// Reports a parse's message at the calling script line (ReportLuaError, level 1); true when the
// parse refused the arguments and the call ends.
bool ReportIfRefused(const ParseResult& parse);
// The same read the other way round: true when the arguments were read (a refusal is reported).
inline bool Parsed(const ParseResult& parse) { return !ReportIfRefused(parse); }

// For a binding whose signature has no arguments: true when none were given; a surplus is reported
// like any other count mismatch and the call ends.
bool NoArguments(lua_State* L);

// Signature tags beside int, bool, const char* (string), QAR::StrID, QAR::Box (by pointer) and
// QAR::Point (by pointer).
struct PointCopy {};  // a point copied into a QAR::Point
struct Object {};     // a game object (GameObject*)
struct ObjList {};    // an object list (std::vector<GameObject*>)
struct PointList {};  // std::vector<QAR::Point>
struct NumberList {}; // std::vector<int32_t>
struct EntityArg {};  // an entity by name or object (const Entity*); argument 1 only
template <int N>
struct PointArray {};  // argument 1: a table of N points (QAR::Point[N])

template <class T>
struct ArgTraits;

template <>
struct ArgTraits<int> {
    using Out = int32_t;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgNumber(L, i, out); }
};
template <>
struct ArgTraits<bool> {
    using Out = bool;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgBool(L, i, out); }
};
template <>
struct ArgTraits<const char*> {
    using Out = const char*;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgString(L, i, out); }
};
template <>
struct ArgTraits<QAR::StrID> {
    using Out = QAR::StrID;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgStrId(L, i, out); }
};
template <>
struct ArgTraits<QAR::Point> {
    using Out = QAR::Point*;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgPoint(L, i, out); }
};
template <>
struct ArgTraits<PointCopy> {
    using Out = QAR::Point;
    static const char* Convert(lua_State* L, int i, Out& out) { return ReadArgPoint(L, i, out); }
};
template <>
struct ArgTraits<QAR::Box> {
    using Out = QAR::Box*;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgBox(L, i, out); }
};
template <>
struct ArgTraits<Object> {
    using Out = GameObject*;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgGameObject(L, i, out); }
};
template <>
struct ArgTraits<ObjList> {
    using Out = std::vector<GameObject*>;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgObjList(L, i, out); }
};
template <>
struct ArgTraits<PointList> {
    using Out = std::vector<QAR::Point>;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgPointList(L, i, out); }
};
template <>
struct ArgTraits<NumberList> {
    using Out = std::vector<int32_t>;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgNumberVector(L, i, out); }
};
template <>
struct ArgTraits<EntityArg> {
    using Out = const Entity*;
    // The entity converter always reads argument 1: it stands first in every signature using it.
    static const char* Convert(lua_State* L, int, Out& out) { return CheckArgEntity(L, out); }
};
template <int N>
struct ArgTraits<PointArray<N>> {
    using Out = QAR::Point[N];
    static const char* Convert(lua_State* L, int, Out& out) { return ReadPointArray(L, out, N); }
};

template <class... Args>
struct LuaParams {
    static constexpr int kCount = static_cast<int>(sizeof...(Args));

    static ParseResult Parse(lua_State* L, typename ArgTraits<Args>::Out&... out) {
        const int count = lua_gettop(L);
        if (count != kCount) return ParseResult{FormatCountError(kCount, count), L};
        return ParseLeading(L, out...);
    }

    // The same conversions without the count check, for the forms that read only their leading
    // arguments: surplus arguments are ignored and a missing one fails as "no value".
    static ParseResult ParseLeading(lua_State* L, typename ArgTraits<Args>::Out&... out) {
        ParseResult result{nullptr, L};
        int index = 0;
        // Left to right, stopping at the first message.
        (void)(Converted(result, ArgTraits<Args>::Convert(L, ++index, out)) && ...);
        return result;
    }

private:
    static bool Converted(ParseResult& result, const char* message) {
        result.message = message;
        return message == nullptr;
    }
};

// --- Result helpers -----------------------------------------------------------------------------
// The helpers returning int return 1, the binding's result count.

// Inline: the result push of most bindings, the last step of calls made many times a frame.
inline int PushInteger(lua_State* L, int32_t value) {
    lua_pushinteger(L, value);
    return 1;
}
inline int PushBoolean(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}
int PushString(lua_State* L, const char* text);
// A new table with the texts at 1..n; a null text leaves nil.
void PushStringVector(lua_State* L, const std::vector<const char*>& texts);
int PushPointResult(lua_State* L, const QAR::Point& p);
int PushBoxResult(lua_State* L, const QAR::Box& b);
int PushPointCoords(lua_State* L, int32_t x, int32_t y, int32_t z);
int PushBoxCoords(lua_State* L, int32_t x1, int32_t y1, int32_t z1, int32_t x2, int32_t y2, int32_t z2);
// A new table with new script points at 1..n.
int PushPointVector(lua_State* L, const std::vector<QAR::Point>& points);
// The object's script table, nil for a null object (or while no lookup is installed).
void PushGameObject(GameObject* object, lua_State* L);
int PushGameObjectResult(GameObject* object, lua_State* L);
// Pushes objlist:new() filled with the non-null objects (the class table stays below it); when
// the list cannot be made, nil takes its place.
void CreateObjList(lua_State* L, const std::vector<GameObject*>& objects);
int CreateObjListResult(lua_State* L, const std::vector<GameObject*>& objects);
// const[name] = value (all raw), creating the global table const when it is nil.
void SetLuaConst(lua_State* L, const char* name, int32_t value);

}  // namespace VYK
