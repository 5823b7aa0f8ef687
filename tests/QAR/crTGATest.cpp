/*
 * Checks written TGA images byte by byte, first in memory blocks and then as a file saved through
 * the root file system. Pixels go in with the top row first and come out behind an 18-byte header
 * with the bottom row first.
 */
#include "QAR/crTGA.h"

#include <gtest/gtest.h>

#include <string>

#include "QAR/fsNative.h"
#include "QAR/memBlock.h"
#include "support/TempDir.h"

using namespace QAR;

namespace {

std::string Contents(IBlock* block) {
    std::string out(block->GetSize(), '\0');
    if (!out.empty()) {
        EXPECT_EQ(block->Read(0, out.data(), uint32_t(out.size())), nullptr);
    }
    return out;
}

}  // namespace

TEST(TGA, TwoByTwoImageIsThirtyBytesBottomRowFirst) {
    // Rows top to bottom: (1,2,3)(4,5,6) then (7,8,9)(10,11,12).
    const uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    RCPtr<CMemBlock> block = CreateMemBlock();
    EXPECT_EQ(block->SetSize(100), nullptr);  // older content is replaced
    ASSERT_EQ(WriteTGA(pixels, block.Get(), 2, 2, 24), nullptr);
    const std::string file = Contents(block.Get());
    ASSERT_EQ(file.size(), 30u);
    // The explicit length is needed because the header is full of zeros, which would end a plain C
    // string at once.
    const std::string header("\0\0\2\0\0\0\0\0\0\0\0\0\2\0\2\0\x18\0", 18);
    EXPECT_EQ(file.substr(0, 18), header);
    // The escapes are octal: \7 to \14 are 7 to 12, the second row, which comes first in the file.
    EXPECT_EQ(file.substr(18), std::string("\7\10\11\12\13\14\1\2\3\4\5\6", 12));
}

TEST(TGA, ThirtyTwoBitsKeepsDescriptorZeroAndBadFormatsAreRefused) {
    const uint8_t pixels[4 * 3 * 2] = {};
    RCPtr<CMemBlock> block = CreateMemBlock();
    ASSERT_EQ(WriteTGA(pixels, block.Get(), 3, 2, 32), nullptr);
    const std::string file = Contents(block.Get());
    ASSERT_EQ(file.size(), 18u + 24u);
    EXPECT_EQ(file[16], 32);
    EXPECT_EQ(file[17], 0);
    EXPECT_EQ(file[12], 3);
    EXPECT_EQ(WriteTGA(pixels, block.Get(), 3, 2, 16), Err::InvalidFormat);
    // 0x10000 is one more than the 16-bit width field can hold.
    EXPECT_EQ(WriteTGA(pixels, block.Get(), 0x10000, 1, 24), Err::InvalidFormat);

    RCPtr<IBlock> header = CreateMemBlock();
    EXPECT_EQ(header->SetSize(18), nullptr);
    IBlock* raw = header.Get();
    // The header writer empties the pointer it is given, so this extra reference keeps the block
    // alive for reading; the Release at the end balances it.
    raw->AddRef();
    ASSERT_EQ(WriteTGAHeader(640, 480, header), nullptr);
    EXPECT_FALSE(header);  // the caller's reference is released
    const std::string h = Contents(raw);
    // 640 is stored low byte first as 0x80, 0x02. Without the cast 0x80 could be read as a
    // negative char.
    EXPECT_EQ(uint8_t(h[12]) | uint8_t(h[13]) << 8, 640);
    EXPECT_EQ(uint8_t(h[14]) | uint8_t(h[15]) << 8, 480);
    EXPECT_EQ(h[16], 24);
    raw->Release();
}

TEST(TGA, SavesThroughTheRootFileSystem) {
    TestSupport::TempDir dir;
    RCPtr<IFileSystem> native;
    ASSERT_EQ(CreateNativeFS(native, dir.Path().c_str()), nullptr);
    SetRootFS(native);
    const uint8_t pixels[3] = {10, 20, 30};
    EXPECT_EQ(SaveTGAFile(pixels, "shot.tga", 1, 1, 24), nullptr);
    // The root file system is shared by the whole process, so it is released before the temporary
    // folder goes away.
    ReleaseRootFS();
    const std::string file = dir.Read("shot.tga");
    ASSERT_EQ(file.size(), 21u);
    EXPECT_EQ(file.substr(18), "\x0A\x14\x1E");
}
