// Grid arithmetic, value maps, statistics and layout: scripts combine grids like images.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "QAR/crPoint.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/World/gridOps.h"
#include "VYK/Script/luaParams.h"

namespace VYK {

namespace {

// The second operand of the arithmetic: a grid, or a number standing for a cell value.
struct Operand {
    // When this is null the operand is a plain number and value applies; when it is set, value
    // stays unused. The pointer is borrowed from the script's userdata.
    const FloatGrid* grid = nullptr;
    float value = 0;
    // For a number the index is ignored, so one loop serves both kinds of operand. For a grid the
    // index must be below its count, which is why callers compare sides first.
    float At(uint32_t i) const { return grid ? grid->cells[i] : value; }
};

// The grid test comes first, so whatever is not a grid is handed to CheckCellValue as a number.
Operand CheckOperand(lua_State* L, int index) {
    Operand o;
    if (IsGridUserdata(L, index)) o.grid = CheckGridUserdata(L, index);
    else o.value = CheckCellValue(L, index);
    return o;
}

// A null b counts as a match: that is how number operands and omitted masks pass the check.
bool SameSide(const FloatGrid* a, const FloatGrid* b) { return !b || a->side == b->side; }

// The result of a new-grid operation whose grids must match: a grid of g's side, or (sides
// differing) a userdata holding no grid, as scripts expect.
FloatGrid* PushResult(lua_State* L, const FloatGrid* g, const FloatGrid* other) {
    // Both branches leave exactly one userdata on the Lua stack, so callers return 1 either way.
    // The null return only tells them to skip the fill loop.
    if (!SameSide(g, other)) {
        NewGridUserdata(L);
        return nullptr;
    }
    return PushNewGrid(L, g->side);
}

// Calls op(left cell, right cell or number) for each cell and writes to a fresh grid, so both
// operands keep their values even when they are the same grid.
template <class Op>
int NewFromOperand(lua_State* L, Op op) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const Operand x = CheckOperand(L, 2);
    if (FloatGrid* r = PushResult(L, g, x.grid))
        for (uint32_t i = 0; i < g->count; ++i) r->cells[i] = op(g->cells[i], x.At(i));
    return 1;
}

template <class Op>
int NewFromCells(lua_State* L, const FloatGrid* g, Op op) {
    FloatGrid* r = PushNewGrid(L, g->side);
    for (uint32_t i = 0; i < g->count; ++i) r->cells[i] = op(g->cells[i]);
    return 1;
}

// Runs op over the grid's own cells, so anything op needs from the old contents, such as the
// minimum and maximum, must be computed before this call. Cutting the stack to one slot makes
// argument 1 the return value, which lets scripts chain calls.
template <class Op>
int InPlace(lua_State* L, FloatGrid* g, Op op) {
    for (uint32_t i = 0; i < g->count; ++i) g->cells[i] = op(g->cells[i]);
    lua_settop(L, 1);
    return 1;
}

// Brings an angle in degrees into the range above -180 up to and including 180. For example 190
// becomes -170, and -180 becomes 180. It corrects by one turn at most, so the input must lie above
// -540 and not above 540.
float FoldAngle(float a) {
    if (a > 180.0f) return a - 360.0f;
    if (a <= -180.0f) return a + 360.0f;
    return a;
}

int Add(lua_State* L) { return NewFromOperand(L, [](float v, float x) { return v + x; }); }
int Sub(lua_State* L) { return NewFromOperand(L, [](float v, float x) { return v - x; }); }
int Mul(lua_State* L) { return NewFromOperand(L, [](float v, float x) { return v * x; }); }
// Two angles already in the folded range sum to at most 360 either way, so the single correction
// in FoldAngle is enough: 170 + 20 gives -170.
int AddAngle(lua_State* L) { return NewFromOperand(L, [](float v, float x) { return FoldAngle(v + x); }); }

// A number divisor is plain (512 doubles every value); a grid divides cell by cell.
int Div(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    if (IsGridUserdata(L, 2)) return NewFromOperand(L, [](float v, float x) { return v / x; });
    // The divisor is read as an integer and bypasses CheckCellValue, so kGridScale supplies the
    // scale here. The factor is worked out once and then multiplied into each cell.
    const float k = float(kGridScale) / float(luaL_checkinteger(L, 2));
    return NewFromCells(L, g, [k](float v) { return v * k; });
}

int Unm(lua_State* L) { return NewFromCells(L, CheckGridUserdata(L, 1), [](float v) { return -v; }); }

// With differing sides the grid is returned unchanged, unlike Add, which then gives a userdata
// without a grid. Passing the same grid twice doubles it, as each cell is read before it is
// written.
int AddInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const Operand x = CheckOperand(L, 2);
    if (SameSide(g, x.grid))
        for (uint32_t i = 0; i < g->count; ++i) g->cells[i] += x.At(i);
    lua_settop(L, 1);
    return 1;
}

