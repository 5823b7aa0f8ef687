// The sliced best-exits search over a rectangle's 50-unit cells.
#include "VYK/Nav/pfBestExits.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "VYK/Map/trModel.h"

namespace VYK {

// Floods breadth-first from the start over open cells and scores the rectangle's edge cells it
// takes against each wanted direction. The constructor copies the terrain's open cells, clamps the
// rectangle, closes a ring around it and queues the start; Process then takes cells in slices, its
// state kept in members between calls. The queue is first in, first out, so m_ring equals the
// steps from the start to the cell being taken, which ScoreEdgeCell needs for its detour.
BestDirToRectEdgesWorker::BestDirToRectEdgesWorker(const TerrainModel& terrain, const QAR::Point& start,
                                                   const QAR::Box& box, const std::vector<QAR::Point>& directions,
                                                   int32_t weight, int32_t budget)
    : m_width(terrain.GetPassCellsX()),
      m_height(terrain.GetPassCellsY()),
      m_best(directions.size(), kNoCost),
      m_weight(weight),
      m_budget(budget),
      m_results(directions.size(), QAR::Point{0, 0, QAR::NoZ}) {
    m_directions.reserve(directions.size());
    for (const QAR::Point& d : directions)
        m_directions.push_back({d.x - start.x, d.y - start.y, d.HasZ() && start.HasZ() ? d.z - start.z : QAR::NoZ});
    const QAR::HierarchicalBitGrid64* water = terrain.GetGrid(tgWaterPass);
    const QAR::HierarchicalBitGrid64* forced = terrain.GetGrid(tgForcedImpassable);
    if (!water || !forced || m_width < 3 || m_height < 3) return;
    m_open.CopyFrom(*water);
    m_open.UnionWith(*forced);
    // Clamping to 1 .. size - 2 leaves room on the grid for the closing ring: a box starting at x
    // = 0 gives m_x0 = 1 and ring column 0.
    m_x0 = std::max(box.min.x / kPassCellSize, 1);
    m_x1 = std::min(box.max.x / kPassCellSize, m_width - 2);
    m_y0 = std::max(box.min.y / kPassCellSize, 1);
    m_y1 = std::min(box.max.y / kPassCellSize, m_height - 2);
    // A rectangle off the map has its closing ring off the grid too: nothing to search.
    if (m_x0 > m_x1 || m_y0 > m_y1) return;
    // Close the ring around the rectangle, so the flood stays inside.
    for (int32_t x = m_x0 - 1; x <= m_x1 + 1; ++x) {
        m_open.Set(uint32_t(m_y0 - 1), uint32_t(x), false);
        m_open.Set(uint32_t(m_y1 + 1), uint32_t(x), false);
    }
    for (int32_t y = m_y0 - 1; y <= m_y1 + 1; ++y) {
        m_open.Set(uint32_t(y), uint32_t(m_x0 - 1), false);
        m_open.Set(uint32_t(y), uint32_t(m_x1 + 1), false);
    }
    if (start.x < 0 || start.y < 0) return;
    m_start = {start.x / kPassCellSize, start.y / kPassCellSize};
    if (m_start.x >= m_width || m_start.y >= m_height) return;
    m_queue.resize(size_t(m_width) * 5);
    Push(m_start);
    m_ringLeft = 1;
}

void BestDirToRectEdgesWorker::Push(Cell c) {
    if (m_count == m_queue.size()) {
        // Unroll the ring into a buffer twice the size; a flood rarely needs it.
        std::vector<Cell> grown(std::max<size_t>(m_queue.size() * 2, 16));
        // With 4 slots and m_head at 3, slots 3, 0, 1, 2 move to 0 .. 3, so the queue order
        // survives.
        for (size_t i = 0; i < m_count; ++i) grown[i] = m_queue[(m_head + i) % m_queue.size()];
        m_queue.swap(grown);
        m_head = 0;
    }
    m_queue[(m_head + m_count) % m_queue.size()] = c;
    ++m_count;
}

void BestDirToRectEdgesWorker::EnqueueOpenCell(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    if (!m_open.Get(uint32_t(y), uint32_t(x))) return;
    Push({x, y});
    // Closing the cell when it is queued, not when it is taken, keeps a second neighbour from
    // queuing it again.
    m_open.Set(uint32_t(y), uint32_t(x), false);
}

void BestDirToRectEdgesWorker::ScoreEdgeCell(int32_t x, int32_t y) {
    const int64_t vx = int64_t(x) - m_start.x, vy = int64_t(y) - m_start.y;
    const int64_t m = std::abs(vx) + std::abs(vy);
    // Percent of extra steps over the grid distance: a cell 3 across and 4 down reached in ring 14
    // has m = 7 and a detour of 100.
    const int64_t detour = (m_ring - m) * 100 / m;
    const int64_t lengthV = int64_t(QAR::IntSqrt64(uint64_t(vx * vx + vy * vy)));
    for (size_t i = 0; i < m_directions.size(); ++i) {
        const QAR::Point& d = m_directions[i];
        const int64_t lengthD = int64_t(QAR::IntSqrt64(uint64_t(int64_t(d.x) * d.x + int64_t(d.y) * d.y)));
        // A direction of no length has no bearing to compare.
        if (lengthD == 0) continue;
        const double c = double(int64_t(d.x) * vx + int64_t(d.y) * vy) / (double(lengthD) * double(lengthV));
        double angle;
        // The lengths are whole numbers, so rounding can carry c past 1; these cases keep the root
        // below real and nonzero.
        if (c <= -1) angle = 180;
        else if (c >= 1) angle = 0;
        else angle = (std::numbers::pi / 2 - QAR::Atan(c / std::sqrt(1 - c * c))) * 180 / std::numbers::pi;
        // The weight is a percentage: 30 degrees off with a detour of 100 and a weight of 50 costs
        // 80.
        const int64_t cost = int64_t(angle) + detour * m_weight / 100;
        if (cost < m_best[i]) {
            m_best[i] = int32_t(cost);
            m_results[i] = {x * kPassCellSize, y * kPassCellSize, QAR::NoZ};
        }
    }
}

bool BestDirToRectEdgesWorker::Process() {
    for (int32_t n = 0; n < m_budget && m_count > 0; ++n) {
        const Cell c = m_queue[m_head];
        const bool onEdge = c.x == m_x0 || c.x == m_x1 || c.y == m_y0 || c.y == m_y1;
        // The start is skipped because its distance m of 0 would be a divisor.
        if (onEdge && (c.x != m_start.x || c.y != m_start.y)) ScoreEdgeCell(c.x, c.y);
        m_head = (m_head + 1) % m_queue.size();
        --m_count;
        ++m_taken;
        EnqueueOpenCell(c.x + 1, c.y);
        EnqueueOpenCell(c.x - 1, c.y);
        EnqueueOpenCell(c.x, c.y + 1);
        EnqueueOpenCell(c.x, c.y - 1);
        // This must follow the queuing of neighbours: once a ring's last cell is taken, the queue
        // holds exactly the next ring.
        if (--m_ringLeft == 0) {
            ++m_ring;
            m_ringLeft = m_count;
        }
    }
    return m_count == 0;
}

}  // namespace VYK
