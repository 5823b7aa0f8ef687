// Line of sight over the pass cells for straightening: the pass and road grids of one search
// read directly, and a box of them copied into bit rows and bit columns per class, so that a long
// cell line costs one or two word tests per row or column it crosses instead of one per cell.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crBitGrid.h"
#include "VYK/Nav/pfCells.h"

namespace VYK {

// The grids one search reads, taken from the terrain when it starts.
struct PassGrids {
    const QAR::HierarchicalBitGrid64* land = nullptr;   // asked when the mode has bit 0
    const QAR::HierarchicalBitGrid64* water = nullptr;  // asked when the mode has bit 1
    const QAR::HierarchicalBitGrid64* road = nullptr;
    int32_t cellsX = 0, cellsY = 0;
    bool closed = false;  // the mode asks for a pass grid the terrain lacks: nothing passes

    bool IsInside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < cellsX && y < cellsY; }
    // Cells off the map are refused before any grid is read.
    bool IsPassable(int32_t x, int32_t y) const { return IsInside(x, y) && IsPassableInside(x, y); }
    // For a cell inside the map.
    bool IsPassableInside(int32_t x, int32_t y) const {
        if (closed) return false;
        return (!land || land->Get(uint32_t(y), uint32_t(x))) && (!water || water->Get(uint32_t(y), uint32_t(x)));
    }
    // For a cell inside the map.
    bool IsRoad(int32_t x, int32_t y) const { return road && road->Get(uint32_t(y), uint32_t(x)); }
    // 0 impassable, 1 passable, 2 a passable road cell.
    uint8_t ClassOf(int32_t x, int32_t y) const { return IsPassable(x, y) ? uint8_t(IsRoad(x, y) ? 2 : 1) : 0; }
    // The same for the 32 cells from x (a multiple of 32) of row y inside the map: the passable
    // cells' bits and the passable road cells' bits.
    void ClassWords(int32_t x, int32_t y, uint32_t& passable, uint32_t& road) const;
};

// Whether the cell line from a to c stays on passable cells of a's road value: true when it
// does, or when the first cell that does not is c itself; that first cell goes to blocking.
bool SeesAlongGrids(const PassGrids& grids, const PathCell& a, const PathCell& c, PathCell& blocking);

class SightBox {
public:
    // Copies the classes of the cells lo..hi (inclusive corners, inside the map) from the grids as
    // bits, a row of cells per line of words; the columns follow when a line first needs them.
    void Build(const PassGrids& grids, const PathCell& lo, const PathCell& hi);
    void Clear() { m_width = m_height = 0; m_clearFor = kInvalidCell; }
    bool Contains(const PathCell& c) const {
        return c.x >= m_lo.x && c.y >= m_lo.y && c.x - m_lo.x < m_width && c.y - m_lo.y < m_height;
    }
    // SeesAlongGrids for a line whose ends lie in the box.
    bool Sees(const PathCell& a, const PathCell& c, PathCell& blocking);

private:
    // One bit per cell, set for the cells of a class (1 passable off road, 2 passable road), each
    // layout a pair by class: rows (bits along x, a line of words per y), columns (bits along y, a
    // line per x), and both sheared along the rising or falling diagonal (a line per diagonal).
    // Each layout's lines of words lie between two padding words, so that a line's bits can be read
    // eight bytes at a time from any of its bytes.
    enum Layout {
        kRows1, kRows2, kColumns1, kColumns2,
        kRisingColumns1, kRisingColumns2, kFallingColumns1, kFallingColumns2,
        kRisingRows1, kRisingRows2, kFallingRows1, kFallingRows2,
        kLayouts
    };
    static bool AlongX(Layout layout) { return layout < kColumns1 || layout >= kRisingRows1; }
    // The bytes of line i of a layout, the layouts other than the rows made on first need.
    const unsigned char* Line(Layout layout, size_t i) {
        if (!m_lines[layout]) Make(layout);
        return m_lines[layout] + ptrdiff_t(i) * m_lineBytes[layout];
    }
    void Make(Layout layout);
    // Sees, the line's walk starting where it leaves the clear rectangle around a (kClear) or at a.
    template <bool kClear>
    bool SeesLine(const PathCell& a, const PathCell& c, PathCell& blocking);
    [[gnu::noinline]] bool SeesFromClear(const PathCell& a, const PathCell& c, PathCell& blocking);
    // The clear rectangle around cell (ax, ay) of the box, of the cells of its class:
    // its row's run through it, grown up and down over the rows whose cells under that run are all
    // of the class. Left empty (x1 < x0) when the cell is not of the class or no line would stay
    // in it for kClearSkip steps.
    void FindClear(int32_t ax, int32_t ay);

    PathCell m_lo;
    int32_t m_width = 0, m_height = 0;
    size_t m_rowWords = 0, m_columnWords = 0;  // words per row, per column
    std::vector<uint64_t> m_bits[kLayouts];
    const unsigned char* m_lines[kLayouts] = {};  // line 0 of each layout made, else null
    ptrdiff_t m_lineBytes[kLayouts] = {};
    // A sheared layout's cost to make and the runs lines walked without it would have saved, both
    // in runs: it is made once they are equal. A block is weighed as 1000 runs, which makes the
    // layouts for a long search's box early and seldom for the small boxes of short searches
    // (where making them cost more than they saved).
    static constexpr int64_t kRunsPerBlock = 1000;
    int64_t m_shearCost[kLayouts] = {}, m_shearSaved[kLayouts] = {};
    // Straightening tests many lines from one cell: a line's cells inside the clear rectangle around
    // its first cell need no reading. The rectangle of the cell m_clearFor, in box cells, inclusive.
    PathCell m_clearFor = kInvalidCell;
    int32_t m_clearLines = 0;  // lines from m_clearFor in a row, less one
    static constexpr int32_t kClearAfter = 16;
    // Steps inside the rectangle from which a line's walk starts where it leaves it.
    static constexpr int32_t kClearSkip = 8;
    int32_t m_clearX0 = 0, m_clearY0 = 0, m_clearX1 = -1, m_clearY1 = -1;
};

}  // namespace VYK