// Follows the same rules as AddInPlace: a side mismatch changes nothing, and a grid multiplied by
// itself is squared cell by cell.
int MulInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const Operand x = CheckOperand(L, 2);
    if (SameSide(g, x.grid))
        for (uint32_t i = 0; i < g->count; ++i) g->cells[i] *= x.At(i);
    lua_settop(L, 1);
    return 1;
}

// Adds a scaled second grid without building a temporary one: a cell of 5 with 2 in the other grid
// and a factor of 3 becomes 11. Argument 2 has to be a grid here, not a number.
int AddMulInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const FloatGrid* g2 = CheckGridUserdata(L, 2);
    const float k = CheckCellValue(L, 3);
    if (SameSide(g, g2))
        for (uint32_t i = 0; i < g->count; ++i) g->cells[i] += g2->cells[i] * k;
    lua_settop(L, 1);
    return 1;
}

int MulDivInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const float a = CheckCellValue(L, 2), b = CheckCellValue(L, 3);
    // A divisor this close to zero leaves the grid as it was, which keeps infinities and NaN from
    // the division out of the cells.
    if (std::fabs(b) <= 1e-8f) {
        lua_settop(L, 1);
        return 1;
    }
    const float k = a / b;
    return InPlace(L, g, [k](float v) { return v * k; });
}

int MulDiv(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float k = CheckCellValue(L, 2) / CheckCellValue(L, 3);
    return NewFromCells(L, g, [k](float v) { return v * k; });
}

// A cell operation limited to the cells where the optional mask at maskIndex is above 0.
template <class Op>
int Masked(lua_State* L, const FloatGrid* g, int maskIndex, Op op) {
    // The mask counts as given by the number of arguments, so an explicit nil in that position is
    // still passed to CheckGridUserdata. op receives the cell index rather than a value, which
    // lets it read from several grids.
    const FloatGrid* m = lua_gettop(L) >= maskIndex ? CheckGridUserdata(L, maskIndex) : nullptr;
    if (FloatGrid* r = PushResult(L, g, m))
        for (uint32_t i = 0; i < g->count; ++i) r->cells[i] = !m || m->cells[i] > 0 ? op(i) : 0.0f;
    return 1;
}

int Atan(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    // 0.318309886183791 is 1/pi, so the result is in degrees: a cell of 1 gives 45.
    return Masked(L, g, 2, [g](uint32_t i) { return float(std::atan(g->cells[i]) * 180.0 * 0.318309886183791); });
}

int Atan2(lua_State* L) {
    const FloatGrid* gy = CheckGridUserdata(L, 1);
    const FloatGrid* gx = CheckGridUserdata(L, 2);
    // Masked compares only gy with the mask, so gx has to be checked here before the lambda
    // indexes it with gy's cell numbers.
    if (!SameSide(gy, gx)) {
        NewGridUserdata(L);
        return 1;
    }
    // The first argument is y and the second x, giving degrees over the full circle: y = 1 and x =
    // -1 give 135.
    return Masked(L, gy, 3, [gy, gx](uint32_t i) { return std::atan2(gy->cells[i], gx->cells[i]) * 57.29578f; });
}

int Abs(lua_State* L) { return NewFromCells(L, CheckGridUserdata(L, 1), [](float v) { return std::fabs(v); }); }
// Subtracts from kGridScale rather than from 1.0, so a cell of 0 becomes kGridScale and a cell of
// kGridScale becomes 0.
int OneMinus(lua_State* L) {
    return NewFromCells(L, CheckGridUserdata(L, 1), [](float v) { return float(kGridScale) - v; });
}

int Invert(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    float lo, hi;
    g->MinMax(lo, hi);
    // Mirrors the values within their own range, so the minimum and maximum trade places: 2, 5, 10
    // become 10, 7, 2.
    return NewFromCells(L, g, [s = lo + hi](float v) { return s - v; });
}

int InvertInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    float lo, hi;
    // The bounds must be read before InPlace starts overwriting cells; the lambda then holds their
    // sum by value.
    g->MinMax(lo, hi);
    return InPlace(L, g, [s = lo + hi](float v) { return s - v; });
}

int NormalizeInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    float lo, hi;
    g->MinMax(lo, hi);
    // Maps the lowest cell to 0 and the highest to 1: with 2, 4, 10 the middle cell becomes 0.25.
    return InPlace(L, g, [lo, range = hi - lo](float v) { return (v - lo) / range; });
}

int Normalize(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    // Without a mask the range comes from the whole grid. With one, only the cells the mask admits
    // set the range and are rescaled.
    if (lua_gettop(L) < 2) {
        float lo, hi;
        g->MinMax(lo, hi);
        return NewFromCells(L, g, [lo, range = hi - lo](float v) { return (v - lo) / range; });
    }
    const FloatGrid* m = CheckGridUserdata(L, 2);
    if (!SameSide(g, m)) {
        NewGridUserdata(L);
        return 1;
    }
    constexpr float kMasked = 1.1920929e-7f;
    float lo = 0, hi = 0;
    bool any = false;
    for (uint32_t i = 0; i < g->count; ++i) {
        // Written as a negated comparison so that a NaN in the mask also excludes its cell.
        if (!(m->cells[i] > kMasked)) continue;
        const float v = g->cells[i];
        // The first admitted cell sets both bounds, so the starting zeros never enter the range:
        // admitted cells 5 and 8 give 5..8, not 0..8.
        if (!any || v <= lo) lo = v;
        if (!any || v >= hi) hi = v;
        any = true;
    }
    FloatGrid* r = PushNewGrid(L, g->side);
    // Uses the same mask test as the scan above, so if nothing was admitted nothing is divided.
    // Excluded cells keep what PushNewGrid put there.
    for (uint32_t i = 0; i < g->count; ++i)
        if (m->cells[i] > kMasked) r->cells[i] = (g->cells[i] - lo) / (hi - lo);
    return 1;
}

// The lower bound is tested first, which decides the result when the bounds are swapped: with lo 5
// and hi 2, a 3 becomes 5 and a 6 becomes 2.
float Clamp(float v, float lo, float hi) { return v <= lo ? lo : v > hi ? hi : v; }

int ClampNew(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float lo = CheckCellValue(L, 2), hi = CheckCellValue(L, 3);
    return NewFromCells(L, g, [lo, hi](float v) { return Clamp(v, lo, hi); });
}
int ClampInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const float lo = CheckCellValue(L, 2), hi = CheckCellValue(L, 3);
    return InPlace(L, g, [lo, hi](float v) { return Clamp(v, lo, hi); });
}
int MaskNew(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float lo = CheckCellValue(L, 2), hi = CheckCellValue(L, 3);
    // The interval excludes lo and includes hi, so adjoining ranges never claim the same cell: a
    // 10 belongs to 0..10 and not to 10..20.
    return NewFromCells(L, g, [lo, hi](float v) { return lo < v && v <= hi ? 1.0f : 0.0f; });
}
int MaskInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const float lo = CheckCellValue(L, 2), hi = CheckCellValue(L, 3);
    return InPlace(L, g, [lo, hi](float v) { return lo < v && v <= hi ? 1.0f : 0.0f; });
}
int Band(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float lo = CheckCellValue(L, 2), hi = CheckCellValue(L, 3);
    // Selects the same cells as MaskNew but keeps their values instead of writing 1.
    return NewFromCells(L, g, [lo, hi](float v) { return lo < v && v <= hi ? v : 0.0f; });
}

int Power(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float a = CheckCellValue(L, 2);
    // The cell is the base and the argument the exponent: a cell of 3 with argument 2 gives 9. Exp
    // swaps these roles and gives 8.
    return NewFromCells(L, g, [a](float v) { return std::pow(v, a); });
}
int Exp(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float a = CheckCellValue(L, 2);
    return NewFromCells(L, g, [a](float v) { return std::pow(a, v); });
}
int Log(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float base = std::log(CheckCellValue(L, 2));
    // Dividing by the logarithm of the base changes the base: a cell of 8 with base 2 gives 3.
    // Zero and negative cells are raised to 1e-9 first, since their logarithm is not finite.
    return NewFromCells(L, g, [base](float v) { return std::log(std::max(v, 1e-9f)) / base; });
}

// The grid arguments of the multi-grid functions, from first on, all of one side.
std::vector<const FloatGrid*> CheckGridList(lua_State* L, int first, const char* sizeError) {
    std::vector<const FloatGrid*> grids;
    for (int i = first; i <= lua_gettop(L); ++i) {
        grids.push_back(CheckGridUserdata(L, i));
        // Comparing each grid with the first is enough to make all sides equal, and it lets
        // callers use one cell index for every grid in the list.
        if (grids.back()->side != grids.front()->side) luaL_error(L, "%s", sizeError);
    }
    return grids;
}

