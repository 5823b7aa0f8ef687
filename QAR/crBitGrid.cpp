// Tiled bit grids and the plain bitmap.
#include "QAR/crBitGrid.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "QAR/memAlloc.h"

namespace QAR {

// Stores bits in two ways. HierarchicalBitGrid keeps one word per square tile: a clear marker, a
// set marker, or a pointer to a heap block holding the tile's own bits. Writes turn a marker into
// a block through ExpandIndex only when a cell differs from it, and CollapseAll turns uniform
// blocks back into markers. BitGrid is a flat byte array with an origin and a default for cells
// outside it. Both take their memory from GlobalAllocator and free it themselves.
static_assert(std::endian::native == std::endian::little,
              "tile blocks are streamed as their little-endian words");

namespace {

inline uint32_t RotateRight1(uint32_t h) { return (h >> 1) | (h << 31); }

// Bits [first, first + count) of a word, count 1..32.
inline uint32_t BitMask(uint32_t first, uint32_t count) {
    // Shifting a 32-bit value by 32 is undefined, so a full word gets its mask directly. Otherwise
    // first 4 and count 3 give 7 << 4 = 0x70.
    uint32_t mask = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    return mask << first;
}

}  // namespace

template <uint32_t S, uint32_t ClassId>
HierarchicalBitGrid<S, ClassId>::HierarchicalBitGrid(uint32_t rows, uint32_t columns, bool value) {
    // Tiles per row come from the columns and tile rows from the rows. The new tiles start clear,
    // so only a true value needs Fill, which does nothing if the allocation failed.
    AllocTiles(rows, columns, columns / S, rows / S);
    if (value) Fill(true);
}

template <uint32_t S, uint32_t ClassId>
HierarchicalBitGrid<S, ClassId>::~HierarchicalBitGrid() {
    FreeTiles();
}

// Frees the blocks before the array that holds their only pointers, then zeroes the sizes so that
// an empty grid reports no tiles.
template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::FreeTiles() {
    if (!m_tiles) return;
    uint32_t count = GetTileCount();
    for (uint32_t i = 0; i < count; ++i)
        if (m_tiles[i] > kSet) GlobalAllocator()->Free(reinterpret_cast<void*>(m_tiles[i]));
    FreeAndNull(m_tiles);
    m_columns = m_rows = m_tilesPerRow = m_tileRows = 0;
}

template <uint32_t S, uint32_t ClassId>
bool HierarchicalBitGrid<S, ClassId>::AllocTiles(uint32_t rows, uint32_t columns,
                                                 uint32_t tilesPerRow, uint32_t tileRows) {
    FreeTiles();
    uint64_t count = uint64_t(tilesPerRow) * tileRows;
    uint64_t bytes = count * sizeof(uintptr_t);
    // The allocator is given a 32-bit size, so a larger array is refused here instead of being cut
    // short by the cast. The old tiles are already gone by then, and the grid stays empty.
    if (bytes > 0xFFFFFFFFu) return false;
    void* tiles = GlobalAllocator()->Alloc(uint32_t(bytes));
    if (!tiles) return false;
    // Zeroed entries read as clear tiles, so the grid is valid before any block exists.
    std::memset(tiles, 0, size_t(bytes));
    m_tiles = static_cast<uintptr_t*>(tiles);
    m_columns = columns;
    m_rows = rows;
    m_tilesPerRow = tilesPerRow;
    m_tileRows = tileRows;
    return true;
}

template <uint32_t S, uint32_t ClassId>
uint32_t* HierarchicalBitGrid<S, ClassId>::NewBlock(uint8_t fill) {
    void* block = GlobalAllocator()->Alloc(kBlockBytes);
    if (block) std::memset(block, fill, kBlockBytes);
    return static_cast<uint32_t*>(block);
}

// Returns the tile's block, creating it from the marker if needed. The fill byte repeats the
// marker's value, so the cells read the same before and after the change.
template <uint32_t S, uint32_t ClassId>
uint32_t* HierarchicalBitGrid<S, ClassId>::ExpandIndex(uint32_t index) {
    uintptr_t tile = m_tiles[index];
    if (tile > kSet) return reinterpret_cast<uint32_t*>(tile);
    uint32_t* block = NewBlock(tile == kSet ? 0xFF : 0x00);
    m_tiles[index] = reinterpret_cast<uintptr_t>(block);
    return block;
}

template <uint32_t S, uint32_t ClassId>
uint32_t* HierarchicalBitGrid<S, ClassId>::ExpandTile(uint32_t a, uint32_t b) {
    return ExpandIndex(TileIndex(a, b));
}

template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::Set(uint32_t a, uint32_t b, bool value) {
    uint32_t index = TileIndex(a, b);
    // A marker that already has the wanted value needs no block.
    if (m_tiles[index] == (value ? kSet : kClear)) return;
    uint32_t& word = ExpandIndex(index)[WordIndex(a, b)];
    if (value)
        word |= 1u << (b % 32);
    else
        word &= ~(1u << (b % 32));
}

// Cells b0..b1 of one row, all inside one tile.
template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::WritePiece(uint32_t row, uint32_t b0, uint32_t b1,
                                                 bool value) {
    uint32_t index = TileIndex(row, b0);
    if (m_tiles[index] == (value ? kSet : kClear)) return;
    uint32_t* word = ExpandIndex(index) + WordIndex(row, b0);
    uint32_t first = b0 % 32;
    uint32_t left = b1 - b0 + 1;
    // Goes word by word; only the first word can start in the middle. For b0 = 20 and b1 = 40 in a
    // 64-wide tile, 21 bits are left: the first pass takes 12 (bits 20..31), the second takes 9
    // (bits 0..8 of the next word).
    while (left > 0) {
        uint32_t count = left < 32 - first ? left : 32 - first;
        uint32_t mask = BitMask(first, count);
        *word = value ? (*word | mask) : (*word & ~mask);
        left -= count;
        first = 0;
        ++word;
    }
}

// Splits an inclusive run into a partial head, whole tile widths and a partial tail. With S = 32,
// the run 10..100 becomes 10..31, then 32..63 and 64..95 as whole words, then 96..100. An inverted
// run writes nothing.
template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::SetRun(uint32_t row, uint32_t b0, uint32_t b1, bool value) {
    if (b1 < b0) return;
    if (b0 % S != 0) {
        uint32_t tileEnd = (b0 / S + 1) * S - 1;
        uint32_t end = tileEnd < b1 ? tileEnd : b1;
        WritePiece(row, b0, end, value);
        if (end == b1) return;
        b0 = end + 1;
    }
    // Whole tile rows: markers with the same value are left alone, blocks take whole words.
    const uintptr_t same = value ? kSet : kClear;
    const uint32_t fill = value ? 0xFFFFFFFFu : 0u;
    while (b1 - b0 >= S - 1) {
        uint32_t index = TileIndex(row, b0);
        if (m_tiles[index] != same) {
            uint32_t* word = ExpandIndex(index) + WordIndex(row, b0);
            for (uint32_t i = 0; i < kWordsPerRow; ++i) word[i] = fill;
        }
        // Leaves before b0 can pass b1: the unsigned difference would wrap to a huge number and
        // the loop would run on beyond the run.
        if (b1 - b0 == S - 1) return;
        b0 += S;
    }
    WritePiece(row, b0, b1, value);
}

// Replaces a block by a marker when all its words are 0 or all are 0xFFFFFFFF. The first word
// picks the candidate value, so a mixed first word ends the check at once. Set and SetRun never
// call this, so uniform blocks can remain until CollapseAll.
template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::CollapseTile(uint32_t index) {
    uintptr_t tile = m_tiles[index];
    if (tile <= kSet) return;
    const uint32_t* block = reinterpret_cast<const uint32_t*>(tile);
    uint32_t first = block[0];
    if (first != 0 && first != 0xFFFFFFFFu) return;
    for (uint32_t i = 1; i < kBlockWords; ++i)
        if (block[i] != first) return;
    GlobalAllocator()->Free(reinterpret_cast<void*>(tile));
    m_tiles[index] = first ? kSet : kClear;
}

template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::CollapseAll() {
    if (!m_tiles) return;
    uint32_t count = GetTileCount();
    for (uint32_t i = 0; i < count; ++i) CollapseTile(i);
}

template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::Fill(bool value) {
    if (!m_tiles) return;
    uint32_t count = GetTileCount();
    for (uint32_t i = 0; i < count; ++i) {
        // The marker overwrites the only pointer to the block, so the block goes first.
        if (m_tiles[i] > kSet) GlobalAllocator()->Free(reinterpret_cast<void*>(m_tiles[i]));
        m_tiles[i] = value ? kSet : kClear;
    }
}

// ORs the other grid into this one, tile by tile. Grids of different sizes or tile counts are left
// as they are, since their tile indices would not match.
template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::UnionWith(const HierarchicalBitGrid& other) {
    if (!m_tiles || !other.m_tiles || m_columns != other.m_columns || m_rows != other.m_rows ||
        m_tilesPerRow != other.m_tilesPerRow || m_tileRows != other.m_tileRows)
        return;
    uint32_t count = GetTileCount();
    for (uint32_t i = 0; i < count; ++i) {
        uintptr_t theirs = other.m_tiles[i];
        // A set tile cannot gain cells and a clear one adds none, so neither case needs a block.
        if (m_tiles[i] == kSet || theirs == kClear) continue;
        if (theirs == kSet) {
            if (m_tiles[i] > kSet) GlobalAllocator()->Free(reinterpret_cast<void*>(m_tiles[i]));
            m_tiles[i] = kSet;
            continue;
        }
        const uint32_t* source = reinterpret_cast<const uint32_t*>(theirs);
        uint32_t* block = ExpandIndex(i);
        for (uint32_t w = 0; w < kBlockWords; ++w) block[w] |= source[w];
    }
    // Two partly filled blocks can add up to a full one, which becomes a marker here.
    CollapseAll();
}

template <uint32_t S, uint32_t ClassId>
void HierarchicalBitGrid<S, ClassId>::CopyFrom(const HierarchicalBitGrid& other) {
    // Freeing the tiles first would destroy the source if a grid were copied onto itself.
    if (this == &other) return;
    FreeTiles();
    if (!other.m_tiles) return;
    if (!AllocTiles(other.m_rows, other.m_columns, other.m_tilesPerRow, other.m_tileRows)) return;
    uint32_t count = GetTileCount();
    for (uint32_t i = 0; i < count; ++i) {
        uintptr_t tile = other.m_tiles[i];
        if (tile <= kSet) {
            m_tiles[i] = tile;
        } else if (uint32_t* block = NewBlock(0)) {
            // Blocks are duplicated, not shared, because each grid frees its own.
            std::memcpy(block, reinterpret_cast<const void*>(tile), kBlockBytes);
            m_tiles[i] = reinterpret_cast<uintptr_t>(block);
        }
    }
}

// Rotating before each step makes the order of tiles and words count. The sum follows the storage
// form as well as the cells: a full block and a set marker take different paths, so collapse both
// grids before comparing their sums.
template <uint32_t S, uint32_t ClassId>
uint32_t HierarchicalBitGrid<S, ClassId>::Checksum() const {
    uint32_t h = 0x6F3E125Du;
    if (!m_tiles) return h;
    uint32_t count = GetTileCount();
    for (uint32_t i = 0; i < count; ++i) {
        h = RotateRight1(h);
        uintptr_t tile = m_tiles[i];
        if (tile == kClear) {
            h ^= 0x12345678u;
        } else if (tile == kSet) {
            h ^= 0xFED0CBA9u;
        } else {
            const uint32_t* block = reinterpret_cast<const uint32_t*>(tile);
            for (uint32_t w = 0; w < kBlockWords; ++w) h = RotateRight1(h) ^ block[w];
        }
    }
    return h;
}

// Counts the tile array and the blocks, not the object itself.
template <uint32_t S, uint32_t ClassId>
uint32_t HierarchicalBitGrid<S, ClassId>::MemoryUsed() const {
    if (!m_tiles) return 0;
    uint32_t count = GetTileCount();
    uint32_t bytes = count * uint32_t(sizeof(uintptr_t));
    for (uint32_t i = 0; i < count; ++i)
        if (m_tiles[i] > kSet) bytes += kBlockBytes;
    return bytes;
}

// Writes or reads the same record order: five header words, then one code per tile, with the
// block's bytes after a block code. When reading, a refused header returns before AllocTiles, so
// the present contents survive it.
template <uint32_t S, uint32_t ClassId>
ErrorCat HierarchicalBitGrid<S, ClassId>::Persist(IPersistStream* stream) {
    uint32_t columns = m_columns, rows = m_rows;
    uint32_t tilesPerRow = m_tilesPerRow, tileRows = m_tileRows;
    uint32_t side = S;
    QAR_CHECK(stream->Persist(columns));
    QAR_CHECK(stream->Persist(rows));
    QAR_CHECK(stream->Persist(tilesPerRow));
    QAR_CHECK(stream->Persist(tileRows));
    QAR_CHECK(stream->Persist(side));  // the stored side is informative only

    if (stream->IsWriting()) {
        uint32_t count = m_tiles ? GetTileCount() : 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t code = GetTileCode(i);
            QAR_CHECK(stream->Persist(code));
            if (code == kBlock)
                QAR_CHECK(stream->PersistBytes(reinterpret_cast<void*>(m_tiles[i]), kBlockBytes));
        }
        return nullptr;
    }

