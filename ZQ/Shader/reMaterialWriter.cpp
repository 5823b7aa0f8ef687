// The material-set writer: records and texts first, then the name index in hash order.
#include "ZQ/Shader/reMaterialWriter.h"

#include <algorithm>
#include <cstring>

#include "QAR/crBytes.h"
#include "QAR/crString.h"
#include "QAR/fsBlockStream.h"

namespace ZQ {

namespace {

// The size and the byte offsets in WriteRecord repeat the layout that Material::ResolveFromFile
// reads; a change to one side must be made to the other.
constexpr uint32_t kRecordSize = 108;
constexpr uint32_t kRecordsMagic = 0x4D544C53, kStringsMagic = 0x53545253;
constexpr uint32_t kNoText = 0xFFFFFFFFu;

void Append32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    QAR::StoreLE32(b, v);
    out.insert(out.end(), b, b + 4);
}

// Copies the bit pattern, so the loader gets back exactly the same float.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Offset of the text in the strings' body (after their 8-byte header); kNoText for none.
uint32_t AddText(std::vector<uint8_t>& strings, const std::string& text) {
    // The loader accepts a missing texture or shader text, but a record without a name makes it
    // reject the whole set.
    if (text.empty()) return kNoText;
    // The 8-byte header must already be in strings, or this subtraction wraps. The first text gets
    // offset 0; if it is "abc", the next gets 4, counting the terminator.
    const uint32_t at = uint32_t(strings.size() - 8);
    strings.insert(strings.end(), text.begin(), text.end());
    strings.push_back(0);
    return at;
}

void WriteRecord(const MaterialRecordDesc& m, std::vector<uint8_t>& records, std::vector<uint8_t>& strings) {
    // Bytes not stored below stay zero, among them those from 64 to 75, so a set read back has
    // carried, blendMode and carriedValue at 0.
    uint8_t r[kRecordSize] = {};
    for (int i = 0; i < 7; ++i) QAR::StoreLE32(r + 4 * i, AddText(strings, m.textures[i]));
    QAR::StoreLE32(r + 28, AddText(strings, m.name));
    QAR::StoreLE32(r + 32, AddText(strings, m.shader));
    QAR::StoreLE32(r + 40, m.features);
    QAR::StoreLE32(r + 44, m.geometry);
    QAR::StoreLE16(r + 48, m.variant);
    QAR::StoreLE16(r + 50, m.hardware);
    QAR::StoreLE32(r + 52, m.flags);
    QAR::StoreLE32(r + 56, uint32_t(m.opacity));
    QAR::StoreLE32(r + 60, uint32_t(m.instances));
    for (int i = 0; i < 4; ++i) QAR::StoreLE32(r + 76 + 4 * i, FloatBits(m.uvRect[i]));
    r[92] = m.noStreaming;
    QAR::StoreLE32(r + 104, FloatBits(m.perUseScale));
    records.insert(records.end(), r, r + kRecordSize);
}

// magic, unused, count, 20 reserved bytes, hashes ascending, name offsets, values, names.
std::vector<uint8_t> WriteIndex(const std::vector<MaterialRecordDesc>& materials) {
    struct Entry {
        uint32_t hash, value;
        const std::string* name;
    };
    std::vector<Entry> entries;
    for (size_t i = 0; i < materials.size(); ++i) {
        const std::string& n = materials[i].name;
        // The value is the position in materials, which is also the record number, because
        // WriteMaterialSet writes the records in that order. The name pointer stays valid as the
        // vector is not changed.
        entries.push_back({QAR::SuperFastHash(n.data(), uint32_t(n.size())), uint32_t(i), &n});
    }
    // Stable, so names with equal hashes keep their input order and the same input gives the same
    // bytes.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
    std::vector<uint8_t> out;
    Append32(out, QAR::kStringIndexMagic);
    Append32(out, 0);
    Append32(out, uint32_t(entries.size()));
    // Brings the header to 32 bytes. With two entries the hashes start at 32, the name offsets at
    // 40, the values at 48 and the names at 56.
    out.insert(out.end(), 20, 0);
    std::vector<uint8_t> names;
    std::vector<uint32_t> offsets;
    for (const Entry& e : entries) {
        // Counted from the start of the names block, not of the file.
        offsets.push_back(uint32_t(names.size()));
        names.insert(names.end(), e.name->begin(), e.name->end());
        names.push_back(0);
    }
    // Three parallel arrays: place i in each belongs to the same entry, so all must follow the
    // sorted order.
    for (const Entry& e : entries) Append32(out, e.hash);
    for (uint32_t offset : offsets) Append32(out, offset);
    for (const Entry& e : entries) Append32(out, e.value);
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

}  // namespace

MaterialSetFiles WriteMaterialSet(const std::vector<MaterialRecordDesc>& materials) {
    MaterialSetFiles files;
    // Both headers go in before any record is written, since AddText counts its offsets from
    // behind the strings' header.
    Append32(files.records, kRecordsMagic);
    Append32(files.records, 0);
    Append32(files.strings, kStringsMagic);
    Append32(files.strings, 0);
    for (const MaterialRecordDesc& m : materials) WriteRecord(m, files.records, files.strings);
    files.index = WriteIndex(materials);
    return files;
}

}  // namespace ZQ
