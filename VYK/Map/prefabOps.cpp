// Prefab terrain, ramps and the grid computations of the prefab library.
#include "VYK/Map/prefabOps.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

#include "QAR/crProfile.h"
#include "VYK/Map/trModel.h"

namespace VYK {

namespace {

// Computes prefab stamping, placement scores and ramp grids from plain references, without
// touching script state. RasterizePrefabGrid writes into the terrain's two type arrays; the other
// public functions leave their inputs alone and return a number or a new grid that the caller
// owns. The ramp functions use one cell index for several grids, so callers must pass grids of
// equal side. CalculateRamps climbs along directions, GenerateRamp lowers ground outwards from
// seeds, and CutRampLines grows marked lines.
constexpr double kPi = 3.14159265358979323846;

// The eight neighbours in the order the ramp functions visit them.
constexpr int32_t kNeighbourX[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// The order matters to GenerateRamp, which changes cells during the visit: the neighbour at (0,
// -1) is settled first and then counts in the averages of those after it.
constexpr int32_t kNeighbourY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// A difference of directions wrapped into (-180, 180].
double WrapDegrees(double d) {
    // One correction suffices after fmod: 350 - 10 = 340 becomes -20.
    d = std::fmod(d, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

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
    // The type arrays are fetched after this test, so a terrain without layers is left before they
    // are needed.
    if (!terrain.HasLayers() || prefab.width <= 0 || prefab.height <= 0) return;
    const TerrainSizes& s = terrain.GetSizes();
    const double co = std::cos(degrees * kPi / 180), si = std::sin(degrees * kPi / 180);
    const double c = prefab.width, d = prefab.height;
    // Half extents of the rotated prefab's bounding box; the loop visits that box and the test on
    // fx and fy drops its corners.
    const double spanX = std::abs(c / 2 * co) + std::abs(d / 2 * si);
    const double spanY = std::abs(d / 2 * co) + std::abs(c / 2 * si);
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
            // The inverse rotation about the prefab's centre. With a 3 by 3 prefab at 0 degrees, x
            // offsets -1, 0 and 1 give fx 0.5, 1.5 and 2.5, hence columns 0, 1 and 2.
            const double fx = rx * co + ry * si + c / 2, fy = ry * co - rx * si + d / 2;
            // Floored, not truncated: -0.5 would take column 0 and a prefab of odd size would
            // write one row and column more than it has. NaN is refused too.
            if (!(fx >= 0 && fx < c && fy >= 0 && fy < d)) continue;
            const int32_t px = int32_t(std::floor(fx)), py = int32_t(std::floor(fy));
            const size_t i = size_t(y) * size_t(s.typeX) + size_t(x);
            // Both maps take the same byte, so the visible type agrees with the stored one.
            // Nothing is announced to the terrain here; that is left to the caller.
            types[i] = visible[i] = prefab.bytes[size_t(py) * size_t(prefab.width) + size_t(px)];
        }
}

// Takes world units, 200 to a cell. At (450, 650) the cell is (2, 3), and the neighbours looked at
// are (2, 2) and (3, 3); the diagonal one is not.
int32_t PrefabLevelScore(const FloatGrid& level, int32_t x, int32_t y, int32_t value) {
    const int32_t cx = x / 200, cy = y / 200;
    if (x < 0 || y < 0 || !level.Inside(cx, cy)) return 0;
    // The remainder keeps the partner of the last cell of an odd side inside the grid, by wrapping
    // it to 0.
    const int32_t px = ((cx % 2 == 0) ? cx + 1 : cx - 1) % level.side;
    const int32_t py = ((cy % 2 == 0) ? cy + 1 : cy - 1) % level.side;
    const auto is = [&](int32_t gx, int32_t gy) { return std::trunc(level.At(gx, gy)) == float(value); };
    return (is(cx, cy) ? 50 : 0) + (is(cx, py) ? 25 : 0) + (is(px, cy) ? 25 : 0);
}

// ---- Ramps ---------------------------------------------------------------------------------------

namespace {

// The last height climbed from (x, y) stepping along (ex, ey) (the larger of them 1024) while the
// ground does not fall; 0 when the first step already falls or leaves the grid.
float Climb(const FloatGrid& h, int32_t x, int32_t y, int32_t ex, int32_t ey) {
    const bool alongX = std::abs(ex) >= std::abs(ey);
    const int32_t step = alongX ? (ex > 0 ? 1 : -1) : (ey > 0 ? 1 : -1);
    // Offset on the shorter axis in 1024ths of a cell per step; with 256, the walk shifts sideways
    // once in four steps.
    const int32_t slope = alongX ? ey : ex;
    int64_t acc = 0;
    float previous = h.At(x, y), reached = 0;
    for (int32_t n = 1; n <= h.side; ++n) {
        acc += slope;
        const int64_t across = acc / 1024;
        const int64_t nx = alongX ? int64_t(x) + int64_t(step) * n : x + across;
        const int64_t ny = alongX ? y + across : int64_t(y) + int64_t(step) * n;
        if (!h.Inside(nx, ny)) break;
        const float v = h.At(int32_t(nx), int32_t(ny));
        if (v < previous) break;
        reached = previous = v;
    }
    return reached;
}

}  // namespace

// Works in two passes: the first stores the greater of the two climbs, the second needs the
// minimum and maximum of the finished grid to scale it to 0..1.
FloatGrid* CalculateRamps(const FloatGrid& directions, const FloatGrid& heights) {
    const int32_t n = directions.side;
    FloatGrid* r = FloatGrid::New(n);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const float a = directions.At(j, i);
            if (!(a >= 0)) continue;
            const int32_t degrees = int32_t(std::min(a, 1e6f));
            int32_t ex = QAR::IntSin(degrees + 180), ey = QAR::IntSin(degrees + 90);
            if (std::abs(ex) >= std::abs(ey)) {
                // ey must be computed before ex is replaced, as it is divided by the old length of
                // ex. A vector of (6, 3) becomes (1024, 512).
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
    for (uint32_t i = 0; i < r->count; ++i) r->cells[i] = range > 0 ? (r->cells[i] - lo) / range : 0.0f;
    return r;
}

namespace {

// Holds the spreading state: the grid changed in place, the mask, the marks and the queue. A cell
// passes from unmarked to marked once, which bounds the work and fixes its height from then on.
struct RampRelax {
    FloatGrid& r;
    const FloatGrid& mask;
    std::vector<uint8_t> marked;
    std::deque<uint32_t> queue;
    float maxDrop, start, end;

    void Cell(int32_t x, int32_t y) {
        if (!r.Inside(x, y)) return;
        const uint32_t index = uint32_t(y) * uint32_t(r.side) + uint32_t(x);
        if (marked[index] || mask.cells[index] == 0) return;
        const float f0 = r.cells[index];
        float sum = 0;
        int32_t count = 0;
        for (int32_t ny = std::max(0, y - 1); ny <= std::min(r.side - 1, y + 1); ++ny)
            for (int32_t nx = std::max(0, x - 1); nx <= std::min(r.side - 1, x + 1); ++nx) {
                const uint32_t n = uint32_t(ny) * uint32_t(r.side) + uint32_t(nx);
                if (!marked[n]) continue;
                // Differences are taken against the cell's own height, so the mean is negative
                // when the cell stands above its marked neighbours.
                sum += r.cells[n] - f0;
                ++count;
            }
        // Setting the mark before the loop above would count the cell among its own neighbours and
        // weaken the mean.
        marked[index] = 1;
        if (count == 0) return;
        const float mean = sum / float(count);
        const float drop = std::clamp(-mean, 0.0f, std::max(maxDrop, 0.0f));
        // A drop limit of 0 leaves no room to ramp: every cell takes the start.
        const float t = maxDrop > 0 ? (end - start) / maxDrop * drop + start : start;
        if (!(t >= 0) || t == -mean) return;
        // Equals the neighbours' average plus t. With maxDrop 4, start 0 and end 2, a cell at 10
        // beside an average of 2 has its drop cut from 8 to 4, so t = 2 and the height becomes 4.
        const float lowered = t + mean + f0;
        if (lowered < r.cells[index]) {
            r.cells[index] = lowered;
            queue.push_back(index);
        }
    }
};

}  // namespace

// Works on a copy of the heights; p, q and r are divided by k to give the drop limit and the rises
// at no drop and at full drop. A k of 0 makes all three 0 instead of dividing.
FloatGrid* GenerateRamp(const FloatGrid& heights, const FloatGrid& seeds, const FloatGrid& mask, int32_t p, int32_t q,
                        int32_t r, int32_t k) {
    QAR_PROFILE_SCOPE("GenerateRamp");
    FloatGrid* result = CopyGrid(heights);
    const float f = k ? 1.0f / float(k) : 0.0f;
    RampRelax relax{*result, mask, std::vector<uint8_t>(heights.count, 0), {}, float(p) * f, float(q) * f, float(r) * f};
    for (uint32_t i = 0; i < seeds.count; ++i)
        if (seeds.cells[i] > 0) {
            relax.marked[i] = 1;
            relax.queue.push_back(i);
        }
    // First in, first out, so the ramp widens ring by ring and nearer cells are settled before
    // farther ones average over them.
    while (!relax.queue.empty()) {
        const uint32_t index = relax.queue.front();
        relax.queue.pop_front();
        const int32_t x = int32_t(index % uint32_t(heights.side)), y = int32_t(index / uint32_t(heights.side));
        for (int32_t i = 0; i < 8; ++i) relax.Cell(x + kNeighbourX[i], y + kNeighbourY[i]);
    }
    return result;
}

// Repeats three steps: pick the highest open cell, flood from it over cells of similar direction,
// then blank the surroundings in the working copy so that the next start lies elsewhere.
FloatGrid* CutRampLines(const FloatGrid& values, const FloatGrid& directions, int32_t percent, int32_t maxDiff) {
    const int32_t n = values.side;
    std::unique_ptr<FloatGrid> w(CopyGrid(values));
    FloatGrid* r = FloatGrid::New(n);
    int64_t positive = 0;
    for (uint32_t i = 0; i < values.count; ++i) positive += values.cells[i] > 0;
    // Multiplied before dividing, in 64 bits, so small shares are kept: 50 cells at 3 percent give
    // 1. A grid without positive cells gives 0 and no line.
    int64_t budget = positive * percent / 100;
    std::deque<uint32_t> queue;
    std::vector<uint32_t> line;
    while (budget > 0) {
        uint32_t best = 0;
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
                // Cells with a negative or NaN direction never join, nor do cells of an earlier
                // line. The limit is strict, so a maxDiff of 0 leaves a line at its starting cell.
                if (!(d >= 0) || r->At(nx, ny) != 0 || !(std::abs(WrapDegrees(double(d) - a)) < maxDiff)) continue;
                r->At(nx, ny) = 1;
                queue.push_back(uint32_t(ny) * uint32_t(n) + uint32_t(nx));
                --budget;
            }
        }
        // No further line starts near this one.
        const int64_t radius = int64_t(line.size()) + 100;
        // The reach grows with the line: 50 cells blank a radius of 150. The marks in r are kept.
        for (uint32_t index : line) {
            const int64_t cx = index % uint32_t(n), cy = index / uint32_t(n);
            for (int64_t y = std::max<int64_t>(0, cy - radius); y <= std::min<int64_t>(n - 1, cy + radius); ++y)
                for (int64_t x = std::max<int64_t>(0, cx - radius); x <= std::min<int64_t>(n - 1, cx + radius); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) w->At(int32_t(x), int32_t(y)) = -1;
        }
    }
    return r;
}

}  // namespace VYK
