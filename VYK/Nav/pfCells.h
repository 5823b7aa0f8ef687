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
// max(|dx|, |dy|). Inline: straightening asks it a few times per line it tests.
inline int32_t PathCellChebyshev(const PathCell& a, const PathCell& b) {
    const int32_t dx = a.x > b.x ? a.x - b.x : b.x - a.x, dy = a.y > b.y ? a.y - b.y : b.y - a.y;
    return dx > dy ? dx : dy;
}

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
    const PathCell& Cell() const { return m_cell; }
    bool AtEnd() const { return m_left == 0; }
    // Inline: straightening steps millions of cells per long search.
    void Step() {
        if (m_error >= 0) {
            m_cell.x += m_minorX;
            m_cell.y += m_minorY;
            m_error -= m_twoMajor;
        }
        m_error += m_twoMinor;
        m_cell.x += m_majorX;
        m_cell.y += m_majorY;
        --m_left;
    }
    // Cells after the current one.
    int32_t Left() const { return m_left; }
    // The current cell and those after it up to the next minor step (or the end): a run of
    // cells in one row or column along the major axis.
    int32_t RunLength() const {
        if (m_error >= 0) return 1;
        if (m_twoMinor == 0) return m_left + 1;
        // The steps before the minor one: the least q with q x twoMinor >= -error.
        const uint32_t quiet = (uint32_t(-m_error) + uint32_t(m_twoMinor) - 1) / uint32_t(m_twoMinor);
        return quiet < uint32_t(m_left) ? int32_t(quiet) + 1 : m_left + 1;
    }
    // Steps past a whole run that ends before the line does (RunLength() < Left() + 1): the
    // same cell and error term as RunLength() single steps.
    void StepRun(int32_t run) {
        m_cell.x += m_majorX * run + m_minorX;
        m_cell.y += m_majorY * run + m_minorY;
        m_error += run * m_twoMinor - m_twoMajor;
        m_left -= run;
    }
    // The major axis's step, (1, 0), (-1, 0), (0, 1) or (0, -1).
    int32_t MajorX() const { return m_majorX; }
    int32_t MajorY() const { return m_majorY; }

private:
    PathCell m_cell;
    int32_t m_majorX, m_majorY;  // the step every cell takes
    int32_t m_minorX, m_minorY;  // the step taken when the error term is not negative
    int32_t m_twoMinor, m_twoMajor;
    int32_t m_error;
    int32_t m_left;
};

// The cell reached after n steps of the cell line from a toward b.
PathCell StepAlongCellLine(const PathCell& a, const PathCell& b, int32_t n);

}  // namespace VYK
