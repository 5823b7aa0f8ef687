// Grid flood fills and region cuts: connected patches, square blocks and areas grown from seeds
// whose extent along a random direction is limited.
#include <algorithm>
#include <cmath>
#include <vector>

#include "QAR/crPoint.h"
#include "VYK/World/geSession.h"
#include "VYK/ScriptAPI/gridLib.h"
#include "VYK/World/gridOps.h"
#include "VYK/Script/luaParams.h"

namespace VYK {

namespace {

int FloodFillBinding(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const QAR::Point p = CheckPointArg(L, 2);
    const float value = CheckCellValue(L, 3);
    FloatGrid* r = PushNewGrid(L, g->side);
    std::copy(g->cells, g->cells + g->count, r->cells);
    FloodFill(*r, p.x, p.y, value);
    return 1;
}

int Mask(lua_State* L, bool eightWays) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const lua_Integer x = luaL_checkinteger(L, 2), y = luaL_checkinteger(L, 3);
    const float tol = lua_gettop(L) == 4 ? CheckCellValue(L, 4) : 0.0f;
    if (!g->Inside(x, y)) return 0;
    ContinuousMask(*g, *PushNewGrid(L, g->side), x, y, tol, eightWays);
    return 1;
}

int ContinuousMask4(lua_State* L) { return Mask(L, false); }
int ContinuousMask8(lua_State* L) { return Mask(L, true); }

// t[key] = {cener = point, rotation = rotation} on the table at the top.
void SetRegion(lua_State* L, int32_t key, int32_t x, int32_t y, int32_t rotation) {
    lua_createtable(L, 0, 2);
    *PushPoint(L) = QAR::Point{x, y, QAR::NoZ};
    lua_setfield(L, -2, "cener");  // the stored key's spelling
    lua_pushinteger(L, rotation);
    lua_setfield(L, -2, "rotation");
    lua_rawseti(L, -2, key);
}

struct Block {
    float sumX = 0, sumY = 0;
    int32_t count = 0;
    float region = -1;
};

int AreaCutFast(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const lua_Integer a = luaL_checkinteger(L, 2);
    if (a <= 0) luaL_argerror(L, 2, "block size must be above 0");
    const int64_t n = g->side, b = n / a;
    // Rows are shifted by up to four cells, and a side that is not a multiple of a leaves partial
    // blocks: room for the largest index the formula gives.
    const int64_t records = b * ((n - 1) / a) + (n - 1 + 4) / a + 1;
    std::vector<Block> blocks(size_t(std::max<int64_t>(records, b * b + 1)));
    FloatGrid* r = PushNewGrid(L, g->side);
    int64_t c = 1;
    for (int64_t y = 0; y < n; ++y) {
        const int64_t j = (y * y + c) % 5;
        for (int64_t x = 0; x < n; ++x) {
            if (!(g->At(int32_t(x), int32_t(y)) > 0)) continue;
            Block& block = blocks[size_t(b * (y / a) + (x + j) / a)];
            if (block.count == 0) block.region = float(c++);
            block.sumX += float(x);
            block.sumY += float(y);
            ++block.count;
            r->At(int32_t(x), int32_t(y)) = block.region;
        }
    }
    lua_newtable(L);
    for (const Block& block : blocks) {
        if (block.count == 0) continue;
        const int32_t x = QAR::SaturateToInt32(block.sumX / float(block.count) * 200.0f);
        const int32_t y = QAR::SaturateToInt32(block.sumY / float(block.count) * 200.0f);
        SetRegion(L, int32_t(block.region), x, y, BelowAsync(360));
    }
    return 2;
}

// ---- AreaCut ---------------------------------------------------------------------------------------

constexpr float kUnassigned = 1000000.0f;

struct Area {
    int32_t minU = 100000, minW = 100000, maxU = -100000, maxW = -100000;
    int32_t number = 0;
    int32_t rotation = 0;  // whole degrees, 0..358
    float sin = 0, cos = 0;
    float seed = 0;  // the source value of the cell that opened the area
};

Area InitAreaCutState(int32_t number, float seed) {
    Area area;
    area.number = number;
    area.seed = seed;
    area.rotation = RangeAsync(0, 359);
    const double radians = area.rotation * 0.017453292519943278;
    area.sin = float(std::sin(radians));
    area.cos = float(std::cos(radians));
    return area;
}

struct Entry {
    float key;
    int32_t area, x, y;
};
// A min-heap on the key; equal keys keep their order on insertion (strict comparison).
bool Later(const Entry& a, const Entry& b) { return a.key > b.key; }

class AreaCutter {
public:
    AreaCutter(const FloatGrid& g, FloatGrid& w, int32_t extent) : m_g(g), m_w(w), m_e(extent), m_o(g.side / 2) {}

    void Run() {
        for (uint32_t i = 0; i < m_g.count; ++i) m_w.cells[i] = m_g.cells[i] == 0 ? 0.0f : kUnassigned;
        int32_t sx, sy;
        bool found = Nearest(m_o, m_o, sx, sy);
        while (found) {
            const int32_t k = Open(m_g.At(sx, sy));
            Push({0.0f, k, sx, sy});
            Grow();
            found = Nearest(sx, sy, sx, sy);
        }
    }

