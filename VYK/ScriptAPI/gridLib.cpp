// The raster-grid library: the userdata, the shared conventions and the functions that create,
// read, write, copy and save grids.
#include "VYK/ScriptAPI/gridLib.h"

#include <algorithm>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QAR/crBytes.h"
#include "QAR/crRandom.h"
#include "QAR/crString.h"
#include "QAR/crTGA.h"
#include "QAR/fsFileSystem.h"
#include "VYK/World/gridOps.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

// Turns Lua calls into reads and writes of square float grids, each reached through a userdata
// that holds only a pointer to it. Methods fetch their grid with CheckGridUserdata, check the
// other arguments, then answer with scaled integers, byte strings or a new grid from PushNewGrid.
// The pointer is null before a grid is stored and after free, so having the right type and holding
// a grid are two separate tests. RegisterGridLibrary must run before the first grid is made,
// because its metatable is what marks a userdata as a grid. The counter below is shared by all
// creations and helps decide when to force a collection.
int32_t g_gridsSinceCollect = 0;

FloatGrid** GridSlot(lua_State* L, int index) {
    return static_cast<FloatGrid**>(ToNamedUserdata(L, index, kGridTypeName));
}

// ---- Globals -------------------------------------------------------------------------------------

int IsGrid(lua_State* L) {
    // Only the type is tested, so a userdata whose grid was freed still gives true.
    lua_pushboolean(L, IsGridUserdata(L, 1));
    return 1;
}

