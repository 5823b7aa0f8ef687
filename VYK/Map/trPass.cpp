// Passability: the rebuild of the land pass, water pass and road grids from slopes, water depth,
// walkable surfaces and the authored grids; the water and deep-water grids; object surfaces
// applied span by span; the guarding ring and the ocean grid.
#include "VYK/Map/trPass.h"

#include <algorithm>
#include <vector>

#include "VYK/Map/trModel.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

// ---- Span rows ----------------------------------------------------------------------------------

void SpanTable::Reset(int32_t first, int32_t last) {
    first = std::max(first, 0);
    last = std::min(last, kSpanRows - 1);
    for (int32_t r = first; r <= last; ++r) m_rows[r] = SpanRow();
}

void SpanTable::Widen(int32_t row, int32_t column, int32_t z) {
    // A triangle reaching past the table (y < 0 or beyond 8192 rows) would write outside it.
    if (row < 0 || row >= kSpanRows) return;
    SpanRow& r = m_rows[row];
    if (r.IsEmpty()) {
        r = {column, z, column, z};
        return;
    }
    if (column <= r.left) {
        r.left = column;
        r.leftZ = z;
    } else if (column > r.right) {
        r.right = column;
        r.rightZ = z;
    }
}

SpanTable& GetSpanTable() {
    static SpanTable* table = new SpanTable;
    return *table;
}

namespace {

// The row of a coordinate, truncating like the rest of the rasteriser.
int32_t RowOf(int32_t y, int32_t cell) { return y / cell; }
// The first y of row r + 1 seen from row r: truncation makes row 0 reach from -(cell - 1).
int64_t Boundary(int32_t r, int32_t cell) {
    return r + 1 > 0 ? int64_t(r + 1) * cell : int64_t(r) * cell + 1;
}

QAR::Point OnEdge(const QAR::Point& a, const QAR::Point& b, int64_t y) {
    const int64_t dy = int64_t(b.y) - a.y;
    QAR::Point p;
    p.y = int32_t(y);
    p.x = int32_t(a.x + (y - a.y) * (int64_t(b.x) - a.x) / dy);
    p.z = (a.HasZ() && b.HasZ()) ? int32_t(a.z + (y - a.y) * (int64_t(b.z) - a.z) / dy) : QAR::NoZ;
    return p;
}

}  // namespace

void RasterEdge(SpanTable& spans, int32_t cell, const QAR::Point& a, const QAR::Point& b) {
    // The edge is walked from a towards b, each row widened with the point where the edge enters
    // it before the point where it leaves: where two of them share a column, the order decides
    // which height the span end keeps.
    const int32_t ra = RowOf(a.y, cell), rb = RowOf(b.y, cell);
    spans.Widen(ra, a.x / cell, a.z);
    // The boundaries between rows k and k + 1 that the edge crosses, in walking order; rows past
    // either end of the table take nothing.
    const int32_t lo = std::max(std::min(ra, rb), -1), hi = std::min(std::max(ra, rb), kSpanRows);
    const bool down = rb > ra;
    for (int32_t i = lo; i < hi; ++i) {
        const int32_t k = down ? i : lo + hi - 1 - i;
        const QAR::Point p = OnEdge(a, b, Boundary(k, cell));
        spans.Widen(down ? k : k + 1, p.x / cell, p.z);
        spans.Widen(down ? k + 1 : k, p.x / cell, p.z);
    }
    spans.Widen(rb, b.x / cell, b.z);
}

// ---- Tuning -------------------------------------------------------------------------------------

int32_t SlopeStepForDegrees(int32_t degrees) {
    int32_t sine = 0, cosine = 0;
    QAR::SinCos4096(std::clamp(degrees, 0, 80), sine, cosine);
    return 200 * sine / cosine;
}

namespace {

struct TuningCache {
    PassTuning values;
    bool read = false;
    const PassTuning& Get() {
        if (!read) {
            values.slopeStep = SlopeStepForDegrees(Vars::const_MaxPassableTerrainSlope.Get());
            values.maxWaterDepth = Vars::const_MaxPassableWaterDepth.Get();
            values.maxHeightDiff = Vars::const_MaxPassableHeightDiff.Get();
            read = true;
        }
        return values;
    }
};
TuningCache g_rebuildTuning, g_waterTuning;

}  // namespace

