#include "QAR/crBitGrid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "support/PersistStreams.h"

namespace QAR {
namespace {

// Every set cell of a grid, for comparing against a plain model.
template <class Grid>
std::set<std::pair<uint32_t, uint32_t>> SetCells(const Grid& g) {
    std::set<std::pair<uint32_t, uint32_t>> cells;
    for (uint32_t a = 0; a < g.GetRows(); ++a)
        for (uint32_t b = 0; b < g.GetColumns(); ++b)
            if (g.Get(a, b)) cells.insert({a, b});
    return cells;
}

TEST(HierarchicalBitGridTest, NewGridIsUniform) {
    HierarchicalBitGrid64 clear(128, 192);
    EXPECT_EQ(clear.GetTilesPerRow(), 3u);
    EXPECT_EQ(clear.GetTileRows(), 2u);
    EXPECT_TRUE(SetCells(clear).empty());
    EXPECT_EQ(clear.MemoryUsed(), 6 * sizeof(uintptr_t));

    HierarchicalBitGrid64 set(64, 64, true);
    EXPECT_EQ(set.GetTileCode(0), HierarchicalBitGrid64::kSet);
    EXPECT_TRUE(set.Get(63, 0));

    HierarchicalBitGrid32 grid32(64, 32);
    EXPECT_EQ(grid32.GetTileCount(), 2u);
    EXPECT_FALSE(grid32.Get(40, 31));
}

TEST(HierarchicalBitGridTest, SetExpandsAndCollapseShrinks) {
    HierarchicalBitGrid64 g(128, 128);
    // Clearing in a clear tile and setting in a set one allocate nothing.
    g.Set(5, 5, false);
    EXPECT_EQ(g.GetTileCode(0), HierarchicalBitGrid64::kClear);

    g.Set(70, 100, true);  // tile (1, 1): row 70 % 64 = 6, column 100 % 64 = 36
    EXPECT_EQ(g.GetTileCode(3), HierarchicalBitGrid64::kBlock);
    EXPECT_EQ(g.MemoryUsed(), 4 * sizeof(uintptr_t) + 512);
    uint32_t* block = g.ExpandTile(70, 100);
    EXPECT_EQ(block[2 * 6 + 1], 1u << 4);
    EXPECT_TRUE(g.Get(70, 100));
    EXPECT_FALSE(g.Get(70, 101));

    g.Set(70, 100, false);  // a block of zeros stays until collapsed
    EXPECT_EQ(g.GetTileCode(3), HierarchicalBitGrid64::kBlock);
    g.CollapseTile(3);
    EXPECT_EQ(g.GetTileCode(3), HierarchicalBitGrid64::kClear);

    // Expanding a set tile gives a block of ones; a block that is all ones collapses to set.
    g.Fill(true);
    block = g.ExpandTile(0, 0);
    EXPECT_EQ(block[0], 0xFFFFFFFFu);
    EXPECT_EQ(block[127], 0xFFFFFFFFu);
    g.Set(3, 3, false);
    g.CollapseAll();
    EXPECT_EQ(g.GetTileCode(0), HierarchicalBitGrid64::kBlock);
    g.Set(3, 3, true);
    g.CollapseAll();
    EXPECT_EQ(g.GetTileCode(0), HierarchicalBitGrid64::kSet);
    EXPECT_EQ(g.MemoryUsed(), 4 * sizeof(uintptr_t));
}

TEST(HierarchicalBitGridTest, SetRunMatchesCellByCell) {
    // Runs that start and end inside, on and across tile and word borders.
    struct Run {
        uint32_t row, b0, b1;
        bool value;
    } runs[] = {{0, 0, 0, true},     {1, 5, 20, true},    {2, 30, 33, true},
                {3, 0, 63, true},    {4, 10, 200, true},  {5, 64, 191, true},
                {6, 63, 64, true},   {7, 0, 255, true},   {7, 31, 32, false},
                {7, 100, 163, false}, {8, 33, 95, true},   {9, 255, 255, true},
                {7, 0, 255, false},  {10, 20, 10, true}};
    HierarchicalBitGrid64 g64(64, 256);
    HierarchicalBitGrid32 g32(64, 256);
    std::set<std::pair<uint32_t, uint32_t>> model;
    for (const Run& r : runs) {
        g64.SetRun(r.row, r.b0, r.b1, r.value);
        g32.SetRun(r.row, r.b0, r.b1, r.value);
        for (uint32_t b = r.b0; b <= r.b1; ++b) {
            if (r.value)
                model.insert({r.row, b});
            else
                model.erase({r.row, b});
        }
        ASSERT_EQ(SetCells(g64), model) << r.row << " " << r.b0 << ".." << r.b1;
        ASSERT_EQ(SetCells(g32), model) << r.row << " " << r.b0 << ".." << r.b1;
    }
}

TEST(HierarchicalBitGridTest, SetRunOverUniformTilesAllocatesNothing) {
    HierarchicalBitGrid64 g(128, 256, true);
    g.SetRun(70, 64, 127, true);   // one whole tile row of a set tile
    g.SetRun(71, 0, 255, true);    // several whole tiles
    g.SetRun(72, 130, 140, true);  // a piece inside a set tile
    for (uint32_t i = 0; i < g.GetTileCount(); ++i)
        EXPECT_EQ(g.GetTileCode(i), HierarchicalBitGrid64::kSet);

    g.Fill(false);
    g.SetRun(3, 0, 255, false);
    for (uint32_t i = 0; i < g.GetTileCount(); ++i)
        EXPECT_EQ(g.GetTileCode(i), HierarchicalBitGrid64::kClear);
    EXPECT_EQ(g.MemoryUsed(), 8 * sizeof(uintptr_t));
}

TEST(HierarchicalBitGridTest, UnionWith) {
    HierarchicalBitGrid64 a(128, 128), b(128, 128);
    a.Set(1, 1, true);          // tile 0: blocks in both
    b.Set(2, 2, true);
    b.ExpandTile(0, 64);        // tile 1: a block of zeros in b, clear in a
    b.SetRun(64, 0, 63, true);  // tile 2: a block in b only
    a.Set(100, 100, true);      // tile 3: a block in a only

    auto expected = SetCells(a);
    for (auto c : SetCells(b)) expected.insert(c);
    a.UnionWith(b);
    EXPECT_EQ(SetCells(a), expected);
    EXPECT_EQ(a.GetTileCode(1), HierarchicalBitGrid64::kClear);  // collapsed afterwards

    // A set tile of the other grid replaces a block.
    HierarchicalBitGrid64 full(128, 128, true);
    a.UnionWith(full);
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(a.GetTileCode(i), HierarchicalBitGrid64::kSet);

    // Grids of other sizes are left alone.
    HierarchicalBitGrid64 small(64, 64, false), wide(64, 128, true);
    small.UnionWith(wide);
    EXPECT_EQ(small.GetTileCode(0), HierarchicalBitGrid64::kClear);
}

TEST(HierarchicalBitGridTest, CopyFromDuplicatesBlocks) {
    HierarchicalBitGrid64 a(128, 64);
    a.Set(70, 3, true);
    HierarchicalBitGrid64 b(64, 64, true);
    b.CopyFrom(a);
    EXPECT_EQ(b.GetRows(), 128u);
    EXPECT_EQ(SetCells(b), SetCells(a));
    a.Set(70, 3, false);  // the copy has its own block
    EXPECT_TRUE(b.Get(70, 3));
    HierarchicalBitGrid64 empty;
    b.CopyFrom(empty);
    EXPECT_EQ(b.GetTileCount(), 0u);
}

TEST(HierarchicalBitGridTest, Checksum) {
    // Four rounds of rotate-right-then-XOR with 0x12345678 from 0x6F3E125D.
    EXPECT_EQ(HierarchicalBitGrid64(128, 128).Checksum(), 0xCB160330u);
    EXPECT_EQ(HierarchicalBitGrid64().Checksum(), 0x6F3E125Du);

    // A block of zeros differs from a clear tile; the same cells give the same sum.
    HierarchicalBitGrid64 a(64, 64), b(64, 64);
    a.ExpandTile(0, 0);
    EXPECT_NE(a.Checksum(), b.Checksum());
    a.Set(9, 40, true);
    b.Set(9, 40, true);
    EXPECT_EQ(a.Checksum(), b.Checksum());
    b.Set(9, 41, true);
    EXPECT_NE(a.Checksum(), b.Checksum());
}

using TestSupport::Hex;
using TestSupport::ReadPersisted;
using TestSupport::WritePersisted;

std::string U32(uint32_t v) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += char(v >> (8 * i));
    return bytes;
}

template <class Grid>
std::string Saved(Grid& g) {
    return WritePersisted([&](IPersistStream* s) { ASSERT_EQ(g.Persist(s), nullptr); });
}

TEST(HierarchicalBitGridTest, NewGridPersistsAsHeaderAndClearCodes) {
    HierarchicalBitGrid32 g(32, 64);
    EXPECT_EQ(Hex(Saved(g)),
              "40 00 00 00 20 00 00 00 02 00 00 00 01 00 00 00 20 00 00 00 "
              "00 00 00 00 00 00 00 00");
}

TEST(HierarchicalBitGridTest, StreamRoundTrip) {
    HierarchicalBitGrid64 g(128, 192);
    g.Fill(true);
    g.Set(5, 70, false);          // tile 1: a block
    g.SetRun(100, 0, 63, false);  // tile 3: a block
    g.ExpandTile(127, 191);       // tile 5: a block of ones stays a block on the stream
    std::string bytes = Saved(g);
    ASSERT_EQ(bytes.size(), 20 + 6 * 4 + 3 * 512u);
    EXPECT_EQ(bytes.substr(16, 4), U32(64));
    EXPECT_EQ(bytes.substr(20, 8), U32(1) + U32(2));

    // Through the factory, as a realm file holds it.
    std::string withId = WritePersisted([&](IPersistStream* s) {
        IPersistent* p = &g;
        ASSERT_EQ(s->PersistObject(p), nullptr);
    });
    EXPECT_EQ(withId, U32(FourCC("trgr")) + bytes);
    auto in = ReadPersisted(withId);
    HierarchicalBitGrid64* read = nullptr;
    ASSERT_EQ(PersistObjectAs(in.Get(), read), nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(SetCells(*read), SetCells(g));
    EXPECT_EQ(read->Checksum(), g.Checksum());
    EXPECT_EQ(read->GetTileCode(5), HierarchicalBitGrid64::kBlock);
    delete read;

    // Reading into a grid that already has tiles replaces them.
    HierarchicalBitGrid32 small(64, 64, true);
    small.Set(1, 1, false);
    HierarchicalBitGrid32 other(32, 32);
    auto in32 = ReadPersisted(Saved(other));
    ASSERT_EQ(small.Persist(in32.Get()), nullptr);
    EXPECT_EQ(small.GetTileCount(), 1u);
    EXPECT_TRUE(SetCells(small).empty());
}

TEST(HierarchicalBitGridTest, ReaderTakesAnyOtherCodeAsABlock) {
    std::string bytes = U32(32) + U32(32) + U32(1) + U32(1) + U32(99) + U32(7) +
                        std::string(4, '\xFF') + std::string(124, '\0');
    auto in = ReadPersisted(bytes);
    HierarchicalBitGrid32 g;
    ASSERT_EQ(g.Persist(in.Get()), nullptr);
    EXPECT_EQ(g.GetTileCode(0), HierarchicalBitGrid32::kBlock);
    EXPECT_TRUE(g.Get(0, 31));
    EXPECT_FALSE(g.Get(1, 0));
}

TEST(HierarchicalBitGridTest, InconsistentHeadersAreRefused) {
    struct Case {
        const char* name;
        uint32_t columns, rows, tilesPerRow, tileRows;
    } cases[] = {
        {"more tiles than columns hold", 64, 64, 2, 1},
        {"fewer tile rows than rows hold", 64, 128, 1, 1},
        {"columns beyond the last tile", 100, 64, 1, 1},
        {"rows beyond the last tile", 64, 127, 1, 1},
        {"huge counts that multiply past 32 bits", 0xFFFFFFC0u, 0xFFFFFFC0u, 0x3FFFFFFu, 0x3FFFFFFu},
        {"more tiles than any terrain", 1u << 20, 1u << 20, 1u << 14, 1u << 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes =
            U32(c.columns) + U32(c.rows) + U32(c.tilesPerRow) + U32(c.tileRows) + U32(64);
        auto in = ReadPersisted(bytes);
        HierarchicalBitGrid64 g(64, 64, true);
        EXPECT_EQ(g.Persist(in.Get()), Err::PersistError);
        EXPECT_EQ(g.GetTileCode(0), HierarchicalBitGrid64::kSet);  // left as it was
    }
}

TEST(HierarchicalBitGridTest, ShortStreamStopsWithBlockError) {
    HierarchicalBitGrid64 g(128, 128);
    g.Set(70, 70, true);
    std::string bytes = Saved(g);
    for (size_t cut : {size_t(3), size_t(19), size_t(27), size_t(40), bytes.size() - 1}) {
        SCOPED_TRACE(cut);
        auto in = ReadPersisted(bytes.substr(0, cut));
        HierarchicalBitGrid64 read;
        EXPECT_EQ(read.Persist(in.Get()), Err::BlockError);
    }
}

TEST(BitGridTest, SetAndTestRelativeToTheOrigin) {
    BitGrid g(Point{100, -50, NoZ}, Point{20, 10, 1}, 7);
    // Outside on every side: the default, and Set refuses.
    struct Cell {
        int32_t x, y;
    } outside[] = {{99, -50}, {100, -51}, {120, -50}, {100, -40}, {INT32_MIN, 0}};
    for (const Cell& c : outside) {
        EXPECT_EQ(g.Test(c.x, c.y), 7) << c.x << "," << c.y;
        EXPECT_FALSE(g.Set(c.x, c.y, true)) << c.x << "," << c.y;
    }
    EXPECT_EQ(g.Test(100, -50), 0);
    EXPECT_TRUE(g.Set(100, -50, true));
    EXPECT_TRUE(g.Set(119, -41, true));
    EXPECT_EQ(g.Test(100, -50), 1);
    EXPECT_EQ(g.Test(119, -41), 1);
    EXPECT_EQ(g.Test(101, -50), 0);
    EXPECT_TRUE(g.Set(100, -50, false));
    EXPECT_EQ(g.Test(100, -50), 0);

    BitGrid none = BitGrid::BitGridSized(Point{-3, 5, 0}, 1);
    EXPECT_FALSE(none.Set(0, 0, true));
    EXPECT_EQ(none.Test(0, 0), 1);
}

TEST(BitGridTest, GetBounds) {
    const Box empty{Point{0, 0, NoZ}, Point{0, 0, NoZ}};
    BitGrid g = BitGrid::BitGridSized(Point{40, 30, 1}, 0);
    EXPECT_EQ(g.GetBounds().min, empty.min);
    EXPECT_EQ(g.GetBounds().max, empty.max);

    g.Set(13, 7, true);
    EXPECT_EQ(g.GetBounds().min, (Point{13, 7, NoZ}));
    EXPECT_EQ(g.GetBounds().max, (Point{14, 8, NoZ}));

    // Columns from different rows; the origin is not added.
    BitGrid h(Point{1000, 1000, 0}, Point{40, 30, 1}, 0);
    h.Set(1000 + 30, 1000 + 2, true);
    h.Set(1000 + 9, 1000 + 5, true);
    h.Set(1000 + 39, 1000 + 29, true);
    h.Set(1000 + 0, 1000 + 29, true);
    EXPECT_EQ(h.GetBounds().min, (Point{0, 2, NoZ}));
    EXPECT_EQ(h.GetBounds().max, (Point{40, 30, NoZ}));
}

}  // namespace
}  // namespace QAR
