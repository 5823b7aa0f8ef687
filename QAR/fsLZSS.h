// The LZSS codec of "LZSS" page-compressed files (player profiles among them): a bit stream of
// literals and copies whose offset and length widths come from a parameter byte, and the block that
// stores its pages with it.
#pragma once

#include <cstdint>

#include "QAR/fsFileSystem.h"

namespace QAR {

// The parameter byte of new files: 12-bit offsets (4095-byte window), 4-bit lengths (2..17 bytes).
constexpr uint8_t kLZSSDefaultParameter = 0xC4;

// True for the 15 parameter bytes the decoder knows: 0xA1-0xA5, 0xB1-0xB5, 0xC1-0xC5.
bool LZSSParameterSupported(uint8_t parameter);

// Decodes one page into out, which holds capacity bytes. Fails on an unsupported parameter byte and
// on a damaged stream (a token past the input, a copy before the output's start or past capacity).
// An empty input gives 0 bytes whatever the parameter byte.
bool LZSSDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint8_t parameter,
                uint32_t& outLength);
// Encodes n bytes into out (capacity c bytes). Fails when the stream needs more than c bytes or the
// parameter byte is unsupported. c = (n * 9 >> 3) + 2 always suffices.
bool LZSSEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint8_t parameter,
                uint32_t& outLength);

// Makes target an empty LZSS file (pages of 0x8000, parameter 0xC4) and gives the block that writes it.
ErrorCat CreateLZSSBlock(RCPtr<IBlock>& out, IBlock* target);
// The decoding block of a stored LZSS file. An unsupported parameter byte fails only when a compressed
// page is read; raw pages stay readable.
ErrorCat OpenLZSSBlock(RCPtr<IBlock>& out, IBlock* stored);

}  // namespace QAR