const PassTuning& RebuildPassTuning() { return g_rebuildTuning.Get(); }
const PassTuning& WaterPassTuning() { return g_waterTuning.Get(); }
void ResetPassTuning() {
    g_rebuildTuning.read = false;
    g_waterTuning.read = false;
}

// ---- Rebuild ------------------------------------------------------------------------------------

namespace {

// Asks for walkable surfaces per row, then per run of 32 cells when the row has some.
class SurfaceLookup {
public:
    SurfaceLookup(IWalkableQuery* q, int32_t x0, int32_t x1, int32_t y) : m_query(q), m_y(y) {
        m_row = q && q->HasSurfacesInBox(Cells(x0 - 1, x1 + 1));
    }
    bool Near(int32_t x) {
        if (!m_row) return false;
        if (x >= m_runEnd) {
            m_runEnd = x + 32;
            m_run = m_query->HasSurfacesInBox(Cells(x - 1, x + 32));
        }
        return m_run;
    }

private:
    QAR::Box Cells(int32_t xa, int32_t xb) const {
        return QAR::Box{{xa * kPassCellSize, (m_y - 1) * kPassCellSize, QAR::NoZ},
                        {xb * kPassCellSize, (m_y + 1) * kPassCellSize, QAR::NoZ}};
    }
    IWalkableQuery* m_query;
    int32_t m_y;
    bool m_row = false, m_run = false;
    int32_t m_runEnd = INT32_MIN;
};

// Clears the cells of a row collected as impassable: long runs at once.
void ClearRuns(QAR::HierarchicalBitGrid64& grid, int32_t y, const std::vector<uint8_t>& blocked, int32_t x0) {
    const int32_t n = int32_t(blocked.size());
    for (int32_t i = 0; i < n;) {
        if (!blocked[size_t(i)]) {
            ++i;
            continue;
        }
        int32_t j = i;
        while (j < n && blocked[size_t(j)]) ++j;
        if (j - i > 3) grid.SetRun(uint32_t(y), uint32_t(x0 + i), uint32_t(x0 + j - 1), false);
        else
            for (int32_t k = i; k < j; ++k) grid.Set(uint32_t(y), uint32_t(x0 + k), false);
        i = j;
    }
}

}  // namespace

uint16_t TerrainModel::WaterSampleAtCell(int32_t x, int32_t y) const {
    const int32_t wx = x * kPassCellSize / kWaterCellSize, wy = y * kPassCellSize / kWaterCellSize;
    return m_layers.water[size_t(wy) * size_t(m_size.waterX) + size_t(wx)];
}

uint16_t TerrainModel::HeightSampleAtCell(int32_t x, int32_t y) const {
    return m_layers.heights[size_t(y / 4) * size_t(m_size.w) + size_t(x / 4)];
}

bool TerrainModel::IsCellTooSteepOnHeights(int32_t x, int32_t y, int32_t slopeStep) const {
    const uint16_t* row = m_layers.heights.data() + size_t(y / 4) * size_t(m_size.w) + size_t(x / 4);
    const uint16_t h00 = row[0], h11 = row[m_size.w + 1];
    const uint16_t other = (x % 4 >= y % 4) ? row[1] : row[m_size.w];
    const int32_t range = int32_t(std::max({h00, h11, other})) - int32_t(std::min({h00, h11, other}));
    return range > slopeStep;
}

