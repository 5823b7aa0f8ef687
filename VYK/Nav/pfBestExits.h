// The sliced search for the best exits of a rectangle: for a start inside a rectangle of the map
// and a list of wanted directions, the edge cell reached by water whose bearing from the start is
// closest to each direction, with a penalty for detours. The flood over the rectangle's 50-unit
// cells advances by a budget of cells per Process call, so scripts can spread it over frames.
#pragma once

#include <cstdint>
#include <vector>

#include "QAR/crBitGrid.h"
#include "QAR/crPoint.h"

namespace VYK {

class TerrainModel;

class BestDirToRectEdgesWorker {
public:
    static constexpr int32_t kNoCost = 0x7FFFFFFF;

    // Copies the open cells (water pass or forced impassable) of the terrain; later terrain changes
    // do not reach the worker. A start off the map, or a rectangle with no cell inside the map's
    // guarding ring, gives a worker that is done at once.
    BestDirToRectEdgesWorker(const TerrainModel& terrain, const QAR::Point& start, const QAR::Box& box,
                             const std::vector<QAR::Point>& directions, int32_t weight, int32_t budget);

    // Up to budget cells of the flood; true when nothing is queued any more (the search is done).
    bool Process();

    // Per direction, in the order given: the best edge point so far ((0, 0, no height) until one is
    // found) and its cost (kNoCost until then).
    const std::vector<QAR::Point>& GetResults() const { return m_results; }
    const std::vector<int32_t>& GetBestCosts() const { return m_best; }
    int64_t GetCellsTaken() const { return m_taken; }

private:
    struct Cell {
        int32_t x, y;
    };
    // Queues the cell when it is on the map and still open, closing it.
    void EnqueueOpenCell(int32_t x, int32_t y);
    void Push(Cell c);
    void ScoreEdgeCell(int32_t x, int32_t y);

    int32_t m_width = 0, m_height = 0;  // the map in 50-unit cells
    int32_t m_x0 = 0, m_x1 = -1, m_y0 = 0, m_y1 = -1;
    std::vector<Cell> m_queue;  // a ring buffer; it doubles when full
    size_t m_head = 0, m_count = 0;
    int32_t m_ring = 0;
    size_t m_ringLeft = 0;
    Cell m_start{0, 0};
    QAR::HierarchicalBitGrid64 m_open;  // the cells that may still be entered
    std::vector<int32_t> m_best;
    std::vector<QAR::Point> m_directions;  // relative to the start
    int32_t m_weight = 0;
    int32_t m_budget = 0;
    int64_t m_taken = 0;
    std::vector<QAR::Point> m_results;
};

}  // namespace VYK
