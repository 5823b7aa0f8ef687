// Compressed lockstep messages over zlib.
#include "VYK/Net/netCompress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "QAR/crBytes.h"

namespace VYK {

namespace {

constexpr char kMagic[8] = {'Q', 'M', 'R', 'V', 'X', 'N', '-', 'W'};

// Deflate never expands better than about 1032 to 1; a stored length beyond that for the stream's
// size (plus a little for tiny streams) cannot be true, and is refused before any output is made.
constexpr uint64_t kMaxInflateRatio = 1032;
constexpr uint64_t kInflateSlack = 64;

// The first output block; it doubles as the stream produces more.
constexpr size_t kFirstOutputBlock = 16 * 1024;

// Inflates the whole stream into out, producing at most limit bytes; false for a damaged or
// truncated stream, or one that would produce more.
bool Inflate(const uint8_t* in, size_t inSize, size_t limit, std::string& out) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = uInt(inSize);
    // One byte of room past the limit tells a stream that holds more from one that ends there.
    const size_t capacity = limit + 1;
    out.clear();
    int status = Z_OK;
    while (status == Z_OK) {
        if (out.size() == capacity) break;
        const size_t produced = out.size();
        const size_t grow = std::min(capacity - produced, std::max(kFirstOutputBlock, produced));
        out.resize(produced + grow);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        stream.avail_out = uInt(grow);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(produced + grow - stream.avail_out);
    }
    inflateEnd(&stream);
    return status == Z_STREAM_END && out.size() <= limit;
}

}  // namespace

bool NetIsCompressed(std::string_view data) {
    return data.size() >= sizeof(kMagic) && std::memcmp(data.data(), kMagic, sizeof(kMagic)) == 0;
}

bool NetCompress(std::string_view data, std::string& out) {
    if (data.size() > std::numeric_limits<uint32_t>::max()) return false;
    uLongf packed = compressBound(uLong(data.size()));
    out.resize(kNetCompressedHeader + packed);
    uint8_t* header = reinterpret_cast<uint8_t*>(out.data());
    std::memcpy(header, kMagic, sizeof(kMagic));
    QAR::StoreLE32(header + sizeof(kMagic), uint32_t(data.size()));
    if (compress2(header + kNetCompressedHeader, &packed, reinterpret_cast<const Bytef*>(data.data()),
                  uLong(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return false;
    out.resize(kNetCompressedHeader + packed);
    return true;
}

bool NetDecompress(std::string_view data, std::string& out, size_t limit) {
    if (data.size() < kNetCompressedHeader || !NetIsCompressed(data)) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const uint64_t stored = QAR::LoadLE32(bytes + sizeof(kMagic));
    const size_t streamSize = data.size() - kNetCompressedHeader;
    if (streamSize > std::numeric_limits<uInt>::max()) return false;
    if (stored > kMaxInflateRatio * streamSize + kInflateSlack || stored > limit) return false;
    return Inflate(bytes + kNetCompressedHeader, streamSize, size_t(stored), out);
}

}  // namespace VYK
