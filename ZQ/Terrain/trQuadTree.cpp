/*
 * Keeps a quadtree of terrain height ranges and lists the ground patches a view can see, with
 * larger blocks for distant ground. The constructor fills the node ranges and a pyramid of wet and
 * dry cell bits; after a terrain edit, UpdateNodeHeights and UpdateCellBits refresh them from the
 * source. CollectVisible walks the nodes through WalkNode, and AddBlock appends records to the
 * output and notes their places in m_patchListIndex. Nodes remember between walks whether they
 * were drawn whole, so one walk influences the next. The object cells, one list per patch, are a
 * separate store that the walk does not read.
 */
#include "ZQ/Terrain/trQuadTree.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "ZQ/Debug/reDebugDraw.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reRenderObj.h"
#include "ZQ/Terrain/trTerrainSource.h"

namespace ZQ {

// NaN becomes 0 and values out of range become the nearest limit, because a plain cast of them
// would be undefined.
int32_t SaturateToInt(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(v);
}

namespace {

// With 100 units to the metre, samples are 2 m apart, a bit cell is 8 m wide (4 samples) and a
// patch 32 m (16 samples).
constexpr int32_t kSampleUnits = 200;
constexpr int32_t kCellUnits = 800;
constexpr int32_t kPatchUnits = 3200;
constexpr uint32_t kAllPlanes = 0x0FFFFFFF;

int32_t CeilPow2(int32_t v) {
    if (v <= 0) return 0;
    return int32_t(std::bit_ceil(uint32_t(v)));
}

int32_t Log2(int32_t v) { return v > 0 ? int32_t(std::bit_width(uint32_t(v))) - 1 : 0; }

uint16_t SaturateU16(double v) {
    if (!(v > 0)) return 0;
    if (v >= 65535.0) return 65535;
    return uint16_t(v);
}

// Squared 2D distance from a point to the rectangle [x0, x1] x [y0, y1], 0 inside.
float RectDistanceSq(float px, float py, float x0, float y0, float x1, float y1) {
    float d = 0;
    if (px < x0) d += (x0 - px) * (x0 - px);
    else if (px > x1) d += (px - x1) * (px - x1);
    if (py < y0) d += (y0 - py) * (y0 - py);
    else if (py > y1) d += (py - y1) * (py - y1);
    return d;
}

}  // namespace

// State shared by the nodes of one walk, in metres. It holds references to the caller's view and
// output, so it must not outlive the CollectVisible call that made it.
struct TerrainQuadTree::Walk {
    const TerrainWalkView& view;
    std::vector<VisiblePatch>& out;
    int32_t refX = 0, refY = 0;
    int64_t nearRadiusSq = 0;
    float underwaterLimit = 0;
};

TerrainQuadTree::TerrainQuadTree(const ITerrainSource& source) : m_source(source) {
    m_widthSamples = std::max(0, source.GetWidthSamples());
    m_heightSamples = std::max(0, source.GetHeightSamples());
    m_patchColumns = m_widthSamples / 16;
    m_patchRows = m_heightSamples / 16;
    const int32_t widthUnits = std::max(0, source.GetWidthUnits());
    const int32_t heightUnits = std::max(0, source.GetHeightUnits());

    // Rounds the longer side up to a power of two in metres, so that halving it gives equal
    // quadrants: 60000 units are 600 m, which becomes 1024 m or 102400 units.
    const int32_t metres = int32_t(0.01 * double(std::max(widthUnits, heightUnits)));
    m_worldSize = std::has_single_bit(uint32_t(metres)) || metres == 0
                      ? 100 * metres
                      : SaturateToInt(100.0 * std::ldexp(1.0, int(std::bit_width(uint32_t(metres)))));

    // The span is a power of two of sample steps plus the closing sample, never less than one
    // patch. 257 samples give a span of 257 and 16 patches a side; 300 samples give 513 and 32.
    int32_t n = std::max(m_widthSamples, m_heightSamples) - 1;
    n = std::max(n, 16);
    n = CeilPow2(n);
    m_span = n + 1;
    m_side = n / 16;

    // Counts a full tree with one leaf per patch: a side of 16 needs 5 levels and 1 + 4 + 16 + 64
    // + 256 = 341 nodes. The nodes must be allocated before BuildHeights, which indexes them.
    int64_t count = 1;
    m_levels = 1;
    while ((int64_t(1) << (2 * (m_levels - 1))) < int64_t(m_side) * m_side) {
        ++m_levels;
        count += int64_t(1) << (2 * (m_levels - 1));
    }
    m_nodes.assign(size_t(count), Node{});
    BuildHeights(0, 1, 0, 0, m_span - 1);

    const size_t cells = size_t(m_side) * size_t(m_side);
    m_cells.assign(cells, {});
    m_patchListIndex.assign(cells, -1);

    // Power-of-two sizes let each level halve exactly. A map 51200 units wide has 64 cells. A map
    // without width or height gets no levels, and the bit queries then answer false.
    m_cellWidth = CeilPow2((widthUnits + kCellUnits - 1) / kCellUnits);
    m_cellHeight = CeilPow2((heightUnits + kCellUnits - 1) / kCellUnits);
    m_bitLevels = (m_cellWidth && m_cellHeight) ? std::min({Log2(m_cellWidth), Log2(m_cellHeight), kMaxBitLevels}) : 0;
    for (int32_t k = 0; k < m_bitLevels; ++k)
        m_bits[k].assign(size_t(m_cellWidth >> k) * size_t(m_cellHeight >> k), 0);
    QAR::Box whole;
    whole.min = QAR::Point{0, 0, QAR::NoZ};
    whole.max = QAR::Point{widthUnits, heightUnits, QAR::NoZ};
    UpdateCellBits(whole);
}

TerrainQuadTree::~TerrainQuadTree() = default;

// Turns heights in units into metres and adds the zq_MaxVisHeight margin on top. UpdateHeights
// takes that margin off again to recover hi, so the two have to change together.
void TerrainQuadTree::SetLeafRange(Node& node, uint32_t lo, uint32_t hi) const {
    node.minHeight = float(lo) * 0.01f;
    node.maxHeight = float(hi) * 0.01f + float(Vars::zq_MaxVisHeight.Get());
}

// Fills the ranges bottom-up: a leaf scans its samples, and an inner node then takes the union of
// its four children, stored at 4k + 1 to 4k + 4. A leaf reads 17 samples each way because the
// border row and column are shared with its neighbours. Water at the patch centre can raise the
// top. A leaf off the map gets 0 to the margin.
void TerrainQuadTree::BuildHeights(int32_t k, int32_t depth, int32_t column, int32_t row, int32_t extent) {
    Node& node = m_nodes[size_t(k)];
    if (depth >= m_levels) {
        node.drawnAsBlock = true;
        const uint16_t* heights = m_source.GetVisibleHeights();
        if (column < m_widthSamples && row < m_heightSamples && heights) {
            uint32_t hi = m_source.SampleWaterHeight((column + 8) * kSampleUnits, (row + 8) * kSampleUnits);
            uint32_t lo = heights[size_t(row) * size_t(m_widthSamples) + size_t(column)];
            const int32_t x1 = std::min(column + 16, m_widthSamples - 1);
            const int32_t y1 = std::min(row + 16, m_heightSamples - 1);
            for (int32_t y = row; y <= y1; ++y)
                for (int32_t x = column; x <= x1; ++x) {
                    const uint32_t h = heights[size_t(y) * size_t(m_widthSamples) + size_t(x)];
                    lo = std::min(lo, h);
                    hi = std::max(hi, h);
                }
            SetLeafRange(node, lo, hi);
        } else {
            node.minHeight = 0;
            node.maxHeight = float(Vars::zq_MaxVisHeight.Get());
        }
        return;
    }
    const int32_t half = extent / 2;
    const int32_t first = 4 * k + 1;
    BuildHeights(first, depth + 1, column, row, half);
    BuildHeights(first + 1, depth + 1, column + half, row, half);
    BuildHeights(first + 2, depth + 1, column, row + half, half);
    BuildHeights(first + 3, depth + 1, column + half, row + half, half);
    node.drawnAsBlock = false;
    node.minHeight = m_nodes[size_t(first)].minHeight;
    node.maxHeight = m_nodes[size_t(first)].maxHeight;
    for (int32_t c = 1; c < 4; ++c) {
        node.minHeight = std::min(node.minHeight, m_nodes[size_t(first + c)].minHeight);
        node.maxHeight = std::max(node.maxHeight, m_nodes[size_t(first + c)].maxHeight);
    }
}

// Converts a box in units to inclusive sample indices, rounding outwards: 450 to 1010 becomes
// samples 2 to 6. The 64-bit sum keeps a very large maximum from overflowing.
void TerrainQuadTree::UpdateNodeHeights(const QAR::Box& box) {
    if (m_widthSamples < 2 || m_heightSamples < 2) return;
    const int32_t x0 = box.min.x / kSampleUnits, y0 = box.min.y / kSampleUnits;
    const int32_t x1 = int32_t(std::min<int64_t>((int64_t(box.max.x) + 199) / kSampleUnits, m_widthSamples - 1));
    const int32_t y1 = int32_t(std::min<int64_t>((int64_t(box.max.y) + 199) / kSampleUnits, m_heightSamples - 1));
    UpdateHeights(0, 1, 0, 0, m_span - 1, x0, y0, x1, y1);
}

void TerrainQuadTree::UpdateHeights(int32_t k, int32_t depth, int32_t column, int32_t row, int32_t extent, int32_t x0,
                                    int32_t y0, int32_t x1, int32_t y1) {
    // Touching counts as overlap, because a sample on a shared border belongs to the leaves on
    // both sides.
    if (column > x1 || column + extent < x0 || row > y1 || row + extent < y0) return;
    Node& node = m_nodes[size_t(k)];
    if (depth >= m_levels) {
        const uint16_t* heights = m_source.GetVisibleHeights();
        if (!heights) return;
        const int32_t cx0 = std::max({column, x0, 0}), cy0 = std::max({row, y0, 0});
        const int32_t cx1 = std::min({column + extent, x1, m_widthSamples - 1});
        const int32_t cy1 = std::min({row + extent, y1, m_heightSamples - 1});
        if (cx0 > cx1 || cy0 > cy1) return;
        // Starts from the stored range and only widens it. Samples of the leaf outside the box are
        // not read again, so their share of the range must be kept.
        uint32_t lo = SaturateU16(100.0 * double(node.minHeight));
        uint32_t hi = SaturateU16(100.0 * (double(node.maxHeight) - double(Vars::zq_MaxVisHeight.Get())));
        hi = std::max(hi, m_source.SampleWaterHeight((cx0 + cx1) / 2 * kSampleUnits, (cy0 + cy1) / 2 * kSampleUnits));
        for (int32_t y = cy0; y <= cy1; ++y)
            for (int32_t x = cx0; x <= cx1; ++x) {
                const uint32_t h = heights[size_t(y) * size_t(m_widthSamples) + size_t(x)];
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        SetLeafRange(node, lo, hi);
        return;
    }
    const int32_t half = extent / 2;
    const int32_t first = 4 * k + 1;
    UpdateHeights(first, depth + 1, column, row, half, x0, y0, x1, y1);
    UpdateHeights(first + 1, depth + 1, column + half, row, half, x0, y0, x1, y1);
    UpdateHeights(first + 3, depth + 1, column + half, row + half, half, x0, y0, x1, y1);
    UpdateHeights(first + 2, depth + 1, column, row + half, half, x0, y0, x1, y1);
    node.minHeight = m_nodes[size_t(first)].minHeight;
    node.maxHeight = m_nodes[size_t(first)].maxHeight;
    for (int32_t c = 1; c < 4; ++c) {
        node.minHeight = std::min(node.minHeight, m_nodes[size_t(first + c)].minHeight);
        node.maxHeight = std::max(node.maxHeight, m_nodes[size_t(first + c)].maxHeight);
    }
}

uint8_t TerrainQuadTree::GetCellBits(int32_t level, int32_t cx, int32_t cy) const {
    if (level < 0 || level >= m_bitLevels) return 0;
    const int32_t w = m_cellWidth >> level, h = m_cellHeight >> level;
    if (cx < 0 || cy < 0 || cx >= w || cy >= h) return 0;
    return m_bits[level][size_t(cy) * size_t(w) + size_t(cx)];
}

// Recomputes the bits of the cells under the box: 1 for a sample below the water, 2 for one at or
// above it, and both where a shore crosses the cell. Level 0 is cleared and marked first, since
// the coarser levels are built from it.
void TerrainQuadTree::UpdateCellBits(const QAR::Box& box) {
    if (m_bitLevels == 0) return;
    const uint16_t* heights = m_source.GetVisibleHeights();
    const int32_t sx0 = std::max(0, box.min.x / kSampleUnits), sy0 = std::max(0, box.min.y / kSampleUnits);
    const int32_t sx1 = int32_t(std::min<int64_t>((int64_t(box.max.x) + 199) / kSampleUnits, m_widthSamples));
    const int32_t sy1 = int32_t(std::min<int64_t>((int64_t(box.max.y) + 199) / kSampleUnits, m_heightSamples));
    int32_t cx0 = sx0 * kSampleUnits / kCellUnits, cy0 = sy0 * kSampleUnits / kCellUnits;
    int32_t cx1 = std::min(m_cellWidth, (sx1 * kSampleUnits + kCellUnits - 1) / kCellUnits);
    int32_t cy1 = std::min(m_cellHeight, (sy1 * kSampleUnits + kCellUnits - 1) / kCellUnits);
    std::vector<uint8_t>& level0 = m_bits[0];
    for (int32_t cy = cy0; cy < cy1; ++cy)
        for (int32_t cx = cx0; cx < cx1; ++cx) level0[size_t(cy) * size_t(m_cellWidth) + size_t(cx)] = 0;
    if (!heights) return;

    for (int32_t k = sy0; k < sy1; ++k) {
        for (int32_t l = sx0; l < sx1; ++l) {
            const int32_t x = l * kSampleUnits, y = k * kSampleUnits;
            const uint32_t h = heights[size_t(k) * size_t(m_widthSamples) + size_t(l)];
            const uint8_t bit = h < m_source.SampleWaterHeight(x, y) ? 1 : 2;
            // A sample also marks the cells one step to each side, so ground between two samples
            // counts for both cells. The sample at 800 reaches from 600 to 1000 and marks cells 0
            // and 1. At the edge of the sample range the reach stops at the sample itself.
            const int32_t ylo = k > sy0 ? y - kSampleUnits : y, yhi = k < sy1 - 1 ? y + kSampleUnits : y;
            const int32_t xlo = l > sx0 ? x - kSampleUnits : x, xhi = l < sx1 - 1 ? x + kSampleUnits : x;
            for (int32_t py = ylo / kCellUnits; py <= yhi / kCellUnits; ++py) {
                if (py < 0 || py >= m_cellHeight) continue;
                for (int32_t px = xlo / kCellUnits; px <= xhi / kCellUnits; ++px) {
                    if (px < 0 || px >= m_cellWidth) continue;
                    level0[size_t(py) * size_t(m_cellWidth) + size_t(px)] |= bit;
                }
            }
        }
    }
    // Halves the cell range outwards, so cells 3 up to 6 become 1 up to 3, and ORs four finer
    // cells into one. A clear bit in a coarse cell therefore rules it out for the four below.
    for (int32_t level = 1; level < m_bitLevels; ++level) {
        cx0 >>= 1;
        cy0 >>= 1;
        cx1 = (cx1 + 1) >> 1;
        cy1 = (cy1 + 1) >> 1;
        const int32_t w = m_cellWidth >> level, below = m_cellWidth >> (level - 1);
        const std::vector<uint8_t>& fine = m_bits[level - 1];
        for (int32_t cy = cy0; cy < cy1; ++cy)
            for (int32_t cx = cx0; cx < cx1; ++cx) {
                const size_t a = size_t(2 * cy) * size_t(below) + size_t(2 * cx);
                m_bits[level][size_t(cy) * size_t(w) + size_t(cx)] =
                    uint8_t(fine[a] | fine[a + 1] | fine[a + size_t(below)] | fine[a + size_t(below) + 1]);
            }
    }
}

// Covers the rectangle, given in units with its far edges exclusive, by aligned runs of cells, so
// that large areas are answered from coarse levels with few reads.
bool TerrainQuadTree::AnyCellBit(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t bit) const {
    if (m_bitLevels == 0) return false;
    const int32_t cx0 = std::max(x0 / kCellUnits, 0), cy0 = std::max(y0 / kCellUnits, 0);
    const int32_t cx1 = int32_t(std::min<int64_t>((int64_t(x1) + kCellUnits - 1) / kCellUnits, m_cellWidth));
    const int32_t cy1 = int32_t(std::min<int64_t>((int64_t(y1) + kCellUnits - 1) / kCellUnits, m_cellHeight));
    if (cx0 >= cx1 || cy0 >= cy1) return false;
    // Gives the exponent of the largest aligned run that starts at this cell and fits before the
    // end. Cells 3 up to 10 split into 3, then 4 to 7, then 8 to 9. A start of 0 is aligned to any
    // size, so only the end limits it.
    const auto step = [](int32_t at, int32_t end) {
        int32_t e = at == 0 ? 28 : std::countr_zero(uint32_t(at));
        while (e > 0 && int64_t(at) + (int64_t(1) << e) > end) --e;
        return e;
    };
    for (int32_t cy = cy0; cy < cy1;) {
        const int32_t i = step(cy, cy1);
        for (int32_t cx = cx0; cx < cx1;) {
            const int32_t j = step(cx, cx1);
            // The smaller run decides the level, so the cells read there tile the run exactly and
            // none reaches outside the rectangle.
            const int32_t level = std::min({i, j, m_bitLevels - 1});
            const int32_t w = m_cellWidth >> level;
            for (int32_t y = cy >> level; y < (cy + (1 << i)) >> level; ++y)
                for (int32_t x = cx >> level; x < (cx + (1 << j)) >> level; ++x)
                    if (m_bits[level][size_t(y) * size_t(w) + size_t(x)] & bit) return true;
            cx += 1 << j;
        }
        cy += 1 << i;
    }
    return false;
}

// Reports water in the coarse cell around a point in units, at most 8 cells or 64 m wide. A point
// off the map is clamped to the edge: x = 10000 is cell 12, hence 1 at level 3.
bool TerrainQuadTree::TestCellBit(int32_t x, int32_t y) const {
    if (m_bitLevels == 0) return false;
    const int32_t level = std::min(m_bitLevels - 1, 3);
    const int32_t cx = std::clamp(x / kCellUnits, 0, m_cellWidth - 1) >> level;
    const int32_t cy = std::clamp(y / kCellUnits, 0, m_cellHeight - 1) >> level;
    return (GetCellBits(level, cx, cy) & 1) != 0;
}

// Row and column count patches, and the block is 2^log2Size patches a side, aligned down to its
// own size. Where the pyramid has a level of that size, one read answers.
bool TerrainQuadTree::TestPatchCellBit(int32_t row, int32_t column, int32_t log2Size, bool dry) const {
    if (m_bitLevels == 0 || log2Size < 0 || log2Size > 24 || row < 0 || column < 0) return false;
    const uint8_t want = dry ? 2 : 1;
    const int32_t level = kPatchLevel + log2Size;
    if (level < m_bitLevels) {
        return (GetCellBits(level, column >> log2Size, row >> log2Size) & want) != 0;
    }
    // A block larger than the pyramid's top cells: OR the top cells it covers.
    const int32_t top = m_bitLevels - 1;
    const int64_t cx0 = (int64_t(column >> log2Size) << level) >> top;
    const int64_t cy0 = (int64_t(row >> log2Size) << level) >> top;
    const int64_t n = int64_t(1) << (level - top);
    for (int64_t y = cy0; y < cy0 + n && y < (m_cellHeight >> top); ++y)
        for (int64_t x = cx0; x < cx0 + n && x < (m_cellWidth >> top); ++x)
            if (GetCellBits(top, int32_t(x), int32_t(y)) & want) return true;
    return false;
}

// ---- The walk ----

void TerrainQuadTree::CollectVisible(const TerrainWalkView& view, std::vector<VisiblePatch>& out) {
    // An index entry is -1 for a patch not listed, a position in the output for a listed one, and
    // m_side * m_side for one covered by a larger block. That last value cannot be a position, as
    // a patch is listed at most once in a walk.
    std::fill(m_patchListIndex.begin(), m_patchListIndex.end(), -1);
    out.clear();
    Walk walk{view, out};
    walk.refX = SaturateToInt(view.referenceX);
    walk.refY = SaturateToInt(view.referenceY);
    const int64_t range = SaturateToInt(double(view.shadowRange) * double(view.shadowRange));
    walk.nearRadiusSq = range;
    walk.underwaterLimit = float(view.horizonWaterLevel) * 0.01f;
    const float underwater = float(Vars::zq_ShadowUnderwaterHeight.Get()) * 0.01f;
    // Lowers the limit below the water surface, unless that would bring it to zero or less: a
    // level of 3000 and a depth of 500 give 25 m.
    if (walk.underwaterLimit > underwater) walk.underwaterLimit -= underwater;
    // A reference point that is no number lists nothing.
    if (!view.planes || !std::isfinite(view.referenceX) || !std::isfinite(view.referenceY)) return;

    AABox box;
    box.min = D3D9::Vec3{0, 0, 0};
    box.max = D3D9::Vec3{float(m_worldSize) * 0.01f, float(m_worldSize) * 0.01f, 0};
    WalkNode(walk, 0, box, kAllPlanes, 0, 0, m_span - 1, false);

    // Sorting by distance moves the records, so the index entries must be rewritten. Entries of
    // covered patches fail the range check and keep their mark.
    if (Vars::zq_SortVis.Get() || Vars::zq_EnableOC.Get()) {
        std::sort(out.begin(), out.end(),
                  [](const VisiblePatch& a, const VisiblePatch& b) { return a.distanceSq < b.distanceSq; });
        // Keep the index array naming each patch's record after the sort.
        for (size_t i = 0; i < out.size(); ++i) {
            const size_t at = size_t(out[i].row) * size_t(m_side) + size_t(out[i].column);
            if (m_patchListIndex[at] >= 0 && m_patchListIndex[at] < int32_t(out.size())) m_patchListIndex[at] = int32_t(i);
        }
    }
}

// Culls a node, then either lists it as one block or visits its children. The narrowed plane mask
// goes down with them. The box comes by value because each node sets its own height range in it.
void TerrainQuadTree::WalkNode(Walk& walk, int32_t k, AABox box, uint32_t mask, int32_t column, int32_t row,
                               int32_t extent, bool forced) {
    Node& node = m_nodes[size_t(k)];
    box.min.z = node.minHeight;
    box.max.z = node.maxHeight;
    // Ground far below the water is cut off the box, so the deep part alone cannot keep a node in
    // view. A node wholly below the limit keeps its full range.
    if (box.max.z > walk.underwaterLimit) box.min.z = std::max(box.min.z, walk.underwaterLimit);
    mask = View::CullBox(*walk.view.planes, box, mask);
    if (mask == kCullOutside) return;
    if (walk.view.reflection && !ReflectionPasses(walk, box)) return;

    const int32_t l = extent / 16;
    int32_t m = -1;
    switch (l) {
        case 2: m = 0; break;
        case 4: m = 1; break;
        case 8: m = 2; break;
        case 16: m = 3; break;
        default: break;
    }
    const int32_t minLod = Vars::zq_MinTerrainLOD.Get();
    if (m >= 0 && Vars::zq_BuildTerrainLOD.Get() && Vars::zq_UseTerrainLOD.Get() && minLod <= l &&
        l <= Vars::zq_MaxTerrainLOD.Get()) {
        static const QAR::LuaFloat* const kDistances[4] = {&Vars::zq_LOD2Distance, &Vars::zq_LOD4Distance,
                                                            &Vars::zq_LOD8Distance, &Vars::zq_LOD16Distance};
        // Two distances give hysteresis: distance 200 at modifier 50 makes t = 100, and a
        // tolerance of 10 makes the outer limit 110. Beyond 110 m the node becomes a block;
        // between 100 and 110 it stays one only if it already was. This keeps blocks from
        // flickering as the camera moves.
        const float t = kDistances[m]->Get() * std::min(100.0f, Vars::zq_DistanceModifier.Get()) * 0.01f;
        const float d = t * t;
        const float tol = Vars::zq_LODToleranceTerrain.Get() + t;
        const float tt = tol * tol;
        float f = 0;
        const float rx = float(walk.refX), ry = float(walk.refY);
        if (walk.refX < SaturateToInt(box.min.x)) f += (box.min.x - rx) * (box.min.x - rx);
        else if (walk.refX > SaturateToInt(box.max.x)) f += (rx - box.max.x) * (rx - box.max.x);
        if (walk.refY < SaturateToInt(box.min.y)) f += (box.min.y - ry) * (box.min.y - ry);
        else if (walk.refY > SaturateToInt(box.max.y)) f += (ry - box.max.y) * (ry - box.max.y);
        if (f > d || l == minLod) {
            if (Vars::zq_TerrainAABB.Get() && !walk.view.reflection) {
                static const uint32_t kColours[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF000000};
                QueueDebugBox(box.min, box.max, kColours[m]);
            }
            // A block that would overhang the last sample is split instead, down to patches that
            // can be skipped one by one.
            const bool inside = column + extent <= m_widthSamples - 1 && row + extent <= m_heightSamples - 1;
            if (inside && ((node.drawnAsBlock && !forced) || f > tt || l == minLod)) {
                node.drawnAsBlock = true;
                AddBlock(walk, column / 16, row / 16, l, mask, box.min.z, box.max.z);
                return;
            }
        }
    }
    if (l <= 1) {
        const int32_t tx = Vars::zq_TPatchX.Get(), ty = Vars::zq_TPatchY.Get();
        if (tx && ty && (column / 16 != tx || row / 16 != ty)) return;
        if (Vars::zq_TerrainAABB.Get() && !walk.view.normalPass) QueueDebugBox(box.min, box.max, 0xFFFFFFFF);
        if (column < m_widthSamples - 1 && row < m_heightSamples - 1)
            AddBlock(walk, column / 16, row / 16, 1, mask, box.min.z, box.max.z);
        return;
    }
    // When a block splits, its descendants carry flags from an earlier time. Passing forced down
    // makes them ignore those flags, so a child becomes a block only past its own outer limit or
    // at the minimum level.
    if (node.drawnAsBlock) {
        forced = true;
        node.drawnAsBlock = false;
    }
    const int32_t half = extent / 2;
    const float mx = (box.min.x + box.max.x) * 0.5f, my = (box.min.y + box.max.y) * 0.5f;
    AABox lowLow = box, highLow = box, highHigh = box, lowHigh = box;
    lowLow.max.x = mx, lowLow.max.y = my;
    highLow.min.x = mx, highLow.max.y = my;
    highHigh.min.x = mx, highHigh.min.y = my;
    lowHigh.max.x = mx, lowHigh.min.y = my;
    // The visiting order differs from the storage order, so each child number must stay paired
    // with its own box and offsets.
    const int32_t first = 4 * k + 1;
    WalkNode(walk, first, lowLow, mask, column, row, half, forced);
    WalkNode(walk, first + 1, highLow, mask, column + half, row, half, forced);
    WalkNode(walk, first + 3, highHigh, mask, column + half, row + half, half, forced);
    WalkNode(walk, first + 2, lowHigh, mask, column, row + half, half, forced);
}

// Lists a block and marks it Drawn. A single patch outside reflections also lists its eight
// neighbours without that flag; they borrow this patch's heights until a later call for them fills
// in their own. A larger block marks its other patches as covered.
void TerrainQuadTree::AddBlock(Walk& walk, int32_t c, int32_t r, int32_t s, uint32_t mask, float minH, float maxH) {
    if (c < 0 || r < 0 || c >= m_side || r >= m_side) return;
    const float rx = float(walk.refX), ry = float(walk.refY);
    const auto index = [&](int32_t x, int32_t y) -> int32_t& {
        return m_patchListIndex[size_t(y) * size_t(m_side) + size_t(x)];
    };
    const auto list = [&](int32_t x, int32_t y) {
        if (index(x, y) != -1) return;
        VisiblePatch record;
        record.column = x;
        record.row = y;
        record.minHeight = minH;
        record.maxHeight = maxH;
        record.size = 1;
        record.planeMask = kAllPlanes;
        record.flags = 0;
        record.distanceSq = RectDistanceSq(rx, ry, float(x * 32), float(y * 32), float((x + 1) * 32), float((y + 1) * 32));
        index(x, y) = int32_t(walk.out.size());
        walk.out.push_back(record);
    };
    if (s == 1 && !walk.view.reflection) {
        for (int32_t y = std::max(r - 1, 0); y <= std::min(r + 1, m_patchRows - 1); ++y)
            for (int32_t x = std::max(c - 1, 0); x <= std::min(c + 1, m_patchColumns - 1); ++x) list(x, y);
    } else {
        const int32_t covered = m_side * m_side;
        for (int32_t y = r; y < std::min(r + s, m_side); ++y)
            for (int32_t x = c; x < std::min(c + s, m_side); ++x)
                if (x != c || y != r) index(x, y) = covered;
    }
    list(c, r);  // the block itself, also where the neighbourhood was clipped away
    const int32_t at = index(c, r);
    if (at < 0 || at >= int32_t(walk.out.size())) return;
    VisiblePatch& record = walk.out[size_t(at)];
    record.flags = VisiblePatchFlag::Drawn;
    record.planeMask = mask;
    record.size = s;
    record.minHeight = minH;
    record.maxHeight = maxH;
    record.distanceSq =
        RectDistanceSq(rx, ry, float(c * 32), float(r * 32), float((c + s) * 32), float((r + s) * 32));
    // The near test measures patches as 31 m.
    const int64_t h = s * 31 / 2;
    const int64_t dx = std::abs(int64_t(c) * 31 + h - walk.refX) - h;
    const int64_t dy = std::abs(int64_t(r) * 31 + h - walk.refY) - h;
    const int64_t d = (dx > 0 ? dx * dx : 0) + (dy > 0 ? dy * dy : 0);
    if (d < walk.nearRadiusSq) record.flags |= VisiblePatchFlag::Near;
}

// Keeps a box only if its mirror image could be seen on some water cell. The eight corners are
// projected onto the water plane along the line to the mirrored camera, and their bounding
// rectangle is tested for the water bit.
bool TerrainQuadTree::ReflectionPasses(const Walk& walk, const AABox& box) const {
    if (!Vars::zq_CullReflection.Get()) return true;
    const TerrainWalkView& v = walk.view;
    const float w = v.reflectionWaterHeight;
    if (w > v.cameraZ || w > box.max.z) return false;
    const float zlow = std::max(box.min.z, w);
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool first = true;
    for (int32_t i = 0; i < 8; ++i) {
        const float x = (i & 1) ? box.max.x : box.min.x;
        const float y = (i & 2) ? box.max.y : box.min.y;
        const float z = (i & 4) ? box.max.z : zlow;
        // Both heights above the water are zero or more here, so s lies between 0 and 1. With the
        // camera at 30, water at 10 and a corner at 20, s = 10 / 30 and the crossing is a third of
        // the way to the camera.
        const float den = v.cameraZ + z - 2 * w;
        // A corner whose mirrored ray runs parallel to the plane keeps the box in the reflection.
        if (den == 0) return true;
        const float s = (z - w) / den;
        const float px = x + (v.cameraX - x) * s, py = y + (v.cameraY - y) * s;
        if (first) {
            minX = std::min(px, 1000000.0f), minY = std::min(py, 1000000.0f);
            maxX = std::max(px, 0.0f), maxY = std::max(py, 0.0f);
            first = false;
        }
        minX = std::min(minX, px), minY = std::min(minY, py);
        maxX = std::max(maxX, px), maxY = std::max(maxY, py);
    }
    // The 0.1 lifts results that rounding left just under a whole unit: 1233.95 still gives 1234.
    const auto units = [](float v) { return SaturateToInt(100.0 * double(v) + 0.1); };
    return AnyCellBit(units(minX), units(minY), units(maxX), units(maxY), 1);
}

// ---- Object cells ----

void TerrainQuadTree::PlaceObject(float x, float y, IRenderObj* object) {
    if (!object) return;
    // Metres to patch index, clamped so that objects off the map go to an edge cell: x = 70 gives
    // column 2.
    const int32_t column = std::clamp(SaturateToInt(double(x) * 100.0 * (1.0 / 3200.0)), 0, m_side - 1);
    const int32_t row = std::clamp(SaturateToInt(double(y) * 100.0 * (1.0 / 3200.0)), 0, m_side - 1);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The object's word is its address here: row in the low 8 bits, column in the next 8, position
    // in the cell above them, and -1 when unfiled. Column 3, row 5, position 2 is 0x20305. Moving
    // within a cell needs no work; otherwise RemoveObject takes m_lock again, which is why the
    // mutex is recursive.
    const int32_t word = object->GetCellCode();
    if (word != -1) {
        const uint32_t u = uint32_t(word);
        if (int32_t((u >> 8) & 0xFF) == column && int32_t(u & 0xFF) == row) return;
        RemoveObject(object);
    }
    std::vector<IRenderObj*>& cell = m_cells[size_t(row) * size_t(m_side) + size_t(column)];
    if (cell.size() >= size_t(kMaxCellObjects)) return;  // full: the object stays unfiled
    object->SetCellCode(int32_t((uint32_t(column) << 8) | uint32_t(row) | (uint32_t(cell.size()) << 16)));
    cell.push_back(object);
}

// Clears the word first, then checks that the entry really holds this object. The cells keep plain
// pointers, so an object must be removed before it is destroyed.
void TerrainQuadTree::RemoveObject(IRenderObj* object) {
    if (!object) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int32_t word = object->GetCellCode();
    if (word == -1) return;
    object->SetCellCode(-1);
    const uint32_t u = uint32_t(word);
    const size_t at = size_t(u & 0xFF) * size_t(m_side) + size_t((u >> 8) & 0xFF);
    const size_t i = u >> 16;
    // A word naming no entry of this quadtree (filed in another one) only loses its word.
    if (at >= m_cells.size()) return;
    std::vector<IRenderObj*>& cell = m_cells[at];
    if (i >= cell.size() || cell[i] != object) return;
    // Fills the gap with the last entry, which takes over the freed word because column, row and
    // position are now the same. The order within a cell is therefore not stable.
    if (i + 1 != cell.size()) {
        cell[i] = cell.back();
        cell[i]->SetCellCode(word);
    }
    cell.pop_back();
}

// Resets the words too, so that PlaceObject does not take the objects for filed ones later.
void TerrainQuadTree::ClearObjectCells() {
    for (std::vector<IRenderObj*>& cell : m_cells) {
        for (IRenderObj* object : cell) object->SetCellCode(-1);
        cell.clear();
    }
}

// Copies the pointers under the lock so the caller can loop without holding it. A cell off the
// grid gives an empty list.
void TerrainQuadTree::CopyCell(int32_t column, int32_t row, std::vector<IRenderObj*>& out) const {
    out.clear();
    if (column < 0 || row < 0 || column >= m_side || row >= m_side) return;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const std::vector<IRenderObj*>& cell = m_cells[size_t(row) * size_t(m_side) + size_t(column)];
    out.assign(cell.begin(), cell.end());
}

size_t TerrainQuadTree::CellSize(int32_t column, int32_t row) const {
    if (column < 0 || row < 0 || column >= m_side || row >= m_side) return 0;
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_cells[size_t(row) * size_t(m_side) + size_t(column)].size();
}

}  // namespace ZQ
