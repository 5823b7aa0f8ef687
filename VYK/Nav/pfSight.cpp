// Line of sight over the pass cells.
#include "VYK/Nav/pfSight.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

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

namespace {

// Ors the 32 cells of a grid word into a line of box bits, its first cell at box bit `at` (below 0
// for the word that starts left of the box).
void PutWord(uint64_t* line, size_t words, int32_t at, uint32_t cells) {
    if (at < 0) {
        line[0] |= cells >> -at;
        return;
    }
    const size_t word = size_t(at) >> 6;
    const int32_t bit = at & 63;
    line[word] |= uint64_t(cells) << bit;
    if (bit > 32 && word + 1 < words) line[word + 1] |= uint64_t(cells) >> (64 - bit);
}

// Row i of the 64 x 64 bit block becomes column i (bit j of word i goes to bit i of word j).
void Transpose64(uint64_t a[64]) {
    uint64_t mask = 0x00000000FFFFFFFFull;
    for (int j = 32; j != 0; j >>= 1, mask ^= mask << j)
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
}

// Box bits are read eight bytes at a time from any byte of a line: on a little-endian machine the
// word holds the cells of its first byte's eight cells and the 56 after them, in order.
static_assert(std::endian::native == std::endian::little, "box bits are read as little-endian bytes");
inline uint64_t LoadBits(const unsigned char* bytes) {
    uint64_t v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// One read covers the bit it starts at and at least 56 more.
constexpr int32_t kReadCells = 57;

// How many of the n cells from bit p of a line forward (upward) or backward are set: the offset of
// the first clear one, or n. Reads may reach seven bytes past either end of the line, into the
// neighbouring line or the padding word at either end of the bits.
template <bool kForward>
inline int32_t SetRun(const unsigned char* line, int32_t p, int32_t n) {
    for (int32_t done = 0;;) {
        const int32_t k = std::min(n - done, kReadCells);
        if constexpr (kForward) {
            const int32_t at = p + done;
            const uint64_t clear = ~LoadBits(line + (at >> 3)) >> (at & 7);
            if (clear << (64 - k)) return done + std::countr_zero(clear);
        } else {
            const int32_t at = p - done;
            const uint64_t clear = ~LoadBits(line + (at >> 3) - 7) << (7 - (at & 7));
            if (clear >> (64 - k)) return done + std::countl_zero(clear);
        }
        done += k;
        if (done == n) return n;
    }
}

// The mask of the cells of a run of n (1 .. 64) cells read from bit along of a line: the low n
// bits of the read shifted down by along & 7 (forward), or the high n bits of the read shifted up
// by 7 - (along & 7) (backward), which puts bit along at the top.
template <bool kForward>
inline uint64_t RunMask(int32_t n) {
    return kForward ? ~uint64_t(0) >> (64 - n) : ~uint64_t(0) << (64 - n);
}

// The clear cells among the read's cells from bit along of a line, placed as RunMask expects.
template <bool kForward>
inline uint64_t ReadClear(const unsigned char* line, int32_t along) {
    if constexpr (kForward) return ~LoadBits(line + (along >> 3)) >> (along & 7);
    return ~LoadBits(line + (along >> 3) - 7) << (7 - (along & 7));
}

// The offset of the first clear cell in a nonzero ReadClear & RunMask.
template <bool kForward>
inline int32_t FirstClear(uint64_t clear) {
    return kForward ? std::countr_zero(clear) : std::countl_zero(clear);
}

// Whether every cell of a cell line's runs is set in the box layout; otherwise the first clear
// cell's place along the major axis goes to stop and the line changes still ahead to changes. The walk
// starts at bit along of line and ends at bit end of the line it has reached after `changes`
// steps of stride (one at the end of each run but the last). quiet is the first run's steps
// before its line changes and rho the error term after them, in [0, twoMinor): every later run
// has twoMajor / twoMinor (qMajor) or one fewer quiet steps, as the remainder rMajor moves rho, so
// that no run needs a division. kShort: no run but the last is longer than one read (qMajor <
// kReadCells).
template <bool kForward, bool kShort>
inline bool WalkRuns(const unsigned char* line, ptrdiff_t stride, int32_t along, int32_t end, int32_t& changes,
                     int32_t quiet, int32_t rho, int32_t twoMinor, int32_t qMajor, int32_t rMajor, int32_t& stop) {
    int32_t run = quiet + 1;
    if constexpr (kShort) {
        // Runs of qMajor and qMajor + 1 cells: their masks are made once.
        const uint64_t shortMask = RunMask<kForward>(qMajor), longMask = RunMask<kForward>(qMajor + 1);
        uint64_t mask = RunMask<kForward>(run);
        for (; changes > 0; --changes, line += stride) {
            const uint64_t clear = ReadClear<kForward>(line, along) & mask;
            if (clear) {
                stop = kForward ? along + FirstClear<kForward>(clear) : along - FirstClear<kForward>(clear);
                return false;
            }
            along += kForward ? run : -run;
            rho -= rMajor;
            const bool longer = rho < 0;
            rho += longer ? twoMinor : 0;
            run = longer ? qMajor + 1 : qMajor;
            mask = longer ? longMask : shortMask;
        }
    } else {
        for (; changes > 0; --changes, line += stride) {
            const int32_t set = SetRun<kForward>(line, along, run);
            if (set < run) {
                stop = kForward ? along + set : along - set;
                return false;
            }
            along += kForward ? run : -run;
            rho -= rMajor;
            const bool longer = rho < 0;
            rho += longer ? twoMinor : 0;
            run = longer ? qMajor + 1 : qMajor;
        }
    }
    const int32_t last = (kForward ? end - along : along - end) + 1;
    const int32_t set = SetRun<kForward>(line, along, last);
    if (set == last) return true;
    stop = kForward ? along + set : along - set;
    return false;
}

}  // namespace

// A word of each grid at a time, both classes in one pass.
void SightBox::Build(const PassGrids& grids, const PathCell& lo, const PathCell& hi) {
    m_lo = lo;
    m_width = hi.x - lo.x + 1;
    m_height = hi.y - lo.y + 1;
    m_rowWords = (size_t(m_width) + 63) / 64;
    m_columnWords = (size_t(m_height) + 63) / 64;
    for (const unsigned char*& lines : m_lines) lines = nullptr;
    m_clearFor = kInvalidCell;
    // A sheared layout turns (width + height) / 64 x (its lines' length) / 64 blocks.
    const int64_t diagonals = (int64_t(m_width) + m_height + 62) / 64;
    for (int layout = kRisingColumns1; layout < kLayouts; ++layout) {
        const int64_t across = AlongX(Layout(layout)) ? int64_t(m_rowWords) : int64_t(m_columnWords);
        m_shearCost[layout] = kRunsPerBlock * diagonals * across;
        m_shearSaved[layout] = 0;
    }
    for (int layout = 0; layout < kLayouts; ++layout)
        m_lineBytes[layout] = ptrdiff_t((AlongX(Layout(layout)) ? m_rowWords : m_columnWords) * sizeof(uint64_t));
    std::vector<uint64_t>& ones = m_bits[kRows1];
    std::vector<uint64_t>& twos = m_bits[kRows2];
    ones.assign(m_rowWords * size_t(m_height) + 2, 0);
    twos.assign(m_rowWords * size_t(m_height) + 2, 0);
    const int32_t first = lo.x & ~31;
    for (int32_t y = 0; y < m_height; ++y) {
        uint64_t* one = &ones[1 + size_t(y) * m_rowWords];
        uint64_t* two = &twos[1 + size_t(y) * m_rowWords];
        for (int32_t x = first; x <= hi.x; x += 32) {
            uint32_t passable = 0, road = 0;
            grids.ClassWords(x, lo.y + y, passable, road);
            PutWord(one, m_rowWords, x - lo.x, passable & ~road);
            PutWord(two, m_rowWords, x - lo.x, road);
        }
    }
    for (Layout layout : {kRows1, kRows2}) m_lines[layout] = reinterpret_cast<const unsigned char*>(m_bits[layout].data() + 1);
}

namespace {

// Turns n lines of `bits` bits (words per line as given) into `bits` lines of n bits, between
// padding words: bit j of line i becomes bit i of line j.
void Turn(const uint64_t* lines, size_t n, size_t words, size_t bits, std::vector<uint64_t>& out) {
    const size_t outWords = (n + 63) / 64;
    out.assign(bits * outWords + 2, 0);
    uint64_t block[64];
    for (size_t by = 0; by < outWords; ++by)
        for (size_t bx = 0; bx < words; ++bx) {
            uint64_t any = 0;
            for (size_t i = 0; i < 64; ++i) {
                const size_t y = by * 64 + i;
                block[i] = y < n ? lines[y * words + bx] : 0;
                any |= block[i];
            }
            // Half the blocks of a sheared layout lie outside its band of diagonals.
            if (any == 0) continue;
            Transpose64(block);
            for (size_t j = 0; j < 64 && bx * 64 + j < bits; ++j) out[1 + (bx * 64 + j) * outWords + by] = block[j];
        }
}

// Shifts line i of n lines of `bits` bits toward higher bits by n - 1 - i (rising) or by i, into
// lines of bits + n - 1 bits: the cells of one diagonal of the box come to lie at one bit.
size_t Shear(const uint64_t* lines, size_t n, size_t words, size_t bits, bool rising, std::vector<uint64_t>& out) {
    const size_t outWords = (bits + n - 1 + 63) / 64;
    out.assign(n * outWords, 0);
    const uint64_t lastMask = bits % 64 ? (uint64_t(1) << (bits % 64)) - 1 : ~uint64_t(0);
    for (size_t i = 0; i < n; ++i) {
        const size_t shift = rising ? n - 1 - i : i;
        uint64_t* to = &out[i * outWords];
        for (size_t k = 0; k < words; ++k) {
            // Bits past the line's end (a grid word's cells right of the box) stay out.
            const uint64_t w = lines[i * words + k] & (k + 1 == words ? lastMask : ~uint64_t(0));
            const size_t at = k * 64 + shift, word = at >> 6, bit = at & 63;
            to[word] |= w << bit;
            if (bit != 0 && word + 1 < outWords) to[word + 1] |= w >> (64 - bit);
        }
    }
    return outWords;
}

}  // namespace

// The other layouts are the rows turned, sheared or both, made when a line first needs them.
void SightBox::Make(Layout layout) {
    const size_t cls = layout & 1, w = size_t(m_width), h = size_t(m_height);
    const uint64_t* rows = m_bits[kRows1 + cls].data() + 1;
    std::vector<uint64_t> sheared;
    switch (layout & ~1) {
    case kColumns1: Turn(rows, h, m_rowWords, w, m_bits[layout]); break;
    case kRisingColumns1:
    case kFallingColumns1: {
        const size_t words = Shear(rows, h, m_rowWords, w, (layout & ~1) == kRisingColumns1, sheared);
        Turn(sheared.data(), h, words, w + h - 1, m_bits[layout]);
        break;
    }
    default: {
        const uint64_t* columns = reinterpret_cast<const uint64_t*>(Line(Layout(kColumns1 + cls), 0));
        const size_t words = Shear(columns, w, m_columnWords, h, (layout & ~1) == kRisingRows1, sheared);
        Turn(sheared.data(), w, words, w + h - 1, m_bits[layout]);
    }
    }
    m_lines[layout] = reinterpret_cast<const unsigned char*>(m_bits[layout].data() + 1);
}

// The rows of the cell's class, from the cell's own row: few reads for a rectangle as long as a
// corridor, which straightening's lines from one anchor then cross without reading it again. The
// rectangle stays empty when the cell is not of the class.
void SightBox::FindClear(int32_t ax, int32_t ay) {
    const int32_t road = (m_lines[kRows2][ay * m_lineBytes[kRows2] + (ax >> 3)] >> (ax & 7)) & 1;
    const unsigned char* rows = m_lines[kRows1 + road];
    const ptrdiff_t bytes = m_lineBytes[kRows1 + road];
    const int32_t right = SetRun<true>(rows + ay * bytes, ax, m_width - ax);
    if (right == 0) return;
    const int32_t left = SetRun<false>(rows + ay * bytes, ax, ax + 1);
    const int32_t x0 = ax - left + 1, n = left + right - 1;
    int32_t y0 = ay, y1 = ay;
    while (y0 > 0 && SetRun<true>(rows + (y0 - 1) * bytes, x0, n) == n) --y0;
    while (y1 + 1 < m_height && SetRun<true>(rows + (y1 + 1) * bytes, x0, n) == n) ++y1;
    // No line stays kClearSkip steps in a smaller rectangle: lines from the cell ignore it.
    if (n < kClearSkip && y1 - y0 + 1 < kClearSkip) return;
    m_clearX0 = x0;
    m_clearX1 = x0 + n - 1;
    m_clearY0 = y0;
    m_clearY1 = y1;
}

// The line is walked a run at a time: the cells it visits in one line of a layout before it steps
// to the next line are one span of bits. Along rows or columns a run ends where the minor
// coordinate steps; a line closer to the diagonal than to its major axis is walked in a layout
// sheared along the diagonal it follows, where a run ends at a step without a minor step, so that
// its runs are as long as along rows or columns for a line near its major axis. The walk starts
// where the line leaves the clear rectangle around its first cell, when that is far enough to pay
// for the divisions that place it there.
bool SightBox::Sees(const PathCell& a, const PathCell& c, PathCell& blocking) {
    // The rectangle pays for itself only over many lines from one cell: it is found at the
    // kClearAfter-th line in a row from the cell.
    if (a != m_clearFor) {
        m_clearFor = a;
        m_clearLines = 0;
        m_clearX0 = m_clearY0 = 0;
        m_clearX1 = m_clearY1 = -1;
    } else if (++m_clearLines == kClearAfter) {
        FindClear(a.x - m_lo.x, a.y - m_lo.y);
    }
    if (m_clearX0 <= m_clearX1) return SeesFromClear(a, c, blocking);
    return SeesLine<false>(a, c, blocking);
}

// Apart, so that the common walk from the line's first cell stays as small as it was.
bool SightBox::SeesFromClear(const PathCell& a, const PathCell& c, PathCell& blocking) {
    return SeesLine<true>(a, c, blocking);
}

template <bool kClear>
inline bool SightBox::SeesLine(const PathCell& a, const PathCell& c, PathCell& blocking) {
    const int32_t dx = c.x - a.x, dy = c.y - a.y;
    const int32_t adx = std::abs(dx), ady = std::abs(dy);
    const bool majorX = ady < adx;
    const int32_t ax = a.x - m_lo.x, ay = a.y - m_lo.y;
    const int32_t road = (m_lines[kRows2][ay * m_lineBytes[kRows2] + (ax >> 3)] >> (ax & 7)) & 1;
    const int32_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    // The cell line's terms, as CellLine keeps them, in the major axis's place along a line.
    int32_t along = majorX ? ax : ay, minor = majorX ? ay : ax;
    const int32_t dMajor = majorX ? adx : ady, dMinor = majorX ? ady : adx;
    const int32_t majorStep = majorX ? sx : sy, minorStep = majorX ? sy : sx;
    const int32_t end = along + majorStep * dMajor;
    const int32_t error0 = 2 * dMinor - dMajor;

    // The steps the line takes inside the clear rectangle: until its major coordinate leaves the
    // rectangle, or its minor one, at the step where the cell line takes one minor step more than
    // the rectangle has room for (its m-th minor step comes at the first step t with
    // error0 + (t - 1) x 2 dMinor >= (m - 1) x 2 dMajor).
    int32_t inside = 0;
    if constexpr (kClear) {
        const int32_t majorLo = majorX ? m_clearX0 : m_clearY0, majorHi = majorX ? m_clearX1 : m_clearY1;
        const int32_t minorLo = majorX ? m_clearY0 : m_clearX0, minorHi = majorX ? m_clearY1 : m_clearX1;
        inside = (majorStep > 0 ? majorHi - along : along - majorLo) + 1;
        if (dMinor > 0) {
            const int32_t room = minorStep > 0 ? minorHi - minor : minor - minorLo;
            const int32_t need = 2 * room * dMajor - error0;
            inside = std::min(inside, need <= 0 ? 1 : 1 + (need + 2 * dMinor - 1) / (2 * dMinor));
        }
        if (inside > dMajor) return true;
    }
    // The walk starts at step `taken`, after `minorTaken` minor steps, with the cell line's error
    // term there. Most lines straightening tests from one anchor end at the first cell past the
    // rectangle (a wall beside a corridor): that cell alone answers them.
    int32_t taken = 0, minorTaken = 0, errorTaken = error0;
    if (kClear && inside >= kClearSkip) {
        taken = inside;
        const int32_t before = error0 + (taken - 1) * 2 * dMinor;
        minorTaken = before < 0 ? 0 : before / (2 * dMajor) + 1;
        errorTaken = error0 + taken * 2 * dMinor - minorTaken * 2 * dMajor;
        along += majorStep * taken;
        minor += minorStep * minorTaken;
        const int32_t x = majorX ? along : minor, y = majorX ? minor : along;
        if (!((m_lines[kRows1 + road][y * m_lineBytes[kRows1 + road] + (x >> 3)] >> (x & 7)) & 1)) {
            blocking = PathCell{m_lo.x + x, m_lo.y + y};
            return blocking == c;
        }
    }

    // The layout, the line of the walk's first cell and the lines' step at the end of a run. In a
    // sheared layout, line x - y + height - 1 (rising) or x + y holds a diagonal's cells by y, and
    // line y - x + width - 1 or y + x by x: the line holding a cell is its minor coordinate less
    // shear x its major one, plus offset; a step without a minor step moves to the next diagonal.
    int32_t layout = (majorX ? kRows1 : kColumns1) + road, shear = 0, offset = 0, lineStep = minorStep;
    if (2 * dMinor > dMajor) {
        // Until the runs a sheared layout would have saved pay for making it, the lines that
        // could use it walk the rows or columns.
        const int32_t diagonal = (majorX ? kRisingRows1 : kRisingColumns1) + (sx == sy ? 0 : 2) + road;
        if (m_lines[diagonal] || (m_shearSaved[diagonal] += 2 * dMinor - dMajor) >= m_shearCost[diagonal]) {
            shear = sx == sy ? 1 : -1;
            offset = shear > 0 ? (majorX ? m_width : m_height) - 1 : 0;
            layout = diagonal;
            lineStep = -majorStep * shear;
        }
    }
    const bool sheared = shear != 0;
    const int32_t index = minor - shear * along + offset;
    const unsigned char* line = Line(Layout(layout), size_t(index));
    const ptrdiff_t stride = lineStep * m_lineBytes[layout];
    // A sheared walk's terms are the line's with the steps taken and not taken swapped: its error
    // term is -1 - error, and it grows by twoMajor - twoMinor at each step it stays in its line.
    const int32_t twoMajor = 2 * dMajor;
    const int32_t twoMinor = sheared ? twoMajor - 2 * dMinor : 2 * dMinor;
    const int32_t error = sheared ? -1 - errorTaken : errorTaken;
    const bool forward = majorStep > 0;
    // The line changes at every minor step, or in a sheared layout at every other step.
    const int32_t changes = sheared ? dMajor - dMinor - (taken - minorTaken) : dMinor - minorTaken;
    int32_t left = changes, stop = along;
    bool clear;
    if (twoMinor == 0) {
        // One run: a line along an axis or a diagonal, or a single cell.
        const int32_t cells = dMajor - taken + 1;
        const int32_t set = forward ? SetRun<true>(line, along, cells) : SetRun<false>(line, along, cells);
        clear = set == cells;
        stop = along + majorStep * set;
    } else {
        const int32_t qMajor = twoMajor / twoMinor, rMajor = twoMajor % twoMinor;
        // The first run's steps before the line changes, the least q with error + q x twoMinor >=
        // 0. From the line's first cell they follow from qMajor and rMajor (both terms are even):
        // dMajor / twoMinor rounded up, less one, along rows or columns, and half of qMajor in a
        // sheared layout.
        int32_t quiet;
        if (!kClear || taken == 0)
            quiet = sheared ? qMajor / 2 : (qMajor + 1) / 2 + ((qMajor & 1) == 0 && rMajor > 0) - 1;
        else
            quiet = error >= 0 ? 0 : (twoMinor - 1 - error) / twoMinor;
        const int32_t rho = error + quiet * twoMinor;
        if (qMajor < kReadCells)
            clear = forward ? WalkRuns<true, true>(line, stride, along, end, left, quiet, rho, twoMinor, qMajor, rMajor, stop)
                            : WalkRuns<false, true>(line, stride, along, end, left, quiet, rho, twoMinor, qMajor, rMajor, stop);
        else
            clear = forward ? WalkRuns<true, false>(line, stride, along, end, left, quiet, rho, twoMinor, qMajor, rMajor, stop)
                            : WalkRuns<false, false>(line, stride, along, end, left, quiet, rho, twoMinor, qMajor, rMajor, stop);
    }
    if (clear) return true;
    const int32_t across = index + lineStep * (changes - left) + shear * stop - offset;
    blocking = majorX ? PathCell{m_lo.x + stop, m_lo.y + across} : PathCell{m_lo.x + across, m_lo.y + stop};
    return blocking == c;
}

}  // namespace VYK