// A table's t[row][column] entries, read as cell values; anything but a number (or numeric string)
// is 0 and a row that is not a table stays 0.
void FillFromRows(lua_State* L, int table, FloatGrid& g) {
    // Lua rows and columns count from 1, so cell (0, 0) comes from t[1][1]. The table index must
    // be positive, as the pushed row would shift a negative one. On a grid that already holds
    // values, a missing row keeps its old cells, but a missing entry inside a present row writes
    // 0.
    for (int32_t y = 0; y < g.side; ++y) {
        lua_rawgeti(L, table, y + 1);
        if (lua_type(L, -1) == LUA_TTABLE) {
            for (int32_t x = 0; x < g.side; ++x) {
                lua_rawgeti(L, -1, x + 1);
                g.At(x, y) = lua_isnumber(L, -1) ? ScriptToCell(lua_tonumber(L, -1)) : 0.0f;
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
    }
}

int NewGrid(lua_State* L) {
    if (lua_gettop(L) >= 2 && lua_type(L, 2) == LUA_TTABLE) {
        // CheckGridSide alone would also take a numeric string; the table form insists on a real
        // number.
        if (lua_type(L, 1) != LUA_TNUMBER) luaL_argerror(L, 1, "'number' expected");
        FloatGrid* g = PushNewGrid(L, CheckGridSide(L, 1));
        FillFromRows(L, 2, *g);
        return 1;
    }
    const int32_t side = CheckGridSide(L, 1);
    if (lua_gettop(L) < 2) {
        PushNewGrid(L, side);
        return 1;
    }
    std::unique_ptr<QAR::IRandomGenerator> random(QAR::CreateRandomGenerator());
    // lua_tointeger gives 0 for a value that is not a number, so an explicit nil as second
    // argument still fills the grid at random, with seed 0.
    random->Seed(uint32_t(lua_tointeger(L, 2)));
    FloatGrid* g = PushNewGrid(L, side);
    for (uint32_t i = 0; i < g->count; ++i) g->cells[i] = ScriptToCell(random->Below(kGridScale));
    return 1;
}

int GridScale(lua_State* L) {
    lua_pushinteger(L, kGridScale);
    return 1;
}

int NoStats(lua_State*) { return 0; }

int UseDtmMemory(lua_State* L) {
    SetGridTextureMemory(lua_toboolean(L, lua_gettop(L)) != 0);
    return 0;
}

// ---- Object methods ------------------------------------------------------------------------------

int Size(lua_State* L) {
    lua_pushinteger(L, CheckGridUserdata(L, 1)->side);
    return 1;
}

int Get(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const lua_Integer x = luaL_checkinteger(L, 2), y = luaL_checkinteger(L, 3);
    // Outside the grid the script receives 1000000 x 1024 = 1024000000, which still fits in 32
    // bits.
    PushCellValue(L, g->Inside(x, y) ? g->At(x, y) : 1000000.0f);
    return 1;
}

int Set(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const lua_Integer x = luaL_checkinteger(L, 2), y = luaL_checkinteger(L, 3);
    const float v = CheckCellValue(L, 4);
    // A position outside the grid is ignored without an error, although a bad value argument has
    // already raised one by then.
    if (g->Inside(x, y)) g->At(x, y) = v;
    return 0;
}

int SetFromTable(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    if (lua_type(L, 2) != LUA_TTABLE) luaL_argerror(L, 2, "'table' expected");
    FillFromRows(L, 2, *g);
    return 0;
}

int CallClamped(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const int32_t x = luaL_checkinteger(L, 2), y = luaL_checkinteger(L, 3);
    // The optional factor replaces 1024: a cell of 0.5 gives 512 by default and 50 with a factor
    // of 100. A numeric string is not accepted as a factor and leaves the default.
    const float k = lua_type(L, 4) == LUA_TNUMBER ? float(lua_tonumber(L, 4)) : float(kGridScale);
    lua_pushinteger(L, QAR::SaturateToInt32(k * g->GetClamped(x, y)));
    return 1;
}

int Clone(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const QAR::Point p = CheckPointArg(L, 2);
    // Making the grid may force a collection; g survives it because its userdata is still on the
    // stack at index 1.
    FloatGrid* r = PushNewGrid(L, CheckGridSide(L, 3));
    for (int32_t y = 0; y < r->side; ++y) {
        // The sum is formed in 64 bits so that a point near the int32 limit cannot overflow before
        // it is wrapped. A copy that runs past the source's edge, or is larger than the source,
        // repeats its cells.
        const int64_t sy = WrapIndex(int64_t(p.y) + y, g->side);
        for (int32_t x = 0; x < r->side; ++x) r->At(x, y) = g->At(int32_t(WrapIndex(int64_t(p.x) + x, g->side)), int32_t(sy));
    }
    return 1;
}

int GetData(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    std::vector<uint8_t> bytes(size_t(g->count) * 4);
    // Cells go out as raw float bits in little-endian order, four bytes each, the same layout
    // SetData takes back as a string.
    for (uint32_t i = 0; i < g->count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &g->cells[i], 4);
        QAR::StoreLE32(&bytes[size_t(i) * 4], bits);
    }
    lua_pushlstring(L, reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return 1;
}

// Copies the bit pattern instead of converting the number: 1065353216 (0x3F800000) makes the cell
// 1.0, while the number 1 makes it a tiny fraction.
void StoreBits(FloatGrid& g, uint32_t i, uint32_t bits) { std::memcpy(&g.cells[i], &bits, 4); }

int SetData(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    // The exact type is compared because lua_isstring would accept numbers as well.
    if (lua_type(L, 2) == LUA_TSTRING) {
        size_t length = 0;
        const uint8_t* s = reinterpret_cast<const uint8_t*>(lua_tolstring(L, 2, &length));
        // A string counts only as a whole: a grid of side 2 needs exactly 16 bytes, and another
        // length leaves the cells untouched without an error.
        if (length == size_t(g->count) * 4)
            for (uint32_t i = 0; i < g->count; ++i) StoreBits(*g, i, QAR::LoadLE32(s + size_t(i) * 4));
        return 0;
    }
    std::vector<int32_t> numbers;
    if (const char* message = CheckArgNumberVector(L, 2, numbers)) luaL_argerror(L, 2, message);
    // The numbers' bit patterns, as many as there are cells; a short list leaves the rest.
    const size_t n = std::min<size_t>(numbers.size(), g->count);
    for (size_t i = 0; i < n; ++i) StoreBits(*g, uint32_t(i), uint32_t(numbers[i]));
    return 0;
}

int GetBinData(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    // The start is limited first, then the count to what remains behind it. With 16 cells, a start
    // of 10 and a count of 20 give 6 cells; a start past the end gives an empty result.
    const int64_t first = std::clamp<int64_t>(luaL_checkinteger(L, 2), 0, g->count);
    const int64_t n = std::clamp<int64_t>(luaL_checkinteger(L, 3), 0, int64_t(g->count) - first);
    std::vector<uint8_t> bytes(size_t(n) * 4);
    // The scale here is thousandths, not the 1024 used elsewhere, so a cell of 0.5 is stored as
    // 500.
    for (int64_t i = 0; i < n; ++i)
        QAR::StoreLE32(&bytes[size_t(i) * 4], uint32_t(QAR::SaturateToInt32(g->cells[first + i] * 1000.0f)));
    const std::string text = QAR::Base64Encode(bytes.data(), uint32_t(bytes.size()));
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Values outside 0 to 1 get a marker pixel each. Inside, the product repeats one byte in the three
// low channels: 0.5 gives 127, hence 0xFF7F7F7F.
uint32_t GreyPixel(float v) {
    if (v < 0) return 0xFF0000FFu;
    if (v > 1) return 0xFFFF0000u;
    return 0xFF000000u + uint32_t(int32_t(v * 255.0f)) * 0x10101u;
}

uint32_t RegionPixel(float v) {
    const double k = std::ceil(double(v));
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    if (!(k > 0)) return 0xFFFFFFFFu;
    // Region numbers are whole; anything past int range folds like its saturated value.
    const uint32_t m = uint32_t((int64_t(QAR::SaturateToInt32(k)) - 1) % 108);
    // The pattern repeats after 108 regions: region 109 gives m = 0, just like region 1. From
    // region 37 (m = 36) on, the other low part is used.
    const uint32_t low = m / 36 != 0 ? 0xFFDFFu : 0xFFFFFu;
    return 0xFF000000u | QAR::PackedHsvToRgb((m / 6) * 0x1C00000u + (m % 6) * 0xAA00000u + low);
}

int WriteImage(lua_State* L, uint32_t (*pixel)(float)) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const char* path = luaL_checkstring(L, 2);
    std::vector<uint32_t> pixels(g->count);
    for (uint32_t i = 0; i < g->count; ++i) pixels[i] = pixel(g->cells[i]);
    QAR::ErrorCat error;
    {
        // The lock covers only the save; the pixels are already converted, and it is released
        // before the Lua stack is touched.
        QAR::ScopedLock lock(*QAR::GetFSLock());
        error = QAR::SaveTGAFile(pixels.data(), path, uint32_t(g->side), uint32_t(g->side), 32);
    }
    // Success returns no value, which a script also reads as nil, so it is the second value, the
    // error text, that shows a failure.
    if (!error) return 0;
    lua_pushnil(L);
    lua_pushstring(L, error.Text());
    return 2;
}

int Write(lua_State* L) { return WriteImage(L, GreyPixel); }
int WriteColor(lua_State* L) { return WriteImage(L, RegionPixel); }

int Free(lua_State* L) {
    // Raises an error when the grid was already freed. Clearing the slot afterwards keeps the
    // later __gc from destroying the same grid again.
    CheckGridUserdata(L, 1);
    FloatGrid** slot = GridSlot(L, 1);
    FloatGrid::Destroy(*slot);
    *slot = nullptr;
    return 0;
}

int Collect(lua_State* L) {
    // Unlike Free, this must accept an empty userdata, since one can be collected after free or
    // without ever having held a grid.
    if (FloatGrid** slot = GridSlot(L, 1)) {
        FloatGrid::Destroy(*slot);
        *slot = nullptr;
    }
    return 0;
}

const luaL_Reg kObjectMethods[] = {
    {"size", Size},         {"get", Get},           {"set", Set},
    {"sett", SetFromTable}, {"__call", CallClamped}, {"clone", Clone},
    {"GetData", GetData},   {"SetData", SetData},   {"GetBinData", GetBinData},
    {"write", Write},       {"writecolor", WriteColor}, {"free", Free},
    {"__gc", Collect},      {nullptr, nullptr},
};

const luaL_Reg kObjectGlobals[] = {
    {"IsGrid", IsGrid},
    {"grid", NewGrid},
    {"gridscale", GridScale},
    {"GridStatsReset", NoStats},
    {"GridStatsGet", NoStats},
    {"GridStatsDumpAlive", NoStats},
    {"GridUseDtmMemory", UseDtmMemory},
    {nullptr, nullptr},
};

void RegisterGlobals(lua_State* L, const luaL_Reg* list) {
    for (; list->name; ++list) lua_register(L, list->name, list->func);
}

}  // namespace

// ---- Shared helpers ------------------------------------------------------------------------------

FloatGrid* ToGrid(lua_State* L, int index) {
    FloatGrid** slot = GridSlot(L, index);
    return slot ? *slot : nullptr;
}

bool IsGridUserdata(lua_State* L, int index) { return GridSlot(L, index) != nullptr; }

// The argument error of grid arguments names the argument by its position as the caller wrote it,
// for a method call too (luaL_argerror would speak of the method's "self" instead).
[[noreturn]] void RaiseGridArgError(lua_State* L, int index, const char* message) {
    lua_Debug ar;
    const char* name = "?";
    // Level 0 is the running C function. Lua may know no name for it, for example when it is
    // called through pcall, and then "?" stays.
    if (lua_getstack(L, 0, &ar) && lua_getinfo(L, "n", &ar) && ar.name) name = ar.name;
    luaL_error(L, "bad argument #%d to '%s' (%s)", index, name, message);
}

FloatGrid* CheckGridUserdata(lua_State* L, int index) {
    FloatGrid** slot = GridSlot(L, index);
    if (!slot) RaiseGridArgError(L, index, "'grid' expected");
    if (!*slot) RaiseGridArgError(L, index, "'grid' data is empty");
    return *slot;
}

FloatGrid** NewGridUserdata(lua_State* L) {
    // lua_newuserdata leaves its memory uninitialised, so the slot is nulled before the metatable
    // is attached; from then on a collection may run Collect on it.
    FloatGrid** slot = static_cast<FloatGrid**>(lua_newuserdata(L, sizeof(FloatGrid*)));
    *slot = nullptr;
    luaL_getmetatable(L, kGridTypeName);
    lua_setmetatable(L, -2);
    ++g_gridsSinceCollect;
    // Script references keep large grids alive between collections: force one once enough grids
    // were made while their memory exceeds the limit.
    if (g_gridsSinceCollect > Vars::GridStats_CollectCounter.Get() &&
        Vars::GridStats_Memory.Get() > Vars::GridStats_MemoryLimit.Get()) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        g_gridsSinceCollect = 0;
    }
    return slot;
}

