// Grid filters, distance fields, shapes and geometric queries.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "QAR/crPoint.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/World/gridOps.h"
#include "VYK/Script/luaParams.h"
#include "VYK/Script/luaState.h"

namespace VYK {

namespace {

// Offers neighbourhood filters, distance fields, shape drawing and threshold searches as methods
// of a grid. Filters such as slope or outline leave their source alone and write into a new grid,
// relying on it starting at zero wherever they skip cells; blur_i, DistanceTransform and the
// shapes work on the grid they are given. Neighbours past the edge are handled per filter:
// convolve and orientation wrap around, slope and outline leave the border cells out. The searches
// look for cells strictly above a threshold given in script units. GridFilterMethods hands the
// method table to RegisterGridLibrary, which merges it into the shared metatable.
int Blur(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    // The type of the first argument picks the form: a weight grid followed by a number, or just
    // the number.
    if (IsGridUserdata(L, 2)) {
        const FloatGrid* w = CheckGridUserdata(L, 2);
        const int32_t n = luaL_checkinteger(L, 3);
        if (w->side != g->side) {
            // Grids of different sides give an empty userdata, not an error here; the error comes
            // when a method is later called on that result.
            NewGridUserdata(L);
            return 1;
        }
        WeightedBlur(*g, *w, *PushNewGrid(L, g->side), n);
        return 1;
    }
    const int32_t n = luaL_checkinteger(L, 2);
    BoxBlur(*g, *PushNewGrid(L, g->side), n);
    return 1;
}

int BlurInPlace(lua_State* L) {
    FloatGrid* g = CheckGridUserdata(L, 1);
    const int32_t n = luaL_checkinteger(L, 2);
    // Source and target are the same grid, so BoxBlur has to cope with that. A number of 0 or less
    // leaves the cells as they are.
    if (n > 0) BoxBlur(*g, *g, n);
    // Dropping the other arguments puts the grid itself on top, so the caller gets the same object
    // back and not a copy.
    lua_settop(L, 1);
    return 1;
}

int Convolve(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const FloatGrid* k = CheckGridUserdata(L, 2);
    // The mask is optional by argument count: an explicit nil counts as given and raises an error.
    const FloatGrid* m = lua_gettop(L) >= 3 ? CheckGridUserdata(L, 3) : nullptr;
    if (m && m->side != g->side) {
        NewGridUserdata(L);
        return 1;
    }
    FloatGrid* r = PushNewGrid(L, g->side);
    const int32_t n = g->side, K = k->side;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x) {
            // Cells the mask leaves out keep the 0 of the new grid; the negated test leaves out
            // NaN too.
            if (m && !(m->At(x, y) > 0)) continue;
            float sum = 0;
            // The kernel starts at the cell and is not centred on it. With a side of 8 and a
            // kernel of 3, x = 0 reads columns 0, 1, 2 and x = 7 reads 7, 0, 1. The sum is not
            // divided by the kernel's total, so the kernel must carry its own scaling.
            for (int32_t j = 0; j < K; ++j) {
                const int32_t sy = int32_t(WrapIndex(int64_t(y) + j, n));
                for (int32_t i = 0; i < K; ++i) sum += g->At(int32_t(WrapIndex(int64_t(x) + i, n)), sy) * k->At(i, j);
            }
            r->At(x, y) = sum;
        }
    return 1;
}

int Slope(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    FloatGrid* r = PushNewGrid(L, g->side);
    // The border is skipped because each cell needs all four neighbours; it stays 0, and a grid of
    // side 1 or 2 gives only zeros.
    for (int32_t y = 1; y < g->side - 1; ++y)
        for (int32_t x = 1; x < g->side - 1; ++x) {
            // The neighbours are two cells apart, so the division by 4 under the root halves each
            // difference: values 3 and 1 left and right, with equal ones above and below, give a
            // slope of 1.
            const float dy = g->At(x, y - 1) - g->At(x, y + 1), dx = g->At(x - 1, y) - g->At(x + 1, y);
            r->At(x, y) = std::sqrt((dy * dy + dx * dx) / 4);
        }
    return 1;
}

// Removes or adds at most one turn, so the input must lie above -540 and not beyond 540 to end up
// above -180 and at most 180. For example, 190 becomes -170, and -180 becomes 180.
float Fold180(float a) {
    if (a > 180.0f) return a - 360.0f;
    if (a <= -180.0f) return a + 360.0f;
    return a;
}

int SlopeOrientation(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const lua_Integer n = luaL_checkinteger(L, 2);
    // The limit also bounds the angle table, which has (2n + 1) squared entries: 25 for n = 2.
    // When 2n + 1 exceeds the side, the wrapped window meets some cells more than once.
    if (n < 0 || n > g->side) luaL_argerror(L, 2, "radius must be 0 to the grid's side");
    const int32_t w = int32_t(2 * n + 1);
    // The angle depends only on the offset from the centre, so it is computed once here, in
    // degrees, and looked up for each cell. The offset (1, 1) gives 45.
    std::vector<float> angles(size_t(w) * size_t(w));
    for (int32_t dy = -n; dy <= n; ++dy)
        for (int32_t dx = -n; dx <= n; ++dx)
            angles[size_t(dy + n) * size_t(w) + size_t(dx + n)] =
                dx == 0 && dy == 0 ? 0.0f : std::atan2(float(dy), float(dx)) * 57.29578f;
    FloatGrid* r = PushNewGrid(L, g->side);
    for (int32_t y = 0; y < g->side; ++y)
        for (int32_t x = 0; x < g->side; ++x) {
            // Only cells above 0 get an orientation; the others stay 0, which is also what a cell
            // without set neighbours gets.
            if (!(g->At(x, y) > 0)) continue;
            float mean = 0;
            int32_t c = 0;
            for (int32_t dy = -n; dy <= n; ++dy)
                for (int32_t dx = -n; dx <= n; ++dx) {
                    if ((dx == 0 && dy == 0) ||
                        !(g->At(int32_t(WrapIndex(x + dx, g->side)), int32_t(WrapIndex(y + dy, g->side))) > 0))
                        continue;
                    // Directions, not bearings: an angle and its opposite count alike.
                    const float t = angles[size_t(dy + n) * size_t(w) + size_t(dx + n)];
                    // Both the angle and its opposite are compared with the running mean, and the
                    // nearer one moves it by 1 / (c + 1). After 10 the mean is 10; then 170 is 160
                    // away but its opposite only -20, so the mean moves by -10 to 0, where a plain
                    // average would give 90.
                    const float d1 = Fold180(t - mean), d2 = Fold180(t + 180.0f - mean);
                    mean += (std::fabs(d2) < std::fabs(d1) ? d2 : d1) / float(c + 1);
                    ++c;
                }
            // Brings the mean into the half turn from 0 to 180, so -20 is stored as 160.
            mean = std::fmod(mean, 180.0f);
            r->At(x, y) = mean < 0 ? mean + 180.0f : mean;
        }
    return 1;
}

// Marks the cells just outside a region: a cell must be strictly below the threshold with a direct
// neighbour strictly above it. Cells equal to the threshold count as neither, and border cells are
// not marked. With a threshold of 0.5, a cell of 0.2 beside one of 0.7 becomes 1.0.
int Outline(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float t = CheckCellValue(L, 2);
    FloatGrid* r = PushNewGrid(L, g->side);
    for (int32_t y = 1; y < g->side - 1; ++y)
        for (int32_t x = 1; x < g->side - 1; ++x)
            if (g->At(x, y) < t && (g->At(x, y - 1) > t || g->At(x + 1, y) > t || g->At(x, y + 1) > t ||
                                    g->At(x - 1, y) > t))
                r->At(x, y) = 1.0f;
    return 1;
}

int DistanceTransformBinding(lua_State* L) {
    // No new grid is made: the transform is handed the grid itself, and that same object is
    // returned.
    DistanceTransform(*CheckGridUserdata(L, 1));
    lua_settop(L, 1);
    return 1;
}

int Proximity(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float t = CheckCellValue(L, 2);
    // The distance is passed on as given, while the threshold is in script units, where 1024 means
    // 1.0.
    const int32_t d = luaL_checkinteger(L, 3);
    CalculateProximity(*g, *PushNewGrid(L, g->side), t, d);
    return 1;
}

int ProximityPrecise(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float t = CheckCellValue(L, 2);
    const int32_t d = luaL_checkinteger(L, 3);
    // Both distance tables are sized from d.
    if (d < 0) luaL_argerror(L, 3, "distance must not be negative");
    CalculateProximityPrecise(*g, *PushNewGrid(L, g->side), t, d);
    return 1;
}

// ---- Shapes ----------------------------------------------------------------------------------------

// The shapes' arguments: grid, value, centre and five numbers, through the binding parser.
struct ShapeArgs {
    // Borrowed from the userdata on the Lua stack, which keeps ownership.
    FloatGrid* grid = nullptr;
    int32_t value = 0;
    QAR::Point centre;
    // The meaning depends on the shape. AddCircle reads inner radius, outer radius, cell size,
    // lowest and highest value; AddEllipse uses the same places differently.
    int32_t n[5] = {};
};
using ShapeParams = LuaParams<GridArg, int, PointCopy, int, int, int, int, int>;

// Adds the value to the cells around a centre given in world units: in full up to the inner
// radius, then falling off linearly towards the outer one. Returns the smallest and largest cell
// value it wrote. Apart from a bad squash point, which raises, wrong arguments are reported and
// nothing is returned.
int AddCircle(lua_State* L) {
    ShapeArgs a;
    // The leading eight; a ninth argument is the squash point.
    const char* message =
        ShapeParams::ParseLeading(L, a.grid, a.value, a.centre, a.n[0], a.n[1], a.n[2], a.n[3], a.n[4]).message;
    QAR::Point squash;
    const bool squashed = lua_gettop(L) >= 9 && !lua_isnil(L, 9);
    if (squashed) squash = CheckPointArg(L, 9);
    // The cell size divides the coordinates below, so it has to be checked before them.
    if (!message && a.n[2] <= 0) message = "AddCircle: the cell size must be above 0";
    if (message) {
        ReportLuaError(L, message, 1);
        return 0;
    }
    FloatGrid& g = *a.grid;
    const float value = ScriptToCell(a.value), lo = ScriptToCell(a.n[3]), hi = ScriptToCell(a.n[4]);
    // An outer radius below the inner one is raised to it, which gives a hard edge. When both are
    // equal no cell reaches the fall-off branch, whose divisor would be 0.
    const int64_t inner = a.n[0], outer = std::max<int64_t>(a.n[1], inner), cell = a.n[2];
    const int64_t cx = a.centre.x, cy = a.centre.y;
    const int64_t sx = squashed ? squash.x : 0, sy = squashed ? squash.y : 0;
    // The sign of a squash component picks the side and its size is a percentage. Offsets shrunk
    // to 50 percent reach twice as far, so for an outer radius of 100 and a squash x of -50 the
    // rectangle extends 200 to the left and 100 to the right.
    const int64_t left = sx < 0 ? outer * 100 / -sx : outer, right = sx > 0 ? outer * 100 / sx : outer;
    const int64_t top = sy < 0 ? outer * 100 / -sy : outer, bottom = sy > 0 ? outer * 100 / sy : outer;
    // A shape wholly outside the grid still gives a row or column at the edge; the distance test
    // then rejects those cells.
    auto clampCell = [&](int64_t v) { return std::clamp<int64_t>(v / cell, 0, g.side - 1); };
    const int64_t x0 = clampCell(cx - left), x1 = clampCell(cx + right);
    const int64_t y0 = clampCell(cy - top), y1 = clampCell(cy + bottom);
    // Squashing scales the offsets on its side of the centre by the percentage.
    auto squashOffset = [](int64_t d, int64_t index, int64_t centreIndex, int64_t s) {
        if (index < centreIndex) return s < 0 ? d * s / -100 : d;
        return s > 0 ? d * s / 100 : d;
    };
    // If no cell is written these starting values go back to the script as 1024 and 0, a smallest
    // above the largest.
    float smallest = 1.0f, largest = 0.0f;
    for (int64_t Y = y0; Y <= y1; ++Y) {
        int64_t dy = cy - Y * cell;
        if (squashed) dy = squashOffset(dy, Y, cy / cell, sy);
        // Every row is scanned from the rectangle's left edge: a row may reach further left than
        // the one before it (the rows either side of the centre differ by the centre's offset).
        bool written = false;
        for (int64_t X = x0; X <= x1; ++X) {
            int64_t dx = cx - X * cell;
            if (squashed) dx = squashOffset(dx, X, cx / cell, sx);
            const int64_t dist2 = dx * dx + dy * dy;
            if (dist2 >= outer * outer) {
                // The cells of a row within the outer radius are taken as one unbroken run, so the
                // first miss after a hit ends the row.
                if (written) break;
                continue;
            }
            float& v = g.At(int32_t(X), int32_t(Y));
            float result;
            if (dist2 <= inner * inner) {
                result = v + value;
            } else {
                const int64_t dist = int64_t(QAR::IntSqrt64(uint64_t(dist2)));
                // With radii 100 and 300, a cell at distance 200 receives (300 - 200) / (300 -
                // 100), half the value.
                result = v + value * float(outer - dist) / float(outer - inner);
            }
            // The limits apply to the cell's new total, not to the amount added: 0.9 plus 0.3 with
            // a highest value of 1024 ends at 1.0.
            result = result < lo ? lo : result > hi ? hi : result;
            v = result;
            smallest = std::min(smallest, result);
            largest = std::max(largest, result);
            written = true;
        }
    }
    PushCellValue(L, smallest);
    PushCellValue(L, largest);
    return 2;
}

// Overwrites where AddCircle adds: each cell of the scanned rectangle gets half the value, and
// those that pass the ellipse test the whole value.
int AddEllipse(lua_State* L) {
    ShapeArgs a;
    const char* message =
        ShapeParams::Parse(L, a.grid, a.value, a.centre, a.n[0], a.n[1], a.n[2], a.n[3], a.n[4]).message;
    // n: angle, a, b, ignored, cell.
    if (!message && (a.n[4] <= 0 || a.n[1] <= 0 || a.n[2] <= 0))
        message = "AddEllipse: the axes and the cell size must be above 0";
    if (message) {
        ReportLuaError(L, message, 1);
        return 0;
    }
    FloatGrid& g = *a.grid;
    const float value = ScriptToCell(a.value);
    const double theta = double(a.n[0]) * std::numbers::pi / 180.0;
    const double ea = a.n[1], eb = a.n[2];
    const int64_t cell = a.n[4], cx = a.centre.x, cy = a.centre.y;
    const double c = std::cos(theta), s = std::sin(theta), tanTheta = std::tan(theta);
    // px and py give the point of the rotated ellipse at parameter t, relative to the centre.
    auto px = [&](double t) { return ea * std::cos(t) * c - eb * std::sin(t) * s; };
    auto py = [&](double t) { return ea * std::cos(t) * s + eb * std::sin(t) * c; };
    // The parameters of the extremes on each axis; at 0 or 90 degrees the divisions give the
    // infinite slopes whose arc tangents are the axis ends.
    const double sx = std::atan(-eb * tanTheta / ea), sy = std::atan(eb / (ea * tanTheta));
    auto span = [&](double first, double second, int64_t centre, int64_t& from, int64_t& to) {
        // Which extreme is the smaller depends on the angle, so the two are sorted before being
        // turned into cells.
        int64_t p = centre + QAR::SaturateToInt32(first), q = centre + QAR::SaturateToInt32(second);
        if (p > q) std::swap(p, q);
        from = std::clamp<int64_t>(p / cell, 0, g.side - 1);
        to = std::clamp<int64_t>(q / cell, 0, g.side - 1);
    };
    int64_t x0, x1, y0, y1;
    // The opposite extreme of an ellipse lies half a turn further on, so one parameter per axis
    // yields both ends.
    span(px(sx), px(sx + std::numbers::pi), cx, x0, x1);
    span(py(sy), py(sy + std::numbers::pi), cy, y0, y1);
    const uint32_t a2 = uint32_t(a.n[1]) * uint32_t(a.n[1]), b2 = uint32_t(a.n[2]) * uint32_t(a.n[2]);
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
            float& v = g.At(int32_t(x), int32_t(y));
            v = value / 2;
            const double dx = double(x - cx / cell), dy = double(y - cy / cell);
            // A negative offset becomes a huge unsigned number, but its square wraps back to the
            // right one: -3 gives 9.
            const uint32_t u = uint32_t(QAR::SaturateToInt32(dx * c - dy * s));
            const uint32_t w = uint32_t(QAR::SaturateToInt32(dx * s + dy * c));
            // The original's unsigned 32-bit test, wrap-around included.
            if (u * u * b2 + w * w * a2 < a2 * b2) v = value;
        }
    return 0;
}

