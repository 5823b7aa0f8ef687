// Bit grids: large one-bit-per-cell masks tiled into square tiles that are each all clear, all set
// or a block of bits (terrain passability, water and road masks), and a small untiled bitmap for
// working masks.
#pragma once

#include <cstdint>

#include "QAR/crPersist.h"
#include "QAR/crPoint.h"

namespace QAR {

// Tiles of S x S cells; a cell is (a, b), a the row and b the column. Sizes are multiples of S and
// cell indices lie below them: the cell operations do not check them.
template <uint32_t S, uint32_t ClassId>
class HierarchicalBitGrid : public IPersistent {
public:
    static_assert(S == 32 || S == 64, "tiles are 32 or 64 cells wide");
    static constexpr uint32_t kTileSide = S;
    static constexpr uint32_t kClassId = ClassId;
    static constexpr uint32_t kWordsPerRow = S / 32;
    static constexpr uint32_t kBlockWords = S * kWordsPerRow;
    static constexpr uint32_t kBlockBytes = kBlockWords * 4;
    // Tile records a stream may declare: far beyond any terrain, small enough that a corrupt
    // count cannot ask for an unbounded tile array.
    static constexpr uint32_t kMaxStreamTiles = 1u << 20;

    // Tile codes of the stream; in memory a tile entry holds one of the two markers or the
    // address of the tile's block.
    enum : uint32_t { kClear = 0, kSet = 1, kBlock = 2 };

    // An empty grid without tiles, as the factory makes it for a reader to fill.
    HierarchicalBitGrid() = default;
    HierarchicalBitGrid(uint32_t rows, uint32_t columns, bool value = false);
    ~HierarchicalBitGrid() override;
    HierarchicalBitGrid(const HierarchicalBitGrid&) = delete;
    HierarchicalBitGrid& operator=(const HierarchicalBitGrid&) = delete;

    ErrorCat Persist(IPersistStream* stream) override;
    uint32_t GetClassID() override { return ClassId; }

    bool Get(uint32_t a, uint32_t b) const {
        uintptr_t tile = m_tiles[TileIndex(a, b)];
        if (tile <= kSet) return tile == kSet;
        const uint32_t* block = reinterpret_cast<const uint32_t*>(tile);
        return (block[WordIndex(a, b)] >> (b % 32)) & 1;
    }
    // Cells b .. b + 31 of row a as the bits of one word (b a multiple of 32): scans that read a
    // row word by word instead of cell by cell.
    uint32_t GetWord(uint32_t a, uint32_t b) const {
        uintptr_t tile = m_tiles[TileIndex(a, b)];
        if (tile <= kSet) return tile == kSet ? ~0u : 0u;
        return reinterpret_cast<const uint32_t*>(tile)[WordIndex(a, b)];
    }
    // The block of the tile holding cell (a, b), rows of kWordsPerRow words from the tile's first
    // row; null for a uniform tile, whose value goes to `uniform`. Readers copying whole tiles.
    const uint32_t* GetTileBlock(uint32_t a, uint32_t b, bool& uniform) const {
        const uintptr_t tile = m_tiles[TileIndex(a, b)];
        uniform = tile == kSet;
        return tile <= kSet ? nullptr : reinterpret_cast<const uint32_t*>(tile);
    }
    void Set(uint32_t a, uint32_t b, bool value);
    // Cells b0 to b1 inclusive of one row, whole words and whole tiles at a time.
    void SetRun(uint32_t row, uint32_t b0, uint32_t b1, bool value);
    // The block of the cell's tile; a uniform tile gets a new block of its value first.
    uint32_t* ExpandTile(uint32_t a, uint32_t b);
    // A block whose bits are uniform becomes its marker again.
    void CollapseTile(uint32_t index);
    void CollapseAll();
    void Fill(bool value);
    // ORs another grid of the same sizes into this one, then collapses; other sizes do nothing.
    void UnionWith(const HierarchicalBitGrid& other);
    void CopyFrom(const HierarchicalBitGrid& other);
    uint32_t Checksum() const;
    uint32_t MemoryUsed() const;

    uint32_t GetColumns() const { return m_columns; }
    uint32_t GetRows() const { return m_rows; }
    uint32_t GetTilesPerRow() const { return m_tilesPerRow; }
    uint32_t GetTileRows() const { return m_tileRows; }
    uint32_t GetTileCount() const { return m_tilesPerRow * m_tileRows; }
    // kClear, kSet or kBlock.
    uint32_t GetTileCode(uint32_t index) const {
        return m_tiles[index] <= kSet ? uint32_t(m_tiles[index]) : kBlock;
    }

private:
    uint32_t TileIndex(uint32_t a, uint32_t b) const { return (a / S) * m_tilesPerRow + b / S; }
    static uint32_t WordIndex(uint32_t a, uint32_t b) {
        return (a % S) * kWordsPerRow + (b % S) / 32;
    }
    static uint32_t* NewBlock(uint8_t fill);
    uint32_t* ExpandIndex(uint32_t index);
    void WritePiece(uint32_t row, uint32_t b0, uint32_t b1, bool value);
    void FreeTiles();
    bool AllocTiles(uint32_t rows, uint32_t columns, uint32_t tilesPerRow, uint32_t tileRows);

    uintptr_t* m_tiles = nullptr;
    uint32_t m_columns = 0;
    uint32_t m_rows = 0;
    uint32_t m_tilesPerRow = 0;
    uint32_t m_tileRows = 0;
};

using HierarchicalBitGrid32 = HierarchicalBitGrid<32, FourCC("tbgr")>;
using HierarchicalBitGrid64 = HierarchicalBitGrid<64, FourCC("trgr")>;
extern template class HierarchicalBitGrid<32, FourCC("tbgr")>;
extern template class HierarchicalBitGrid<64, FourCC("trgr")>;

// A plain bitmap with an origin, for small working masks: cell (x, y) relative to the origin is
// bit x % 8 of byte y * stride + x / 8, with stride = width / 8 + 1. Cells outside answer a default.
class BitGrid {
public:
    // size is (width, height, depth); negative extents count as 0.
    BitGrid(const Point& origin, const Point& size, uint8_t defaultValue);
    static BitGrid BitGridSized(const Point& size, uint8_t defaultValue);
    ~BitGrid();
    BitGrid(BitGrid&& other) noexcept;
    BitGrid(const BitGrid&) = delete;
    BitGrid& operator=(const BitGrid&) = delete;
    BitGrid& operator=(BitGrid&&) = delete;

    // False for a cell outside the grid.
    bool Set(int32_t x, int32_t y, bool value);
    // The bit, or the default byte for a cell outside.
    uint8_t Test(int32_t x, int32_t y) const;
    // The box of the set cells in the grid's own cell indices (the origin not added); an empty
    // grid gives both corners (0, 0, NoZ).
    Box GetBounds() const;

    const Point& GetOrigin() const { return m_origin; }
    const Point& GetSize() const { return m_size; }

private:
    // Turns (x, y) into cell indices; false when outside.
    bool Cell(int32_t& x, int32_t& y) const;

    uint8_t* m_bytes = nullptr;
    Point m_origin;
    Point m_size;
    int32_t m_stride = 0;
    uint8_t m_default = 0;
};

}  // namespace QAR
