// Reachability floods, the farthest reachable point of a segment and placement samples.
#include "VYK/Nav/pfReach.h"

#include <algorithm>
#include <utility>

#include "VYK/Map/trModel.h"
#include "VYK/Map/pfConfig.h"
#include "VYK/World/geObject.h"

namespace VYK {

void FloodReachableCells(const TerrainModel& terrain, const PathfindConfig& config, const QAR::Point& point,
                         QAR::BitGrid& grid, int32_t passClass) {
    if (passClass < 0 || passClass >= PathfindConfig::kClassCount || !terrain.IsInBounds(point)) return;
    const uint8_t mode = config.classes[passClass].mode;
    const int32_t sx = point.x / kPassCellSize, sy = point.y / kPassCellSize;
    if (!terrain.IsPassableCell(mode, sx, sy)) return;

    const QAR::Point& origin = grid.GetOrigin();
    const int32_t w = std::max(grid.GetSize().x, 0), h = std::max(grid.GetSize().y, 0);
    // Scratch kept by the thread between floods: a flood per call allocates nothing once the
    // largest grid has been seen (a fresh block per call paid its page faults every time).
    thread_local std::vector<uint8_t> scratchVisited;
    thread_local std::vector<std::pair<int32_t, int32_t>> scratchQueue;
    std::vector<uint8_t>& visited = scratchVisited;
    std::vector<std::pair<int32_t, int32_t>>& queue = scratchQueue;
    visited.assign(size_t(w) * size_t(h), 0);
    auto slot = [&](int32_t x, int32_t y) -> uint8_t* {
        const int64_t gx = int64_t(x) - origin.x, gy = int64_t(y) - origin.y;
        if (gx < 0 || gy < 0 || gx >= w || gy >= h) return nullptr;
        return &visited[size_t(gy) * size_t(w) + size_t(gx)];
    };
    // Breadth first through one array: the start and each cell of the grid enter it at most once
    // (a double-ended queue would allocate a block every few dozen cells).
    if (queue.size() < visited.size() + 1) queue.resize(visited.size() + 1);
    size_t tail = 0;
    queue[tail++] = {sx, sy};
    if (uint8_t* v = slot(sx, sy)) *v = 1;
    static constexpr int32_t kNeighbours[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (size_t next = 0; next < tail; ++next) {
        const auto [x, y] = queue[next];
        (void)grid.Set(x, y, true);  // false only for the start cell outside the grid
        for (const auto& d : kNeighbours) {
            const int32_t nx = x + d[0], ny = y + d[1];
            uint8_t* v = slot(nx, ny);
            if (!v || *v || !terrain.IsPassableCell(mode, nx, ny)) continue;
            *v = 1;
            queue[tail++] = {nx, ny};
        }
    }
}

QAR::Point FarthestPassablePointOnSegment(const QAR::Point& from, const QAR::Point& to, const QAR::BitGrid& grid) {
    const QAR::Point v = to - from;  // no height when either end lacks one
    const int64_t full = v.Len();
    for (int64_t n = full;; n -= kPassCellSize) {
        QAR::Point q = from;
        if (full > 0) {
            q.x = int32_t(from.x + int64_t(v.x) * n / full);
            q.y = int32_t(from.y + int64_t(v.y) * n / full);
            q.z = v.HasZ() ? int32_t(from.z + int64_t(v.z) * n / full) : QAR::NoZ;
        } else {
            q.z = v.HasZ() ? from.z : QAR::NoZ;
        }
        if (grid.Test(q.x / kPassCellSize, q.y / kPassCellSize)) return q;
        if (n <= kPassCellSize) return from;
    }
}

namespace {

// The square root of a 64-bit square taken on its low word: the square is shifted right by 2
// until its high word is clear and the root shifted back, so far points lose the low bits as they
// always have.
int32_t ShiftedRoot(uint64_t square) {
    int shifts = 0;
    while (square >> 32) {
        square >>= 2;
        ++shifts;
    }
    return int32_t(QAR::IntSqrt(uint32_t(square)) << shifts);
}

}  // namespace

int32_t PlaceSampleScan(const std::vector<GameObject*>& units, const std::vector<QAR::Point>& offsets,
                        const QAR::Point& base, int32_t angle, const QAR::Point& start, const QAR::BitGrid& grid,
                        std::vector<QAR::Point>& slots, std::vector<int32_t>& walkLengths) {
    const size_t count = std::min(units.size(), offsets.size());
    if (count == 0) return 1;
    slots.resize(count);
    walkLengths.resize(count);
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        const QAR::Point offset = angle ? QAR::Point::Rotate(offsets[i], angle) : offsets[i];
        QAR::Point target{base.x + offset.x, base.y + offset.y, QAR::NoZ};
        if (base.HasZ() && offset.HasZ()) target.z = base.z + offset.z;
        const QAR::Point reached = FarthestPassablePointOnSegment(start, target, grid);
        QAR::Point standing;
        units[i]->GetVisualPos(standing, units[i]->GetAnimTime(), false);
        slots[i] = grid.Test(reached.x / kPassCellSize, reached.y / kPassCellSize) ? reached : standing;
        walkLengths[i] = ShiftedRoot(standing.Dist2DSquared(reached));
        sum += uint32_t(walkLengths[i]);
    }
    return int32_t(std::max<uint32_t>(sum / uint32_t(count), 1));
}

}  // namespace VYK
