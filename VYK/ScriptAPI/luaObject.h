// Game objects for scripts: one ordered table of every object global, object method (the global
// table g_CObjectFuncs, which script classes reach as their methods) and shared entity function,
// registered in that order with the flag constants; the argument convention of the object
// functions; and the core methods of position and orientation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "VYK/Script/luaParams.h"
#include "VYK/ScriptAPI/luaPointFunctions.h"

struct luaL_Reg;

namespace VYK {

// The object argument of the object functions: the table of a live game object. The host's
// converter passes false as "no object" for its other callers; here false is an argument error
// ("luaGameObject") like any other value that is no object table.
struct LiveObject {};
const char* CheckArgLiveObject(lua_State* L, int index, GameObject*& out);
template <>
struct ArgTraits<LiveObject> {
    using Out = GameObject*;
    static const char* Convert(lua_State* L, int i, Out& out) { return CheckArgLiveObject(L, i, out); }
};

// The object of a call that takes only the object; null after reporting a refused call.
GameObject* ParseLiveObject(lua_State* L);

// (obj): the number read from the object, or the row's error result after reporting a refused
// call.
template <class Read>
int ReadObjectNumber(lua_State* L, int32_t errorResult, Read read) {
    GameObject* object = nullptr;
    if (ParseResult parse = LuaParams<LiveObject>::Parse(L, object); !parse) {
        ReportArgs(parse);
        return PushInteger(L, errorResult);
    }
    return PushInteger(L, read(*object));
}

// Functions whose forms differ only by trailing numbers with defaults: `objectCount` object
// arguments, then numbers. The count picks the form; the first `required` numbers must be given,
// at most `count`, and the ones not given keep the values they hold. A count outside the forms is
// reported as the count of the nearest form.
ParseResult ParseObjectsAndNumbers(lua_State* L, GameObject** objects, int objectCount, int32_t* numbers,
                                   int required, int count);

// The game clock of the setters that run on it whatever the object's own clock (0 without a
// session).
int32_t ObjectGameTime();

// Where a row of the object functions is registered.
enum ObjectFunctionPlace : uint8_t {
    kGlobal = 1,                     // a script global
    kMethod = 2,                     // an entry of g_CObjectFuncs
    kGlobalAndMethod = kGlobal | kMethod,
};

struct ObjectFunctionRow {
    const char* name;
    lua_CFunction function;  // null: not built yet, nothing is registered
    ObjectFunctionPlace place;
};

// The rows in registration order: the object globals, the object methods, then the entity
// functions that are both.
const ObjectFunctionRow* GetObjectFunctionRows(size_t& count);

// The registrar's "RegisterCObjectFunctions" row: the globals (object globals, then entity
// functions), then g_CObjectFuncs (object methods, then entity functions), then the flag
// constants.
void RegisterCObjectFunctions(lua_State* L);

// Adds object methods of another module to g_CObjectFuncs (made when missing), replacing entries
// of the same names.
void RegisterObjectMethods(lua_State* L, const luaL_Reg* methods);

}  // namespace VYK
