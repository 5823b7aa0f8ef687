// Path cells, the ring scan and cell lines.
#include "VYK/Nav/pfCells.h"

#include <algorithm>
#include <cstdlib>

#include "VYK/Map/trModel.h"

namespace VYK {

PathCell PointToPathCell(const QAR::Point& p) {
    if (p == kInvalidPoint) return kInvalidCell;
    return PathCell{p.x / kPassCellSize, p.y / kPassCellSize};
}

QAR::Point PathCellToPoint(const PathCell& c) {
    if (c == kInvalidCell) return kInvalidPoint;
    return QAR::Point{c.x * kPassCellSize + 25, c.y * kPassCellSize + 25, QAR::NoZ};
}

int64_t PathCellDistSq(const PathCell& a, const PathCell& b) {
    const int64_t dx = int64_t(a.x) - b.x;
    const int64_t dy = int64_t(a.y) - b.y;
    return dx * dx + dy * dy;
}

int32_t PathCellChebyshev(const PathCell& a, const PathCell& b) {
    return std::max(std::abs(a.x - b.x), std::abs(a.y - b.y));
}

PathCell FindPassablePointNearby(const TerrainModel& terrain, const PathCell& start, int32_t limit, uint8_t passMode) {
    return ScanRings(terrain.GetPassCellsX(), terrain.GetPassCellsY(), start, limit,
                     [&](int32_t x, int32_t y) { return terrain.IsPassableCell(passMode, x, y); });
}

CellLine::CellLine(const PathCell& a, const PathCell& b) : m_cell(a) {
    const int32_t dx = b.x - a.x;
    const int32_t dy = b.y - a.y;
    const bool majorX = std::abs(dy) < std::abs(dx);
    m_major = majorX ? &m_cell.x : &m_cell.y;
    m_minor = majorX ? &m_cell.y : &m_cell.x;
    const int32_t dMajor = majorX ? dx : dy;
    const int32_t dMinor = majorX ? dy : dx;
    m_majorStep = dMajor < 0 ? -1 : 1;
    m_minorStep = dMinor < 0 ? -1 : 1;
    m_twoMinor = 2 * std::abs(dMinor);
    m_twoMajor = 2 * std::abs(dMajor);
    m_error = m_twoMinor - std::abs(dMajor);
    m_left = std::abs(dMajor);
}

void CellLine::Step() {
    if (m_error >= 0) {
        *m_minor += m_minorStep;
        m_error += m_twoMinor - m_twoMajor;
    } else {
        m_error += m_twoMinor;
    }
    *m_major += m_majorStep;
    --m_left;
}

PathCell StepAlongCellLine(const PathCell& a, const PathCell& b, int32_t n) {
    CellLine line(a, b);
    for (int32_t i = 0; i < n && !line.AtEnd(); ++i) line.Step();
    return line.Cell();
}

}  // namespace VYK
