// Grids from and to the current realm's terrain: heights, terrain types, water and ocean masks,
// passability around a point; heights, types and the ocean mask written back.
#include <algorithm>

#include "QAR/crPoint.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// The current terrain, or a reported error naming the function.
TerrainModel* RequireTerrain(lua_State* L, const char* function) {
    // A terrain object without layers counts as no terrain, because the callers index its maps
    // directly as soon as they get a non-null pointer.
    TerrainModel* t = GetGridTerrain().terrain;
    if (t && t->HasLayers()) return t;
    ReportLuaError(L, (std::string(function) + ": there is no terrain").c_str(), 1);
    return nullptr;
}

// The grid is square while the map need not be: its side is the longer of the two cell counts. A
// map of 3 by 2 cells gives a grid of side 3 whose last row keeps the value a new grid starts
// with.
int GetHeightGrid(lua_State* L) {
    const TerrainModel* t = RequireTerrain(L, "GetHeightGrid");
    if (!t) return 0;
    const TerrainSizes& s = t->GetSizes();
    const int32_t columns = s.sizeX / kHeightCellSize, rows = s.sizeY / kHeightCellSize;
    FloatGrid* g = PushNewGrid(L, std::max(columns, rows));
    // A row of the height map is s.w entries long, which is not the same as columns, so cell (2,
    // 1) is read at s.w + 2. Each stored height is multiplied by 100 on the way out.
    const uint16_t* heights = t->GetHeightMap();
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x) g->At(x, y) = float(heights[size_t(y) * size_t(s.w) + size_t(x)]) * 100.0f;
    return 1;
}

int GetTerrainGrid(lua_State* L) {
    const TerrainModel* t = RequireTerrain(L, "GetTerrainGrid");
    if (!t) return 0;
    const TerrainSizes& s = t->GetSizes();
    // The type map has its own size, so the loops stop at whichever ends first, the map's cells or
    // the type map. The grid's side still comes from the map alone, and cells past the type map
    // are left unwritten.
    const int32_t columns = std::min(s.sizeX / kHeightCellSize, s.typeX);
    const int32_t rows = std::min(s.sizeY / kHeightCellSize, s.typeY);
    FloatGrid* g = PushNewGrid(L, std::max(s.sizeX, s.sizeY) / kHeightCellSize);
    const uint8_t* types = t->GetTypeMap();
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x) g->At(x, y) = ScriptToCell(types[size_t(y) * size_t(s.typeX) + size_t(x)]);
    return 1;
}

// The masks' side and sample step: n cells over the shorter side, else one cell per 200 units.
bool MaskLayout(lua_State* L, const TerrainModel& t, int32_t& side, int32_t& step) {
    // The masks are square, so the shorter side sets the layout and the samples stay inside the
    // map on both axes.
    const int32_t shorter = std::min(t.GetSizeX(), t.GetSizeY());
    if (lua_gettop(L) >= 1 && !lua_isnil(L, 1)) {
        side = CheckGridSide(L, 1);
        // The division rounds down, which keeps the last sample below the shorter side: 1000 units
        // over 300 cells give a step of 3 and a last sample at 897. The strip beyond it is not
        // sampled.
        step = shorter / side;
    } else {
        step = kHeightCellSize;
        side = shorter / step;
    }
    // A map shorter than one default step gives no cells. SampledMask then returns no value to the
    // script instead of an empty grid.
    return side >= 1;
}

// A mask sampled over the map: the cell (x, y) takes the value where the test holds at the units
// (x x step, y x step).
template <class Test>
int SampledMask(lua_State* L, const char* function, float value, Test test) {
    const TerrainModel* t = RequireTerrain(L, function);
    int32_t side, step;
    // The null test has to come first, since MaskLayout reads the terrain. It also sets side and
    // step, which hold nothing meaningful before.
    if (!t || !MaskLayout(L, *t, side, step)) return 0;
    FloatGrid* g = PushNewGrid(L, side);
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
            if (test(*t, x * step, y * step)) g->At(x, y) = value;
    return 1;
}