void TerrainModel::RebuildPassability(const QAR::Box& box) {
    if (!HasLayers()) return;
    const PassTuning& tuning = RebuildPassTuning();
    const int32_t x0 = std::max(1, (box.min.x - 50) / 50), x1 = std::min((box.max.x + 50) / 50, m_size.passX - 1);
    const int32_t y0 = std::max(1, (box.min.y - 50) / 50), y1 = std::min((box.max.y + 50) / 50, m_size.passY - 1);
    if (!(x0 < x1 && y0 < y1)) return;
    auto& g = m_layers.grids;
    for (int32_t y = y0; y < y1; ++y) {
        g[tgLandPass]->SetRun(uint32_t(y), uint32_t(x0), uint32_t(x1 - 1), true);
        g[tgRoad]->SetRun(uint32_t(y), uint32_t(x0), uint32_t(x1 - 1), false);
        g[tgWaterPass]->SetRun(uint32_t(y), uint32_t(x0), uint32_t(x1 - 1), false);
        for (int32_t x = x0; x < x1; ++x) {
            const uint32_t tile = uint32_t(y / 64) * g[tgDeepWater]->GetTilesPerRow() + uint32_t(x / 64);
            if (g[tgDeepWater]->GetTileCode(tile) == QAR::HierarchicalBitGrid64::kClear) {
                x = (x / 64) * 64 + 63;  // the whole clear tile's stretch
                continue;
            }
            if (g[tgDeepWater]->Get(uint32_t(y), uint32_t(x)) || g[tgForcedPassable]->Get(uint32_t(y), uint32_t(x)))
                g[tgWaterPass]->Set(uint32_t(y), uint32_t(x), true);
        }
    }
    std::vector<uint8_t> blocked(size_t(x1 - x0));
    for (int32_t y = y0; y < y1; ++y) {
        SurfaceLookup surfaces(m_walkable, x0, x1, y);
        for (int32_t x = x0; x < x1; ++x)
            blocked[size_t(x - x0)] = IsCellImpassable(x, y, surfaces.Near(x), tuning);
        ClearRuns(*g[tgLandPass], y, blocked, x0);
    }
    const QAR::Box whole = MapBox();
    if (box.min == whole.min && box.max == whole.max)
        for (int32_t i = 0; i < kTerrainGridCount; ++i)
            if (i != tgWater) g[i]->CollapseAll();
}

bool TerrainModel::IsCellImpassable(int32_t x, int32_t y, bool surfacesNear, const PassTuning& tuning) {
    auto& g = m_layers.grids;
    const int32_t water = WaterSampleAtCell(x, y);
    bool impassable;
    if (!surfacesNear) {
        impassable = IsCellTooSteepOnHeights(x, y, tuning.slopeStep) ||
                     int32_t(HeightSampleAtCell(x, y)) + tuning.maxWaterDepth < water;
    } else {
        bool on = false;
        int32_t angle = 0;
        const int32_t cx = x * kPassCellSize + 25, cy = y * kPassCellSize + 25;
        const int64_t h0 = m_walkable->GetHeight(cx, cy, on, angle);
        // Surfaces of an object turned off the axes are rasterised coarser: twice the spread passes.
        const int64_t a = angle % 90 != 0 ? 2000 : 1000;
        int64_t range = 0;
        for (int32_t dy : {-50, 0, 50})
            for (int32_t dx : {-50, 0, 50}) {
                const int64_t h = m_walkable->GetHeight(cx + dx, cy + dy, on, angle);
                range = std::max(range, (h > h0 ? h - h0 : h0 - h) * 1000 / a);
            }
        impassable = range > tuning.slopeStep;
        bool covered = false;
        const int64_t ground = m_walkable->GetHeight(x * kPassCellSize, y * kPassCellSize, covered, angle);
        if (ground + tuning.maxWaterDepth < water) impassable = true;
        if (covered) {
            g[tgRoad]->Set(uint32_t(y), uint32_t(x), true);
            // A flat roof: walkable for those on it, never a way for land units across the map.
            if (range <= tuning.maxHeightDiff) impassable = true;
        }
    }
    if (g[tgForcedImpassable]->Get(uint32_t(y), uint32_t(x))) impassable = true;
    if (g[tgForcedPassable]->Get(uint32_t(y), uint32_t(x))) impassable = false;
    return impassable;
}

// ---- Water and deep water -----------------------------------------------------------------------

