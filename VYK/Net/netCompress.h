// Compressed lockstep messages: "QMRV" "XN-W", the uncompressed length as an unsigned 32-bit
// little-endian number, then the bytes as one zlib stream (header and checksum, default level).
// Decompression trusts nothing of what a peer sent: the output grows only as the stream produces
// it and never past the stored length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace VYK {

inline constexpr size_t kNetCompressedHeader = 12;

// True when the data begins with the 8-byte magic.
bool NetIsCompressed(std::string_view data);

// The compressed form of the bytes; false when zlib fails or the bytes are too long for the
// length field.
bool NetCompress(std::string_view data, std::string& out);

// The most bytes a message may grow to, compressed or encoded: a peer's small message could
// otherwise ask for gigabytes.
inline constexpr size_t kNetMaxMessageBytes = 16 << 20;

// The bytes of compressed data; false for data without the magic or shorter than the header, a
// stored length beyond what deflate can reach from the stream's size or beyond limit, a damaged
// stream, or one that holds more than the stored length.
bool NetDecompress(std::string_view data, std::string& out, size_t limit = kNetMaxMessageBytes);

}  // namespace VYK