// ---- Geometric queries -----------------------------------------------------------------------------

int PushCell(lua_State* L, int64_t x, int64_t y) { return PushPointCoords(L, int32_t(x), int32_t(y), QAR::NoZ); }

// Rotates the coordinates of each cell above the threshold by minus the angle and boxes the
// results. The box is therefore in the rotated frame, not in grid cells: at 90 degrees, cell (3,
// 1) counts as about (1, -3).
int RotatedBounds(lua_State* L, const FloatGrid* g, float t, int32_t angle) {
    const double phi = -double(angle) * std::numbers::pi / 180.0;
    const double c = std::cos(phi), s = std::sin(phi);
    double minP = 0, minQ = 0, maxP = 0, maxQ = 0;
    bool any = false;
    for (int32_t y = 0; y < g->side; ++y)
        for (int32_t x = 0; x < g->side; ++x) {
            if (!(g->At(x, y) > t)) continue;
            const double p = x * c - y * s, q = y * c + x * s;
            // The first hit sets all four limits; starting from 0 would pull the origin into the
            // box.
            if (!any) {
                minP = maxP = p;
                minQ = maxQ = q;
                any = true;
            }
            minP = std::min(minP, p), maxP = std::max(maxP, p);
            minQ = std::min(minQ, q), maxQ = std::max(maxQ, q);
        }
    // No cell above the threshold has no bounds.
    if (!any) return 0;
    // Low ends round down and high ends round up, so the whole-number box still covers each
    // rotated point.
    return PushBoxCoords(L, QAR::SaturateToInt32(std::floor(minP)), QAR::SaturateToInt32(std::floor(minQ)), QAR::NoZ,
                         QAR::SaturateToInt32(std::ceil(maxP)), QAR::SaturateToInt32(std::ceil(maxQ)), QAR::NoZ);
}