void TerrainModel::CalcWaterPass() {
    if (!HasLayers() || m_size.passX < 3 || m_size.passY < 3) return;
    const PassTuning& tuning = WaterPassTuning();
    QAR::HierarchicalBitGrid64& water = *m_layers.grids[tgWater];
    for (int32_t y = 1; y < m_size.passY - 1; ++y) {
        water.SetRun(uint32_t(y), 1, uint32_t(m_size.passX - 2), true);
        SurfaceLookup surfaces(m_walkable, 1, m_size.passX - 1, y);
        for (int32_t x = 1; x < m_size.passX - 1; ++x) {
            int64_t ground = HeightSampleAtCell(x, y);
            if (surfaces.Near(x)) {
                bool on = false;
                int32_t angle = 0;
                ground = m_walkable->GetHeight(x * kPassCellSize, y * kPassCellSize, on, angle);
            }
            if (ground + tuning.maxWaterDepth >= WaterSampleAtCell(x, y)) water.Set(uint32_t(y), uint32_t(x), false);
        }
    }
    water.CollapseAll();
}

void TerrainModel::CalcDeepWaterPass(int32_t r) {
    if (!HasLayers() || m_size.passX < 3 || m_size.passY < 3) return;
    // A radius beyond the map clears the same cells as one as wide as the map; r squared and the
    // table of half widths stay small.
    r = std::clamp(r, 0, std::max(m_size.passX, m_size.passY));
    const QAR::HierarchicalBitGrid64& water = *m_layers.grids[tgWater];
    QAR::HierarchicalBitGrid64& deep = *m_layers.grids[tgDeepWater];
    const auto wet = [&](int32_t x, int32_t y) { return water.Get(uint32_t(y), uint32_t(x)); };
    std::vector<std::pair<int32_t, int32_t>> shore;
    shore.reserve(16192);
    for (int32_t y = 1; y < m_size.passY - 1; ++y)
        for (int32_t x = 1; x < m_size.passX - 1; ++x) {
            const bool w = wet(x, y);
            deep.Set(uint32_t(y), uint32_t(x), w);
            if (w && (!wet(x + 1, y) || !wet(x, y + 1) || !wet(x - 1, y) || !wet(x, y - 1))) shore.emplace_back(x, y);
        }
    std::vector<int32_t> half(static_cast<size_t>(r));
    for (int32_t k = 0; k < r; ++k) half[size_t(k)] = int32_t(QAR::IntSqrt(uint32_t(r * r - k * k)));
    for (const auto& [x, y] : shore)
        for (int32_t k = 0; k < r; ++k) {
            const uint32_t from = uint32_t(std::max(0, x - half[size_t(k)]));
            const uint32_t to = uint32_t(std::min(x + half[size_t(k)], m_size.passX - 1));
            if (y - k > 0) deep.SetRun(uint32_t(y - k), from, to, false);
            if (k > 0 && y + k < m_size.passY) deep.SetRun(uint32_t(y + k), from, to, false);
        }
}

// ---- Object surfaces ----------------------------------------------------------------------------

void TerrainModel::ApplySurfaceTriangles(int32_t count, const QAR::Point* triangles, uint8_t keep, uint8_t effect) {
    for (int32_t i = 0; i < count; ++i) ApplySurfaceTriangle(triangles + 3 * i, keep, effect);
}

void TerrainModel::ApplySurfaceTriangle(const QAR::Point* t, uint8_t keep, uint8_t effect) {
    QAR::Box bounds = QAR::Box::FromPoint(t[0]);
    bounds.AddPoint(t[1]);
    bounds.AddPoint(t[2]);
    if (!HasLayers()) return;
    const int32_t first = bounds.min.y / kPassCellSize, last = (bounds.max.y + 49) / kPassCellSize;
    SpanTable& spans = GetSpanTable();
    spans.Reset(first, last);
    RasterEdge(spans, kPassCellSize, t[0], t[1]);
    RasterEdge(spans, kPassCellSize, t[1], t[2]);
    RasterEdge(spans, kPassCellSize, t[2], t[0]);
    // The update area's pass box ends at the cell counts; its "inclusive" ends are cut to the grid.
    const QAR::Box& area = m_update.pass;
    const int32_t rowLo = std::max({first, area.min.y, 0});
    const int32_t rowHi = std::min({last, area.max.y, m_size.passY - 1, kSpanRows - 1});
    const int32_t colLo = std::max(area.min.x, 0), colHi = std::min(area.max.x, m_size.passX - 1);
    for (int32_t row = rowLo; row <= rowHi; ++row) {
        const SpanRow& s = spans.Row(row);
        if (s.IsEmpty()) continue;
        ApplySurfaceSpan(effect, keep, row, std::max(s.left, colLo), std::min(s.right, colHi), s.leftZ, s.rightZ);
    }
    bounds.Grow(50, 50, 50);
    InvalidatePassability(bounds);
}

