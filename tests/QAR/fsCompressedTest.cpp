/*
 * Tests the page-wise compressed blocks and the file system that decodes such files as it opens
 * them. A stored file is a header, a table of little-endian page offsets and then the pages, each
 * compressed by itself or kept raw when that saves nothing. Most tests push bytes through Compress
 * into a memory block, look at or damage the stored bytes, and read them back with Decompress.
 * Zlib files are also compared with one built by hand and exchanged with Python. The compressed
 * block has to be flushed or released before the memory beneath it is read, because only then is
 * the stored file complete.
 */
#include "QAR/fsCompressed.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QAR/fsBlockStream.h"
#include "QAR/fsLZIS.h"
#include "QAR/fsLZSS.h"
#include "QAR/fsNative.h"
#include "QAR/memBlock.h"
#include "support/SampleData.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

using Bytes = std::vector<uint8_t>;

// Assembles the value byte by byte, so the result does not depend on the byte order of the host.
// The at() calls throw on a file that is too short, which fails the test instead of reading past
// the end.
uint32_t Le32(const Bytes& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 | uint32_t(b.at(at + 3)) << 24;
}
void SetLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

Bytes BlockBytes(IBlock* block) {
    Bytes out(block->GetSize());
    // A read into an empty vector would pass a data pointer that may be null, so an empty block is
    // not read at all.
    if (!out.empty()) {
        EXPECT_EQ(block->Read(0, out.data(), uint32_t(out.size())), nullptr);
    }
    return out;
}

RCPtr<CMemBlock> BlockOf(const Bytes& bytes) {
    RCPtr<CMemBlock> block = CreateMemBlock(4096);
    // The size is set first because a block's Write does not grow it.
    EXPECT_EQ(block->SetSize(uint32_t(bytes.size())), nullptr);
    if (!bytes.empty()) {
        EXPECT_EQ(block->Write(0, bytes.data(), uint32_t(bytes.size())), nullptr);
    }
    return block;
}

// The codecs and methods under test, each with its creator.
struct Codec {
    const char* name;
    ErrorCat (*create)(RCPtr<IBlock>&, IBlock*);
    ErrorCat (*open)(RCPtr<IBlock>&, IBlock*);
    // Also the offset of the page table: entry i lies at headerSize + 4 * i. The formats with 14
    // have two more bytes after tag, size and page size; byte 12 holds the LZIS method or the LZSS
    // parameter.
    uint32_t headerSize;
};
// The three wrappers fix the method argument so that each LZIS method fits the two-argument create
// pointer of Codec.
ErrorCat CreateLZIS1(RCPtr<IBlock>& out, IBlock* target) { return CreateLZISBlock(out, target, 1); }
ErrorCat CreateLZIS2(RCPtr<IBlock>& out, IBlock* target) { return CreateLZISBlock(out, target, 2); }
ErrorCat CreateLZIS3(RCPtr<IBlock>& out, IBlock* target) { return CreateLZISBlock(out, target, 3); }
// Tests pick entries by position: 0 is zlib, 1 is lzss and 3 is LZIS with method 2. Add new codecs
// at the end, or those tests will run against another format.
const Codec kCodecs[] = {{"zlib", CreateZlibBlock, OpenZlibBlock, 12},
                         {"lzss", CreateLZSSBlock, OpenLZSSBlock, 14},
                         {"lzis1", CreateLZIS1, OpenLZISBlock, 14},
                         {"lzis2", CreateLZIS2, OpenLZISBlock, 14},
                         {"lzis3", CreateLZIS3, OpenLZISBlock, 14}};

// Writes data through a write stream over a new compressed file, the way savegames are written.
Bytes Compress(const Codec& codec, const Bytes& data) {
    RCPtr<CMemBlock> stored = CreateMemBlock(4096);
    RCPtr<IBlock> block;
    EXPECT_EQ(codec.create(block, stored.Get()), nullptr);
    {
        // The inner scope ends the stream before the size is checked and before the block is
        // released, so nothing can still be on its way through the stream.
        RCPtr<CWriteBlockStream> stream = CreateWriteBlockStream(block.Get());
        EXPECT_EQ(stream->Write(data.data(), uint32_t(data.size())), nullptr);
    }
    EXPECT_EQ(block->GetSize(), data.size());
    // There is no Flush here: releasing the block has to finish the file, and the stored bytes are
    // read only afterwards.
    block.Reset();
    return BlockBytes(stored.Get());
}

