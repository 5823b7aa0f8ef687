// Fuzzes the LZSS page decoder: the first byte is the parameter byte, the rest the stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/fsLZSS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x10000) return 0;
    std::vector<uint8_t> out(0x8000);
    uint32_t n = 0;
    QAR::LZSSDecode(data + 1, uint32_t(size - 1), out.data(), uint32_t(out.size()), data[0], n);
    return 0;
}