void TerrainModel::ApplySurfaceSpan(uint8_t effect, uint8_t keep, int32_t row, int32_t first, int32_t last,
                                    int32_t zFirst, int32_t zLast) {
    if (!HasLayers() || row < 0 || row >= m_size.passY) return;
    const int32_t from = std::max(first, 0), to = std::min(last, m_size.passX - 1);
    if (to < from) return;
    auto& g = m_layers.grids;
    const bool over = effect & seOver;
    const auto run = [&](TerrainGrid grid, bool value) {
        g[grid]->SetRun(uint32_t(row), uint32_t(from), uint32_t(to), value);
    };
    if (!(keep & skWaterPass) && !over) run(tgWaterPass, false);
    if (!(keep & skLand) && !(effect & seRoad) && !over) run(tgLandPass, true);
    if (!(keep & skGate)) run(tgGate, false);
    if (!(keep & skRoad)) run(tgRoad, false);
    if ((effect & seWater) && !over) run(tgWaterPass, true);
    if ((effect & seBlock) && !over) run(tgLandPass, false);
    if (effect & seGate) run(tgGate, true);
    if (!(effect & seRoad) && !over) return;
    // z runs along the whole span, not the clipped part: the surface's own height at each cell.
    const int64_t n = int64_t(last) - first + 1;
    for (int32_t i = from; i <= to; ++i) {
        const int64_t k = int64_t(i) - first;
        const int64_t z = zFirst + (k + 1) * (int64_t(zLast) - zFirst) / n;
        if (z < SampleSurfaceHeight(*this, i * kPassCellSize + 25, row * kPassCellSize + 25)) continue;
        if (effect & seRoad) g[tgRoad]->Set(uint32_t(row), uint32_t(i), true);
        if (!(keep & skLand) || (effect & seBlock)) g[tgLandPass]->Set(uint32_t(row), uint32_t(i), !(effect & seBlock));
        if (!(keep & skWaterPass) || (effect & seWater))
            g[tgWaterPass]->Set(uint32_t(row), uint32_t(i), (effect & seWater) != 0);
    }
}

// ---- Editor operations --------------------------------------------------------------------------

void TerrainModel::CreateImpassableGuardingArea() {
    if (!HasLayers()) return;
    const uint32_t lastX = uint32_t(m_size.passX - 1), lastY = uint32_t(m_size.passY - 1);
    for (TerrainGrid grid : {tgLandPass, tgWaterPass, tgWater}) {
        QAR::HierarchicalBitGrid64& g = *m_layers.grids[grid];
        for (uint32_t y = 0; y <= lastY; ++y) {
            g.Set(y, 0, false);
            g.Set(y, lastX, false);
        }
        g.SetRun(0, 0, lastX, false);
        g.SetRun(lastY, 0, lastX, false);
    }
}

void TerrainModel::SetOceanWater(const float* values, int32_t n) {
    if (!HasLayers()) return;
    QAR::HierarchicalBitGrid64& ocean = *m_layers.grids[tgOcean];
    ocean.Fill(false);
    ocean.CollapseAll();
    // A non-square map has fewer ocean cells on one side than n: only cells of the grid are set.
    const int32_t columns = std::min(n, int32_t(ocean.GetColumns())), rows = std::min(n, int32_t(ocean.GetRows()));
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < columns; ++x)
            if (values[size_t(y) * size_t(n) + size_t(x)] != 0.0f) ocean.Set(uint32_t(y), uint32_t(x), true);
    ocean.CollapseAll();
}

}  // namespace VYK
