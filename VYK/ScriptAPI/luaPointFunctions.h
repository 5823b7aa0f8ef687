// The scripts' point vocabulary: the methods and metamethods of the point metatable (x, Len,
// Dist, InBox, +, -, *, /, %, ==, tostring, unary minus, ...) and the global point functions
// (point, SetLen, Rotate, MulDivRound, GetAngle, ...). Raising functions fail with script argument
// errors; reporting ones report through the console and return their fixed error result.
#pragma once

#include "QAR/crPoint.h"
#include "VYK/Script/luaParams.h"

struct lua_State;
struct luaL_Reg;

namespace VYK {

// The registrar's "RegisterPointType" row: the host builds the metatable and const.InvalidZ, then
// the methods go into the metatable and the globals into the script globals.
void RegisterPointFunctions(lua_State* L);

// Adds the methods to the type's registry metatable and sets the globals, each list in its order.
void RegisterTypeFunctions(lua_State* L, uint32_t typeId, const luaL_Reg* methods, const luaL_Reg* globals);

// The number, or nil when it is not present (a missing z); returns 1.
int PushOptionalNumber(lua_State* L, bool present, int32_t value);

// Reports a parser's message at the calling script line; returns 0, the count of no result.
int ReportArgs(const ParseResult& parse);

// The scale arguments of ScalePoint and ScaleBox after the value T (QAR::Point or QAR::Box): four
// arguments give three scales, three give sx and sy with sz 1000, two give one number for all
// three or a point whose x, y and z are the scales (the number is tried first; when both fail the
// point form's message is the result).
template <class T>
const char* ParseScales(lua_State* L, typename ArgTraits<T>::Out& value, QAR::Point& scales) {
    switch (lua_gettop(L)) {
        case 4:
            return LuaParams<T, int, int, int>::Parse(L, value, scales.x, scales.y, scales.z).message;
        case 3:
            scales.z = 1000;
            return LuaParams<T, int, int>::Parse(L, value, scales.x, scales.y).message;
        default:
            if (LuaParams<T, int>::Parse(L, value, scales.x)) {
                scales.y = scales.z = scales.x;
                return nullptr;
            }
            return LuaParams<T, PointCopy>::Parse(L, value, scales).message;
    }
}

}  // namespace VYK