// Returns the error of opening or of reading unchanged, so callers can check its category and then
// SlotText. When opening fails, out keeps its former content; an empty file gives an empty out
// without a read.
ErrorCat Decompress(const Codec& codec, const Bytes& stored, Bytes& out) {
    // Declared before the block that reads from it, so it is destroyed after it.
    RCPtr<CMemBlock> source = BlockOf(stored);
    RCPtr<IBlock> block;
    if (ErrorCat err = codec.open(block, source.Get())) return err;
    out.assign(block->GetSize(), 0);
    if (out.empty()) return nullptr;
    return block->Read(0, out.data(), uint32_t(out.size()));
}

// A std::string must not be built from a null pointer, so a missing error slot becomes an empty
// text.
std::string SlotText() { return FindThreadErrorSlot() ? FindThreadErrorSlot() : ""; }

}  // namespace

TEST(PageCompress, ZlibFileLayoutOfThreePages) {
    // 0x25000 bytes make two full pages of 0x10000 and a last one of 0x5000.
    const Bytes data = TestSupport::TextLikeBytes(0x25000);
    const Bytes stored = Compress(kCodecs[0], data);
    EXPECT_EQ(Le32(stored, 0), kTagZLIB);
    EXPECT_EQ(std::string(stored.begin(), stored.begin() + 4), "ZLIB");
    EXPECT_EQ(Le32(stored, 4), 0x25000u);
    EXPECT_EQ(Le32(stored, 8), 0x10000u);
    EXPECT_EQ(Le32(stored, 12), 24u);  // table of 3 at 12, data from 24
    EXPECT_LT(Le32(stored, 12), Le32(stored, 16));
    EXPECT_LT(Le32(stored, 16), Le32(stored, 20));
    EXPECT_LT(Le32(stored, 20), stored.size());
    // The last page holds 0x5000 bytes: decoding it alone gives exactly those.
    Bytes last(0x10000);
    // uncompress takes the room available in length and leaves the decoded count there. With room
    // for a whole page, a last page that had been padded would show up as a wrong count.
    uLongf length = last.size();
    ASSERT_EQ(uncompress(last.data(), &length, stored.data() + Le32(stored, 20), stored.size() - Le32(stored, 20)), Z_OK);
    EXPECT_EQ(length, 0x5000u);
    EXPECT_TRUE(std::equal(last.begin(), last.begin() + 0x5000, data.begin() + 0x20000));
}

TEST(PageCompress, IncompressiblePagesAreStoredRaw) {
    for (const Codec& codec : kCodecs) {
        // With 0x8000-byte LZSS pages these 65636 bytes make (65635 / 32768) + 1 = 3 pages, the
        // last of 100 bytes; with 0x10000-byte zlib pages they make two.
        const Bytes data = TestSupport::RandomBytes(0x10000 + 100);
        const Bytes stored = Compress(codec, data);
        const uint32_t pageSize = Le32(stored, 8);
        const uint32_t pages = (uint32_t(data.size()) - 1) / pageSize + 1;
        for (uint32_t i = 0; i < pages; ++i) {
            const uint32_t start = Le32(stored, codec.headerSize + 4 * i);
            // The table has no closing entry, so the last page ends where the file ends.
            const uint32_t end = i + 1 < pages ? Le32(stored, codec.headerSize + 4 * (i + 1)) : uint32_t(stored.size());
            // A stored length equal to the page's plain length is what marks a page as raw, so
            // lengths are checked before contents.
            const uint32_t expected = i + 1 < pages ? pageSize : uint32_t(data.size()) - i * pageSize;
            ASSERT_EQ(end - start, expected) << codec.name << " page " << i;
            EXPECT_TRUE(std::equal(stored.begin() + start, stored.begin() + end, data.begin() + i * pageSize));
        }
        Bytes back;
        ASSERT_EQ(Decompress(codec, stored, back), nullptr) << codec.name;
        EXPECT_EQ(back, data) << codec.name;
    }
}

