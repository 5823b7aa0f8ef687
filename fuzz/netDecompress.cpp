// Fuzzes the decompression of lockstep messages: the input as it came, and behind the magic (so
// the fuzzer reaches the stored length and the stream at once). What decompresses must stay
// within its stored length and compress back to data that decompresses to the same bytes.
#include "VYK/Net/netCompress.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(std::string_view data) {
    std::string text;
    if (!VYK::NetDecompress(data, text)) return;
    const uint32_t stored = uint32_t(uint8_t(data[8])) | uint32_t(uint8_t(data[9])) << 8 |
                            uint32_t(uint8_t(data[10])) << 16 | uint32_t(uint8_t(data[11])) << 24;
    if (text.size() > stored) std::abort();
    std::string packed, back;
    if (!VYK::NetCompress(text, packed) || !VYK::NetDecompress(packed, back) || back != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    Check(input);
    Check("QMRVXN-W" + std::string(input));
    return 0;
}
