// Fuzzes the DDS header bundle reader: the input cut into the string set and its ".headers"
// companion (a 16-bit length first), walked as one bundle; every record walked is read as a header.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Texture/txDDSHeaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x100000) return 0;
    const size_t stringsSize = QAR::LoadLE16(data);
    if (stringsSize > size - 2) return 0;
    // Copies of their own, so that a read past either part shows.
    const std::vector<uint8_t> strings(data + 2, data + 2 + stringsSize);
    const std::vector<uint8_t> headers(data + 2 + stringsSize, data + size);
    ZQ::WalkHeaderBundle(strings.data(), strings.size(), headers.data(), headers.size(),
                         [&](const char* name, const uint8_t* record) {
                             if (std::strlen(name) >= strings.size()) __builtin_trap();
                             ZQ::DDSHeaderInfo info;
                             (void)ZQ::ParseDDSHeader(record, ZQ::kDDSHeaderBytes, info);
                         });
    return 0;
}