int GetBounds(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float t = CheckCellValue(L, 2);
    if (lua_gettop(L) >= 3) return RotatedBounds(L, g, t, luaL_checkinteger(L, 3));
    const int32_t n = g->side;
    // Each pair holds a real cell, the first one met when scanning in from that side, with -1
    // meaning not found yet. The inner break leaves only one loop, so the outer conditions test
    // for -1 to stop the scan.
    int64_t top[2] = {-1, -1}, left[2] = {-1, -1}, bottom[2] = {-1, -1}, right[2] = {-1, -1};
    auto above = [&](int32_t x, int32_t y) { return g->At(x, y) > t; };
    for (int32_t y = 0; y < n && top[0] < 0; ++y)
        for (int32_t x = 0; x < n; ++x)
            if (above(x, y)) {
                top[0] = x, top[1] = y;
                break;
            }
    // Once this scan has found a cell, the other three are bound to find one too, so they need no
    // such check.
    if (top[0] < 0) return 0;  // no cell above the threshold
    for (int32_t x = 0; x < n && left[0] < 0; ++x)
        for (int32_t y = 0; y < n; ++y)
            if (above(x, y)) {
                left[0] = x, left[1] = y;
                break;
            }
    for (int32_t y = n - 1; y >= 0 && bottom[0] < 0; --y)
        for (int32_t x = 0; x < n; ++x)
            if (above(x, y)) {
                bottom[0] = x, bottom[1] = y;
                break;
            }
    for (int32_t x = n - 1; x >= 0 && right[0] < 0; --x)
        for (int32_t y = 0; y < n; ++y)
            if (above(x, y)) {
                right[0] = x, right[1] = y;
                break;
            }
    // Scripts read the four points after the threshold they passed.
    lua_pushvalue(L, 2);
    // The points leave in the order left, right, top, bottom, which differs from the search order;
    // scripts tell them apart by position only.
    PushCell(L, left[0], left[1]);
    PushCell(L, right[0], right[1]);
    PushCell(L, top[0], top[1]);
    PushCell(L, bottom[0], bottom[1]);
    return 5;
}

