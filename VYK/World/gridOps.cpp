// The grid algorithms shared by the script library, engine code and the benchmarks.
#include "VYK/World/gridOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "QAR/crPoint.h"
#include "VYK/World/geRealm.h"
#include "VYK/World/geSession.h"

namespace VYK {

namespace {

GridTerrainSource g_terrainOverride;
// A flag of its own, since an override whose members are all null must still hide the session's
// realm.
bool g_hasTerrainOverride = false;

}  // namespace

void SetGridTerrainOverride(const GridTerrainSource* source) {
    g_hasTerrainOverride = source != nullptr;
    g_terrainOverride = source ? *source : GridTerrainSource{};
}

GridTerrainSource GetGridTerrain() {
    if (g_hasTerrainOverride) return g_terrainOverride;
    GridTerrainSource source;
    GameSession* session = GetGameSession();
    if (Realm* realm = session ? session->GetRealm() : nullptr) {
        source.terrain = realm->GetTerrainModel();
        source.pathfind = realm->GetPathfindConfig();
    }
    return source;
}

namespace {

bool IsPowerOfTwo(int32_t n) { return n > 0 && (n & (n - 1)) == 0; }

// Averages blocks of f by f cells: from side 8 to 4, f is 2 and each source cell adds a quarter of
// its value. The sums go on top of what out holds, so it must come in zeroed. Sides that are
// powers of two make f divide exactly; with others out stays untouched.
void Downscale(const FloatGrid& g, FloatGrid& out) {
    if (!IsPowerOfTwo(g.side) || !IsPowerOfTwo(out.side)) return;
    const int32_t f = g.side / out.side;
    const float weight = 1.0f / float(f * f);
    for (int32_t y = 0; y < g.side; ++y)
        for (int32_t x = 0; x < g.side; ++x) out.At(x / f, y / f) += g.At(x, y) * weight;
}

void BlockUpscale(const FloatGrid& g, FloatGrid& out) {
    const int32_t f = out.side / g.side;
    for (int32_t y = 0; y < g.side * f; ++y)
        for (int32_t x = 0; x < g.side * f; ++x) out.At(x, y) = g.At(x / f, y / f);
}

// The cubic through four samples, y1 at t = 0 and y2 at t = 1.
float Cubic(const float y[4], float t) {
    // At t = 0 only y[1] is left, and at t = 1 the terms add up to y[2]. The curve can overshoot
    // its samples: 0, 1, 1, 0 gives 1.25 at t = 0.5.
    const float a0 = y[3] - y[2] - y[0] + y[1];
    const float a1 = y[0] - y[1] - a0;
    const float a2 = y[2] - y[0];
    return ((a0 * t + a1) * t + a2) * t + y[1];
}

void BicubicUpscale(const FloatGrid& g, FloatGrid& out) {
    const int32_t f = out.side / g.side;
    const int32_t s = g.side;
    for (int32_t y = 0; y < s; ++y)
        for (int32_t x = 0; x < s; ++x) {
            float window[4][4];  // [column][row] around (x, y), wrapping at the edges
            for (int32_t i = 0; i < 4; ++i)
                for (int32_t j = 0; j < 4; ++j)
                    window[i][j] = g.At(int32_t(WrapIndex(x - 1 + i, s)), int32_t(WrapIndex(y - 1 + j, s)));
            // The four columns are interpolated once per output row and reused for its f cells. At
            // I = 0 and J = 0 the result is g's own cell.
            for (int32_t I = 0; I < f; ++I) {
                const float ty = float(I) / float(f);
                float columns[4];
                for (int32_t i = 0; i < 4; ++i) columns[i] = Cubic(window[i], ty);
                for (int32_t J = 0; J < f; ++J) out.At(x * f + J, y * f + I) = Cubic(columns, float(J) / float(f));
            }
        }
}

}  // namespace

void ResizeGrid(const FloatGrid& g, FloatGrid& out, bool interpolate) {
    // Equal sides take an upscale branch with f = 1, which copies the grid in both forms. The
    // interpolate flag plays no part when shrinking.
    if (out.side < g.side) Downscale(g, out);
    else if (interpolate) BicubicUpscale(g, out);
    else BlockUpscale(g, out);
}

float GridLevel(const FloatGrid& g, float share, const float* lo, const float* hi) {
    // The bounds come as a pair: hi is read whenever lo is given.
    auto counts = [&](float v) { return !lo || (*lo <= v && v <= *hi); };
    float mn = 0, mx = 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < g.count; ++i) {
        const float v = g.cells[i];
        if (!counts(v)) continue;
        if (n == 0 || v < mn) mn = v;
        if (n == 0 || v > mx) mx = v;
        ++n;
    }
    if (n == 0) return -3.4028235e38f;
    std::vector<uint32_t> bins(1024, 0);
    const float range = mx - mn;
    for (uint32_t i = 0; i < g.count; ++i) {
        const float v = g.cells[i];
        if (!counts(v)) continue;
        // NaN cells (from SetData, power or log) and rounding at the top keep to the histogram.
        const int32_t bin = range == 0 ? 0 : QAR::SaturateToInt32(1023.0f * (v - mn) / range);
        ++bins[size_t(std::clamp(bin, 0, 1023))];
    }
    // The level is taken at the first bin where the running count exceeds this target: with 200
    // cells and share 0.25, the bin holding the 51st smallest. Share 0 gives the minimum; share 1
    // gives the maximum, since the count can't exceed n.
    const float target = float(n) * share;
    uint64_t sum = 0;
    for (int32_t bin = 0; bin < 1024; ++bin) {
        sum += bins[size_t(bin)];
        if (float(sum) > target) return mn + float(bin) * (1.0f / 1024.0f) * range;
    }
    return mx;
}

