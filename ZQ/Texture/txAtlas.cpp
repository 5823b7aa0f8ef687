// Atlas indexes read into atlas tables, and the rectangles and atlas textures of packed ids.
#include "ZQ/Texture/txAtlas.h"

#include <cstring>

#include "QAR/crBytes.h"
#include "QAR/crDebug.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "ZQ/Texture/txTexture_ll.h"

namespace ZQ {

namespace {

// The view points into the reader's own data and is not a copy, so it is valid only while that
// buffer lives. The length is checked against kAtlasNameMax before any name byte is taken.
bool ReadName(QAR::ByteReader& r, std::string_view& out) {
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (!r.ReadU32(length) || length > kAtlasNameMax || !r.ReadSpan(bytes, length)) return false;
    out = std::string_view(reinterpret_cast<const char*>(bytes), length);
    return true;
}

bool ReadFloat(QAR::ByteReader& r, float& out) {
    uint32_t bits = 0;
    if (!r.ReadU32(bits)) return false;
    // Copying the bits avoids reading an integer through a float pointer: 0x3F800000 becomes 1.0f.
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

const AtlasEntry* EntryOf(const AtlasTable& table, TextureId id) {
    // The sign test comes first because a negative id cast to size_t would turn into a huge index.
    // Slots that only fill a gap in the table keep atlas -1 and count as absent.
    if (id < 0 || size_t(id) >= table.size() || table[size_t(id)].atlas == -1) return nullptr;
    return &table[size_t(id)];
}

}  // namespace

int32_t WalkAtlasIndex(const uint8_t* data, size_t size, const std::function<void(const AtlasRecord&)>& visit) {
    QAR::ByteReader r(data, size);
    uint32_t magic = 0, version = 0;
    if (!r.ReadU32(magic) || !r.ReadU32(version) || magic != kAtlasIndexMagic || version != kAtlasIndexVersion) return -1;
    int32_t count = 0;
    AtlasRecord rec{};
    // The same rec is overwritten on each pass and its names point into data, so visit must copy
    // whatever it wants to keep.
    while (ReadName(r, rec.name) && ReadName(r, rec.atlas) && ReadFloat(r, rec.u0) && ReadFloat(r, rec.v0) &&
           ReadFloat(r, rec.u1) && ReadFloat(r, rec.v1)) {
        visit(rec);
        ++count;
    }
    return count;
}

void LoadAtlasIndex(AtlasTable& table, CTextureLowLevel& textures, const std::string& folder, int32_t kind) {
    const std::string path = folder + "index.bin";
    std::vector<uint8_t> bytes;
    // A true result from FSReadWholeFile means the read failed.
    if (!QAR::FSExists(path.c_str()) || QAR::FSReadWholeFile(path.c_str(), bytes)) return;
    const int32_t records = WalkAtlasIndex(bytes.data(), bytes.size(), [&](const AtlasRecord& rec) {
        // The record's views have no terminating zero, so they are copied into strings before
        // c_str is taken.
        const TextureId id = textures.AddTexture(std::string(rec.name).c_str(), kind);
        const TextureId atlas = textures.AddTexture((folder + std::string(rec.atlas)).c_str(), 0);
        if (id < 0) return;
        // Ids need not arrive in order. With 3 slots and id 7 the table grows to 8, and slots 3 to
        // 6 hold the default entry without an atlas. A later record for the same id replaces the
        // earlier one.
        if (table.size() <= size_t(id)) table.resize(size_t(id) + 1);
        table[size_t(id)] = AtlasEntry{atlas, rec.u0, rec.v0, rec.u1, rec.v1};
    });
    QAR_LOG(QAR::Cat::AtlasManager, "%s: %d atlas records", path.c_str(), int(records));
}

void ClearAtlasTable(AtlasTable& table) { table.clear(); }

D3D9::Vec4 GetAtlasRect(const AtlasTable& table, TextureId id) {
    const AtlasEntry* e = EntryOf(table, id);
    return e ? D3D9::Vec4{e->u0, e->v0, e->u1, e->v1} : D3D9::Vec4{0.0f, 0.0f, 1.0f, 1.0f};
}

TextureId GetAtlasId(const AtlasTable& table, TextureId id) {
    const AtlasEntry* e = EntryOf(table, id);
    return e ? e->atlas : -1;
}

D3D9::IBaseTexture* GetAtlasTexture(const AtlasTable& table, CTextureLowLevel& textures, TextureId id, bool load) {
    const AtlasEntry* e = EntryOf(table, id);
    if (!e) return nullptr;
    // Without load the entry's current device pointer is handed out as it stands, which may be
    // null.
    return load ? textures.GetDeviceTexture(e->atlas) : textures.Entry(e->atlas).device;
}

int32_t LoadAtlasTextures(const AtlasTable& table, CTextureLowLevel& textures) {
    for (const AtlasEntry& e : table) {
        if (e.atlas == -1) continue;
        (void)textures.GetEntry(e.atlas);  // fills the size; a failure is logged and retried later
        (void)textures.GetDeviceTexture(e.atlas);
    }
    return int32_t(table.size());
}

}  // namespace ZQ