TEST(PageCompress, RoundTripsEveryCodecAndKindOfData) {
    // The inputs cover a partial last page, long runs of one value, pages that stay raw, a single
    // byte and no data at all.
    const std::vector<Bytes> inputs = {TestSupport::TextLikeBytes(0x23456), Bytes(0x18000, 0),
                                       TestSupport::RandomBytes(0x9000), TestSupport::TextLikeBytes(1), Bytes()};
    for (const Codec& codec : kCodecs) {
        for (const Bytes& data : inputs) {
            const Bytes stored = Compress(codec, data);
            Bytes back;
            ASSERT_EQ(Decompress(codec, stored, back), nullptr) << codec.name << " " << data.size();
            ASSERT_EQ(back, data) << codec.name << " " << data.size();
        }
        // Text-like data shrinks; an empty file is only its header.
        EXPECT_LT(Compress(codec, inputs[0]).size(), inputs[0].size() / 2) << codec.name;
        EXPECT_EQ(Compress(codec, Bytes()).size(), codec.headerSize) << codec.name;
    }
}

TEST(PageCompress, PiecewiseReadsAndWritesAcrossPages) {
    const Bytes data = TestSupport::TextLikeBytes(0x20000);
    RCPtr<CMemBlock> stored = CreateMemBlock(4096);
    RCPtr<IBlock> block;
    ASSERT_EQ(CreateLZSSBlock(block, stored.Get()), nullptr);
    // Writes stay inside the current size, so the whole length is set before the first piece is
    // written.
    ASSERT_EQ(block->SetSize(uint32_t(data.size())), nullptr);
    // Odd-sized pieces that straddle page borders.
    for (uint32_t at = 0; at < data.size(); at += 3001) {
        // The last piece starts at 129043 and is cut to the 2029 bytes that remain of 131072.
        const uint32_t n = std::min<uint32_t>(3001, uint32_t(data.size()) - at);
        ASSERT_EQ(block->Write(at, data.data() + at, n), nullptr);
    }
    // Two bytes at the last position would end one past the size, so the write is refused.
    EXPECT_EQ(block->Write(uint32_t(data.size()) - 1, data.data(), 2), Err::BlockError);
    ASSERT_EQ(block->Flush(), nullptr);
    Bytes piece(5000);
    // Starts at 32667, so 101 bytes come from the first page and 4899 from the second.
    ASSERT_EQ(block->Read(0x7FFF - 100, piece.data(), 5000), nullptr);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + 0x7FFF - 100));
    EXPECT_EQ(block->Read(uint32_t(data.size()) - 10, piece.data(), 11), Err::BlockError);
    EXPECT_EQ(SlotText(), "Block Error -> boundary check error");

    // Shrinking cuts the stored data; growing again reads zeros where nothing was written.
    ASSERT_EQ(block->SetSize(0x9000), nullptr);
    ASSERT_EQ(block->SetSize(0x11000), nullptr);
    block.Reset();
    Bytes back;
    ASSERT_EQ(Decompress(kCodecs[1], BlockBytes(stored.Get()), back), nullptr);
    ASSERT_EQ(back.size(), 0x11000u);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 0x9000, data.begin()));
    EXPECT_EQ(back[0x9000], 0);
    EXPECT_EQ(back[0x10FFF], 0);
}

TEST(PageCompress, RewritingAMiddlePageKeepsTheOthersByteIdentical) {
    const Bytes data = TestSupport::TextLikeBytes(0x8000 * 3);
    const Bytes before = Compress(kCodecs[1], data);
    // Cuts one stored page out of a three-page LZSS file: the table starts at 14, and page 2 runs
    // to the end of the file.
    auto page = [](const Bytes& stored, int i) {
        const uint32_t start = Le32(stored, 14 + 4 * size_t(i));
        const uint32_t end = i < 2 ? Le32(stored, 14 + 4 * size_t(i + 1)) : uint32_t(stored.size());
        return Bytes(stored.begin() + start, stored.begin() + end);
    };
    RCPtr<CMemBlock> stored = BlockOf(before);
    RCPtr<IBlock> block;
    ASSERT_EQ(OpenLZSSBlock(block, stored.Get()), nullptr);
    // Noise in the middle page makes its stored form longer.
    const Bytes noise = TestSupport::RandomBytes(64);
    // Changes 64 bytes well inside the second page. The rest of that page must survive, so it has
    // to be decoded, altered and encoded again as a whole.
    ASSERT_EQ(block->Write(0x8000 + 1000, noise.data(), 64), nullptr);
    block.Reset();
    const Bytes after = BlockBytes(stored.Get());
    // Pages 0 and 2 must keep their exact stored bytes: a longer middle page may shift the third
    // one but must not cause it to be changed.
    EXPECT_EQ(page(after, 0), page(before, 0));
    EXPECT_EQ(page(after, 2), page(before, 2));
    EXPECT_NE(page(after, 1), page(before, 1));
    EXPECT_GT(Le32(after, 22), Le32(before, 22));  // the third page moved
    Bytes back;
    ASSERT_EQ(Decompress(kCodecs[1], after, back), nullptr);
    Bytes expected = data;
    std::copy(noise.begin(), noise.end(), expected.begin() + 0x8000 + 1000);
    EXPECT_EQ(back, expected);
}

