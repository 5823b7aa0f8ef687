// Line of sight over the pass cells.
#include "VYK/Nav/pfSight.h"

#include <algorithm>

namespace VYK {

bool SeesAlongGrids(const PassGrids& grids, const PathCell& a, const PathCell& c, PathCell& blocking) {
    const uint8_t want = grids.IsInside(a.x, a.y) && grids.IsRoad(a.x, a.y) ? 2 : 1;
    for (CellLine line(a, c);; line.Step()) {
        const PathCell& cell = line.Cell();
        if (grids.ClassOf(cell.x, cell.y) != want) {
            blocking = cell;
            return cell == c;
        }
        if (line.AtEnd()) return true;
    }
}

void PassGrids::ClassWords(int32_t x, int32_t y, uint32_t& passable, uint32_t& road) const {
    passable = closed ? 0 : ~0u;
    if (land) passable &= land->GetWord(uint32_t(y), uint32_t(x));
    if (water) passable &= water->GetWord(uint32_t(y), uint32_t(x));
    road = this->road ? this->road->GetWord(uint32_t(y), uint32_t(x)) & passable : 0;
}

void SightBox::Build(const PassGrids& grids, const PathCell& lo, const PathCell& hi) {
    m_lo = lo;
    m_width = hi.x - lo.x + 1;
    m_height = hi.y - lo.y + 1;
    m_class.resize(size_t(m_width) * size_t(m_height));
    for (bool& has : m_hasRuns) has = false;
    // A word of each grid at a time.
    for (int32_t y = lo.y; y <= hi.y; ++y) {
        uint32_t passable = 0, road = 0;
        for (int32_t x = lo.x; x <= hi.x; ++x) {
            if (x == lo.x || (x & 31) == 0) grids.ClassWords(x & ~31, y, passable, road);
            const uint32_t bit = uint32_t(x) & 31;
            m_class[Index(x, y)] = uint8_t((((passable >> bit) & 1) + ((road >> bit) & 1)) << kClassShift);
        }
    }
}

// The table fills against its direction, so that a cell's count follows from its neighbour's.
const uint8_t* SightBox::Runs(Direction dir) {
    std::vector<uint8_t>& run = m_run[dir];
    if (m_hasRuns[dir]) return run.data();
    m_hasRuns[dir] = true;
    run.resize(m_class.size());
    const size_t w = size_t(m_width), h = size_t(m_height);
    const auto fill = [&](size_t i, size_t next, bool hasNext) {
        const uint8_t cls = m_class[i];
        run[i] = uint8_t(cls | (hasNext && m_class[next] == cls ? std::min<int>(kRunMask, (run[next] & kRunMask) + 1) : 1));
    };
    switch (dir) {
    case kPlusX:
        for (size_t row = 0; row < h; ++row)
            for (size_t x = w; x-- > 0;) fill(row * w + x, row * w + x + 1, x + 1 < w);
        break;
    case kMinusX:
        for (size_t row = 0; row < h; ++row)
            for (size_t x = 0; x < w; ++x) fill(row * w + x, row * w + x - 1, x > 0);
        break;
    case kPlusY:
        for (size_t row = h; row-- > 0;)
            for (size_t x = 0; x < w; ++x) fill(row * w + x, (row + 1) * w + x, row + 1 < h);
        break;
    default:
        for (size_t row = 0; row < h; ++row)
            for (size_t x = 0; x < w; ++x) fill(row * w + x, row * w + x - w, row > 0);
        break;
    }
    return run.data();
}

// Each run of the line along its major axis is tested at once: the run table says how far the
// class of its first cell goes on, and the first cell past that is the blocking one.
bool SightBox::Sees(const PathCell& a, const PathCell& c, PathCell& blocking) {
    CellLine line(a, c);
    const Direction dir = line.MajorX() > 0   ? kPlusX
                          : line.MajorX() < 0 ? kMinusX
                          : line.MajorY() > 0 ? kPlusY
                                              : kMinusY;
    const uint8_t* runs = Runs(dir);
    const uint8_t want = uint8_t((m_class[Index(a.x, a.y)] >> kClassShift) == 2 ? 2 : 1);
    const ptrdiff_t stride = line.MajorX() + ptrdiff_t(line.MajorY()) * m_width;
    for (;;) {
        const PathCell& cell = line.Cell();
        const int32_t length = line.RunLength();
        ptrdiff_t i = ptrdiff_t(Index(cell.x, cell.y));
        for (int32_t done = 0;;) {
            if ((runs[i] >> kClassShift) != want) {
                blocking = PathCell{cell.x + line.MajorX() * done, cell.y + line.MajorY() * done};
                return blocking == c;
            }
            const int32_t same = runs[i] & kRunMask;
            done += same;
            if (done >= length) break;
            i += stride * same;
        }
        if (length > line.Left()) return true;
        line.StepRun(length);
    }
}

}  // namespace VYK
