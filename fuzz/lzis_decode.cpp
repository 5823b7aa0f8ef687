// Fuzzes the LZIS page decoder with a page-sized output.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/fsLZIS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000) return 0;
    std::vector<uint8_t> out(0x8000);
    uint32_t n = 0;
    QAR::LZISDecode(data, uint32_t(size), out.data(), uint32_t(out.size()), n);
    return 0;
}