// The zlib file of data built by hand: header, page table, then each page compressed alone at the
// default level, or raw when that does not make it shorter.
Bytes ZlibFileByHand(const Bytes& data) {
    const uint32_t pageSize = kZlibPageSize;
    const uint32_t pages = data.empty() ? 1 : uint32_t((data.size() - 1) / pageSize + 1);
    // Reserves header and table, so the first page is appended right behind them; three pages give
    // 12 + 12 = 24.
    Bytes out(12 + 4 * size_t(pages));
    SetLe32(out, 0, kTagZLIB);
    SetLe32(out, 4, uint32_t(data.size()));
    SetLe32(out, 8, pageSize);
    for (uint32_t i = 0; i < pages && !data.empty(); ++i) {
        // The current end of the file is this page's offset, so the entry has to be set before the
        // page is appended.
        SetLe32(out, 12 + 4 * size_t(i), uint32_t(out.size()));
        const size_t start = size_t(i) * pageSize;
        const size_t n = std::min<size_t>(pageSize, data.size() - start);
        // compressBound gives room for the worst case, so compress2 cannot fail for lack of space
        // even on noise.
        Bytes packed(compressBound(uLong(n)));
        uLongf length = packed.size();
        EXPECT_EQ(compress2(packed.data(), &length, data.data() + start, uLong(n), Z_DEFAULT_COMPRESSION), Z_OK);
        // An equal length also goes raw: a reader takes a page stored at its plain length as raw,
        // so a compressed page of that length would be misread.
        if (length >= n) out.insert(out.end(), data.begin() + long(start), data.begin() + long(start + n));
        else out.insert(out.end(), packed.begin(), packed.begin() + long(length));
    }
    return out;
}

// Pages of text, zeros and noise (stored raw), so that pages in flight finish out of order.
Bytes MixedPages(uint32_t pages) {
    Bytes data;
    for (uint32_t i = 0; i < pages; ++i) {
        // The seed i + 1 gives each text or noise page its own content, so swapped pages would be
        // noticed. The third kind repeats the page number: page 2 is full of the byte 2, page 5 of
        // the byte 5.
        const Bytes page = i % 3 == 0 ? TestSupport::TextLikeBytes(kZlibPageSize, i + 1)
                           : i % 3 == 1 ? TestSupport::RandomBytes(kZlibPageSize, i + 1)
                                        : Bytes(kZlibPageSize, uint8_t(i));
        data.insert(data.end(), page.begin(), page.end());
    }
    return data;
}

TEST(PageCompress, AppendedPagesCompressedBesideTheWriterGiveTheBytesOfOneAtATime) {
    // Written in single values, as a savegame is, over many pages and a partial last one.
    Bytes data = MixedPages(40);
    // The 1234 extra bytes form a 41st, partial page, which is finished only when the writing
    // ends.
    const Bytes tail = TestSupport::TextLikeBytes(1234);
    data.insert(data.end(), tail.begin(), tail.end());
    RCPtr<CMemBlock> stored = CreateMemBlock(4096);
    {
        RCPtr<IBlock> block;
        ASSERT_EQ(CreateZlibBlock(block, stored.Get()), nullptr);
        RCPtr<CWriteBlockStream> stream = CreateWriteBlockStream(block.Get());
        // Since 1234 is not a multiple of 4, the last write carries just 2 bytes.
        for (size_t at = 0; at < data.size(); at += 4) {
            const uint32_t n = uint32_t(std::min<size_t>(4, data.size() - at));
            ASSERT_EQ(stream->Write(data.data() + at, n), nullptr);
        }
    }
    // The comparison is byte for byte, so it also fixes page order, offsets and compression level,
    // not only the decoded content.
    EXPECT_EQ(BlockBytes(stored.Get()), ZlibFileByHand(data));
}

