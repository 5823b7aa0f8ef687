/*
 * Tests the streams that read and write a block sequentially, the block's own copy and move, and
 * the string index that looks up names in a byte image. A write stream enlarges its block in large
 * steps and trims it when the stream is released, so several tests end the stream's life before
 * they look at the size. FailingResizeBlock makes the growth or the trimming fail on demand. The
 * index tests build images with a helper, attach an index to them and search it, then damage
 * single bytes to see that attaching refuses them.
 */
#include "QAR/fsBlockStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QAR/crString.h"
#include "QAR/memBlock.h"
#include "support/StringIndexImage.h"

using namespace QAR;

namespace {

RCPtr<CMemBlock> BlockOf(const std::string& bytes) {
    RCPtr<CMemBlock> block = CreateMemBlock();
    EXPECT_EQ(block->SetSize(uint32_t(bytes.size())), nullptr);
    // An empty string gives an empty block without a Write call, so the helper does not depend on
    // how zero-byte writes behave.
    if (!bytes.empty()) {
        EXPECT_EQ(block->Write(0, bytes.data(), uint32_t(bytes.size())), nullptr);
    }
    return block;
}

std::string Contents(IBlock* block) {
    std::string out(block->GetSize(), '\0');
    if (!out.empty()) {
        EXPECT_EQ(block->Read(0, out.data(), uint32_t(out.size())), nullptr);
    }
    return out;
}

// A block that fails every resize after the first n.
class FailingResizeBlock : public CMemBlock {
public:
    explicit FailingResizeBlock(int allowed) : CMemBlock(256), m_allowed(allowed) {}
    ErrorCat SetSize(uint32_t size) override {
        // The counter is tested before it is lowered: with allowed = 1 the first call sees 1 and
        // passes, the second sees 0 and fails.
        if (m_allowed-- <= 0) return RaiseError(Err::DiskFull, "test");
        return CMemBlock::SetSize(size);
    }

private:
    int m_allowed;
};

}  // namespace

TEST(BlockStream, WriteGrowsInMegabyteStepsAndCutsBackOnRelease) {
    RCPtr<CMemBlock> block = CreateMemBlock();
    {
        RCPtr<CWriteBlockStream> stream = CreateWriteBlockStream(block.Get());
        ASSERT_EQ(stream->Write("0123456789", 10), nullptr);
        // Ten bytes already reserve a full step of 0x100000 bytes. Until the stream is released,
        // the block's size therefore says nothing about how much was written.
        EXPECT_EQ(block->GetSize(), 0x100000u);
        // Skipped bytes count as part of the data: the position becomes 10 + 5 = 15 and the block
        // is later cut to 15. The 5 skipped bytes have no checked content.
        ASSERT_EQ(stream->Skip(5), nullptr);
        EXPECT_EQ(stream->GetPosition(), 15u);
    }
    EXPECT_EQ(block->GetSize(), 15u);
    EXPECT_EQ(Contents(block.Get()).substr(0, 10), "0123456789");
}

TEST(BlockStream, StreamThatNeverGrewLeavesTheSizeAlone) {
    RCPtr<CMemBlock> block = BlockOf(std::string(100, 'x'));
    // The temporary stream dies at the end of this statement, so any trimming is done before the
    // next line. The write fits into the existing 100 bytes, and cutting to position 10 would lose
    // the other 90.
    EXPECT_EQ(CreateWriteBlockStream(block.Get())->Write("abcdefghij", 10), nullptr);
    EXPECT_EQ(block->GetSize(), 100u);
    EXPECT_EQ(Contents(block.Get()).substr(0, 12), "abcdefghijxx");

    // An append stream starts at the old end, so this one does grow the block and is trimmed to
    // 100 + 10.
    EXPECT_EQ(CreateAppendBlockStream(block.Get())->Write("0123456789", 10), nullptr);
    EXPECT_EQ(block->GetSize(), 110u);
    EXPECT_EQ(Contents(block.Get()).substr(100), "0123456789");
}

TEST(BlockStream, WriteFailuresLeaveThePosition) {
    // With no resize allowed, the first growth already fails, and its error must reach the caller
    // of Write unchanged.
    RCPtr<FailingResizeBlock> block(new FailingResizeBlock(0));
    RCPtr<CWriteBlockStream> stream = CreateWriteBlockStream(block.Get());
    EXPECT_EQ(stream->Write("abc", 3), Err::DiskFull);
    EXPECT_EQ(stream->GetPosition(), 0u);

    RCPtr<CMemBlock> mem = CreateMemBlock();
    // Starting at 4294967280, 19 more bytes would end at 4294967299, beyond the uint32 maximum of
    // 4294967295. A wrapped sum would be 3 and look like a write that fits.
    RCPtr<CWriteBlockStream> far(new CWriteBlockStream(mem.Get(), 0xFFFFFFF0u));
    EXPECT_EQ(far->Write("0123456789abcdefXYZ", 19), Err::BlockError);
    EXPECT_STREQ(FindThreadErrorSlot(), "Block Error -> block size is restricted to uint32!");
}

