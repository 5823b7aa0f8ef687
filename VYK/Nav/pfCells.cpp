// Path cells, the ring scan and cell lines.
#include "VYK/Nav/pfCells.h"

#include <algorithm>
#include <cstdlib>

#include "VYK/Map/trModel.h"

namespace VYK {

// Converts between map points and 50-unit cells, measures and searches among cells, and walks
// straight cell lines in integer steps. A point at x = 130 falls in cell 2, whose centre is 125,
// so a round trip can move a point; the invalid values map to each other.
PathCell PointToPathCell(const QAR::Point& p) {
    if (p == kInvalidPoint) return kInvalidCell;
    return PathCell{p.x / kPassCellSize, p.y / kPassCellSize};
}

QAR::Point PathCellToPoint(const PathCell& c) {
    if (c == kInvalidCell) return kInvalidPoint;
    return QAR::Point{c.x * kPassCellSize + 25, c.y * kPassCellSize + 25, QAR::NoZ};
}

int64_t PathCellDistSq(const PathCell& a, const PathCell& b) {
    // Widening before the subtraction keeps the difference and its square from overflowing 32
    // bits.
    const int64_t dx = int64_t(a.x) - b.x;
    const int64_t dy = int64_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

PathCell FindPassablePointNearby(const TerrainModel& terrain, const PathCell& start, int32_t limit, uint8_t passMode) {
    return ScanRings(terrain.GetPassCellsX(), terrain.GetPassCellsY(), start, limit,
                     [&](int32_t x, int32_t y) { return terrain.IsPassableCell(passMode, x, y); });
}

CellLine::CellLine(const PathCell& a, const PathCell& b) : m_cell(a) {
    const int32_t dx = b.x - a.x;
    const int32_t dy = b.y - a.y;
    // On an exact diagonal the comparison is false, so y leads.
    const bool majorX = std::abs(dy) < std::abs(dx);
    const int32_t sx = dx < 0 ? -1 : 1;
    const int32_t sy = dy < 0 ? -1 : 1;
    m_majorX = majorX ? sx : 0;
    m_majorY = majorX ? 0 : sy;
    m_minorX = majorX ? 0 : sx;
    m_minorY = majorX ? sy : 0;
    const int32_t dMajor = std::abs(majorX ? dx : dy);
    const int32_t dMinor = std::abs(majorX ? dy : dx);
    m_twoMinor = 2 * dMinor;
    m_twoMajor = 2 * dMajor;
    // From (0, 0) to (5, 2) x leads, with m_twoMinor 4, m_twoMajor 10, an error of -1 and 5 steps
    // left.
    m_error = m_twoMinor - dMajor;
    m_left = dMajor;
}

PathCell StepAlongCellLine(const PathCell& a, const PathCell& b, int32_t n) {
    CellLine line(a, b);
    // An n beyond the line stops at its end; zero or less takes no step.
    for (int32_t i = 0; i < n && !line.AtEnd(); ++i) line.Step();
    return line.Cell();
}

}  // namespace VYK