// Finds a cell above the threshold near the middle of all such cells. Their average position may
// fall into a gap, so a breadth-first search spreads from there. With cells at (0, 2) and (4, 2)
// it starts at (2, 2) and returns (0, 2), as the left neighbour is queued first.
int GetMidPt(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const float t = CheckCellValue(L, 2);
    const int32_t n = g->side;
    int64_t sumX = 0, sumY = 0, count = 0;
    for (int32_t y = 0; y < n; ++y)
        for (int32_t x = 0; x < n; ++x)
            if (g->At(x, y) > t) sumX += x, sumY += y, ++count;
    if (count == 0) return PushCell(L, -1, -1);
    std::vector<bool> visited(g->count, false);
    std::vector<std::pair<int32_t, int32_t>> queue{{int32_t(sumX / count), int32_t(sumY / count)}};
    for (size_t head = 0; head < queue.size(); ++head) {
        // The pair is copied, since the push_back calls below may move the queue's storage and
        // leave a reference dangling.
        const auto [x, y] = queue[head];
        if (g->GetClamped(x, y) > t) return PushCell(L, x, y);
        // Inside has to be tested first, because the index of a cell off the grid would be wrong
        // for visited.
        if (!g->Inside(x, y) || visited[size_t(y) * size_t(n) + size_t(x)]) continue;
        visited[size_t(y) * size_t(n) + size_t(x)] = true;
        queue.push_back({x - 1, y});
        queue.push_back({x + 1, y});
        queue.push_back({x, y - 1});
        queue.push_back({x, y + 1});
    }
    return PushCell(L, -1, -1);
}