TEST(BlockStream, FailedCutBackIsOnlyTraced) {
    // The one allowed resize is spent on the growth, so the cut on release fails. Write has
    // returned success by then, and no caller is left to receive the error.
    RCPtr<FailingResizeBlock> block(new FailingResizeBlock(1));
    EXPECT_EQ(CreateWriteBlockStream(block.Get())->Write("abc", 3), nullptr);
    EXPECT_EQ(block->GetSize(), 0x100000u);  // keeps its spare tail
}

TEST(BlockStream, ReadChecksBoundsAndKeepsPositionOnFailure) {
    RCPtr<CMemBlock> block = BlockOf("abcdefg");
    RCPtr<CReadBlockStream> stream = CreateReadBlockStream(block.Get());
    char buf[8] = {};
    ASSERT_EQ(stream->Read(buf, 4), nullptr);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // Three bytes remain and four are asked for. Read gives all or nothing, so the position stays
    // at 4 and the three bytes can still be read below.
    EXPECT_EQ(stream->Read(buf, 4), Err::BlockError);
    EXPECT_STREQ(FindThreadErrorSlot(), "Block Error -> boundary check error");
    EXPECT_EQ(stream->GetPosition(), 4u);
    EXPECT_EQ(stream->Skip(4), Err::BlockError);
    ASSERT_EQ(stream->Read(buf, 3), nullptr);
    EXPECT_EQ(std::string(buf, 3), "efg");
    // At the very end a skip of zero is still within bounds.
    EXPECT_EQ(stream->Skip(0), nullptr);
}

// A reader that learns only while reading where its data ends reads ahead and gives back the rest:
// fewer bytes only at the end, none past it, and never back before the start.
TEST(BlockStream, ReadUpToStopsAtTheEndAndUnreadGivesBytesBack) {
    RCPtr<CMemBlock> block = BlockOf("abcdefg");
    RCPtr<CReadBlockStream> stream = CreateReadBlockStream(block.Get());
    char buf[16] = {};
    // Starts at a value that no read here can give, so a count left unset would show.
    uint32_t got = 99;
    ASSERT_EQ(stream->ReadUpTo(buf, 3, got), nullptr);
    EXPECT_EQ(std::string(buf, got), "abc");
    ASSERT_EQ(stream->ReadUpTo(buf, 16, got), nullptr);
    EXPECT_EQ(std::string(buf, got), "defg");
    // Reaching the end is no error for ReadUpTo: it succeeds with a count of 0, where Read would
    // fail.
    ASSERT_EQ(stream->ReadUpTo(buf, 16, got), nullptr);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->GetPosition(), 7u);

    // From 7 back to 2, so the next two bytes are "cd" and the position becomes 4. Giving back 5
    // from there would pass the start and is refused without moving.
    ASSERT_EQ(stream->Unread(5), nullptr);
    ASSERT_EQ(stream->Read(buf, 2), nullptr);
    EXPECT_EQ(std::string(buf, 2), "cd");
    EXPECT_EQ(stream->Unread(5), Err::BlockError);
    EXPECT_EQ(stream->GetPosition(), 4u);
    ASSERT_EQ(stream->Unread(4), nullptr);
    EXPECT_EQ(stream->GetPosition(), 0u);
}

TEST(BlockCopy, CopiesWholeBlocksAndEmptiesTargets) {
    RCPtr<CMemBlock> empty = CreateMemBlock();
    RCPtr<CMemBlock> target = BlockOf(std::string(50, 'q'));
    // Copying replaces the whole target, so an empty source must shrink it to 0 and not leave the
    // 50 old bytes.
    ASSERT_EQ(CopyBlock(empty.Get(), target.Get()), nullptr);
    EXPECT_EQ(target->GetSize(), 0u);

    // Larger than the copy buffer, so it takes several pieces.
    std::string big(0x100000 * 2 + 17, '\0');
    // i * 31 alone would repeat every 256 bytes; adding i >> 12 makes neighbouring 4096-byte
    // stretches differ as well.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 31 + (i >> 12));
    RCPtr<CMemBlock> source = BlockOf(big);
    ASSERT_EQ(CopyBlock(source.Get(), target.Get()), nullptr);
    EXPECT_EQ(Contents(target.Get()), big);
}