float GridMaskLevel(const FloatGrid& g, const FloatGrid& r, const FloatGrid& m, int32_t percent) {
    float gMin, gMax, rMin, rMax;
    g.MinMax(gMin, gMax);
    r.MinMax(rMin, rMax);
    // The share of cells under r + d grows with d, from none at lo to all above hi, which is what
    // lets the search halve the interval. With g in 0..10 and r in 2..4 it runs from -4 to 8 and
    // starts at 2.
    float hi = gMax - rMin, lo = gMin - rMax;
    float d = (hi + lo) / 2;
    for (;;) {
        int64_t masked = 0, below = 0;
        for (uint32_t i = 0; i < g.count; ++i) {
            if (!(m.cells[i] > 0)) continue;
            ++masked;
            if (g.cells[i] < r.cells[i] + d) ++below;
        }
        // Without masked cells every offset is as good as another.
        if (masked == 0) return d;
        // Rounded down: one of three masked cells is 33. A percent that no offset reaches, such as
        // 50 with three cells, ends through the width test below.
        const int64_t pct = below * 100 / masked;
        if (pct == percent) return d;
        if (pct > percent) hi = d;
        else lo = d;
        // For large values neighbouring floats lie further apart than the tolerance; the midpoint
        // then lands on a bound, which also ends the search.
        const float next = (hi + lo) / 2;
        // Written so that NaN bounds (from NaN cells) also end the search.
        if (!(hi - lo >= 1.1920929e-7f) || next == hi || next == lo) return next;
        d = next;
    }
}

}  // namespace VYK

