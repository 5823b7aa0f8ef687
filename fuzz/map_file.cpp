// Linker map text: any bytes parse or fail cleanly, and lookups on what parsed stay in bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "QAR/crParsemap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QAR::MapSymbols map;
    if (!QAR::ParseMapText(reinterpret_cast<const char*>(data), size, map)) return 0;
    std::string out;
    for (const QAR::TAddress* record : map.byAddress) {
        const uint32_t probe = record->address + 0x10;
        if (const QAR::TAddress* found = QAR::FindMapSymbol(map, probe)) QAR::FormatMapSymbol(*found, probe, out);
        QAR::UndecorateMapName(record->name);
    }
    return 0;
}
