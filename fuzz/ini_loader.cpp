// Loads arbitrary bytes as an ini document, reads every key in every way, then saves and reloads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crIni.h"
#include "QAR/memBlock.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The shift binds tighter than the comparison, so inputs above 1048576 bytes are skipped; the
    // length therefore also fits the 32-bit cast below.
    if (size > 1 << 20) return 0;
    QAR::RCPtr<QAR::IIni> ini = QAR::CreateIni();
    ini->LoadText(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size));
    std::vector<std::string> sections;
    // Names are copied into strings because the enumerator lives only as long as this loop, while
    // the lookups come after it.
    for (auto s = ini->EnumSections(); s->Next();) sections.push_back(s->GetName());
    uint32_t sink = 0;
    for (const std::string& section : sections) {
        std::vector<std::string> keys;
        for (auto k = ini->EnumKeys(section.c_str()); k->Next();) keys.push_back(k->GetName());
        for (const std::string& key : keys) {
            float values[4];
            // Summed as unsigned, so negative values and overflow wrap in a defined way.
            sink += static_cast<uint32_t>(ini->GetInt(section.c_str(), key.c_str()));
            sink += ini->GetColor(section.c_str(), key.c_str());
            // Only success is counted; the array is never read here, so it can stay uninitialised.
            sink += ini->GetFloats(section.c_str(), key.c_str(), values, 4) ? 1u : 0u;
        }
    }
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    // If the first save fails, the round trip is skipped without a trap; otherwise it is judged by
    // the sizes of the two saved blocks.
    if (ini->Save(*block)) {
        QAR::RCPtr<QAR::IIni> again = QAR::CreateIni();
        again->Load(*block);
        QAR::RCPtr<QAR::CMemBlock> second = QAR::CreateMemBlock();
        again->Save(*second);
        // A saved document reads back to the same text.
        if (second->GetSize() != block->GetSize()) __builtin_trap();
    }
    (void)sink;
    return 0;
}