// 1024 unscaled where the visible terrain lies below the water surface.
int GetWaterMaskGrid(lua_State* L) {
    // The comparison is strict, so ground exactly level with the water surface is not masked.
    return SampledMask(L, "GetWaterMaskGrid", 1024.0f, [](const TerrainModel& t, int32_t x, int32_t y) {
        return SampleTerrainHeight(t, x, y) < SampleWaterHeight(t, x, y);
    });
}

int GetOceanWaterMaskGrid(lua_State* L) {
    return SampledMask(L, "GetOceanWaterMaskGrid", 1.0f,
                       [](const TerrainModel& t, int32_t x, int32_t y) { return t.IsOceanCell(x, y); });
}

// Unlike the other grid getters here, a refused call gives the script false after the report. The
// checks are chained on message, so the first failure is the one reported and later checks do not
// run.
int GetPassGrid(lua_State* L) {
    QAR::Point p;
    int32_t radius = 0, passClass = 0;
    const char* message = LuaParams<PointCopy, int, int>::Parse(L, p, radius, passClass).message;
    const GridTerrainSource source = GetGridTerrain();
    // The side grows by one cell per 50 units of radius: 0 to 49 give 1 cell, 1000 gives 21.
    const int64_t c = int64_t(radius) / 50 + 1;
    if (!message && !IsValidGridSide(c)) message = "GetPassGrid: the radius must give a side of 1 to 8192 cells";
    // The class indexes the classes array below, so both the configuration pointer and the range
    // must be checked before that.
    if (!message && (!source.pathfind || passClass < 0 || passClass >= PathfindConfig::kClassCount))
        message = "GetPassGrid: unknown pass class";
    if (!message && !(source.terrain && source.terrain->HasLayers())) message = "GetPassGrid: there is no terrain";
    if (message) {
        ReportLuaError(L, message, 1);
        lua_pushboolean(L, false);
        return 1;
    }
    // Only the low two bits of the class's mode choose the passability test, a value from 0 to 3.
    const uint8_t mode = source.pathfind->classes[passClass].mode & 3;
    const TerrainModel& t = *source.terrain;
    FloatGrid* g = PushNewGrid(L, int32_t(c));
    // The point's own cell lands at index c / 2. With 21 cells there are 10 on either side of it;
    // with 20 there are 10 before it and 9 after.
    const int64_t left = p.x / kPassCellSize - c / 2, top = p.y / kPassCellSize - c / 2;
    for (int32_t j = 0; j < g->side; ++j)
        for (int32_t i = 0; i < g->side; ++i) {
            const int64_t x = left + i, y = top + j;
            // Cells off the map are skipped and so read the same as impassable ones.
            if (x < 0 || y < 0 || x >= t.GetPassCellsX() || y >= t.GetPassCellsY()) continue;
            if (t.IsPassableCell(mode, int32_t(x), int32_t(y))) g->At(i, j) = 1.0f;
        }
    return 1;
}