TEST(PageCompress, ReadsRewritesAndCutsAmongPagesInFlight) {
    const Bytes data = MixedPages(24);
    RCPtr<CMemBlock> stored = CreateMemBlock(4096);
    RCPtr<IBlock> block;
    ASSERT_EQ(CreateZlibBlock(block, stored.Get()), nullptr);
    // Sets all 24 pages at once; appending below fills them in order, and the last two are never
    // written.
    ASSERT_EQ(block->SetSize(uint32_t(data.size())), nullptr);
    const uint32_t page = kZlibPageSize;
    auto append = [&](uint32_t from, uint32_t to) {
        // A failed ASSERT here leaves only the lambda, and the test itself carries on after the
        // call.
        for (uint32_t p = from; p < to; ++p) ASSERT_EQ(block->Write(p * page, data.data() + size_t(p) * page, page), nullptr);
    };
    Bytes expected = data;
    append(0, 12);
    // A read from the last page written into the next, not yet written (zeros), leaves the last
    // page in flight; a read of it sees its bytes.
    Bytes piece(300);
    // Takes 100 bytes from the end of page 11 and 200 from the start of page 12.
    ASSERT_EQ(block->Read(12 * page - 100, piece.data(), 300), nullptr);
    EXPECT_TRUE(std::equal(piece.begin(), piece.begin() + 100, data.begin() + 12 * page - 100));
    EXPECT_EQ(Bytes(piece.begin() + 100, piece.end()), Bytes(200, 0));
    // Lies wholly in page 11, the last one written, and must return its bytes even though nothing
    // has been flushed.
    ASSERT_EQ(block->Read(11 * page + 5, piece.data(), 300), nullptr);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + 11 * page + 5));
    append(12, 18);
    // A rewrite of an earlier page in the middle of the appending.
    const Bytes noise = TestSupport::RandomBytes(700, 99);
    // Page 13 is already behind the writer, which has reached page 18, so this is a rewrite and
    // not an append.
    ASSERT_EQ(block->Write(13 * page + 50, noise.data(), 700), nullptr);
    std::copy(noise.begin(), noise.end(), expected.begin() + 13 * page + 50);
    append(18, 22);
    // A cut inside the appended pages, then growing again to the end of the cut page: zeros
    // after the cut. (Pages grown past it would stay unwritten, stored empty.)
    ASSERT_EQ(block->SetSize(20 * page + 10), nullptr);
    ASSERT_EQ(block->SetSize(21 * page), nullptr);
    expected.resize(21 * size_t(page));
    std::fill(expected.begin() + 20 * page + 10, expected.end(), 0);
    // Checked twice: through the block after a flush, and as stored bytes after its release.
    // Equality with the hand-built file also shows that no bytes of the dropped or rewritten pages
    // remain in it.
    ASSERT_EQ(block->Flush(), nullptr);
    EXPECT_EQ(BlockBytes(block.Get()), expected);
    block.Reset();
    EXPECT_EQ(BlockBytes(stored.Get()), ZlibFileByHand(expected));
}

