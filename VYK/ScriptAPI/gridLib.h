// The raster-grid script library: the "VYK.grid" userdata (one FloatGrid pointer, null when no grid
// was made), its 71 methods and 16 global functions, and the conventions every binding of it shares:
// a script number n stands for the cell value n / 1024 and a cell value v goes back as
// int(v x 1024). The bindings live in gridLib*.cpp by theme, the heavier algorithms in gridOps.h.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/gridFloat.h"
#include "VYK/World/gridOps.h"
#include "VYK/Script/luaParams.h"

namespace VYK {

inline constexpr char kGridTypeName[] = "VYK.grid";
inline constexpr int32_t kGridScale = 1024;

// Creates the metatable with the methods and registers the global functions.
void RegisterGridLibrary(lua_State* L);

// ---- Shared by the binding files -----------------------------------------------------------------

// The grid of a grid userdata, null for any other value or an empty userdata.
FloatGrid* ToGrid(lua_State* L, int index);
bool IsGridUserdata(lua_State* L, int index);
// The grid argument of the binding parsers: a grid userdata holding a grid, else "grid" expected.
struct GridArg {};
template <>
struct ArgTraits<GridArg> {
    using Out = FloatGrid*;
    static const char* Convert(lua_State* L, int i, Out& out) {
        out = ToGrid(L, i);
        return out ? nullptr : FormatArgTypeError(L, i, "grid");
    }
};
// The grid at index, raising "'grid' expected" or "'grid' data is empty" as an argument error.
FloatGrid* CheckGridUserdata(lua_State* L, int index);
// A new grid userdata holding no grid yet, on top of the stack; counts it and forces a full
// collection once enough grids were made while their memory exceeds the limit.
FloatGrid** NewGridUserdata(lua_State* L);
// A new grid userdata holding a zeroed grid of the side.
FloatGrid* PushNewGrid(lua_State* L, int32_t side);
// A side argument: 1..8192, else an argument error.
int32_t CheckGridSide(lua_State* L, int index);
// "bad argument #index to '<function>' (message)", the argument counted as the caller wrote it.
[[noreturn]] void RaiseGridArgError(lua_State* L, int index, const char* message);
// A point argument ("'point' expected").
QAR::Point CheckPointArg(lua_State* L, int index);

inline float ScriptToCell(lua_Integer n) { return float(n) * (1.0f / float(kGridScale)); }
float CheckCellValue(lua_State* L, int index);
// int(v x 1024), saturated (out-of-range float to int is undefined).
int32_t CellToScript(float v);
void PushCellValue(lua_State* L, float v);

// Registration lists of the theme files (each ends with a null entry).
const luaL_Reg* GridMathMethods();
const luaL_Reg* GridMathGlobals();
const luaL_Reg* GridFilterMethods();
const luaL_Reg* GridRegionMethods();
const luaL_Reg* GridTerrainMethods();
const luaL_Reg* GridTerrainGlobals();

}  // namespace VYK
