// Reads arbitrary bytes as a host's group file, every entry to the end, and checks each entry's
// group against the built-in ones; also decodes the bytes as one radix-64 number.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "VYK/Net/srpGroups.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t sink = VYK::SrpDecodeRadix64(text).size();
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!stream) return 0;
    VYK::SrpGroupFile file(stream);
    VYK::SrpGroupEntry entry;
    while (file.Next(entry)) {
        if (entry.index <= 0 || entry.modulus.empty() || entry.generator.empty() || entry.modulus[0] == 0) __builtin_trap();
        sink += VYK::SrpCheckBuiltinGroup(VYK::AsSrpView(entry.modulus), VYK::AsSrpView(entry.generator)) ? 1 : 0;
    }
    return sink == SIZE_MAX ? 1 : 0;
}
