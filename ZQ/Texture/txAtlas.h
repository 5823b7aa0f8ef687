// Texture atlases: many small textures packed into larger atlas textures. An atlas index
// ("index.bin" in a folder) names each packed texture, the atlas file it lives in and its rectangle
// there; an atlas table, indexed by TextureId, keeps for each packed texture the id of its atlas
// texture and the rectangle. The texture manager keeps two: the primary table of the texture set
// and the fallback table of streamed textures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dMath.h"

namespace ZQ {

using TextureId = int32_t;
class CTextureLowLevel;

struct AtlasEntry {
    TextureId atlas = -1;  // -1: the id has no entry in this table
    float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
};
using AtlasTable = std::vector<AtlasEntry>;

// "index.bin": magic 0x41544C53 ("SLTA"), version 1, then records until the end: a 32-bit length and
// the texture name, a 32-bit length and the atlas file name (relative to the index's folder), and
// the rectangle u0, v0, u1, v1 as four 32-bit floats; all little-endian.
constexpr uint32_t kAtlasIndexMagic = 0x41544C53;
constexpr uint32_t kAtlasIndexVersion = 1;
constexpr uint32_t kAtlasNameMax = 1023;

struct AtlasRecord {
    std::string_view name, atlas;  // inside the index image
    float u0, v0, u1, v1;
};
// Calls visit for every complete record; a name longer than kAtlasNameMax or than what is left, or
// a record cut short, ends the walk before anything is taken from it. Answers the number of records
// visited, or -1 for a wrong magic or version (nothing visited).
int32_t WalkAtlasIndex(const uint8_t* data, size_t size, const std::function<void(const AtlasRecord&)>& visit);

// Reads folder + "index.bin" (folder ends in '/') into the table: each packed texture is added to the
// texture table with the load kind, its atlas file with kind 0. Nothing when the index is missing or
// of another magic or version; a damaged record ends the loading, what came before stays.
void LoadAtlasIndex(AtlasTable& table, CTextureLowLevel& textures, const std::string& folder, int32_t kind);
void ClearAtlasTable(AtlasTable& table);
// The id's rectangle (u0, v0, u1, v1), (0, 0, 1, 1) when the table holds no atlas for it.
D3D9::Vec4 GetAtlasRect(const AtlasTable& table, TextureId id);
// The id's atlas texture id, -1 when none.
TextureId GetAtlasId(const AtlasTable& table, TextureId id);
// The device texture of the id's atlas texture, loaded at once on first use when load is true; null
// when the table holds no atlas for it.
D3D9::IBaseTexture* GetAtlasTexture(const AtlasTable& table, CTextureLowLevel& textures, TextureId id, bool load);
// Makes every entry's atlas texture resident with its information; the number of entries.
int32_t LoadAtlasTextures(const AtlasTable& table, CTextureLowLevel& textures);

}  // namespace ZQ