    // The tile counts decide how many records follow and how cells map to tiles: every cell
    // below the sizes must fall in a tile, and the array must stay within reach, before anything
    // is allocated.
    if (columns % S != 0 || rows % S != 0 || tilesPerRow != columns / S || tileRows != rows / S)
        return RaiseError(Err::PersistError, "bit grid %ux%u with %ux%u tiles of %u", columns,
                          rows, tilesPerRow, tileRows, S);
    // Multiplied in 64 bits, since 65536 x 65536 tiles would wrap to 0 in 32.
    if (uint64_t(tilesPerRow) * tileRows > kMaxStreamTiles)
        return RaiseError(Err::PersistError, "bit grid of %ux%u tiles is too large", tilesPerRow,
                          tileRows);
    if (!AllocTiles(rows, columns, tilesPerRow, tileRows))
        return RaiseError(Err::AllocationError, "bit grid of %ux%u tiles", tilesPerRow, tileRows);
    uint32_t count = GetTileCount();
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t code = 0;
        QAR_CHECK(stream->Persist(code));
        if (code == kClear || code == kSet) {
            m_tiles[i] = code;
            continue;
        }
        uint32_t* block = NewBlock(0);
        if (!block) return RaiseError(Err::AllocationError, "bit grid tile block");
        // Stored before its bytes are read, so the grid already owns the block if the read fails.
        m_tiles[i] = reinterpret_cast<uintptr_t>(block);
        QAR_CHECK(stream->PersistBytes(block, kBlockBytes));
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// BitGrid

BitGrid::BitGrid(const Point& origin, const Point& size, uint8_t defaultValue)
    : m_origin(origin), m_size(size), m_default(defaultValue) {
    if (m_size.x < 0) m_size.x = 0;
    if (m_size.y < 0) m_size.y = 0;
    // Always at least one byte, with a spare when the width is a multiple of 8: width 20 gives 3
    // bytes, and so does 16.
    m_stride = m_size.x / 8 + 1;
    uint64_t bytes = uint64_t(m_stride) * uint64_t(m_size.y);
    if (bytes == 0) return;
    // Byte offsets are computed in int32_t by Set, Test and GetBounds, so the array must not
    // exceed that range.
    if (bytes <= INT32_MAX) m_bytes = static_cast<uint8_t*>(GlobalAllocator()->Alloc(uint32_t(bytes)));
    if (m_bytes) {
        std::memset(m_bytes, 0, size_t(bytes));
    } else {
        m_size.x = m_size.y = 0;  // no memory: a grid without cells
    }
}

BitGrid BitGrid::BitGridSized(const Point& size, uint8_t defaultValue) {
    return BitGrid(Point{0, 0, NoZ}, size, defaultValue);
}

BitGrid::BitGrid(BitGrid&& other) noexcept
    : m_bytes(other.m_bytes),
      m_origin(other.m_origin),
      m_size(other.m_size),
      m_stride(other.m_stride),
      m_default(other.m_default) {
    // The moved-from grid must not free the bytes again. With its size at zero, Cell rejects every
    // position, so Set returns false and Test gives the default.
    other.m_bytes = nullptr;
    other.m_size.x = other.m_size.y = 0;
}

BitGrid::~BitGrid() {
    if (m_bytes) GlobalAllocator()->Free(m_bytes);
}

// Changes x and y in place to positions relative to the origin, even when it returns false. Set
// and Test pass their own copies.
bool BitGrid::Cell(int32_t& x, int32_t& y) const {
    x -= m_origin.x;
    y -= m_origin.y;
    return x >= 0 && y >= 0 && x < m_size.x && y < m_size.y;
}

bool BitGrid::Set(int32_t x, int32_t y, bool value) {
    if (!Cell(x, y)) return false;
    // Columns run from the lowest bit up: relative x = 10 is bit 2 of byte 1.
    uint8_t& byte = m_bytes[y * m_stride + x / 8];
    if (value)
        byte |= uint8_t(1u << (x % 8));
    else
        byte &= uint8_t(~(1u << (x % 8)));
    return true;
}

uint8_t BitGrid::Test(int32_t x, int32_t y) const {
    // The default is returned as stored, so it need not be 0 or 1.
    if (!Cell(x, y)) return m_default;
    return (m_bytes[y * m_stride + x / 8] >> (x % 8)) & 1;
}

// Finds the smallest box around the set cells, relative to the grid's origin, with the upper
// corner exclusive. A grid with no set cell gives an empty box at zero.
Box BitGrid::GetBounds() const {
    const int32_t total = m_stride * m_size.y;
    int32_t first = 0;
    while (first < total && !m_bytes[first]) ++first;
    if (first == total) return Box{Point{0, 0, NoZ}, Point{0, 0, NoZ}};
    int32_t last = total - 1;
    while (!m_bytes[last]) --last;

    // Rows are stored one after another, so the first and last non-zero bytes already give the row
    // range; columns need a pass over each row between.
    const int32_t firstRow = first / m_stride, lastRow = last / m_stride;
    int32_t minColumn = INT32_MAX, maxColumn = -1;
    for (int32_t row = firstRow; row <= lastRow; ++row) {
        const uint8_t* bytes = m_bytes + row * m_stride;
        int32_t lo = 0, hi = m_stride - 1;
        while (lo <= hi && !bytes[lo]) ++lo;
        // A row between the first and last may be blank.
        if (lo > hi) continue;
        while (!bytes[hi]) --hi;
        // For byte 2 holding 0x28 (bits 3 and 5), the lowest column is 16 + 3 = 19 and the highest
        // is 16 + 6 - 1 = 21.
        int32_t low = lo * 8 + std::countr_zero(bytes[lo]);
        int32_t high = hi * 8 + std::bit_width(bytes[hi]) - 1;
        if (low < minColumn) minColumn = low;
        if (high > maxColumn) maxColumn = high;
    }
    return Box{Point{minColumn, firstRow, NoZ}, Point{maxColumn + 1, lastRow + 1, NoZ}};
}

// ---------------------------------------------------------------------------------------------

template class HierarchicalBitGrid<32, FourCC("tbgr")>;
// The member bodies are defined in this source file, so another tile side needs its own
// instantiation here to link.
template class HierarchicalBitGrid<64, FourCC("trgr")>;

namespace {
const PersistClassRegistration<HierarchicalBitGrid32> g_registerGrid32;
const PersistClassRegistration<HierarchicalBitGrid64> g_registerGrid64;
}  // namespace

}  // namespace QAR