FloatGrid* PushNewGrid(lua_State* L, int32_t side) {
    // The userdata comes first because lua_newuserdata can raise a memory error, which would leak
    // a grid made before it.
    FloatGrid** slot = NewGridUserdata(L);
    *slot = FloatGrid::New(side);
    return *slot;
}

int32_t CheckGridSide(lua_State* L, int index) {
    const lua_Integer side = luaL_checkinteger(L, index);
    if (!IsValidGridSide(side)) luaL_argerror(L, index, "grid side must be 1 to 8192");
    return side;
}

QAR::Point CheckPointArg(lua_State* L, int index) {
    const QAR::Point* p = ToPoint(L, index);
    if (!p) luaL_argerror(L, index, "'point' expected");
    return *p;
}

float CheckCellValue(lua_State* L, int index) { return ScriptToCell(luaL_checkinteger(L, index)); }

int32_t CellToScript(float v) { return QAR::SaturateToInt32(v * float(kGridScale)); }

void PushCellValue(lua_State* L, float v) { lua_pushinteger(L, CellToScript(v)); }

void RegisterGridLibrary(lua_State* L) {
    luaL_newmetatable(L, kGridTypeName);
    // The metatable is its own __index, so one table serves both the named methods and metamethods
    // such as __call and __gc.
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    // All lists go into this one table, so a name used twice would silently keep the function
    // registered last.
    for (const luaL_Reg* list : {kObjectMethods, GridMathMethods(), GridFilterMethods(), GridRegionMethods(),
                                 GridTerrainMethods()})
        luaL_register(L, nullptr, list);
    lua_pop(L, 1);
    for (const luaL_Reg* list : {kObjectGlobals, GridMathGlobals(), GridTerrainGlobals()}) RegisterGlobals(L, list);
    // The counter outlives a Lua state, so a newly registered one starts from zero.
    g_gridsSinceCollect = 0;
}

}  // namespace VYK