int SetHeight(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    // The scale counts only when exactly two arguments are given and the second is a number.
    // Otherwise, or outside 1 to 65535, it is 65535, the largest value a 16-bit height can hold.
    int64_t scale = lua_gettop(L) == 2 && lua_type(L, 2) == LUA_TNUMBER ? lua_tointeger(L, 2) : -1;
    if (scale <= 0 || scale > 65535) scale = 65535;
    TerrainModel* t = RequireTerrain(L, "SetHeight");
    if (!t) return 0;
    const TerrainSizes& s = t->GetSizes();
    const int32_t columns = std::min(s.sizeX / kHeightCellSize, g->side);
    const int32_t rows = std::min(s.sizeY / kHeightCellSize, g->side);
    uint16_t* heights = t->GetHeightMap();
    uint16_t* visible = t->GetVisibleHeightMap();
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x) {
            // Cell values are fractions of the scale: with a scale of 1000, 0.5 stores 500 and 1.7
            // is held at 1000. Saturating first keeps a huge float within the integer range, and
            // the clamp makes the 16-bit cast lossless.
            const int64_t h = std::clamp<int64_t>(QAR::SaturateToInt32(g->At(x, y) * float(scale)), 0, scale);
            const size_t i = size_t(y) * size_t(s.w) + size_t(x);
            heights[i] = visible[i] = uint16_t(h);
        }
    // The box's far corner is inclusive, hence the - 1: 10 columns of 200 units cover x from 0 to
    // 1999. Only the written part is invalidated, after both maps hold the new heights.
    t->InvalidateHeights(QAR::Box{{0, 0, QAR::NoZ}, {columns * kHeightCellSize - 1, rows * kHeightCellSize - 1, QAR::NoZ}});
    return 0;
}

int SetTerrainType(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    // The second argument is either a grid with a type for each cell or one number for all of
    // them. The number is checked only when no grid was given.
    const FloatGrid* typeGrid = IsGridUserdata(L, 2) ? CheckGridUserdata(L, 2) : nullptr;
    const int32_t type = typeGrid ? 0 : luaL_checkinteger(L, 2);
    const float threshold = CheckCellValue(L, 3);
    TerrainModel* t = RequireTerrain(L, "SetTerrainType");
    if (!t) return 0;
    const TerrainSizes& s = t->GetSizes();
    int32_t columns = std::min({s.sizeX / kHeightCellSize, s.typeX, g->side});
    int32_t rows = std::min({s.sizeY / kHeightCellSize, s.typeY, g->side});
    if (typeGrid) columns = std::min(columns, typeGrid->side), rows = std::min(rows, typeGrid->side);
    uint8_t* types = t->GetTypeMap();
    uint8_t* visible = t->GetVisibleTypeMap();
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x) {
            // A cell equal to the threshold is left alone. Written this way round, the test also
            // skips a NaN cell, for which every comparison is false.
            if (!(threshold < g->At(x, y))) continue;
            // Values outside 0..255 wrap to their low byte.
            const uint8_t value = uint8_t(typeGrid ? CellToScript(typeGrid->At(x, y)) : type);
            const size_t i = size_t(y) * size_t(s.typeX) + size_t(x);
            types[i] = visible[i] = value;
        }
    t->InvalidateTypes(t->MapBox());
    return 0;
}

int SetOceanWater(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    TerrainModel* t = RequireTerrain(L, "SetOceanWater");
    if (!t) return 0;
    // The side must match exactly, not just fit, because the whole cell block is handed over
    // without the clamping that the other two setters do.
    if (g->side != t->GetSizeY() / kWaterCellSize) {
        ReportLuaError(L, "Grid size doesn't match terrain size", 1);
        return 0;
    }
    t->SetOceanWater(g->cells, g->side);
    return 0;
}

// These take the grid they read from as their first argument, while the functions in kGlobals
// create one. Both lists must keep their null entry, which marks the end for whoever walks them.
const luaL_Reg kTerrainMethods[] = {
    {"SetHeight", SetHeight},
    {"SetTerrainType", SetTerrainType},
    {"SetOceanWater", SetOceanWater},
    {nullptr, nullptr},
};

const luaL_Reg kGlobals[] = {
    {"GetHeightGrid", GetHeightGrid},
    {"GetTerrainGrid", GetTerrainGrid},
    {"GetWaterMaskGrid", GetWaterMaskGrid},
    {"GetOceanWaterMaskGrid", GetOceanWaterMaskGrid},
    {"GetPassGrid", GetPassGrid},
    {nullptr, nullptr},
};

}  // namespace

const luaL_Reg* GridTerrainMethods() { return kTerrainMethods; }
const luaL_Reg* GridTerrainGlobals() { return kGlobals; }

}  // namespace VYK