    void PushRegions(lua_State* L) const {
        lua_createtable(L, int(m_areas.size()), 0);
        for (const Area& a : m_areas) {
            const float uc = float((a.minU + a.maxU) / 2), wc = float((a.minW + a.maxW) / 2);
            const double phi = -a.rotation * 3.14159265358979323846 / 180.0;
            const float s = float(std::sin(phi)), c = float(std::cos(phi));
            const int32_t x = QAR::SaturateToInt32(wc * s + uc * c + float(m_o)) * 200;
            const int32_t y = QAR::SaturateToInt32(wc * c - uc * s + float(m_o)) * 200;
            SetRegion(L, a.number, x, y, a.rotation);
        }
    }

private:
    bool Unassigned(int64_t x, int64_t y) const { return m_w.Inside(x, y) && m_w.At(int32_t(x), int32_t(y)) > 999999.0f; }

    int32_t Open(float seed) {
        m_areas.push_back(InitAreaCutState(int32_t(m_areas.size()) + 1, seed));
        return int32_t(m_areas.size());
    }

    void Push(const Entry& e) {
        m_heap.push_back(e);
        std::push_heap(m_heap.begin(), m_heap.end(), Later);
    }

    // Whether the coordinate leaves the area's span [lo, hi] on an axis that is full: then the
    // cell opens a new area. Otherwise the span grows to hold it.
    static bool Extend(float v, int32_t& lo, int32_t& hi, bool full) {
        const int32_t down = QAR::SaturateToInt32(std::floor(v)), up = QAR::SaturateToInt32(std::ceil(v));
        if (down < lo) {
            if (full) return true;
            lo = down;
        }
        if (up > hi) {
            if (full) return true;
            hi = up;
        }
        return false;
    }

    void Grow() {
        while (!m_heap.empty()) {
            std::pop_heap(m_heap.begin(), m_heap.end(), Later);
            const Entry e = m_heap.back();
            m_heap.pop_back();
            if (!Unassigned(e.x, e.y)) continue;
            int32_t k = e.area;
            Area* a = &m_areas[size_t(k - 1)];
            const float dx = float(e.x - m_o), dy = float(e.y - m_o);
            const float u = a->cos * dx + a->sin * dy, w = a->cos * dy - a->sin * dx;
            // Both full flags come from the bounds before this cell; U is checked before W, and
            // a split skips the remaining checks.
            const bool fullU = std::max(a->maxU - a->minU, 0) >= m_e;
            const bool fullW = std::max(a->maxW - a->minW, 0) >= m_e;
            const bool split = Extend(u, a->minU, a->maxU, fullU) || Extend(w, a->minW, a->maxW, fullW);
            if (split) {
                k = Open(m_g.GetClamped(e.x, e.y));
                a = &m_areas[size_t(k - 1)];
            }
            m_w.At(e.x, e.y) = float(k);
            const int32_t next[4][2] = {{e.x, e.y - 1}, {e.x + 1, e.y}, {e.x, e.y + 1}, {e.x - 1, e.y}};
            for (const auto& c : next)
                if (m_g.Inside(c[0], c[1]) && m_g.At(c[0], c[1]) != 0)
                    Push({std::fabs(a->seed - m_g.At(c[0], c[1])), k, c[0], c[1]});
        }
    }

    // The nearest unassigned cell around (cx, cy), ring by ring: the row above, the row below,
    // the left column, the right column, each clipped to the grid.
    bool Nearest(int32_t cx, int32_t cy, int32_t& outX, int32_t& outY) const {
        const int32_t n = m_g.side;
        const int32_t qx = std::clamp(cx, 0, n - 1), qy = std::clamp(cy, 0, n - 1);
        if (Unassigned(qx, qy)) {
            outX = cx, outY = cy;
            return true;
        }
        auto found = [&](int64_t x, int64_t y) {
            if (!Unassigned(x, y)) return false;
            outX = int32_t(x), outY = int32_t(y);
            return true;
        };
        for (int64_t k = 1;; ++k) {
            const int64_t x0 = std::max<int64_t>(cx - k, 0), x1 = std::min<int64_t>(cx + k, n - 1);
            const int64_t y0 = std::max<int64_t>(cy - k, 0), y1 = std::min<int64_t>(cy + k, n - 1);
            const bool rowsIn = cy - k >= 0 || cy + k < n, columnsIn = cx - k >= 0 || cx + k < n;
            if (!rowsIn && !columnsIn) return false;
            for (int64_t y : {int64_t(cy) - k, int64_t(cy) + k})
                if (y >= 0 && y < n)
                    for (int64_t x = x0; x <= x1; ++x)
                        if (found(x, y)) return true;
            for (int64_t x : {int64_t(cx) - k, int64_t(cx) + k})
                if (x >= 0 && x < n)
                    for (int64_t y = y0; y <= y1; ++y)
                        if (found(x, y)) return true;
        }
    }

    const FloatGrid& m_g;
    FloatGrid& m_w;
    const int32_t m_e;
    const int32_t m_o;
    std::vector<Area> m_areas;
    std::vector<Entry> m_heap;
};

int AreaCut(lua_State* L) {
    const FloatGrid* g = CheckGridUserdata(L, 1);
    const int32_t e = luaL_checkinteger(L, 2);
    FloatGrid* w = PushNewGrid(L, g->side);
    AreaCutter cutter(*g, *w, e);
    cutter.Run();
    cutter.PushRegions(L);
    return 2;
}

const luaL_Reg kRegionMethods[] = {
    {"floodfill", FloodFillBinding},
    {"ContiniousMask", ContinuousMask4},
    {"ContiniousMask8dir", ContinuousMask8},
    {"AreaCutFast", AreaCutFast},
    {"AreaCut", AreaCut},
    {nullptr, nullptr},
};

}  // namespace

const luaL_Reg* GridRegionMethods() { return kRegionMethods; }

}  // namespace VYK
