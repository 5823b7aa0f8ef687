// TGA image writer.
#include "QAR/crTGA.h"

#include "QAR/crBytes.h"
#include "QAR/fsBlockStream.h"

namespace QAR {

namespace {

constexpr uint32_t kHeaderSize = 18;

// The zero fill comes first, so the colour map, the origin and each other field not set here read
// as 0. Width and height are stored as 16-bit little-endian words.
void FillHeader(uint8_t* h, uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    for (uint32_t i = 0; i < kHeaderSize; ++i) h[i] = 0;
    h[2] = 2;  // uncompressed true colour
    StoreLE16(h + 12, uint16_t(width));
    StoreLE16(h + 14, uint16_t(height));
    h[16] = uint8_t(bitsPerPixel);
    // The descriptor stays 0, also for 32 bits: no alpha-bit count, rows bottom first.
}

}  // namespace

ErrorCat WriteTGAHeader(uint32_t width, uint32_t height, RCPtr<IBlock>& block) {
    uint8_t header[kHeaderSize];
    FillHeader(header, width, height, 24);
    const ErrorCat err = block->Write(0, header, kHeaderSize);
    // The result is already held in err, so the reference is dropped after a failed write as well
    // as after a good one.
    block.Reset();
    return err;
}

ErrorCat WriteTGA(const void* pixels, IBlock* block, uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    if (bitsPerPixel != 24 && bitsPerPixel != 32)
        return RaiseError(Err::InvalidFormat, "TGA images hold 24 or 32 bits per pixel, not %u", bitsPerPixel);
    if (width > 0xFFFF || height > 0xFFFF)
        return RaiseError(Err::InvalidFormat, "TGA image of %ux%u is too large", width, height);
    // Emptying the block first keeps a shorter image from leaving old bytes behind it. The format
    // and size checks stand before this, so a rejected call leaves the block as it was.
    if (ErrorCat err = block->SetSize(0)) return err;
    RCPtr<CWriteBlockStream> stream = CreateWriteBlockStream(block);
    uint8_t header[kHeaderSize];
    FillHeader(header, width, height, bitsPerPixel);
    if (ErrorCat err = stream->Write(header, kHeaderSize)) return err;
    // Rows carry no padding: 3 pixels at 24 bits take 9 bytes. The largest row, 65535 * 4 = 262140
    // bytes, fits easily.
    const uint32_t rowBytes = width * (bitsPerPixel / 8);
    const auto* rows = static_cast<const uint8_t*>(pixels);
    // The decrement sits in the test because row is unsigned: height 2 visits rows 1 and 0, height
    // 0 writes the header alone.
    for (uint32_t row = height; row-- > 0;)
        if (ErrorCat err = stream->Write(rows + size_t(row) * rowBytes, rowBytes)) return err;
    return nullptr;
}

ErrorCat SaveTGAFile(const void* pixels, const char* path, uint32_t width, uint32_t height,
                     uint32_t bitsPerPixel) {
    RCPtr<IBlock> file;
    if (ErrorCat err = FSOpen(file, path, OpenNewFile)) return err;
    return WriteTGA(pixels, file.Get(), width, height, bitsPerPixel);
}

}  // namespace QAR
