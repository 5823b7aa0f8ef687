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

// The start cell when it is inside the map and passable for the pass mode, else the first
// passable cell of the square rings around it, ring sides 2, 4, ... below the limit (-1: the
// larger map side in cells; 25 reaches 12 rings), else the invalid cell.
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
