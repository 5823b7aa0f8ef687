// Uncompressed true-colour TGA images (screenshots, debug images): an 18-byte header and the pixel
// rows, bottom row first, written into a block or a file of the root file system.
#pragma once

#include <cstdint>

#include "QAR/crError.h"
#include "QAR/fsFileSystem.h"

namespace QAR {

// Writes a 24-bit header at offset 0 of the block and releases the caller's reference to it.
ErrorCat WriteTGAHeader(uint32_t width, uint32_t height, RCPtr<IBlock>& block);
// Replaces the block's content with the image. Rows are width * bitsPerPixel / 8 bytes, the first row
// at pixels; a pixel's bytes are blue, green, red (and alpha) for the file to read correctly. Only 24
// and 32 bits per pixel and sizes up to 65535 are stored ("Invalid Format" otherwise).
ErrorCat WriteTGA(const void* pixels, IBlock* block, uint32_t width, uint32_t height, uint32_t bitsPerPixel);
// Creates or truncates the file through the root file system and writes the image into it.
ErrorCat SaveTGAFile(const void* pixels, const char* path, uint32_t width, uint32_t height,
                     uint32_t bitsPerPixel);

}  // namespace QAR