TEST(BlockMove, OverlappingMovesInBothDirections) {
    std::string bytes(40, '\0');
    for (int i = 0; i < 40; ++i) bytes[size_t(i)] = char('A' + i);
    RCPtr<CMemBlock> block = BlockOf(bytes);
    // The arguments are target, source and size. Bytes 10 to 19 belong to both ranges, so a plain
    // forward copy would overwrite source bytes before they were read; the move below overlaps the
    // other way.
    ASSERT_EQ(block->Move(10, 0, 20), nullptr);
    EXPECT_EQ(Contents(block.Get()).substr(10, 20), bytes.substr(0, 20));
    block = BlockOf(bytes);
    ASSERT_EQ(block->Move(0, 10, 20), nullptr);
    EXPECT_EQ(Contents(block.Get()).substr(0, 20), bytes.substr(10, 20));
    // 30 + 11 = 41 exceeds the 40 bytes, so the move is refused.
    EXPECT_EQ(block->Move(30, 0, 11), Err::BlockError);
    EXPECT_EQ(block->Move(0, 0, 0), nullptr);
}

// --- String index ---------------------------------------------------------------------------------

using TestSupport::BuildStringIndex;
using TestSupport::Named;
using TestSupport::SortedByHash;

TEST(StringIndex, FindsNamesByHashAndExactBytes) {
    // Entries have to be in hash order, or attaching refuses the image.
    const std::string image = BuildStringIndex(SortedByHash({Named("grass", 10), Named("Rock", 20), Named("water", 30),
                                                 Named("sand", 40)}));
    StringIndex index;
    ASSERT_EQ(StringIndexAttach(index, image.data(), uint32_t(image.size())), nullptr);
    uint32_t value = 0;
    EXPECT_TRUE(StringIndexFind(index, "Rock", &value));
    EXPECT_EQ(value, 20u);
    // The value pointer may be null when only the presence of a name matters.
    EXPECT_TRUE(StringIndexFind(index, "sand", nullptr));
    EXPECT_FALSE(StringIndexFind(index, "rock", &value));  // case-sensitive
    EXPECT_FALSE(StringIndexFind(index, "mud", &value));
    // The reserved header bytes are not touched.
    EXPECT_EQ(image.substr(12, 20), std::string(20, '\x5A'));
}

TEST(StringIndex, EqualHashesCompareNamesAndTheFirstEqualNameWins) {
    // Entries forced onto one hash: the reader must compare the names.
    const uint32_t h = SuperFastHash("b", 1);
    // Three entries share one hash. "a" must be passed over by its name, and of the two entries
    // for "b" the one given first, with value 2, must be found, so sorting has to keep the order
    // of equal hashes.
    const std::string image = BuildStringIndex(SortedByHash(
        {{"a", 1, h}, {"b", 2, h}, {"b", 3, h}, Named("zzz", 4)}));
    StringIndex index;
    ASSERT_EQ(StringIndexAttach(index, image.data(), uint32_t(image.size())), nullptr);
    uint32_t value = 0;
    ASSERT_TRUE(StringIndexFind(index, "b", &value));
    EXPECT_EQ(value, 2u);
    EXPECT_FALSE(StringIndexFind(index, "c", &value));

    StringIndex empty;
    const std::string none = BuildStringIndex({});
    ASSERT_EQ(StringIndexAttach(empty, none.data(), uint32_t(none.size())), nullptr);
    EXPECT_FALSE(StringIndexFind(empty, "b", &value));
}

TEST(StringIndex, DamagedImagesAreRefused) {
    const std::string good = BuildStringIndex(SortedByHash({Named("one", 1), Named("two", 2), Named("three", 3)}));
    // Only InvalidFormat counts as refused; success or another error gives false.
    auto refused = [](const std::string& image) {
        StringIndex index;
        return StringIndexAttach(index, image.data(), uint32_t(image.size())) == Err::InvalidFormat;
    };
    EXPECT_FALSE(refused(good));
    std::string bad = good;
    bad[0] = 'x';
    EXPECT_TRUE(refused(bad));
    // The cuts leave nothing, one byte less than the 32-byte header, a part of what follows it,
    // and everything but the last byte.
    for (size_t cut : {size_t(0), size_t(31), size_t(32 + 35), good.size() - 1})
        EXPECT_TRUE(refused(good.substr(0, cut))) << cut;
    bad = good;
    // Bytes 8 to 11 hold the count, which becomes 0x7F7F7FFF in little-endian order. A size check
    // that multiplies it by the entry size in 32 bits could wrap.
    bad[8] = char(0xFF);  // count far beyond the image
    bad[9] = bad[10] = bad[11] = char(0x7F);
    EXPECT_TRUE(refused(bad));
    bad = good;
    bad[32 + 12] = char(0xF0);  // a name offset past the names
    EXPECT_TRUE(refused(bad));
    // The hashes 5 and 3 are given directly, without SortedByHash, so that their order is the only
    // thing wrong with the image.
    EXPECT_TRUE(refused(BuildStringIndex({{"a", 1, 5}, {"b", 2, 3}})));  // hashes out of order
    EXPECT_TRUE(refused(std::string()));
}
