// Line of sight over the pass cells.
#include "VYK/Nav/pfSight.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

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

// How many of the n cells from bit p upward (downward) are set: the offset of the first clear one,
// or n.
int32_t SetAhead(const uint64_t* line, int32_t p, int32_t n) {
    const int32_t bit = p & 63;
    if (bit + n <= 64) {  // most runs lie in one word
        const uint64_t clear = ~line[p >> 6] >> bit & ~uint64_t(0) >> (64 - n);
        return clear ? std::countr_zero(clear) : n;
    }
    for (int32_t done = 0; done < n;) {
        const int32_t at = p + done, b = at & 63;
        const int32_t span = std::min(64 - b, n - done);
        uint64_t clear = ~line[at >> 6] >> b;
        if (span < 64) clear &= (uint64_t(1) << span) - 1;
        if (clear) return done + std::countr_zero(clear);
        done += span;
    }
    return n;
}

int32_t SetBehind(const uint64_t* line, int32_t p, int32_t n) {
    const int32_t bit = p & 63;
    if (n <= bit + 1) {
        const uint64_t clear = ~line[p >> 6] << (63 - bit) & ~uint64_t(0) << (64 - n);
        return clear ? std::countl_zero(clear) : n;
    }
    for (int32_t done = 0; done < n;) {
        const int32_t at = p - done, b = at & 63;
        const int32_t span = std::min(b + 1, n - done);
        uint64_t clear = ~line[at >> 6] << (63 - b);
        if (span < 64) clear &= ~uint64_t(0) << (64 - span);
        if (clear) return done + std::countl_zero(clear);
        done += span;
    }
    return n;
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
    ones.assign(m_rowWords * size_t(m_height), 0);
    twos.assign(m_rowWords * size_t(m_height), 0);
    const int32_t first = lo.x & ~31;
    for (int32_t y = 0; y < m_height; ++y) {
        uint64_t* one = &ones[size_t(y) * m_rowWords];
        uint64_t* two = &twos[size_t(y) * m_rowWords];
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
    columns.resize(size_t(m_width) * m_columnWords);
    uint64_t block[64];
    for (size_t by = 0; by < m_columnWords; ++by)
        for (size_t bx = 0; bx < m_rowWords; ++bx) {
            for (size_t i = 0; i < 64; ++i) {
                const size_t y = by * 64 + i;
                block[i] = y < size_t(m_height) ? rows[y * m_rowWords + bx] : 0;
            }
            Transpose64(block);
            for (size_t j = 0; j < 64 && bx * 64 + j < size_t(m_width); ++j)
                columns[(bx * 64 + j) * m_columnWords + by] = block[j];
        }
}

// The columns are the rows turned, made when a line along y first needs them.
const uint64_t* SightBox::Bits(Layout layout) {
    if (!m_hasBits[layout]) {
        Transpose(m_bits[layout == kColumns1 ? kRows1 : kRows2], m_bits[layout]);
        m_hasBits[layout] = true;
    }
    return m_bits[layout].data();
}

// The line is walked a run at a time: the cells it visits in one row (or column) before its minor
// coordinate steps are one span of bits of that row's (column's) line of words.
bool SightBox::Sees(const PathCell& a, const PathCell& c, PathCell& blocking) {
    const int32_t dx = c.x - a.x, dy = c.y - a.y;
    const bool majorX = std::abs(dy) < std::abs(dx);
    const int32_t ax = a.x - m_lo.x, ay = a.y - m_lo.y;
    const bool road = (m_bits[kRows2][size_t(ay) * m_rowWords + size_t(ax >> 6)] >> (ax & 63)) & 1;
    const uint64_t* bits = Bits(majorX ? (road ? kRows2 : kRows1) : (road ? kColumns2 : kColumns1));
    const size_t words = majorX ? m_rowWords : m_columnWords;
    // The cell line's terms, as CellLine keeps them.
    const int32_t majorStep = (majorX ? dx : dy) < 0 ? -1 : 1;
    const int32_t minorStep = (majorX ? dy : dx) < 0 ? -1 : 1;
    const int32_t dMajor = std::abs(majorX ? dx : dy), dMinor = std::abs(majorX ? dy : dx);
    const int32_t twoMinor = 2 * dMinor, twoMajor = 2 * dMajor;
    int32_t error = twoMinor - dMajor, left = dMajor;
    int32_t along = majorX ? ax : ay, across = majorX ? ay : ax;
    for (;;) {
        int32_t run = left + 1;
        if (error >= 0) {
            run = 1;
        } else if (twoMinor != 0) {
            const uint32_t quiet = (uint32_t(-error) + uint32_t(twoMinor) - 1) / uint32_t(twoMinor);
            if (quiet < uint32_t(left)) run = int32_t(quiet) + 1;
        }
        const uint64_t* line = bits + size_t(across) * words;
        const int32_t set = majorStep > 0 ? SetAhead(line, along, run) : SetBehind(line, along, run);
        if (set < run) {
            const int32_t at = along + majorStep * set;
            blocking = majorX ? PathCell{m_lo.x + at, m_lo.y + across} : PathCell{m_lo.x + across, m_lo.y + at};
            return blocking == c;
        }
        if (run > left) return true;
        along += majorStep * run;
        across += minorStep;
        error += run * twoMinor - twoMajor;
        left -= run;
    }
}

}  // namespace VYK
