// The prefab library for level scripts.
#include "VYK/Map/prefabLib.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <new>

#include "QAR/crPoint.h"
#include "QAR/crProfile.h"
#include "QAR/crRandom.h"
#include "QAR/crSpace.h"
#include "QAR/crString.h"
#include "VYK/App/appBoot.h"
#include "VYK/External/Lua/lauxlib.h"
#include "VYK/Map/gridLib.h"
#include "VYK/Map/trModel.h"
#include "VYK/Script/luaPoint.h"
#include "VYK/World/geObject.h"
#include "VYK/World/geObjectLife.h"
#include "VYK/World/geObjectWorld.h"

namespace VYK {

namespace {

// Lets level scripts stamp byte patterns into the terrain's type map, scatter lists of objects by
// chance, and derive ramp grids from square float grids. The wrappers near the end check script
// arguments; the computing functions above them take plain references and rely on those checks,
// above all on grids of equal side. A pattern lives behind a one-pointer userdata that its __gc
// empties. The terrain is asked for at each call and may be null. Stamping changes the type arrays
// alone, so a script follows it with InvalidateTerrain to report the change.
constexpr double kPi = 3.14159265358979323846;
constexpr char kSidesDiffer[] = "the size of second grid must be the same as the first";

// The eight neighbours in the order the ramp functions visit them.
constexpr int32_t kNeighbourX[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Entry i of both tables forms one offset, so i = 2 is (-1, 0). The order shows in the results:
// GenerateRamp marks and lowers cells while it visits them, and later neighbours average over the
// earlier ones.
constexpr int32_t kNeighbourY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The generator is looked up at each call, so a caller moves from the fallback to the process-wide
// one as soon as that exists. Do not keep the reference across boot.
QAR::IRandomGenerator& Random() {
    if (QAR::IRandomGenerator* random = GetRandomGenerator()) return *random;
    static QAR::RandomGenMercenneTwister fallback;  // before boot made the process-wide one
    return fallback;
}

// A difference of directions wrapped into (-180, 180].
double WrapDegrees(double d) {
    // fmod keeps the sign and leaves a value inside (-360, 360), so one correction is enough: 10 -
    // 350 = -340 becomes 20, and -180 becomes 180.
    d = std::fmod(d, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// The caller owns the copy; the source stays untouched, which lets the ramp functions work in
// place on the result.
FloatGrid* CopyGrid(const FloatGrid& g) {
    FloatGrid* copy = FloatGrid::New(g.side);
    std::copy(g.cells, g.cells + g.count, copy->cells);
    return copy;
}

}  // namespace

// ---- Prefab terrain --------------------------------------------------------------------------------

void RasterizePrefabGrid(const FloatGrid& level, float value, const PrefabGrid& prefab, int32_t ox, int32_t oy,
                         double degrees, TerrainModel& terrain) {
    QAR_PROFILE_SCOPE("RasterizePrefabGrid");
    if (!terrain.HasLayers() || prefab.width <= 0 || prefab.height <= 0) return;
    const TerrainSizes& s = terrain.GetSizes();
    const double co = std::cos(degrees * kPi / 180), si = std::sin(degrees * kPi / 180);
    const double c = prefab.width, d = prefab.height;
    // Half the width and height of the box around the rotated prefab. A 4 by 2 prefab reaches 2
    // cells in x and 1 in y at 0 degrees, and 1 in x and 2 in y at 90.
    const double spanX = std::abs(c / 2 * co) + std::abs(d / 2 * si);
    const double spanY = std::abs(d / 2 * co) + std::abs(c / 2 * si);
    // The bounds round outwards and are clamped to the map, with the upper one exclusive. A prefab
    // wholly off the map gets equal bounds and an empty loop; the 64-bit sum keeps a far offset
    // from overflowing.
    const auto lo = [](int64_t o, double span, int64_t limit) { return std::clamp<int64_t>(o + int64_t(std::floor(-span)), 0, limit); };
    const auto hi = [](int64_t o, double span, int64_t limit) { return std::clamp<int64_t>(o + int64_t(std::ceil(span)), 0, limit); };
    const int64_t x0 = lo(ox, spanX, s.typeX), x1 = hi(ox, spanX, s.typeX);
    const int64_t y0 = lo(oy, spanY, s.typeY), y1 = hi(oy, spanY, s.typeY);
    uint8_t* types = terrain.GetTypeMap();
    uint8_t* visible = terrain.GetVisibleTypeMap();
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
            // The level grid is read with its own side: a grid smaller than the type map matches
            // nothing past its edge.
            if (!level.Inside(x, y) || !(std::abs(level.At(int32_t(x), int32_t(y)) - value) < 0.01f)) continue;
            const double rx = double(x - ox), ry = double(y - oy);
            // Each terrain cell is turned back into the prefab, rather than prefab cells forward,
            // so rotation leaves no holes. For a 4 by 2 prefab at 90 degrees, the offset (0, 1)
            // gives fx = 1 + 2 = 3 and fy = 0 + 1 = 1, hence column 3 of row 1.
            const double fx = rx * co + ry * si + c / 2, fy = ry * co - rx * si + d / 2;
            // Floored, not truncated: -0.5 would take column 0 and a prefab of odd size would
            // write one row and column more than it has. NaN is refused too.
            if (!(fx >= 0 && fx < c && fy >= 0 && fy < d)) continue;
            const int32_t px = int32_t(std::floor(fx)), py = int32_t(std::floor(fy));
            const size_t i = size_t(y) * size_t(s.typeX) + size_t(x);
            types[i] = visible[i] = prefab.bytes[size_t(py) * size_t(prefab.width) + size_t(px)];
        }
}

// Rates a world position by how well the level grid around it matches the value: 50 for its own
// cell, 25 for each of two neighbours. The possible answers are 0, 25, 50, 75 and 100, and
// PrefabApply uses them as a chance.
int32_t PrefabLevelScore(const FloatGrid& level, int32_t x, int32_t y, int32_t value) {
    const int32_t cx = x / 200, cy = y / 200;
    // The signs are tested on x and y themselves, because division truncates toward zero and -150
    // / 200 would pass as cell 0.
    if (x < 0 || y < 0 || !level.Inside(cx, cy)) return 0;
    // Cells are paired even with odd: 2 looks at 3, and 3 looks at 2. On an odd side the last cell
    // has no partner and wraps to the first: with side 5, cell 4 gives 5 % 5 = 0.
    const int32_t px = ((cx % 2 == 0) ? cx + 1 : cx - 1) % level.side;
    const int32_t py = ((cy % 2 == 0) ? cy + 1 : cy - 1) % level.side;
    // Only the whole part of a cell counts, so 3.7 matches the value 3. RasterizePrefabGrid
    // compares differently, within 0.01.
    const auto is = [&](int32_t gx, int32_t gy) { return std::trunc(level.At(gx, gy)) == float(value); };
    return (is(cx, cy) ? 50 : 0) + (is(cx, py) ? 25 : 0) + (is(px, cy) ? 25 : 0);
}

// ---- Ramps ---------------------------------------------------------------------------------------

namespace {

// The last height climbed from (x, y) stepping along (ex, ey) (the larger of them 1024) while the
// ground does not fall; 0 when the first step already falls or leaves the grid.
float Climb(const FloatGrid& h, int32_t x, int32_t y, int32_t ex, int32_t ey) {
    // The walk moves one whole cell per step on the longer axis and collects the shorter one in
    // 1024ths, so it skips no row or column.
    const bool alongX = std::abs(ex) >= std::abs(ey);
    const int32_t step = alongX ? (ex > 0 ? 1 : -1) : (ey > 0 ? 1 : -1);
    const int32_t slope = alongX ? ey : ex;
    int64_t acc = 0;
    float previous = h.At(x, y), reached = 0;
    for (int32_t n = 1; n <= h.side; ++n) {
        acc += slope;
        // Division truncates toward zero, which treats both signs alike: a slope of 512 shifts by
        // 0 at step 1 and by 1 at step 2, and -512 by 0 and -1.
        const int64_t across = acc / 1024;
        const int64_t nx = alongX ? int64_t(x) + int64_t(step) * n : x + across;
        const int64_t ny = alongX ? y + across : int64_t(y) + int64_t(step) * n;
        if (!h.Inside(nx, ny)) break;
        const float v = h.At(int32_t(nx), int32_t(ny));
        // Level ground counts as climbing; only a real fall stops the walk, and the height before
        // the fall is the answer.
        if (v < previous) break;
        reached = previous = v;
    }
    return reached;
}

}  // namespace

// Gives each cell the greater height reachable by climbing along its direction or against it, then
// scales the grid to 0..1. The heights must have the side of the directions, since Climb starts
// reading them at the same coordinates. The caller owns the result.
FloatGrid* CalculateRamps(const FloatGrid& directions, const FloatGrid& heights) {
    const int32_t n = directions.side;
    FloatGrid* r = FloatGrid::New(n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const float a = directions.At(j, i);
            // Negative directions and NaN both fail this test, so such cells are not climbed from.
            if (!(a >= 0)) continue;
            // The cap keeps the conversion to int in range for huge cell values.
            const int32_t degrees = int32_t(std::min(a, 1e6f));
            // The vector is (-sin, cos), so direction 0 points to larger y and direction 90 to
            // smaller x.
            int32_t ex = QAR::IntSin(degrees + 180), ey = QAR::IntSin(degrees + 90);
            if (std::abs(ex) >= std::abs(ey)) {
                // The shorter component is scaled first, because it needs the longer one's old
                // length. The scale of IntSin cancels out in the ratio. The zero test covers the
                // case where both components are 0.
                ey = ex ? int32_t(int64_t(ey) * 1024 / std::abs(ex)) : 0;
                ex = ex < 0 ? -1024 : 1024;
            } else {
                ex = int32_t(int64_t(ex) * 1024 / std::abs(ey));
                ey = ey < 0 ? -1024 : 1024;
            }
            r->At(j, i) = std::max(Climb(heights, j, i, ex, ey), Climb(heights, j, i, -ex, -ey));
        }
    float lo = 0, hi = 0;
    r->MinMax(lo, hi);
    // All equal: nothing stands out, and the division would make every cell NaN.
    const float range = hi - lo;
    // Heights 0, 50 and 200 become 0, 0.25 and 1.
    for (uint32_t i = 0; i < r->count; ++i) r->cells[i] = range > 0 ? (r->cells[i] - lo) / range : 0.0f;
    return r;
}

namespace {

// State of one GenerateRamp run. A marked cell is a seed or has been handled, and is never changed
// again; the queue holds marked cells whose neighbours are still to be visited. The members are
// filled by position, so their order must match the initializer there.
struct RampRelax {
    FloatGrid& r;
    const FloatGrid& mask;
    std::vector<uint8_t> marked;
    std::deque<uint32_t> queue;
    float maxDrop, start, end;

    void Cell(int32_t x, int32_t y) {
        if (!r.Inside(x, y)) return;
        const uint32_t index = uint32_t(y) * uint32_t(r.side) + uint32_t(x);
        // Marked cells are final and mask cells of 0 stay at their height, which also keeps the
        // ramp from spreading through them.
        if (marked[index] || mask.cells[index] == 0) return;
        const float f0 = r.cells[index];
        float sum = 0;
        int32_t count = 0;
        for (int32_t ny = std::max(0, y - 1); ny <= std::min(r.side - 1, y + 1); ++ny)
            for (int32_t nx = std::max(0, x - 1); nx <= std::min(r.side - 1, x + 1); ++nx) {
                const uint32_t n = uint32_t(ny) * uint32_t(r.side) + uint32_t(nx);
                if (!marked[n]) continue;
                sum += r.cells[n] - f0;
                ++count;
            }
        // Marked after the sum: earlier, the cell would count itself with a difference of 0 and
        // pull the mean toward 0. The mark stays even if the height does not change, so later
        // neighbours average over this cell as well.
        marked[index] = 1;
        if (count == 0) return;
        const float mean = sum / float(count);
        // The drop is how far the cell stands above the average of its marked neighbours, limited
        // to maxDrop; a cell below them gets 0.
        const float drop = std::clamp(-mean, 0.0f, std::max(maxDrop, 0.0f));
        // A drop limit of 0 leaves no room to ramp: every cell takes the start.
        const float t = maxDrop > 0 ? (end - start) / maxDrop * drop + start : start;
        if (!(t >= 0) || t == -mean) return;
        // This is the neighbours' average plus t. With maxDrop 10, start 1 and end 3, a cell at 20
        // beside an average of 15 has mean -5 and drop 5, so t = 2 and the new height is 17.
        const float lowered = t + mean + f0;
        // Cells are lowered, never raised, and only lowered ones are queued, so the ramp stops
        // spreading where the ground already fits.
        if (lowered < r.cells[index]) {
            r.cells[index] = lowered;
            queue.push_back(index);
        }
    }
};

}  // namespace

// Spreads from the seed cells breadth first and lowers the ground around them into a ramp. The
// limits arrive as integers over the divisor k: p = 150 with k = 100 allows a drop of 1.5. p is
// the drop limit, q the rise at no drop and r the rise at full drop.
FloatGrid* GenerateRamp(const FloatGrid& heights, const FloatGrid& seeds, const FloatGrid& mask, int32_t p, int32_t q,
                        int32_t r, int32_t k) {
    QAR_PROFILE_SCOPE("GenerateRamp");
    FloatGrid* result = CopyGrid(heights);
    const float f = k ? 1.0f / float(k) : 0.0f;
    RampRelax relax{*result, mask, std::vector<uint8_t>(heights.count, 0), {}, float(p) * f, float(q) * f, float(r) * f};
    // All seeds are marked before the first is expanded, so a cell lying between two seeds
    // averages over both. Seeds keep their own height.
    for (uint32_t i = 0; i < seeds.count; ++i)
        if (seeds.cells[i] > 0) {
            relax.marked[i] = 1;
            relax.queue.push_back(i);
        }
    // Ends because a cell is marked when first handled and so enters the queue at most once.
    while (!relax.queue.empty()) {
        const uint32_t index = relax.queue.front();
        relax.queue.pop_front();
        const int32_t x = int32_t(index % uint32_t(heights.side)), y = int32_t(index / uint32_t(heights.side));
        for (int32_t i = 0; i < 8; ++i) relax.Cell(x + kNeighbourX[i], y + kNeighbourY[i]);
    }
    return result;
}

// Draws lines of 1 into a new grid, starting from the highest values and growing over neighbours
// of similar direction, until about the given percent of the positive cells is used. The working
// copy w supplies the starts and is blanked around finished lines; r holds the marks and is the
// result.
FloatGrid* CutRampLines(const FloatGrid& values, const FloatGrid& directions, int32_t percent, int32_t maxDiff) {
    const int32_t n = values.side;
    std::unique_ptr<FloatGrid> w(CopyGrid(values));
    FloatGrid* r = FloatGrid::New(n);
    int64_t positive = 0;
    for (uint32_t i = 0; i < values.count; ++i) positive += values.cells[i] > 0;
    // 400 positive cells at 5 percent give a budget of 20. It is tested between lines, so a line
    // once begun grows to its end even past the budget.
    int64_t budget = positive * percent / 100;
    std::deque<uint32_t> queue;
    std::vector<uint32_t> line;
    while (budget > 0) {
        uint32_t best = 0;
        // Index 0 stands for nothing found, so the first cell never starts a line, and its value
        // is the bar a start must exceed. On equal values the lowest index wins.
        for (uint32_t i = 1; i < w->count; ++i)
            if (w->cells[i] > w->cells[0] && r->cells[i] == 0 && (best == 0 || w->cells[i] > w->cells[best])) best = i;
        if (best == 0) break;
        const float a = directions.cells[best];
        r->cells[best] = 1;
        queue.assign(1, best);
        line.clear();
        while (!queue.empty()) {
            const uint32_t index = queue.front();
            queue.pop_front();
            line.push_back(index);
            const int32_t x = int32_t(index % uint32_t(n)), y = int32_t(index / uint32_t(n));
            for (int32_t i = 0; i < 8; ++i) {
                const int32_t nx = x + kNeighbourX[i], ny = y + kNeighbourY[i];
                if (!r->Inside(nx, ny)) continue;
                const float d = directions.At(nx, ny);
                // Directions are compared with the line's starting cell, not with the cell just
                // left, so a line cannot bend away little by little. A start at 350 and a
                // neighbour at 10 differ by 20.
                if (!(d >= 0) || r->At(nx, ny) != 0 || !(std::abs(WrapDegrees(double(d) - a)) < maxDiff)) continue;
                // Marked when queued, not when taken out, so two cells of the line cannot queue
                // the same neighbour twice.
                r->At(nx, ny) = 1;
                queue.push_back(uint32_t(ny) * uint32_t(n) + uint32_t(nx));
                --budget;
            }
        }
        // No further line starts near this one.
        const int64_t radius = int64_t(line.size()) + 100;
        // A line of 20 cells blanks a disc of radius 120 around each of them. This bars new starts
        // there but not growth, which looks at r and the directions alone.
        for (uint32_t index : line) {
            const int64_t cx = index % uint32_t(n), cy = index / uint32_t(n);
            for (int64_t y = std::max<int64_t>(0, cy - radius); y <= std::min<int64_t>(n - 1, cy + radius); ++y)
                for (int64_t x = std::max<int64_t>(0, cx - radius); x <= std::min<int64_t>(n - 1, cx + radius); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) w->At(int32_t(x), int32_t(y)) = -1;
        }
    }
    return r;
}

// ---- Script functions ----------------------------------------------------------------------------

namespace {

PrefabGrid** PrefabSlot(lua_State* L, int index) {
    return static_cast<PrefabGrid**>(ToNamedUserdata(L, index, kPrefabTypeName));
}

// The code after both tests relies on RaiseGridArgError not returning. The two messages separate a
// value of another type from a prefab whose data has been released.
PrefabGrid& CheckPrefab(lua_State* L, int index) {
    PrefabGrid** slot = PrefabSlot(L, index);
    if (!slot) RaiseGridArgError(L, index, "'prefab' expected");
    if (!*slot) RaiseGridArgError(L, index, "'prefab' data is empty");
    return **slot;
}

TerrainModel* Terrain() { return GetGridTerrain().terrain; }

// The second and further grids must have the first one's side.
void CheckSameSide(lua_State* L, const FloatGrid& first, const FloatGrid& other, int index) {
    if (other.side != first.side) RaiseGridArgError(L, index, kSidesDiffer);
}

// Leaves the new userdata on top of the stack, where the calling script function returns it as its
// one result.
FloatGrid* PushGrid(lua_State* L, FloatGrid* grid) {
    *NewGridUserdata(L) = grid;
    return grid;
}

int PrefabCreate(lua_State* L) {
    const char* text = luaL_checkstring(L, 1);
    const QAR::Point size = CheckPointArg(L, 2);
    // Checked before anything is allocated; the limits also keep the product of the sides within
    // 32 bits for the decoder.
    if (size.x < 1 || size.y < 1 || size.x > kMaxPrefabSide || size.y > kMaxPrefabSide)
        RaiseGridArgError(L, 2, "prefab sides must be 1..2048");
    // The userdata exists with a null slot and its metatable before the prefab is allocated, so a
    // collection in between finds nothing to delete.
    PrefabGrid** slot = static_cast<PrefabGrid**>(lua_newuserdata(L, sizeof(PrefabGrid*)));
    *slot = nullptr;
    luaL_getmetatable(L, kPrefabTypeName);
    lua_setmetatable(L, -2);
    auto prefab = std::make_unique<PrefabGrid>();
    prefab->width = size.x;
    prefab->height = size.y;
    // Bytes the text does not reach stay 0.
    prefab->bytes.assign(size_t(size.x) * size_t(size.y), 0);
    // The buffer size is passed along as the limit for the decoded bytes.
    QAR::Base64Decode(text, prefab->bytes.data(), uint32_t(prefab->bytes.size()));
    *slot = prefab.release();
    return 1;
}

// Clearing the slot makes a second call harmless: a script can reach __gc through the metatable's
// __index, and CheckPrefab then reports empty data.
int PrefabGc(lua_State* L) {
    if (PrefabGrid** slot = PrefabSlot(L, 1)) {
        delete *slot;
        *slot = nullptr;
    }
    return 0;
}

int ApplyPrefabTerrain(lua_State* L) {
    const PrefabGrid& prefab = CheckPrefab(L, 1);
    const FloatGrid* level = CheckGridUserdata(L, 2);
    const float value = CheckCellValue(L, 3);
    const QAR::Point pos = CheckPointArg(L, 4);
    const QAR::Point size = CheckPointArg(L, 5);
    const lua_Number degrees = luaL_checknumber(L, 6);
    // The prefab's bytes are its own size: another size would read past them.
    if (size.x != prefab.width || size.y != prefab.height) RaiseGridArgError(L, 5, "size differs from the prefab's");
    // World positions become type-map cells of 200 units, so x = 1000 centres the prefab on cell
    // 5. Without a terrain the call does nothing.
    if (TerrainModel* t = Terrain()) RasterizePrefabGrid(*level, value, prefab, pos.x / 200, pos.y / 200, double(degrees), *t);
    return 0;
}

// Covers the whole terrain with inclusive corners, hence the -1. Scripts can stamp several prefabs
// and call this once.
int InvalidateTerrain(lua_State*) {
    if (TerrainModel* t = Terrain(); t && t->HasLayers())
        t->InvalidateTypes(QAR::Box{{0, 0, QAR::NoZ}, {t->GetSizeX() - 1, t->GetSizeY() - 1, QAR::NoZ}});
    return 0;
}

// Places one entry's object; false when the entry ends the list (a value of the wrong type).
bool PlacePrefabEntry(lua_State* L, int entry, const QAR::Point& at, int32_t prefabDegrees) {
    QAR::Point axis;
    int32_t degrees = 0, scale = 100;
    QAR::StrID className;
    {
        QAR_PROFILE_SCOPE("PrefabApply - Lua Travesty");
        lua_rawgeti(L, entry, 2);
        const QAR::Point* a = ToPoint(L, -1);
        lua_rawgeti(L, entry, 3);
        lua_rawgeti(L, entry, 4);
        lua_rawgeti(L, entry, 5);
        // Fields 2 to 5 now lie at -4 to -1: axis, degrees, scale and class name. Numeric strings
        // pass as numbers, but a number does not pass as a class name.
        const bool valid = a && lua_isnumber(L, -3) && lua_isnumber(L, -2) && lua_type(L, -1) == LUA_TSTRING;
        if (valid) {
            // Everything is copied out before the pop, since the point and the string belong to
            // values on the Lua stack.
            axis = *a;
            degrees = int32_t(lua_tointeger(L, -3));
            scale = int32_t(lua_tointeger(L, -2));
            className = QAR::StrID(lua_tostring(L, -1));
        }
        lua_pop(L, 4);
        if (!valid) return false;
    }
    QAR_PROFILE_SCOPE("PrefabApply - PlaceObject");
    QAR::Point composed;
    int32_t composedDegrees = 0;
    // The object's own rotation is combined with the prefab's turn about the vertical axis, so
    // objects turn together with the layout.
    QAR::ComposeRotationsDegrees(axis, QAR::Point{0, 0, 4096}, composed, composedDegrees, degrees, prefabDegrees);
    GameObject* object = CreateGameObject(className, kInvalidPos);
    if (!object) return true;  // an unknown class places nothing; the list goes on
    IObjectClock* clock = GetObjectClock();
    const int32_t time = clock ? clock->GetGameTime() : 0;
    object->SetAxis(composed.x, composed.y, composed.z, time, 0);
    object->SetAngleDegrees(composedDegrees, time, 0);
    // Without the clamp the cast would wrap: 70000 would become 4464 instead of 65535.
    object->SetScale(uint16_t(std::clamp(scale, 0, 0xFFFF)));
    object->SetFlags(gofPermanent);
    // The object is created at an invalid position and moved last, so it already has its rotation,
    // scale and flags when it arrives.
    object->SetPosNow(at);
    return true;
}

int PrefabApply(lua_State* L) {
    // Wrong argument types end the call quietly.
    if (lua_type(L, 1) != LUA_TTABLE || !ToBox(L, 2) || !ToPoint(L, 3) || !lua_isnumber(L, 4) || !ToGrid(L, 5) ||
        !lua_isnumber(L, 6))
        return 0;
    QAR_PROFILE_SCOPE("PrefabApply");
    const QAR::Box box = *ToBox(L, 2);
    const QAR::Point offset = *ToPoint(L, 3);
    const int32_t prefabDegrees = int32_t(lua_tointeger(L, 4));
    const FloatGrid& level = *ToGrid(L, 5);
    const int32_t value = int32_t(std::trunc(ScriptToCell(lua_tointeger(L, 6))));
    TerrainModel* terrain = Terrain();
    PassEditScope hold;  // the realm refreshes once, after every object stands
    const int count = int(lua_objlen(L, 1));
    for (int t = 1; t <= count; ++t) {
        lua_rawgeti(L, 1, t);
        const int entry = lua_gettop(L);
        // The position is field 1 of the entry. The comma pushes it before ToPoint reads the top;
        // an entry that is no table, or has no point there, ends the list.
        const QAR::Point* p = lua_type(L, entry) == LUA_TTABLE ? (lua_rawgeti(L, entry, 1), ToPoint(L, -1)) : nullptr;
        if (!p) {
            lua_settop(L, entry - 1);
            break;
        }
        const QAR::Point local = *p;
        lua_pop(L, 1);
        bool goOn = true;
        // The box is in the prefab's own coordinates, so it is tested before rotation and offset.
        if (box.Contains2D(local)) {
            const QAR::Point e = QAR::Point::Rotate(local, prefabDegrees) + offset;
            const int32_t score = terrain && terrain->IsInBounds(e) ? PrefabLevelScore(level, e.x, e.y, value) : 0;
            // A full score places the object without drawing a random number, and a score of 0
            // draws none either.
            if (score >= 100 || (score > 0 && Random().Range(0, 100) <= score)) goOn = PlacePrefabEntry(L, entry, e, prefabDegrees);
        }
        lua_settop(L, entry - 1);
        if (!goOn) break;
    }
    return 0;
}

int ScriptCalculateRamps(lua_State* L) {
    const FloatGrid* d = CheckGridUserdata(L, 1);
    const FloatGrid* h = CheckGridUserdata(L, 2);
    // Climb would start outside a smaller height grid.
    CheckSameSide(L, *d, *h, 2);
    PushGrid(L, CalculateRamps(*d, *h));
    return 1;
}

// Arguments are heights, seeds and mask, then the drop limit, the two rises and their common
// divisor.
int ScriptGenerateRamp(lua_State* L) {
    const FloatGrid* h = CheckGridUserdata(L, 1);
    const FloatGrid* s = CheckGridUserdata(L, 2);
    const FloatGrid* m = CheckGridUserdata(L, 3);
    CheckSameSide(L, *h, *s, 2);
    CheckSameSide(L, *h, *m, 3);
    const int32_t p = int32_t(luaL_checkinteger(L, 4)), q = int32_t(luaL_checkinteger(L, 5));
    const int32_t r = int32_t(luaL_checkinteger(L, 6)), k = int32_t(luaL_checkinteger(L, 7));
    if (k == 0) RaiseGridArgError(L, 7, "divisor must not be 0");
    PushGrid(L, GenerateRamp(*h, *s, *m, p, q, r, k));
    return 1;
}

int ScriptCutRampLines(lua_State* L) {
    const FloatGrid* v = CheckGridUserdata(L, 1);
    const FloatGrid* d = CheckGridUserdata(L, 2);
    CheckSameSide(L, *v, *d, 2);
    const int32_t percent = int32_t(luaL_checkinteger(L, 3));
    const int32_t maxDiff = int32_t(luaL_checkinteger(L, 4));
    PushGrid(L, CutRampLines(*v, *d, percent, maxDiff));
    return 1;
}

int ScriptPlaceCliffs(lua_State* L) {
    const FloatGrid* p = CheckGridUserdata(L, 1);
    const FloatGrid* a = CheckGridUserdata(L, 2);
    FloatGrid* o = CheckGridUserdata(L, 3);
    CheckSameSide(L, *p, *a, 2);
    CheckSameSide(L, *p, *o, 3);
    // Pushes no grid: the third argument is handed over as the writable one.
    PlaceCliffs(*p, *a, *o, Terrain(), Random());
    return 0;
}

}  // namespace

// The metatable is its own __index, so ApplyPrefabTerrain is called as a method on a prefab, while
// the other functions become globals.
void RegisterPrefabLibrary(lua_State* L) {
    luaL_newmetatable(L, kPrefabTypeName);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, PrefabGc);
    lua_setfield(L, -2, "__gc");
    lua_pushcfunction(L, ApplyPrefabTerrain);
    lua_setfield(L, -2, "ApplyPrefabTerrain");
    lua_pop(L, 1);
    lua_register(L, "PrefabCreate", PrefabCreate);
    lua_register(L, "PlaceCliffs", ScriptPlaceCliffs);
    lua_register(L, "InvalidateTerrain", InvalidateTerrain);
    lua_register(L, "PrefabApply", PrefabApply);
    lua_register(L, "CalculateRamps", ScriptCalculateRamps);
    lua_register(L, "GenerateRamp", ScriptGenerateRamp);
    lua_register(L, "CutRampLines", ScriptCutRampLines);
}

}  // namespace VYK
