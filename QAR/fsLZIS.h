// The LZIS codec of "LZIS" page-compressed files (realm layers among them): LZ77 over a 32 KB window
// with Huffman-coded literals, lengths and distances, both code tables at the head of every page.
#pragma once

#include <cstdint>

#include "QAR/fsFileSystem.h"

namespace QAR {

// Encoder settings of the method byte 1, 2 (default of new files) or 3.
struct LZISMethod {
    int chainLog;     // 2^chainLog candidate positions per hash bucket
    int niceLength;   // a match this long ends the search
    int lazyLimit;    // matches up to this long are checked against one a byte later
};
constexpr int kLZISDefaultMethod = 2;
// False for a method outside 1..3.
bool GetLZISMethod(int method, LZISMethod& out);

// Decodes one page into out (capacity bytes). Fails on every damaged stream without reading or
// writing outside the buffers; an empty input gives 0 bytes.
bool LZISDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, uint32_t& outLength);
// Encodes n bytes into out (capacity c). Fails when chainLog is not 1..8, lazyLimit > niceLength,
// c <= 5 or the stream does not fit; c = 4n / 3 + 218 always suffices. An empty input gives 0 bytes.
bool LZISEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t capacity, int chainLog,
                int niceLength, int lazyLimit, uint32_t& outLength);

// The distance alphabet: distance (1..32768) -> symbol (0..59) and the value of its extra bits.
void LZISDistanceSymbol(uint32_t distance, uint32_t& symbol, uint32_t& extra, int& extraBits);

// Makes target an empty LZIS file (pages of 0x8000, method 2) and gives the block that writes it.
ErrorCat CreateLZISBlock(RCPtr<IBlock>& out, IBlock* target, int method = kLZISDefaultMethod);
// The decoding block of a stored LZIS file; a method byte outside 1..3 does not open.
ErrorCat OpenLZISBlock(RCPtr<IBlock>& out, IBlock* stored);

}  // namespace QAR