TEST(PageCompress, HeaderChecks) {
    // Three LZSS pages: the table takes bytes 14 to 25 and the data starts at 26. Each case below
    // changes a copy of this file.
    const Bytes good = Compress(kCodecs[1], TestSupport::TextLikeBytes(0x8000 * 3));
    struct Case {
        const char* what;
        Bytes stored;
        const char* text;
    };
    std::vector<Case> cases;
    // One byte less than the 12 that tag, size and page size take.
    cases.push_back({"short", Bytes(good.begin(), good.begin() + 11),
                     "Invalid Format -> the block is too small to be a valid PageCompressBlock"});
    Bytes b = good;
    b[0] = 'X';
    cases.push_back({"tag", b, "Invalid Format -> not matching signature"});
    b = good;
    // The first entry must point right behind the table, at 14 + 12 = 26, so 30 is refused.
    SetLe32(b, 14, 30);
    cases.push_back({"first entry", b, "Invalid Format -> <>"});
    b = good;
    // The second entry points one byte past the end of the file. The expected texts are exact,
    // spelling included, so a message and its case here have to change together.
    SetLe32(b, 18, uint32_t(good.size()) + 1);
    cases.push_back({"beyond", b, "Invalid Format -> page offeset exseeds block size"});
    b = good;
    // Places the third page one byte before the second, which would give the second a negative
    // length.
    SetLe32(b, 22, Le32(good, 18) - 1);
    cases.push_back({"order", b, "Invalid Format -> pages must be ordered subsequently"});
    b = good;
    // Pages of one byte mean 4294967295 table entries, nearly 16 GiB, a size that no longer fits
    // in 32 bits. The count must be refused and not wrap around to a small table.
    SetLe32(b, 4, 0xFFFFFFFF);
    SetLe32(b, 8, 1);
    cases.push_back({"huge table", b, "Invalid Format -> <>"});
    b = good;
    // The page count comes from a division by the page size, so zero has to be refused before it
    // is computed.
    SetLe32(b, 8, 0);
    cases.push_back({"page size", b, "Invalid Format -> page size 0 is not supported"});
    for (const Case& c : cases) {
        Bytes out;
        EXPECT_EQ(Decompress(kCodecs[1], c.stored, out), Err::InvalidFormat) << c.what;
        EXPECT_EQ(SlotText(), c.text) << c.what;
    }

    // LZIS: method byte 4 does not open.
    Bytes lzis = Compress(kCodecs[3], TestSupport::TextLikeBytes(100));
    lzis[12] = 4;
    Bytes out;
    EXPECT_EQ(Decompress(kCodecs[3], lzis, out), Err::InvalidFormat);
    EXPECT_EQ(SlotText(), "Invalid Format -> invalid LZIS compression method");

    // A 12-byte LZSS file is an empty file without a table.
    const Bytes empty = {'L', 'Z', 'S', 'S', 0, 0, 0, 0, 0, 0x80, 0, 0};
    ASSERT_EQ(Decompress(kCodecs[1], empty, out), nullptr);
    EXPECT_TRUE(out.empty());

    // A stored page longer than the page size is refused when read.
    Bytes tiny = Compress(kCodecs[1], Bytes(10, 'a'));
    // Ten bytes in pages of 4 would need a table up to offset 26, but the single entry still says
    // 18, so opening already fails.
    SetLe32(tiny, 8, 4);  // P = 4: three pages declared, table and data no longer agree
    EXPECT_EQ(Decompress(kCodecs[1], tiny, out), Err::InvalidFormat);
    Bytes one = Compress(kCodecs[1], Bytes(100, 'a'));
    // The page's length is taken from the file's end, so the 0x9000 added bytes count as part of
    // it and exceed 0x8000.
    one.resize(one.size() + 0x9000, 0);  // the only page now runs to the end: longer than P
    EXPECT_EQ(Decompress(kCodecs[1], one, out), Err::InvalidFormat);
    EXPECT_EQ(SlotText(), "Invalid Format -> does not supports encoded data larger than m_uPageSize bytes");
}

TEST(PageCompress, DamagedPagesFailCleanly) {
    for (const Codec& codec : kCodecs) {
        const Bytes good = Compress(codec, TestSupport::TextLikeBytes(0x9000));
        // Damage starts at the first page, so header and table stay valid and the page decoders
        // meet the bad bytes.
        const uint32_t dataStart = Le32(good, codec.headerSize);
        // Steps of 97 sample the data instead of trying each byte, and every round damages one
        // byte of a fresh copy.
        for (size_t i = dataStart; i < good.size(); i += 97) {
            Bytes bad = good;
            bad[i] ^= 0x5A;
            Bytes out;
            const ErrorCat err = Decompress(codec, bad, out);
            // A changed byte can still decode, to different data: in a raw page nothing would
            // reveal it. Success is therefore accepted, but an error has to be InvalidFormat.
            EXPECT_TRUE(err == nullptr || err == Err::InvalidFormat) << codec.name;
        }
        // An unsupported LZSS parameter byte opens but fails on compressed pages.
        if (codec.create == CreateLZSSBlock) {
            Bytes bad = good;
            bad[12] = 0xA6;
            Bytes out;
            EXPECT_EQ(Decompress(codec, bad, out), Err::InvalidFormat);
        }
    }
}

