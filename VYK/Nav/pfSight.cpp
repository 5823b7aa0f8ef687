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

// Whether every cell of a cell line's runs is set in the box layout; otherwise the first clear
// cell's place along the major axis goes to stop and its line of words to stopLine. The walk
// starts at bit along of line with left cells after it; stride leads to the next run's line.
// quiet is the first run's steps before its minor step and rho the error term after them, in
// [0, twoMinor): every later run has twoMajor / twoMinor (qMajor) or one fewer quiet steps, as the
// remainder rMajor moves rho, so that no run needs a division. kShort: no run is longer than one
// read (qMajor < kReadCells).
template <bool kForward, bool kShort>
inline bool WalkRuns(const unsigned char* line, ptrdiff_t stride, int32_t along, int32_t left, int32_t quiet,
                     int32_t rho, int32_t twoMinor, int32_t qMajor, int32_t rMajor, int32_t& stop,
                     const unsigned char*& stopLine) {
    for (; quiet < left; line += stride) {
        const int32_t run = quiet + 1;
        if constexpr (kShort && kForward) {
            const uint64_t clear = ~LoadBits(line + (along >> 3)) >> (along & 7);
            if (clear << (63 - quiet)) {
                stop = along + std::countr_zero(clear);
                stopLine = line;
                return false;
            }
        } else if constexpr (kShort) {
            const uint64_t clear = ~LoadBits(line + (along >> 3) - 7) << (7 - (along & 7));
            if (clear >> (63 - quiet)) {
                stop = along - std::countl_zero(clear);
                stopLine = line;
                return false;
            }
        } else {
            const int32_t set = SetRun<kForward>(line, along, run);
            if (set < run) {
                stop = kForward ? along + set : along - set;
                stopLine = line;
                return false;
            }
        }
        along += kForward ? run : -run;
        left -= run;
        rho -= rMajor;
        const int32_t borrow = rho >> 31;  // -1 when rho was below the remainder: a longer run
        rho += borrow & twoMinor;
        quiet = qMajor - 1 - borrow;
    }
    const int32_t set = SetRun<kForward>(line, along, left + 1);
    if (set > left) return true;
    stop = kForward ? along + set : along - set;
    stopLine = line;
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
    for (bool& has : m_hasBits) has = false;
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
    m_hasBits[kRows1] = m_hasBits[kRows2] = true;
}

void SightBox::Transpose(const std::vector<uint64_t>& rows, std::vector<uint64_t>& columns) const {
    columns.assign(size_t(m_width) * m_columnWords + 2, 0);
    uint64_t block[64];
    for (size_t by = 0; by < m_columnWords; ++by)
        for (size_t bx = 0; bx < m_rowWords; ++bx) {
            for (size_t i = 0; i < 64; ++i) {
                const size_t y = by * 64 + i;
                block[i] = y < size_t(m_height) ? rows[1 + y * m_rowWords + bx] : 0;
            }
            Transpose64(block);
            for (size_t j = 0; j < 64 && bx * 64 + j < size_t(m_width); ++j)
                columns[1 + (bx * 64 + j) * m_columnWords + by] = block[j];
        }
}

// The columns are the rows turned, made when a line along y first needs them.
const unsigned char* SightBox::Line(Layout layout, size_t i) {
    if (!m_hasBits[layout]) {
        Transpose(m_bits[layout == kColumns1 ? kRows1 : kRows2], m_bits[layout]);
        m_hasBits[layout] = true;
    }
    const size_t words = layout == kRows1 || layout == kRows2 ? m_rowWords : m_columnWords;
    return reinterpret_cast<const unsigned char*>(m_bits[layout].data() + 1 + i * words);
}

// The line is walked a run at a time: the cells it visits in one row (or column) before its minor
// coordinate steps are one span of bits of that row's (column's) line of words.
bool SightBox::Sees(const PathCell& a, const PathCell& c, PathCell& blocking) {
    const int32_t dx = c.x - a.x, dy = c.y - a.y;
    const bool majorX = std::abs(dy) < std::abs(dx);
    const int32_t ax = a.x - m_lo.x, ay = a.y - m_lo.y;
    const bool road = (Line(kRows2, size_t(ay))[ax >> 3] >> (ax & 7)) & 1;
    const int32_t along = majorX ? ax : ay, across = majorX ? ay : ax;
    const unsigned char* line = Line(majorX ? (road ? kRows2 : kRows1) : (road ? kColumns2 : kColumns1), size_t(across));
    const ptrdiff_t lineBytes = ptrdiff_t((majorX ? m_rowWords : m_columnWords) * sizeof(uint64_t));
    const ptrdiff_t stride = (majorX ? dy : dx) < 0 ? -lineBytes : lineBytes;
    const bool forward = (majorX ? dx : dy) >= 0;
    // The cell line's terms, as CellLine keeps them.
    const int32_t dMajor = std::abs(majorX ? dx : dy), twoMinor = 2 * std::abs(majorX ? dy : dx);
    int32_t stop = along;
    const unsigned char* stopLine = line;
    bool clear;
    if (twoMinor == 0) {
        // One run: an axis-parallel line, or a single cell.
        const int32_t set = forward ? SetRun<true>(line, along, dMajor + 1) : SetRun<false>(line, along, dMajor + 1);
        clear = set > dMajor;
        stop = forward ? along + set : along - set;
    } else {
        const int32_t qMajor = 2 * dMajor / twoMinor, rMajor = 2 * dMajor % twoMinor;
        // The first run's quiet steps, the least q with q x twoMinor >= dMajor - twoMinor: one less
        // than dMajor / twoMinor rounded up, which follows from qMajor and rMajor.
        const int32_t quiet = (qMajor + 1) / 2 + ((qMajor & 1) == 0 && rMajor > 0) - 1;
        const int32_t rho = twoMinor - dMajor + quiet * twoMinor;
        if (qMajor < kReadCells)
            clear = forward ? WalkRuns<true, true>(line, stride, along, dMajor, quiet, rho, twoMinor, qMajor, rMajor, stop, stopLine)
                            : WalkRuns<false, true>(line, stride, along, dMajor, quiet, rho, twoMinor, qMajor, rMajor, stop, stopLine);
        else
            clear = forward ? WalkRuns<true, false>(line, stride, along, dMajor, quiet, rho, twoMinor, qMajor, rMajor, stop, stopLine)
                            : WalkRuns<false, false>(line, stride, along, dMajor, quiet, rho, twoMinor, qMajor, rMajor, stop, stopLine);
    }
    if (clear) return true;
    const int32_t side = across + int32_t((stopLine - line) / lineBytes);
    blocking = majorX ? PathCell{m_lo.x + stop, m_lo.y + side} : PathCell{m_lo.x + side, m_lo.y + stop};
    return blocking == c;
}

}  // namespace VYK
