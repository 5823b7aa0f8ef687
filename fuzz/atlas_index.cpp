// Fuzzes the atlas index reader ("index.bin"): every record it takes has names within the limit
// and inside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZQ/Texture/txAtlas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const std::vector<uint8_t> index(data, data + size);
    const auto* begin = reinterpret_cast<const char*>(index.data());
    ZQ::WalkAtlasIndex(index.data(), index.size(), [&](const ZQ::AtlasRecord& r) {
        for (std::string_view name : {r.name, r.atlas})
            if (name.size() > ZQ::kAtlasNameMax || name.data() < begin || name.data() + name.size() > begin + size)
                __builtin_trap();
    });
    return 0;
}