// --- zlib interoperability through Python's zlib module ---------------------------------------------

namespace {

// Runs a tiny script that imports zlib; a missing interpreter or module gives a nonzero status,
// and the caller then skips its test.
bool HavePython() { return std::system("python3 -c 'import zlib' >/dev/null 2>&1") == 0; }

void WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT returns from this helper only, so the caller goes on without the file.
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A file that cannot be opened gives no bytes, so the caller's comparison fails instead of the
// helper.
Bytes ReadFileBytes(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

}  // namespace

TEST(PageCompressZlib, PythonReadsOurPagesAndWeReadItsPages) {
    if (!HavePython()) GTEST_SKIP() << "python3 with zlib is not installed";
    TestSupport::TempDir dir;
    // Two full zlib pages and one of 0x3000 bytes.
    Bytes data = TestSupport::TextLikeBytes(0x23000);
    const Bytes noise = TestSupport::RandomBytes(0x10000);
    std::copy(noise.begin(), noise.end(), data.begin() + 0x10000);  // one raw page in the middle
    WriteFile(dir / "plain.bin", data);
    // Our file uses the default level and Python's uses level 9, so the two need not match byte
    // for byte; each side only has to decode what the other wrote.
    WriteFile(dir / "ours.zlib", Compress(kCodecs[0], data));

    // Python decodes our file page by page, and writes its own with zlib.compress at level 9.
    const std::string script =
        "import struct, sys, zlib\n"
        "d = sys.argv[1]\n"
        "b = open(d + '/ours.zlib', 'rb').read()\n"
        "tag, size, page = struct.unpack('<4sII', b[:12])\n"
        "assert tag == b'ZLIB'\n"
        "k = (size - 1) // page + 1\n"
        "offs = list(struct.unpack('<%dI' % k, b[12:12 + 4 * k])) + [len(b)]\n"
        "out = b''\n"
        "for i in range(k):\n"
        "    want = min(page, size - i * page)\n"
        "    s = b[offs[i]:offs[i + 1]]\n"
        "    out += s if len(s) == want else zlib.decompress(s)\n"
        "open(d + '/python.out', 'wb').write(out)\n"
        "plain = open(d + '/plain.bin', 'rb').read()\n"
        "pages = [plain[i:i + page] for i in range(0, len(plain), page)]\n"
        "packed = [zlib.compress(p, 9) for p in pages]\n"
        "packed = [c if len(c) < len(p) else p for c, p in zip(packed, pages)]\n"
        "start = 12 + 4 * len(pages)\n"
        "table = b''\n"
        "for c in packed:\n"
        "    table += struct.pack('<I', start)\n"
        "    start += len(c)\n"
        "open(d + '/python.zlib', 'wb').write(b'ZLIB' + struct.pack('<II', len(plain), page) + table + b''.join(packed))\n";
    WriteFile(dir / "script.py", Bytes(script.begin(), script.end()));
    // The single quotes keep a path with spaces in one piece; the folder reaches the script as its
    // first argument.
    const std::string command = "python3 '" + (dir / "script.py") + "' '" + dir.Path() + "'";
    // A failed assert or a zlib error in the script ends Python with a nonzero status, so this
    // also covers the tag check and decoding.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(dir / "python.out"), data);

    Bytes back;
    ASSERT_EQ(Decompress(kCodecs[0], ReadFileBytes(dir / "python.zlib"), back), nullptr);
    EXPECT_EQ(back, data);
}

// --- The decompressing file system -----------------------------------------------------------------

namespace {

// Has the signature of a decoder's opener and fails without touching the block, so its error can
// be followed through Open.
ErrorCat FailingOpener(RCPtr<IBlock>&, IBlock*) { return RaiseError(Err::InvalidFormat, "refused"); }

}  // namespace

TEST(BlockDecompressFS, DecodesTaggedFilesUnlessRawOrWritten) {
    TestSupport::TempDir dir;
    const Bytes data = TestSupport::TextLikeBytes(0x12345);
    const Bytes stored = Compress(kCodecs[1], data);
    WriteFile(dir / "profile.dat", stored);
    WriteFile(dir / "plain.txt", Bytes{'h', 'i'});

    RCPtr<IFileSystem> native;
    ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
    RCPtr<IBlockDecompressFS> fs;
    ASSERT_EQ(CreateBlockDecompressFS(fs, native), nullptr);
    // Without decoders everything is the base's.
    EXPECT_EQ(fs->GetSize("profile.dat"), stored.size());
    RegisterStandardDecoders(fs.Get());

    RCPtr<IBlock> block;
    ASSERT_EQ(fs->Open(block, "profile.dat", OpenRead | OpenShareRead), nullptr);
    EXPECT_EQ(BlockBytes(block.Get()), data);
    block.Reset();
    // OpenRaw asks for the stored bytes even though a decoder is registered for the tag.
    ASSERT_EQ(fs->Open(block, "profile.dat", OpenRead | OpenRaw), nullptr);
    EXPECT_EQ(BlockBytes(block.Get()), stored);
    block.Reset();
    // Opening for writing also gives the stored bytes, so changes apply to the file as it lies on
    // disk.
    ASSERT_EQ(fs->Open(block, "profile.dat", OpenRead | OpenWrite), nullptr);
    EXPECT_EQ(BlockBytes(block.Get()), stored);
    block.Reset();
    // The size agrees with what a plain read returns, not with the length on disk.
    EXPECT_EQ(fs->GetSize("profile.dat"), data.size());
    EXPECT_EQ(fs->GetSize("missing"), 0u);
    // Two bytes cannot hold a four-byte tag, so the file comes through undecoded.
    ASSERT_EQ(fs->Open(block, "plain.txt", OpenRead), nullptr);
    EXPECT_EQ(block->GetSize(), 2u);

    RCPtr<IFileSystem> base;
    EXPECT_EQ(fs->GetBaseFS(base).Get(), native.Get());
    EXPECT_TRUE(fs->Exists("plain.txt"));

    // A second opener for a tag replaces the first; its failure is returned.
    fs->RegisterDecoder(kTagLZSS, FailingOpener);
    EXPECT_EQ(fs->Open(block, "profile.dat", OpenRead), Err::InvalidFormat);
    EXPECT_EQ(SlotText(), "Invalid Format -> refused");
}

TEST(BlockDecompressFS, WritesThroughTheRootAndReadsBackDecoded) {
    TestSupport::TempDir dir;
    RCPtr<IFileSystem> native;
    ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
    RCPtr<IBlockDecompressFS> fs;
    ASSERT_EQ(CreateBlockDecompressFS(fs, native), nullptr);
    RegisterStandardDecoders(fs.Get());
    // The FS functions take no file system argument; they work on the root set here, so the
    // decoders apply to them too.
    SetRootFS(RCPtr<IFileSystem>(fs));

    const Bytes data = TestSupport::TextLikeBytes(0x30000);
    {
        RCPtr<IBlock> file;
        ASSERT_EQ(FSOpen(file, "realm.rlm", OpenNewFile | OpenRead), nullptr);  // pages are read back as they are rewritten
        RCPtr<IBlock> lzis;
        ASSERT_EQ(CreateLZISBlock(lzis, file.Get()), nullptr) << SlotText();
        // The temporary stream ends with this statement, before the flush on the next line.
        ASSERT_EQ(CreateWriteBlockStream(lzis.Get())->Write(data.data(), uint32_t(data.size())), nullptr);
        ASSERT_EQ(lzis->Flush(), nullptr);
    }
    // The scope above has released the compressed block first and the file after it, so the file
    // is complete when its decoded size is asked for.
    EXPECT_EQ(FSGetSize("realm.rlm"), data.size());
    RCPtr<IBlock> back;
    ASSERT_EQ(FSOpen(back, "realm.rlm", OpenSharedRead), nullptr);
    EXPECT_EQ(BlockBytes(back.Get()), data);
    // The open block goes before the root file system it came from is released.
    back.Reset();
    ReleaseRootFS();
    // Reads the file straight from the folder, past the decoding, to show that less than half of
    // the 0x30000 bytes really lie on disk.
    EXPECT_LT(ReadFileBytes(dir / "realm.rlm").size(), data.size() / 2);
}