template <class Pick>
int Extreme(lua_State* L, const char* countError, Pick pick) {
    // Guarantees that grids[0] exists below and that there is something to compare it with.
    if (lua_gettop(L) < 2) luaL_error(L, "%s", countError);
    const std::vector<const FloatGrid*> grids = CheckGridList(L, 1, "given grids with different sizes");
    // The result may only be pushed after CheckGridList has run, because that function walks up to
    // the stack top and would take the new grid for an argument.
    FloatGrid* r = PushNewGrid(L, grids[0]->side);
    for (uint32_t i = 0; i < r->count; ++i) {
        float v = grids[0]->cells[i];
        for (size_t k = 1; k < grids.size(); ++k) v = pick(v, grids[k]->cells[i]);
        r->cells[i] = v;
    }
    return 1;
}

int Min(lua_State* L) {
    return Extreme(L, "need at least 2 parameters", [](float a, float b) { return b < a ? b : a; });
}
int Max(lua_State* L) {
    return Extreme(L, "need at least 2 parameters", [](float a, float b) { return b > a ? b : a; });
}

int GetMaxIndex(lua_State* L) {
    if (lua_gettop(L) < 2) luaL_error(L, "need more at least 2 parameters");
    const std::vector<const FloatGrid*> grids = CheckGridList(L, 1, "given grids with different sizes");
    FloatGrid* r = PushNewGrid(L, grids[0]->side);
    for (uint32_t i = 0; i < r->count; ++i) {
        // best counts from 0 inside the loop and is stored from 1, as Lua counts. The strict
        // comparison lets the earliest grid win a tie: cells 3, 7, 7 store 2.
        size_t best = 0;
        for (size_t k = 1; k < grids.size(); ++k)
            if (grids[k]->cells[i] > grids[best]->cells[i]) best = k;
        r->cells[i] = float(best + 1);
    }
    return 1;
}

int GetMaxMask(lua_State* L) {
    const std::vector<const FloatGrid*> grids = CheckGridList(L, 1, "given grdis with different size");
    FloatGrid* r = PushNewGrid(L, grids[0]->side);
    for (uint32_t i = 0; i < r->count; ++i) {
        bool top = true;
        // Only the first grid is judged, and a tie still counts as top. The scan stops at the
        // first grid that exceeds it.
        for (size_t k = 1; k < grids.size() && top; ++k) top = !(grids[0]->cells[i] < grids[k]->cells[i]);
        r->cells[i] = top ? 1.0f : 0.0f;
    }
    return 1;
}

int FrameInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const float x = CheckCellValue(L, 2);
    const int64_t w = luaL_checkinteger(L, 3);
    for (int32_t y = 0; y < g->side; ++y) {
        // With side 8 and width 1 this picks rows 0 and 7; the inner loop applies the same test to
        // columns. A width of 0 matches nothing, and one of half the side or more fills the grid.
        const bool wholeRow = y < w || y > g->side - w - 1;
        for (int32_t c = 0; c < g->side; ++c)
            if (wholeRow || c < w || c > g->side - w - 1) g->At(c, y) = x;
    }
    lua_settop(L, 1);
    return 1;
}

int Extend(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const int32_t n = CheckGridSide(L, 2);
    const float x = CheckCellValue(L, 3);
    FloatGrid* r = PushNewGrid(L, n);
    // The new side may be smaller, in which case the grid is cropped. Going from 4 to 6 copies
    // rows and columns 0 to 3 and fills 4 and 5 with x.
    const int32_t keep = std::min(n, g->side);
    for (int32_t y = 0; y < n; ++y)
        for (int32_t c = 0; c < n; ++c) r->At(c, y) = y < keep && c < keep ? g->At(c, y) : x;
    return 1;
}

int Offset(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const int64_t dx = luaL_checkinteger(L, 2), dy = luaL_checkinteger(L, 3);
    FloatGrid* r = PushNewGrid(L, g->side);
    for (int32_t y = 0; y < g->side; ++y) {
        // Cells pushed off one edge come back at the opposite one: with side 8 and a shift of 3,
        // column 6 lands in column 1.
        const int32_t ty = int32_t(WrapIndex(y + dy, g->side));
        for (int32_t x = 0; x < g->side; ++x) r->At(int32_t(WrapIndex(x + dx, g->side)), ty) = g->At(x, y);
    }
    return 1;
}