int GetClosestSL(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const QAR::Point start = CheckPointArg(L, 2);
    const QAR::Point dir = CheckPointArg(L, 3);
    const float t = CheckCellValue(L, 4);
    // A start that already qualifies is returned unchanged, including its z; cells found later
    // carry no z.
    if (g->GetClamped(start.x, start.y) > t) return PushPointCoords(L, start.x, start.y, start.z);
    // Without a direction, or once the line leaves the grid, nothing lies ahead.
    if (dir.x == 0 && dir.y == 0) return PushCell(L, -1, -1);
    // The longer axis advances one cell per step, so the other moves by at most one and no step
    // along the line is skipped.
    const bool majorY = std::abs(int64_t(dir.y)) >= std::abs(int64_t(dir.x));
    const int64_t major = majorY ? dir.y : dir.x, minor = majorY ? dir.x : dir.y;
    // The slope is kept in 1/1024 of a cell. A direction of (4, 1) gives 256, so y moves on every
    // fourth step of x.
    const int64_t step = major > 0 ? 1 : -1, slope = minor * 1024 / std::abs(major);
    int64_t a = majorY ? start.y : start.x, b = majorY ? start.x : start.y, acc = 0;
    for (;;) {
        a += step;
        acc += slope;
        // Division and remainder both truncate towards zero, so negative slopes mirror positive
        // ones and the leftover carries into the next step.
        b += acc / 1024;
        acc %= 1024;
        const int64_t x = majorY ? b : a, y = majorY ? a : b;
        // This also ends the loop: one coordinate changes on each pass, so the walk must leave the
        // grid at some point.
        if (!g->Inside(x, y)) return PushCell(L, -1, -1);
        if (g->At(int32_t(x), int32_t(y)) > t) return PushCell(L, x, y);
    }
}

const luaL_Reg kFilterMethods[] = {
    {"blur", Blur},
    {"blur_i", BlurInPlace},
    {"convolve", Convolve},
    {"slope", Slope},
    {"orientation", SlopeOrientation},
    {"outline", Outline},
    {"DistanceTransform", DistanceTransformBinding},
    {"CalculateProximity", Proximity},
    {"CalculateProximityPrecise", ProximityPrecise},
    {"AddCircle", AddCircle},
    {"AddEllipse", AddEllipse},
    {"GetBounds", GetBounds},
    {"GetMidPt", GetMidPt},
    {"GetClosestSL", GetClosestSL},
    {nullptr, nullptr},
};

}  // namespace

const luaL_Reg* GridFilterMethods() { return kFilterMethods; }

}  // namespace VYK