namespace VYK {

namespace {

int32_t BlurRadius(int32_t side, int32_t n) {
    const int32_t r = std::min(n, side - 1);
    return r > 0 ? r : 1;
}

// Replaces each of `lines` lines of `length` values (stride apart within a line, lineStep between
// lines) by the wrapped sums of the 2r + 1 values centred on each.
void RunningSums(float* data, int32_t lines, int32_t length, ptrdiff_t stride, ptrdiff_t lineStep, int32_t r,
                 std::vector<float>& scratch) {
    scratch.resize(size_t(length));
    for (int32_t line = 0; line < lines; ++line) {
        float* v = data + line * lineStep;
        // The sums overwrite the line while later steps still need its old values, so those are
        // read from this copy.
        for (int32_t i = 0; i < length; ++i) scratch[size_t(i)] = v[i * stride];
        auto at = [&](int64_t i) { return scratch[size_t(WrapIndex(i, length))]; };
        float sum = 0;
        for (int32_t k = -r; k <= r; ++k) sum += at(k);
        // Each step adds the value entering the window and takes off the one leaving, so the cost
        // does not depend on r. For 1, 2, 3, 4 with r = 1 the first sum is 4 + 1 + 2 = 7 and the
        // next 7 + 3 - 4 = 6.
        for (int32_t i = 0; i < length; ++i) {
            v[i * stride] = sum;
            sum += at(int64_t(i) + r + 1) - at(int64_t(i) - r);
        }
    }
}

void BlurPasses(float* data, int32_t side, int32_t r) {
    std::vector<float> scratch;
    // Rows first, then columns of the row sums, so each cell ends with the sum over its square
    // window.
    RunningSums(data, side, side, 1, side, r, scratch);
    RunningSums(data, side, side, side, 1, r, scratch);
}

}  // namespace

void BoxBlur(const FloatGrid& g, FloatGrid& out, int32_t n) {
    std::copy(g.cells, g.cells + g.count, out.cells);
    BlurPasses(out.cells, g.side, BlurRadius(g.side, n));
    const float k = 1.0f / float(2 * int64_t(n) + 1);
    const float scale = k * k;
    for (uint32_t i = 0; i < out.count; ++i) out.cells[i] *= scale;
}

// A weighted mean: summed products divided by summed weights, so the window size cancels out. A
// window holding 10 with weight 1 and 20 with weight 3, and otherwise zero weights, gives 70 / 4 =
// 17.5. A cell without a positive weight keeps its value.
void WeightedBlur(const FloatGrid& g, const FloatGrid& w, FloatGrid& out, int32_t n) {
    const int32_t r = BlurRadius(g.side, n);
    std::vector<float> weighted(g.count), weights(w.cells, w.cells + w.count);
    for (uint32_t i = 0; i < g.count; ++i) weighted[i] = g.cells[i] * w.cells[i];
    BlurPasses(weighted.data(), g.side, r);
    BlurPasses(weights.data(), g.side, r);
    for (uint32_t i = 0; i < g.count; ++i) out.cells[i] = w.cells[i] > 0 ? weighted[i] / weights[i] : g.cells[i];
}

void DistanceTransform(FloatGrid& g) {
    constexpr float kStep = 2.0f, kDiagonal = 2.828427f;
    const int32_t n = g.side;
    // The longest path over the grid, along two edges, costs 4(n - 1), so this start value exceeds
    // every real distance.
    const float initial = float(n) * 4.0f;
    std::vector<float> d(g.count);
    auto D = [&](int32_t x, int32_t y) -> float& { return d[size_t(y) * size_t(n) + size_t(x)]; };
    for (int32_t x = 0; x < n; ++x) D(x, 0) = initial;
    // Distances count in half cells: a step costs 2, a diagonal about 2.83. This sweep carries
    // them down and right, the next one back up and left. They are built in d because the second
    // sweep still has to find the zeros of g.
    for (int32_t y = 1; y < n; ++y) {
        D(0, y) = initial;
        for (int32_t x = 1; x < n; ++x)
            D(x, y) = g.At(x, y) == 0
                          ? std::min({D(x, y - 1) + kStep, D(x - 1, y - 1) + kDiagonal, D(x - 1, y) + kStep})
                          : 0.0f;
    }
    for (int32_t y = n - 2; y >= 0; --y)
        for (int32_t x = n - 2; x >= 0; --x)
            D(x, y) = g.At(x, y) == 0
                          ? std::min({D(x, y), D(x, y + 1) + kStep, D(x + 1, y + 1) + kDiagonal, D(x + 1, y) + kStep})
                          : 0.0f;
    D(n - 1, 0) = 0;
    std::copy(d.begin(), d.end(), g.cells);
}

void CalculateProximity(const FloatGrid& g, FloatGrid& out, float t, int32_t d) {
    const int32_t n = g.side;
    // A 0 in out marks a cell not yet reached, so out must come in zeroed. The packing needs
    // coordinates below 65536.
    std::vector<uint32_t> queue;  // packed cells, (y << 16) | x
    auto above = [&](int32_t x, int32_t y) { return g.Inside(x, y) && g.At(x, y) > t; };
    for (int32_t y = 1; y < n - 1; ++y)
        for (int32_t x = 1; x < n - 1; ++x)
            if (!(g.At(x, y) > t) && (above(x + 1, y) || above(x - 1, y) || above(x, y + 1) || above(x, y - 1)))
                queue.push_back(uint32_t(y) << 16 | uint32_t(x));
    float ring = 1.0f;
    // ringLeft counts the queue entries left in the current ring; once it is used up, everything
    // appended since belongs to the next. In a wide patch above t the rim gets 1 and the cells
    // behind it 2, while cells deeper than ring d keep 0.
    size_t head = 0, ringLeft = queue.size();
    while (head < queue.size()) {
        const int32_t x = int32_t(queue[head] & 0xFFFF), y = int32_t(queue[head] >> 16);
        ++head;
        const int32_t next[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& c : next)
            if (above(c[0], c[1]) && out.At(c[0], c[1]) == 0) {
                out.At(c[0], c[1]) = ring;
                queue.push_back(uint32_t(c[1]) << 16 | uint32_t(c[0]));
            }
        if (--ringLeft == 0) {
            ring += 1.0f;
            if (ring > float(d)) return;
            ringLeft = queue.size() - head;
        }
    }
}

void CalculateProximityPrecise(const FloatGrid& g, FloatGrid& out, float t, int32_t d) {
    const int32_t n = g.side;
    const int32_t e = std::min(d, n);
    const float beyond = float(d) + 1.0f;
    // Distances by |dx| and |dy|, so no root is taken per pair of cells. For d = 5, (3, 4) gives
    // 5, while (4, 4) lies at 5.66 and gets 6, the value for out of reach. Limiting e to n keeps a
    // large d from growing the table past the grid.
    std::vector<float> table(size_t(e + 1) * size_t(e + 1));
    for (int32_t j = 0; j <= e; ++j)
        for (int32_t i = 0; i <= e; ++i) {
            const float dist = std::sqrt(float(i * i + j * j));
            table[size_t(j) * size_t(e + 1) + size_t(i)] = dist > float(d) ? beyond : dist;
        }
    std::fill(out.cells, out.cells + out.count, beyond);
    for (int32_t y = 1; y < n - 1; ++y)
        for (int32_t x = 1; x < n - 1; ++x) {
            if (!(g.At(x, y) > t)) continue;
            const int32_t y0 = std::max(y - e, 0), y1 = std::min(y + e, n - 1);
            const int32_t x0 = std::max(x - e, 0), x1 = std::min(x + e, n - 1);
            for (int32_t ty = y0; ty <= y1; ++ty) {
                const float* row = &table[size_t(std::abs(ty - y)) * size_t(e + 1)];
                float* cells = &out.At(0, ty);
                for (int32_t tx = x0; tx <= x1; ++tx) cells[tx] = std::min(cells[tx], row[std::abs(tx - x)]);
            }
        }
}

namespace {

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

}  // namespace

void FloodFill(FloatGrid& g, int32_t x0, int32_t y0, float value) {
    if (!g.Inside(x0, y0)) return;
    const uint32_t seed = Bits(g.At(x0, y0));
    // Compared as bit patterns: -0.0 is not 0.0, and a NaN patch fills like any other.
    if (Bits(value) == seed) return;
    const int32_t n = g.side;
    auto same = [&](int32_t x, int32_t y) { return Bits(g.At(x, y)) == seed; };
    std::vector<uint32_t> stack;
    stack.reserve(size_t(n) * 4);
    stack.push_back(uint32_t(y0) << 16 | uint32_t(x0));
    while (!stack.empty()) {
        const int32_t y = int32_t(stack.back() >> 16);
        int32_t x = int32_t(stack.back() & 0xFFFF);
        stack.pop_back();
        while (x >= 0 && same(x, y)) --x;
        // A popped cell may have been filled since it was pushed. Then x ends just right of it,
        // where nothing matches, because a span fills its run to the end.
        ++x;
        // These flags push one seed per open run in the row above or below: open cells 2, 3 and 5
        // push only 2 and 5.
        bool spanAbove = false, spanBelow = false;
        while (x < n && same(x, y)) {
            g.At(x, y) = value;
            if (y > 0) {
                const bool open = same(x, y - 1);
                if (open && !spanAbove) stack.push_back(uint32_t(y - 1) << 16 | uint32_t(x));
                spanAbove = open;
            }
            if (y < n - 1) {
                const bool open = same(x, y + 1);
                if (open && !spanBelow) stack.push_back(uint32_t(y + 1) << 16 | uint32_t(x));
                spanBelow = open;
            }
            ++x;
        }
    }
}

// Values are compared with the start cell, not with the neighbour: start 10 and tol 2 admit 8 to
// 12, however gentle the slope. Cells outside the patch are not written. The start must lie inside
// the grid.
void ContinuousMask(const FloatGrid& g, FloatGrid& out, int32_t x0, int32_t y0, float tol, bool eightWays) {
    const float s = g.At(x0, y0);
    const float lo = s - tol, hi = s + tol;
    const int32_t n = g.side;
    std::vector<bool> visited(g.count, false);
    std::vector<uint32_t> queue{uint32_t(y0) << 16 | uint32_t(x0)};
    static constexpr int32_t kFour[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    static constexpr int32_t kEight[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};
    const int32_t(*steps)[2] = eightWays ? kEight : kFour;
    const int32_t stepCount = eightWays ? 8 : 4;
    for (size_t head = 0; head < queue.size(); ++head) {
        const int32_t x = int32_t(queue[head] & 0xFFFF), y = int32_t(queue[head] >> 16);
        out.At(x, y) = 1.0f;
        for (int32_t k = 0; k < stepCount; ++k) {
            const int32_t nx = x + steps[k][0], ny = y + steps[k][1];
            if (nx < 0 || ny < 0 || nx >= n || ny >= n) continue;
            const size_t i = size_t(ny) * size_t(n) + size_t(nx);
            if (visited[i]) continue;
            // Marked before the value test, so a rejected cell is not tested again; a NaN cell is
            // among the rejected.
            visited[i] = true;
            const float v = g.cells[i];
            if (lo <= v && v <= hi) queue.push_back(uint32_t(ny) << 16 | uint32_t(nx));
        }
    }
}

}  // namespace VYK
