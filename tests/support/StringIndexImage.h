// String index images written by the tests of the readers that take them (the block-stream
// reader, material sets): entries with their hashes, sorted as the format wants, into one image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"

namespace TestSupport {

inline void AppendLE32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char(v >> (8 * i));
}

struct StringIndexEntry {
    std::string name;
    uint32_t value;
    uint32_t hash;
};

// An entry with the hash the format uses.
inline StringIndexEntry Named(const std::string& name, uint32_t value) {
    return {name, value, QAR::SuperFastHash(name.data(), uint32_t(name.size()))};
}

// Entries in hash order, equal hashes in their given order.
inline std::vector<StringIndexEntry> SortedByHash(std::vector<StringIndexEntry> entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const StringIndexEntry& a, const StringIndexEntry& b) { return a.hash < b.hash; });
    return entries;
}

// The image of entries already in hash order (a test of damaged images may pass them unsorted).
inline std::string BuildStringIndex(const std::vector<StringIndexEntry>& entries) {
    std::string image, names;
    AppendLE32(image, QAR::kStringIndexMagic);
    AppendLE32(image, 0);
    AppendLE32(image, uint32_t(entries.size()));
    image += std::string(20, '\x5A');
    std::vector<uint32_t> offsets;
    for (const StringIndexEntry& e : entries) {
        offsets.push_back(uint32_t(names.size()));
        names += e.name;
        names += '\0';
    }
    for (const StringIndexEntry& e : entries) AppendLE32(image, e.hash);
    for (uint32_t off : offsets) AppendLE32(image, off);
    for (const StringIndexEntry& e : entries) AppendLE32(image, e.value);
    return image + names;
}

}  // namespace TestSupport
