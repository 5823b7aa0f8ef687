// Terrain editing: height and water brushes, height scaling, type painting in circles and under
// triangles, visible heights from triangle planes, and the water flood and drain that follow
// terrain operations. Every change records its area in the heights or types dirty box.
#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

#include "Platform/D3D9/d3dMath.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trPass.h"
#include "VYK/Map/trSample.h"
#include "VYK/Script/luaVarCatalogue.h"

namespace VYK {

namespace {

// Saturates rather than wraps: 3000000000 becomes 2147483647, so a box built from far-off
// coordinates keeps its corners in order.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Takes 64-bit corners so callers can add radii and margins before narrowing. Both corners carry
// NoZ because the dirty areas are flat.
QAR::Box UnitBox(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return QAR::Box{{Clamp32(x0), Clamp32(y0), QAR::NoZ}, {Clamp32(x1), Clamp32(y1), QAR::NoZ}};
}

// floor(sqrt(v)), exact for every value a squared 32-bit distance sum can take.
int64_t ExactSqrt(int64_t v) {
    // A double holds whole numbers exactly only up to 2^53, so the root may be one off for larger
    // squares. The two loops step it down or up until r * r <= v < (r + 1) * (r + 1).
    int64_t r = int64_t(std::sqrt(double(v)));
    while (r > 0 && r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
}

// The rows a triangle covers on a rasteriser of the given cell, with the triangle traced.
void RasteriseTriangle(SpanTable& spans, const QAR::Point* t, int32_t cell, int32_t& first, int32_t& last) {
    // The lowest point is divided downwards and the highest upwards, so partly covered rows count.
    // With a cell of 200, y from 250 to 650 gives rows 1 to 849 / 200 = 4.
    first = std::min({t[0].y, t[1].y, t[2].y}) / cell;
    last = std::max({(t[0].y + cell - 1) / cell, (t[1].y + cell - 1) / cell, (t[2].y + cell - 1) / cell});
    // The previous triangle's spans must not leak into this one.
    spans.Reset(first, last);
    // The three edges together close the outline. Each one widens the left and right ends of the
    // rows it crosses, so a row's span is complete only after all three.
    RasterEdge(spans, cell, t[0], t[1]);
    RasterEdge(spans, cell, t[1], t[2]);
    RasterEdge(spans, cell, t[2], t[0]);
    // Callers index the span table with these rows, so they are cut to its size. A triangle wholly
    // beyond the last table row ends with first > last, and the callers' loops do not run.
    first = std::max(first, 0);
    last = std::min(last, kSpanRows - 1);
}

}  // namespace

// ---- Brushes ------------------------------------------------------------------------------------

void ApplyHeightCircleToMap(TerrainModel& t, uint16_t* values, int32_t rowLength, int32_t rows, int32_t s,
                            const QAR::Point& c, int32_t inner, int32_t outer, uint16_t v) {
    const TerrainSizes& size = t.GetSizes();
    // The last sample row and column of a 16k + 1 map are never touched; the array bounds hold too.
    const int64_t x0 = std::max<int64_t>(0, (int64_t(c.x) - outer - s) / s);
    // The window is a sample wider than the circle on each side and the distance test decides.
    // With c.x = 1000, outer = 300 and s = 200 it runs from column 2 to 7, but only columns 4 to 6
    // can lie within the radius.
    const int64_t x1 = std::min<int64_t>({int64_t(size.sizeX) / s - 1, (int64_t(c.x) + outer + s) / s, rowLength - 1});
    const int64_t y0 = std::max<int64_t>(0, (int64_t(c.y) - outer - s) / s);
    const int64_t y1 = std::min<int64_t>({int64_t(size.sizeY) / s - 1, (int64_t(c.y) + outer + s) / s, rows - 1});
    // Squares in 64 bits: radii beyond 46340 would wrap.
    const int64_t inner2 = int64_t(inner) * inner, outer2 = int64_t(outer) * outer;
    for (int64_t j = y0; j <= y1; ++j)
        for (int64_t i = x0; i <= x1; ++i) {
            // Sample i stands at i * s units, so distances are measured to the sample point and
            // not to the middle of a cell.
            const int64_t dx = i * s - c.x, dy = j * s - c.y;
            const int64_t d2 = dx * dx + dy * dy;
            uint16_t& sample = values[size_t(j) * size_t(rowLength) + size_t(i)];
            // Up to the inner radius the sample takes v outright. With equal radii the blend below
            // is never reached, so its division by outer - inner cannot be by zero.
            if (d2 <= inner2) {
                sample = v;
            } else if (d2 <= outer2) {
                const double r = double(ExactSqrt(d2));
                // Linear from v at the inner radius to the sample's own height at the outer one.
                // With v = 1000, a sample of 2000, radii 200 and 600 and a distance of 400 it
                // gives 1000 + 1000 * 200 / 400 = 1500.
                const double blended = double(v) + (double(sample) - v) * (r - inner) / (double(outer) - inner);
                sample = uint16_t(std::clamp(std::trunc(blended), 0.0, 65535.0));
            }
        }
    // The box covers the full circle even where the map cuts it off. Water brushes come through
    // here too, so they also land in the heights dirty box.
    t.InvalidateHeights(
        UnitBox(int64_t(c.x) - outer, int64_t(c.y) - outer, int64_t(c.x) + outer, int64_t(c.y) + outer));
}

// The real and the visible heights are brushed separately, each blended with its own samples.
// Inside the inner radius they become equal; in the ring part of their difference remains.
void TerrainModel::ApplyHeightCircle(uint16_t value, const QAR::Point& centre, int32_t inner, int32_t outer) {
    if (!HasLayers()) return;
    ApplyHeightCircleToMap(*this, GetHeightMap(), m_size.w, m_size.h, kHeightCellSize, centre, inner, outer, value);
    ApplyHeightCircleToMap(*this, GetVisibleHeightMap(), m_size.w, m_size.h, kHeightCellSize, centre, inner, outer,
                           value);
}

// The same brush on the water map's own spacing and dimensions. The value is a water level, and
// both height maps stay as they are.
void TerrainModel::ApplyWaterCircle(uint16_t value, const QAR::Point& centre, int32_t inner, int32_t outer) {
    if (!HasLayers()) return;
    ApplyHeightCircleToMap(*this, GetWaterMap(), m_size.waterX, m_size.waterY, kWaterCellSize, centre, inner, outer,
                           value);
}

// Multiplies by b / a and returns false, with nothing changed, when it refuses.
bool TerrainModel::ScaleHeight(int32_t a, int32_t b) {
    // a comes from scripts: 0 would divide by zero, a negative one turn every height negative.
    if (a <= 0 || !HasLayers()) return false;
    const auto scale = [&](std::vector<uint16_t>& samples) {
        // The product is formed in 64 bits before dividing, and the fraction is dropped: a = 2, b
        // = 3 turns 1001 into 1501. Results beyond 16 bits stop at 65535 and a negative b gives 0.
        for (uint16_t& v : samples) v = uint16_t(std::clamp<int64_t>(int64_t(b) * v / a, 0, 65535));
    };
    // Ground, visible ground and water are scaled by the same factor, so water levels keep their
    // relation to the ground around them.
    scale(m_layers.heights);
    scale(m_layers.visibleHeights);
    scale(m_layers.water);
    InvalidateHeights(MapBox());
    return true;
}

// ---- Types --------------------------------------------------------------------------------------

namespace {

// Calls paint(i, j) for every type cell whose point (i x 200, j x 200) lies within r of (cx, cy),
// over the cells from (c - r - 200) / 200 to (c + r + 200) / 200 clamped to the type map, and
// returns that range in units. Squares in 64 bits: radii beyond 46340 would wrap.
template <class Paint>
QAR::Box PaintTypeCircle(const TerrainSizes& size, int64_t cx, int64_t cy, int32_t r, Paint paint) {
    const int64_t lastX = size.sizeX / kHeightCellSize - 1, lastY = size.sizeY / kHeightCellSize - 1;
    // Clamping both ends keeps the loops on the map. A circle far outside collapses onto the
    // nearest edge cells, where the distance test rejects them, yet the returned box still names
    // those cells.
    const int64_t x0 = std::clamp<int64_t>((cx - r - 200) / 200, 0, lastX);
    const int64_t x1 = std::clamp<int64_t>((cx + r + 200) / 200, 0, lastX);
    const int64_t y0 = std::clamp<int64_t>((cy - r - 200) / 200, 0, lastY);
    const int64_t y1 = std::clamp<int64_t>((cy + r + 200) / 200, 0, lastY);
    const int64_t r2 = int64_t(r) * r;
    for (int64_t j = y0; j <= y1; ++j)
        for (int64_t i = x0; i <= x1; ++i) {
            const int64_t dx = i * 200 - cx, dy = j * 200 - cy;
            // The index is row by row with typeX cells per row, and it fits both the types and the
            // visible types.
            if (r2 >= dx * dx + dy * dy) paint(int32_t(i), int32_t(j), size_t(j) * size_t(size.typeX) + size_t(i));
        }
    return UnitBox(x0 * 200, y0 * 200, x1 * 200, y1 * 200);
}

}  // namespace

// Writes the real and the visible type together, so a later RestoreTypeSpan brings back this type
// and not the one before it.
void TerrainModel::SetTypeCircle(const QAR::Point& centre, int32_t r, uint8_t type) {
    if (!HasLayers()) return;
    // Tested against cell centres.
    InvalidateTypes(PaintTypeCircle(m_size, int64_t(centre.x) + 100, int64_t(centre.y) + 100, r,
                                    [&](int32_t, int32_t, size_t index) {
                                        m_layers.types[index] = type;
                                        m_layers.visibleTypes[index] = type;
                                    }));
}

void TerrainModel::SetTypeCircleBySlope(int32_t r, const QAR::Point& centre, uint8_t flatType, uint8_t steepType) {
    if (!HasLayers()) return;
    // Tested against cell corners, the slope taken there.
    InvalidateTypes(PaintTypeCircle(m_size, centre.x, centre.y, r, [&](int32_t i, int32_t j, size_t index) {
        const TerrainNormal n = SampleSurfaceNormal(*this, QAR::Point{i * 200, j * 200, 0});
        // A normal whose z is exactly 0.3535 counts as steep. The choice is made for each cell on
        // its own, so one circle can mix both types.
        const uint8_t type = n.z > 0.3535f ? flatType : steepType;
        m_layers.types[index] = type;
        m_layers.visibleTypes[index] = type;
    }));
}

void TerrainModel::RemapType(const std::array<int16_t, 256>& table) {
    if (!HasLayers()) return;
    const auto remap = [&](uint8_t& type) {
        // A negative entry leaves the type alone. Each cell is looked up once, so a table can swap
        // two types: with 3 to 5 and 5 to 3, no cell is changed twice.
        if (table[type] >= 0) type = uint8_t(table[type]);
    };
    for (uint8_t& type : m_layers.types) remap(type);
    for (uint8_t& type : m_layers.visibleTypes) remap(type);
    // The base layer is a type number as well and must follow the table. The range is tested first
    // because a value outside 0 to 255 would index past it.
    if (m_baseLayer >= 0 && m_baseLayer < 256 && table[size_t(m_baseLayer)] >= 0)
        m_baseLayer = table[size_t(m_baseLayer)];
    InvalidateTypes(UnitBox(0, 0, m_size.sizeX / 200 * 200, m_size.sizeY / 200 * 200));
}

void TerrainModel::SetTypeUnderTriangles(const QAR::Point* triangles, int32_t count, const uint8_t* types,
                                         bool restore) {
    // Triangle i starts at point 3 * i and has one entry in types. That entry is read even when
    // restoring, so the array must hold count values. Where triangles overlap, the later one wins.
    for (int32_t i = 0; i < count; ++i) SetTypeUnderTriangle(triangles + 3 * i, types[i], restore);
}

// Changes visible types only, and only inside the current update area, which must therefore be set
// before the call.
void TerrainModel::SetTypeUnderTriangle(const QAR::Point* t, uint8_t type, bool restore) {
    if (!HasLayers()) return;
    SpanTable& spans = GetSpanTable();
    int32_t first = 0, last = 0;
    RasteriseTriangle(spans, t, kHeightCellSize, first, last);
    // The update area's type box ends at the cell count; clipped "both inclusive" it would reach
    // one cell past the map.
    const QAR::Box& area = m_update.types;
    const int32_t rowLo = std::max({first, area.min.y, 0}), rowHi = std::min({last, area.max.y, m_size.typeY - 1});
    const int32_t colLo = std::max(area.min.x, 0), colHi = std::min(area.max.x, m_size.typeX - 1);
    for (int32_t row = rowLo; row <= rowHi; ++row) {
        const SpanRow& span = spans.Row(row);
        if (span.IsEmpty()) continue;
        // Clipping can leave a > b when the span lies beside the area; the span methods then do
        // nothing.
        const int32_t a = std::max(span.left, colLo), b = std::min(span.right, colHi);
        if (restore)
            RestoreTypeSpan(row, a, b);
        else
            PaintTypeSpan(row, a, b, type);
    }
    QAR::Box box = QAR::Box::FromPoint2D(t[0]);
    box.AddPoint(t[1]);
    box.AddPoint(t[2]);
    // The triangle's whole bounds plus a margin are marked, whether or not clipping or the slope
    // limit left some of its cells unpainted.
    InvalidateTypes(UnitBox(int64_t(box.min.x) - 300, int64_t(box.min.y) - 300, int64_t(box.max.x) + 300,
                            int64_t(box.max.y) + 300));
}

void TerrainModel::PaintTypeSpan(int32_t row, int32_t first, int32_t last, uint8_t type) {
    if (!HasLayers() || row < 0 || row >= m_size.typeY) return;
    // Only type cells are painted: column w - 1 is a height sample without a cell.
    first = std::max(first, 0);
    last = std::min(last, m_size.typeX - 1);
    // The limit is a percentage, compared with the height step to each neighbour over a distance
    // of 200 units.
    const int32_t maxSlope = Vars::const_ApplyTypeMaxSlope.Get();
    const uint16_t* heights = GetVisibleHeightMap();
    const auto height = [&](int32_t x, int32_t y) {
        return int32_t(heights[size_t(y) * size_t(m_size.w) + size_t(x)]);
    };
    for (int32_t x = first; x <= last; ++x) {
        const int32_t f = height(x, row);
        bool steep = false;
        for (int32_t y = row - 1; y <= row + 1 && !steep; ++y)
            for (int32_t nx = x - 1; nx <= x + 1 && !steep; ++nx) {
                // The cell itself and neighbours outside the type map are left out, so cells on
                // the border are judged by fewer neighbours.
                if ((nx == x && y == row) || nx < 0 || y < 0 || nx >= m_size.typeX || y >= m_size.typeY) continue;
                // Whole-number percent: a step of 151 gives 75 and passes a limit of 75, while 152
                // gives 76 and is steep. Diagonal neighbours are measured over the same 200 units
                // as the straight ones.
                steep = std::abs(height(nx, y) - f) * 100 / 200 > maxSlope;
            }
        // One steep neighbour is enough for the cell to keep its present visible type.
        if (!steep) m_layers.visibleTypes[size_t(row) * size_t(m_size.typeX) + size_t(x)] = type;
    }
}

// Undoes PaintTypeSpan by copying from the real types, which that method never writes. There is no
// slope test here, so cells it skipped are copied as well.
void TerrainModel::RestoreTypeSpan(int32_t row, int32_t first, int32_t last) {
    if (!HasLayers() || row < 0 || row >= m_size.typeY) return;
    first = std::max(first, 0);
    last = std::min(last, m_size.typeX - 1);
    for (int32_t x = first; x <= last; ++x) {
        const size_t index = size_t(row) * size_t(m_size.typeX) + size_t(x);
        m_layers.visibleTypes[index] = m_layers.types[index];
    }
}

// ---- Visible heights under triangles ------------------------------------------------------------

void TerrainModel::SetHeightsUnderTriangles(int32_t count, const QAR::Point* triangles) {
    for (int32_t i = 0; i < count; ++i) SetHeightsUnderTriangle(triangles + 3 * i);
}

// Lays the visible ground onto the triangle's plane and leaves the real heights alone. Unlike the
// type version it is not clipped to the update area.
void TerrainModel::SetHeightsUnderTriangle(const QAR::Point* t) {
    if (!HasLayers()) return;
    SpanTable& spans = GetSpanTable();
    int32_t first = 0, last = 0;
    RasteriseTriangle(spans, t, kHeightCellSize, first, last);
    // The plane is computed in metres, so its d and the solved height are in metres too; the
    // factor 100 below turns the height back into map units.
    const auto metres = [](const QAR::Point& p) {
        return D3D9::Vec3{float(p.x) * 0.01f, float(p.y) * 0.01f, float(p.z) * 0.01f};
    };
    const D3D9::Plane plane = D3D9::PlaneFromPoints(metres(t[0]), metres(t[1]), metres(t[2]));
    uint16_t* visible = GetVisibleHeightMap();
    for (int32_t j = std::max(first, 0); j <= std::min(last, m_size.h - 1); ++j) {
        const SpanRow& span = spans.Row(j);
        if (span.IsEmpty()) continue;
        for (int32_t i = std::max(span.left, 0); i <= std::min(span.right, m_size.w - 1); ++i) {
            float h = 0;
            // Solves a * x + b * y + c * z + d = 0 for z. A level triangle at z = 500 has a = b =
            // 0 and d = -5 * c, so h = 5 and the sample becomes 500. A nearly vertical plane has
            // no usable solution, and its samples become 0.
            if (std::fabs(plane.c) > 0.0001f)
                h = -((float(j) * 200.0f * plane.b + float(i) * 200.0f * plane.a) * 0.01f + plane.d) / plane.c;
            // Clamped before the conversion, because a float outside the 16-bit range has no
            // defined result when cast.
            visible[size_t(j) * size_t(m_size.w) + size_t(i)] = h < 0 ? 0 : uint16_t(std::min(h * 100.0f, 65535.0f));
        }
    }
    QAR::Box box = QAR::Box::FromPoint2D(t[0]);
    box.AddPoint(t[1]);
    box.AddPoint(t[2]);
    InvalidateHeights(UnitBox(int64_t(box.min.x) - 200, int64_t(box.min.y) - 200, int64_t(box.max.x) + 200,
                              int64_t(box.max.y) + 200));
}

// ---- Water --------------------------------------------------------------------------------------

void TerrainModel::ApplyWithWater(QAR::Box& box, ITerrainOperation& op) {
    if (!HasLayers()) {
        op.Apply(*this);
        return;
    }
    // The upper bounds are the last water column and row, so the loops below include both ends.
    const QAR::Box b =
        QAR::Box::Intersection(box / kWaterCellSize, UnitBox(0, 0, m_size.waterX - 1, m_size.waterY - 1));
    struct Level {
        int32_t x, y;
        uint16_t level;
    };
    // The levels are copied before the operation runs, since afterwards the map may no longer show
    // where the water stood or how high.
    std::vector<Level> levels;
    for (int32_t y = b.min.y; y <= b.max.y; ++y)
        for (int32_t x = b.min.x; x <= b.max.x; ++x)
            if (const uint16_t w = m_layers.water[size_t(y) * size_t(m_size.waterX) + size_t(x)])
                levels.push_back({x, y, w});
    QAR::Box result = box;
    for (const Level& l : levels)
        if (m_layers.water[size_t(l.y) * size_t(m_size.waterX) + size_t(l.x)] < l.level) {
            QAR::Box out;
            DrainWater({l.x * kWaterCellSize, l.y * kWaterCellSize, QAR::NoZ}, box, out);
            result |= out;
        }
    op.Apply(*this);
    // Each remembered sample is filled again at its old level over the changed ground. The cell
    // limit is the whole water map, so it does not cut a fill short. Samples whose ground now
    // rises above the level are refused by FloodWater.
    for (const Level& l : levels) {
        QAR::Box out;
        FloodWater({l.x * kWaterCellSize, l.y * kWaterCellSize, QAR::NoZ}, m_size.waterX * m_size.waterY, l.level, out);
        result |= out;
    }
    // The caller's box is input and output: it comes back grown by the areas the water touched.
    box = result;
}

// Fills outward from p through side neighbours whose ground is below level and returns how many
// samples were written. Samples on the way take the new level whether they held a higher or a
// lower one.
int32_t TerrainModel::FloodWater(const QAR::Point& p, int32_t maxCells, uint16_t level, QAR::Box& out) {
    const int32_t wx = m_size.waterX, wy = m_size.waterY;
    // Division rounds towards zero, so a point at x = -1 would land in column 0. The check below
    // therefore tests the sign of p and not of sx.
    const int32_t sx = p.x / kWaterCellSize, sy = p.y / kWaterCellSize;
    // Set before any early return, so a caller can merge out even when the result is 0.
    out = UnitBox(int64_t(sx) * kWaterCellSize, int64_t(sy) * kWaterCellSize, (int64_t(sx) + 1) * kWaterCellSize,
                  (int64_t(sy) + 1) * kWaterCellSize);
    // The fill never marks or writes outside the water map.
    if (!HasLayers() || p.x < 0 || p.y < 0 || sx >= wx || sy >= wy) return 0;
    // Ground exactly at the level may start a fill, whereas a neighbour must lie strictly below it
    // to be expanded.
    if (SampleTerrainHeight(*this, p) > level) return 0;
    uint16_t* water = GetWaterMap();
    std::vector<uint8_t> marked(size_t(wx) * size_t(wy), 0);
    int32_t count = 0;
    int32_t minX = sx, minY = sy, maxX = sx, maxY = sy;
    const auto mark = [&](int32_t x, int32_t y) {
        marked[size_t(y) * size_t(wx) + size_t(x)] = 1;
        minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
    };
    // One step of the fill: true when the sample lies under the level and is to be flooded; a
    // shore sample gets the level without being expanded.
    const auto step = [&](int32_t x, int32_t y) {
        if (x < 0 || y < 0 || x >= wx || y >= wy || marked[size_t(y) * size_t(wx) + size_t(x)]) return false;
        if (SampleTerrainHeight(*this, x * kWaterCellSize, y * kWaterCellSize) < level) return true;
        uint16_t& w = water[size_t(y) * size_t(wx) + size_t(x)];
        // A shore sample already at the level is neither counted nor added to the box.
        if (w == level) return false;
        w = level;
        mark(x, y);
        ++count;
        return false;
    };
    std::deque<std::pair<int32_t, int32_t>> queue{{sx, sy}};
    // The start sample may already hold the level, as when ApplyWithWater refills a lake. Without
    // this flag the fill would stop there and never reach newly lowered ground beside it.
    bool start = true;
    // The limit is checked only between queue entries. One entry can write itself and eight shore
    // samples, so the count may end up to 8 above maxCells.
    while (count < maxCells && !queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        uint16_t& w = water[size_t(y) * size_t(wx) + size_t(x)];
        if (w == level && !start) continue;
        start = false;
        w = level;
        mark(x, y);
        ++count;
        static const int32_t kSides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        static const int32_t kDiagonals[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (const auto& d : kSides)
            if (step(x + d[0], y + d[1])) {
                // Marked when queued and not when filled, so two neighbours cannot queue the same
                // sample.
                mark(x + d[0], y + d[1]);
                queue.emplace_back(x + d[0], y + d[1]);
            }
        // Diagonals only receive the level as shore. A low diagonal sample is not queued, so water
        // does not slip between two shore samples that touch at a corner; it can still be reached
        // later from a side.
        for (const auto& d : kDiagonals) (void)step(x + d[0], y + d[1]);
    }
    // The far edge is one cell further because maxX and maxY are themselves included: columns 3 to
    // 5 give a box from 3 to 6 cells.
    out = UnitBox(int64_t(minX) * kWaterCellSize, int64_t(minY) * kWaterCellSize, (int64_t(maxX) + 1) * kWaterCellSize,
                  (int64_t(maxY) + 1) * kWaterCellSize);
    return count;
}

// Empties the body of water joined to p through sides and returns the number of samples set to 0.
// An empty clip box means the whole map.
int32_t TerrainModel::DrainWater(const QAR::Point& p, const QAR::Box& clip, QAR::Box& out) {
    const int32_t wx = m_size.waterX, wy = m_size.waterY;
    const QAR::Box whole = UnitBox(0, 0, wx, wy);
    // The clip box is cut to the water map, so the fill stays inside it.
    const QAR::Box c = clip.IsEmpty() ? whole : QAR::Box::Intersection(clip / kWaterCellSize, whole);
    const int32_t sx = p.x / kWaterCellSize, sy = p.y / kWaterCellSize;
    out = UnitBox(int64_t(sx) * kWaterCellSize, int64_t(sy) * kWaterCellSize, (int64_t(sx) + 1) * kWaterCellSize,
                  (int64_t(sy) + 1) * kWaterCellSize);
    // The upper bounds are exclusive here, matching a whole box that ends at wx and wy.
    const auto inside = [&](int32_t x, int32_t y) {
        return x >= c.min.x && y >= c.min.y && x < c.max.x && y < c.max.y;
    };
    if (!HasLayers() || p.x < 0 || p.y < 0 || !inside(sx, sy)) return 0;
    uint16_t* water = GetWaterMap();
    // The level is read before anything is cleared, because it is what identifies the body for the
    // rest of the fill.
    const uint16_t level = water[size_t(sy) * size_t(wx) + size_t(sx)];
    if (level == 0) return 0;
    int32_t count = 0;
    int32_t minX = sx, minY = sy, maxX = sx, maxY = sy;
    std::vector<uint8_t> queued(size_t(wx) * size_t(wy), 0);
    std::deque<std::pair<int32_t, int32_t>> queue{{sx, sy}};
    queued[size_t(sy) * size_t(wx) + size_t(sx)] = 1;
    while (!queue.empty()) {
        const auto [x, y] = queue.front();
        queue.pop_front();
        uint16_t& w = water[size_t(y) * size_t(wx) + size_t(x)];
        if (w == 0) continue;
        w = 0;
        ++count;
        minX = std::min(minX, x), minY = std::min(minY, y), maxX = std::max(maxX, x), maxY = std::max(maxY, y);
        static const int32_t kSides[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        for (const auto& d : kSides) {
            const int32_t nx = x + d[0], ny = y + d[1];
            if (!inside(nx, ny)) continue;
            const size_t i = size_t(ny) * size_t(wx) + size_t(nx);
            // Only samples at exactly the starting level belong to the body, so an adjoining lake
            // at another level stays full. The queued flag keeps a sample from entering twice
            // while it still waits with its old level.
            if (queued[i] || water[i] != level) continue;
            queued[i] = 1;
            queue.emplace_back(nx, ny);
        }
    }
    out = UnitBox(int64_t(minX) * kWaterCellSize, int64_t(minY) * kWaterCellSize, (int64_t(maxX) + 1) * kWaterCellSize,
                  (int64_t(maxY) + 1) * kWaterCellSize);
    return count;
}

}  // namespace VYK