int ResizeWith(lua_State* L, bool interpolate) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    FloatGrid* r = PushNewGrid(L, CheckGridSide(L, 2));
    ResizeGrid(*g, *r, interpolate);
    return 1;
}
int Resize(lua_State* L) { return ResizeWith(L, true); }
int ResizeNoInterpolation(lua_State* L) { return ResizeWith(L, false); }

// Cells are stored row by row, so with side 8 index 19 is x 3, y 2. The returned count is passed
// on as a binding's own result by GetGlobalMaximumPt.
int PushCellPoint(lua_State* L, const FloatGrid* g, uint32_t index) {
    return PushPointCoords(L, int32_t(index % uint32_t(g->side)), int32_t(index / uint32_t(g->side)), QAR::NoZ);
}

int MinMax(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    float lo, hi;
    uint32_t loIndex, hiIndex;
    g->MinMax(lo, hi, &loIndex, &hiIndex);
    PushCellValue(L, lo);
    PushCellValue(L, hi);
    PushCellPoint(L, g, loIndex);
    PushCellPoint(L, g, hiIndex);
    // The script receives minimum, maximum, the minimum's cell and the maximum's cell, in the
    // order pushed above.
    return 4;
}

int GetGlobalMaximumPt(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    // Starting from cell 0 with a strict comparison means that the first of several equal maxima
    // is reported.
    uint32_t best = 0;
    for (uint32_t i = 1; i < g->count; ++i)
        if (g->cells[i] > g->cells[best]) best = i;
    return PushCellPoint(L, g, best);
}

int Level(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float share = CheckCellValue(L, 2);
    // The bounds count only as a pair: with just three arguments the third is ignored and
    // GridLevel gets null for both.
    if (lua_gettop(L) >= 4) {
        const float lo = CheckCellValue(L, 3), hi = CheckCellValue(L, 4);
        PushCellValue(L, GridLevel(*g, share, &lo, &hi));
    } else {
        PushCellValue(L, GridLevel(*g, share, nullptr, nullptr));
    }
    return 1;
}

int MaskLevel(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const FloatGrid* r = CheckGridUserdata(L, 2);
    const FloatGrid* m = CheckGridUserdata(L, 3);
    const int32_t percent = luaL_checkinteger(L, 4);
    // Grids of other sides have no cells to compare: no answer rather than a read past them.
    if (!SameSide(g, r) || !SameSide(g, m)) return 0;
    PushCellValue(L, GridMaskLevel(*g, *r, *m, percent));
    return 1;
}

// The __ names are Lua metamethods, reached through the operators. Names ending in _i change the
// grid they are called on and return it. Scripts look functions up by these strings, so their
// spelling must stay, and the null pair has to remain last because it ends the list.
const luaL_Reg kMathMethods[] = {
    {"__add", Add},
    {"__sub", Sub},
    {"__mul", Mul},
    {"__div", Div},
    {"__unm", Unm},
    {"add_i", AddInPlace},
    {"mul_i", MulInPlace},
    {"addmul_i", AddMulInPlace},
    {"muldiv_i", MulDivInPlace},
    {"muldiv", MulDiv},
    {"AddAngle", AddAngle},
    {"atan", Atan},
    {"abs", Abs},
    {"oneminus", OneMinus},
    {"invert", Invert},
    {"invert_i", InvertInPlace},
    {"normalize", Normalize},
    {"normalize_i", NormalizeInPlace},
    {"clamp", ClampNew},
    {"clamp_i", ClampInPlace},
    {"mask", MaskNew},
    {"mask_i", MaskInPlace},
    {"band", Band},
    {"power", Power},
    {"exp", Exp},
    {"log", Log},
    {"minmax", MinMax},
    {"level", Level},
    {"MaskLevel", MaskLevel},
    {"getmaxmask", GetMaxMask},
    {"GetGlobalMaximumPt", GetGlobalMaximumPt},
    {"frame_i", FrameInPlace},
    {"extend", Extend},
    {"offset", Offset},
    {"resize", Resize},
    {"resizenointerpolation", ResizeNoInterpolation},
    {nullptr, nullptr},
};

// These are listed apart from the methods, and all of them still expect their grids from argument
// 1 onwards.
const luaL_Reg kGlobals[] = {
    {"atan2", Atan2},
    {"min", Min},
    {"max", Max},
    {"getmaxidx", GetMaxIndex},
    {nullptr, nullptr},
};

}  // namespace

// Returns a pointer to a static array, so it stays valid for the whole run and the caller must not
// free it.
const luaL_Reg* GridMathMethods() { return kMathMethods; }
const luaL_Reg* GridMathGlobals() { return kGlobals; }

}  // namespace VYK
