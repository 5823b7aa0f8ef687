// Path cells: the 50-unit squares of the pass grids that the grid search walks, their centres,
// the ring scan that finds the nearest passable cell and the cell lines that straightening draws.
#pragma once

#include <cstdint>

#include "QAR/crPoint.h"

namespace VYK {

class TerrainModel;

struct PathCell {
    int32_t x = -1;
    int32_t y = -1;

    bool operator==(const PathCell& c) const { return x == c.x && y == c.y; }
    bool operator!=(const PathCell& c) const { return !(*this == c); }
    // Ordered by x, then y: the order of the search's destination set.
    bool operator<(const PathCell& c) const { return x != c.x ? x < c.x : y < c.y; }
};

inline constexpr PathCell kInvalidCell{-1, -1};
// All three coordinates at the smallest 32-bit value.
inline constexpr QAR::Point kInvalidPoint{INT32_MIN, INT32_MIN, INT32_MIN};

// (x / 50, y / 50) truncated toward zero; the invalid point gives the invalid cell.
PathCell PointToPathCell(const QAR::Point& p);
// The centre (50x + 25, 50y + 25) with no height; the invalid cell gives the invalid point.
QAR::Point PathCellToPoint(const PathCell& c);
// Squared distance in cells, in 64 bits.
int64_t PathCellDistSq(const PathCell& a, const PathCell& b);
// max(|dx|, |dy|).
int32_t PathCellChebyshev(const PathCell& a, const PathCell& b);

// The start cell when it is inside the w x h map and passes the test, else the first cell of the
// square rings around it (ring sides 2, 4, ... below the limit; -1: the larger map side) that
// lies inside the map and passes, else the invalid cell. Each ring starts at its low corner and
// runs side cells along +x, +y, -x, -y, so that of two cells at one distance the one met first
// in that order wins. test(x, y) is only asked for cells inside the map.
template <class CellTest>
PathCell ScanRings(int32_t w, int32_t h, const PathCell& start, int32_t limit, CellTest&& test) {
    if (start == kInvalidCell) return kInvalidCell;
    auto passes = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h && test(x, y); };
    if (passes(start.x, start.y)) return start;
    if (limit == -1) limit = w > h ? w : h;
    static constexpr int32_t kEdgeDir[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    for (int32_t side = 2; side < limit; side += 2) {
        const int32_t r = side / 2;
        int32_t x = start.x - r;
        int32_t y = start.y - r;
        for (const auto& dir : kEdgeDir)
            for (int32_t i = 0; i < side; ++i, x += dir[0], y += dir[1])
                if (passes(x, y)) return PathCell{x, y};
    }
    return kInvalidCell;
}

// ScanRings over the terrain's pass cells with the pass mode as the test (25 as the limit
// reaches 12 rings).
PathCell FindPassablePointNearby(const TerrainModel& terrain, const PathCell& start, int32_t limit, uint8_t passMode);

// The cell line from a to b, both included: the major axis is x when |dy| < |dx|, else y; the
// minor coordinate steps when the error term is not negative.
class CellLine {
public:
    CellLine(const PathCell& a, const PathCell& b);
    // The axes point into the line's own cell.
    CellLine(const CellLine&) = delete;
    CellLine& operator=(const CellLine&) = delete;
    const PathCell& Cell() const { return m_cell; }
    bool AtEnd() const { return m_left == 0; }
    void Step();

private:
    PathCell m_cell;
    int32_t* m_major;
    int32_t* m_minor;
    int32_t m_majorStep, m_minorStep;
    int32_t m_twoMinor, m_twoMajor;
    int32_t m_error;
    int32_t m_left;  // cells after the current one
};

// The cell reached after n steps of the cell line from a toward b.
PathCell StepAlongCellLine(const PathCell& a, const PathCell& b, int32_t n);

}  // namespace VYK
